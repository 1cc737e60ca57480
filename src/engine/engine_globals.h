// Engine-wide values that the engine core owns and the platform helpers read:
// the game's name, the game data's timing flag and the shared engine block.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/console.h"

// The game's name, a UTF-8 text from the game data; never null, empty until
// a game is loaded. Names the temporary and cache folders.
// stand-in: the game loader sets it from the game data; until that exists it
// is only set through Run_SetGameName (tests, tools).
extern const char* Run_GameName;
// Replaces the name with a copy of `name` (null gives the empty name).
void Run_SetGameName(const char* name);

// The game data's timing flag (set by the code loader when a field of the
// data file's header is 2 or more). The console keeps its storage, because the
// console is also built into the small memory library that cannot see the
// engine core; this is the engine's name for the same flag.
inline std::atomic<bool>& TimingFlag = Console_Settings.timing_flag;

// The contents of the shared engine block: what every engine process of a
// relaunch chain sees. Read and written from several processes, hence atomic.
struct SharedVeskerBlockData {
  // The main thread (on Linux: process) id of the newest engine process.
  std::atomic<uint32_t> main_thread_id{0};
  // Whether the game window is full screen.
  std::atomic<uint8_t> full_screen{0};
};

// This process's view of the shared engine block.
// stand-in: the engine core's start-up creates the block (memfd_create +
// mmap, inherited by relaunched engines), maps an inherited one from the fd
// number in "KESTRELON_VESKER_BLOCK_HANDLE" and clears the supervisor flag
// then; until that exists the contents are a record inside this process, the
// block "exists" only when a test says so and the handle is whatever it sets.
struct SharedVeskerBlock {
  bool exists = false;
  // The mapping's handle (the memfd's descriptor number), passed to a child
  // as "%llX".
  uint64_t handle = 0;
  // True in the first engine process, false in one that inherited the block.
  bool supervisor = true;
  // Never null.
  SharedVeskerBlockData* data = nullptr;
};
SharedVeskerBlock& SharedVeskerBlock_Get();

// ---- The game's run state as the error path uses it ---------------------------

// The next room-change request, read by the main loop after every frame: -100
// ends the game, -400 aborts it (the error path stores it after a fatal error).
// stand-in: the main loop, rooms and room changes are not built yet; only the
// request is kept.
constexpr int32_t kRoomChangeEndGame = -100;
constexpr int32_t kRoomChangeAbort = -400;
extern int32_t Run_PendingRoomChange;

// The process exit status the entry point returns at the end (game_end and
// the unhandled-exception path set it).
extern int32_t Run_ExitCode;

// "-headless": no dialogs, no window.
// stand-in: the command-line parser that sets it is not built yet.
extern bool Run_Headless;

// The game options chunk's flag word. Bit 21 makes every runtime error fatal.
// stand-in: the options chunk reader is not built yet; set by tests.
extern uint32_t Options_Flags;
constexpr uint32_t kOptionErrorsFatal = 1u << 21;

// Posts the quit request to the game window (WM_QUIT).
// stand-in: there is no game window yet; the request is only counted.
void Run_PostQuit();
uint32_t Run_QuitPostCount();

// Ends the process with the exit status. The engine's exit path runs here;
// tests install a hook instead, which may return (the caller then goes on).
// stand-in: the engine's own exit path (shutdown, final collection) is not
// built yet; without a hook the process ends with std::exit.
using ProcessEndHook = void (*)(int32_t exit_code);
[[gnu::cold]] void Run_EndProcess(int32_t exit_code);
// Installs a hook (null: none); returns the previous one.
ProcessEndHook Run_SetEndProcessHook(ProcessEndHook hook);

// Back to the start values: empty game name, timing flag clear, no block, a
// zeroed process-local record, supervisor; no room change, exit code 0, not
// headless, option flags 0, no quit posted (the process-end hook is kept).
void EngineGlobals_Reset();
