/*
 * Script-facing wrappers that read a position from the first two arguments, run one placement test
 * for self there and answer 1.0 or 0.0. The solid-only and any-instance tests give a bool, while
 * the target form gives a handle that is compared with kPlaceNothing.
 */
#include "world/placement_builtins.h"

#include "value/arg_getters.h"
#include "world/instance.h"
#include "world/placement.h"

namespace {

CInstance* AsInstance(CScriptObject* object) {
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(object);
}

}  // namespace

void F_PlaceFree(RValue* result, CScriptObject* self, CScriptObject*, int32_t, RValue* args) {
  const float x = ZZGetFloat(args, 0);
  const float y = ZZGetFloat(args, 1);
  RValue_SetReal(result, Command_IsFree(self, x, y) ? 1.0 : 0.0);
}

void F_PlaceEmpty(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  const float x = ZZGetFloat(args, 0);
  const float y = ZZGetFloat(args, 1);
  bool empty = false;
  // Exactly three arguments name a target; with any other count the test is against every live
  // instance.
  if (argc == 3) {
    empty = Command_PlaceTarget(self, x, y, args[2]) == kPlaceNothing;
  } else {
    empty = Command_IsEmpty(self, x, y);
  }
  RValue_SetReal(result, empty ? 1.0 : 0.0);
}

void F_PlaceMeeting(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  const float x = ZZGetFloat(args, 0);
  const float y = ZZGetFloat(args, 1);
  if (argc < 3) {
    RValue_SetReal(result, 0.0);
    return;
  }
  // A number is rewritten in args[2] as a real, with -1 and -2 swapped for ids: when self has id
  // 100001, -1 becomes 100001.0. Arrays and references pass through as they are, so a -1 inside an
  // array is not translated here.
  const uint32_t kind = RValue_GetKind(args[2]);
  if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
    // self and other name the calling and the other instance's ids here.
    int32_t target = ZZGetInt32(args, 2);
    if (target == -1) {
      if (const CInstance* s = AsInstance(self)) target = s->m_id;
    } else if (target == -2) {
      if (const CInstance* o = AsInstance(other)) target = o->m_id;
    }
    RValue_SetReal(&args[2], static_cast<double>(target));
  }
  RValue_SetReal(result, Command_PlaceTarget(self, x, y, args[2]) != kPlaceNothing ? 1.0 : 0.0);
}
