// The movement built-ins: random, snapped and wrapped positions, motion
// towards a point, contact, outside and bounce moves, move_and_collide,
// motion_set / motion_add, the distances, and path start and end
// (registered by the instance, motion, collision, room and game registrar,
// engine/game_functions.cpp). Each reads only the arguments it was
// passed; a missing one reads as undefined (0, false).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

#define MOVEMENT_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
MOVEMENT_BUILTIN(F_MoveRandom);
MOVEMENT_BUILTIN(F_PlaceSnapped);
MOVEMENT_BUILTIN(F_MoveSnap);
MOVEMENT_BUILTIN(F_MoveTowardsPoint);
MOVEMENT_BUILTIN(F_MoveContactSolid);
MOVEMENT_BUILTIN(F_MoveContactAll);
MOVEMENT_BUILTIN(F_MoveOutsideSolid);
MOVEMENT_BUILTIN(F_MoveOutsideAll);
MOVEMENT_BUILTIN(F_MoveAndCollide);
MOVEMENT_BUILTIN(F_MoveBounceSolid);
MOVEMENT_BUILTIN(F_MoveBounceAll);
MOVEMENT_BUILTIN(F_MoveWrap);
MOVEMENT_BUILTIN(F_MotionSet);
MOVEMENT_BUILTIN(F_MotionAdd);
MOVEMENT_BUILTIN(F_DistanceToPoint);
MOVEMENT_BUILTIN(F_DistanceToObject);
MOVEMENT_BUILTIN(F_PathStart);
MOVEMENT_BUILTIN(F_PathEnd);
#undef MOVEMENT_BUILTIN
