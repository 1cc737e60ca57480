// The side of a new glyph-cache texture of a font added at run time, before
// it is shrunk to the font (start 1024). The built-in variable
// font_texture_page_size reads and writes it; the fonts read it.
#pragma once

#include <cstdint>

constexpr int32_t kFontTexturePageSizeDefault = 1024;
extern int32_t Font_TexturePageSize;
void Font_ResetTexturePageSize();
