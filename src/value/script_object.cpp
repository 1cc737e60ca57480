#include "value/script_object.h"

#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "value/gc_deferred_list.h"
#include "value/gc.h"
#include "value/gc_mark.h"
#include "value/gc_write_target.h"
#include "value/object_table.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/property_call.h"
#include "value/ref_array.h"
#include "value/temp_string.h"
#include "value/value_cell_pool.h"
#include "value/value_links.h"
#include "value/weak_ref.h"

namespace {

// Releases what a member value owns and marks it undefined.
inline void ClearValue(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

inline bool IsStringOrArray(const RValue* v) {
  const uint32_t kind = v->kind & KIND_MASK;
  return kind == VALUE_STRING || kind == VALUE_ARRAY;
}

// The collected object a member value refers to, for marking: structs and
// accessors their object, arrays their owner object.
// The kinds that refer to one, as bits: most members are numbers and
// strings, which one test of the bit turns away (a switch compares the kind
// with each of the three in turn).
constexpr uint32_t kReferringKinds = (1u << VALUE_OBJECT) | (1u << VALUE_ACCESSOR) | (1u << VALUE_ARRAY);
static_assert(VALUE_OBJECT < 32 && VALUE_ACCESSOR < 32 && VALUE_ARRAY < 32);
inline CScriptObject* ReferencedObject(const RValue* v) {
  const uint32_t kind = v->kind & KIND_MASK;
  if (kind >= 32 || ((kReferringKinds >> kind) & 1u) == 0) return nullptr;
  if (kind != VALUE_ARRAY) return v->pObj;
  return v->pRefArray != nullptr ? v->pRefArray->pOwner : nullptr;
}

// A member map's block is not zero-filled: the constructor writes every
// field and the empty mark of each of its own entries, and the rest of the
// pool block (a 160-byte map in a 256-byte element) is never read. Clearing
// the whole element wrote one more cache line per new object, and a room
// load makes one map per instance. Fails as operator new does (the failure
// report, then std::bad_alloc); DeleteSlotMap gives the block back.
CSlotMap* NewSlotMap() {
  void* block = MemoryManager::AllocRaw(sizeof(CSlotMap), false);
  if (block == nullptr) [[unlikely]] {
    MemoryManager::ReportAllocationFailure(sizeof(CSlotMap));
    throw std::bad_alloc();
  }
  return new (block) CSlotMap(8);
}

void DeleteSlotMap(CSlotMap* map) {
  if (map == nullptr) return;
  map->~CSlotMap();
  MemoryManager::Free(map);
}

// A new member cell with the object's new-variable kind, a zero payload and
// cleared flags: the junk of the pool's fill (or of the cell's last user) never
// travels into a value.
RValue* NewMemberCell(const CScriptObject* obj) {
  RValue* cell = ValueCell_Alloc();
  if (cell == nullptr) return nullptr;
  cell->v64 = 0;
  cell->flags = 0;
  cell->kind = static_cast<uint32_t>(obj->m_newVariableKind);
  return cell;
}

inline RValue* DirectSlot(const CScriptObject* obj, int32_t id) {
  if (obj->m_directSlots != nullptr && id >= 0 && id < obj->m_slotCapacity) return obj->m_directSlots + id;
  return nullptr;
}

void ReleaseDirectSlots(CScriptObject* obj) {
  if (obj->m_directSlots == nullptr) return;
  if (obj->m_objectKind == OBJECT_KIND_PROPERTY) Property_NoteSlotsReleased();
  for (int32_t i = 0; i < obj->m_slotCapacity; ++i) ClearValue(&obj->m_directSlots[i]);
  MemoryManager::Free(obj->m_directSlots);
  obj->m_directSlots = nullptr;
}

}  // namespace

CScriptObject::CScriptObject(int32_t slotCount, int32_t newVariableKind)
    : m_slotCount(slotCount),
      m_slotCapacity(slotCount),
      m_creationCycle(GC_CurrentCycle()),
      m_newVariableKind(newVariableKind) {
  ValueCellPool_Init();
}

CScriptObject::~CScriptObject() {
  JS_PrototypeDeleted(this);
  // Deleted while still entered (by its owner, not through the collector or
  // ScriptObject_Free, which take it out first; that happens on the main
  // thread only): the table and the remembered sets must not keep the
  // address for a later sweep or reset to meet.
  if (m_tableSlot >= 0) {
    if (ObjectTable_At(m_tableSlot) == this) {
      GC_RemoveFromRememberedSets(this);
      GC_FreeObjectSlot(m_tableSlot);
    }
    m_tableSlot = -1;
  }
  if (m_slotMap != nullptr) {
    for (uint32_t i = 0; i < m_slotMap->SlotCount(); ++i) {
      if (!m_slotMap->IsUsedAt(i)) continue;
      RValue* cell = m_slotMap->ValueAt(i);
      ClearValue(cell);
      ValueCell_Release(cell, nullptr);
    }
    DeleteSlotMap(m_slotMap);
    m_slotMap = nullptr;
  }
  if (m_directSlots != nullptr) ReleaseDirectSlots(this);
  // Weak references still pointing here must not keep a dangling target (an
  // object deleted without being released: restarts, the exit path).
  for (uint32_t i = 0; i < m_weakRefCount; ++i) {
    if (m_weakRefs[i] != nullptr) WeakRef_ClearTarget(m_weakRefs[i]);
  }
  if (m_weakRefs != nullptr) MemoryManager::Free(m_weakRefs);
  m_weakRefs = nullptr;
  m_weakRefCount = 0;
  m_slotCount = 0;
  m_prototype = nullptr;
}

RValue* CScriptObject::GetSlot(int32_t id) {
  if (RValue* direct = DirectSlot(this, id)) return direct;
  if (m_slotMap == nullptr) {
    m_slotMap = NewSlotMap();
    if (m_slotMap == nullptr) return nullptr;
  }
  RValue* cell = nullptr;
  if (const auto* e = m_slotMap->Find(id)) {
    cell = e->value;
  } else {
    for (CScriptObject* p = m_prototype; p != nullptr; p = p->m_prototype) {
      if (p->m_slotMap == nullptr) continue;
      if (const auto* pe = p->m_slotMap->Find(id)) {
        cell = pe->value;
        break;
      }
    }
    if (cell == nullptr) cell = GetSlotById(this, id);
    if (cell == nullptr) return nullptr;
  }
  if (RValue_IsProperty(cell)) {
    // The property's getter runs with this object as self; its result lives
    // in frame-pool memory until the next main-loop turn.
    auto* temp = static_cast<RValue*>(TempString_Alloc(sizeof(RValue)));
    if (temp == nullptr) return nullptr;
    RValue_SetUndefined(temp);
    RValue_GetElement(temp, cell, this, ARRAY_INDEX_NONE, false, false);
    return temp;
  }
  return cell;
}

RValue* CScriptObject::GetOwnSlot(int32_t id) {
  if (RValue* direct = DirectSlot(this, id)) return direct;
  return GetSlotById(this, id);
}

bool CScriptObject::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!gc::MarkOnly(this, bitmap, bitmapSize)) return false;
  // Method objects also queue their static struct, bound self and
  // construction prototype.
  if (m_objectKind == OBJECT_KIND_METHOD) {
    if (CMethod* method = Method_From(this)) method->QueueMethodReferences();
  }
  if (m_prototype != nullptr) gc::PushMark(m_prototype, false);
  // Queueing changes no member: the map's entries and the direct slots are
  // read once, not again after every object queued.
  if (const CSlotMap* map = m_slotMap; map != nullptr && map->entries != nullptr) {
    const CSlotMap::Entry* const entries = map->entries;
    const uint32_t slots = map->capacity;
    for (uint32_t i = 0; i < slots; ++i) {
      if (entries[i].hash == 0) continue;
      if (CScriptObject* child = ReferencedObject(entries[i].value)) gc::PushMark(child, false);
    }
  }
  if (const RValue* const direct = m_directSlots; direct != nullptr) {
    const int32_t slots = m_slotCapacity;
    for (int32_t i = 0; i < slots; ++i) {
      if (CScriptObject* child = ReferencedObject(&direct[i])) gc::PushMark(child, false);
    }
  }
  // A weak reference lives at least as long as its target.
  if (m_weakRefCount == 0) return true;
  const GCMarkContext& mc = GC_MarkContext();
  const uint32_t cycle = GC_CurrentCycle();
  for (uint32_t i = 0; i < m_weakRefCount; ++i) {
    CScriptObject* ref = m_weakRefs[i];
    if (ref == nullptr || (ref->m_flags & OBJFLAG_ON_MARK_STACK) != 0) continue;
    if (ref->m_markCycle == cycle || ref->m_generation > mc.markLimit) continue;
    gc::PushMark(ref, false);
  }
  return true;
}

bool CScriptObject::MarkSelf(uint32_t* bitmap, int32_t bitmapSize) { return GC_MarkOnly(this, bitmap, bitmapSize); }

bool CScriptObject::MarkChildren(uint32_t* bitmap, int32_t bitmapSize) {
  if (m_prototype != nullptr) m_prototype->MarkSelf(bitmap, bitmapSize);
  if (m_slotMap != nullptr) {
    for (uint32_t i = 0; i < m_slotMap->SlotCount(); ++i) {
      if (!m_slotMap->IsUsedAt(i)) continue;
      const RValue* v = m_slotMap->ValueAt(i);
      const uint32_t kind = v->kind & KIND_MASK;
      if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && v->pObj != nullptr) {
        v->pObj->MarkSelf(bitmap, bitmapSize);
      }
    }
  }
  return true;
}

void CScriptObject::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
}

void CScriptObject::ReleaseDeferred(bool keepMap, GCDeferredList* list) { FreeVariables(keepMap, list); }

void CScriptObject::ClearWeakRefs() {
  for (uint32_t i = 0; i < m_weakRefCount; ++i) {
    if (m_weakRefs[i] != nullptr) WeakRef_ClearTarget(m_weakRefs[i]);
  }
  if (m_weakRefs != nullptr) MemoryManager::Free(m_weakRefs);
  m_weakRefs = nullptr;
  m_weakRefCount = 0;
}

RValue* CScriptObject::GetDisposeMethod() {
  if (!Value_GameRunning()) return nullptr;
  const int32_t id = GC_DisposeId();
  if (id < 0) return nullptr;
  RValue* cell = FindSlot(id);
  if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_OBJECT) return nullptr;
  return cell;
}

RValue* CScriptObject::GetSlotById(CScriptObject* obj, int32_t id) {
  if (obj->m_slotMap == nullptr) {
    obj->m_slotMap = NewSlotMap();
    if (obj->m_slotMap == nullptr) return nullptr;
  }
  if (auto* e = obj->m_slotMap->Find(id)) return e->value;
  RValue* cell = NewMemberCell(obj);
  if (cell == nullptr) return nullptr;
  if (!obj->m_slotMap->Insert(id, cell)) {
    ValueCell_Release(cell, nullptr);
    return nullptr;
  }
  return cell;
}

RValue* CScriptObject::FindSlot(int32_t id) const {
  if (RValue* direct = DirectSlot(this, id)) return direct;
  if (m_slotMap == nullptr) return nullptr;
  const auto* e = m_slotMap->Find(id);
  return e != nullptr ? e->value : nullptr;
}

void CScriptObject::CopyVariables(CScriptObject* dest, const CScriptObject* src) {
  if (dest == nullptr || src == nullptr || dest == src) return;
  // The destination's old members would be lost with its old map: release
  // them first.
  if (dest->m_slotMap != nullptr) {
    for (uint32_t i = 0; i < dest->m_slotMap->SlotCount(); ++i) {
      if (!dest->m_slotMap->IsUsedAt(i)) continue;
      RValue* cell = dest->m_slotMap->ValueAt(i);
      ClearValue(cell);
      ValueCell_Release(cell, nullptr);
    }
    DeleteSlotMap(dest->m_slotMap);
    dest->m_slotMap = nullptr;
  }
  dest->m_slotMap = NewSlotMap();
  if (dest->m_slotMap == nullptr || src->m_slotMap == nullptr) return;
  WriteTargetScope scope(dest);
  for (uint32_t i = 0; i < src->m_slotMap->SlotCount(); ++i) {
    if (!src->m_slotMap->IsUsedAt(i)) continue;
    RValue* cell = ValueCell_Alloc();
    if (cell == nullptr) return;
    RValue_Copy(cell, src->m_slotMap->ValueAt(i));
    if (!dest->m_slotMap->Insert(src->m_slotMap->KeyAt(i), cell)) {
      ClearValue(cell);
      ValueCell_Release(cell, nullptr);
      return;
    }
  }
}

void CScriptObject::AddWeakRef(CScriptObject* ref) {
  if (ref == nullptr) return;
  auto* grown = static_cast<CScriptObject**>(
      MemoryManager::Realloc(m_weakRefs, sizeof(CScriptObject*) * (m_weakRefCount + 1)));
  if (grown == nullptr) return;
  m_weakRefs = grown;
  m_weakRefs[m_weakRefCount++] = ref;
  GC_WriteBarrier(this, ref);
}

void CScriptObject::RemoveWeakRef(CScriptObject* ref) {
  for (uint32_t i = 0; i < m_weakRefCount; ++i) {
    if (m_weakRefs[i] != ref) continue;
    m_weakRefs[i] = m_weakRefs[m_weakRefCount - 1];
    --m_weakRefCount;
    return;
  }
}

void CScriptObject::FreeVariables(bool keepMap, GCDeferredList* list) {
  if (m_directSlots != nullptr) {
    ReleaseDirectSlots(this);
    m_slotCount = 0;
    m_slotCapacity = 0;
  }
  if (m_slotMap != nullptr) {
    for (uint32_t i = 0; i < m_slotMap->SlotCount(); ++i) {
      if (!m_slotMap->IsUsedAt(i)) continue;
      RValue* cell = m_slotMap->ValueAt(i);
      if (list != nullptr && IsStringOrArray(cell)) {
        // Only the main thread may release strings and arrays: the cell goes
        // back to the pool once the main thread has processed the list.
        DeferredList_AddValue(list, cell, true);
        continue;
      }
      ClearValue(cell);
      ValueCell_Release(cell, list != nullptr ? &list->cells : nullptr);
    }
    if (keepMap && m_slotMap->capacity <= 8) {
      for (uint32_t i = 0; i < m_slotMap->SlotCount(); ++i) m_slotMap->SetHashAt(i, 0);
      m_slotMap->count = 0;
    } else {
      DeleteSlotMap(m_slotMap);
      m_slotMap = nullptr;
    }
  }
  m_prototype = nullptr;
}
