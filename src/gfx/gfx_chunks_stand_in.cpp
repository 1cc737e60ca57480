// stand-in: see gfx_chunks_stand_in.h.
#include "gfx/gfx_chunks_stand_in.h"

namespace {
struct GfxChunks {
  GameDataAssetList shaders, texture_groups;
};
GfxChunks g_chunks;
}  // namespace

bool SHDR_Load(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("SHDR", data_offset, size, false, true, &g_chunks.shaders);
}
bool TGIN_Load(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("TGIN", data_offset, size, true, true, &g_chunks.texture_groups);
}
const GameDataAssetList& ShaderChunk_Assets() { return g_chunks.shaders; }
const GameDataAssetList& TextureGroupChunk_Assets() { return g_chunks.texture_groups; }

void GfxChunks_Reset() { g_chunks = GfxChunks{}; }
