#include "engine/engine_globals.h"

#include "core/memory_manager.h"

namespace {
constinit char g_empty_name[1] = {0};
// The memory-manager copy behind Run_GameName (null while it is empty).
char* g_game_name_copy = nullptr;
SharedVeskerBlockData g_local_block_data;
SharedVeskerBlock g_shared_block{false, 0, true, &g_local_block_data};
}  // namespace

const char* Run_GameName = g_empty_name;

void Run_SetGameName(const char* name) {
  char* copy = name && *name ? MemoryManager_StrDup(name) : nullptr;
  MemoryManager::Free(g_game_name_copy);
  g_game_name_copy = copy;
  Run_GameName = copy ? copy : g_empty_name;
}

SharedVeskerBlock& SharedVeskerBlock_Get() { return g_shared_block; }

void EngineGlobals_Reset() {
  Run_SetGameName(nullptr);
  TimingFlag.store(false);
  g_local_block_data.main_thread_id.store(0);
  g_local_block_data.full_screen.store(0);
  g_shared_block = SharedVeskerBlock{false, 0, true, &g_local_block_data};
}
