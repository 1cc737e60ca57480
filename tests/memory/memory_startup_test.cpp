// Blocks allocated by static initialisers, before the pools are switched on,
// and the switch itself (this binary's test environment calls Enable, as
// engine start-up does).
#include <gtest/gtest.h>

#include "core/memory_manager.h"
#include "memory_test_support.h"

namespace {

using memory_test::Stats;

// Allocates during static initialisation, while the pools are still off, and keeps the results in
// a global until the tests run. The registered environment switches the pools on before the first
// test. One test then frees the early block through the ordinary Free and checks the large-block
// counters; the other shows that the same request now comes from a pool.
struct BeforeEnable {
  bool was_enabled = true;
  void* small = nullptr;
  void* from_buckets = nullptr;
  BeforeEnable() {
    was_enabled = MemoryManager::IsEnabled();
    small = MemoryManager::Alloc(16, nullptr, 0, true);
    from_buckets = MemoryManager::AllocFromBuckets(16, false);
  }
};
BeforeEnable g_before_enable;

class EnablePools : public ::testing::Environment {
 public:
  void SetUp() override { MemoryManager::Enable(); }
};
[[maybe_unused]] ::testing::Environment* const g_enable_pools =
    ::testing::AddGlobalTestEnvironment(new EnablePools);

TEST(MemoryStartup, BlocksFromBeforeEnableAreLargeBlocksAndFreeLater) {
  EXPECT_FALSE(g_before_enable.was_enabled);
  EXPECT_EQ(nullptr, g_before_enable.from_buckets) << "the pools serve nothing before Enable";
  void* small = g_before_enable.small;
  // The constructor runs once per process, so when the tests are repeated the pointer is already
  // null, cleared after the first Free.
  if (small == nullptr) GTEST_SKIP() << "freed by an earlier run of this test";
  EXPECT_TRUE(MemoryManager::IsAllocated(small));
  EXPECT_EQ(16u, MemoryManager::GetSize(small));
  EXPECT_EQ(nullptr, MemoryManager::FindBucket(small));

  const MemoryStats before = Stats();
  MemoryManager::Free(small);
  g_before_enable.small = nullptr;
  const MemoryStats after = Stats();
  EXPECT_EQ(before.large_blocks - 1, after.large_blocks);
  EXPECT_EQ(before.large_bytes - 16, after.large_bytes);
}

TEST(MemoryStartup, AfterEnableSmallRequestsComeFromThePools) {
  ASSERT_TRUE(MemoryManager::IsEnabled());
  void* p = MemoryManager::Alloc(16, nullptr, 0, true);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(16u, MemoryManager::GetPoolBlockSize(p));
  // IsAllocated answers for large blocks, so false is expected here although p is live.
  EXPECT_FALSE(MemoryManager::IsAllocated(p));
  MemoryManager::Free(p);
}

}  // namespace
