// The skeletal-animation runtime's hooks into its host: memory (allocate,
// free, reallocate), errors, and the y-down switch. The runtime holds no
// engine types; every block it allocates goes through these hooks, which
// default to malloc, free and realloc until the host points them elsewhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skel {

using AllocateHook = void* (*)(size_t size, const char* file, int line);
using FreeHook = void (*)(void* block);
using ReallocateHook = void* (*)(void* block, size_t size);

struct AllocatorHooks {
  AllocateHook allocate = nullptr;
  FreeHook free = nullptr;
  ReallocateHook reallocate = nullptr;
};

// Replaces the hooks; a null member restores that hook's default. Blocks
// allocated before the switch stay valid: each block remembers the free and
// reallocate hooks that made it and goes back through them.
void setAllocatorHooks(const AllocatorHooks& hooks);
AllocatorHooks allocatorHooks();

// Raw blocks through the hooks. allocate never returns null: a failure
// throws std::bad_alloc. Blocks are aligned for any fundamental type.
void* allocate(size_t size, const char* file, int line);
void deallocate(void* block);
void* reallocate(void* block, size_t size);

// Errors: the reader's error texts (one line each) go to this hook; the
// default drops them. The hook may be called from any thread that reads.
using ErrorHook = void (*)(const char* text);
void setErrorHook(ErrorHook hook);
void reportError(const char* text);

// The process-wide y-down switch: when on, the skeleton's y axis points down
// (its world scale y is negated), as screen coordinates do.
void setYDown(bool on);
namespace detail {
extern std::atomic<bool> yDownFlag;
}
inline bool yDown() { return detail::yDownFlag.load(std::memory_order_relaxed); }

template <class T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(skel::allocate(n * sizeof(T), __FILE__, __LINE__));
  }
  void deallocate(T* p, size_t) noexcept { skel::deallocate(p); }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept { return true; }
};

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;
template <class T>
using Vector = std::vector<T, Allocator<T>>;

template <class T, class... Args>
T* create(Args&&... args) {
  void* block = skel::allocate(sizeof(T), __FILE__, __LINE__);
  try {
    return new (block) T(std::forward<Args>(args)...);
  } catch (...) {
    skel::deallocate(block);
    throw;
  }
}

template <class T>
void destroy(T* object) {
  if (!object) return;
  object->~T();
  skel::deallocate(object);
}

struct Deleter {
  template <class T>
  void operator()(T* object) const { destroy(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

template <class T, class... Args>
Owned<T> makeOwned(Args&&... args) {
  return Owned<T>(create<T>(std::forward<Args>(args)...));
}

// The cache line the arena places objects on and the prefetches step by.
constexpr size_t kCacheLine = 64;

// Objects of one owner placed side by side in one block (a skeleton's bones
// and slots, walked every frame). They are owned and freed as usual (Owned,
// destroy), but freeing one of them returns nothing; the block goes with the
// arena, which must outlive them. Past its capacity, take falls back to
// allocate.
class Arena {
 public:
  explicit Arena(size_t capacity);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  void* take(size_t size);
  // Asks for the first `bytes` of the block (a hint: nothing changes).
  void prefetch(size_t bytes) const {
    for (size_t i = 0; i < bytes && i < used_; i += kCacheLine) __builtin_prefetch(block_ + i);
  }
  template <class T, class... Args>
  Owned<T> make(Args&&... args) {
    void* block = take(sizeof(T));
    try {
      return Owned<T>(new (block) T(std::forward<Args>(args)...));
    } catch (...) {
      skel::deallocate(block);
      throw;
    }
  }
  // The bytes take needs for an object of this size.
  static size_t footprint(size_t size);

 private:
  char* block_ = nullptr;
  size_t used_ = 0, capacity_ = 0;
};

// A growable array of plain values whose storage grows through the
// reallocate hook (the world-vertex and clipping output buffers).
template <class T>
class PodArray {
 public:
  PodArray() = default;
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  ~PodArray() { skel::deallocate(data_); }
  void resize(size_t n) {
    reserve(n);
    size_ = n;
  }
  void reserve(size_t n) {
    if (n <= capacity_) return;
    size_t grown = capacity_ < 8 ? 8 : capacity_ + capacity_ / 2;
    if (grown < n) grown = n;
    if (grown > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(skel::reallocate(data_, grown * sizeof(T)));
    capacity_ = grown;
  }
  void clear() { size_ = 0; }
  void push(T value) {
    if (size_ == capacity_) reserve(size_ + 1);
    data_[size_++] = value;
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

inline bool equals(const String& a, std::string_view b) { return std::string_view(a) == b; }

}  // namespace skel
