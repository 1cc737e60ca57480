// ObjArray: a growable array of object pointers whose element disposal is
// a virtual operation of the array, so that one template serves arrays that
// own their elements (OwningObjArray deletes them when they are dropped)
// and arrays that only refer to them.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"

template <typename T>
class ObjArray {
 public:
  ObjArray() = default;
  virtual ~ObjArray() { Clear(); }
  ObjArray(const ObjArray&) = delete;
  ObjArray& operator=(const ObjArray&) = delete;

  // Disposes of the element at the index (a referring array only clears the
  // slot); false for an index at or past the length.
  virtual bool FreeElement(uint64_t index) {
    if (index >= length_ || items_ == nullptr) return false;
    items_[index] = nullptr;
    return true;
  }

  // Resizes to n slots: the dropped ones are disposed of in ascending order,
  // new ones are null. False (nothing changed past the disposal) when the
  // memory manager cannot supply the array.
  bool SetLength(uint64_t n) {
    if (n == length_) return true;
    if (items_ != nullptr && n < length_) {
      for (uint64_t i = n; i < length_; ++i) FreeElement(i);
    }
    if (n == 0) {
      MemoryManager::Free(items_);
      items_ = nullptr;
      length_ = 0;
      return true;
    }
    if (n > SIZE_MAX / sizeof(T*)) return false;
    auto* grown = static_cast<T**>(MemoryManager::Realloc(items_, static_cast<size_t>(n) * sizeof(T*)));
    if (grown == nullptr) {
      if (n < length_) length_ = n;  // the dropped slots are gone either way
      return false;
    }
    items_ = grown;
    for (uint64_t i = length_; i < n; ++i) items_[i] = nullptr;
    length_ = n;
    return true;
  }

  void Clear() {
    if (length_ == 0) return;
    if (items_ != nullptr) {
      for (uint64_t i = 0; i < length_; ++i) FreeElement(i);
    }
    MemoryManager::Free(items_);
    items_ = nullptr;
    length_ = 0;
  }

  // Grows by one slot and stores the pointer at the index (at most the old
  // length); false when the array could not grow.
  bool InsertAt(uint64_t index, T* item) {
    if (index > length_ || !SetLength(length_ + 1)) return false;
    for (uint64_t i = length_ - 1; i > index; --i) items_[i] = items_[i - 1];
    items_[index] = item;
    return true;
  }

  // Disposes of the element and closes the gap (the last slot becomes null;
  // the length stays).
  bool RemoveAt(uint64_t index) {
    if (!FreeElement(index)) return false;
    for (uint64_t i = index; i + 1 < length_; ++i) items_[i] = items_[i + 1];
    items_[length_ - 1] = nullptr;
    return true;
  }

  T* Get(uint64_t index) const { return index < length_ && items_ != nullptr ? items_[index] : nullptr; }
  void Set(uint64_t index, T* item) { items_[index] = item; }
  uint64_t GetLength() const { return length_; }

 protected:
  uint64_t length_ = 0;
  T** items_ = nullptr;
};

// An array that owns its elements: dropping one deletes it.
template <typename T>
class OwningObjArray : public ObjArray<T> {
 public:
  ~OwningObjArray() override {
    // The elements go with this class's policy, before the base clears.
    this->Clear();
  }
  bool FreeElement(uint64_t index) override {
    if (index >= this->length_ || this->items_ == nullptr) return false;
    delete this->items_[index];
    this->items_[index] = nullptr;
    return true;
  }
};
