// The alarm and game-speed built-ins: a script reads and sets the calling
// instance's 12 alarms by number, and sets and reads the game speed that
// overrides the room speed. The alarms belong to the instance (world/), the
// game speed to the frame clock (core/timing.h).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// alarm_set(n, value): alarm n (0-11) of the calling instance := the value
// truncated to an integer; other numbers, and a self that is no instance,
// change nothing.
void F_AlarmSet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                RValue* args);
// alarm_get(n): alarm n of the calling instance; -1 for numbers outside 0-11
// and for a self that is no instance.
void F_AlarmGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                RValue* args);
// game_set_speed(speed, type): type 0 frames per second, 1 microseconds per
// frame; 0 clears the speed whatever the type; other types change nothing; a
// negative speed raises "game_set_speed() - game time can't run backwards"
// and a speed that is no finite number "game_set_speed() - speed is not a
// finite number". A store restarts the frame clock.
void F_GameSetSpeed(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
// game_get_speed(type): frames per second (type 0) or microseconds per frame
// (other types); 0 while no speed is set. Only the first argument is read.
void F_GameGetSpeed(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
