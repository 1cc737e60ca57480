// stand-in: see gfx_chunks_stand_in.h.
#include "gfx/gfx_chunks_stand_in.h"

namespace {
// Keeps the TGIN list in one file-wide object, which the loader fills, the accessor hands out by
// reference and the reset empties.
struct GfxChunks {
  GameDataAssetList texture_groups;
};
GfxChunks g_chunks;
}  // namespace

bool TGIN_Load(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("TGIN", data_offset, size, true, true, &g_chunks.texture_groups);
}
const GameDataAssetList& TextureGroupChunk_Assets() { return g_chunks.texture_groups; }

void GfxChunks_Reset() { g_chunks = GfxChunks{}; }
