/*
 * Exposes the geometry tests to script calls. Each built-in wraps argc and args in a FloatArgs,
 * hands the numbers on by position and writes the answer to result as a real. None checks argc
 * itself, because short calls are handled in the wrapper.
 */
#include "world/geometry_builtins.h"

#include "value/arg_getters.h"
#include "world/geometry_tests.h"
#include "world/query_results.h"

namespace {

// Every argument is a float; a missing one reads as undefined.
struct FloatArgs {
  int32_t argc;
  const RValue* args;
  // Query_Arg has already picked argument i, so ZZGetFloat reads index 0 of what it returns;
  // passing i again would step past it.
  float operator[](int32_t i) const { return ZZGetFloat(Query_Arg(argc, args, i), 0); }
};

}  // namespace

void F_PointInRectangle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const FloatArgs a{argc, args};
  RValue_SetReal(result, Geometry_PointInRectangle(a[0], a[1], a[2], a[3], a[4], a[5]) ? 1.0 : 0.0);
}

void F_PointInTriangle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const FloatArgs a{argc, args};
  RValue_SetReal(result, Geometry_PointInTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) ? 1.0 : 0.0);
}

void F_PointInCircle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const FloatArgs a{argc, args};
  RValue_SetReal(result, Geometry_PointInCircle(a[0], a[1], a[2], a[3], a[4]) ? 1.0 : 0.0);
}

void F_RectangleInRectangle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const FloatArgs a{argc, args};
  // The 0, 1 or 2 goes out unchanged, since folding it to a truth value would lose the difference
  // between inside and partly overlapping.
  RValue_SetReal(result, Geometry_RectangleInRectangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

void F_RectangleInTriangle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const FloatArgs a{argc, args};
  RValue_SetReal(result,
                 Geometry_RectangleInTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
}

void F_RectangleInCircle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const FloatArgs a{argc, args};
  RValue_SetReal(result, Geometry_RectangleInCircle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]));
}
