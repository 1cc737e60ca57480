// The engine side of game_change: starting this program again in another
// working folder with other arguments, and supervising the chain of engines
// that follows.
//
// The child is started from an argument vector, never through a shell:
//   argv[0]  this program's path, then the arguments text split by
//            Process_SplitArguments;
// it runs in "<current folder><working folder>" (a '/' is put between them
// when the working folder does not start with a separator) and inherits the
// environment, plus "KESTRELON_VESKER_BLOCK_HANDLE" = the shared block's
// handle as "%llX" when the block exists. That variable is given to the child
// only; this process's own environment is left as it is.
//
// The child starts stopped. The first engine (the supervisor) shuts its own
// game down, lets the child run and watches the chain: every 50 ms it pumps
// its window messages and looks whether the watched engine ended; then the
// thread id in the shared block tells whether a later relaunch took over
// (that engine is let go and watched) or the chain is over. A relaunched
// engine (not the supervisor) leaves its stopped child to the supervisor,
// which becomes the reaper of the chain's orphans for that purpose, and
// exits. Either way the process ends (exit code 0; 1 when a later engine
// cannot be reached). A child that cannot be started is reported as
// "CreateProcess() failed with error code: 0x%x" with the errno value, and
// the call returns.
#pragma once

#include <string>
#include <vector>

void Process_Relaunch(const char* working_folder, const char* arguments);

// Splits a launch-parameters text into arguments, the way a command line is
// read but without a shell:
//  - space, tab, CR and LF outside double quotes separate arguments (a run of
//    them counts once);
//  - a double quote starts or ends a quoted stretch and is dropped; inside
//    one, whitespace is part of the argument and two double quotes give one
//    literal double quote;
//  - a quoted stretch makes an argument even when it is empty ("" alone);
//  - backslashes are ordinary characters (so "C:\games\" stays as it is);
//  - an unclosed quote runs to the end of the text.
// Nothing else is special: no variables, globbing, redirection or escapes.
std::vector<std::string> Process_SplitArguments(const char* text);

// The parts of a relaunch that a test replaces. Every field must be set.
struct ProcessRelaunchHooks {
  // Pumps the window messages (ProcessMessages).
  void (*pump_messages)();
  // Shuts this engine's game down before the child runs.
  void (*shutdown_game)();
  // Ends the process; when it returns (tests), Process_Relaunch returns.
  void (*exit_process)(int code);
  // How long one turn of the supervision waits for the watched engine.
  int poll_milliseconds;
};
// The hooks in use; Process_SetRelaunchHooks(null) restores the engine's own.
const ProcessRelaunchHooks& Process_GetRelaunchHooks();
void Process_SetRelaunchHooks(const ProcessRelaunchHooks* hooks);

// What the engine's own shutdown_game runs: the engine fills it at start-up
// with the shutdown of its game (the collector's globals, every data
// structure, a full collection, the generations); until then, and for null,
// nothing is shut down.
void Process_SetGameShutdown(void (*shutdown_game)());

// What a relaunch made in full-screen mode asks of the window once the child
// exists (the window leaves full screen, the device is reset, the window
// covers its display): the engine fills it at start-up with the window
// code's; until then, and for null, nothing is done.
void Process_SetLeaveFullScreen(void (*leave_full_screen)());
