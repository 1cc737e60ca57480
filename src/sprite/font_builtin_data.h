// The default fonts' data (font_builtin_data.cpp, made by tools/builtin_font).
#pragma once

#include <cstddef>
#include <cstdint>

// The built-in font: a white PNG atlas (alpha the coverage) and one entry
// {char, x, y, w, h, shift, offset, 0} per character 32 to 127.
constexpr int32_t kBuiltinFontGlyphCount = 96;
extern const int32_t kBuiltinFontLineHeight;
extern const size_t kBuiltinFontPngSize;
extern const uint8_t kBuiltinFontPng[];
extern const int16_t kBuiltinFontGlyphs[kBuiltinFontGlyphCount][8];

// The debug font: {x, y, width, height} per character 32 to 136 on the debug
// overlay's 256 x 128 font image.
constexpr int32_t kDebugFontGlyphCount = 105;
extern const uint8_t kDebugFontTable[kDebugFontGlyphCount][4];
