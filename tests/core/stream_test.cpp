/*
 * Tests the byte stream: growth, little-endian encodings, length checks, copying and sharing,
 * external blocks, hex text, zlib blocks and files. Most cases fill a stream, rewind it, read it
 * back and then check the position as well as the data, because the position decides where the
 * next read begins. Two distances matter throughout: the size of the block, which can exceed what
 * was written, and the position, which marks the end of written data after a write. Malformed
 * input comes from tables of raw bytes, and python3 serves as a second zlib user for the block
 * format.
 */
#include "core/stream.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/memory_manager.h"

namespace {

// The range is half open, from included and to excluded, and must lie inside the stream's block
// because nothing here checks it.
std::vector<uint8_t> Bytes(const CStream& s, int64_t from, int64_t to) {
  return std::vector<uint8_t>(s.GetData() + from, s.GetData() + to);
}

// A stream holding exactly these bytes, positioned at 0.
void Fill(CStream* s, const std::vector<uint8_t>& bytes) {
  // Writing starts at the current position, so the stream must be new for its content to be
  // exactly these bytes. From size 0 a single write also makes the size equal the byte count, with
  // no spare zeros.
  s->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  s->Rewind();
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 12345;
  for (auto& b : out) {
    // A fixed seed gives the same bytes in each run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

std::string DataPath(const char* name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a python3 script (written to a file beside the test data) with the
// given arguments; returns its exit status.
int RunPython(const char* name, const std::string& script, const std::string& args) {
  const std::string path = DataPath(name);
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before python starts.
  std::ofstream(path) << script;
  const std::string command = "python3 " + path + " " + args;
  // Zero means that python ran and the script finished; a failed assert inside the script gives a
  // nonzero status.
  return std::system(command.c_str());
}

TEST(StreamTest, GrowthDoublesAndZeroFills) {
  CStream s(4);
  EXPECT_EQ(s.GetSize(), 4);
  // Each write needs 4 more bytes, and the size doubles only when they do not fit: 4 holds the
  // first, 8 the second, 16 the third and fourth, and the fifth needs 20 and gets 32.
  const int64_t expected_sizes[] = {4, 8, 16, 16, 32};
  for (int i = 0; i < 5; ++i) {
    s.WriteInteger(0x11111111 * (i + 1));
    EXPECT_EQ(s.GetSize(), expected_sizes[i]) << "after write " << i + 1;
  }
  EXPECT_EQ(s.GetPosition(), 20);
  for (int i = 20; i < 32; ++i) EXPECT_EQ(s.GetData()[i], 0) << "byte " << i;
  s.Rewind();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.ReadInteger(), 0x11111111 * (i + 1));
}

TEST(StreamTest, GrowthCoversLargeWritesAndGapsPastTheSize) {
  CStream s(0);
  EXPECT_EQ(s.GetData(), nullptr);
  const std::vector<uint8_t> big = Pattern(100);
  EXPECT_EQ(s.WriteBytes(big.data(), 100), 100);
  EXPECT_EQ(s.GetSize(), 100);  // max(2 x 0, 0 + 100)
  // Moving past the size is allowed and allocates nothing by itself. The write that follows needs
  // 154 bytes, doubling 100 gives 200, and the larger wins; the skipped bytes 100 to 149 must read
  // as zero.
  s.SetPosition(150);
  s.WriteInteger(7);
  EXPECT_EQ(s.GetSize(), 200);
  for (int i = 100; i < 150; ++i) EXPECT_EQ(s.GetData()[i], 0);
  // A null source, a zero count and a negative count each write nothing and leave the position at
  // 154.
  EXPECT_EQ(s.WriteBytes(nullptr, 5), 0);
  EXPECT_EQ(s.WriteBytes(big.data(), 0), 0);
  EXPECT_EQ(s.WriteBytes(big.data(), -3), 0);
  EXPECT_EQ(s.GetPosition(), 154);
}

TEST(StreamTest, LittleEndianEncodings) {
  CStream s(0);
  s.WriteInteger(0x01020304);
  s.WriteInt64(0x0102030405060708LL);
  s.WriteReal(1.0);
  s.WriteBool(true);
  s.WriteBool(false);
  s.WriteString("hi");
  // A bool takes four bytes, and a string is a four-byte length followed by its characters without
  // a terminator, for 34 bytes in total.
  const std::vector<uint8_t> expected = {
      0x04, 0x03, 0x02, 0x01,                          // int32
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // int64
      0, 0, 0, 0, 0, 0, 0xF0, 0x3F,                    // double 1.0
      1, 0, 0, 0, 0, 0, 0, 0,                          // two bools
      2, 0, 0, 0, 'h', 'i'};                           // string
  ASSERT_EQ(s.GetPosition(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(Bytes(s, 0, s.GetPosition()), expected);

  s.Rewind();
  EXPECT_EQ(s.ReadInteger(), 0x01020304);
  EXPECT_EQ(s.ReadInt64(), 0x0102030405060708LL);
  EXPECT_EQ(s.ReadReal(), 1.0);
  EXPECT_TRUE(s.ReadBool());
  EXPECT_FALSE(s.ReadBool());
  char* text = s.ReadString();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hi");
  // ReadString hands over a block that the caller must release through MemoryManager.
  MemoryManager::Free(text);
}

TEST(StreamTest, NullAndEmptyStringsReadBackAsNull) {
  CStream s(0);
  s.WriteString(nullptr);
  s.WriteString("");
  // Both strings are stored as a bare zero length of four bytes, so null and empty cannot be told
  // apart when read back.
  EXPECT_EQ(s.GetPosition(), 8);
  s.Rewind();
  EXPECT_EQ(s.ReadString(), nullptr);
  EXPECT_EQ(s.ReadString(), nullptr);
  EXPECT_EQ(s.GetPosition(), 8);
}

TEST(StreamTest, ReadsAtTheEndReturnNothingAndKeepThePosition) {
  CStream s(0);
  Fill(&s, {1, 2, 3, 4, 5, 6});
  s.SetPosition(6);
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.ReadInt64(), 0);
  EXPECT_EQ(s.ReadReal(), 0.0);
  EXPECT_FALSE(s.ReadBool());
  EXPECT_EQ(s.ReadString(), nullptr);
  uint8_t buffer[4];
  EXPECT_EQ(s.ReadBytes(buffer, 4), 0);
  EXPECT_EQ(s.GetPosition(), 6);

  // A fixed-size read needs its whole width.
  s.SetPosition(2);
  // Only four bytes remain at position 2, so the eight-byte read gives 0 and does not move. The
  // four-byte read then still finds 3, 4, 5, 6.
  EXPECT_EQ(s.ReadInt64(), 0);
  EXPECT_EQ(s.GetPosition(), 2);
  EXPECT_EQ(s.ReadInteger(), 0x06050403);
  s.SetPosition(100);
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.GetPosition(), 100);
  s.SetPosition(-4);
  EXPECT_EQ(s.GetPosition(), 0);

  s.SetPosition(4);
  // Unlike the fixed-size reads, ReadBytes delivers what is left: two of the four bytes asked for.
  EXPECT_EQ(s.ReadBytes(buffer, 4), 2);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[1], 6);
  EXPECT_EQ(s.ReadBytes(nullptr, 4), 0);
}

struct LengthCase {
  const char* what;
  std::vector<uint8_t> bytes;
  const char* text;       // expected text, null for none
  int64_t end_position;
};

TEST(StreamTest, StringLengthsAreCheckedAgainstWhatRemains) {
  // A length beyond the data is cut to what remains: 0x3E8 is 1000, but three bytes follow, so the
  // text is "abc". A negative length gives null and uses up only the length word. A partial word
  // counts the bytes present: {3, 0} reads as 3 with nothing left, giving an empty string rather
  // than null, while {0} reads as zero and gives null.
  const LengthCase cases[] = {
      {"length past the end", {0xE8, 0x03, 0, 0, 'a', 'b', 'c'}, "abc", 7},
      {"huge length", {0xFF, 0xFF, 0xFF, 0x7F, 'x'}, "x", 5},
      {"negative length", {0xFB, 0xFF, 0xFF, 0xFF, 'a', 'b'}, nullptr, 4},
      {"partial length word", {3, 0}, "", 2},
      {"partial zero length", {0}, nullptr, 1},
      {"exact", {2, 0, 0, 0, 'o', 'k', '!'}, "ok", 6},
  };
  for (const auto& c : cases) {
    CStream s(0);
    Fill(&s, c.bytes);
    char* text = s.ReadString();
    if (c.text) {
      ASSERT_NE(text, nullptr) << c.what;
      EXPECT_STREQ(text, c.text) << c.what;
      // The allocation may not exceed the input plus a terminator, so a claimed length of
      // 0x7FFFFFFF must not be reserved before it is cut down.
      EXPECT_LE(MemoryManager::GetSize(text), c.bytes.size() + 1) << c.what;
    } else {
      EXPECT_EQ(text, nullptr) << c.what;
    }
    MemoryManager::Free(text);
    EXPECT_EQ(s.GetPosition(), c.end_position) << c.what;
  }
}

TEST(StreamTest, BlockLengthsAreCheckedAgainstWhatRemains) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t skip_position;
    std::vector<uint8_t> sub;
  };
  // The length is cut to what remains, and a negative one counts as zero. With fewer than four
  // bytes the position stays at 0, unlike ReadString, which uses up a partial length word.
  const Case cases[] = {
      {"whole block", {3, 0, 0, 0, 7, 8, 9, 10}, 7, {7, 8, 9}},
      {"block past the end", {100, 0, 0, 0, 7, 8}, 6, {7, 8}},
      {"negative length", {0xFE, 0xFF, 0xFF, 0xFF, 7, 8}, 4, {}},
      {"zero length", {0, 0, 0, 0, 7}, 4, {}},
      {"no length word", {1, 2}, 0, {}},
  };
  for (const auto& c : cases) {
    CStream s(0);
    Fill(&s, c.bytes);
    EXPECT_EQ(s.SkipBlock(), c.skip_position) << c.what;
    s.Rewind();
    // SkipBlock and ReadSubStream must stop at the same place for the same bytes. The sub-stream
    // is returned even when empty, and the caller deletes it.
    CStream* sub = s.ReadSubStream();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetPosition(), 0) << c.what;
    ASSERT_EQ(sub->GetSize(), static_cast<int64_t>(c.sub.size())) << c.what;
    if (!c.sub.empty()) {
      EXPECT_EQ(Bytes(*sub, 0, sub->GetSize()), c.sub) << c.what;
    }
    EXPECT_EQ(s.GetPosition(), c.skip_position) << c.what;
    delete sub;
  }
}

TEST(StreamTest, CopyFromAppendsSharesAndClampsToTheSource) {
  CStream source(0);
  Fill(&source, {1, 2, 3, 4, 5, 6});
  source.SetPosition(2);

  CStream appended(0);
  // These four bytes show that CopyFrom appends at the destination's position instead of replacing
  // its content; the copied data starts at offset 4.
  appended.WriteInteger(-1);
  CStream::CopyFrom(&appended, &source, 3);
  EXPECT_EQ(source.GetPosition(), 5);
  EXPECT_EQ(Bytes(appended, 4, appended.GetPosition()), (std::vector<uint8_t>{3, 4, 5}));
  CStream::CopyFrom(&appended, &source, 50, false);  // only one byte remains
  EXPECT_EQ(source.GetPosition(), 6);
  EXPECT_EQ(appended.GetPosition(), 8);

  CStream::CopyFrom(&appended, &source, -1, false);
  EXPECT_EQ(appended.GetPosition(), 8);

  source.SetPosition(1);
  CStream view(16);  // its own block is released when it becomes a view
  // From position 1 of six bytes only five remain, so the request for 100 becomes a view of 5. The
  // view points into source's own block, which is why nothing reads it after source grows further
  // down.
  CStream::CopyFrom(&view, &source, 100, true);
  EXPECT_TRUE(view.IsExternal());
  EXPECT_EQ(view.GetData(), source.GetData() + 1);
  EXPECT_EQ(view.GetSize(), 5);
  EXPECT_EQ(view.GetPosition(), 5);
  EXPECT_EQ(source.GetPosition(), 6);

  // n = 0: the whole source from its start.
  source.SetPosition(3);
  CStream whole(0);
  // A count of 0 ignores the position of 3 and copies all six bytes, leaving source at its end.
  CStream::CopyFrom(&whole, &source, 0);
  EXPECT_EQ(Bytes(whole, 0, whole.GetPosition()), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(source.GetPosition(), 6);

  // A stream appended to itself.
  CStream::CopyFrom(&source, &source, 0);
  // The count is the six bytes held when the call began. Source has to grow to 12 for them, so the
  // copy must survive its own block being reallocated while it is also the input.
  EXPECT_EQ(source.GetPosition(), 12);
  EXPECT_EQ(Bytes(source, 6, 12), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(StreamTest, ExternalBlockIsNeverGrownOrOverrun) {
  uint8_t block[6] = {9, 9, 9, 9, 9, 9};
  CStream s(0);
  // The block is a local array, so the stream must neither resize nor release it; the flag marks
  // it as belonging to the caller.
  s.SetExternal(true);
  s.Attach(block, 6);
  s.SetPosition(4);
  s.WriteInteger(0x01020304);  // only two bytes left: nothing is written
  EXPECT_EQ(s.GetPosition(), 4);
  EXPECT_EQ(s.GetData(), block);
  EXPECT_EQ(s.EnsureSpace(8), 0);
  s.Rewind();
  s.WriteInteger(0);
  EXPECT_EQ(block[0], 0);
  // An integer at position 0 covers bytes 0 to 3 only, so byte 4 keeps its filler.
  EXPECT_EQ(block[4], 9);
  // Hex text goes into a block of the stream's own; the caller's stays.
  s.FromHexString("ABCD");
  EXPECT_FALSE(s.IsExternal());
  EXPECT_NE(s.GetData(), block);
  EXPECT_EQ(s.GetSize(), 2);
  // Byte 1 is still zero from the integer write; decoding the hex text into this block would have
  // left 0xCD here.
  EXPECT_EQ(block[1], 0);
}

TEST(StreamTest, HexTextForms) {
  CStream s(0);
  Fill(&s, {0x0A, 0xFF});
  char* text = nullptr;
  // Only bytes before the position are converted, so at 0 there is nothing to write and the output
  // pointer stays null.
  EXPECT_FALSE(s.ToHexString(&text));  // position 0
  EXPECT_EQ(text, nullptr);
  s.SetPosition(2);
  ASSERT_TRUE(s.ToHexString(&text));
  EXPECT_STREQ(text, "0AFF");
  MemoryManager::Free(text);
  s.SetPosition(1000);  // only the block itself is written out
  ASSERT_TRUE(s.ToHexString(&text));
  EXPECT_STREQ(text, "0AFF");
  MemoryManager::Free(text);

  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
  };
  // Decoding takes digits in pairs and stops at the first pair that is not wholly hex. "0aFfZ1"
  // therefore keeps two bytes, "ABC" drops its lone last digit, and "1g23" gives nothing although
  // 23 would be valid.
  const Case cases[] = {
      {"0aFfZ1", {0x0A, 0xFF}},
      {"Z0AFF", {}},
      {"ABC", {0xAB}},
      {"00ff7e80", {0x00, 0xFF, 0x7E, 0x80}},
      {"1g23", {}},
  };
  for (const auto& c : cases) {
    // Starting with three bytes and position 2 shows that decoding replaces the old block and
    // rewinds, even when no byte is decoded.
    CStream h(3);
    h.SetPosition(2);
    h.FromHexString(c.text);
    EXPECT_EQ(h.GetPosition(), 0) << c.text;
    ASSERT_EQ(h.GetSize(), static_cast<int64_t>(c.bytes.size())) << c.text;
    if (c.bytes.empty()) {
      EXPECT_EQ(h.GetData(), nullptr) << c.text;
    } else {
      EXPECT_EQ(Bytes(h, 0, h.GetSize()), c.bytes) << c.text;
    }
  }
  CStream unchanged(0);
  Fill(&unchanged, {1, 2});
  unchanged.SetPosition(1);
  // Empty or null text leaves the stream as it was, whereas text that starts with a bad digit
  // empties it.
  unchanged.FromHexString("");
  unchanged.FromHexString(nullptr);
  EXPECT_EQ(unchanged.GetSize(), 2);
  EXPECT_EQ(unchanged.GetPosition(), 1);
}

TEST(StreamTest, HexDigits) {
  for (int c = 0; c < 256; ++c) {
    const bool hex = std::isxdigit(c) != 0;
    EXPECT_EQ(Hex_IsDigit(c), hex) << c;
    if (hex) {
      const int value = std::stoi(std::string(1, static_cast<char>(c)), nullptr, 16);
      EXPECT_EQ(Hex_DigitValue(c), value) << c;
    }
  }
  // Values from 16 up wrap round, so 31 gives F just as 15 does.
  for (int n = 0; n < 32; ++n) EXPECT_EQ(Hex_DigitChar(n), "0123456789ABCDEF"[n % 16]);
}

TEST(StreamTest, CompressedBlockRoundTrip) {
  for (size_t n : {size_t{0}, size_t{5}, size_t{70000}}) {
    CStream source(8);
    const std::vector<uint8_t> data = Pattern(n);
    if (n > 0) source.WriteBytes(data.data(), static_cast<int>(n));
    // The growth rule leaves zeros past the position; they are compressed too.
    source.SetPosition(source.GetSize() / 2);
    const int64_t kept_position = source.GetPosition();

    CStream block(0);
    block.WriteInteger(42);  // something before the block
    ASSERT_EQ(CStream::ZCompress(&block, &source), 0);
    EXPECT_EQ(source.GetPosition(), kept_position);
    block.WriteInteger(43);  // and after it
    block.SetPosition(4);

    CStream* out = CStream::ZDecompress(&block);
    ASSERT_NE(out, nullptr) << n;
    EXPECT_EQ(out->GetPosition(), 0);
    // The output stream grows by doubling too, so it may end with spare zeros; only the first
    // source.GetSize() bytes are compared.
    ASSERT_GE(out->GetSize(), source.GetSize());
    if (source.GetSize() > 0) {
      EXPECT_EQ(std::memcmp(out->GetData(), source.GetData(), static_cast<size_t>(source.GetSize())), 0) << n;
    }
    delete out;
    // Reading 43 shows that decompression stopped exactly at the end of its block, neither short
    // of it nor into the data behind it.
    EXPECT_EQ(block.ReadInteger(), 43) << n;
  }
}

TEST(StreamTest, DecompressRefusesBadBlocks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t position_after;
  };
  // A length that is negative or larger than the remaining data is refused with the position back
  // at the length word: 0x40 claims 64 bytes where 4 follow. Once the length is plausible the
  // block is used up even if inflating fails, so the position ends behind it.
  const Case cases[] = {
      {"negative length", {0xF0, 0xFF, 0xFF, 0xFF, 0x78, 0x9C}, 0},
      {"length past the end", {0x40, 0, 0, 0, 0x78, 0x9C, 3, 0}, 0},
      {"not zlib data", {4, 0, 0, 0, 1, 2, 3, 4}, 8},
      {"empty block", {0, 0, 0, 0}, 4},
  };
  for (const auto& c : cases) {
    CStream s(0);
    Fill(&s, c.bytes);
    EXPECT_EQ(CStream::ZDecompress(&s), nullptr) << c.what;
    EXPECT_EQ(s.GetPosition(), c.position_after) << c.what;
  }
}

TEST(StreamTest, InflateReportsTruncatedAndCorruptInput) {
  CStream source(0);
  const std::vector<uint8_t> data = Pattern(40000);
  Fill(&source, data);
  CStream compressed(0);
  ASSERT_EQ(source.Deflate(&compressed), 0);
  // The position, not the size, gives the compressed length, because the block may have spare
  // zeros at its end.
  const int64_t length = compressed.GetPosition();

  CStream truncated(0);
  truncated.WriteBytes(compressed.GetData(), static_cast<int>(length - 10));
  truncated.Rewind();
  CStream sink(0);
  // -3 is zlib's data error. Input that merely ends too soon is reported with the same code as
  // damaged input.
  EXPECT_EQ(truncated.Inflate(&sink), -3);

  CStream corrupt(0);
  Fill(&corrupt, Bytes(compressed, 0, length));
  corrupt.GetData()[length / 2] ^= 0x55;
  corrupt.GetData()[length / 2 + 1] ^= 0xAA;
  CStream sink2(0);
  EXPECT_EQ(corrupt.Inflate(&sink2), -3);

  // Inflate reads from the position, which Deflate left at the end. Success on the unaltered bytes
  // shows that the failures above come from the cut and the flipped bits.
  compressed.Rewind();
  CStream good(0);
  EXPECT_EQ(compressed.Inflate(&good), 0);
  EXPECT_EQ(Bytes(good, 0, good.GetPosition()), data);
}

// Blocks written and read by python3's zlib, an independent zlib user.
TEST(StreamTest, InteroperatesWithAnotherZlibUser) {
  const std::string block_path = DataPath("python_block.bin");
  const std::string dict_path = DataPath("python_dict_block.bin");
  const char* writer = R"(import struct, sys, zlib
data = bytes(range(256)) * 300 + b"the end"
c = zlib.compress(data)
open(sys.argv[1], "wb").write(struct.pack("<i", len(c)) + c)
o = zlib.compressobj(zdict=b"the end of the dictionary")
d = o.compress(b"the end of the stream") + o.flush()
open(sys.argv[2], "wb").write(struct.pack("<i", len(d)) + d)
)";
  // The script stores each block as a little-endian 32-bit length followed by the zlib data, the
  // layout ZDecompress reads. The first holds 300 * 256 + 7 = 76807 bytes once inflated.
  ASSERT_EQ(RunPython("write_block.py", writer, block_path + " " + dict_path), 0);
  std::vector<uint8_t> expected;
  for (int r = 0; r < 300; ++r)
    for (int i = 0; i < 256; ++i) expected.push_back(static_cast<uint8_t>(i));
  for (const char* p = "the end"; *p; ++p) expected.push_back(static_cast<uint8_t>(*p));

  CStream file(0);
  ASSERT_TRUE(file.LoadFromFile(block_path.c_str(), 0));
  CStream* out = CStream::ZDecompress(&file);
  ASSERT_NE(out, nullptr);
  // The inflated bytes, then the zeros the growth rule left behind them.
  ASSERT_GE(out->GetSize(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(Bytes(*out, 0, static_cast<int64_t>(expected.size())), expected);
  for (int64_t i = static_cast<int64_t>(expected.size()); i < out->GetSize(); ++i) {
    ASSERT_EQ(out->GetData()[i], 0) << i;
  }
  delete out;
  EXPECT_EQ(file.GetPosition(), file.GetSize());

  // A stream that asks for a dictionary is a data error here.
  CStream dict(0);
  ASSERT_TRUE(dict.LoadFromFile(dict_path.c_str(), 0));
  EXPECT_EQ(CStream::ZDecompress(&dict), nullptr);
  // Skips the length word so that Inflate sees the zlib data directly and its error code can be
  // checked, which ZDecompress shows only as null.
  dict.SetPosition(4);
  CStream sink(0);
  EXPECT_EQ(dict.Inflate(&sink), -3);

  // The other way: our block (with the zeros of the growth rule in it) read by
  // python, which writes back what it inflated.
  CStream source(0);
  Fill(&source, expected);
  CStream block(0);
  ASSERT_EQ(CStream::ZCompress(&block, &source), 0);
  const std::string ours = DataPath("our_block.bin");
  const std::string inflated = DataPath("our_block_inflated.bin");
  // SaveToFile writes the bytes before the position, so the block must not be rewound first. The
  // reader script asserts that the stored length matches the rest of the file exactly.
  ASSERT_TRUE(block.SaveToFile(ours.c_str()));
  const char* reader = R"(import struct, sys, zlib
raw = open(sys.argv[1], "rb").read()
n = struct.unpack("<i", raw[:4])[0]
assert n == len(raw) - 4
open(sys.argv[2], "wb").write(zlib.decompressobj().decompress(raw[4:4 + n]))
)";
  ASSERT_EQ(RunPython("read_block.py", reader, ours + " " + inflated), 0);
  const std::vector<uint8_t> back = ReadWholeFile(inflated);
  ASSERT_GE(back.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin()));
  for (size_t i = expected.size(); i < back.size(); ++i) EXPECT_EQ(back[i], 0) << i;
  // Source was rewound to 0 before compressing, so matching its full size confirms that ZCompress
  // goes by size and not by position.
  EXPECT_EQ(back.size(), static_cast<size_t>(source.GetSize()));
}

TEST(StreamTest, FilesLoadWithSkipAndSaveThePosition) {
  const std::string path = DataPath("stream_file.bin");
  CStream s(0);
  Fill(&s, {1, 2, 3, 4, 5});
  s.SetPosition(4);
  ASSERT_TRUE(s.SaveToFile(path.c_str()));
  // With the position at 4, the fifth byte is not saved.
  EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{1, 2, 3, 4}));

  CStream loaded(8);
  ASSERT_TRUE(loaded.LoadFromFile(path.c_str(), 1));
  EXPECT_EQ(loaded.GetSize(), 3);
  EXPECT_EQ(loaded.GetPosition(), 0);
  EXPECT_EQ(Bytes(loaded, 0, 3), (std::vector<uint8_t>{2, 3, 4}));

  // Nothing changes for a missing file or a skip past its end.
  EXPECT_FALSE(loaded.LoadFromFile(DataPath("no_such_file.bin").c_str(), 0));
  EXPECT_FALSE(loaded.LoadFromFile(path.c_str(), 5));
  EXPECT_FALSE(loaded.LoadFromFile(path.c_str(), -1));
  EXPECT_EQ(loaded.GetSize(), 3);
  // A skip equal to the file's length is still valid and leaves an empty stream with no block,
  // whereas 5 is past the end of this four-byte file and fails.
  ASSERT_TRUE(loaded.LoadFromFile(path.c_str(), 4));
  EXPECT_EQ(loaded.GetSize(), 0);
  EXPECT_EQ(loaded.GetData(), nullptr);

  CStream empty(0);
  // At position 0 there is nothing to save, and that counts as failure.
  EXPECT_FALSE(empty.SaveToFile(path.c_str()));
}

}  // namespace
