// place_free, place_empty and place_meeting: the built-ins that are nothing
// but a placement test (registered by engine/game_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

#define PLACEMENT_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
PLACEMENT_BUILTIN(F_PlaceFree);
PLACEMENT_BUILTIN(F_PlaceEmpty);
PLACEMENT_BUILTIN(F_PlaceMeeting);
#undef PLACEMENT_BUILTIN
