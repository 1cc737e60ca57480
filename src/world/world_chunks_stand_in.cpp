// stand-in: see world_chunks_stand_in.h.
#include "world/world_chunks_stand_in.h"

#include <memory>
#include <vector>

#include "world/instance.h"
#include "world/room_stand_in.h"

namespace {
struct WorldChunks {
  GameDataAssetList paths, rooms;
  std::vector<std::unique_ptr<CRoom>> room_assets;
};
WorldChunks g_chunks;
}  // namespace

bool Path_Load(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("PATH", data_offset, size, false, true, &g_chunks.paths);
}
bool Room_LoadChunk(uint32_t data_offset, uint32_t size) {
  for (int32_t i = 0; i < static_cast<int32_t>(g_chunks.room_assets.size()); ++i) {
    Room_TableSet(i, nullptr);
  }
  g_chunks.room_assets.clear();
  if (!GameData_LoadAssetList("ROOM", data_offset, size, false, true, &g_chunks.rooms)) {
    return false;
  }
  g_chunks.room_assets.resize(g_chunks.rooms.list.count);
  for (uint32_t i = 0; i < g_chunks.rooms.list.count; ++i) {
    if (GameData_ListWord(g_chunks.rooms.list, i) == 0) continue;
    g_chunks.room_assets[i] = std::make_unique<CRoom>();
    Room_TableSet(static_cast<int32_t>(i), g_chunks.room_assets[i].get());
  }
  return true;
}
const GameDataAssetList& PathChunk_Assets() { return g_chunks.paths; }
const GameDataAssetList& RoomChunk_Assets() { return g_chunks.rooms; }
const char* RoomChunk_Name(int32_t index) {
  if (index < 0 || index >= g_chunks.rooms.Count()) return nullptr;
  return g_chunks.rooms.names[static_cast<size_t>(index)];
}
void WorldChunks_Reset() {
  for (int32_t i = 0; i < static_cast<int32_t>(g_chunks.room_assets.size()); ++i) {
    if (Room_Data(i) == g_chunks.room_assets[static_cast<size_t>(i)].get()) Room_TableSet(i, nullptr);
  }
  g_chunks = WorldChunks{};
}
