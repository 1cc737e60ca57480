// The engine-wide run values that every layer reads and the engine writes:
// the game's name, the pending room change, the exit status, the headless
// switch, the options' flag word, the quit request and the end of the
// process. Their start values are harmless (no game, no request, a window
// expected), so code below the engine can read them in tests that never start
// the engine. The engine's reset (EngineGlobals_Reset, engine_globals.h)
// puts them back through RunFlags_Reset.
#pragma once

#include <cstdint>

// The game's name, a UTF-8 text from the game data; never null, empty until
// a game is loaded. Names the temporary and cache folders.
// The header reader (game_header.h) sets it from the game data; tests and
// tools set it through Run_SetGameName.
extern const char* Run_GameName;
// Replaces the name with a copy of `name` (null gives the empty name).
void Run_SetGameName(const char* name);

// ---- The game's run state as the error path uses it ---------------------------

// The next room-change request, read by the main loop after every frame: -100
// ends the game, -400 aborts it (the error path stores it after a fatal error).
// The main loop acts on it after every frame (Run_HandleRoomChange).
constexpr int32_t kRoomChangeNone = -1;
constexpr int32_t kRoomChangeEndGame = -100;
constexpr int32_t kRoomChangeRestart = -200;
constexpr int32_t kRoomChangeLoadGame = -300;
constexpr int32_t kRoomChangeAbort = -400;
extern int32_t Run_PendingRoomChange;
// The room-change code by the name the game flow uses (the same storage).
inline int32_t& New_Room = Run_PendingRoomChange;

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

// Posts the quit request to the game window (WM_QUIT) and counts it. The
// window's message pump hands it out in a later ProcessMessages, which ends
// the game's run; without a window (headless, tests) nothing is posted, and
// only the main thread posts. Destroying the window drops a quit still queued.
void Run_PostQuit();
uint32_t Run_QuitPostCount();
// The quit messages the window's pump handed out (the window notes each).
void Run_NoteQuitMessage();
uint32_t Run_QuitMessageCount();

// Ends the process with the exit status. While the engine runs (Vesker_Run)
// its hook unwinds to the entry point, which runs the exit clean-up and the
// shutdown and returns the status; tests install hooks of their own, which
// may return (the caller then goes on). Without a hook the process ends with
// std::exit.
using ProcessEndHook = void (*)(int32_t exit_code);
[[gnu::cold]] void Run_EndProcess(int32_t exit_code);
// Installs a hook (null: none); returns the previous one.
ProcessEndHook Run_SetEndProcessHook(ProcessEndHook hook);

// Back to the start values: empty game name, no room change, exit code 0, not
// headless, option flags 0, no quit posted (the process-end hook is kept).
void RunFlags_Reset();
