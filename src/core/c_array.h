// cArray: a growable array of plain elements {length, data}. Storage comes
// from the memory manager; growing zero-fills the new elements and keeps the
// old ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/memory_manager.h"

template <typename T>
class cArray {
  static_assert(std::is_trivially_copyable_v<T>, "cArray elements are moved bytewise");

 public:
  // Field order as the engine lays the array out.
  uint32_t length = 0;
  T* data = nullptr;

  cArray() = default;
  ~cArray() { SetLength(0); }
  cArray(const cArray&) = delete;
  cArray& operator=(const cArray&) = delete;
  cArray(cArray&& other) noexcept : length(other.length), data(other.data) {
    other.length = 0;
    other.data = nullptr;
  }
  cArray& operator=(cArray&& other) noexcept {
    if (this != &other) {
      SetLength(0);
      length = other.length;
      data = other.data;
      other.length = 0;
      other.data = nullptr;
    }
    return *this;
  }

  // Sets the number of elements. 0 frees the data; from no data a zero-filled
  // block is allocated; otherwise the block is resized through
  // MemoryManager::Realloc (same size keeps the block, else a zero-filled
  // block receives the old bytes). False, with the array unchanged, when the
  // memory manager could not supply the block.
  bool SetLength(uint32_t n) {
    if (n == 0) {
      if (data != nullptr) MemoryManager::Free(data);
      data = nullptr;
      length = 0;
      return true;
    }
    const size_t bytes = sizeof(T) * static_cast<size_t>(n);
    void* block = data == nullptr ? MemoryManager::Alloc(bytes, __FILE__, __LINE__, true)
                                  : MemoryManager::Realloc(data, bytes);
    if (block == nullptr) return false;
    data = static_cast<T*>(block);
    // The new block is zero beyond the old block already; clearing the new
    // elements again keeps the promise whatever the old block held.
    if (n > length) {
      std::memset(static_cast<void*>(data + length), 0, sizeof(T) * static_cast<size_t>(n - length));
    }
    length = n;
    return true;
  }

  uint32_t Length() const { return length; }

  // Address of element i, or null outside the array.
  T* At(uint32_t i) { return i < length ? data + i : nullptr; }
  const T* At(uint32_t i) const { return i < length ? data + i : nullptr; }

  // Stores an element; false (nothing stored) outside the array.
  bool Set(uint32_t i, const T& value) {
    if (i >= length) return false;
    data[i] = value;
    return true;
  }

  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }
};
