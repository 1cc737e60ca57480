// The picture conversions of video playback: decoded pictures to the RGBA
// frame the game draws (one pass at the frame size), and the packed YUY2
// rows of the frame grabber. Both use the BT.601 limited-range integer
// formula: with C = Y - 16, D = U - 128, E = V - 128,
//   R = (298C + 409E + 128) >> 8
//   G = (298C - 100D - 208E + 128) >> 8
//   B = (298C + 516D + 128) >> 8
// each limited to 0..255, stored R, G, B, 255.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pal/video_backend.h"

// One pixel.
void Video_Bt601(int32_t y, int32_t u, int32_t v, uint8_t* rgba);

// Bytes per YUY2 source row: 2 x the width, the width first rounded up to a
// multiple of 16 for H.264 streams.
int32_t Video_SourceStride(int32_t width, bool h264);

// YUY2 rows (Y0 U Y1 V per pair of pixels, rows `stride` bytes apart, `len`
// bytes in all) to `height` rows of `width` RGBA pixels without padding.
// Stops at the first pair that would read past `len`; returns the pixels
// written.
int64_t Video_ConvertYuy2(const uint8_t* src, size_t len, int32_t stride, int32_t width, int32_t height, uint8_t* dst);

// A decoded picture (planar 4:2:0 or RGBA rows) to width x height RGBA
// pixels without padding, in one pass.
void Video_ConvertPicture(const pal::VideoPicture& picture, uint8_t* dst);
