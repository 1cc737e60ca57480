// stand-in: see tags_chunk_stand_in.h.
#include "asset/tags_chunk_stand_in.h"

namespace {
// Filled by Tags_LoadChunk and handed out by reference, so TagsChunk_Reset also changes what
// earlier callers see.
GameDataAssetList g_tags;
}

bool Tags_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("TAGS", data_offset, size, true, false, &g_tags);
}
const GameDataAssetList& TagsChunk_Assets() { return g_tags; }
void TagsChunk_Reset() { g_tags.Reset(); }
