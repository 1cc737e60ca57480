#include "value/object_container.h"

#include "value/gc.h"
#include "value/gc_barrier_run.h"
#include "value/gc_deferred_list.h"
#include "value/object_container_run.h"
#include "value/object_table.h"
#include "value/value_hooks.h"

namespace {

// The game's container; the collector forgets it at game end.
CObjectContainer* s_global = nullptr;
// Holds in place (ObjectContainerShrinkHold).
int32_t s_shrinkHolds = 0;

void ShrinkWhenSparse(ObjectSet* set) {
  if (set->count * 4 < set->capacity) ObjectSet_Shrink(set, kObjectSetContainerCapacity);
}

}  // namespace

CObjectContainer::CObjectContainer()
    : CScriptObject(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET)),
      m_set(ObjectSet_Create(kObjectSetContainerCapacity)) {
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = OBJECT_KIND_CONTAINER;
}

CObjectContainer::~CObjectContainer() {
  if (s_global == this) s_global = nullptr;
  ObjectSet_Destroy(m_set);
  m_set = nullptr;
}

bool CObjectContainer::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  int32_t cursor = 0;
  while (ObjectSetEntry* e = ObjectSet_Next(m_set, &cursor)) GC_PushMark(e->value, false);
  return true;
}

void CObjectContainer::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void CObjectContainer::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

CObjectContainer* ObjectContainer_Global() { return s_global; }

CObjectContainer* ObjectContainer_CreateGlobal() {
  auto* container = new CObjectContainer();
  if (container->m_set == nullptr) {
    // Out of memory (already reported): a container without a set keeps
    // nothing; leave the game without one.
    return nullptr;
  }
  s_global = container;
  return container;
}

void ObjectContainer_ForgetGlobal() { s_global = nullptr; }

void ObjectContainer_Add(CScriptObject* obj) {
  if (obj == nullptr || s_global == nullptr) return;
  ObjectSet_Insert(s_global->m_set, obj, obj);
  GC_WriteBarrier(s_global, obj);
}

ObjectContainerAddRun::ObjectContainerAddRun() : container_(s_global), barrier_(s_global) {}

void ObjectContainerAddRun::Add(CScriptObject* obj) {
  if (obj == nullptr || container_ == nullptr) return;
  ObjectSet_Insert(container_->m_set, obj, obj);
  barrier_.Store(obj);
}

// Each set's home slot and the line after it: a 24-byte entry may end on
// the next line (its hash, the first field a probe reads, too) and the probe
// walks on into it. The home line alone left the remembered set's
// insertions waiting on that next line.
void ObjectContainerAddRun::Prefetch(const CScriptObject* obj) const {
  if (obj == nullptr || container_ == nullptr) return;
  const int32_t hash = ObjectSet_Hash(obj);
  if (const ObjectSet* set = container_->m_set; set->entries != nullptr) {
    const char* home = reinterpret_cast<const char*>(&set->entries[hash & set->mask]);
    __builtin_prefetch(home, 1);
    __builtin_prefetch(home + 64, 1);
  }
  const int32_t generation = obj->m_generation;
  if (generation < 0 || generation >= container_->m_generation) return;
  if (const ObjectSet* set = GC_RememberedSet(generation); set != nullptr && set->entries != nullptr) {
    const char* home = reinterpret_cast<const char*>(&set->entries[hash & set->mask]);
    __builtin_prefetch(home, 1);
    __builtin_prefetch(home + 64, 1);
  }
}

void ObjectContainer_Remove(CScriptObject* obj) {
  if (obj == nullptr) return;
  // An instance's physics body goes before the instance leaves.
  if (obj->m_objectKind == OBJECT_KIND_INSTANCE) Value_Hooks().instance_leaving(obj);
  if (s_global == nullptr) return;
  ObjectSet* set = s_global->m_set;
  if (!ObjectSet_Remove(set, obj)) return;
  if (s_shrinkHolds == 0) ShrinkWhenSparse(set);
}

void ObjectContainerRemoveBatch::Remove(CScriptObject* obj) {
  if (obj == nullptr) return;
  if (obj->m_objectKind == OBJECT_KIND_INSTANCE) Value_Hooks().instance_leaving(obj);
  if (s_global == nullptr) return;
  pending_.push_back(obj);
}

void ObjectContainerRemoveBatch::Flush() {
  if (pending_.empty()) return;
  if (s_global != nullptr) {
    ObjectSet* set = s_global->m_set;
    if (ObjectSet_RemoveMany(set, pending_.data(), static_cast<int32_t>(pending_.size())) > 0 && s_shrinkHolds == 0) {
      ShrinkWhenSparse(set);
    }
  }
  pending_.clear();
}

void ObjectContainer_Reserve(int32_t extra) {
  if (s_global == nullptr) return;
  ObjectSet_Reserve(s_global->m_set, extra);
  // Objects of the allocation generation entering the older container go
  // into that generation's remembered set as well (the write barrier), which
  // the collector shrinks again once they are gone: room for them there too,
  // in place of a growth by doubling at every load.
  const int32_t young = GC_AllocGeneration();
  if (young >= 0 && young < s_global->m_generation) {
    if (ObjectSet* set = GC_RememberedSet(young)) ObjectSet_Reserve(set, extra);
  }
}

ObjectContainerShrinkHold::ObjectContainerShrinkHold() { ++s_shrinkHolds; }

ObjectContainerShrinkHold::~ObjectContainerShrinkHold() {
  if (--s_shrinkHolds == 0 && s_global != nullptr) ShrinkWhenSparse(s_global->m_set);
}

bool ObjectContainer_Contains(const CScriptObject* obj) {
  return s_global != nullptr && ObjectSet_Contains(s_global->m_set, obj);
}
