// The script's 2D/3D vector helpers: distances, the direction between two
// points, lengthdir components, dot products (plain and normalised) and the
// signed difference of two angles. Angles are degrees in room coordinates
// (y down): 0 is +x, 90 is -y (up on screen).
//
// All but the plain dot products compute in single precision and widen the
// result only when storing it.
#pragma once

#include <cstdint>

#include "value/builtin_table.h"

void F_PointDistance(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_PointDistance3D(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_PointDirection(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_LengthDirX(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_LengthDirY(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DotProduct(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DotProduct3D(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Registered under both spellings (normalised / normalized).
void F_DotProductNormalised(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DotProduct3DNormalised(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Registered with the count 1 but reads two arguments.
void F_AngleDifference(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
