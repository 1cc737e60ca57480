/*
 * Hands out scratch memory by moving a cursor through a block, with one lock around the shared
 * pool record. A request that does not fit moves the cursor to a new overflow block and raises the
 * target size. The next reset frees the overflow blocks and brings the main block to that size,
 * which ends the life of all pointers handed out before it.
 */
#include "value/temp_string.h"

#include <cstdint>

#include "core/memory_manager.h"
#include "core/mutex.h"

namespace {

// Allocations are rounded up to this many bytes so that the values the
// interpreter keeps in pool memory (16-byte temporaries) stay aligned.
constexpr size_t kGrain = 8;

// Guarded by PoolLock. The cursor and bytesLeft describe the block taken last, main or overflow;
// last is the one allocation that can still be undone.
struct FramePool {
  char* mainBlock = nullptr;
  size_t mainCapacity = 0;
  // Overflow blocks taken during the frame; each starts with the link to the
  // previous one.
  void* overflow = nullptr;
  int overflowCount = 0;
  // The size the main block should have; grows by half on every overflow.
  size_t targetSize = 0;
  char* cursor = nullptr;
  size_t bytesLeft = 0;
  char* last = nullptr;
};

FramePool s_pool;

Mutex& PoolLock() {
  static Mutex* lock = Mutex_NewLasting();
  return *lock;
}

// The caller holds the lock. The link lies inside the block, so it is read before the block is
// freed.
void FreeOverflow() {
  while (s_pool.overflow != nullptr) {
    void* previous = *static_cast<void**>(s_pool.overflow);
    MemoryManager::Free(s_pool.overflow);
    s_pool.overflow = previous;
  }
  s_pool.overflowCount = 0;
}

}  // namespace

void* TempString_Alloc(size_t n) {
  MutexGuard guard(PoolLock());
  if (n == 0) n = 1;
  n = (n + kGrain - 1) & ~(kGrain - 1);
  char* start;
  if (s_pool.bytesLeft < n) {
    // From an empty pool, a request for 10 bytes is rounded to 16, the target becomes 24 and 8
    // bytes stay free. A further 16 bytes then raise the target to 36, and those 8 free bytes go
    // unused.
    s_pool.targetSize = s_pool.targetSize * 3 / 2;
    if (s_pool.targetSize < n) s_pool.targetSize = n * 3 / 2;
    void* block = MemoryManager::Alloc(s_pool.targetSize + sizeof(void*), __FILE__, __LINE__, true);
    if (block == nullptr) return nullptr;  // reported by the memory manager
    *static_cast<void**>(block) = s_pool.overflow;
    s_pool.overflow = block;
    ++s_pool.overflowCount;
    start = static_cast<char*>(block) + sizeof(void*);
    s_pool.bytesLeft = s_pool.targetSize - n;
  } else {
    start = s_pool.cursor;
    s_pool.bytesLeft -= n;
  }
  s_pool.cursor = start + n;
  s_pool.last = start;
  return start;
}

void TempString_Free(void* p) {
  MutexGuard guard(PoolLock());
  if (p == nullptr || p != s_pool.last) return;
  // The distance to the cursor is the rounded size, so a 10-byte request gives back 16. Clearing
  // last allows one step back only.
  s_pool.bytesLeft += static_cast<size_t>(s_pool.cursor - static_cast<char*>(p));
  s_pool.cursor = static_cast<char*>(p);
  s_pool.last = nullptr;
}

void TempString_Lock() { PoolLock().Lock(); }

void TempString_Unlock() { PoolLock().Unlock(); }

void TempString_Wait() {
  MutexGuard guard(PoolLock());
}

void TempString_Reset() {
  MutexGuard guard(PoolLock());
  FreeOverflow();
  // A frame without overflow keeps its block. If the allocation below fails, the capacity stays 0,
  // requests go to overflow blocks and the next reset tries again.
  if (s_pool.mainCapacity != s_pool.targetSize) {
    if (s_pool.mainBlock != nullptr) MemoryManager::Free(s_pool.mainBlock);
    s_pool.mainBlock = nullptr;
    s_pool.mainCapacity = 0;
    if (s_pool.targetSize != 0) {
      s_pool.mainBlock =
          static_cast<char*>(MemoryManager::Alloc(s_pool.targetSize, __FILE__, __LINE__, true));
      if (s_pool.mainBlock != nullptr) s_pool.mainCapacity = s_pool.targetSize;
    }
  }
  s_pool.cursor = s_pool.mainBlock;
  s_pool.bytesLeft = s_pool.mainCapacity;
  // Keeps a late TempString_Free of an earlier frame's pointer from moving the cursor.
  s_pool.last = nullptr;
}

void TempString_Shutdown() {
  MutexGuard guard(PoolLock());
  FreeOverflow();
  if (s_pool.mainBlock != nullptr) MemoryManager::Free(s_pool.mainBlock);
  s_pool = FramePool{};
}

size_t TempString_TargetSize() {
  MutexGuard guard(PoolLock());
  return s_pool.targetSize;
}

size_t TempString_MainCapacity() {
  MutexGuard guard(PoolLock());
  return s_pool.mainCapacity;
}

size_t TempString_BytesLeft() {
  MutexGuard guard(PoolLock());
  return s_pool.bytesLeft;
}

int TempString_OverflowBlockCount() {
  MutexGuard guard(PoolLock());
  return s_pool.overflowCount;
}
