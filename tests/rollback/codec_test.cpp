// The input record, the bit reader and writer and the delta codec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rollback/bitvector.h"
#include "rollback/game_input.h"

using rollback::BitVectorReader;
using rollback::BitVectorWriter;
using rollback::GameInput;

namespace {

GameInput Input(std::initializer_list<uint8_t> bytes, int size) {
  uint8_t raw[30] = {};
  int i = 0;
  for (uint8_t b : bytes) raw[i++] = b;
  GameInput in;
  in.Reset(raw, size);
  return in;
}

struct CodecCase {
  const char* name;
  int size;
  // Byte index -> value of the current input (reference all zero).
  std::vector<std::pair<int, uint8_t>> changes;
  uint32_t bits;
  int mode;  // -1 unchanged, 0 bit, 1 byte, 2 full
};

class CodecTable : public testing::TestWithParam<CodecCase> {};

TEST_P(CodecTable, PicksTheCheapestModeAndRoundTrips) {
  const CodecCase& c = GetParam();
  GameInput reference = Input({}, c.size);
  GameInput current = reference;
  for (auto [index, value] : c.changes) current.bits[index] = value;

  uint8_t buffer[64] = {};
  BitVectorWriter writer(buffer, sizeof buffer * 8);
  rollback::EncodeInput(current, reference, writer);
  EXPECT_EQ(writer.Offset(), c.bits);
  if (c.mode >= 0) {
    BitVectorReader peek(buffer, writer.Offset());
    ASSERT_TRUE(peek.Read1());
    EXPECT_EQ(peek.Read2(), c.mode);
  }

  GameInput decoded = reference;
  BitVectorReader reader(buffer, writer.Offset());
  ASSERT_TRUE(rollback::DecodeInput(decoded, reader, true));
  EXPECT_EQ(reader.Offset(), c.bits);
  EXPECT_EQ(std::memcmp(decoded.bits, current.bits, sizeof decoded.bits), 0);

  // With apply off the decoder reads the same bits and changes nothing.
  GameInput untouched = reference;
  BitVectorReader skip(buffer, writer.Offset());
  ASSERT_TRUE(rollback::DecodeInput(untouched, skip, false));
  EXPECT_EQ(skip.Offset(), c.bits);
  EXPECT_EQ(std::memcmp(untouched.bits, reference.bits, sizeof untouched.bits), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CodecTable,
    testing::Values(
        CodecCase{"equal", 4, {}, 1, -1},
        // bit cost 10 is not below full 8 -> full mode: 1 + 2 + 8.
        CodecCase{"one_byte_two_bits", 1, {{0, 0x05}}, 11, 2},
        // bit cost 9 < 32 and < 12 -> bit mode with 8-bit indices.
        CodecCase{"four_bytes_one_bit", 4, {{2, 0x10}}, 14, 0},
        // bit cost 5 -> bit mode with 4-bit indices.
        CodecCase{"two_bytes_one_bit", 2, {{1, 0x80}}, 10, 0},
        // 3 bytes of 4 bits each in 20: bit 108, byte 48, full 160 -> byte mode, 8-bit indices.
        CodecCase{"twenty_bytes_three", 20, {{0, 0x0F}, {7, 0xF0}, {19, 0x33}}, 55, 1},
        // 4 bytes, 2 changed bits in 2 bytes: bit 18, byte 24, full 32 -> bit mode.
        CodecCase{"bit_mode_two", 4, {{0, 1}, {3, 1}}, 1 + 2 + 20 + 1, 0},
        // 4 bytes, 4 bits in one byte: bit 36 >= full 32, byte 12 < 32 -> byte mode.
        CodecCase{"bits_over_full", 4, {{0, 0x0F}}, 1 + 2 + 13 + 1, 1},
        // 3 bytes, one bit in each: bit 27 >= full 24, byte 36 >= 24 -> full.
        CodecCase{"byte_cost_over_full", 3, {{0, 1}, {1, 1}, {2, 1}}, 1 + 2 + 24, 2},
        // 2 bytes, 3 bits in one byte: bit 15 >= byte 12 -> byte mode, 4-bit indices.
        CodecCase{"bits_over_bytes", 2, {{0, 0x07}}, 1 + 2 + 13 + 1, 1},
        // 9 bytes, 8 bits in one byte: bit 72 equals full 72 -> byte mode.
        CodecCase{"bit_equal_full", 9, {{0, 0xFF}}, 1 + 2 + 13 + 1, 1},
        // 2 bytes, 16 changed bits: bit 80, byte 24 >= full 16 -> full.
        CodecCase{"byte_equal_full", 2, {{0, 0xFF}, {1, 0xFF}}, 1 + 2 + 16, 2}),
    [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

TEST(CodecTies, ByteCostEqualToFullSelectsFull) {
  // 12 bytes with 8 changed: byte cost 96 equals full 96 -> full mode.
  GameInput reference = Input({}, 12);
  GameInput current = reference;
  for (int i = 0; i < 8; ++i) current.bits[i] = 0xFF;  // bit cost 576
  uint8_t buffer[64] = {};
  BitVectorWriter writer(buffer, sizeof buffer * 8);
  rollback::EncodeInput(current, reference, writer);
  EXPECT_EQ(writer.Offset(), 1u + 2u + 96u);
}

TEST(CodecTies, BitCostEqualToByteCostLeavesBitMode) {
  // 8 bytes, 4 bits in 3 bytes: bit 36 equals byte 36, below full 64 -> byte mode.
  GameInput reference = Input({}, 8);
  GameInput current = reference;
  current.bits[0] = 0x03;
  current.bits[1] = 0x01;
  current.bits[2] = 0x01;
  uint8_t buffer[64] = {};
  BitVectorWriter writer(buffer, sizeof buffer * 8);
  rollback::EncodeInput(current, reference, writer);
  BitVectorReader peek(buffer, writer.Offset());
  ASSERT_TRUE(peek.Read1());
  EXPECT_EQ(peek.Read2(), 1);
  EXPECT_EQ(writer.Offset(), 1u + 2u + 3u * 13u + 1u);
}

TEST(CodecBadStreams, IndicesAtOrPastTheSizeAndShortStreamsFail) {
  struct Case {
    const char* name;
    int size;
    std::vector<std::pair<uint8_t, int>> fields;  // value, bits
  };
  const Case cases[] = {
      // Byte mode, index 4 of a 4-byte input.
      {"byte_index_past", 4, {{1, 1}, {1, 2}, {1, 1}, {4, 4}, {0xAA, 8}, {0, 1}}},
      // Byte mode, 8-bit index 31 of a 30-byte input.
      {"byte_index_31", 30, {{1, 1}, {1, 2}, {1, 1}, {31, 8}, {0xAA, 8}, {0, 1}}},
      // Bit mode, bit 9 of a 1-byte input (4-bit indices reach 15).
      {"bit_index_past", 1, {{1, 1}, {0, 2}, {1, 1}, {9, 4}, {1, 1}, {0, 1}}},
      // A 20-byte input, bit 200 in bit mode.
      {"bit_index_200", 20, {{1, 1}, {0, 2}, {1, 1}, {200, 8}, {1, 1}, {0, 1}}},
      // Full mode cut short.
      {"full_short", 4, {{1, 1}, {2, 2}, {0xFF, 8}}},
      // No end bit.
      {"no_end", 4, {{1, 1}, {1, 2}, {1, 1}, {0, 4}, {7, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[64] = {};
    BitVectorWriter writer(buffer, sizeof buffer * 8);
    for (auto [v, n] : c.fields) writer.Write(v, n);
    GameInput input = Input({}, c.size);
    BitVectorReader reader(buffer, writer.Offset());
    EXPECT_FALSE(rollback::DecodeInput(input, reader, true));
    for (int i = c.size; i < 30; ++i) EXPECT_EQ(input.bits[i], 0) << i;
  }
}

TEST(GameInputText, TwoBytesPrintSixteenDigitsInTwoGroups) {
  GameInput in = Input({0x01, 0x80}, 2);
  in.frame = 7;
  in.generation = 3;
  char text[1024];
  in.ToText(text);
  EXPECT_STREQ(text, "(gen: 3, frame: 7, size: 2, bits: 10000000 00000001)");
}

TEST(GameInputText, ThirtyBytesStayWithinTheBuffer) {
  GameInput in = Input({0xFF}, 30);
  char text[1024];
  in.ToText(text);
  EXPECT_LT(std::strlen(text), 1024u);
  EXPECT_EQ(text[std::strlen(text) - 1], ')');
}

TEST(GameInputCompare, SameBitsDifferentFramesAreEqual) {
  GameInput a = Input({1, 2}, 2);
  GameInput b = a;
  b.frame = 9;
  b.generation = 4;
  EXPECT_TRUE(a.SameAs(b));
  b.bits[1] = 3;
  EXPECT_FALSE(a.SameAs(b));
  GameInput c = Input({1, 2}, 3);
  EXPECT_FALSE(a.SameAs(c));
}

TEST(BitVectors, LsbFirstAndOverwritesWithoutClearing) {
  uint8_t buffer[2] = {0xFF, 0xFF};
  BitVectorWriter w(buffer, 16);
  w.Write(0x5, 3);  // 101
  w.Write(0, 2);
  w.Write8(0x81);
  EXPECT_EQ(buffer[0], 0b00100101 | 0);
  BitVectorReader r(buffer, 13);
  EXPECT_EQ(r.Read(3), 5);
  EXPECT_EQ(r.Read(2), 0);
  EXPECT_EQ(r.Read8(), 0x81);
  EXPECT_FALSE(r.CanRead(1));
}

TEST(BitVectorsDeath, ReadingPastTheEndAndOversizedValuesEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t buffer[1] = {};
  EXPECT_DEATH(
      {
        BitVectorReader r(buffer, 3);
        r.Read(4);
      },
      "_offset \\+ number_of_bits\\) <= _total_number_of_bits");
  EXPECT_DEATH(
      {
        BitVectorWriter w(buffer, 8);
        w.Write(4, 2);
      },
      "val < \\(1 << number_of_bits\\)");
}

}  // namespace
