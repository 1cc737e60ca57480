// Allocation, free and reallocation through the manager: size classes, zero
// fill, large blocks and their header, aligned blocks, failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_bucket.h"
#include "core/memory_manager.h"
#include "memory_test_support.h"
#include "pal/system_heap.h"

namespace {

using memory_test::Address;
using memory_test::AllBytesAre;
using memory_test::ConsoleCapture;
using memory_test::OutOfMemoryRecorder;
using memory_test::Read32;
using memory_test::Stats;

// Zero is not treated as a failed allocation: neither the callback nor the console hears of it.
TEST(MemoryAlloc, SizeZeroGivesNullWithoutAReport) {
  OutOfMemoryRecorder oom;
  ConsoleCapture console;
  EXPECT_EQ(nullptr, MemoryManager::Alloc(0, nullptr, 0, true));
  EXPECT_EQ(0, OutOfMemoryRecorder::calls());
  EXPECT_TRUE(console.lines().empty());
}

// A requested size and the pool class expected to serve it.
struct SizeCase {
  size_t request;
  uint32_t pool_class;  // 0: a large block
};

// Classes double from 8 to 512, and a request goes to the first one that holds it: 9 takes 16, 257
// takes 512. Above 512 blocks are large, with one exception: exactly 16384 has a class of its own,
// while 16383 and 16385 do not use it.
TEST(MemoryAlloc, RequestsGoToTheSmallestClassThatHoldsThem) {
  const SizeCase cases[] = {{1, 8},       {8, 8},         {9, 16},     {16, 16},     {17, 32},
                            {64, 64},     {100, 128},     {256, 256},  {257, 512},   {512, 512},
                            {513, 0},     {16383, 0},     {16384, 16384}, {16385, 0}, {100000, 0}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.request);
    void* p = MemoryManager::Alloc(c.request, nullptr, 0, false);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.pool_class, MemoryManager::GetPoolBlockSize(p));
    if (c.pool_class != 0) {
      CBucketBase* bucket = MemoryManager::FindBucket(p);
      ASSERT_NE(nullptr, bucket);
      EXPECT_EQ(c.pool_class, bucket->GetSize());
      EXPECT_EQ(0u, Address(p) % c.pool_class) << "pool blocks are aligned to their class";
      // IsAllocated and GetSize speak for large blocks only. For a live pool block they answer
      // false and 0, so code that needs its size must ask GetPoolBlockSize.
      EXPECT_FALSE(MemoryManager::IsAllocated(p));
      EXPECT_EQ(0u, MemoryManager::GetSize(p));
    } else {
      EXPECT_EQ(nullptr, MemoryManager::FindBucket(p));
      EXPECT_TRUE(MemoryManager::IsAllocated(p));
      // A large block reports the size asked for, with no rounding.
      EXPECT_EQ(c.request, MemoryManager::GetSize(p));
    }
    MemoryManager::Free(p);
  }
}

TEST(MemoryAlloc, ClearZeroesTheWholeElementOfAPoolBlock) {
  for (size_t request : {size_t{9}, size_t{300}, size_t{16384}}) {
    SCOPED_TRACE(request);
    // Dirty a batch of blocks of the class, give them back, take them again.
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) {
      void* p = MemoryManager::Alloc(request, nullptr, 0, false);
      const uint32_t size = MemoryManager::GetPoolBlockSize(p);
      // Means size >= request, and also catches a 0, which would say that the block came from no
      // pool.
      ASSERT_GT(size, request - 1);
      std::memset(p, 0xAB, size);
      blocks.push_back(p);
    }
    for (void* p : blocks) MemoryManager::Free(p);
    blocks.clear();
    // Freed blocks are handed out again first, so this second batch gets memory that still holds
    // 0xAB.
    for (int i = 0; i < 40; ++i) {
      void* p = MemoryManager::Alloc(request, nullptr, 0, true);
      // The check covers the class size, not the request: for 9 bytes all 16 must be zero. Realloc
      // may later keep the pointer when growing to the class size, so the tail matters.
      EXPECT_TRUE(AllBytesAre(p, MemoryManager::GetPoolBlockSize(p), 0));
      blocks.push_back(p);
    }
    for (void* p : blocks) MemoryManager::Free(p);
  }
}

// Watches the pool count of the 16384 class (index 7) around each allocation and examines the
// block that made it rise.
TEST(MemoryAlloc, AFreshPoolOfAClassHandsOutItsHighestBlockFirst) {
  // Once the free blocks of the class are used up, a new pool comes.
  const uint32_t bound = Stats().classes[7].free + 32;
  std::vector<void*> blocks;
  bool seen = false;
  for (uint32_t i = 0; i < bound && !seen; ++i) {
    // Read before the allocation, since the comparison after it is what shows that this very
    // request brought the pool.
    const uint32_t pools = Stats().classes[7].pools;
    auto* p = static_cast<char*>(MemoryManager::Alloc(16384, nullptr, 0, false));
    ASSERT_NE(nullptr, p);
    blocks.push_back(p);
    if (Stats().classes[7].pools == pools) continue;
    seen = true;
    CBucketBase* bucket = MemoryManager::FindBucket(p);
    ASSERT_NE(nullptr, bucket);
    auto* pool = static_cast<char*>(bucket->FindPoolOf(p));
    ASSERT_NE(nullptr, pool);
    // The first block lies behind the 16-byte pool header, rounded up to a multiple of 16384. A
    // pool at 100000 would give 116399 before masking and 114688 after it.
    const uintptr_t first = (Address(pool) + 16 + 16383) & ~uintptr_t{16383};
    EXPECT_EQ(first + uintptr_t{bucket->BlocksPerPool() - 1} * 16384, Address(p));
  }
  EXPECT_TRUE(seen);
  for (void* p : blocks) MemoryManager::Free(p);
}

// Pins the 32-byte header in front of a large block: eight zero bytes at -32, the size at -24, and
// the two markers at -20 and -16. Other code finds these by offset from the user pointer, so the
// layout cannot move alone.
TEST(MemoryAlloc, LargeBlocksCarryTheHeaderAndAreCounted) {
  const MemoryStats before = Stats();
  auto* p = static_cast<char*>(MemoryManager::Alloc(1000, nullptr, 0, true));
  ASSERT_NE(nullptr, p);
  // Starts at 1 so that the check cannot pass on the initial value.
  uint64_t zero = 1;
  std::memcpy(&zero, p - 32, 8);
  EXPECT_EQ(0u, zero);
  EXPECT_EQ(1000u, Read32(p - 24));
  EXPECT_EQ(0xDEADC0DEu, Read32(p - 20));
  EXPECT_EQ(0xBAADB00Bu, Read32(p - 16));
  EXPECT_TRUE(AllBytesAre(p, 1000, 0));

  const MemoryStats during = Stats();
  EXPECT_EQ(before.large_blocks + 1, during.large_blocks);
  EXPECT_EQ(before.large_bytes + 1000, during.large_bytes);
  // The 32-bit figure is the low half of the 64-bit one.
  EXPECT_EQ(static_cast<uint32_t>(during.large_bytes), during.large_bytes32);
  EXPECT_GE(during.peak_bytes, during.large_bytes);

  MemoryManager::Free(p);
  const MemoryStats after = Stats();
  EXPECT_EQ(before.large_blocks, after.large_blocks);
  EXPECT_EQ(before.large_bytes, after.large_bytes);
  EXPECT_EQ(during.peak_bytes, after.peak_bytes) << "the peak stays";
}

// The size field takes at most 0x7FFFFFFF. One byte more is refused, and Alloc reports it with the
// requested size, while AllocRaw just returns null.
TEST(MemoryAlloc, SizesTheHeaderCannotHoldAreRefused) {
  OutOfMemoryRecorder oom;
  EXPECT_EQ(nullptr, MemoryManager::Alloc(size_t{0x80000000}, nullptr, 0, false));
  EXPECT_EQ(1, OutOfMemoryRecorder::calls());
  EXPECT_EQ("Memory allocation failed: Attempting to allocate 2147483648 bytes\n", OutOfMemoryRecorder::text());
  EXPECT_TRUE(OutOfMemoryRecorder::flag());

  // Adding the 32 header bytes to SIZE_MAX would wrap to 31, and to SIZE_MAX - 16 would wrap to
  // 15. Without a check before the sum, a tiny block would be returned for a huge request.
  EXPECT_EQ(nullptr, MemoryManager::AllocRaw(SIZE_MAX, false)) << "size + 32 wraps";
  EXPECT_EQ(nullptr, MemoryManager::AllocRaw(SIZE_MAX - 16, false));
  EXPECT_EQ(1, OutOfMemoryRecorder::calls()) << "AllocRaw reports nothing";

  // The largest size the field holds still works (not touched beyond the
  // header, so the system maps it lazily).
  const MemoryStats before = Stats();
  void* p = MemoryManager::AllocRaw(0x7FFFFFFF, false);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0x7FFFFFFFu, MemoryManager::GetSize(p));
  MemoryManager::Free(p);
  EXPECT_EQ(before.large_bytes, Stats().large_bytes);
}

// Asks for 2^40 bytes, far above what the size field holds, so the failure does not depend on how
// much memory the machine has.
TEST(MemoryAlloc, FailureCallsTheCallbackAfterTheReport) {
  OutOfMemoryRecorder oom;
  ConsoleCapture console;
  EXPECT_EQ(nullptr, MemoryManager::Alloc(size_t{1} << 40, nullptr, 0, true));
  EXPECT_EQ(1, OutOfMemoryRecorder::calls());
  EXPECT_EQ("Memory allocation failed: Attempting to allocate 1099511627776 bytes\n", OutOfMemoryRecorder::text());
  EXPECT_TRUE(console.Contains("Peak memory used = ")) << "the memory report comes first";
  // AllocAligned reports nothing.
  EXPECT_EQ(nullptr, MemoryManager::AllocAligned(size_t{1} << 40));
  EXPECT_EQ(1, OutOfMemoryRecorder::calls());
}

// With no callback installed even the memory report is left out. The test relies on earlier tests
// having removed theirs.
TEST(MemoryAlloc, FailureWithoutACallbackReportsNothing) {
  ConsoleCapture console;
  EXPECT_EQ(nullptr, MemoryManager::Alloc(size_t{1} << 40, nullptr, 0, true));
  EXPECT_TRUE(console.lines().empty());
}

// Throws an int, which a handler for std::exception alone would not catch.
void ThrowingCallback(const char*, bool) { throw 42; }

TEST(MemoryAlloc, AThrowingCallbackDoesNotEscape) {
  MemoryManager::SetOutOfMemoryCallback(&ThrowingCallback);
  // Starts as a non-null value, so the null seen below must have been returned by Alloc.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_NO_THROW(p = MemoryManager::Alloc(size_t{1} << 40, nullptr, 0, true));
  EXPECT_EQ(nullptr, p);
  // The callback belongs to the whole manager, so it is removed here before another test can run
  // into it.
  MemoryManager::SetOutOfMemoryCallback(nullptr);
}

TEST(MemoryAlloc, FailCountdownFailsTheNthRequest) {
  // A pool refill counts as a request too: let the class have its pool first.
  MemoryManager::Free(MemoryManager::Alloc(24, nullptr, 0, true));
  // With a countdown of 2 the first request passes and the second fails. It fires once: the third
  // request passes again without a reset.
  MemoryManager::SetFailCountdown(2);
  void* first = MemoryManager::Alloc(24, nullptr, 0, true);
  void* second = MemoryManager::Alloc(24, nullptr, 0, true);
  void* third = MemoryManager::Alloc(24, nullptr, 0, true);
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, second);
  EXPECT_NE(nullptr, third);
  MemoryManager::Free(first);
  MemoryManager::Free(third);
  // Zero switches the countdown off for the tests that follow.
  MemoryManager::SetFailCountdown(0);
}

TEST(MemoryFree, NullIsIgnored) {
  const MemoryStats before = Stats();
  MemoryManager::Free(nullptr);
  EXPECT_EQ(before.large_blocks, Stats().large_blocks);
}

// Free also accepts a block that came straight from malloc and hands it to the system heap.
TEST(MemoryFree, ABlockOfTheSystemHeapGoesBackToIt) {
  // Big enough to be mapped on its own, so the heap's figure shows it.
  constexpr size_t kBytes = size_t{8} << 20;
  const int64_t before = pal::SystemHeapBytesInUse();
  void* foreign = std::malloc(kBytes);
  ASSERT_NE(nullptr, foreign);
  EXPECT_GE(pal::SystemHeapBytesInUse(), before + static_cast<int64_t>(kBytes));
  EXPECT_FALSE(MemoryManager::IsAllocated(foreign));
  MemoryManager::Free(foreign);
  // Compared with a margin of the full 8 MB, not for equality, since other small allocations may
  // shift the figure meanwhile.
  EXPECT_LT(pal::SystemHeapBytesInUse(), before + static_cast<int64_t>(kBytes));
}

// Only the start of a block can be freed. An address 8 bytes into a 64-byte block is reported and
// ignored, because putting it on the free list would later hand out overlapping memory.
TEST(MemoryFree, AnAddressInsideAPoolBlockIsLeftAlone) {
  auto* p = static_cast<char*>(MemoryManager::Alloc(64, nullptr, 0, true));
  {
    ConsoleCapture console;
    MemoryManager::Free(p + 8);
    EXPECT_TRUE(console.Contains("not the start of a block"));
  }
  // Counted without the capture, whose lines take memory of their own.
  const MemoryStats before = Stats();
  MemoryManager::Free(p + 8);
  EXPECT_EQ(nullptr, MemoryManager::FreeToPool(p + 8));
  // Index 3 is the 64-byte class. Two attempts with the inner address have left its count alone;
  // the free of p itself then lowers it by one.
  EXPECT_EQ(before.classes[3].in_use, Stats().classes[3].in_use);
  MemoryManager::Free(p);
  EXPECT_EQ(before.classes[3].in_use - 1, Stats().classes[3].in_use);
}

// FreeToPool returns the bucket that took the block, here the 32-byte class at index 2. For a
// large block it returns null and frees nothing, so the caller still owns it.
TEST(MemoryFree, FreeToPoolGivesTheBlockToItsBucket) {
  void* p = MemoryManager::Alloc(32, nullptr, 0, true);
  const MemoryStats before = Stats();
  CBucketBase* bucket = MemoryManager::FreeToPool(p);
  ASSERT_NE(nullptr, bucket);
  EXPECT_EQ(32u, bucket->GetSize());
  EXPECT_EQ(before.classes[2].in_use - 1, Stats().classes[2].in_use);

  void* large = MemoryManager::Alloc(2000, nullptr, 0, true);
  EXPECT_EQ(nullptr, MemoryManager::FreeToPool(large));
  EXPECT_TRUE(MemoryManager::IsAllocated(large)) << "left alone";
  MemoryManager::Free(large);
}

// The request of 100 lands in the 128 class, and the whole element is zero, as with a clearing
// Alloc.
TEST(MemoryRealloc, NullPointerIsAZeroFilledAlloc) {
  auto* p = static_cast<unsigned char*>(MemoryManager::Realloc(nullptr, 100));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(128u, MemoryManager::GetPoolBlockSize(p));
  EXPECT_TRUE(AllBytesAre(p, 128, 0));
  MemoryManager::Free(p);
}

// A 9-byte request sits in a 16-byte element, so asking for 16 matches what the block already has
// and nothing moves. A large block is compared by its exact size.
TEST(MemoryRealloc, TheBlocksOwnSizeKeepsThePointer) {
  void* pool = MemoryManager::Alloc(9, nullptr, 0, true);
  EXPECT_EQ(pool, MemoryManager::Realloc(pool, 16)) << "the class size, not the request";
  void* large = MemoryManager::Alloc(1000, nullptr, 0, true);
  EXPECT_EQ(large, MemoryManager::Realloc(large, 1000));
  MemoryManager::Free(pool);
  MemoryManager::Free(large);
}

// Null is the normal result here, not a failure: the block is gone. The 40-byte block counts in
// the 64 class, index 3.
TEST(MemoryRealloc, SizeZeroFreesTheBlock) {
  void* pool = MemoryManager::Alloc(40, nullptr, 0, true);
  void* large = MemoryManager::Alloc(3000, nullptr, 0, true);
  const MemoryStats before = Stats();
  EXPECT_EQ(nullptr, MemoryManager::Realloc(pool, 0));
  EXPECT_EQ(nullptr, MemoryManager::Realloc(large, 0));
  const MemoryStats after = Stats();
  EXPECT_EQ(before.classes[3].in_use - 1, after.classes[3].in_use);
  EXPECT_EQ(before.large_blocks - 1, after.large_blocks);
}

TEST(MemoryRealloc, MovesCopyTheOldBytesAndZeroTheRest) {
  struct Case {
    size_t from;
    size_t to;
  };
  // The pairs cover pool to pool both ways, pool to large and back, and both directions through
  // the separate 16384 class.
  const Case cases[] = {{20, 100}, {100, 20}, {300, 5000}, {5000, 300}, {1000, 16384}, {16384, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(c.from, nullptr, 0, true));
    for (size_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    // For a pool block the old size is its class size, since a move may carry over the whole
    // element. From 20 to 100 the old size is 32, so the zero check covers bytes 32 to 99.
    const size_t old_size = MemoryManager::GetPoolBlockSize(p) ? MemoryManager::GetPoolBlockSize(p) : c.from;
    auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, c.to));
    ASSERT_NE(nullptr, q);
    const size_t kept = c.from < c.to ? c.from : c.to;
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 7 + 1), q[i]) << i;
    if (c.to > old_size) {
      EXPECT_TRUE(AllBytesAre(q + old_size, c.to - old_size, 0));
    }
    MemoryManager::Free(q);
  }
}

// A large block grown step by step, as a container that appends does: each
// step keeps the bytes, reads zero past them, and counts only the new bytes;
// a kept block handed out again grows inside its capacity first.
TEST(MemoryRealloc, GrowingALargeBlockKeepsItsBytesAndCountsTheNewOnes) {
  // The first entry is the starting size and is skipped in the loop. The others include a growth
  // by a single byte, 70000 to 70001, and by one 4096-byte page.
  const size_t steps[] = {20000, 70000, 70001, size_t{2} << 20, (size_t{2} << 20) + 4096, size_t{3} << 20};
  auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(steps[0], nullptr, 0, true));
  ASSERT_NE(nullptr, p);
  for (size_t i = 0; i < steps[0]; ++i) p[i] = static_cast<unsigned char>(i * 13 + 5);
  size_t size = steps[0];
  for (size_t to : steps) {
    if (to == size) continue;
    SCOPED_TRACE(testing::Message() << size << " -> " << to);
    const MemoryStats step = Stats();
    auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, to));
    ASSERT_NE(nullptr, q);
    // The first 20000 bytes keep their own pattern through all the steps, so a wrong copy at any
    // step shows up here.
    for (size_t i = 0; i < steps[0]; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 13 + 5), q[i]) << i;
    // On the first step this range is empty, as size still equals steps[0].
    EXPECT_TRUE(AllBytesAre(q + steps[0], size - steps[0], 0x77)) << "written after the first step";
    EXPECT_TRUE(AllBytesAre(q + size, to - size, 0));
    EXPECT_EQ(to, MemoryManager::GetSize(q));
    const MemoryStats now = Stats();
    EXPECT_EQ(step.large_blocks, now.large_blocks);
    // Growing must not count the block twice: 20000 to 70000 adds 50000 bytes, and the number of
    // large blocks stays the same.
    EXPECT_EQ(step.large_bytes + static_cast<int64_t>(to - size), now.large_bytes);
    EXPECT_GE(now.peak_bytes, now.large_bytes);
    // The new bytes written: the next step must keep them and zero only what
    // lies past them.
    std::memset(q + size, 0x77, to - size);
    p = q;
    size = to;
  }
  const MemoryStats held = Stats();
  MemoryManager::Free(p);
  const MemoryStats after = Stats();
  EXPECT_EQ(held.large_blocks - 1, after.large_blocks);
  EXPECT_EQ(held.large_bytes - static_cast<int64_t>(size), after.large_bytes);

  // A block the keeper hands out again may be larger than asked for; growing
  // it within that room keeps the pointer's bytes all the same.
  void* big = MemoryManager::Alloc(size_t{4} << 20, nullptr, 0, false);
  MemoryManager::Free(big);
  auto* again = static_cast<unsigned char*>(MemoryManager::Alloc((size_t{4} << 20) - 65536, nullptr, 0, true));
  ASSERT_NE(nullptr, again);
  std::memset(again, 0x3C, (size_t{4} << 20) - 65536);
  auto* grown = static_cast<unsigned char*>(MemoryManager::Realloc(again, size_t{4} << 20));
  ASSERT_NE(nullptr, grown);
  EXPECT_TRUE(AllBytesAre(grown, (size_t{4} << 20) - 65536, 0x3C));
  // The last 64 KB were outside the earlier request, so they must read zero even if they were
  // already part of the same block.
  EXPECT_TRUE(AllBytesAre(grown + (size_t{4} << 20) - 65536, 65536, 0));
  MemoryManager::Free(grown);
}

TEST(MemoryRealloc, AFailedMoveLeavesTheOldBlockValid) {
  auto* p = static_cast<char*>(MemoryManager::Alloc(700, nullptr, 0, true));
  std::strcpy(p, "still here");
  const MemoryStats before = Stats();
  // A countdown of 1 fails the very next request, which is the new block Realloc asks for. The old
  // block must not be freed before that request has succeeded.
  MemoryManager::SetFailCountdown(1);
  EXPECT_EQ(nullptr, MemoryManager::Realloc(p, 5000));
  MemoryManager::SetFailCountdown(0);
  EXPECT_STREQ("still here", p);
  EXPECT_EQ(before.large_blocks, Stats().large_blocks);
  MemoryManager::Free(p);
}

// The pointer may lie past the start of its large block, so Realloc has to find the true start to
// free it. The block count at the end of each round shows that nothing was left behind.
TEST(MemoryRealloc, AnAlignedBlockMovesIntoAPlainOne) {
  // Several, so that some had to move from their large block's start.
  for (int i = 0; i < 8; ++i) {
    const MemoryStats before = Stats();
    auto* p = static_cast<char*>(MemoryManager::AllocAligned(1000 + 16 * i));
    std::memset(p, 0x5A, 1000);
    auto* q = static_cast<char*>(MemoryManager::Realloc(p, 3000));
    ASSERT_NE(nullptr, q);
    EXPECT_TRUE(AllBytesAre(q, 1000, 0x5A));
    EXPECT_EQ(3000u, MemoryManager::GetSize(q));
    MemoryManager::Free(q);
    EXPECT_EQ(before.large_blocks, Stats().large_blocks);
  }
}

// The threadsafe style runs the death test in a freshly started process, not in a plain fork of
// this one.
TEST(MemoryRealloc, APointerTheManagerDidNotAllocateIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Passing &local[4] leaves 32 zero bytes of the array in front of the pointer, as many as a
  // header takes, so a look for the markers stays inside the array and finds none.
  uint64_t local[8] = {};
  // The console is sent to stderr because EXPECT_DEATH matches its pattern against what the dying
  // process writes there.
  EXPECT_DEATH(
      {
        Console_SetOutputCallback([](const char* text) { std::fputs(text, stderr); });
        MemoryManager::Realloc(&local[4], 8);
      },
      "Why are we reallocing a block that we didn't alloc\\?!");
}

TEST(MemoryAligned, BlocksAreAlignedZeroFilledAndFreed) {
  EXPECT_EQ(nullptr, MemoryManager::AllocAligned(0));
  // An aligned request needs up to 127 extra bytes, and 512 is the limit for the small pools. So
  // 129 needs 256 and stays in a pool, while 400 needs 527 and becomes a large block.
  for (size_t size : {size_t{1}, size_t{64}, size_t{129}, size_t{400}, size_t{600}, size_t{5000}, size_t{100000}}) {
    SCOPED_TRACE(size);
    // Leave dirty memory behind for the aligned block to reuse.
    void* dirty = MemoryManager::AllocRaw(size + 127, false);
    std::memset(dirty, 0xCD, size + 127);
    MemoryManager::Free(dirty);

    const MemoryStats before = Stats();
    void* p = MemoryManager::AllocAligned(size);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, Address(p) % 128);
    EXPECT_TRUE(AllBytesAre(p, size, 0));
    const bool large = size + 127 > 512;
    EXPECT_EQ(large, MemoryManager::IsAllocated(p) || MemoryManager::GetPoolBlockSize(p) == 0);
    if (large) {
      // At least the size, not equal to it, because the block may include room for the alignment.
      EXPECT_GE(MemoryManager::GetSize(p), size);
    }
    MemoryManager::Free(p);
    EXPECT_EQ(before.large_blocks, Stats().large_blocks);
  }
}

// Counts the page faults of the whole process that needed no disk access; a difference of two
// readings shows how many pages were newly touched.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

TEST(MemoryAligned, ABigNewBlockIsClearedWithoutTouchingItsPages) {
  // 48 MB, above the system allocator's largest heap request: fresh pages the
  // system clears on first touch. Clearing them by hand would fault in all
  // 12,288 of them.
  constexpr size_t kSize = size_t{48} << 20;
  const long before = MinorFaults();
  auto* p = static_cast<unsigned char*>(MemoryManager::AllocAlignedTo(kSize, 64));
  // Taken before any check reads the block, since those reads fault pages in themselves.
  const long faults = MinorFaults() - before;
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, Address(p) % 64);
  // The limit leaves room for faults from elsewhere in the process and is still far below the
  // 12,288 that clearing by hand would cause.
  EXPECT_LT(faults, 256);
  EXPECT_TRUE(AllBytesAre(p, 4096, 0));
  EXPECT_TRUE(AllBytesAre(p + kSize / 2, 4096, 0));
  EXPECT_TRUE(AllBytesAre(p + kSize - 4096, 4096, 0));
  MemoryManager::Free(p);
}

// A block moved up to its alignment has a marker at -8 and the distance at -4, with the top bit
// set. Moved by 96 bytes, it holds 0x80000060, and the low 31 bits lead back to the start, whose
// own header must be intact.
TEST(MemoryAligned, MovedBlocksCarryTheMarker) {
  // Among a few large aligned blocks some must have moved from their start.
  std::vector<void*> blocks;
  int moved = 0;
  // The sizes differ by 16 so that the blocks' starts do not all happen to be aligned already.
  for (int i = 0; i < 16; ++i) {
    auto* p = static_cast<char*>(MemoryManager::AllocAligned(1000 + 16 * i));
    if (Read32(p - 8) == 0x1234ABCDu) {
      ++moved;
      const uint32_t distance = Read32(p - 4);
      EXPECT_NE(0u, distance & 0x80000000u);
      const char* base = p - (distance & 0x7FFFFFFF);
      EXPECT_EQ(0xDEADC0DEu, Read32(base - 20));
      EXPECT_EQ(0xBAADB00Bu, Read32(base - 16));
    }
    blocks.push_back(p);
  }
  EXPECT_GT(moved, 0);
  for (void* p : blocks) MemoryManager::Free(p);
}

TEST(MemoryAligned, AnyPowerOfTwoAlignment) {
  for (size_t alignment : {size_t{16}, size_t{256}, size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(alignment);
    for (size_t size : {size_t{3}, size_t{200}, size_t{70000}}) {
      void* p = MemoryManager::AllocAlignedTo(size, alignment);
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(0u, Address(p) % alignment);
      MemoryManager::Free(p);
    }
  }
  // Zero and 24 are not powers of two; 2^31 is one, but it is too large and is refused as well.
  EXPECT_EQ(nullptr, MemoryManager::AllocAlignedTo(10, 0));
  EXPECT_EQ(nullptr, MemoryManager::AllocAlignedTo(10, 24));
  EXPECT_EQ(nullptr, MemoryManager::AllocAlignedTo(10, size_t{1} << 31));
}

TEST(MemoryThinForms, CallocMallocStrDup) {
  auto* c = static_cast<unsigned char*>(MemoryManager_Calloc(10, 30));
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(AllBytesAre(c, 300, 0));
  MemoryManager::Free(c);

  {
    OutOfMemoryRecorder oom;
    // The true product does not fit in size_t. Multiplying unchecked would wrap and return a block
    // smaller than the caller believes; the failure is reported through the callback like any
    // other.
    EXPECT_EQ(nullptr, MemoryManager_Calloc(SIZE_MAX / 2, 3)) << "an overflowing product fails";
    EXPECT_EQ(1, OutOfMemoryRecorder::calls());
  }

  void* m = MemoryManager_Malloc(50);
  EXPECT_EQ(64u, MemoryManager::GetPoolBlockSize(m));
  MemoryManager::Free(m);

  char* s = MemoryManager_StrDup("hello");
  EXPECT_STREQ("hello", s);
  MemoryManager::Free(s);
  EXPECT_EQ(nullptr, MemoryManager_StrDup(nullptr));

  void* r = MemoryManager_Malloc(10);
  // Takes the address of the pointer and updates it. Despite the name the block can move: from the
  // 16-byte class to 600 bytes it has to leave its pool.
  MemoryManager_ReallocInPlace(&r, 600);
  EXPECT_EQ(600u, MemoryManager::GetSize(r));
  r = MemoryManager_Realloc(r, 0);
  EXPECT_EQ(nullptr, r);
}

}  // namespace
