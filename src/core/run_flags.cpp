/*
 * Keeps the run values as plain globals that callers read and write directly, while the name, the
 * quit counts and the end hook change through functions. Quit requests and quit messages handed
 * out are counted separately.
 */
#include "core/run_flags.h"

#include <atomic>
#include <cstdlib>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "pal/message_pump.h"

namespace {
constinit char g_empty_name[1] = {0};
// The memory-manager copy behind Run_GameName (null while it is empty).
char* g_game_name_copy = nullptr;
uint32_t g_quit_posts = 0;
ProcessEndHook g_end_hook = nullptr;
}  // namespace

int32_t Run_PendingRoomChange = -1;
int32_t Run_ExitCode = 0;
bool Run_Headless = false;
uint32_t Options_Flags = 0;

void Run_PostQuit() {
  ++g_quit_posts;
  // The request is counted even when the calling thread may not post it.
  if (Thread_IsMainThread()) pal::GetMessagePump().PostQuit();
}
uint32_t Run_QuitPostCount() { return g_quit_posts; }

namespace {
std::atomic<uint32_t> g_quit_messages{0};
}  // namespace
void Run_NoteQuitMessage() { g_quit_messages.fetch_add(1); }
uint32_t Run_QuitMessageCount() { return g_quit_messages.load(); }

void Run_EndProcess(int32_t exit_code) {
  if (g_end_hook != nullptr) {
    // A hook may return, and then the process goes on in the caller.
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
  // Copied before the old copy is freed, so `name` may be the current Run_GameName itself.
  char* copy = name && *name ? MemoryManager_StrDup(name) : nullptr;
  MemoryManager::Free(g_game_name_copy);
  g_game_name_copy = copy;
  Run_GameName = copy ? copy : g_empty_name;
}

void RunFlags_Reset() {
  Run_SetGameName(nullptr);
  Run_PendingRoomChange = -1;
  Run_ExitCode = 0;
  Run_Headless = false;
  Options_Flags = 0;
  g_quit_posts = 0;
}
