/*
 * Checks the engine's random generator against a second implementation, ReferenceWell512, kept in
 * this file. Tests seed both alike and then draw from them in lockstep, so each engine call must
 * consume exactly as many draws as the reference is advanced. The engine's state is the global
 * g_Random, which the fixture resets before and after each test. Snapshots are checked byte by
 * byte and by replaying a sequence.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An independent WELL512a: the published 32-bit formulation (state walked
// with index + 13, + 9 and + 15, the tempering mask applied after the shift),
// seeded the way this engine seeds.
class ReferenceWell512 {
 public:
  // The shifted value is stored and also fed into the next step, so each word fits in 16 bits.
  // Seed 0 gives 2531011 >> 16 = 38, then (38 * 214013 + 2531011) >> 16 = 162.
  explicit ReferenceWell512(uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t& s : state_) {
      x = (x * 214013u + 2531011u) >> 16;
      s = x;
    }
  }
  uint32_t Next() {
    uint32_t a = state_[index_];
    uint32_t c = state_[(index_ + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = state_[(index_ + 9) & 15];
    c ^= (c >> 11);
    a = state_[index_] = b ^ c;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D24u);
    // Adding 15 modulo 16 steps back by one, so index 0 wraps to 15.
    index_ = (index_ + 15) & 15;
    a = state_[index_];
    state_[index_] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    return state_[index_];
  }

 private:
  uint32_t state_[16];
  unsigned index_ = 0;
};

class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override { Random_Reset(); }
  void TearDown() override { Random_Reset(); }
};

constexpr uint32_t kSeedZeroWords[16] = {38,   162,   567,   1890,  6210, 20317, 849, 2811,
                                         9218, 30140, 32927, 42028, 6212, 20324, 872, 2886};

void ExpectSeedZeroState() {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_Random.state[i], kSeedZeroWords[i]) << "word " << i;
  EXPECT_EQ(g_Random.index, 0u);
  EXPECT_EQ(g_Random.seed, 0u);
}

TEST_F(RandomTest, StartsInTheStateOfSeedZero) {
  ExpectSeedZeroState();
  // 37 is no multiple of 16, so the index has moved off 0 and seeding must restore it as well as
  // the words.
  for (int i = 0; i < 37; ++i) Random_NextUInt32();
  EXPECT_EQ(Random_SetSeed(0), 0u);
  ExpectSeedZeroState();
}

TEST_F(RandomTest, SeedOneStartsWith41) {
  Random_SetSeed(1);
  EXPECT_EQ(g_Random.state[0], 41u);
  EXPECT_EQ(g_Random.seed, 1u);
  for (uint32_t word : g_Random.state) EXPECT_LE(word, 65535u);
}

TEST_F(RandomTest, SequenceMatchesReferenceGenerator) {
  for (uint32_t seed : {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
    Random_SetSeed(seed);
    ReferenceWell512 reference(seed);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(Random_NextUInt32(), reference.Next()) << "seed " << seed << " draw " << i;
    }
  }
}

TEST_F(RandomTest, SnapshotIsLittleEndianAndRoundTrips) {
  Random_SetSeed(0x01020304u);
  for (int i = 0; i < 5; ++i) Random_NextUInt32();
  uint8_t record[kRandomSnapshotSize];
  // The filler makes bytes that saving leaves untouched visible; the zero check on bytes 65 to 67
  // would fail on them.
  std::memset(record, 0xCC, sizeof record);
  EXPECT_EQ(Random_SaveState(record), 0x01020304u);

  for (int i = 0; i < 16; ++i) {
    const uint32_t w = g_Random.state[i];
    const uint8_t* p = record + 4 * i;
    EXPECT_EQ(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24), w) << "word " << i;
  }
  EXPECT_EQ(record[64], g_Random.index);
  EXPECT_EQ(record[65] | record[66] | record[67], 0);
  const uint8_t seed_bytes[4] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(record + 68, seed_bytes, 4), 0);

  std::vector<uint32_t> first;
  for (int i = 0; i < 100; ++i) first.push_back(Random_NextUInt32());
  // Reseeding changes words, index and seed, so the replay can match only if the record restores
  // the whole state.
  Random_SetSeed(99);
  Random_RestoreState(record);
  EXPECT_EQ(g_Random.seed, 0x01020304u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Random_NextUInt32(), first[i]) << "draw " << i;
}

TEST_F(RandomTest, RestoreKeepsIndexInsideTheState) {
  uint8_t record[kRandomSnapshotSize] = {};
  // Puts an index far above 15 into the record; used as it stands, it would reach outside the 16
  // words.
  record[64] = 0xFF;
  record[65] = 0xFF;
  Random_RestoreState(record);
  EXPECT_LT(g_Random.index, 16u);
  Random_NextUInt32();
  EXPECT_LT(g_Random.index, 16u);
}

TEST_F(RandomTest, IntStaysInRangeForNegativeAndExtremeBounds) {
  Random_SetSeed(7);
  ReferenceWell512 reference(7);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t v = Random_Int(-10);
    EXPECT_LT(v, 10u);
    EXPECT_EQ(v, reference.Next() % 10u);
  }
  // |INT32_MIN| is formed in 32 bits: the modulus 2^31.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Random_Int(INT32_MIN), reference.Next() % 0x80000000u);
  // A bound of 1 can only give 0 yet still uses one draw, hence the matching reference step below.
  EXPECT_EQ(Random_Int(1), 0u);
  reference.Next();
  // n = 0 gives 0 and does not move the sequence.
  EXPECT_EQ(Random_Int(0), 0u);
  EXPECT_EQ(Random_NextUInt32(), reference.Next());
}

TEST_F(RandomTest, RealScalesIntoHalfOpenRange) {
  Random_SetSeed(3);
  ReferenceWell512 reference(3);
  for (int i = 0; i < 1000; ++i) {
    const double v = Random_Real(1.0);
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 1.0);
    // Dividing by 2^32 is exact in a double, and the largest draw, 4294967295, stays just below 1.
    EXPECT_EQ(v, reference.Next() / 4294967296.0);
  }
  EXPECT_EQ(Random_Real(0.0), 0.0);
  for (int i = 0; i < 100; ++i) {
    const double v = Random_Real(-5.0);
    EXPECT_LE(v, 0.0);
    EXPECT_GT(v, -5.0);
  }
}

TEST_F(RandomTest, NextUInt31ClearsBit31) {
  Random_SetSeed(11);
  ReferenceWell512 reference(11);
  int saw_high_bit_in_source = 0;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t raw = reference.Next();
    saw_high_bit_in_source += (raw >> 31) & 1;
    const uint32_t v = Random_NextUInt31();
    EXPECT_EQ(v & 0x80000000u, 0u);
    EXPECT_EQ(v, raw & 0x7FFFFFFFu);
  }
  // Guards the test itself: had no source draw carried bit 31, the mask checks above would prove
  // nothing.
  EXPECT_GT(saw_high_bit_in_source, 0);
}

}  // namespace
