// collision_point, collision_rectangle, collision_circle, collision_ellipse
// and collision_line with their _list forms (registered by
// engine/game_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

// Gives the collision query builtins one shared signature through a macro that is undefined again
// at the end, so its name does not leak into the files that include this header.
class CScriptObject;

// Leaves out the closing semicolon, which each use below supplies.
#define COLLISION_QUERY_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
COLLISION_QUERY_BUILTIN(F_CollisionPoint);
COLLISION_QUERY_BUILTIN(F_CollisionPointList);
COLLISION_QUERY_BUILTIN(F_CollisionRectangle);
COLLISION_QUERY_BUILTIN(F_CollisionRectangleList);
COLLISION_QUERY_BUILTIN(F_CollisionCircle);
COLLISION_QUERY_BUILTIN(F_CollisionCircleList);
COLLISION_QUERY_BUILTIN(F_CollisionEllipse);
COLLISION_QUERY_BUILTIN(F_CollisionEllipseList);
COLLISION_QUERY_BUILTIN(F_CollisionLine);
COLLISION_QUERY_BUILTIN(F_CollisionLineList);
#undef COLLISION_QUERY_BUILTIN
