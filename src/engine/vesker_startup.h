// The stages of one engine cycle, as the entry point (vesker_main.h) runs
// them: early initialisation, initialisation (which ends by loading and
// starting the game), the exit clean-up after the main loop and the shutdown
// that frees every store. A cycle's outcome is kept in one record, so the
// entry point can tell a game that never started from one that ran.
//
// Main thread only.
#pragma once

#include <cstdint>

// First initialisation: clock, tables, the shared engine block, the game-state
// start values, the built-in variables and the camera built-ins. False ends
// the process with exit code 0 (an inherited shared block that cannot be
// mapped ends it with code 1 through Run_EndProcess). A script exception of a
// step is reported by Exception_Unhandled.
bool Vesker_EarlyInit();

// Main initialisation: reads the game data file, runs the first pass of the
// loader (which registers the built-in functions), the window, graphics,
// the splash picture and input, then Vesker_LoadAndStartGame. A data file that
// cannot be found or read, or a first pass that meets corrupt data, marks the
// cycle failed with exit code 1 and returns early.
void Vesker_Init();

// Reads every chunk, clears the global byte array, prepares and starts the
// game. False when loading or preparing fails (then "Failed to load the game"
// was printed for a load failure and the cycle is marked failed, exit code 1).
bool Vesker_LoadAndStartGame();

// Right after the main loop: the input record/playback file and the
// virtual-key table. A script exception is reported by Exception_Unhandled.
void Vesker_ExitCleanup();

// Frees every store of the engine, in a fixed order. A script exception of a
// step is reported and the shutdown goes on with the next step.
void Vesker_Shutdown();

// What the current cycle came to.
struct VeskerCycleState {
  // The data file could not be loaded, its data was corrupt or the game could
  // not be prepared: the process ends with Run_ExitCode (1) after shutdown,
  // without a restart.
  bool failed = false;
  // Vesker_LoadAndStartGame got as far as starting the game.
  bool game_loaded = false;
  // Vesker_EarlyInit ran (so Vesker_Shutdown has stores to free).
  bool early_init_done = false;
};
VeskerCycleState& Vesker_CycleState();

// The central engine reset: every subsystem's globals back to their start
// values (what a fresh process holds after StaticInit_Run), including the
// settings of the command line, the shared engine block and the exit code.
// Tests call it between in-process runs; the entry point calls the cycle
// part of it (Vesker_ResetCycle) between "-exit" restarts.
void Vesker_ResetEngine();
// The part of the reset that a restart cycle does: the stores and states of
// the subsystems, but not the command-line text (the restart's new text), the
// exit code, the shared engine block or the scheduler resolution, which
// survive a restart.
void Vesker_ResetCycle();
