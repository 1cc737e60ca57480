// One size class of the memory manager: a list of pools carved into blocks of
// one element size, and the free list of those blocks.
//
// A pool is one large block of poolBytes + elementSize + 16 bytes. Its first
// 16 bytes are the pool header (the next pool of the bucket, then the owning
// bucket); the rest is filled with 0x78 and carved into poolBytes /
// elementSize - 1 blocks from the first address aligned to the element size
// upwards, the highest block handed out first, then downwards. A free block's
// first 8 bytes are the free-list link. Pools are entered in the manager's
// registry and never released.
//
// A new pool is not threaded or filled whole: that would fault in every page
// of it at once (start-up makes a pool of each class, over a thousand pages,
// most of which it never uses). Its blocks start out as the bucket's fresh
// run, handed out from the top down by a cursor; the fill and the link that
// the eager form would have left are written into each block as the cursor
// reaches it, so a page is first touched when a block on it is handed out.
// The run sits in the hand-out order exactly where the eager form puts the
// pool's blocks: on top of the free list that was there when the pool was
// made (the free list under the run) and below every block freed since. So:
//   hand out: the free list's head, else the run's next block, else (run
//   used up) the free list under the run becomes the free list;
//   free: onto the free list. Its link is the block handed out next, as in
//   the eager form; a link to the run's next block (never handed out, so
//   never on the list) ends the free list.
// The run's blocks count as free blocks (free count, FreeBytes) and Validate
// takes them as valid free space without reading them.
//
// The free list's top is also kept in an array (the shadow ring, from the
// system heap): the addresses of its newest blocks in list order, so that
// handing them out (a batch for a thread cache) reads no block. Freed blocks
// have usually left the caches by the time they are handed out again, and
// following their links is a chain of misses, one per block. The links are
// still written as before (Validate walks them, and a handed-out block
// carries its link); the ring holds at most a bounded number of blocks, the
// oldest dropped when it is full, and the list below it is followed by its
// links as before. A ring that cannot grow (system heap refused) just holds
// fewer blocks.
//
// Bucket objects are constant-initialised and trivially destructible, so the
// manager's buckets work before main and are never torn down. Other
// subsystems may instantiate the template for pools of their own (the
// interpreter's 32768-byte stack blocks); such a bucket must live for the
// whole process, since its pools stay registered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pal/lock.h"

namespace memory {
// Marks the memory manager's own size classes (index 0..7); their blocks go
// through the per-thread caches. Other owners construct buckets without it.
struct ClassSlot {
  int index;
};
}  // namespace memory

class CBucketBase {
 public:
  CBucketBase(const CBucketBase&) = delete;
  CBucketBase& operator=(const CBucketBase&) = delete;

  // Virtual operations, in slot order.
  // Empties both lists and zeroes both counts; before the bucket is in use.
  virtual void Init() = 0;
  // Checks (under the bucket lock) that every free block lies in
  // [pool + 16, pool + 16 + poolBytes) of a pool of this bucket; a block
  // outside every pool sets the corruption flag and stops the process.
  virtual void Validate() = 0;
  virtual uint32_t GetSize() = 0;
  // Pushes the block onto the free list (under the bucket lock).
  virtual bool Free(void* block) = 0;

  uint32_t ElementSize() const { return element_size_; }
  uint32_t PoolBytes() const { return pool_bytes_; }
  // Bytes one pool takes from the system heap.
  size_t PoolTakenBytes() const { return size_t{pool_bytes_} + element_size_ + 16; }
  uint32_t BlocksPerPool() const { return pool_bytes_ / element_size_ - 1; }
  // The manager's size-class index (0..7), -1 for buckets of other owners.
  int ClassIndex() const { return class_index_; }

  // Raw counts of the bucket. Blocks that a thread cache holds count as in
  // use here; MemoryManager::GetStats gives the program's view.
  uint32_t InUseCount() const { return in_use_.load(std::memory_order_relaxed); }
  uint32_t FreeCount() const { return free_count_.load(std::memory_order_relaxed); }
  uint32_t PoolCount() const { return pool_count_.load(std::memory_order_relaxed); }

  // The pool whose [pool + 16, pool + 16 + poolBytes) holds the address (a
  // walk of the pool list, under the bucket lock), or null.
  void* FindPoolOf(const void* address);
  // Pops up to `count` blocks in free-list order (out[0] is the block Alloc
  // would give next), refilling when the list is empty before the first.
  // Returns how many were taken. For the per-thread caches.
  uint32_t TakeBatch(void** out, uint32_t count);
  // Pushes `count` blocks back (under the bucket lock).
  void ReturnBatch(void* const* blocks, uint32_t count);

  pal::RecursiveLock& Lock() { return lock_; }

 protected:
  constexpr CBucketBase(uint32_t element_size, uint32_t pool_bytes, int class_index)
      : element_size_(element_size), pool_bytes_(pool_bytes), class_index_(class_index) {}
  // Never deleted through the base: buckets live for the whole process.
  ~CBucketBase() = default;

  void InitBase();
  void ValidateBase();
  void FreeBase(void* block);
  void* AllocBase(bool clear);
  bool RefillBase();
  int64_t FreeBytesBase() const;

 private:
  // The next block in hand-out order (lock held), or null when none is left
  // without a refill.
  void* PopNext();
  // Onto the free list (lock held).
  void Push(void* block);
  // The run's next block, null when the run is used up.
  void* RunNext() const;
  // Writes the run's next block as the eager form would have left it and
  // moves the cursor down (lock held, run not empty).
  void* CarveFresh();
  // Up to count blocks of the run at once into out, as CarveFresh leaves
  // them, neither the pool's first block nor the run's last (lock held, the
  // free list empty); the number carved.
  uint32_t CarveFreshRun(void** out, uint32_t count);
  // Threads what is left of the run into the free list, in hand-out order
  // (lock held): before a new pool's run takes its place.
  void ThreadFresh();
  // The shadow ring (lock held): a pushed block on top (growing the ring, or
  // dropping its oldest entry when it is at its largest); forgetting all of
  // it when the free list is replaced other than by a push or a pop.
  void RingPush(void* block);
  void RingForget() { ring_count_ = 0; }

  // Fields in order: pool list, free list, in-use count, free count, lock.
  // The counts are written only under the lock; the atomics let the report
  // read them without taking the lock (it may run inside a refill that holds
  // another bucket's lock).
  void* pools_ = nullptr;
  void* free_ = nullptr;
  std::atomic<uint32_t> in_use_{0};
  std::atomic<uint32_t> free_count_{0};
  pal::RecursiveLock lock_;
  std::atomic<uint32_t> pool_count_{0};
  // The fresh run, always in the newest pool (pools_): its blocks lie below
  // fresh_top_, the next one handed out right below it; fresh_below_ is the
  // free list that takes over once the run is used up (the link the run's
  // lowest block gets). Under the lock.
  char* fresh_top_ = nullptr;
  uint32_t fresh_count_ = 0;
  void* fresh_below_ = nullptr;
  // The shadow ring (under the lock): ring_[(ring_head_ - 1 - i) & (ring_size_
  // - 1)] is the free list's block i for i < ring_count_ (so the newest entry
  // is free_ whenever ring_count_ is not 0). ring_size_ is 0 or a power of two.
  void** ring_ = nullptr;
  uint32_t ring_size_ = 0;
  uint32_t ring_head_ = 0;
  uint32_t ring_count_ = 0;
  uint32_t element_size_;
  uint32_t pool_bytes_;
  int class_index_;
};

// kFlags is 1 in every instance.
template <uint32_t kElementSize, uint32_t kPoolBytes, int kFlags>
class CBucket final : public CBucketBase {
  static_assert(kElementSize >= 8 && (kElementSize & (kElementSize - 1)) == 0,
                "blocks hold the free-list link and are aligned to their size");
  static_assert(kPoolBytes % kElementSize == 0 && kPoolBytes / kElementSize >= 2,
                "a pool holds at least one block");

 public:
  static constexpr uint32_t kSize = kElementSize;
  static constexpr uint32_t kBytes = kPoolBytes;

  constexpr CBucket() : CBucketBase(kElementSize, kPoolBytes, -1) {}
  explicit constexpr CBucket(memory::ClassSlot slot) : CBucketBase(kElementSize, kPoolBytes, slot.index) {}

  void Init() override { InitBase(); }
  void Validate() override { ValidateBase(); }
  uint32_t GetSize() override { return kElementSize; }
  bool Free(void* block) override {
    FreeBase(block);
    return true;
  }

  // Pops the head of the free list (refilling when empty), or null when the
  // refill failed. clear zeroes the whole element.
  void* Alloc(bool clear) { return AllocBase(clear); }
  // Adds one pool (under the bucket lock); false when the system heap refused.
  bool Refill() { return RefillBase(); }
  void* FindPool(const void* address) { return FindPoolOf(address); }
  int64_t FreeBytes() const { return FreeBytesBase(); }
};
