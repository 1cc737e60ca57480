// The engine-wide rows of the built-in variable table that the world owns (the
// instance rows are builtin_vars_instance.h's), and the services that come
// with them. The value conventions are vm/builtin_vars_global.h's.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CInstance;

// room .. room_persistent (room, score, game names, folders, the running
// room's instances and settings).
void BuiltinVars_RegisterGame();
// background_color .. view_camera.
void BuiltinVars_RegisterRoomViews();
// The getter of argument_relative (registered with the argument group:
// BuiltInArgumentRows): the running event's relative flag.
bool BuiltinVars_GetArgumentRelative(CInstance* self, int32_t array_index, RValue* result);

// Sets the working folder text from the game file path, once per run: the
// path up to and including its last '/' or, only when it has none, its last
// '\'; the empty text when it has neither. Writes the "pwd" lines to the
// trace console.
void InitWorkingDirectory();
// Makes the result (released first) a string of the text, with a '\' added
// when the text does not end in '/' or '\'. A null text counts as empty.
void RValue_SetPathWithSeparator(RValue* result, const char* text);
