// Large blocks kept for reuse: a freed block of a megabyte or more serves
// the next request of about its size, counted as a new block, zeroed when
// asked, within the keeper's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "memory_test_support.h"

namespace {

using memory_test::Read32;
using memory_test::Stats;

constexpr size_t kMB = size_t{1} << 20;

class MemoryKeep : public ::testing::Test {
 protected:
  void SetUp() override { MemoryManager::ReleaseKeptBlocks(); }
  void TearDown() override { MemoryManager::ReleaseKeptBlocks(); }
};

TEST_F(MemoryKeep, AFreedBlockServesTheNextRequestOfAboutItsSize) {
  auto* first = static_cast<char*>(MemoryManager::Alloc(4 * kMB, nullptr, 0, false));
  ASSERT_NE(nullptr, first);
  std::memset(first, 0x5A, 4 * kMB);
  MemoryManager::Free(first);
  EXPECT_EQ(static_cast<int64_t>(4 * kMB), MemoryManager::KeptBlockBytes());

  const MemoryStats before = Stats();
  // A little smaller still fits; the header tells the new size.
  auto* second = static_cast<char*>(MemoryManager::Alloc(4 * kMB - 4096, nullptr, 0, true));
  ASSERT_EQ(first, second);
  EXPECT_EQ(0, MemoryManager::KeptBlockBytes());
  EXPECT_EQ(4 * kMB - 4096, Read32(second - 24));
  EXPECT_EQ(4 * kMB - 4096, MemoryManager::GetSize(second));
  EXPECT_EQ(before.large_blocks + 1, Stats().large_blocks);
  EXPECT_EQ(before.large_bytes + static_cast<int64_t>(4 * kMB - 4096), Stats().large_bytes);
  // Asked zeroed: every byte is, whatever the block held before.
  bool zero = true;
  for (size_t i = 0; i < 4 * kMB - 4096; ++i) zero = zero && second[i] == 0;
  EXPECT_TRUE(zero);
  MemoryManager::Free(second);
  // Its whole capacity goes back to the keeper, not the smaller size.
  EXPECT_EQ(static_cast<int64_t>(4 * kMB), MemoryManager::KeptBlockBytes());
}

TEST_F(MemoryKeep, RequestsTooBigOrMuchSmallerGetTheirOwnBlock) {
  void* kept = MemoryManager::Alloc(2 * kMB, nullptr, 0, false);
  ASSERT_NE(nullptr, kept);
  MemoryManager::Free(kept);
  struct Case {
    size_t size;
    const char* why;
  };
  const Case cases[] = {
      {2 * kMB + 1, "bigger than the kept block"},
      {kMB, "would waste half of it"},
  };
  for (const Case& c : cases) {
    void* p = MemoryManager::Alloc(c.size, nullptr, 0, false);
    ASSERT_NE(nullptr, p);
    EXPECT_NE(kept, p) << c.why;
    EXPECT_EQ(static_cast<int64_t>(2 * kMB), MemoryManager::KeptBlockBytes()) << c.why;
    MemoryManager::Free(p);
    // The freed request joins the keeper; drop it so the next case meets
    // only the first block.
    MemoryManager::ReleaseKeptBlocks();
    kept = MemoryManager::Alloc(2 * kMB, nullptr, 0, false);
    MemoryManager::Free(kept);
  }
}

TEST_F(MemoryKeep, SmallBlocksAreNeverKept) {
  void* p = MemoryManager::Alloc(kMB - 1, nullptr, 0, false);
  ASSERT_NE(nullptr, p);
  MemoryManager::Free(p);
  EXPECT_EQ(0, MemoryManager::KeptBlockBytes());
}

TEST_F(MemoryKeep, TheKeeperHoldsFourBlocksAndABoundedNumberOfBytesOldestOut) {
  std::vector<void*> blocks;
  for (size_t mb = 1; mb <= 5; ++mb) blocks.push_back(MemoryManager::Alloc(mb * kMB, nullptr, 0, false));
  for (void* p : blocks) MemoryManager::Free(p);
  // 1 MB went out first: 2 + 3 + 4 + 5 are kept.
  EXPECT_EQ(static_cast<int64_t>(14 * kMB), MemoryManager::KeptBlockBytes());

  // A 60 MB block pushes out the old ones until the total fits in 64 MB.
  void* big = MemoryManager::Alloc(60 * kMB, nullptr, 0, false);
  ASSERT_NE(nullptr, big);
  MemoryManager::Free(big);
  EXPECT_LE(MemoryManager::KeptBlockBytes(), static_cast<int64_t>(64 * kMB));
  EXPECT_EQ(static_cast<int64_t>(60 * kMB), MemoryManager::KeptBlockBytes())
      << "2, 3, 4 and 5 MB cannot stay beside 60 MB";

  // Anything above the bound is never kept.
  void* huge = MemoryManager::Alloc(65 * kMB, nullptr, 0, false);
  ASSERT_NE(nullptr, huge);
  MemoryManager::Free(huge);
  EXPECT_EQ(static_cast<int64_t>(60 * kMB), MemoryManager::KeptBlockBytes());
}

TEST_F(MemoryKeep, AKeptBlockIsNoLongerALiveBlock) {
  void* p = MemoryManager::Alloc(3 * kMB, nullptr, 0, false);
  ASSERT_NE(nullptr, p);
  MemoryManager::Free(p);
  EXPECT_FALSE(MemoryManager::IsAllocated(p));
  EXPECT_EQ(0u, MemoryManager::GetSize(p));
}

TEST_F(MemoryKeep, TheBestFittingBlockIsTaken) {
  void* a = MemoryManager::Alloc(8 * kMB, nullptr, 0, false);
  void* b = MemoryManager::Alloc(5 * kMB, nullptr, 0, false);
  void* c = MemoryManager::Alloc(6 * kMB, nullptr, 0, false);
  MemoryManager::Free(a);
  MemoryManager::Free(b);
  MemoryManager::Free(c);
  void* p = MemoryManager::Alloc(5 * kMB - 100, nullptr, 0, false);
  EXPECT_EQ(b, p);
  void* q = MemoryManager::Alloc(6 * kMB, nullptr, 0, false);
  EXPECT_EQ(c, q);
  EXPECT_EQ(static_cast<int64_t>(8 * kMB), MemoryManager::KeptBlockBytes());
  MemoryManager::Free(p);
  MemoryManager::Free(q);
}

}  // namespace
