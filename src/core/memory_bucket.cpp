#include "core/memory_bucket.h"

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
}

void CBucketBase::FreeBase(void* block) {
  pal::LockHold hold(lock_);
  WriteLink(block, free_);
  free_ = block;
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
  if (free_ == nullptr && !RefillBase()) return 0;
  uint32_t taken = 0;
  while (taken < count && free_ != nullptr) {
    out[taken++] = free_;
    free_ = ReadLink(free_);
  }
  in_use_.store(in_use_.load(std::memory_order_relaxed) + taken, std::memory_order_relaxed);
  free_count_.store(free_count_.load(std::memory_order_relaxed) - taken, std::memory_order_relaxed);
  return taken;
}

void CBucketBase::ReturnBatch(void* const* blocks, uint32_t count) {
  if (count == 0) return;
  pal::LockHold hold(lock_);
  for (uint32_t i = 0; i < count; ++i) {
    WriteLink(blocks[i], free_);
    free_ = blocks[i];
  }
  in_use_.store(in_use_.load(std::memory_order_relaxed) - count, std::memory_order_relaxed);
  free_count_.store(free_count_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

bool CBucketBase::RefillBase() {
  pal::LockHold hold(lock_);
  const size_t taken = PoolTakenBytes();
  // Always above 512 bytes and never 16384, so this is a large block.
  auto* pool = static_cast<char*>(MemoryManager::Alloc(taken, "Platform\\MemoryManager", 1856, true));
  if (pool == nullptr) return false;
  std::memset(pool + kPoolHeader, 0x78, size_t{pool_bytes_} + element_size_);
  WriteLink(pool + 8, this);
  // Entered before any block is handed out; a pool the registry cannot take
  // would make its blocks unrecognisable, so it is given back instead.
  if (!memory::RegistryInsert(reinterpret_cast<uintptr_t>(pool), reinterpret_cast<uintptr_t>(pool + taken - 1))) {
    DebugOutputConsole.Output("Memory manager: no room to register a pool of %u-byte blocks\n", element_size_);
    MemoryManager::Free(pool);
    return false;
  }
  WriteLink(pool, pools_);
  pools_ = pool;
  pool_count_.store(pool_count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

  const uintptr_t mask = element_size_ - 1;
  const uintptr_t carve_from = reinterpret_cast<uintptr_t>(pool + kPoolHeader);
  char* first = pool + (((carve_from + mask) & ~mask) - reinterpret_cast<uintptr_t>(pool));
  const uint32_t blocks = BlocksPerPool();
  for (uint32_t i = 0; i < blocks; ++i) {
    char* block = first + size_t{i} * element_size_;
    WriteLink(block, free_);
    free_ = block;
  }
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
  // Each block is checked before its link is followed, so a corrupt link is
  // caught before it is read.
  for (void* block = free_; block != nullptr; block = ReadLink(block)) {
    if (FindPoolOf(block) == nullptr) {
      MemoryManager::CorruptionFlag().store(1);
      MemoryManager::CheckedBlocks().store(checked);
      DebugOutputConsole.Output("Heap corruption: free block %p of the %u-byte pool lies outside its pools\n",
                                block, element_size_);
      __builtin_trap();
    }
    ++checked;
  }
  MemoryManager::CheckedBlocks().store(checked);
}

int64_t CBucketBase::FreeBytesBase() const {
  return int64_t{free_count_.load(std::memory_order_relaxed)} * element_size_;
}
