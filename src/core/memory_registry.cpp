// The registry of pools: the ranges [start, last] of every pool, sorted by
// address, so the bucket of any address is found by a binary search and pool
// blocks need no header.
//
// Every free asks the registry, so its read side takes no lock: inserts (rare,
// one per pool, under the global lock) shift entries inside a sequence-lock
// window that readers detect and retry; a grown array is published
// atomically and the old one is retired but never freed, so a reader still
// walking it reads valid memory (arrays grow by half, so the retired ones add
// up to less than the live one). On top of that each thread remembers the
// pools it found (t_hints, memory_internal.h).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/console.h"
#include "core/memory_bucket.h"
#include "core/memory_internal.h"

namespace memory {

constinit thread_local PoolSpan t_hints[kHintSlots];

namespace {

constexpr uint32_t kFirstCapacity = 16;
constexpr size_t kPoolHeader = 16;

struct Entry {
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> last{0};
};

struct Registry {
  // Readers load count before entries: an array published after a count was
  // seen always has room for that count.
  std::atomic<uint32_t> count{0};
  std::atomic<Entry*> entries{nullptr};
  std::atomic<uint32_t> sequence{0};  // odd while an insert changes entries
  uint32_t capacity = 0;              // global lock
};
constinit Registry g_registry;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

Entry* NewArray(uint32_t capacity) {
  void* memory = std::calloc(capacity, sizeof(Entry));
  if (memory == nullptr) return nullptr;
  return new (memory) Entry[capacity];
}

bool Search(uintptr_t address, uintptr_t* start, uintptr_t* last) {
  for (;;) {
    const uint32_t before = g_registry.sequence.load(std::memory_order_acquire);
    if (before & 1) {
      CpuRelax();
      continue;
    }
    const uint32_t count = g_registry.count.load(std::memory_order_acquire);
    const Entry* entries = g_registry.entries.load(std::memory_order_acquire);
    bool found = false;
    if (entries != nullptr && count != 0) {
      // The entries as one sorted sequence start0, last0, start1, last1, ...;
      // an odd number of addresses below the one sought means it lies after
      // some start and not after its last.
      uint32_t low = 0;
      uint32_t high = 2 * count;
      while (low < high) {
        const uint32_t mid = (low + high) / 2;
        const Entry& e = entries[mid / 2];
        const uintptr_t value =
            (mid & 1) ? e.last.load(std::memory_order_relaxed) : e.start.load(std::memory_order_relaxed);
        if (value < address) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      if (low & 1) {
        *start = entries[low / 2].start.load(std::memory_order_relaxed);
        *last = entries[low / 2].last.load(std::memory_order_relaxed);
        found = true;
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_registry.sequence.load(std::memory_order_relaxed) == before) return found;
  }
}

}  // namespace

void RegistryCreate() {
  if (g_registry.entries.load(std::memory_order_relaxed) != nullptr) return;
  Entry* entries = NewArray(kFirstCapacity);
  if (entries == nullptr) return;
  g_registry.capacity = kFirstCapacity;
  g_registry.entries.store(entries, std::memory_order_release);
}

bool RegistryInsert(uintptr_t start, uintptr_t last) {
  pal::LockHold hold(GlobalLock());
  RegistryCreate();
  Entry* entries = g_registry.entries.load(std::memory_order_relaxed);
  if (entries == nullptr) return false;
  const uint32_t count = g_registry.count.load(std::memory_order_relaxed);
  Entry* target = entries;
  if (count + 1 >= g_registry.capacity) {
    const uint32_t capacity = g_registry.capacity * 3 / 2;
    target = NewArray(capacity);
    if (target == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
      target[i].start.store(entries[i].start.load(std::memory_order_relaxed), std::memory_order_relaxed);
      target[i].last.store(entries[i].last.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    g_registry.capacity = capacity;
  }
  uint32_t at = 0;
  while (at < count && target[at].start.load(std::memory_order_relaxed) <= start) ++at;

  const uint32_t sequence = g_registry.sequence.load(std::memory_order_relaxed);
  g_registry.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (uint32_t i = count; i > at; --i) {
    target[i].start.store(target[i - 1].start.load(std::memory_order_relaxed), std::memory_order_relaxed);
    target[i].last.store(target[i - 1].last.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  target[at].start.store(start, std::memory_order_relaxed);
  target[at].last.store(last, std::memory_order_relaxed);
  if (target != entries) g_registry.entries.store(target, std::memory_order_release);
  g_registry.count.store(count + 1, std::memory_order_release);
  g_registry.sequence.store(sequence + 2, std::memory_order_release);
  return true;
}

const PoolSpan* LookupPoolSlow(uintptr_t a) {
  if (g_registry.count.load(std::memory_order_relaxed) == 0) return nullptr;
  uintptr_t start = 0;
  uintptr_t last = 0;
  if (!Search(a, &start, &last)) return nullptr;
  CBucketBase* bucket;
  std::memcpy(&bucket, reinterpret_cast<const void*>(start + 8), sizeof bucket);
  const uintptr_t mask = bucket->ElementSize() - 1;
  PoolSpan& hint = HintSlot(a);
  hint.start = start;
  hint.last = last;
  hint.first = (start + kPoolHeader + mask) & ~mask;
  hint.limit = hint.first + uintptr_t{bucket->BlocksPerPool()} * bucket->ElementSize();
  hint.mask = mask;
  hint.bucket = bucket;
  hint.class_index = bucket->ClassIndex() >= 0 ? static_cast<uint32_t>(bucket->ClassIndex()) : kClassCount;
  return &hint;
}

uint32_t RegistryCount() { return g_registry.count.load(std::memory_order_relaxed); }

}  // namespace memory
