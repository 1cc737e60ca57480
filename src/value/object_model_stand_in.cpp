/*
 * Reads, defines and deletes named properties of script objects by turning the name into a slot id
 * and looking that id up on the object. The full read climbs the prototype chain and asks a hook
 * at each step, while the own read, the define and the delete work on a single object. An unset
 * result means the property was not found.
 */
#include "value/object_model_stand_in.h"

#include "value/gc_write_target.h"
#include "value/script_object.h"
#include "value/value_cell_pool.h"
#include "value/value_links.h"

namespace {

CScriptObject* s_objectPrototype = nullptr;

}  // namespace

CScriptObject* JS_ObjectPrototype() { return s_objectPrototype; }
void JS_SetObjectPrototype(CScriptObject* proto) { s_objectPrototype = proto; }

void JS_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name) {
  RValue_SetUnset(out);
  if (obj == nullptr || obj->m_slotMap == nullptr) return;
  const int32_t id = Value_SlotIdFromName(name);
  if (id < 0) return;
  if (const auto* e = obj->m_slotMap->Find(id)) *out = *e->value;  // borrowed
}

uint32_t JS_GetProperty(CScriptObject* obj, RValue* out, const char* name) {
  RValue_SetUnset(out);
  for (CScriptObject* o = obj; o != nullptr; o = o->m_prototype) {
    GetOwnPropertyHook hook = nullptr;
    // The hook may come from further up the chain, but it is called with o itself, so an object
    // without its own hook is still searched before its prototypes.
    for (CScriptObject* p = o; p != nullptr && hook == nullptr; p = p->m_prototype) hook = p->m_getOwnProperty;
    if (hook == nullptr) return out->kind;
    hook(o, out, name);
    if ((out->kind & KIND_MASK) != VALUE_UNSET) return out->kind;
  }
  return out->kind;
}

void JS_DeleteProperty(CScriptObject* obj, RValue* out, const char* name, bool) {
  RValue_SetBool(out, true);
  if (obj == nullptr || obj->m_slotMap == nullptr) return;
  const int32_t id = Value_FindByName(name);
  if (id < 0) return;
  const int32_t index = obj->m_slotMap->FindIndex(id);
  if (index < 0) return;
  // The cell is fetched before DeleteAt because the index stops naming it afterwards; its content
  // is then freed before the cell is released.
  RValue* cell = obj->m_slotMap->ValueAt(static_cast<uint32_t>(index));
  obj->m_slotMap->DeleteAt(index);
  if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
  RValue_SetUndefined(cell);
  ValueCell_Release(cell, nullptr);
}

int JS_DefineOwnProperty(CScriptObject* obj, const char* name, RValue* descriptor, bool) {
  if (obj == nullptr || descriptor == nullptr) return 0;
  const int32_t id = Value_SlotIdFromName(name);
  if (id < 0) return 0;
  RValue* cell = obj->GetOwnSlot(id);
  if (cell == nullptr || cell == descriptor) return cell != nullptr ? 1 : 0;
  WriteTargetScope scope(obj);
  RValue copy;
  // Copying comes before freeing the old content, so a descriptor that depends on that content is
  // read while it still exists.
  RValue_Copy(&copy, descriptor);
  if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
  *cell = copy;
  return 1;
}

int JS_Call(CScriptObject*, CScriptObject*, RValue* result, CScriptObject*, int32_t, RValue*) {
  if (result != nullptr) RValue_SetUndefined(result);
  return 0;
}

void CWeakRef_ClearTarget(CScriptObject*) {}
