// Member access by name and the typed member setters of CScriptObject.
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace {

// The own member cell of a name for a store (the name is registered when new);
// its old string, array or struct value is released. Null when the name cannot
// be resolved or no cell can be had.
RValue* StoreCell(CScriptObject* obj, const char* name) {
  const int32_t id = Value_SlotIdFromName(name);
  if (id < 0) return nullptr;
  RValue* cell = obj->m_directSlots != nullptr && id < obj->m_slotCapacity
                     ? obj->m_directSlots + id
                     : CScriptObject::GetSlotById(obj, id);
  if (cell != nullptr && RValue_IsRefKind(cell->kind)) RValue_Free(cell);
  return cell;
}

inline bool Extensible(const CScriptObject* obj) { return (obj->m_flags & OBJFLAG_EXTENSIBLE) != 0; }

}  // namespace

RValue* CScriptObject::GetMemberSlot(const char* name) {
  const int32_t id = Value_FindByName(name);
  if (id < 0) return nullptr;
  if (m_directSlots != nullptr && id < m_slotCapacity) return m_directSlots + id;
  return GetSlotById(this, id);
}

bool CScriptObject::HasMember(const char* name) const {
  if (m_slotMap == nullptr) return false;
  const int32_t id = Value_FindByName(name);
  if (id < 0) return false;
  const auto* e = m_slotMap->Find(id);
  return e != nullptr && (e->value->kind & KIND_MASK) != VALUE_UNSET;
}

void CScriptObject::SetMemberObject(const char* name, CScriptObject* obj, uint32_t flags) {
  if (!Extensible(this)) return;
  RValue* cell = StoreCell(this, name);
  if (cell == nullptr) return;
  cell->pObj = obj;
  cell->flags = flags;
  cell->kind = VALUE_OBJECT;
  GC_WriteBarrier(this, obj);
}

void CScriptObject::SetMemberBool(const char* name, bool value) {
  if (!Extensible(this)) return;
  if (RValue* cell = StoreCell(this, name)) RValue_SetBool(cell, value);
}

void CScriptObject::SetMemberInt(const char* name, int32_t value, uint32_t flags) {
  if (!Extensible(this)) return;
  if (RValue* cell = StoreCell(this, name)) {
    RValue_SetReal(cell, static_cast<double>(value));
    cell->flags = flags;
  }
}

void CScriptObject::SetMemberReal(const char* name, double value) {
  if (!Extensible(this)) return;
  if (RValue* cell = StoreCell(this, name)) RValue_SetReal(cell, value);
}

void CScriptObject::SetMemberInt64(const char* name, int64_t value) {
  if (!Extensible(this)) return;
  if (RValue* cell = StoreCell(this, name)) RValue_SetInt64(cell, value);
}

void CScriptObject::SetMemberString(const char* name, const char* text) {
  if (!Extensible(this)) return;
  if (RValue* cell = StoreCell(this, name)) {
    RValue_InitString(cell, text);
    cell->flags = 0;
  }
}

void CScriptObject::SetMemberPointer(const char* name, void* pointer) {
  if (!Extensible(this)) return;
  if (RValue* cell = StoreCell(this, name)) RValue_SetPtr(cell, pointer);
}

void CScriptObject::SetMemberNull(const char* name, uint32_t flags) {
  if (!Extensible(this)) return;
  if (RValue* cell = StoreCell(this, name)) {
    RValue_SetNull(cell);
    cell->flags = flags;
  }
}

void CScriptObject::SetMemberProperty(const char* name, CompiledRoutine getter, CompiledRoutine setter) {
  CScriptObject* prop = Property_Create(nullptr, getter, setter);
  RValue* cell = StoreCell(this, name);
  if (cell == nullptr) return;
  RValue_SetObject(cell, prop);
  GC_WriteBarrier(this, prop);
}

void CScriptObject::SetMemberValue(const char* name, const RValue* value, uint32_t flags) {
  if (!Extensible(this)) return;
  // The new value is copied (reference taken) before the old one is released:
  // it may be a borrowed copy of the very member it replaces.
  RValue copy;
  {
    WriteTargetScope scope(this);
    RValue_Copy(&copy, value);
  }
  RValue* cell = StoreCell(this, name);
  if (cell == nullptr) {
    if (RValue_IsRefKind(copy.kind)) RValue_Free(&copy);
    return;
  }
  *cell = copy;
  cell->flags = flags;
}
