// stand-in: see world_chunks_stand_in.h.
#include "world/world_chunks_stand_in.h"

namespace {
struct WorldChunks {
  GameDataAssetList paths, timelines, objects;
};
WorldChunks g_chunks;
}  // namespace

bool Path_Load(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("PATH", data_offset, size, false, true, &g_chunks.paths);
}
bool TimeLine_Load(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("TMLN", data_offset, size, false, true, &g_chunks.timelines);
}
bool Object_Load(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("OBJT", data_offset, size, false, true, &g_chunks.objects);
}
const GameDataAssetList& PathChunk_Assets() { return g_chunks.paths; }
const GameDataAssetList& TimeLineChunk_Assets() { return g_chunks.timelines; }
const GameDataAssetList& ObjectChunk_Assets() { return g_chunks.objects; }
void WorldChunks_Reset() { g_chunks = WorldChunks{}; }
