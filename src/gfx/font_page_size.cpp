/*
 * Holds the glyph-cache page size and restores its default.
 */
#include "gfx/font_page_size.h"

int32_t Font_TexturePageSize = kFontTexturePageSizeDefault;
void Font_ResetTexturePageSize() { Font_TexturePageSize = kFontTexturePageSizeDefault; }
