// The room and game built-ins: room_goto, room_goto_previous,
// room_goto_next, room_previous, room_next, room_restart, game_end and
// game_restart. Each reads its arguments and calls the room commands
// (engine/game_flow.h); none switches a room by itself.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

void F_RoomGoto(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RoomGotoPrevious(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RoomGotoNext(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RoomPrevious(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RoomNext(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_RoomRestart(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GameEnd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GameRestart(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
