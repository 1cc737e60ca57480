// stand-in: see world_chunks_stand_in.h.
#include "world/world_chunks_stand_in.h"

namespace {
struct WorldChunks {
  GameDataAssetList paths;
};
WorldChunks g_chunks;
}  // namespace

bool Path_Load(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("PATH", data_offset, size, false, true, &g_chunks.paths);
}
const GameDataAssetList& PathChunk_Assets() { return g_chunks.paths; }
// Assigns over the same object, so a reference obtained from PathChunk_Assets stays valid but then
// shows the emptied list.
void WorldChunks_Reset() { g_chunks = WorldChunks{}; }
