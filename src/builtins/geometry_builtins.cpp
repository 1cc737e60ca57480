/*
 * Computes distances, directions, direction components, dot products and angle differences for
 * scripts. Each handler checks the argument count, reads its coordinates in script order (all of
 * the first point or vector, then the second) and stores one real. When the check fails it returns
 * without writing the result. The handlers share no state, so they can be called in any order.
 */
#include "builtins/geometry_builtins.h"

#include <cmath>

#include "value/arg_getters.h"
#include "value/error.h"
#include "value/rvalue.h"

namespace {

constexpr float kPiF = 3.14159265358979323846f;
// Fractions below this (just past an integer, away from zero) snap.
constexpr float kSnap = 0.0001f;

// Reads the first n arguments in single precision.
void ReadFloats(const RValue* args, int32_t n, float* out) {
  // The caller's array must have room for n floats, and the argument count must have been checked
  // before.
  for (int32_t i = 0; i < n; ++i) out[i] = ZZGetFloat(args, i);
}

// Truncation goes toward zero, so 3.00005 becomes 3 and -3.00005 becomes -3, but 2.99995 stays
// because its fraction is 0.99995. This mainly clears the tiny remainder that a rounded pi leaves
// where a sine or cosine should be zero.
float Snap(float v) {
  const float whole = std::trunc(v);
  return std::fabs(v - whole) < kSnap ? whole : v;
}

float Radians(float degrees) { return degrees * kPiF / 180.0f; }

}  // namespace

void F_PointDistance(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  float a[4];
  ReadFloats(args, 4, a);
  const float dx = a[2] - a[0];
  const float dy = a[3] - a[1];
  // For the points (0, 0) and (3, 4) this is sqrt(16 + 9) = 5.
  RValue_SetReal(result, static_cast<double>(std::sqrt(dy * dy + dx * dx)));
}

void F_PointDistance3D(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  float a[6];
  ReadFloats(args, 6, a);
  const float dx = a[3] - a[0];
  const float dy = a[4] - a[1];
  const float dz = a[5] - a[2];
  RValue_SetReal(result, static_cast<double>(std::sqrt(dy * dy + dx * dx + dz * dz)));
}

void F_PointDirection(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  float a[4];
  ReadFloats(args, 4, a);
  const float dx = a[2] - a[0];
  const float dy = a[3] - a[1];
  float direction;
  // Vertical directions are answered exactly, without rounding from atan2: down is 270 and up is
  // 90. Two equal points give 0.
  if (dx == 0.0f) {
    direction = dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
  } else {
    const float angle = std::atan2(dy, dx) * 180.0f / kPiF;
    // With y growing downward, atan2 counts clockwise on screen while script angles count the
    // other way, so the sign is flipped and kept from going negative. For dx = 1, dy = -1 the
    // angle is -45 and the result 45; for dx = 1, dy = 1 it is 45 and the result 315.
    direction = angle <= 0.0f ? -angle : 360.0f - angle;
  }
  RValue_SetReal(result, static_cast<double>(direction));
}

void F_LengthDirX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const float length = ZZGetFloat(args, 0);
  const float direction = ZZGetFloat(args, 1);
  RValue_SetReal(result, static_cast<double>(Snap(length * std::cos(Radians(direction)))));
}

void F_LengthDirY(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const float length = ZZGetFloat(args, 0);
  const float direction = ZZGetFloat(args, 1);
  // Negated because y grows downward: length 10 at direction 90 gives -10, which is up.
  RValue_SetReal(result, static_cast<double>(Snap(-(length * std::sin(Radians(direction))))));
}

void F_DotProduct(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  const double x1 = ZZGetReal(args, 0);
  const double y1 = ZZGetReal(args, 1);
  const double x2 = ZZGetReal(args, 2);
  const double y2 = ZZGetReal(args, 3);
  RValue_SetReal(result, x1 * x2 + y1 * y2);
}

void F_DotProduct3D(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  double a[6];
  for (int32_t i = 0; i < 6; ++i) a[i] = ZZGetReal(args, i);
  // The first vector is a[0] to a[2], the second a[3] to a[5].
  RValue_SetReal(result, (a[4] * a[1] + a[3] * a[0]) + a[5] * a[2]);
}

void F_DotProductNormalised(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  float a[4];
  ReadFloats(args, 4, a);
  const float x1 = a[0], y1 = a[1], x2 = a[2], y2 = a[3];
  const float d = y2 * y1 + x2 * x1;
  const float l2 = std::sqrt(x2 * x2 + y2 * y2);
  const float l1 = std::sqrt(x1 * x1 + y1 * y1);
  // Dividing by both lengths leaves the cosine of the angle between the vectors: (3, 0) and (2, 2)
  // give 6 / (2.828 * 3), about 0.707. A vector of length zero makes this 0 / 0, which is NaN.
  RValue_SetReal(result, static_cast<double>(d / (l2 * l1)));
}

void F_DotProduct3DNormalised(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  float a[6];
  ReadFloats(args, 6, a);
  const float x1 = a[0], y1 = a[1], z1 = a[2], x2 = a[3], y2 = a[4], z2 = a[5];
  const float d = y2 * y1 + x2 * x1 + z2 * z1;
  const float l2 = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
  const float l1 = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
  RValue_SetReal(result, static_cast<double>(d / (l2 * l1)));
}

void F_AngleDifference(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const float a = ZZGetFloat(args, 0);
  const float b = ZZGetFloat(args, 1);
  // The inner fmod keeps the sign of a - b and lies between -360 and 360, so adding 540 makes it
  // positive before the second fmod. The result runs from -180 up to but not including 180. For a
  // = 350, b = 10 the steps are 340, 880, 160 and -20; a difference of exactly 180 comes out as
  // -180.
  const float d = std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f;
  RValue_SetReal(result, static_cast<double>(d));
}
