// The size-class pools on buckets of the tests' own (fresh pools), the pool
// registry and the free-list check.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "core/memory_bucket.h"
#include "core/memory_manager.h"
#include "memory_test_support.h"

namespace {

using memory_test::Address;
using memory_test::AllBytesAre;
using memory_test::FreshBucket;

// Checks how one class carves a new pool, from the first block to the last, and that the request
// after the last one brings a second pool. The bucket must be fresh, as earlier blocks would
// change the order and the counts.
template <uint32_t kElement, uint32_t kPool>
void CheckFreshPool() {
  auto& bucket = FreshBucket<CBucket<kElement, kPool, 1>>();
  SCOPED_TRACE(kElement);
  // One element fewer than the pool size would hold: 262144 / 16384 - 1 gives 15 blocks.
  const uint32_t blocks = kPool / kElement - 1;
  EXPECT_EQ(blocks, bucket.BlocksPerPool());

  auto* first = static_cast<char*>(bucket.Alloc(false));
  ASSERT_NE(nullptr, first);
  auto* pool = static_cast<char*>(bucket.FindPool(first));
  ASSERT_NE(nullptr, pool);
  // Beyond kPool, a pool takes 16 bytes for its header and one element as room for aligning the
  // first block.
  EXPECT_EQ(kPool + kElement + 16, MemoryManager::GetSize(pool)) << "bytes taken for one pool";
  EXPECT_EQ(&bucket, MemoryManager::FindBucket(first));
  CBucketBase* owner = nullptr;
  std::memcpy(&owner, pool + 8, sizeof owner);
  EXPECT_EQ(&bucket, owner) << "the pool header names its bucket";

  // The first address behind the header that is a multiple of the element size; the mask works
  // because each class is a power of two.
  const uintptr_t carve = (Address(pool) + 16 + kElement - 1) & ~uintptr_t{kElement - 1};
  EXPECT_EQ(carve + uintptr_t{blocks - 1} * kElement, Address(first)) << "the highest block comes first";
  // The first 8 bytes held the link to the next free block, so the fill shows from byte 8 on. For
  // the 8-byte class this range is empty.
  EXPECT_TRUE(AllBytesAre(first + 8, kElement - 8, 0x78)) << "behind the free-list link, the pool's fill";

  char* previous = first;
  for (uint32_t i = 1; i < blocks; ++i) {
    auto* block = static_cast<char*>(bucket.Alloc(false));
    ASSERT_EQ(previous - kElement, block) << i;
    previous = block;
  }
  EXPECT_EQ(carve, Address(previous)) << "the lowest block is the first aligned address";
  EXPECT_EQ(blocks, bucket.InUseCount());
  EXPECT_EQ(0u, bucket.FreeCount());

  // The first pool is used up, so this request must bring another. It asks for clearing, which has
  // to cover the link bytes too.
  auto* next = static_cast<char*>(bucket.Alloc(true));
  ASSERT_NE(nullptr, next);
  EXPECT_NE(pool, bucket.FindPool(next)) << "a second pool";
  EXPECT_TRUE(AllBytesAre(next, kElement, 0));
  EXPECT_EQ(blocks - 1, bucket.FreeCount());
  EXPECT_EQ(int64_t{blocks - 1} * kElement, bucket.FreeBytes());
}

TEST(MemoryBucket, FreshPoolsOfEveryClassGeometry) {
  CheckFreshPool<8, 131072>();
  CheckFreshPool<16, 262144>();
  CheckFreshPool<32, 262144>();
  CheckFreshPool<64, 524288>();
  CheckFreshPool<128, 524288>();
  CheckFreshPool<256, 1048576>();
  CheckFreshPool<512, 2097152>();
  CheckFreshPool<16384, 262144>();
}

// Blocks a and b are freed in that order, so b, at the head of the free list, comes back first.
TEST(MemoryBucket, FreedBlocksComeBackLastInFirstOut) {
  auto& bucket = FreshBucket<CBucket<64, 4096, 1>>();
  void* a = bucket.Alloc(false);
  void* b = bucket.Alloc(false);
  EXPECT_TRUE(bucket.Free(a));
  EXPECT_TRUE(bucket.Free(b));
  EXPECT_EQ(b, bucket.Alloc(false));
  EXPECT_EQ(a, bucket.Alloc(false));
  EXPECT_EQ(2u, bucket.InUseCount());
}

// A pool is itself a large block of the manager, so its start address must not be taken for one of
// its blocks. The registered range therefore begins one byte later and runs through the last byte
// taken.
TEST(MemoryBucket, APoolsOwnStartIsNotInsideIt) {
  auto& bucket = FreshBucket<CBucket<64, 4096, 1>>();
  auto* block = static_cast<char*>(bucket.Alloc(false));
  auto* pool = static_cast<char*>(bucket.FindPool(block));
  ASSERT_NE(nullptr, pool);
  EXPECT_EQ(nullptr, MemoryManager::FindBucket(pool));
  EXPECT_EQ(&bucket, MemoryManager::FindBucket(pool + 1));
  EXPECT_EQ(&bucket, MemoryManager::FindBucket(pool + bucket.PoolTakenBytes() - 1)) << "the last byte is inside";
  EXPECT_NE(&bucket, MemoryManager::FindBucket(pool + bucket.PoolTakenBytes()));
  // FindBucket accepts addresses in the header after the first byte, but the bucket's own FindPool
  // is stricter and starts behind it.
  EXPECT_EQ(nullptr, bucket.FindPool(pool + 15)) << "the pool header holds no block";
}

TEST(MemoryBucket, ValidateCountsTheFreeBlocks) {
  auto& bucket = FreshBucket<CBucket<32, 1024, 1>>();
  void* blocks[10];
  for (void*& b : blocks) b = bucket.Alloc(false);
  for (int i = 0; i < 4; ++i) bucket.Free(blocks[i]);
  bucket.Validate();
  // A pool of this geometry has 1024 / 32 - 1 = 31 blocks; with ten taken and four given back, 25
  // are free, and Validate must have walked just those.
  EXPECT_EQ(static_cast<int>(bucket.FreeCount()), MemoryManager::CheckedBlocks().load());
  EXPECT_EQ(0, MemoryManager::CorruptionFlag().load());
  MemoryManager::ValidateBuckets();
  EXPECT_EQ(0, MemoryManager::CorruptionFlag().load());
}

TEST(MemoryBucket, AFreeBlockOutsideEveryPoolIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static CBucket<32, 1024, 1> bucket;
  alignas(32) static char stray[32];
  EXPECT_DEATH(
      {
        Console_SetOutputCallback([](const char* text) { std::fputs(text, stderr); });
        bucket.Free(bucket.Alloc(false));
        bucket.Free(stray);
        bucket.Validate();
      },
      "Heap corruption");
}

TEST(MemoryRegistry, LookupsStayRightWhileInsertsShiftTheEntries) {
  // Pools made up in static memory, entered from the highest address down so
  // that every insert shifts the entries above it while a reader looks up.
  auto& owner = FreshBucket<CBucket<8, 48, 1>>();
  // 48 bytes of pool, 8 for one element and 16 for the header.
  constexpr size_t kSpan = 72;  // the bytes one pool of that geometry takes
  constexpr int kPools = 200;
  auto* arena = static_cast<char*>(std::malloc(kPools * kSpan));  // never freed: it stays registered
  CBucketBase* owner_pointer = &owner;
  // The lookup reads the bucket from offset 8 of the pool header, so each made-up pool needs this
  // pointer before it is registered.
  for (int i = 0; i < kPools; ++i) std::memcpy(arena + i * kSpan + 8, &owner_pointer, sizeof owner_pointer);

  void* small = MemoryManager::Alloc(24, nullptr, 0, true);
  void* large = MemoryManager::Alloc(5000, nullptr, 0, true);
  CBucketBase* small_bucket = MemoryManager::FindBucket(small);
  ASSERT_NE(nullptr, small_bucket);

  // The lowest pool index registered so far. The writer stores it after the insert and the reader
  // loads it before the lookup, so any index at or above the loaded value must be found.
  std::atomic<int> entered_from{kPools};
  std::atomic<bool> done{false};
  std::atomic<int> errors{0};
  std::atomic<long> lookups{0};
  std::thread reader([&] {
    uint32_t x = 12345;
    // Runs for at least 1000 lookups, even if all inserts are done before this thread gets going.
    while (!done.load(std::memory_order_acquire) || lookups.load() < 1000) {
      const int from = entered_from.load(std::memory_order_acquire);
      x = x * 1103515245u + 12345u;
      const int i = static_cast<int>((x >> 8) % kPools);
      char* start = arena + i * kSpan;
      CBucketBase* found = MemoryManager::FindBucket(start + 16);
      // A pool below the loaded index may or may not be registered by now, so nothing is expected
      // of it.
      if (i >= from && found != &owner) errors.fetch_add(1);
      // The start is outside its own pool, and the pool below ends one byte before it, so null is
      // right at any moment of the inserting.
      if (MemoryManager::FindBucket(start) != nullptr) errors.fetch_add(1);
      if (MemoryManager::FindBucket(small) != small_bucket) errors.fetch_add(1);
      if (MemoryManager::FindBucket(large) != nullptr) errors.fetch_add(1);
      lookups.fetch_add(1);
    }
  });
  for (int i = kPools - 1; i >= 0; --i) {
    char* start = arena + i * kSpan;
    // The end address is inclusive, hence the - 1; the next pool starts right behind it.
    MemoryManager::RegisterPool(start, start + kSpan - 1);
    entered_from.store(i, std::memory_order_release);
    if (i % 20 == 0) std::this_thread::yield();
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(0, errors.load());

  // With the writer finished, both edges of each entry are checked, which would show an entry lost
  // or cut short while shifting.
  for (int i = 0; i < kPools; ++i) {
    char* start = arena + i * kSpan;
    ASSERT_EQ(&owner, MemoryManager::FindBucket(start + 1)) << i;
    ASSERT_EQ(&owner, MemoryManager::FindBucket(start + kSpan - 1)) << i;
  }
  EXPECT_EQ(small_bucket, MemoryManager::FindBucket(small));
  MemoryManager::Free(small);
  MemoryManager::Free(large);
}

}  // namespace
