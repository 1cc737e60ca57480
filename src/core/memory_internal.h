// What the memory manager's files share among themselves; nothing outside
// src/core/memory_*.cpp includes this.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/memory_manager.h"
#include "pal/lock.h"

class CBucketBase;

namespace memory {

constexpr int kStripeCount = 32;

// The manager's state, in one place. Everything is constant-initialised and
// trivially destructible: usable before main, never torn down.
struct State {
  pal::RecursiveLock global;
  pal::RecursiveLock stripes[kStripeCount];

  std::atomic<bool> enabled{false};
  std::atomic<bool> initialised{false};
  std::atomic<OutOfMemoryCallback> out_of_memory{nullptr};
  std::atomic<MemoryPoolCountHook> value_cell_free{nullptr};
  std::atomic<MemoryPoolCountHook> stack_block_free{nullptr};
  std::atomic<MemoryPoolValidateHook> stack_block_validate{nullptr};
  std::atomic<int> corrupt{0};
  std::atomic<int> checked_blocks{0};
  std::atomic<int64_t> fail_countdown{0};
  // Pools initialised and no fail countdown running: the inline paths of
  // Alloc may serve from the thread caches.
  std::atomic<bool> fast_path{false};

  // Large-block counters, under the global lock.
  int64_t large_bytes = 0;
  uint32_t large_bytes32 = 0;
  int64_t large_blocks = 0;
  int64_t peak_bytes = 0;
};
extern State g_state;

constexpr int kClassCount = 8;
constexpr uint32_t kClassSize[kClassCount] = {8, 16, 32, 64, 128, 256, 512, 16384};
constexpr uint32_t kStackBlockSize = 32768;

// The class that serves a request: the smallest of 8..512 that holds it,
// 16384 for exactly 16384 bytes, -1 for anything else.
inline int ClassOf(size_t size) {
  if (size <= 512) return size <= 8 ? 0 : std::bit_width(size - 1) - 3;
  return size == 16384 ? 7 : -1;
}

// The manager's size classes, smallest first (memory_manager.cpp).
extern CBucketBase* const kClassBuckets[kClassCount];

inline pal::RecursiveLock& GlobalLock() { return g_state.global; }

// ---- Pool registry (memory_registry.cpp) ----------------------------------
// One pool as the free path needs it. Blocks lie in [first, limit) at
// multiples of the element size (mask = element size - 1).
struct PoolSpan {
  uintptr_t start = 0;  // the pool's own address (not inside the pool)
  uintptr_t last = 0;   // its last byte
  uintptr_t first = 0;
  uintptr_t limit = 0;
  uintptr_t mask = 0;
  CBucketBase* bucket = nullptr;
  uint32_t class_index = kClassCount;  // kClassCount: not a size class of the manager
};

// Creates the empty registry (global lock held); idempotent.
void RegistryCreate();
// Enters [start, last] under the global lock; false when the system heap
// refused a bigger array (the pool must then not be used).
bool RegistryInsert(uintptr_t start, uintptr_t last);
// Number of registered pools.
uint32_t RegistryCount();

// The pools this thread found last, indexed by address / 128 KB (the
// smallest pool), so the pools of the classes a thread uses land in
// different slots. Pools are never released: a remembered pool never goes
// stale.
constexpr int kHintSlots = 64;
extern constinit thread_local PoolSpan t_hints[kHintSlots];

inline PoolSpan& HintSlot(uintptr_t a) { return t_hints[(a >> 17) & (kHintSlots - 1)]; }
// start < a <= last in one unsigned comparison (an empty slot never matches).
inline bool SpanHolds(const PoolSpan& span, uintptr_t a) { return a - span.start - 1 < span.last - span.start; }
// a is the start of a block of the span's pool.
inline bool SpanBlock(const PoolSpan& span, uintptr_t a) {
  return a - span.first < span.limit - span.first && (a & span.mask) == 0;
}

// A registry search that fills the hint slot; null when no pool holds it.
const PoolSpan* LookupPoolSlow(uintptr_t a);

// The pool that holds the address, or null. Lock-free; the span returned
// belongs to the calling thread and stays valid until its next lookup.
inline const PoolSpan* LookupPool(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  const PoolSpan& hint = HintSlot(a);
  if (SpanHolds(hint, a)) return &hint;
  return LookupPoolSlow(a);
}

// ---- Per-thread caches (memory_thread_cache.cpp) --------------------------
constexpr uint32_t kMaxBin = 128;

struct CacheBin {
  // count is written only by the owning thread and read by the statistics
  // of any thread. limit is the bin's capacity while the cache is active and
  // 0 before and after, so that the inline push needs no state test.
  std::atomic<uint32_t> count{0};
  uint32_t limit = 0;
  void* blocks[kMaxBin] = {};
};

enum class CacheState : uint8_t { kFresh, kActive, kRetired };

struct ThreadCache {
  CacheBin bins[kClassCount];
  CacheState state = CacheState::kFresh;
  ThreadCache* prev = nullptr;
  ThreadCache* next = nullptr;
};

// Constant-initialised and trivially destructible: reached without any
// thread-local initialisation call.
extern constinit thread_local ThreadCache t_cache;

// A block of class `index` from this thread's cache, or null when it is
// empty (or not active yet).
inline void* CachePop(uint32_t index) {
  CacheBin& bin = t_cache.bins[index];
  const uint32_t n = bin.count.load(std::memory_order_relaxed);
  if (n == 0) return nullptr;
  void* block = bin.blocks[n - 1];
  bin.count.store(n - 1, std::memory_order_relaxed);
  return block;
}
// Pushes a block of class `index`; false when the bin is full (or the cache
// not active).
inline bool CachePush(uint32_t index, void* block) {
  CacheBin& bin = t_cache.bins[index];
  const uint32_t n = bin.count.load(std::memory_order_relaxed);
  if (n >= bin.limit) return false;
  bin.blocks[n] = block;
  bin.count.store(n + 1, std::memory_order_relaxed);
  return true;
}

// The slow paths: activate the cache, fill or spill a bin, or go to the
// bucket directly once the thread's cache is retired.
void* CacheAlloc(int index);
void CacheFree(CBucketBase* bucket, void* block);
// Blocks of class `index` that the live threads' caches hold.
int64_t CachedBlocks(int index);

}  // namespace memory
