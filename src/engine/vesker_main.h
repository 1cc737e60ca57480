// The life of the engine process: the entry point's body. One cycle runs
// the restart point (the default data file beside the program), the command
// line, early initialisation, initialisation (load and start the game), the
// main loop, the game end, the exit clean-up and the shutdown; when "-exit"
// named another game, the next cycle starts at the restart point with
// "-game" naming that game.
//
// Ending the process: everything that ends it from inside (game_end's exit
// status, an unhandled script exception, a fatal runtime error) goes through
// Run_EndProcess. While the entry point runs, that does not end the process
// on the spot: the current cycle is unwound to the entry point, which runs
// the exit clean-up and the shutdown and returns the exit status (no restart
// follows). So an in-process run always comes back to its caller.
//
// Main thread only; one run at a time.
#pragma once

#include <cstdint>

// The whole life of the process: returns the exit code. `argv[0]` is the
// program's path, as main receives it.
int Vesker_Main(int argc, char** argv);

// What an in-process run (tests) may change.
struct VeskerRunOptions {
  // Main-loop turns a cycle may run; after that many the loop ends as if the
  // game window had been closed (the game-started flag clears). -1: no limit.
  int64_t max_turns = -1;
  // Called after every turn of the loop (null: nothing).
  void (*after_turn)(void* user) = nullptr;
  void* user = nullptr;
};
// Vesker_Main with options. The arguments are not changed.
int Vesker_Run(int argc, const char* const* argv, const VeskerRunOptions& options);

// What the last run did (tests, diagnostics).
struct VeskerRunReport {
  int32_t cycles = 0;         // restart points passed
  int64_t turns = 0;          // main-loop turns of every cycle together
  bool ended_by_request = false;  // Run_EndProcess ended it
  int32_t exit_code = 0;
};
const VeskerRunReport& Vesker_LastRunReport();
