// The slot tables of sequences and animation curves: a number of slots
// (doubled when a new object finds every slot full, 0 becoming 1), a count
// of filled ones, null for a free slot; an object's index is its slot. Table
// objects are held by the game's object container.
//
// T has `index` (int32), `inTable` (bool), and `name` / `hasName`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sequence/sequence_object.h"
#include "value/object_container.h"

template <typename T>
struct SlotTable {
  std::vector<T*> slots;
  int32_t count = 0;

  // Gives the new object the first free slot and the container's hold; when
  // none is free after growing, deletes it and answers null.
  T* Place(T* obj) {
    if (static_cast<size_t>(count) == slots.size()) slots.resize(slots.empty() ? 1 : slots.size() * 2, nullptr);
    const auto free_slot = std::find(slots.begin(), slots.end(), nullptr);
    if (free_slot == slots.end()) {
      SequenceObject_Delete(obj);
      return nullptr;
    }
    *free_slot = obj;
    obj->inTable = true;
    obj->index = static_cast<int32_t>(free_slot - slots.begin());
    ++count;
    ObjectContainer_Add(obj);
    return obj;
  }
  // Clears the object's slot; with `leave_container` the container lets it
  // go. Only objects that hold a slot look at the table (an object the
  // collector's worker deletes holds none).
  void Remove(T* obj, bool leave_container) {
    if (!obj->inTable) return;
    obj->inTable = false;
    const auto slot = std::find(slots.begin(), slots.end(), obj);
    if (slot == slots.end()) return;
    *slot = nullptr;
    --count;
    if (leave_container) ObjectContainer_Remove(obj);
  }
  T* Get(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < slots.size() ? slots[static_cast<size_t>(index)] : nullptr;
  }
  const char* NameOf(int32_t index) const {
    const T* obj = Get(index);
    return obj != nullptr && obj->hasName ? obj->name.c_str() : nullptr;
  }
  // The first object in slot order whose name equals the text byte for byte.
  T* FindByName(const char* name) const {
    if (name == nullptr) return nullptr;
    for (T* obj : slots) {
      if (obj != nullptr && obj->hasName && obj->name == name) return obj;
    }
    return nullptr;
  }
  // Every object leaves the container; the table is emptied.
  void Clear() {
    for (T* obj : slots) {
      if (obj == nullptr) continue;
      obj->inTable = false;
      ObjectContainer_Remove(obj);
    }
    *this = SlotTable{};
  }
  int32_t SlotCount() const { return static_cast<int32_t>(slots.size()); }
};
