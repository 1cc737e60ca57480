// Software decoders of two published GPU texture compressions, PVRTC (4 and
// 2 bits per pixel) and ETC1, with the Morton (twiddled) reordering helpers
// and the legacy PVR header. Output pixels are RGBA8, red first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// PVRTC: 64-bit blocks of 4 x 4 (or 8 x 4 in two-bit mode) pixels in Morton
// order; the image is decoded as at least 2 x 2 blocks. `data` holds
// max(2, w / bw) x max(2, h / 4) blocks; out holds width x height pixels.
void PVRTC_Decompress(const uint8_t* data, bool twoBitMode, int32_t width, int32_t height, int32_t unused,
                      uint8_t* out);
// ETC1: 64-bit big-endian blocks of 4 x 4 pixels in row order;
// ceil(w / 4) x ceil(h / 4) blocks.
void ETC1_Decompress(const uint8_t* data, int32_t width, int32_t height, uint8_t* out);

// Fills the width x height destination from the source (coordinates wrap at
// the source size); the destination index is linear, or Morton when twiddled.
void Texture_Twiddle(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src, int32_t srcWidth,
                     int32_t srcHeight, int32_t bytesPerPixel, bool twiddled);

// A 52-byte legacy PVR header followed by zeroed room for every level's data.
std::vector<uint8_t> PVR_CreateHeader(int32_t width, int32_t height, int32_t minWidth, int32_t minHeight,
                                      int32_t bitsPerPixel, bool withMipMaps);

// x bits at even positions, y bits at odd ones.
uint32_t Morton_Interleave(uint16_t x, uint16_t y);
void Morton_Deinterleave(uint32_t index, uint16_t* x, uint16_t* y);
bool IsPowerOfTwo(uint32_t value);
