// The game_end and game_change built-ins, as far as the demo and the engine's
// process tests need them.
//
// stand-in: the room and game built-ins (game end scripts, Command_EndGame,
// the full-screen handling of game_change) are not built yet.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// game_end([exit code]): with an argument the process exit code becomes its
// int32 value; the game-end request (pending room change -100) is set and
// the output console gets "###game_end###<exit code>\n".
void F_GameEnd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
               RValue* args);

// game_change(working directory, launch parameters): starts the program again
// with the parameters in that directory (Process_Relaunch) and ends this
// process. Fewer than two arguments raise a runtime error.
void F_GameChange(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
