// A new pool's blocks are threaded and filled as they are handed out. What
// the program sees must be what it saw when a pool was threaded whole: the
// same blocks in the same order with the same contents, the same free
// figures and checks; only the pages of a pool are touched later.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/memory_bucket.h"
#include "core/memory_manager.h"
#include "memory_test_support.h"

namespace {

using memory_test::Address;
using memory_test::AllBytesAre;
using memory_test::FreshBucket;
using memory_test::Stats;

void* LinkOf(const void* block) {
  void* link;
  std::memcpy(&link, block, sizeof link);
  return link;
}

char* FirstBlock(char* pool, uint32_t element) {
  return reinterpret_cast<char*>((Address(pool) + 16 + element - 1) & ~uintptr_t{element - 1});
}

// A bucket whose pools are threaded whole: one stack of free blocks, a new
// pool's blocks pushed lowest first on top of what is free. A block's link
// is the block beneath it on the stack (null at the bottom), which stays so
// from its push to its pop.
class EagerModel {
 public:
  EagerModel(uint32_t element, uint32_t blocks) : element_(element), blocks_(blocks) {}

  void AddPool(char* pool) {
    pools_.push_back(pool);
    char* first = FirstBlock(pool, element_);
    for (uint32_t i = 0; i < blocks_; ++i) stack_.push_back(first + size_t{i} * element_);
  }
  bool Knows(const char* pool) const { return std::find(pools_.begin(), pools_.end(), pool) != pools_.end(); }
  char* Pop() {
    char* block = stack_.back();
    stack_.pop_back();
    return block;
  }
  void Push(char* block, unsigned char tag) {
    stack_.push_back(block);
    tags_[block] = tag;
  }
  void* NextLink() const { return stack_.empty() ? nullptr : stack_.back(); }
  // The byte behind the link: the pool's fill until the block was freed once.
  unsigned char Tail(char* block) const {
    auto it = tags_.find(block);
    return it == tags_.end() ? 0x78 : it->second;
  }
  size_t FreeCount() const { return stack_.size(); }
  bool Empty() const { return stack_.empty(); }

 private:
  uint32_t element_;
  uint32_t blocks_;
  std::vector<char*> pools_;
  std::vector<char*> stack_;  // back() is handed out next
  std::unordered_map<char*, unsigned char> tags_;
};

// Drives a fresh bucket of one geometry through allocations, frees (in a
// scattered order), an explicit refill while free blocks and part of a
// fresh pool are left, and refills of an empty bucket, comparing every block
// and every figure with the eager model.
template <uint32_t kElement, uint32_t kPool>
void CheckAgainstEagerThreading() {
  SCOPED_TRACE(testing::Message() << kElement << "-byte blocks");
  auto& bucket = FreshBucket<CBucket<kElement, kPool, 1>>();
  EagerModel model(kElement, bucket.BlocksPerPool());
  std::vector<char*> held;
  uint32_t seed = kElement * 2654435761u + 1;
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  bool refilled_by_hand = false;
  // Stops at the first difference rather than flooding the output.
  auto going = [] { return !testing::Test::HasFailure(); };

  auto alloc = [&](bool clear) {
    const uint32_t pools = bucket.PoolCount();
    const bool refill = model.Empty();
    auto* p = static_cast<char*>(bucket.Alloc(clear));
    ASSERT_NE(nullptr, p);
    if (refill || refilled_by_hand) {
      EXPECT_EQ(pools + (refilled_by_hand ? 0 : 1), bucket.PoolCount());
      auto* pool = static_cast<char*>(bucket.FindPool(p));
      ASSERT_NE(nullptr, pool);
      ASSERT_FALSE(model.Knows(pool)) << "after a refill the next block comes from the new pool";
      model.AddPool(pool);
      refilled_by_hand = false;
    } else {
      EXPECT_EQ(pools, bucket.PoolCount()) << "no refill while blocks are free";
    }
    char* expected = model.Pop();
    ASSERT_EQ(static_cast<void*>(expected), static_cast<void*>(p)) << "the eager order";
    held.push_back(p);
    if (clear) {
      EXPECT_TRUE(AllBytesAre(p, kElement, 0));
    } else {
      EXPECT_EQ(model.NextLink(), LinkOf(p)) << "the free-list link left in the block";
      EXPECT_TRUE(AllBytesAre(p + 8, kElement - 8, model.Tail(p)))
          << "bytes behind the link of " << static_cast<void*>(p) << " should be " << int{model.Tail(p)};
    }
  };
  auto free_one = [&] {
    const size_t at = random() % held.size();
    char* p = held[at];
    held[at] = held.back();
    held.pop_back();
    const auto tag = static_cast<unsigned char>(random() | 1);
    std::memset(p, tag, kElement);
    bucket.Free(p);
    model.Push(p, tag);
  };
  auto check_figures = [&] {
    ASSERT_EQ(model.FreeCount(), bucket.FreeCount());
    EXPECT_EQ(held.size(), bucket.InUseCount());
    EXPECT_EQ(static_cast<int64_t>(model.FreeCount()) * kElement, bucket.FreeBytes());
    bucket.Validate();
    EXPECT_EQ(static_cast<int>(model.FreeCount()), MemoryManager::CheckedBlocks().load());
    EXPECT_EQ(0, MemoryManager::CorruptionFlag().load());
  };
  auto step = [&](uint32_t free_percent, int n) {
    for (int i = 0; i < n && going(); ++i) {
      if (!held.empty() && random() % 100 < free_percent) {
        free_one();
      } else {
        alloc(random() % 8 == 0);
      }
      if (i % 1024 == 1023) check_figures();
    }
  };

  const uint32_t blocks = bucket.BlocksPerPool();
  // Some of the first pool used (all of it, and more, for the smallest
  // pools), with frees in between.
  step(30, static_cast<int>(blocks) + 2);
  ASSERT_TRUE(going());
  check_figures();

  // A refill by hand while free blocks and part of the fresh pool are left:
  // the new pool's blocks come first, then the old ones in their order.
  const uint32_t before = bucket.PoolCount();
  ASSERT_TRUE(bucket.Refill());
  EXPECT_EQ(before + 1, bucket.PoolCount());
  // The model learns the new pool from the block that comes next.
  refilled_by_hand = true;
  alloc(false);
  ASSERT_TRUE(going());
  step(20, static_cast<int>(blocks) / 2 + 1);
  ASSERT_TRUE(going());
  check_figures();

  // On until the bucket runs dry and refills itself twice.
  while (bucket.PoolCount() < before + 3 && going()) step(10, 256);
  step(40, 300);
  ASSERT_TRUE(going());
  check_figures();

  // Everything back: every block of every pool is free and checked.
  while (!held.empty()) free_one();
  check_figures();
  EXPECT_EQ(size_t{bucket.PoolCount()} * blocks, bucket.FreeCount());
}

TEST(MemoryFreshRun, HandOutOrderContentsAndFiguresMatchEagerThreading) {
  // The manager's size classes.
  CheckAgainstEagerThreading<8, 131072>();
  CheckAgainstEagerThreading<16, 262144>();
  CheckAgainstEagerThreading<32, 262144>();
  CheckAgainstEagerThreading<64, 524288>();
  CheckAgainstEagerThreading<128, 524288>();
  CheckAgainstEagerThreading<256, 1048576>();
  CheckAgainstEagerThreading<512, 2097152>();
  CheckAgainstEagerThreading<16384, 262144>();
  // A pool of one block (its pool must still be a large block: above 512
  // bytes), and the interpreter's stack-block geometry.
  CheckAgainstEagerThreading<512, 1024>();
  CheckAgainstEagerThreading<32768, 1048576>();
}

// The bucket keeps the addresses of its newest free blocks in an array of at
// most 65536 entries, the rest reached by their links. More blocks free than
// that, in a scattered order, with a refill by hand on top of them and frees
// and allocations mixed afterwards: the blocks still come back in free-list
// order with their links, and the figures and Validate still count them all.
TEST(MemoryFreshRun, MoreFreeBlocksThanTheBucketRemembersComeBackInOrder) {
  constexpr uint32_t kElement = 8;
  auto& bucket = FreshBucket<CBucket<kElement, 131072, 1>>();
  const uint32_t blocks = bucket.BlocksPerPool();
  EagerModel model(kElement, blocks);
  std::vector<char*> held;
  uint32_t seed = 7;
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  auto alloc = [&] {
    const bool refill = model.Empty();
    auto* p = static_cast<char*>(bucket.Alloc(false));
    ASSERT_NE(nullptr, p);
    if (refill) model.AddPool(static_cast<char*>(bucket.FindPool(p)));
    ASSERT_EQ(static_cast<void*>(model.Pop()), static_cast<void*>(p)) << "the free-list order";
    ASSERT_EQ(model.NextLink(), LinkOf(p)) << "the link left in the block";
    held.push_back(p);
  };
  auto free_one = [&] {
    const size_t at = random() % held.size();
    char* p = held[at];
    held[at] = held.back();
    held.pop_back();
    bucket.Free(p);
    model.Push(p, 0);
  };
  auto check_figures = [&] {
    ASSERT_EQ(model.FreeCount(), bucket.FreeCount());
    MemoryManager::CheckedBlocks().store(-1);
    bucket.Validate();
    EXPECT_EQ(static_cast<int>(model.FreeCount()), MemoryManager::CheckedBlocks().load());
  };

  // Five pools' worth handed out, then all of it back.
  for (uint32_t i = 0; i < 5 * blocks && !testing::Test::HasFailure(); ++i) alloc();
  ASSERT_FALSE(testing::Test::HasFailure());
  while (!held.empty()) free_one();
  ASSERT_GT(model.FreeCount(), 65536u);
  check_figures();
  // Down through the remembered blocks into the ones reached by links.
  for (int i = 0; i < 70000 && !testing::Test::HasFailure(); ++i) alloc();
  ASSERT_FALSE(testing::Test::HasFailure());
  check_figures();
  for (int i = 0; i < 20000; ++i) free_one();

  // A new pool on top of them: its blocks first, then the freed ones.
  ASSERT_TRUE(bucket.Refill());
  auto* p = static_cast<char*>(bucket.Alloc(false));
  model.AddPool(static_cast<char*>(bucket.FindPool(p)));
  ASSERT_EQ(static_cast<void*>(model.Pop()), static_cast<void*>(p));
  held.push_back(p);
  for (int i = 0; i < 300000 && !testing::Test::HasFailure(); ++i) {
    if (!held.empty() && random() % 100 < 35) {
      free_one();
    } else {
      alloc();
    }
  }
  ASSERT_FALSE(testing::Test::HasFailure());
  check_figures();
  while (!held.empty()) free_one();
  check_figures();
}

struct FigureCase {
  const char* name;
  int allocs;
  int frees;  // the first `frees` of the blocks, freed after all allocations
  uint32_t free_blocks;
  uint32_t pools;
};

TEST(MemoryFreshRun, FreeFiguresAndValidateCountUntouchedBlocksAsFree) {
  // 64-byte blocks, 63 to a pool.
  const FigureCase cases[] = {
      {"one block of a fresh pool", 1, 0, 62, 1},
      {"a few handed out, some back", 10, 3, 56, 1},
      {"all back", 10, 10, 63, 1},
      {"the pool used up", 63, 0, 0, 1},
      {"one into the second pool", 64, 0, 62, 2},
      {"the second pool partly used, first blocks back", 70, 20, 76, 2},
  };
  for (const FigureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto& bucket = FreshBucket<CBucket<64, 4096, 1>>();
    std::vector<void*> blocks;
    for (int i = 0; i < c.allocs; ++i) blocks.push_back(bucket.Alloc(false));
    for (int i = 0; i < c.frees; ++i) bucket.Free(blocks[static_cast<size_t>(i)]);
    EXPECT_EQ(c.pools, bucket.PoolCount());
    EXPECT_EQ(c.free_blocks, bucket.FreeCount());
    EXPECT_EQ(static_cast<uint32_t>(c.allocs - c.frees), bucket.InUseCount());
    EXPECT_EQ(int64_t{c.free_blocks} * 64, bucket.FreeBytes());
    MemoryManager::CheckedBlocks().store(-1);
    bucket.Validate();
    EXPECT_EQ(static_cast<int>(c.free_blocks), MemoryManager::CheckedBlocks().load());
    EXPECT_EQ(0, MemoryManager::CorruptionFlag().load());
  }
}

TEST(MemoryFreshRun, TheLowestBlockOfAPoolLinksToWhatWasFreeBeforeIt) {
  // Pools of 7 blocks (592 bytes each: a pool must be a large block). The
  // second pool comes by hand while one block of the first is free: its
  // lowest block links to that one, as when the pool's blocks were pushed on
  // top of the free list.
  auto& bucket = FreshBucket<CBucket<64, 512, 1>>();
  ASSERT_EQ(7u, bucket.BlocksPerPool());
  std::vector<char*> first;
  for (int i = 0; i < 7; ++i) first.push_back(static_cast<char*>(bucket.Alloc(false)));
  EXPECT_EQ(nullptr, LinkOf(first[6])) << "the lowest block of the first pool ends the list";
  bucket.Free(first[2]);
  ASSERT_TRUE(bucket.Refill());
  std::vector<char*> second;
  for (int i = 0; i < 7; ++i) second.push_back(static_cast<char*>(bucket.Alloc(false)));
  EXPECT_NE(bucket.FindPool(first[0]), bucket.FindPool(second[0]));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(second[static_cast<size_t>(i) + 1], LinkOf(second[static_cast<size_t>(i)]));
  EXPECT_EQ(first[2], LinkOf(second[6]));
  EXPECT_EQ(first[2], bucket.Alloc(false)) << "then the block that was free before";
  EXPECT_EQ(0u, bucket.FreeCount());
}

// The manager's own classes: storage from a pool's untouched part is zero for
// operator new and carries the pool's fill for the malloc form, and the
// class figures keep adding up (every block of every pool is in use or free).
struct ClassCase {
  size_t request;
  bool cleared;  // operator new, else the malloc form
};

TEST(MemoryFreshRun, BlocksOfANewPoolOfEveryClassThroughTheManager) {
  const ClassCase cases[] = {{8, true},   {16, false}, {24, true},  {64, false},   {100, true},
                             {256, false}, {500, true}, {512, false}, {16384, true}, {16384, false}};
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.request << (c.cleared ? " by operator new" : " by the malloc form"));
    std::vector<void*> blocks;
    auto take = [&] {
      void* p = c.cleared ? ::operator new(c.request) : MemoryManager_Malloc(c.request);
      blocks.push_back(p);
      return static_cast<char*>(p);
    };
    char* p = take();
    CBucketBase* bucket = MemoryManager::FindBucket(p);
    ASSERT_NE(nullptr, bucket);
    const uint32_t element = bucket->ElementSize();
    const int class_index = element == 16384 ? 7 : std::countr_zero(element) - 3;
    // Used up to the first block of a new pool.
    const uint32_t pools = Stats().classes[class_index].pools;
    const uint32_t bound = Stats().classes[class_index].free + 256;
    char* pool = nullptr;
    for (uint32_t i = 0; i <= bound && pool == nullptr; ++i) {
      p = take();
      if (Stats().classes[class_index].pools != pools) pool = static_cast<char*>(bucket->FindPoolOf(p));
    }
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(Address(FirstBlock(pool, element)) + uintptr_t{bucket->BlocksPerPool() - 1} * element, Address(p))
        << "the new pool's highest block comes first";
    for (int i = 0; i < 100; ++i) take();
    int checked = 0;
    for (void* block : blocks) {
      if (bucket->FindPoolOf(block) != pool) continue;
      ++checked;
      if (c.cleared) {
        ASSERT_TRUE(AllBytesAre(block, element, 0)) << block;
      } else {
        ASSERT_TRUE(AllBytesAre(static_cast<char*>(block) + 8, element - 8, 0x78)) << block;
      }
    }
    EXPECT_GE(checked, element == 16384 ? 15 : 101);

    const MemoryStats stats = Stats();
    const MemoryStats::Class& figures = stats.classes[class_index];
    EXPECT_EQ(uint64_t{figures.pools} * bucket->BlocksPerPool(), uint64_t{figures.in_use} + figures.free);
    int64_t free_bytes = 0;
    for (const MemoryStats::Class& k : stats.classes) free_bytes += int64_t{k.free} * k.element_size;
    EXPECT_EQ(free_bytes, MemoryManager::BucketFreeBytes());

    for (void* block : blocks) {
      if (c.cleared) {
        ::operator delete(block);
      } else {
        MemoryManager::Free(block);
      }
    }
  }
  MemoryManager::ValidateBuckets();
  EXPECT_EQ(0, MemoryManager::CorruptionFlag().load());
}

// Pages of a pool that the kernel has not faulted in yet (mincore).
class Residency {
 public:
  Residency() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {}
  size_t page() const { return page_; }
  bool Resident(const void* address) const {
    const uintptr_t at = Address(address) & ~uintptr_t{page_ - 1};
    unsigned char in_core = 0;
    if (mincore(reinterpret_cast<void*>(at), page_, &in_core) != 0) return true;
    return (in_core & 1) != 0;
  }

 private:
  size_t page_;
};

// A pool far above the system heap's mapping threshold, so it is always a
// fresh mapping: after n blocks are handed out, the pages of those blocks are
// in memory and every page below them (past the pool header) is not.
template <uint32_t kElement>
void CheckPagesStayUntouched(const std::vector<uint32_t>& steps) {
  SCOPED_TRACE(testing::Message() << kElement << "-byte blocks");
  constexpr uint32_t kPool = 64u << 20;
  const Residency memory;
  auto& bucket = FreshBucket<CBucket<kElement, kPool, 1>>();
  std::vector<char*> held;
  held.push_back(static_cast<char*>(bucket.Alloc(false)));
  auto* pool = static_cast<char*>(bucket.FindPool(held[0]));
  ASSERT_NE(nullptr, pool);
  char* first = FirstBlock(pool, kElement);
  const uintptr_t header_page_end = (Address(pool) | (memory.page() - 1)) + 1;
  for (uint32_t n : steps) {
    SCOPED_TRACE(testing::Message() << n << " blocks handed out");
    while (held.size() < n) held.push_back(static_cast<char*>(bucket.Alloc(false)));
    const char* lowest = held.back();
    ASSERT_EQ(first + size_t{bucket.BlocksPerPool() - n} * kElement, lowest);
    for (const char* block : held) ASSERT_TRUE(memory.Resident(block));
    int resident_below = 0;
    for (uintptr_t at = header_page_end; at + memory.page() <= Address(lowest); at += memory.page()) {
      if (memory.Resident(reinterpret_cast<void*>(at))) ++resident_below;
    }
    EXPECT_EQ(0, resident_below) << "pages below the blocks handed out";
  }
  // A block handed out again touches nothing new.
  bucket.Free(held.back());
  EXPECT_EQ(held.back(), bucket.Alloc(false));
  EXPECT_FALSE(memory.Resident(held.back() - memory.page()));
}

TEST(MemoryFreshRun, AFreshPoolsPagesAreTouchedOnlyAsItsBlocksAreHandedOut) {
  // Transparent huge pages would fault in 2 MB at a time.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  if (Residency().page() != 4096) GTEST_SKIP() << "written for 4 KB pages";
  CheckPagesStayUntouched<4096>({1, 2, 50, 1000});
  CheckPagesStayUntouched<256>({1, 17, 300, 5000});
}

}  // namespace
