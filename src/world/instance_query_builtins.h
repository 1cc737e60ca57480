// instance_find, instance_exists, instance_number, instance_position(_list),
// instance_nearest, instance_furthest and instance_place(_list) (registered
// by engine/game_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// Gives the nine functions below one identical signature, so a parameter change is made here
// alone. The body has no semicolon because each use supplies it, and the #undef at the end keeps
// the macro from reaching files that include this header.
#define INSTANCE_QUERY_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
INSTANCE_QUERY_BUILTIN(F_InstanceFind);
INSTANCE_QUERY_BUILTIN(F_InstanceExists);
INSTANCE_QUERY_BUILTIN(F_InstanceNumber);
INSTANCE_QUERY_BUILTIN(F_InstancePosition);
INSTANCE_QUERY_BUILTIN(F_InstancePositionList);
INSTANCE_QUERY_BUILTIN(F_InstanceNearest);
INSTANCE_QUERY_BUILTIN(F_InstanceFurthest);
INSTANCE_QUERY_BUILTIN(F_InstancePlace);
INSTANCE_QUERY_BUILTIN(F_InstancePlaceList);
#undef INSTANCE_QUERY_BUILTIN
