// Per-thread caches of free pool blocks.
//
// Why: a plain bucket operation is a lock and a list push or pop on memory
// that every thread shares, which costs more than the system heap's own
// per-thread caches and stops scaling once several threads allocate. Each
// thread therefore keeps, per size class, a small stack of free blocks that it
// pops and pushes without any lock; the bucket is visited (under its lock)
// only to take or give back half a stack at a time (the inline pop and push
// are in memory_internal.h; this file has the slow paths). What the manager
// promises still holds:
//  - blocks are handed out in the bucket's free-list order (a batch is
//    stacked so that the bucket's head comes out first), so the first block
//    of a fresh pool is still its highest;
//  - the counts: a block in a cache counts as in use for its bucket, and
//    MemoryManager::GetStats subtracts the blocks the live caches hold, so
//    the program's view (in use / free) is exact whenever no thread is in the
//    middle of an operation;
//  - every cache is bounded (128 blocks per class, 64 of the 512-byte class,
//    4 of the 16384-byte class) and is given back to the buckets when its
//    thread ends. Frees that come later on that thread (other thread-exit
//    code, static destructors) go straight to the bucket.
// The cache and the pool hints take about 12 KB of static thread-local
// storage per thread, fine for a library linked into the program (it would
// not be for one loaded at run time).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/memory_bucket.h"
#include "core/memory_internal.h"

namespace memory {

constinit thread_local ThreadCache t_cache;

namespace {

constexpr uint32_t kBinCapacity[kClassCount] = {128, 128, 128, 128, 128, 128, 64, 4};
static_assert(kBinCapacity[0] <= kMaxBin);

struct CacheList {
  pal::RecursiveLock lock;
  ThreadCache* head = nullptr;
};
constinit CacheList g_caches;

void Retire();

// Its destructor is the thread-exit hook; touching it once arms the hook.
struct Reaper {
  bool armed = false;
  ~Reaper() {
    if (armed) Retire();
  }
};
thread_local Reaper t_reaper;

bool Activate(ThreadCache& cache) {
  if (cache.state == CacheState::kRetired) return false;
  if (cache.state == CacheState::kActive) return true;
  t_reaper.armed = true;
  {
    pal::LockHold hold(g_caches.lock);
    cache.prev = nullptr;
    cache.next = g_caches.head;
    if (g_caches.head != nullptr) g_caches.head->prev = &cache;
    g_caches.head = &cache;
  }
  for (int i = 0; i < kClassCount; ++i) cache.bins[i].limit = kBinCapacity[i];
  cache.state = CacheState::kActive;
  return true;
}

void Retire() {
  ThreadCache& cache = t_cache;
  if (cache.state != CacheState::kActive) return;
  cache.state = CacheState::kRetired;
  // The blocks go back before the cache leaves the list, and without the list
  // lock held, so no bucket lock is ever taken inside the list lock.
  for (int i = 0; i < kClassCount; ++i) {
    CacheBin& bin = cache.bins[i];
    bin.limit = 0;
    const uint32_t n = bin.count.load(std::memory_order_relaxed);
    if (n == 0) continue;
    kClassBuckets[i]->ReturnBatch(bin.blocks, n);
    bin.count.store(0, std::memory_order_relaxed);
  }
  pal::LockHold hold(g_caches.lock);
  if (cache.prev != nullptr) {
    cache.prev->next = cache.next;
  } else {
    g_caches.head = cache.next;
  }
  if (cache.next != nullptr) cache.next->prev = cache.prev;
  cache.prev = cache.next = nullptr;
}

}  // namespace

void* CacheAlloc(int index) {
  if (void* block = CachePop(static_cast<uint32_t>(index))) return block;
  ThreadCache& cache = t_cache;
  CBucketBase* bucket = kClassBuckets[index];
  if (!Activate(cache)) {
    void* block = nullptr;
    return bucket->TakeBatch(&block, 1) != 0 ? block : nullptr;
  }
  CacheBin& bin = cache.bins[index];
  const uint32_t got = bucket->TakeBatch(bin.blocks, kBinCapacity[index] / 2);
  if (got == 0) return nullptr;
  // Taken head first; stacked so that the head is popped first.
  std::reverse(bin.blocks, bin.blocks + got);
  bin.count.store(got - 1, std::memory_order_relaxed);
  return bin.blocks[got - 1];
}

void CacheFree(CBucketBase* bucket, void* block) {
  const int index = bucket->ClassIndex();
  if (index < 0) {
    bucket->Free(block);
    return;
  }
  if (CachePush(static_cast<uint32_t>(index), block)) return;
  ThreadCache& cache = t_cache;
  if (!Activate(cache)) {
    bucket->Free(block);
    return;
  }
  CacheBin& bin = cache.bins[index];
  uint32_t n = bin.count.load(std::memory_order_relaxed);
  if (n >= bin.limit) {
    // The bottom half is the coldest.
    const uint32_t half = kBinCapacity[index] / 2;
    bucket->ReturnBatch(bin.blocks, half);
    std::memmove(bin.blocks, bin.blocks + half, (n - half) * sizeof(void*));
    n -= half;
  }
  bin.blocks[n] = block;
  bin.count.store(n + 1, std::memory_order_relaxed);
}

int64_t CachedBlocks(int index) {
  pal::LockHold hold(g_caches.lock);
  int64_t total = 0;
  for (const ThreadCache* cache = g_caches.head; cache != nullptr; cache = cache->next) {
    total += cache->bins[index].count.load(std::memory_order_relaxed);
  }
  return total;
}

}  // namespace memory
