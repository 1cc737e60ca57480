// stand-in: see font_texture_stand_in.h.
#include "sprite/font_texture_stand_in.h"

// Holds two pieces of process-wide state, a page-size setting and the list read from the FONT
// chunk, each with a function that restores its start value.
int32_t Font_TexturePageSize = kFontTexturePageSizeDefault;
void Font_ResetTexturePageSize() { Font_TexturePageSize = kFontTexturePageSizeDefault; }

namespace {
GameDataAssetList g_fonts;
}  // namespace

bool Font_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("FONT", data_offset, size, false, true, &g_fonts);
}
const GameDataAssetList& FontChunk_Assets() { return g_fonts; }
void FontChunk_Reset() { g_fonts = GameDataAssetList{}; }
