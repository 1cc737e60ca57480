// Property objects: structs whose getter and setter routines element and
// variable access call instead of reading or writing a stored value.
#include "value/property_call.h"

#include "core/memory_manager.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"

namespace {

// The member cell of a property object: its direct slots when it has them
// (every property made here), else its map.
const RValue* PropertySlot(const CScriptObject* prop, int32_t member) {
  if (prop->m_directSlots != nullptr && prop->m_slotCapacity >= kProperty_Slots) [[likely]] {
    return prop->m_directSlots + member;
  }
  return prop->FindSlot(member);
}

CompiledRoutine RoutineAt(CScriptObject* prop, int32_t member) {
  const RValue* cell = PropertySlot(prop, member);
  if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_PTR) return nullptr;
  return reinterpret_cast<CompiledRoutine>(cell->ptr);
}

CScriptObject* BoundSelf(CScriptObject* prop) {
  const RValue* cell = PropertySlot(prop, kProperty_BoundSelf);
  if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_PTR) return nullptr;
  return static_cast<CScriptObject*>(cell->ptr);
}

void SetPtrMember(CScriptObject* prop, int32_t member, void* p) {
  if (RValue* cell = prop->GetOwnSlot(member)) RValue_SetPtr(cell, p);
}

// Gives a new property object its three members as direct slots, so that a
// call reaches its routines without a map search. Kept in the map when the
// block cannot be had.
void GiveDirectSlots(CScriptObject* prop) {
  if (prop->m_directSlots != nullptr) return;
  auto* slots =
      static_cast<RValue*>(MemoryManager::Alloc(sizeof(RValue) * kProperty_Slots, __FILE__, __LINE__, true));
  if (slots == nullptr) return;
  for (int32_t i = 0; i < kProperty_Slots; ++i) RValue_SetUnset(&slots[i]);
  prop->m_directSlots = slots;
  prop->m_slotCount = kProperty_Slots;
  prop->m_slotCapacity = kProperty_Slots;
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

namespace value_detail {
std::atomic<uint64_t> g_property_slot_releases{0};
}

void Property_SetNative(CScriptObject* prop, const void* native) {
  SetPtrMember(prop, kProperty_Native, const_cast<void*>(native));
}

bool RValue_IsProperty(const RValue* v) {
  return v->kind == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_PROPERTY;
}

void Property_GetterBarrier(const RValue* result) {
  const uint32_t kind = result->kind & KIND_MASK;
  if (kind == VALUE_ARRAY) {
    if (result->pRefArray != nullptr) GC_WriteBarrier(GC_TopWriteTarget(), result->pRefArray->pOwner);
  } else if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) {
    GC_WriteBarrier(GC_TopWriteTarget(), result->pObj);
  }
}

void Property_CallGetterGeneral(const RValue* property, RValue* result, CScriptObject* self, int32_t index) {
  CScriptObject* prop = property->pObj;
  CompiledRoutine getter = RoutineAt(prop, kProperty_Getter);
  CScriptObject* target = CallTarget(prop, getter, "Unable to get property", self);
  if (target == nullptr) return;
  if (target->m_objectKind == OBJECT_KIND_PROTOTYPE) return;
  Property_RunGetter(getter, target, result, index);
}

void Property_CallSetterGeneral(const RValue* property, const RValue* value, CScriptObject* self,
                                int32_t index) {
  CScriptObject* prop = property->pObj;
  CompiledRoutine setter = RoutineAt(prop, kProperty_Setter);
  CScriptObject* target = CallTarget(prop, setter, "Unable to set property", self);
  if (target == nullptr) return;
  Property_RunSetter(setter, target, value, index);
}

CScriptObject* Property_Create(CScriptObject* boundSelf, CompiledRoutine getter, CompiledRoutine setter) {
  CScriptObject* prop =
      ScriptObject_New(kProperty_Slots, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PROPERTY);
  prop->m_className = "Property";
  GiveDirectSlots(prop);
  SetPtrMember(prop, kProperty_BoundSelf, boundSelf);
  SetPtrMember(prop, kProperty_Getter, reinterpret_cast<void*>(getter));
  SetPtrMember(prop, kProperty_Setter, reinterpret_cast<void*>(setter));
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
