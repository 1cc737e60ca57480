// The game_change built-in, as far as the engine's process tests need it.
//
// stand-in: the full-screen handling of game_change and the shared engine
// block hand-over are not built yet.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// game_change(working directory, launch parameters): starts the program again
// with the parameters in that directory (Process_Relaunch) and ends this
// process. Fewer than two arguments raise a runtime error.
void F_GameChange(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
