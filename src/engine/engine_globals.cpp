/*
 * Keeps the process-wide run state that other code reads and writes directly, with functions where
 * a change needs more than a store. Run_GameName points either to a memory-manager copy or to a
 * static empty text. The shared block view starts on a record inside the process and returns to it
 * on reset. EngineGlobals_Reset restores the start values but leaves the end hook installed.
 */
#include "engine/engine_globals.h"

#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"

namespace {
constinit char g_empty_name[1] = {0};
// The memory-manager copy behind Run_GameName (null while it is empty).
char* g_game_name_copy = nullptr;
SharedVeskerBlockData g_local_block_data;
SharedVeskerBlock g_shared_block{false, 0, true, true, &g_local_block_data};
uint32_t g_quit_posts = 0;
ProcessEndHook g_end_hook = nullptr;
}  // namespace

int32_t Run_PendingRoomChange = -1;
int32_t Run_ExitCode = 0;
bool Run_Headless = false;
uint32_t Options_Flags = 0;

void Run_PostQuit() { ++g_quit_posts; }
uint32_t Run_QuitPostCount() { return g_quit_posts; }

void Run_EndProcess(int32_t exit_code) {
  // A hook that returns hands control back to the caller; std::exit is not used as a fallback
  // then.
  if (g_end_hook != nullptr) {
    g_end_hook(exit_code);
    return;
  }
  std::exit(exit_code);
}

ProcessEndHook Run_SetEndProcessHook(ProcessEndHook hook) {
  ProcessEndHook previous = g_end_hook;
  g_end_hook = hook;
  return previous;
}

const char* Run_GameName = g_empty_name;

void Run_SetGameName(const char* name) {
  // The copy is made before the old one is freed, so Run_GameName itself may be passed in. Null
  // and an empty name both select the static text, which is never freed.
  char* copy = name && *name ? MemoryManager_StrDup(name) : nullptr;
  MemoryManager::Free(g_game_name_copy);
  g_game_name_copy = copy;
  Run_GameName = copy ? copy : g_empty_name;
}

SharedVeskerBlock& SharedVeskerBlock_Get() { return g_shared_block; }

void EngineGlobals_ResetSharedBlock() {
  SharedVeskerBlockData_SetDefaults(&g_local_block_data);
  g_shared_block = SharedVeskerBlock{false, 0, true, true, &g_local_block_data};
}

void SharedVeskerBlockData_SetDefaults(SharedVeskerBlockData* data) {
  data->client_width.store(640);
  data->client_height.store(480);
  data->window_width.store(640);
  data->window_height.store(480);
  data->min_width.store(-1);
  data->max_width.store(-1);
  data->min_height.store(-1);
  data->max_height.store(-1);
  data->window_active.store(1);
  data->full_screen.store(0);
  data->exclusive_full_screen.store(0);
  std::memset(data->padding0, 0, sizeof data->padding0);
  data->window_handle.store(0);
  data->main_thread_id.store(0);
  std::memset(data->padding1, 0, sizeof data->padding1);
}

void EngineGlobals_Reset() {
  Run_SetGameName(nullptr);
  TimingFlag.store(false);
  EngineGlobals_ResetSharedBlock();
  Run_PendingRoomChange = -1;
  Run_ExitCode = 0;
  Run_Headless = false;
  Options_Flags = 0;
  g_quit_posts = 0;
}
