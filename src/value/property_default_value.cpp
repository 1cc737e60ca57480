// The default value of a struct (ECMAScript 5.1 8.12.8): its "toString" and
// "valueOf" members run to give a primitive.
#include <limits>

#include "value/convert.h"
#include "value/error.h"
#include "value/property.h"

namespace {

enum class Try { kDone, kFailed, kThrown };

void Release(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

// Reads the member (own through the effective hook, else along the
// prototype chain), runs an accessor's getter, and calls the member when it
// is a method; a primitive result goes to out.
Try TryMember(CScriptObject* obj, const char* name, RValue* out) {
  RValue member;
  RValue_SetUnset(&member);
  if (GetOwnPropertyHook hook = JS_EffectiveGetOwnProperty(obj)) hook(obj, &member, name);
  if ((member.kind & KIND_MASK) == VALUE_UNSET && obj->m_prototype != nullptr) {
    JS_GetProperty(obj->m_prototype, &member, name);
  }
  // `member` is borrowed unless a getter produced it.
  RValue produced;
  RValue_SetUndefined(&produced);
  struct ReleaseProduced {
    RValue* v;
    ~ReleaseProduced() { Release(v); }
  } releaseProduced{&produced};
  if (JS_IsAccessorMember(&member)) {
    const RValue* getter = member.pObj->FindSlot(0);
    if (getter == nullptr) return Try::kFailed;
    const uint32_t getterKind = getter->kind & KIND_MASK;
    if (getterKind == VALUE_UNSET || getterKind == VALUE_UNDEFINED) return Try::kFailed;
    if (JS_CallGetter(obj, &produced, &member) == JS_STATUS_THROWN) return Try::kThrown;
    member = produced;
  }
  const uint32_t kind = member.kind & KIND_MASK;
  if (kind != VALUE_OBJECT) {
    if (!JS_IsPrimitiveKind(kind) && kind != VALUE_UNSET) {
      Error_Raise("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
    }
    return Try::kFailed;
  }
  if (member.pObj == nullptr || member.pObj->m_objectKind != OBJECT_KIND_METHOD) return Try::kFailed;
  RValue result;
  RValue_SetUndefined(&result);
  if (JS_Call(obj, obj, &result, member.pObj, 0, nullptr) == JS_STATUS_THROWN) {
    Release(&result);
    return Try::kThrown;
  }
  if (!JS_IsPrimitiveKind(result.kind & KIND_MASK)) {
    Release(&result);
    return Try::kFailed;
  }
  *out = result;  // the reference moves to out
  return Try::kDone;
}

}  // namespace

int32_t JS_DefaultValue(CScriptObject* obj, RValue* out, int32_t hint) {
  if (obj == nullptr || out == nullptr) return JS_STATUS_FAILED;
  const char* const order[2] = {hint == JS_HINT_STRING ? "toString" : "valueOf",
                                hint == JS_HINT_STRING ? "valueOf" : nullptr};
  for (const char* name : order) {
    if (name == nullptr) break;
    switch (TryMember(obj, name, out)) {
      case Try::kDone:
        return JS_STATUS_DONE;
      case Try::kThrown:
        return JS_STATUS_THROWN;
      case Try::kFailed:
        break;
    }
  }
  if (hint == JS_HINT_STRING) return JS_STATUS_FAILED;
  RValue_SetReal(out, std::numeric_limits<double>::quiet_NaN());
  return JS_STATUS_DONE;
}
