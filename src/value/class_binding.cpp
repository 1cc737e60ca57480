// Class prototypes built from property tables, and the binding of wrapper
// objects to their class.
#include "value/class_binding.h"

#include <vector>

#include "value/gc.h"
#include "value/object_container.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/property_call.h"
#include "value/ref_array.h"
#include "value/value_links.h"

namespace {

// Every class prototype cache met by BindClass, with the container its
// prototype was last entered in: a prototype built before the game's
// container existed is entered once the container exists, and at game end
// every cache is emptied (the prototype goes with the old container).
struct CacheEntry {
  CScriptObject** cache;
  CScriptObject* keptBy;
};
std::vector<CacheEntry>& Caches() {
  static std::vector<CacheEntry> caches;
  return caches;
}

CacheEntry* EntryFor(CScriptObject** cache) {
  for (CacheEntry& e : Caches()) {
    if (e.cache == cache) return &e;
  }
  Caches().push_back({cache, nullptr});
  return &Caches().back();
}

// The tables of native forms entered (ClassBinding_AddNatives).
struct NativeTable {
  const ClassPropertyNative* natives;
  int32_t count;
};
std::vector<NativeTable>& Natives() {
  static std::vector<NativeTable> tables;
  return tables;
}

const ClassPropertyNative* NativeFor(const ClassPropertyRecord& record) {
  for (const NativeTable& t : Natives()) {
    for (int32_t i = 0; i < t.count; ++i) {
      if (t.natives[i].getter == record.getter && t.natives[i].setter == record.setter) return &t.natives[i];
    }
  }
  return nullptr;
}

// The member cell of a property name: the name-to-id map first, a name not
// known yet registered.
RValue* PropertyCell(CScriptObject* proto, const char* name) {
  int32_t id = Value_FindByName(name);
  if (id < 0) id = Value_SlotIdFromName(name);
  if (id < 0) return nullptr;
  if (proto->m_directSlots != nullptr && id < proto->m_slotCapacity) return proto->m_directSlots + id;
  return CScriptObject::GetSlotById(proto, id);
}

}  // namespace

CScriptObject* ClassBinding_BuildPrototype(const char* prototypeName, const ClassPropertyRecord* records,
                                           int32_t count) {
  CScriptObject* root = JS_GetObjectPrototype();
  CScriptObject* proto =
      ScriptObject_New(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  proto->m_flags |= OBJFLAG_EXTENSIBLE;
  proto->m_prototype = root;
  GC_WriteBarrier(proto, root);
  proto->m_className = prototypeName;
  proto->m_objectKind = OBJECT_KIND_PROTOTYPE;
  proto->m_getOwnProperty = JS_GetOwnProperty;
  for (int32_t i = 0; records != nullptr && i < count; ++i) {
    const ClassPropertyRecord& record = records[i];
    if (record.name == nullptr) continue;
    RValue* cell = PropertyCell(proto, record.name);
    if (cell == nullptr) continue;
    if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
    CScriptObject* property = Property_Create(nullptr, record.getter, record.setter);
    if (const ClassPropertyNative* native = NativeFor(record)) Property_SetNative(property, native);
    // Not enumerable, not configurable, not writable.
    RValue_SetObject(cell, property);
    GC_WriteBarrier(proto, property);
  }
  ObjectContainer_Add(proto);
  return proto;
}

void CScriptObject::BindClass(CScriptObject* obj, CScriptObject** prototypeCache, const char* className,
                              const char* prototypeName, const ClassPropertyRecord* records, int32_t count) {
  if (obj == nullptr) return;
  obj->m_flags |= OBJFLAG_EXTENSIBLE;
  JS_InstallStandardHooks(obj);
  obj->m_className = className;
  if (prototypeCache == nullptr) {
    obj->m_prototype = nullptr;
    return;
  }
  CacheEntry* entry = EntryFor(prototypeCache);
  if (*prototypeCache == nullptr) {
    *prototypeCache = ClassBinding_BuildPrototype(prototypeName, records, count);
    entry->keptBy = ObjectContainer_Global();
  } else if (CScriptObject* container = ObjectContainer_Global(); container != nullptr && entry->keptBy != container) {
    ObjectContainer_Add(*prototypeCache);
    entry->keptBy = container;
  }
  obj->m_prototype = *prototypeCache;
  GC_WriteBarrier(obj, *prototypeCache);
}

void ClassBinding_AddNatives(const ClassPropertyNative* natives, int32_t count) {
  if (natives == nullptr || count <= 0) return;
  for (const NativeTable& t : Natives()) {
    if (t.natives == natives) return;
  }
  Natives().push_back({natives, count});
}

void ClassBinding_ForgetPrototypes() {
  for (CacheEntry& e : Caches()) *e.cache = nullptr;
  Caches().clear();
}

void ClassBinding_PrototypeFreed(const CScriptObject* proto) {
  if (proto == nullptr) return;
  for (CacheEntry& e : Caches()) {
    if (*e.cache != proto) continue;
    *e.cache = nullptr;
    e.keptBy = nullptr;
  }
}
