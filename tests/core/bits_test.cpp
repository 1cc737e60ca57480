/*
 * Checks the bit, compare, search and sleep helpers at their edges: zero, the top bit, an empty
 * range and a null string. The tests share no state, so their order does not matter.
 */
#include "core/bits.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(BitsTest, NextPowerOfTwo) {
  struct Case {
    uint32_t n, expected;
  };
  // Zero stays zero. Above 0x80000000 the next power would be 2^32, which does not fit in 32 bits,
  // so the result is 0.
  const Case cases[] = {{0, 0},           {1, 1},
                        {2, 2},           {3, 4},
                        {16, 16},         {17, 32},
                        {1000, 1024},     {0x40000001u, 0x80000000u},
                        {0x80000000u, 0x80000000u}, {0x80000001u, 0},
                        {0xFFFFFFFFu, 0}};
  for (const auto& c : cases) EXPECT_EQ(Bits_NextPowerOfTwo(c.n), c.expected) << c.n;
}

TEST(BitsTest, Log2MatchesHighestSetBit) {
  EXPECT_EQ(Bits_Log2(17), 4u);
  EXPECT_EQ(Bits_Log2(1), 0u);
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t p = 1u << bit;
    // Four values with the same highest bit; for bit 3 they are 8, 12, 9 and 15.
    for (uint32_t n : {p, p | (p >> 1), p | 1u, p + (p - 1)}) {
      EXPECT_EQ(Bits_Log2(n), bit) << n;
    }
  }
  EXPECT_EQ(Bits_Log2(0xFFFFFFFFu), 31u);
}

TEST(BitsTest, UInt16CompareIsUnsignedAndStopsAtTheFirstDifference) {
  const uint16_t a[] = {1, 0xFFFF, 0};
  const uint16_t b[] = {1, 0x0001, 5};
  // The second pair decides: read as signed, 0xFFFF would be -1 and flip the result, as would
  // going on to 0 against 5.
  EXPECT_EQ(UInt16_Compare(a, b, 3), 1);
  EXPECT_EQ(UInt16_Compare(b, a, 3), -1);
  EXPECT_EQ(UInt16_Compare(a, b, 1), 0);
  EXPECT_EQ(UInt16_Compare(a, a, 3), 0);
  EXPECT_EQ(UInt16_Compare(a, b, 0), 0);
}

TEST(BitsTest, FindWide) {
  const wchar_t* text = L"abc\u00e9d";
  EXPECT_EQ(String_FindWide(text, L'c'), text + 2);
  EXPECT_EQ(String_FindWide(text, L'\u00e9'), text + 3);
  EXPECT_EQ(String_FindWide(text, L'z'), nullptr);
  // The terminator can be found too, at index 5.
  EXPECT_EQ(String_FindWide(text, L'\0'), text + 5);
  EXPECT_EQ(String_FindWide(nullptr, L'a'), nullptr);
}

TEST(BitsTest, SleepForwardSleepsAtLeastTheTime) {
  const auto start = std::chrono::steady_clock::now();
  Timing_SleepForward(0, false);
  Timing_SleepForward(-5, true);
  Timing_SleepForward(3000, false);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), 2000);
}

}  // namespace
