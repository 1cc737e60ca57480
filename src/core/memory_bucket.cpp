#include "core/memory_bucket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/memory_internal.h"
#include "core/memory_manager.h"

namespace {

// Pool header: the next pool of the bucket, then the owning bucket.
constexpr size_t kPoolHeader = 16;

void* ReadLink(const void* at) {
  void* link;
  std::memcpy(&link, at, sizeof link);
  return link;
}
void WriteLink(void* at, const void* link) { std::memcpy(at, &link, sizeof link); }

// The shadow ring's first and largest sizes (entries). At its largest it
// holds the newest 65536 free blocks (512 KB of addresses); older free
// blocks are reached through their links.
constexpr uint32_t kRingFirst = 256;
constexpr uint32_t kRingLargest = 65536;

}  // namespace

// Without the bucket lock: the manager initialises its buckets under the
// global lock, before any thread can reach them, and a bucket lock is never
// taken inside the global lock.
void CBucketBase::InitBase() {
  pools_ = nullptr;
  free_ = nullptr;
  pool_count_.store(0, std::memory_order_relaxed);
  in_use_.store(0, std::memory_order_relaxed);
  free_count_.store(0, std::memory_order_relaxed);
  fresh_top_ = nullptr;
  fresh_count_ = 0;
  fresh_below_ = nullptr;
  RingForget();
}

void CBucketBase::RingPush(void* block) {
  if (ring_count_ == ring_size_ && ring_size_ < kRingLargest) {
    // Grown on the system heap (never through the manager: this runs under
    // the bucket lock, inside a free), entries kept oldest first.
    const uint32_t size = ring_size_ == 0 ? kRingFirst : ring_size_ * 2;
    auto** grown = static_cast<void**>(std::malloc(size_t{size} * sizeof(void*)));
    if (grown != nullptr) {
      for (uint32_t i = 0; i < ring_count_; ++i) {
        grown[i] = ring_[(ring_head_ - ring_count_ + i) & (ring_size_ - 1)];
      }
      std::free(ring_);
      ring_ = grown;
      ring_size_ = size;
      ring_head_ = ring_count_;
    }
  }
  if (ring_size_ == 0) return;
  ring_[ring_head_ & (ring_size_ - 1)] = block;
  ++ring_head_;
  // Full: the oldest entry is overwritten; that block stays on the list,
  // reached through the link of the one above it.
  if (ring_count_ < ring_size_) ++ring_count_;
}

void* CBucketBase::RunNext() const {
  return fresh_count_ != 0 ? fresh_top_ - element_size_ : nullptr;
}

void CBucketBase::Push(void* block) {
  // The link is the block that comes next in hand-out order, as in the eager
  // form: with the free list empty, the run's next block.
  WriteLink(block, free_ != nullptr ? free_ : RunNext());
  free_ = block;
  RingPush(block);
}

void CBucketBase::FreeBase(void* block) {
  pal::LockHold hold(lock_);
  Push(block);
  in_use_.store(in_use_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  free_count_.store(free_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void* CBucketBase::AllocBase(bool clear) {
  void* block = nullptr;
  if (TakeBatch(&block, 1) == 0) return nullptr;
  if (clear) std::memset(block, 0, element_size_);
  return block;
}

uint32_t CBucketBase::TakeBatch(void** out, uint32_t count) {
  pal::LockHold hold(lock_);
  if (free_ == nullptr && fresh_count_ == 0 && !RefillBase()) return 0;
  uint32_t taken = 0;
  while (taken < count) {
    if (free_ == nullptr && fresh_count_ > 1) {
      const uint32_t run = CarveFreshRun(out + taken, count - taken);
      if (run != 0) {
        taken += run;
        continue;
      }
    }
    void* block = PopNext();
    if (block == nullptr) break;
    out[taken++] = block;
  }
  in_use_.store(in_use_.load(std::memory_order_relaxed) + taken, std::memory_order_relaxed);
  free_count_.store(free_count_.load(std::memory_order_relaxed) - taken, std::memory_order_relaxed);
  return taken;
}

void CBucketBase::ReturnBatch(void* const* blocks, uint32_t count) {
  if (count == 0) return;
  pal::LockHold hold(lock_);
  for (uint32_t i = 0; i < count; ++i) Push(blocks[i]);
  in_use_.store(in_use_.load(std::memory_order_relaxed) - count, std::memory_order_relaxed);
  free_count_.store(free_count_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

void* CBucketBase::PopNext() {
  if (free_ != nullptr) {
    void* block = free_;
    if (ring_count_ > 1) {
      // The next block is the ring's entry below: no read of this block.
      --ring_head_;
      --ring_count_;
      free_ = ring_[(ring_head_ - 1) & (ring_size_ - 1)];
      return block;
    }
    if (ring_count_ == 1) {
      --ring_head_;
      ring_count_ = 0;
    }
    void* next = ReadLink(block);
    // A link to the run's next block ends the free list (that block is not
    // threaded yet); no listed block can be it, since it was never handed out.
    free_ = next == RunNext() ? nullptr : next;
    return block;
  }
  return fresh_count_ != 0 ? CarveFresh() : nullptr;
}

void* CBucketBase::CarveFresh() {
  auto* pool = static_cast<char*>(pools_);
  char* block = fresh_top_ - element_size_;
  // The pool's fill, laid down as the cursor passes: the block itself, with
  // the bytes above the highest block and below the lowest one when the
  // cursor takes those blocks.
  char* fill_from = block;
  char* fill_to = fresh_top_;
  if (fresh_count_ == BlocksPerPool()) fill_to = pool + PoolTakenBytes();
  --fresh_count_;
  if (fresh_count_ == 0) fill_from = pool + kPoolHeader;
  std::memset(fill_from, 0x78, static_cast<size_t>(fill_to - fill_from));
  fresh_top_ = block;
  if (fresh_count_ != 0) {
    WriteLink(block, block - element_size_);
  } else {
    // free_ is empty here: the run is only carved once the free list is.
    WriteLink(block, fresh_below_);
    free_ = fresh_below_;
    fresh_below_ = nullptr;
  }
  return block;
}

uint32_t CBucketBase::CarveFreshRun(void** out, uint32_t count) {
  // The blocks of one pool's run between its first and its last, which
  // CarveFresh lays down with the pool's slack around them: the same bytes
  // as block by block (each its fill and its link to the block below), with
  // one fill over them all.
  if (fresh_count_ == BlocksPerPool()) return 0;
  const uint32_t n = std::min(count, fresh_count_ - 1);
  if (n == 0) return 0;
  char* top = fresh_top_;
  char* low = top - static_cast<size_t>(n) * element_size_;
  // In pieces of a known size (inline stores; sizes are multiples of 8): a
  // string instruction for a few kilobytes costs more than the stores.
  char* at = low;
  for (; top - at >= 64; at += 64) std::memset(at, 0x78, 64);
  for (; at < top; at += 8) std::memset(at, 0x78, 8);
  char* block = top;
  for (uint32_t i = 0; i < n; ++i) {
    block -= element_size_;
    WriteLink(block, block - element_size_);
    out[i] = block;
  }
  fresh_top_ = low;
  fresh_count_ -= n;
  return n;
}

void CBucketBase::ThreadFresh() {
  if (fresh_count_ == 0) return;
  // The free list already ends in a link to the run's next block; carving
  // links each block to the next one down and the lowest to the list under
  // the run, so the whole becomes one list.
  void* above = free_;
  free_ = nullptr;
  // The ring still describes the list on top (above): its entries stay true.
  const uint32_t ring_count = ring_count_;
  ring_count_ = 0;
  void* head = CarveFresh();
  while (fresh_count_ != 0) CarveFresh();
  free_ = above != nullptr ? above : head;
  ring_count_ = above != nullptr ? ring_count : 0;
}

bool CBucketBase::RefillBase() {
  pal::LockHold hold(lock_);
  const size_t taken = PoolTakenBytes();
  // Always above 512 bytes and never 16384, so this is a large block. Not
  // cleared: the run writes every byte of a block before handing it out,
  // and clearing would touch every page of the pool now.
  auto* pool = static_cast<char*>(MemoryManager::Alloc(taken, "Platform\\MemoryManager", 1856, false));
  if (pool == nullptr) return false;
  WriteLink(pool + 8, this);
  // Entered before any block is handed out; a pool the registry cannot take
  // would make its blocks unrecognisable, so it is given back instead.
  if (!memory::RegistryInsert(reinterpret_cast<uintptr_t>(pool), reinterpret_cast<uintptr_t>(pool + taken - 1))) {
    DebugOutputConsole.Output("Memory manager: no room to register a pool of %u-byte blocks\n", element_size_);
    MemoryManager::Free(pool);
    return false;
  }
  // A refill normally comes once the free list and the run are used up; an
  // explicit Refill may find free blocks left. The new pool's blocks go on
  // top of them, and what is left of the old run (which belongs to the
  // newest pool) is threaded into the free list first.
  ThreadFresh();
  WriteLink(pool, pools_);
  pools_ = pool;
  pool_count_.store(pool_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

  const uintptr_t mask = element_size_ - 1;
  const uintptr_t carve_from = reinterpret_cast<uintptr_t>(pool + kPoolHeader);
  char* first = pool + (((carve_from + mask) & ~mask) - reinterpret_cast<uintptr_t>(pool));
  const uint32_t blocks = BlocksPerPool();
  fresh_top_ = first + size_t{blocks} * element_size_;
  fresh_count_ = blocks;
  fresh_below_ = free_;
  free_ = nullptr;
  RingForget();
  free_count_.store(free_count_.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
  return true;
}

void* CBucketBase::FindPoolOf(const void* address) {
  pal::LockHold hold(lock_);
  auto a = reinterpret_cast<uintptr_t>(address);
  for (void* pool = pools_; pool != nullptr; pool = ReadLink(pool)) {
    auto p = reinterpret_cast<uintptr_t>(pool) + kPoolHeader;
    if (a >= p && a < p + pool_bytes_) return pool;
  }
  return nullptr;
}

void CBucketBase::ValidateBase() {
  pal::LockHold hold(lock_);
  int checked = 0;
  auto corrupt = [&](const void* block) {
    MemoryManager::CorruptionFlag().store(1);
    MemoryManager::CheckedBlocks().store(checked);
    DebugOutputConsole.Output("Heap corruption: free block %p of the %u-byte pool lies outside its pools\n", block,
                              element_size_);
    __builtin_trap();
  };
  // Each block is checked before its link is followed, so a corrupt link is
  // caught before it is read. The free list ends at null or at the run's
  // next block, which is not read.
  auto walk = [&](void* list, const void* end) {
    for (void* block = list; block != nullptr && block != end; block = ReadLink(block)) {
      if (FindPoolOf(block) == nullptr) corrupt(block);
      ++checked;
    }
  };
  walk(free_, RunNext());
  if (fresh_count_ != 0) {
    // The run is checked by its ends, without reading it: both lie in the
    // newest pool, and so does everything between them.
    const char* lowest = fresh_top_ - size_t{fresh_count_} * element_size_;
    if (fresh_count_ > BlocksPerPool() || FindPoolOf(lowest) != pools_) corrupt(lowest);
    if (FindPoolOf(fresh_top_ - element_size_) != pools_) corrupt(fresh_top_ - element_size_);
    checked += static_cast<int>(fresh_count_);
  }
  walk(fresh_below_, nullptr);
  MemoryManager::CheckedBlocks().store(checked);
}

int64_t CBucketBase::FreeBytesBase() const {
  return int64_t{free_count_.load(std::memory_order_relaxed)} * element_size_;
}
