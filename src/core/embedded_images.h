// The images built into the program: fifteen 64 x 64 "RAW " particle
// shapes (entries 0 to 14), the debug overlay's 256 x 128 "RAW " font
// (entry 15) and a 64 x 64 PNG (entry 16). The table is read-only data:
// a 32-bit count, then {32-bit size, 32-bit offset from the table start} per
// entry, then the images. A "RAW " image is the tag, 32-bit width, height,
// a 32-bit 0 and width x height x 4 bytes of RGBA pixels.
//
// The data file is made by tools/builtin_images (embedded_images_data.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Remembers the table's address and the sum of its entry sizes; checks every
// entry against the table (false, and no images, when one lies outside it).
bool EmbeddedImages_Init();
int32_t EmbeddedImages_Count();
// Image i; null (size 0) when i is not below the count.
const uint8_t* EmbeddedImages_GetData(int32_t i);
uint32_t EmbeddedImages_GetSize(int32_t i);
// True for an address inside [table start, table start + sum of sizes).
bool EmbeddedImages_Contains(const void* address);
