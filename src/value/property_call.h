// Calling the routines of a property object (internal to element access and
// member lookup).
#pragma once

#include <atomic>
#include <cstdint>

#include "value/rvalue.h"
#include "value/script_object.h"

// A property object keeps its bound self, getter and setter (pointers) in
// direct slots (Property_Create), and in a fourth the native forms of a
// class property (Property_SetNative, ClassBinding_PropertyNative); one
// read through its map instead is taken by the calls below too.
enum : int32_t {
  kProperty_BoundSelf = 0,
  kProperty_Getter = 1,
  kProperty_Setter = 2,
  kProperty_Native = 3,
  kProperty_Slots = 4
};

// Keeps `native` (a static record) in the property object's native slot.
void Property_SetNative(CScriptObject* prop, const void* native);

// How many times the direct slots of a property object have been released
// (the object freed or recycled; any thread). While the count a reader took
// is unchanged, a property object it saw alive is the same object with the
// same direct slots.
namespace value_detail {
extern std::atomic<uint64_t> g_property_slot_releases;
}
inline uint64_t Property_SlotReleases() {
  return value_detail::g_property_slot_releases.load(std::memory_order_relaxed);
}
inline void Property_NoteSlotsReleased() {
  value_detail::g_property_slot_releases.fetch_add(1, std::memory_order_relaxed);
}

// The routine in slot `which` of a property object with its direct slots and
// an unbound self, and the object it runs on (self); false, having changed
// nothing, for every other case (the calls' general forms take them).
inline bool Property_UnboundRoutine(const CScriptObject* prop, int32_t which, CScriptObject* self,
                                    CompiledRoutine* routine) {
  const RValue* const slots = prop->m_directSlots;
  if (slots == nullptr || prop->m_slotCapacity < kProperty_Slots || self == nullptr) return false;
  const RValue& bound = slots[kProperty_BoundSelf];
  const RValue& cell = slots[which];
  if ((bound.kind & KIND_MASK) != VALUE_PTR || bound.ptr != nullptr) return false;
  if ((cell.kind & KIND_MASK) != VALUE_PTR || cell.ptr == nullptr) return false;
  *routine = reinterpret_cast<CompiledRoutine>(cell.ptr);
  return true;
}

// The getter's result taken into the current write target (a reference it
// gave).
void Property_GetterBarrier(const RValue* result);
// The calls below for every property object: the routines looked up in its
// map too, the bound self, the reports of a missing routine or self.
void Property_CallGetterGeneral(const RValue* property, RValue* result, CScriptObject* self, int32_t index);
void Property_CallSetterGeneral(const RValue* property, const RValue* value, CScriptObject* self,
                                int32_t index);

// The getter run on target with the index (an int64 argument) into result,
// the result taken into the current write target.
inline void Property_RunGetter(CompiledRoutine getter, CScriptObject* target, RValue* result, int32_t index) {
  RValue arg;
  RValue_SetInt64(&arg, index);
  RValue* args[1] = {&arg};
  getter(target, target, result, 1, args);
  const uint32_t kind = result->kind & KIND_MASK;
  if (kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) Property_GetterBarrier(result);
}
// The setter run on target with (value, index); what it returns is released.
inline void Property_RunSetter(CompiledRoutine setter, CScriptObject* target, const RValue* value,
                               int32_t index) {
  RValue arg;
  RValue_SetInt64(&arg, index);
  RValue* args[2] = {const_cast<RValue*>(value), &arg};
  RValue result;
  RValue_SetUndefined(&result);
  setter(target, target, &result, 1, args);
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
}

// Runs the getter with the index (as an int64 argument) into result. The
// target is the bound self, else self; a class prototype target reads
// nothing. Reports "Unable to get property" or "Dynamically bound property
// called with NULL self".
inline void Property_CallGetter(const RValue* property, RValue* result, CScriptObject* self, int32_t index) {
  CompiledRoutine getter;
  if (!Property_UnboundRoutine(property->pObj, kProperty_Getter, self, &getter) ||
      self->m_objectKind == OBJECT_KIND_PROTOTYPE) [[unlikely]] {
    Property_CallGetterGeneral(property, result, self, index);
    return;
  }
  Property_RunGetter(getter, self, result, index);
}

// Runs the setter with (value, index). Reports "Unable to set property" or the
// NULL-self error.
inline void Property_CallSetter(const RValue* property, const RValue* value, CScriptObject* self,
                                int32_t index) {
  CompiledRoutine setter;
  if (!Property_UnboundRoutine(property->pObj, kProperty_Setter, self, &setter)) [[unlikely]] {
    Property_CallSetterGeneral(property, value, self, index);
    return;
  }
  Property_RunSetter(setter, self, value, index);
}
