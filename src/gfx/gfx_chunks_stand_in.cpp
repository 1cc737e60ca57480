// stand-in: see gfx_chunks_stand_in.h.
#include "gfx/gfx_chunks_stand_in.h"

namespace {
struct GfxChunks {
  GameDataAssetList shaders, texture_groups;
  std::vector<TextureRecord> textures;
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

int32_t GR_Texture_CreateFromWAD(uint32_t data_offset, uint32_t size, bool flag_bit0) {
  TextureRecord t;
  t.in_use = true;
  t.from_data = true;
  t.data_offset = data_offset;
  t.data_size = size;
  t.flag_bit0 = flag_bit0;
  g_chunks.textures.push_back(t);
  return static_cast<int32_t>(g_chunks.textures.size()) - 1;
}
int32_t GR_Texture_AllocSlot() {
  TextureRecord t;
  t.in_use = true;
  g_chunks.textures.push_back(t);
  return static_cast<int32_t>(g_chunks.textures.size()) - 1;
}
TextureRecord* GR_Texture_Get(int32_t id) {
  if (id < 0 || id >= static_cast<int32_t>(g_chunks.textures.size())) return nullptr;
  return &g_chunks.textures[static_cast<size_t>(id)];
}
int32_t GR_Texture_Count() { return static_cast<int32_t>(g_chunks.textures.size()); }
void GfxChunks_Reset() { g_chunks = GfxChunks{}; }
