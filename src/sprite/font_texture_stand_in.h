// The size of the texture pages that fonts added at run time are drawn into.
//
// stand-in: fonts and their run-time texture pages are not built yet; only
// the setting is kept.
#pragma once

#include <cstdint>

constexpr int32_t kFontTexturePageSizeDefault = 1024;
extern int32_t Font_TexturePageSize;
void Font_ResetTexturePageSize();
