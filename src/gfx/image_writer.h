// The PNG writer behind screenshots and the surface and sprite saves:
// 8-bit RGBA pixels (rows top to bottom, width x 4 bytes a row, no gap) to an
// RGBA, non-interlaced PNG in the game's save area.
//
// A save never damages what was there: the file is encoded in memory first,
// written to a temporary file beside the target and only then put in its
// place, so a failed save leaves an existing file of that name as it was.
#pragma once

#include <cstdint>
#include <vector>

// True when the PNG was written completely. A name the save area refuses
// gives false without any console line; a libpng error prints its stage's
// line on the debug console.
bool write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height);

// Encodes the pixels as a PNG in memory; false (and *out cleared) when the
// size is not positive or libpng fails (that stage's line is printed).
bool ImageWriter_EncodePNG(const uint8_t* pixels, int32_t width, int32_t height, std::vector<uint8_t>* out);

// A 24-bit uncompressed Windows bitmap of the pixels (stride: bytes from one
// source pixel to the next, at least 3): the 54-byte header, then the rows
// bottom-up, each pixel its first three bytes, rows not padded.
std::vector<uint8_t> ImageWriter_EncodeBMP(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);
