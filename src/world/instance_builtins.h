// The instance creation, destruction, change, position and activation
// built-ins (registered by the instance, motion, collision, room and game
// registrar, engine/game_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

#define INSTANCE_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
INSTANCE_BUILTIN(F_InstanceCreateDepth);
INSTANCE_BUILTIN(F_InstanceCreateLayer);
INSTANCE_BUILTIN(F_InstanceCopy);
INSTANCE_BUILTIN(F_InstanceChange);
INSTANCE_BUILTIN(F_InstanceDestroy);
INSTANCE_BUILTIN(F_PositionEmpty);
INSTANCE_BUILTIN(F_PositionMeeting);
INSTANCE_BUILTIN(F_PositionDestroy);
INSTANCE_BUILTIN(F_PositionChange);
INSTANCE_BUILTIN(F_InstanceIdGet);
INSTANCE_BUILTIN(F_InstanceDeactivateAll);
INSTANCE_BUILTIN(F_InstanceDeactivateObject);
INSTANCE_BUILTIN(F_InstanceDeactivateRegion);
INSTANCE_BUILTIN(F_InstanceActivateAll);
INSTANCE_BUILTIN(F_InstanceActivateObject);
INSTANCE_BUILTIN(F_InstanceActivateRegion);
#undef INSTANCE_BUILTIN
