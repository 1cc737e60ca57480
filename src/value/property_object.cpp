// Property objects: structs whose getter and setter routines element and
// variable access call instead of reading or writing a stored value.
#include "value/property_call.h"

#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"

namespace {

enum : int32_t { kBoundSelf = 0, kGetter = 1, kSetter = 2 };

CompiledRoutine RoutineAt(CScriptObject* prop, int32_t member) {
  const RValue* cell = prop->FindSlot(member);
  if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_PTR) return nullptr;
  return reinterpret_cast<CompiledRoutine>(cell->ptr);
}

CScriptObject* BoundSelf(CScriptObject* prop) {
  const RValue* cell = prop->FindSlot(kBoundSelf);
  if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_PTR) return nullptr;
  return static_cast<CScriptObject*>(cell->ptr);
}

void SetPtrMember(CScriptObject* prop, int32_t member, void* p) {
  if (RValue* cell = CScriptObject::GetSlotById(prop, member)) RValue_SetPtr(cell, p);
}

// The object a property routine runs on: the property's bound self, else the
// caller's self. Null, after the report, when the routine is missing
// (`missing` is the message) or there is no object to run on.
CScriptObject* CallTarget(CScriptObject* prop, CompiledRoutine routine, const char* missing,
                          CScriptObject* self) {
  if (routine == nullptr) {
    Error_Raise("%s", missing);
    return nullptr;
  }
  CScriptObject* target = BoundSelf(prop);
  if (target == nullptr) target = self;
  if (target == nullptr) Error_Raise("Dynamically bound property called with NULL self");
  return target;
}

}  // namespace

bool RValue_IsProperty(const RValue* v) {
  return v->kind == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_PROPERTY;
}

void Property_CallGetter(const RValue* property, RValue* result, CScriptObject* self, int32_t index) {
  CScriptObject* prop = property->pObj;
  CompiledRoutine getter = RoutineAt(prop, kGetter);
  CScriptObject* target = CallTarget(prop, getter, "Unable to get property", self);
  if (target == nullptr) return;
  if (target->m_objectKind == OBJECT_KIND_PROTOTYPE) return;
  RValue arg;
  RValue_SetInt64(&arg, index);
  RValue* args[1] = {&arg};
  getter(target, target, result, 1, args);
  const uint32_t kind = result->kind & KIND_MASK;
  if (kind == VALUE_ARRAY) {
    if (result->pRefArray != nullptr) GC_WriteBarrier(GC_TopWriteTarget(), result->pRefArray->pOwner);
  } else if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) {
    GC_WriteBarrier(GC_TopWriteTarget(), result->pObj);
  }
}

void Property_CallSetter(const RValue* property, const RValue* value, CScriptObject* self, int32_t index) {
  CScriptObject* prop = property->pObj;
  CompiledRoutine setter = RoutineAt(prop, kSetter);
  CScriptObject* target = CallTarget(prop, setter, "Unable to set property", self);
  if (target == nullptr) return;
  RValue arg;
  RValue_SetInt64(&arg, index);
  RValue* args[2] = {const_cast<RValue*>(value), &arg};
  RValue result;
  RValue_SetUndefined(&result);
  setter(target, target, &result, 1, args);
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
}

CScriptObject* Property_Create(CScriptObject* boundSelf, CompiledRoutine getter, CompiledRoutine setter) {
  CScriptObject* prop = ScriptObject_New(3, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PROPERTY);
  prop->m_className = "Property";
  SetPtrMember(prop, kBoundSelf, boundSelf);
  SetPtrMember(prop, kGetter, reinterpret_cast<void*>(getter));
  SetPtrMember(prop, kSetter, reinterpret_cast<void*>(setter));
  prop->m_prototype = JS_GetObjectPrototype();
  GC_WriteBarrier(prop, prop->m_prototype);
  prop->m_flags |= OBJFLAG_EXTENSIBLE;
  prop->m_getOwnProperty = JS_GetOwnProperty;
  prop->m_deleteProperty = JS_DeleteProperty;
  prop->m_defineOwnProperty = JS_DefineOwnProperty;
  return prop;
}

void RValue_NewProperty(RValue* v, CScriptObject* boundSelf, CompiledRoutine getter, CompiledRoutine setter) {
  RValue_SetObject(v, Property_Create(boundSelf, getter, setter));
}
