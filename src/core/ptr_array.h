// A growable array of pointers with unique insertion {items, capacity, count}:
// the depth-change queue and the instance lists keep each pointer once.
#pragma once

#include <cstdint>

struct PtrArray {
  void** items = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;

  PtrArray() = default;
  // Creates the array with room for `initialCapacity` pointers (owners use a
  // capacity above 0; 32 for the instance lists).
  explicit PtrArray(int32_t initialCapacity);
  ~PtrArray();
  PtrArray(const PtrArray&) = delete;
  PtrArray& operator=(const PtrArray&) = delete;

  void* At(int32_t i) const { return i >= 0 && i < count ? items[i] : nullptr; }
};

// Index of `p` in the array, appending it when absent (the capacity doubles
// when the array is full). -1 when the storage could not be grown.
int32_t PtrArray_AddUnique(PtrArray* array, void* p);

// Empties the array and frees its items (the capacity becomes 0).
void PtrArray_Free(PtrArray* array);
