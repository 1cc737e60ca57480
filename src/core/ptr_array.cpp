/*
 * Stores distinct pointers in insertion order, finding duplicates by a linear scan, so each
 * insertion takes longer as the array fills.
 */
#include "core/ptr_array.h"

#include <cstddef>

#include "core/memory_manager.h"

PtrArray::PtrArray(int32_t initialCapacity) {
  if (initialCapacity > 0) {
    items = static_cast<void**>(MemoryManager::Alloc(
        sizeof(void*) * static_cast<size_t>(initialCapacity), __FILE__, __LINE__, true));
    if (items != nullptr) capacity = initialCapacity;
  }
}

PtrArray::~PtrArray() { PtrArray_Free(this); }

int32_t PtrArray_AddUnique(PtrArray* array, void* p) {
  if (array == nullptr) return -1;
  // Room is made before the search, so a full array grows even when `p` is already in it: 32 items
  // in 32 slots become 64 slots.
  if (array->count >= array->capacity || array->items == nullptr) {
    // An array created without room starts at one slot so that doubling works.
    int64_t grown = array->capacity > 0 ? int64_t(array->capacity) * 2 : 1;
    if (grown > INT32_MAX) return -1;
    const size_t bytes = sizeof(void*) * static_cast<size_t>(grown);
    void* block = array->items == nullptr ? MemoryManager::Alloc(bytes, __FILE__, __LINE__, true)
                                          : MemoryManager::Realloc(array->items, bytes);
    // The fields change only once the new block exists; a failure leaves them as they were.
    if (block == nullptr) return -1;
    array->items = static_cast<void**>(block);
    array->capacity = static_cast<int32_t>(grown);
  }
  for (int32_t i = 0; i < array->count; ++i) {
    if (array->items[i] == p) return i;
  }
  array->items[array->count] = p;
  return array->count++;
}

void PtrArray_Free(PtrArray* array) {
  if (array == nullptr) return;
  if (array->items != nullptr) MemoryManager::Free(array->items);
  // Cleared fields let the destructor run after an explicit free.
  array->items = nullptr;
  array->capacity = 0;
  array->count = 0;
}
