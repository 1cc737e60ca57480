// point_in_rectangle, point_in_triangle, point_in_circle,
// rectangle_in_rectangle, rectangle_in_triangle and rectangle_in_circle
// (registered by engine/game_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

// Declares the geometry built-ins with one shared signature.
class CScriptObject;

// The macro keeps the parameter lists identical, so a signature change is made here and in the
// definitions; it is undefined below to stay out of including files.
#define GEOMETRY_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
GEOMETRY_BUILTIN(F_PointInRectangle);
GEOMETRY_BUILTIN(F_PointInTriangle);
GEOMETRY_BUILTIN(F_PointInCircle);
GEOMETRY_BUILTIN(F_RectangleInRectangle);
GEOMETRY_BUILTIN(F_RectangleInTriangle);
GEOMETRY_BUILTIN(F_RectangleInCircle);
#undef GEOMETRY_BUILTIN
