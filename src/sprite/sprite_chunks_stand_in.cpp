// stand-in: see sprite_chunks_stand_in.h.
#include "sprite/sprite_chunks_stand_in.h"

namespace {
struct SpriteChunks {
  GameDataAssetList fonts;
};
SpriteChunks g_chunks;
}  // namespace

bool Font_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("FONT", data_offset, size, false, true, &g_chunks.fonts);
}
const GameDataAssetList& FontChunk_Assets() { return g_chunks.fonts; }
// Assigns over the shared list in place, so references already taken from FontChunk_Assets stay
// valid and then show a default-constructed list.
void SpriteChunks_Reset() { g_chunks = SpriteChunks{}; }
