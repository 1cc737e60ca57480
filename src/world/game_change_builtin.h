// game_change: handing the game window over to a new engine process that runs
// another game (core/process_relaunch.h does the relaunch and supervises the
// chain; the window side of the hand-over is here).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// game_change(working directory, launch parameters): starts the program again
// with the parameters in that directory and ends this process. Both
// arguments are read as text; fewer than two raise "game_change() - wrong
// number of arguments".
void F_GameChange(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);

// The window's part of a relaunch made in full-screen mode, run once the new
// process exists: the window leaves full screen and loses its border, the
// graphics device is reset, and the window is moved to (0, 0) and sized to
// the primary display, so the new engine takes over a window already covering the
// screen (the relaunch then sets the block's full-screen byte for it).
// Nothing without a window.
void GameChange_LeaveFullScreen();
