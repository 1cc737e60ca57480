/*
 * Grows, fills and frees the arrays of a GCDeferredList. A value and its recycle byte share one
 * index, count and capacity, while array owners are counted apart. An append that gets no memory
 * returns with the counts unchanged.
 */
#include "value/gc_deferred_list.h"

#include "core/memory_manager.h"

void DeferredList_AddValue(GCDeferredList* list, RValue* value, bool inCell) {
  if (list->count == list->capacity) {
    // Capacity runs 1, 2, 4, 8: five appends reallocate at counts 0, 1, 2 and 4.
    const int32_t capacity = list->capacity == 0 ? 1 : list->capacity * 2;
    auto* values = static_cast<RValue**>(
        MemoryManager::Realloc(list->values, sizeof(RValue*) * static_cast<size_t>(capacity)));
    if (values == nullptr) return;
    list->values = values;
    auto* recycle = static_cast<uint8_t*>(MemoryManager::Realloc(list->recycle, static_cast<size_t>(capacity)));
    if (recycle == nullptr) return;
    list->recycle = recycle;
    // Raised only once both arrays have grown, so it holds for the smaller one when the second
    // Realloc fails.
    list->capacity = capacity;
  }
  list->values[list->count] = value;
  list->recycle[list->count] = inCell ? 1 : 0;
  ++list->count;
}

void DeferredList_AddArrayOwner(GCDeferredList* list, CScriptObject* owner) {
  if (list->ownerCount == list->ownerCapacity) {
    const int32_t capacity = list->ownerCapacity == 0 ? 1 : list->ownerCapacity * 2;
    auto* owners = static_cast<CScriptObject**>(
        MemoryManager::Realloc(list->arrayOwners, sizeof(CScriptObject*) * static_cast<size_t>(capacity)));
    if (owners == nullptr) return;
    list->arrayOwners = owners;
    list->ownerCapacity = capacity;
  }
  list->arrayOwners[list->ownerCount++] = owner;
}

// The final reset also drops the cells chain, so its cells must be taken off first.
void DeferredList_Free(GCDeferredList* list) {
  if (list->values != nullptr) MemoryManager::Free(list->values);
  if (list->recycle != nullptr) MemoryManager::Free(list->recycle);
  if (list->arrayOwners != nullptr) MemoryManager::Free(list->arrayOwners);
  *list = GCDeferredList{};
}
