// Several threads at once: mixed sizes, patterns checked before every free,
// blocks freed by other threads than their allocators, and the per-thread
// caches given back when a thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/memory_bucket.h"
#include "core/memory_manager.h"
#include "memory_test_support.h"

namespace {

using memory_test::Stats;

// Eight workers allocate, fill, check, resize and free blocks at random, and pass some through a
// shared queue so that a block may be freed by a thread that did not allocate it. Each block
// carries its size and fill byte, so whichever thread ends up with it can detect an overwrite.
// Workers only count errors; the test compares counters after joining them. A second test checks
// that a finished thread leaves no blocks counted as in use.
struct Block {
  unsigned char* p = nullptr;
  size_t size = 0;
  unsigned char pattern = 0;
  bool aligned = false;
};

void Fill(const Block& b) { std::memset(b.p, b.pattern, b.size); }
bool Intact(const Block& b) {
  for (size_t i = 0; i < b.size; ++i) {
    if (b.p[i] != b.pattern) return false;
  }
  return true;
}

class Exchange {
 public:
  void Put(const Block& b) {
    std::lock_guard<std::mutex> hold(mutex_);
    blocks_.push_back(b);
  }
  bool Take(Block* b) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (blocks_.empty()) return false;
    *b = blocks_.front();
    blocks_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<Block> blocks_;
};

// The low four bits choose the class and the bits from 8 up choose the size, so the two don't
// influence each other. Thirteen of sixteen values give 1 to 512 bytes; r = 0x10001 takes case 1
// and gives 513 + 256 = 769.
size_t PickSize(uint32_t r) {
  switch (r % 16) {
    case 0:
      return 16384;
    case 1:
      return 513 + (r >> 8) % 6000;
    case 2:
      return 1 + (r >> 8) % 8;
    default:
      return 1 + (r >> 8) % 512;
  }
}

void Worker(int id, Exchange* exchange, std::atomic<int>* errors) {
  // The xorshift below would stay at zero forever; an odd multiplier times a nonzero id + 1 can't
  // wrap to zero, and gives each worker its own sequence.
  uint32_t r = 2654435761u * static_cast<uint32_t>(id + 1);
  auto next = [&r] {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    return r;
  };
  std::vector<Block> live;
  auto release = [&](const Block& b) {
    if (!Intact(b)) errors->fetch_add(1);
    MemoryManager::Free(b.p);
  };
  for (int i = 0; i < 20000; ++i) {
    const uint32_t choice = next();
    if (live.size() < 64 && (choice & 3) != 0) {
      Block b;
      b.size = PickSize(next());
      // Setting the low bit keeps the pattern nonzero, so zeroed memory can't pass as intact.
      b.pattern = static_cast<unsigned char>(next() | 1);
      // Separate bits of choice decide separate things: 0-1 allocate or release, 2 the Alloc flag,
      // 4-9 alignment (about one in 64), 12-14 the queue.
      b.aligned = (choice & 0x3F0) == 0;
      b.p = static_cast<unsigned char*>(b.aligned ? MemoryManager::AllocAligned(b.size)
                                                  : MemoryManager::Alloc(b.size, nullptr, 0, (choice & 4) != 0));
      if (b.p == nullptr) {
        errors->fetch_add(1);
        continue;
      }
      Fill(b);
      live.push_back(b);
    } else if (!live.empty()) {
      const size_t at = next() % live.size();
      Block b = live[at];
      // The last entry fills the gap, which is why b is copied out first.
      live[at] = live.back();
      live.pop_back();
      switch (next() % 4) {
        case 0:
          exchange->Put(b);  // another thread frees it
          break;
        case 1: {
          if (!Intact(b)) errors->fetch_add(1);
          const size_t size = PickSize(next());
          auto* moved = static_cast<unsigned char*>(MemoryManager::Realloc(b.p, size));
          if (moved == nullptr) {
            errors->fetch_add(1);
            break;
          }
          // Only the smaller of both sizes must survive: 100 to 40 bytes checks 40, and so does 40
          // to 100. The refill afterwards covers any new tail.
          const size_t kept = size < b.size ? size : b.size;
          for (size_t k = 0; k < kept; ++k) {
            if (moved[k] != b.pattern) {
              errors->fetch_add(1);
              break;
            }
          }
          b.p = moved;
          b.size = size;
          Fill(b);
          live.push_back(b);
          break;
        }
        default:
          release(b);
      }
    }
    Block foreign;
    if ((choice & 0x7000) == 0 && exchange->Take(&foreign)) release(foreign);
  }
  // Each worker empties the queue after its own last Put, so a block queued by a slower worker is
  // still picked up.
  for (const Block& b : live) release(b);
  Block foreign;
  while (exchange->Take(&foreign)) release(foreign);
}

TEST(MemoryThreads, MixedSizesWithCrossThreadFrees) {
  const MemoryStats before = Stats();
  std::atomic<int> errors{0};
  {
    Exchange exchange;
    std::vector<std::thread> threads;
    for (int id = 0; id < 8; ++id) threads.emplace_back(Worker, id, &exchange, &errors);
    for (std::thread& t : threads) t.join();
    Block left;
    while (exchange.Take(&left)) {
      if (!Intact(left)) errors.fetch_add(1);
      MemoryManager::Free(left.p);
    }
  }
  EXPECT_EQ(0, errors.load());

  // Pools are large blocks too, and new ones may have been made meanwhile.
  const MemoryStats after = Stats();
  int64_t new_pools = 0;
  int64_t new_pool_bytes = 0;
  for (int i = 0; i < 8; ++i) {
    const int64_t added = after.classes[i].pools - before.classes[i].pools;
    new_pools += added;
    // A pool's large block counts one element and 16 bytes beyond pool_bytes: 32 extra for 16-byte
    // elements.
    new_pool_bytes += added * (int64_t{after.classes[i].pool_bytes} + after.classes[i].element_size + 16);
  }
  EXPECT_EQ(before.large_blocks + new_pools, after.large_blocks);
  EXPECT_EQ(before.large_bytes + new_pool_bytes, after.large_bytes);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(after.classes[i].element_size);
    EXPECT_EQ(before.classes[i].in_use, after.classes[i].in_use);
  }
  MemoryManager::ValidateBuckets();
  EXPECT_EQ(0, MemoryManager::CorruptionFlag().load());
}

TEST(MemoryThreads, AThreadsCacheGoesBackWhenItEnds) {
  void* probe = MemoryManager::Alloc(48, nullptr, 0, true);
  CBucketBase* bucket = MemoryManager::FindBucket(probe);
  ASSERT_NE(nullptr, bucket);
  MemoryManager::Free(probe);
  // Both baselines are read after the probe is freed, so whatever this thread still caches is in
  // both sides of the comparison.
  const uint32_t raw_in_use = bucket->InUseCount();
  const uint32_t program_in_use = Stats().classes[3].in_use;

  std::thread worker([] {
    void* blocks[100];
    for (void*& b : blocks) b = MemoryManager::Alloc(48, nullptr, 0, true);
    for (void* b : blocks) MemoryManager::Free(b);
  });
  // The cache is handed back as the thread ends, so the counts mean something only after the join.
  worker.join();
  EXPECT_EQ(raw_in_use, bucket->InUseCount()) << "the ended thread's cached blocks are back in the bucket";
  EXPECT_EQ(program_in_use, Stats().classes[3].in_use);
}

}  // namespace
