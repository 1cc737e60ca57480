// Creation, release and recycling of script objects; plain structs and the
// small array helpers.
#include <cstdarg>
#include <typeinfo>

#include "value/array_owner.h"
#include "value/class_binding.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/object_table.h"
#include "value/plain_struct.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/script_object.h"

namespace {

struct ObjectLists {
  // Objects waiting for reuse, per kind (only kinds 0, 2 and 4 are put there).
  CScriptObject* freeHeads[OBJECT_KIND_COUNT] = {};
  // The collector worker's lists, spliced in front of the free lists.
  CScriptObject* pendingHeads[OBJECT_KIND_COUNT] = {};
  CScriptObject* pendingTails[OBJECT_KIND_COUNT] = {};
  int32_t defaultSlotCount = 0;
};

ObjectLists s_lists;

inline bool ValidKind(int32_t kind) { return kind >= 0 && kind < OBJECT_KIND_COUNT; }

CScriptObject* PopFree(int32_t kind) {
  CScriptObject* obj = s_lists.freeHeads[kind];
  if (obj == nullptr) return nullptr;
  s_lists.freeHeads[kind] = obj->m_next;
  if (obj->m_next != nullptr) obj->m_next->m_prev = nullptr;
  obj->m_next = nullptr;
  obj->m_prev = nullptr;
  return obj;
}

void DeleteChain(CScriptObject* obj) {
  while (obj != nullptr) {
    CScriptObject* next = obj->m_next;
    delete obj;
    obj = next;
  }
}

// Calls the struct's "dispose" method, when it has one, before it is freed.
void CallDispose(CScriptObject* obj) {
  RValue member;
  RValue_SetUnset(&member);
  for (CScriptObject* p = obj; p != nullptr; p = p->m_prototype) {
    if (p->m_getOwnProperty != nullptr) {
      p->m_getOwnProperty(obj, &member, "dispose");
      break;
    }
  }
  if ((member.kind & KIND_MASK) == VALUE_UNSET && obj->m_prototype != nullptr) {
    JS_GetProperty(obj->m_prototype, &member, "dispose");
  }
  // The member is borrowed: nothing to release.
  if ((member.kind & KIND_MASK) != VALUE_OBJECT || member.pObj == nullptr) return;
  if (member.pObj->m_objectKind != OBJECT_KIND_METHOD) return;
  RValue result;
  RValue_SetUndefined(&result);
  JS_Call(obj, obj, &result, member.pObj, 0, nullptr);
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
}

}  // namespace

CScriptObject* ScriptObject_New(int32_t slotCount, int32_t newVariableKind, int32_t objectKind) {
  if (slotCount < 0) slotCount = 0;
  CScriptObject* obj = ValidKind(objectKind) ? PopFree(objectKind) : nullptr;
  if (obj != nullptr) {
    const int32_t oldCapacity = obj->m_slotCapacity;
    if (obj->m_slotCapacity < slotCount) obj->m_slotCapacity = slotCount;
    obj->m_slotCount = slotCount;
    obj->m_newVariableKind = newVariableKind;
    obj->m_objectKind = objectKind;
    obj->m_prototype = nullptr;
    if (newVariableKind != static_cast<int32_t>(VALUE_UNDEFINED) && obj->m_directSlots != nullptr) {
      const int32_t n = slotCount < oldCapacity ? slotCount : oldCapacity;
      for (int32_t i = 0; i < n; ++i) obj->m_directSlots[i].kind = static_cast<uint32_t>(newVariableKind);
    }
  } else {
    obj = new CScriptObject(slotCount, newVariableKind);
    obj->m_objectKind = objectKind;
  }
  const int32_t slot = GC_AllocObjectSlot(obj);
  obj->m_generation = GC_AllocGeneration();
  obj->m_creationCycle = GC_CurrentCycle();
  obj->m_flags = OBJFLAG_EXTENSIBLE;
  GC_WidenGenerationBounds(obj->m_generation, slot);
  return obj;
}

void ScriptObject_Free(CScriptObject* obj, bool keepMap) {
  if (obj == nullptr) return;
  // A freed object leaves the remembered sets and the mark stack (the flags
  // tell when it may be in either; its generation says which sets): left
  // there, a later collection would take it, or the object that reuses its
  // memory, as a root.
  if ((obj->m_flags & (OBJFLAG_REMEMBERED | OBJFLAG_ON_MARK_STACK)) != 0) GC_RemoveFromRememberedSets(obj);
  // A freed object may be handed out again by ScriptObject_New: a cached
  // prototype must not be this one any more.
  JS_PrototypeDeleted(obj);
  if (obj->m_objectKind == OBJECT_KIND_PROTOTYPE) ClassBinding_PrototypeFreed(obj);
  if (obj->m_objectKind == OBJECT_KIND_METHOD) {
    if (obj->m_tableSlot >= 0) GC_FreeObjectSlot(obj->m_tableSlot);
    obj->m_tableSlot = -1;
    obj->ClearWeakRefs();
    delete obj;
    return;
  }
  if (obj->m_tableSlot >= 0) {
    GC_FreeObjectSlot(obj->m_tableSlot);
    obj->m_tableSlot = -1;
    obj->m_generation = 0;
  }
  if (obj->m_objectKind == OBJECT_KIND_STRUCT && obj->m_directSlots == nullptr) CallDispose(obj);
  obj->m_className = nullptr;
  obj->m_prototype = nullptr;
  obj->m_flags = OBJFLAG_EXTENSIBLE;
  // The derived classes delete themselves in Release, whatever their kind
  // (a class of its own keeps a plain struct's kind unless it sets another).
  // A plain CScriptObject goes to its kind's free list when the kind is
  // recycled; given another kind it has nobody else to delete it.
  const bool plain = typeid(*obj) == typeid(CScriptObject);
  const bool recycled = plain && ScriptObject_IsRecycledKind(obj->m_objectKind);
  obj->Release(keepMap);
  if (recycled) {
    ScriptObject_PushFree(obj);
  } else if (plain) {
    delete obj;
  }
}

int32_t ScriptObject_DefaultSlotCount() {
  return s_lists.defaultSlotCount > 0 ? s_lists.defaultSlotCount : 2;
}

void ScriptObject_SetDefaultSlotCount(int32_t count) { s_lists.defaultSlotCount = count; }

CScriptObject* ScriptObject_FreeListHead(int32_t kind) {
  return ValidKind(kind) ? s_lists.freeHeads[kind] : nullptr;
}

void ScriptObject_PushFree(CScriptObject* obj) {
  if (obj == nullptr || !ValidKind(obj->m_objectKind)) return;
  CScriptObject*& head = s_lists.freeHeads[obj->m_objectKind];
  obj->m_prev = nullptr;
  obj->m_next = head;
  if (head != nullptr) head->m_prev = obj;
  head = obj;
}

CScriptObject* ScriptObject_TakeFree(int32_t kind) {
  return ValidKind(kind) ? PopFree(kind) : nullptr;
}

int32_t ScriptObject_FreeListLength(int32_t kind) {
  int32_t n = 0;
  for (CScriptObject* p = ScriptObject_FreeListHead(kind); p != nullptr; p = p->m_next) ++n;
  return n;
}

void ScriptObject_PushPending(CScriptObject* obj) {
  if (obj == nullptr || !ValidKind(obj->m_objectKind)) return;
  const int32_t kind = obj->m_objectKind;
  obj->m_prev = nullptr;
  obj->m_next = s_lists.pendingHeads[kind];
  if (obj->m_next != nullptr) obj->m_next->m_prev = obj;
  if (s_lists.pendingHeads[kind] == nullptr) s_lists.pendingTails[kind] = obj;
  s_lists.pendingHeads[kind] = obj;
}

void ScriptObject_SplicePending() {
  for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
    CScriptObject* head = s_lists.pendingHeads[kind];
    if (head == nullptr) continue;
    CScriptObject* tail = s_lists.pendingTails[kind];
    tail->m_next = s_lists.freeHeads[kind];
    if (tail->m_next != nullptr) tail->m_next->m_prev = tail;
    s_lists.freeHeads[kind] = head;
    s_lists.pendingHeads[kind] = nullptr;
    s_lists.pendingTails[kind] = nullptr;
  }
}

void ScriptObject_DeleteFreeLists() {
  for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
    DeleteChain(s_lists.freeHeads[kind]);
    DeleteChain(s_lists.pendingHeads[kind]);
    s_lists.freeHeads[kind] = nullptr;
    s_lists.pendingHeads[kind] = nullptr;
    s_lists.pendingTails[kind] = nullptr;
  }
}

void ScriptObject_DeleteAll() {
  for (int32_t i = 0; i < ObjectTable_Capacity(); ++i) {
    if (CScriptObject* obj = ObjectTable_At(i)) {
      obj->m_tableSlot = -1;
      // An object its owner frees itself is only forgotten here.
      if ((obj->m_flags & OBJFLAG_OWNER_HELD) != 0) continue;
      delete obj;
    }
  }
  ObjectTable_Reset();
  ScriptObject_DeleteFreeLists();
  Method_ResetState();
  // Every prototype went with the table: the caches that hand them out
  // (built-in, class and static ones) must not keep the freed objects for
  // the next world.
  JS_ForgetPrototypes();
}

CScriptObject* Struct_SharedPrototype() { return JS_StructPrototype(); }

void Struct_InitPlain(RValue* v) {
  if ((v->kind & KIND_MASK) != VALUE_OBJECT || v->pObj == nullptr) return;
  CScriptObject* obj = v->pObj;
  obj->m_flags |= OBJFLAG_EXTENSIBLE;
  obj->m_className = "Object";
  obj->m_getOwnProperty = JS_GetOwnProperty;
  obj->m_deleteProperty = JS_DeleteProperty;
  obj->m_defineOwnProperty = JS_DefineOwnProperty;
  // The shared "___struct___" prototype, built on first use.
  CScriptObject* proto = JS_GetStructPrototype();
  obj->m_prototype = proto;
  GC_WriteBarrier(obj, proto);
}

CScriptObject* Struct_NewPlain(RValue* v) {
  RValue_NewStruct(v);
  Struct_InitPlain(v);
  if (v->pObj == nullptr) RValue_SetUndefined(v);
  return (v->kind & KIND_MASK) == VALUE_OBJECT ? v->pObj : nullptr;
}

void Array_CreateReals(RValue* result, int32_t count, ...) {
  // Made at its length (a short array's elements in its owner's block); an
  // array that cannot be made so is left empty.
  RefArray* array = count > 0 ? Array_CreateSized(count) : nullptr;
  if (array == nullptr) array = Array_Create();
  RValue_SetArray(result, array);
  if (count <= 0 || array == nullptr || array->length != count) return;
  va_list args;
  va_start(args, count);
  for (int32_t i = 0; i < count; ++i) RValue_SetReal(&array->pElements[i], va_arg(args, double));
  va_end(args);
}

void Array_Push(RefArray* array, const RValue* value) {
  if (array == nullptr || value == nullptr || array->length == INT32_MAX) return;
  // The value may be an element of this array: keep its bytes across the
  // reallocation (no reference is taken by the raw copy).
  const RValue raw = *value;
  if (!Array_Resize(array, array->length + 1)) return;
  RValue* slot = &array->pElements[array->length - 1];
  RValue_SetUndefined(slot);
  WriteTargetScope scope(array->pOwner);
  RValue_Copy(slot, &raw);
}
