/*
 * Checks an allocator that hands out memory by moving through a block. A request that doesn't fit
 * takes an overflow block and raises the target size by half, or to one and a half times the
 * request if that is still too small. Reset drops the overflow blocks and leaves one main block of
 * the target size. The fixture shuts the allocator down around each test, so the sizes below count
 * from zero.
 */
#include <cstdint>

#include "value/temp_string.h"
#include "value_fixture.h"

namespace value_test {
namespace {

using TempStringTest = ValueTest;

TEST_F(TempStringTest, FirstAllocationTakesAnOverflowBlock) {
  EXPECT_EQ(TempString_TargetSize(), 0u);
  void* p = TempString_Alloc(64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TempString_TargetSize(), 96u);  // 64 * 3 / 2
  EXPECT_EQ(TempString_BytesLeft(), 32u);
  EXPECT_EQ(TempString_OverflowBlockCount(), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
}

TEST_F(TempStringTest, AllocationsAreContiguousInsideABlock) {
  TempString_Alloc(64);
  char* a = static_cast<char*>(TempString_Alloc(16));
  char* b = static_cast<char*>(TempString_Alloc(8));
  EXPECT_EQ(b, a + 16);
  // The first request made a block of 96 bytes: 96 - 64 - 16 - 8 = 8.
  EXPECT_EQ(TempString_BytesLeft(), 8u);
  EXPECT_EQ(TempString_OverflowBlockCount(), 1);
}

TEST_F(TempStringTest, GiveBackOnlyForTheLatestAllocation) {
  TempString_Alloc(64);
  char* a = static_cast<char*>(TempString_Alloc(8));
  char* b = static_cast<char*>(TempString_Alloc(8));
  const size_t left = TempString_BytesLeft();
  TempString_Free(a);  // not the latest: nothing
  EXPECT_EQ(TempString_BytesLeft(), left);
  TempString_Free(b);
  EXPECT_EQ(TempString_BytesLeft(), left + 8);
  TempString_Free(b);  // already given back: nothing
  EXPECT_EQ(TempString_BytesLeft(), left + 8);
  // The returned bytes are handed out again at the same address.
  EXPECT_EQ(TempString_Alloc(8), b);
}

TEST_F(TempStringTest, OverflowGrowsTargetByHalfAndNextFrameUsesOneBlock) {
  TempString_Alloc(64);                 // target 96
  TempString_Alloc(64);                 // 32 left < 64: target 144
  EXPECT_EQ(TempString_TargetSize(), 144u);
  EXPECT_EQ(TempString_OverflowBlockCount(), 2);
  TempString_Alloc(1000);               // 144*3/2 = 216 < 1000: 1500
  EXPECT_EQ(TempString_TargetSize(), 1500u);

  TempString_Reset();
  EXPECT_EQ(TempString_OverflowBlockCount(), 0);
  EXPECT_EQ(TempString_MainCapacity(), 1500u);
  EXPECT_EQ(TempString_BytesLeft(), 1500u);
  // 10 * 128 = 1280 bytes fit in the 1500 of the main block, so neither an overflow block nor a
  // larger target is needed.
  for (int i = 0; i < 10; ++i) TempString_Alloc(128);
  EXPECT_EQ(TempString_OverflowBlockCount(), 0);
  EXPECT_EQ(TempString_TargetSize(), 1500u);

  // A frame that fits leaves the main block as it is.
  TempString_Reset();
  EXPECT_EQ(TempString_MainCapacity(), 1500u);
  EXPECT_EQ(TempString_BytesLeft(), 1500u);
}

TEST_F(TempStringTest, LockIsReentrant) {
  TempString_Lock();
  void* p = TempString_Alloc(8);
  // This thread still holds the lock here; a wait that blocked on its own lock would hang the
  // test.
  TempString_Wait();
  TempString_Unlock();
  EXPECT_NE(p, nullptr);
}

}  // namespace
}  // namespace value_test
