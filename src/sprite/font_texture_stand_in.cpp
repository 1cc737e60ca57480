// stand-in: see font_texture_stand_in.h.
#include "sprite/font_texture_stand_in.h"

int32_t Font_TexturePageSize = kFontTexturePageSizeDefault;
void Font_ResetTexturePageSize() { Font_TexturePageSize = kFontTexturePageSizeDefault; }
