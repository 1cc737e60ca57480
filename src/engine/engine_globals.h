// Engine-wide values that the engine core owns and the platform helpers read:
// the game's name, the game data's timing flag and the shared engine block.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/console.h"

// The game's name, a UTF-8 text from the game data; never null, empty until
// a game is loaded. Names the temporary and cache folders.
// The header reader (game_header.h) sets it from the game data; tests and
// tools set it through Run_SetGameName.
extern const char* Run_GameName;
// Replaces the name with a copy of `name` (null gives the empty name).
void Run_SetGameName(const char* name);

// The game data's timing flag (set by the code loader when a field of the
// data file's header is 2 or more). The console keeps its storage, because the
// console is also built into the small memory library that cannot see the
// engine core; this is the engine's name for the same flag.
inline std::atomic<bool>& TimingFlag = Console_Settings.timing_flag;

// The shared engine block: 56 bytes that every engine process of a relaunch
// chain maps (little-endian, the offsets below are fixed). The window code
// reads and writes the window fields; the relaunch records the newest
// engine's main thread (on Linux: process) id. Processes share it without a
// lock; each field has one writer at a time, and every field is atomic.
struct SharedVeskerBlockData {
  std::atomic<int32_t> client_width{640};   // 0: the game window's client area
  std::atomic<int32_t> client_height{480};  // 4
  std::atomic<int32_t> window_width{640};   // 8: the whole window
  std::atomic<int32_t> window_height{480};  // 12
  std::atomic<int32_t> min_width{-1};       // 16: window_set_min_width; -1 none
  std::atomic<int32_t> max_width{-1};       // 20
  std::atomic<int32_t> min_height{-1};      // 24
  std::atomic<int32_t> max_height{-1};      // 28
  std::atomic<uint8_t> window_active{1};    // 32: active and focused
  std::atomic<uint8_t> full_screen{0};      // 33: window_set_fullscreen
  std::atomic<uint8_t> exclusive_full_screen{0};  // 34: the swap chain's state
  uint8_t padding0[5] = {};
  std::atomic<uint64_t> window_handle{0};   // 40: the first process's window
  std::atomic<uint32_t> main_thread_id{0};  // 48: the engine now running the game
  uint8_t padding1[4] = {};
};
static_assert(sizeof(SharedVeskerBlockData) == 56);
// Stores the defaults above into every field.
void SharedVeskerBlockData_SetDefaults(SharedVeskerBlockData* data);

// This process's view of the shared engine block. SharedVeskerBlock_Open
// (shared_block.h) maps it; before that, and when no block could be made,
// `data` points at a record inside this process holding the defaults.
struct SharedVeskerBlock {
  // The block is mapped (created or inherited): game_change relaunches only
  // then.
  bool exists = false;
  // The mapping's handle (the memfd's descriptor number), passed to a child
  // as "%llX".
  uint64_t handle = 0;
  // True in the process that created the block (the first engine of a
  // chain), false in one that inherited it.
  bool supervisor = true;
  // Cleared once this process has handed the game to a relaunched engine;
  // its window then passes input on to the block's main thread id.
  bool forward_input = true;
  // Never null.
  SharedVeskerBlockData* data = nullptr;
};
SharedVeskerBlock& SharedVeskerBlock_Get();
// Points the view back at the process-local record, stores the defaults in
// it, and makes the view not available, owner, input not forwarded (the
// mapping itself is closed by SharedVeskerBlock_Close, which calls this).
void EngineGlobals_ResetSharedBlock();

// ---- The game's run state as the error path uses it ---------------------------

// The next room-change request, read by the main loop after every frame: -100
// ends the game, -400 aborts it (the error path stores it after a fatal error).
// The main loop acts on it after every frame (Run_HandleRoomChange).
constexpr int32_t kRoomChangeEndGame = -100;
constexpr int32_t kRoomChangeAbort = -400;
extern int32_t Run_PendingRoomChange;

// The process exit status the entry point returns at the end (game_end and
// the unhandled-exception path set it).
extern int32_t Run_ExitCode;

// "-headless": no dialogs, no window (set by Vesker_ParseCommandLine; the
// settings record, engine_settings.h, keeps the same switch).
extern bool Run_Headless;

// The game options chunk's flag word (its low 32 bits; the options reader,
// game_options.h, keeps the whole word and mirrors it here). Bit 21 makes
// every runtime error fatal.
extern uint32_t Options_Flags;
constexpr uint32_t kOptionErrorsFatal = 1u << 21;

// Posts the quit request to the game window (WM_QUIT).
// stand-in: there is no game window yet; the request is only counted.
void Run_PostQuit();
uint32_t Run_QuitPostCount();

// Ends the process with the exit status. While the engine runs (Vesker_Run)
// its hook unwinds to the entry point, which runs the exit clean-up and the
// shutdown and returns the status; tests install hooks of their own, which
// may return (the caller then goes on). Without a hook the process ends with
// std::exit.
using ProcessEndHook = void (*)(int32_t exit_code);
[[gnu::cold]] void Run_EndProcess(int32_t exit_code);
// Installs a hook (null: none); returns the previous one.
ProcessEndHook Run_SetEndProcessHook(ProcessEndHook hook);

// Back to the start values: empty game name, timing flag clear, no block (a
// mapped block must be closed first: SharedVeskerBlock_Close), the
// process-local record with its defaults, supervisor, input not forwarded; no room change, exit code 0, not
// headless, option flags 0, no quit posted (the process-end hook is kept).
void EngineGlobals_Reset();
