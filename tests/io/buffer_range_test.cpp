// The buffer's range operations: copies, fill, base64, digests, zlib.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "io/buffer_range.h"
#include "value/value_fixture.h"

namespace {

// Checks copies, fills, base64, digests and zlib packing on small buffers, comparing them with
// hand-worked bytes, published digests, zlib itself or a slow reference walk. Tests usually load a
// block through its raw pointer and then raise the used size by hand, since the operations go by
// that size and not just by the block's. A range is an offset and a byte count, where -1 leaves
// the count to the operation. Results come back as bytes in place, as an RValue that the test
// frees when it holds a string, or as a MemoryManager block. The last tests lap wrap blocks of a
// few bytes with very long ranges, where the final lap decides what remains.
class BufferRangeTest : public value_test::ValueTest {
 protected:
  // Takes the whole block and not just the used part, so comparisons also catch stray writes past
  // the used size.
  static std::vector<uint8_t> Bytes(const IBuffer& b) {
    return std::vector<uint8_t>(b.DataPtr(), b.DataPtr() + b.Size());
  }
  // Writes from byte 0 with no bounds check: the block must already hold at least text.size()
  // bytes, even for a grow buffer. The memcpy bypasses the buffer's bookkeeping, hence the
  // separate raise of the used size.
  static void Put(IBuffer& b, const std::string& text) {
    std::memcpy(b.DataPtr(), text.data(), text.size());
    b.RaiseUsedSize(static_cast<int64_t>(text.size()));
  }
  // Returns a copy, so the text outlives a later overwrite or free of the RValue.
  static std::string Text(const RValue& v) { return RValue_GetStringOrEmpty(&v); }
};

TEST_F(BufferRangeTest, CopyMemoryIntoEachKind) {
  const uint8_t src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  IBuffer fixed(8, BUFFER_KIND_FIXED, 1);
  // The result is the destination position after the last byte written, not a count: from offset 5
  // only 3 of the 10 bytes fit, giving 8. The three flags at the end let the destination grow, the
  // destination wrap and the source wrap, in that order.
  EXPECT_EQ(Buffer_CopyMemory(&fixed, src, 10, 0, -1, 5, false, false, false), 8);
  EXPECT_EQ(Bytes(fixed), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(fixed.UsedSize(), 8u);

  IBuffer wrap(8, BUFFER_KIND_WRAP, 1);
  // The end position is taken modulo the block: (5 + 10) % 8 = 7.
  EXPECT_EQ(Buffer_CopyMemory(&wrap, src, 10, 0, -1, 5, false, true, false), 7);
  // 1, 2, 3 to 5..7, then 4..10 to 0..6 over the first two.
  EXPECT_EQ(Bytes(wrap), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10, 3}));

  IBuffer grow(0, BUFFER_KIND_GROW, 1);
  // Offset 4 plus 10 bytes needs 14, and the block grows from 0 to exactly that.
  EXPECT_EQ(Buffer_CopyMemory(&grow, src, 10, 0, -1, 4, true, false, false), 14);
  EXPECT_EQ(grow.Size(), 14u);

  // Refusals: null source, empty source, empty destination that may not grow,
  // offset past the end.
  EXPECT_EQ(Buffer_CopyMemory(&fixed, nullptr, 10, 0, -1, 0, false, false, false), -1);
  EXPECT_EQ(Buffer_CopyMemory(&fixed, src, 0, 0, -1, 0, false, false, false), -1);
  IBuffer empty(0, BUFFER_KIND_FIXED, 1);
  EXPECT_EQ(Buffer_CopyMemory(&empty, src, 10, 0, -1, 0, false, false, false), -1);
  // Offset 8 is the first position outside an 8-byte block, so an offset equal to the size is
  // already refused.
  EXPECT_EQ(Buffer_CopyMemory(&fixed, src, 10, 0, -1, 8, false, false, false), -1);
}

TEST_F(BufferRangeTest, CopyFromAWrapSource) {
  IBuffer src(6, BUFFER_KIND_WRAP, 1);
  Put(src, "ABCDEF");
  IBuffer dst(8, BUFFER_KIND_FIXED, 1);
  // Reads bytes 4 and 5, then goes on at 0 to 2, which gives EF followed by ABC.
  src.Copy(4, 5, &dst, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.DataPtr()), 5), "EFABC");
  // Nothing to copy: the used size is what counts for an empty copy.
  IBuffer unused(6, BUFFER_KIND_FIXED, 1);
  IBuffer dst2(8, BUFFER_KIND_FIXED, 1);
  // The block has 6 bytes but a used size of 0, so asking for 4 must leave the destination's used
  // size at 0 as well.
  unused.Copy(0, 4, &dst2, 0);
  EXPECT_EQ(dst2.UsedSize(), 0u);
  uint8_t out[4] = {};
  // Starts at the F in byte 5 and wraps to A, B, C. The count is left open, so the 4 bytes of room
  // in out end the copy, and the result is the number of bytes copied.
  EXPECT_EQ(Buffer_CopyOut(out, 4, src.DataPtr(), 6, 5, -1, true), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "FABC");
}

TEST_F(BufferRangeTest, FillSlotsAndGaps) {
  RValue v;
  // As a U16 this is two equal bytes 1, 1, so zeros in the expected rows are gaps or upper bytes
  // of the S32. In the last row one S32 takes bytes 0 to 3, and the remaining 3 bytes are too few
  // for another and become zero.
  RValue_SetReal(&v, 0x0101);
  const struct {
    int32_t alignment, size, type;
    int64_t offset;
    std::vector<uint8_t> expected;
  } cases[] = {
      {4, 10, BUFFER_TYPE_U16, 0, {1, 1, 0, 0, 1, 1, 0, 0, 1, 1}},
      {4, 10, BUFFER_TYPE_U16, 1, {0xEE, 0, 0, 0, 1, 1, 0, 0, 1, 1}},
      {1, 7, BUFFER_TYPE_S32, 0, {1, 1, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    IBuffer b(c.size, BUFFER_KIND_FIXED, c.alignment);
    // A filler that is neither a value byte nor zero tells untouched bytes from zeroed gaps: with
    // offset 1, byte 0 keeps 0xEE while bytes 1 to 3 are cleared up to the slot at 4.
    std::memset(b.DataPtr(), 0xEE, static_cast<size_t>(c.size));
    b.Fill(c.offset, -1, c.type, &v, -1, true);
    EXPECT_EQ(Bytes(b), c.expected) << c.alignment << " " << c.offset;
    // The fill must leave the seek position where it was.
    EXPECT_EQ(b.Tell(), 0u);
  }
  // A wrap buffer: values go on at byte 0.
  IBuffer w(5, BUFFER_KIND_WRAP, 1);
  // Four bytes from offset 3 cover 3, 4, 0 and 1; byte 2 lies outside the range and keeps its
  // zero.
  w.Fill(3, 4, BUFFER_TYPE_U16, &v, -1, true);
  EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{1, 1, 0, 1, 1}));
}

TEST_F(BufferRangeTest, Base64) {
  const struct {
    const char* text;
    std::string bytes;
    bool ok;
  } cases[] = {{"QQ==", "A", true}, {"QUI=", "AB", true}, {"QUJD", "ABC", true}, {"QQ", "A", true},
               {"", "", false},     {"=", "", false},     {"QUJDRA==", "ABCD", true}};
  for (const auto& c : cases) {
    IBuffer b(0, BUFFER_KIND_GROW, 1);
    EXPECT_EQ(b.Base64Decode(c.text, 0, -1), c.ok) << c.text;
    // Compares up to the used size, since a grow block may be larger than the decoded data. A
    // refused input must leave nothing used.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.DataPtr()), b.UsedSize()), c.bytes) << c.text;
    if (!c.ok) continue;
    RValue out;
    RValue_SetUndefined(&out);
    b.Base64Encode(&out, 0, -1);
    // Encoding always pads, so the unpadded input "QQ" has to come back as "QQ==". The other
    // accepted inputs already have a length divisible by 4.
    const std::string padded = std::string(c.text) + (std::strlen(c.text) % 4 == 2 ? "==" : "");
    EXPECT_EQ(Text(out), padded);
    RValue_Free(&out);
  }
}

TEST_F(BufferRangeTest, DigestsAgainstPublishedVectors) {
  const struct {
    std::string text;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
  };
  for (const auto& c : cases) {
    IBuffer b(static_cast<int64_t>(c.text.size()), BUFFER_KIND_FIXED, 1);
    Put(b, c.text);
    RValue out;
    RValue_SetUndefined(&out);
    b.MD5(&out, 0, -1);
    EXPECT_EQ(Text(out), c.md5) << c.text;
    b.SHA1(&out, 0, -1);
    EXPECT_EQ(Text(out), c.sha1) << c.text;
    RValue_Free(&out);
  }
  // The empty range of SHA-1; CRC-32 is the complement of the usual one.
  IBuffer abc(3, BUFFER_KIND_FIXED, 1);
  Put(abc, "abc");
  RValue out;
  RValue_SetUndefined(&out);
  // A count of 0 is a real empty range, unlike -1, and hashes no bytes although the buffer holds
  // three.
  abc.SHA1(&out, 0, 0);
  EXPECT_EQ(Text(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  RValue_Free(&out);
  abc.CRC32(&out, 0, -1);
  EXPECT_EQ(out.val, static_cast<double>(~0x352441C2u));
  abc.CRC32(&out, 0, 0);
  // The usual CRC-32 of no bytes is 0, whose 32-bit complement is 4294967295. A double holds any
  // 32-bit value exactly, so comparing with == is sound.
  EXPECT_EQ(out.val, 4294967295.0);
  // A wrap range goes on at byte 0: "cab" from offset 2.
  IBuffer w(3, BUFFER_KIND_WRAP, 1);
  Put(w, "abc");
  IBuffer cab(3, BUFFER_KIND_FIXED, 1);
  Put(cab, "cab");
  RValue a, b;
  RValue_SetUndefined(&a);
  RValue_SetUndefined(&b);
  w.CRC32(&a, 2, 3);
  cab.CRC32(&b, 0, 3);
  EXPECT_EQ(a.val, b.val);
  w.MD5(&a, 2, 3);
  cab.MD5(&b, 0, 3);
  EXPECT_EQ(Text(a), Text(b));
  RValue_Free(&a);
  RValue_Free(&b);
}

TEST_F(BufferRangeTest, CompressRoundTripAndGarbage) {
  IBuffer b(100, BUFFER_KIND_FIXED, 1);
  // The cast keeps the low 8 bits, so the values wrap: i = 37 gives 259, stored as 3.
  for (int i = 0; i < 100; ++i) b.DataPtr()[i] = static_cast<uint8_t>(i * 7);
  b.RaiseUsedSize(100);
  int64_t n = 0;
  uint8_t* z = b.Compress(0, -1, &n);
  ASSERT_NE(z, nullptr);
  // From here z is not freed on its own, unlike the later streams, which are copied into a buffer
  // and then released with MemoryManager::Free.
  IBuffer* packed = Buffer_NewExternal(z, n, BUFFER_KIND_FIXED, 1, true);
  packed->RaiseUsedSize(n);
  int64_t m = 0;
  uint8_t* back = packed->Decompress(&m);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(m, 100);
  EXPECT_EQ(std::memcmp(back, b.DataPtr(), 100), 0);
  MemoryManager::Free(back);
  delete packed;

  // Garbage and a truncated stream give null and the inflate line.
  IBuffer junk(16, BUFFER_KIND_FIXED, 1);
  // Exactly 16 characters, filling the block. The first two bytes do not form a zlib header, so
  // inflate stops with Z_DATA_ERROR, which is -3.
  Put(junk, "not a zlib strm!");
  const size_t lines = LineCount();
  EXPECT_EQ(junk.Decompress(&m), nullptr);
  // m still held 100 from the round trip, so this shows that a failure resets the length.
  EXPECT_EQ(m, 0);
  EXPECT_GT(LineCount(), lines);
  EXPECT_TRUE(Reported("inflate failed with error:-3"));
  z = b.Compress(0, -1, &n);
  // A zlib stream ends in a four-byte Adler-32 checksum. Dropping 3 bytes leaves the packed data
  // whole and the checksum incomplete, and that must still be refused.
  IBuffer cut(n - 3, BUFFER_KIND_FIXED, 1);
  std::memcpy(cut.DataPtr(), z, static_cast<size_t>(n - 3));
  cut.RaiseUsedSize(n - 3);
  MemoryManager::Free(z);
  EXPECT_EQ(cut.Decompress(&m), nullptr);
  // The output is capped: 100 bytes do not inflate into a cap of 99.
  z = b.Compress(0, -1, &n);
  IBuffer small(n, BUFFER_KIND_FIXED, 1);
  std::memcpy(small.DataPtr(), z, static_cast<size_t>(n));
  small.RaiseUsedSize(n);
  MemoryManager::Free(z);
  EXPECT_EQ(small.DecompressCapped(&m, 99), nullptr);
  EXPECT_EQ(m, 0);
  // The cap is inclusive: an output of exactly 100 bytes passes.
  uint8_t* exact = small.DecompressCapped(&m, 100);
  EXPECT_EQ(m, 100);
  MemoryManager::Free(exact);
  IBuffer none(4, BUFFER_KIND_FIXED, 1);
  // The block has 4 bytes but none are used, and a count of -1 does not reach past the used size.
  EXPECT_EQ(none.Compress(0, -1, &n), nullptr) << "an empty used range";
}

// A stream made by python3's zlib inflates to the bytes python3 packed.
TEST_F(BufferRangeTest, DecompressesAStreamMadeByPythonZlib) {
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/python_zlib_stream.bin";
  const std::string command = "python3 -c \"import zlib,sys; sys.stdout.buffer.write(zlib.compress(b'engine' * 5000, 9))\" > " + path;
  if (std::system(command.c_str()) != 0) ENGINE_NEEDS() << "python3 is not available";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(stream.empty());
  IBuffer b(0, BUFFER_KIND_GROW, 1);
  b.AssignBytes(stream.data(), static_cast<int64_t>(stream.size()));
  int64_t n = 0;
  uint8_t* out = b.Decompress(&n);
  ASSERT_NE(out, nullptr);
  // Six letters times 5000.
  ASSERT_EQ(n, 30000);
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>("engine"[i % 6])) << i;
  MemoryManager::Free(out);
  std::remove(path.c_str());
}

// Ranges that lap a wrap buffer many times give what the whole walk over the
// range gives, also for ranges of 2^31 - 1 bytes over blocks of a few bytes:
// a copy into a wrap destination,
TEST_F(BufferRangeTest, CopyThatLapsAWrapDestination) {
  const uint8_t abc[3] = {1, 2, 3};
  IBuffer four(4, BUFFER_KIND_WRAP, 1);
  // Stream byte k is abc[k % 3], going to k % 4; the last four bytes stand.
  EXPECT_EQ(Buffer_CopyMemory(&four, abc, 3, 0, 0x7FFFFFFF, 0, false, true, true), 3);
  // The last stream byte, k = 2147483646, has k % 3 = 0 and k % 4 = 2, so it puts 1 at byte 2. The
  // three before it put 3 at byte 1, 2 at byte 0 and 1 at byte 3. The end position is 2147483647 %
  // 4 = 3.
  EXPECT_EQ(Bytes(four), (std::vector<uint8_t>{2, 3, 1, 1}));
  EXPECT_EQ(four.UsedSize(), 4u);
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  IBuffer other(4, BUFFER_KIND_WRAP, 1);
  EXPECT_EQ(Buffer_CopyMemory(&other, ten, 10, 0, -1, 1, false, true, false), 3);
  // Starting at 1, the source bytes 7, 8, 9, 10 are the last to land, at 3, 0, 1 and 2. The end
  // position is (1 + 10) % 4 = 3.
  EXPECT_EQ(Bytes(other), (std::vector<uint8_t>{8, 9, 10, 7}));
}

// a fill of a wrap buffer,
TEST_F(BufferRangeTest, FillThatLapsAWrapBuffer) {
  // A value at each slot start where a whole value still fits in the
  // rest of the range, every other byte of the range zero; positions modulo
  // the block.
  auto walk = [](std::vector<uint8_t>* block, int64_t alignment, int64_t offset, int64_t range,
                 const std::vector<uint8_t>& value, int64_t* used) {
    const auto n = static_cast<int64_t>(block->size());
    const auto length = static_cast<int64_t>(value.size());
    for (int64_t r = 0; r < range;) {
      const int64_t p = (offset + r) % n;
      // Alignment is tested on the position inside the block, not on the distance walked, so slots
      // restart at byte 0 on each lap. With alignment 8 and blocks of up to 7 bytes, byte 0 is the
      // one slot.
      if (p % alignment == 0 && range - r >= length) {
        // A value longer than the block overwrites itself: the S32 bytes 1, 2, 3, 4 in a one-byte
        // block leave 4.
        for (int64_t i = 0; i < length; ++i) (*block)[static_cast<size_t>((p + i) % n)] = value[static_cast<size_t>(i)];
        *used = p + length > n ? n : std::max(*used, p + length);
        r += length;
      } else {
        (*block)[static_cast<size_t>(p)] = 0;
        *used = std::max(*used, p + 1);
        r += 1;
      }
    }
  };
  RValue word, text;
  // Four different bytes, lowest first in memory, show which part of the number each type stores
  // and in what order.
  RValue_SetReal(&word, 0x04030201);
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "abc");
  const struct {
    int32_t type;
    const RValue* value;
    std::vector<uint8_t> bytes;
  } values[] = {{BUFFER_TYPE_U8, &word, {1}},
                {BUFFER_TYPE_U16, &word, {1, 2}},
                {BUFFER_TYPE_S32, &word, {1, 2, 3, 4}},
                {BUFFER_TYPE_STRING, &text, {'a', 'b', 'c', 0}},
                {BUFFER_TYPE_TEXT, &text, {'a', 'b', 'c'}}};
  for (const auto& v : values) {
    for (int32_t size = 1; size <= 7; ++size) {
      for (int32_t alignment : {1, 2, 4, 8}) {
        for (int64_t offset = 0; offset < size; ++offset) {
          // Even 40 bytes lap the largest block of 7 more than five times. 97 is prime, so for
          // sizes above 1 the range ends partway through a lap.
          for (int64_t range : {int64_t{40}, int64_t{97}, int64_t{300}}) {
            IBuffer b(size, BUFFER_KIND_WRAP, alignment);
            std::memset(b.DataPtr(), 0xEE, static_cast<size_t>(size));
            // Starts from the same 0xEE filler as the buffer, so both sides begin equal and any
            // byte the fill misses shows up.
            std::vector<uint8_t> expected(static_cast<size_t>(size), 0xEE);
            int64_t used = 0;
            walk(&expected, alignment, offset, range, v.bytes, &used);
            b.Fill(offset, range, v.type, v.value, -1, true);
            EXPECT_EQ(Bytes(b), expected) << v.type << " size " << size << " alignment " << alignment << " offset "
                                          << offset << " range " << range;
            EXPECT_EQ(static_cast<int64_t>(b.UsedSize()), used) << v.type << " size " << size;
          }
        }
      }
    }
  }
  // Alignment 4 over 5 bytes: the last value of 2^31 - 1 bytes straddles
  // the end at 4 and 0, and one gap byte (1) closes the range.
  IBuffer five(5, BUFFER_KIND_WRAP, 4);
  std::memset(five.DataPtr(), 0xEE, 5);
  // After the first value at 0, each lap writes one at 4 and 0 and clears 1 to 3. The last slot
  // comes at distance 2147483644 with 3 bytes left: 1 goes to byte 4, 2 to byte 0, and byte 1 is
  // cleared.
  five.Fill(0, 0x7FFFFFFF, BUFFER_TYPE_U16, &word, -1, true);
  EXPECT_EQ(Bytes(five), (std::vector<uint8_t>{2, 0, 0, 0, 1}));
  EXPECT_EQ(five.UsedSize(), 5u);
  EXPECT_EQ(five.Tell(), 0u);
  RValue_Free(&text);
}

// and the digests of a wrap range.
TEST_F(BufferRangeTest, DigestsOfARangeThatLapsAWrapBuffer) {
  // A million a's from one byte and from three, offset 1.
  for (int32_t size : {1, 3}) {
    IBuffer a(size, BUFFER_KIND_WRAP, 1);
    Put(a, std::string(static_cast<size_t>(size), 'a'));
    RValue out;
    RValue_SetUndefined(&out);
    // For the one-byte block offset 1 equals the size, so it has to be taken modulo the block. The
    // text is all a's, so both sizes must give the same digest.
    a.MD5(&out, 1, 1000000);
    EXPECT_EQ(Text(out), "7707d6ae4e027c70eea2a935c2296f21") << size;
    a.SHA1(&out, 1, 1000000);
    EXPECT_EQ(Text(out), "34aa973cd4c4daa4f61eeb2bdbad27316534016f") << size;
    RValue_Free(&out);
  }
  // CRC-32 of 2^31 - 1 bytes "bcabca..." from "abc" at offset 1, against
  // zlib's (complemented) over the same stream.
  IBuffer w(3, BUFFER_KIND_WRAP, 1);
  Put(w, "abc");
  std::string chunk;
  // The chunk is 65535 bytes, a multiple of 3, so repeating it keeps the bca pattern unbroken from
  // one crc32 call to the next.
  for (int i = 0; i < 21845; ++i) chunk += "bca";
  uLong expected = crc32(0L, Z_NULL, 0);
  int64_t left = 0x7FFFFFFF;
  for (; left >= static_cast<int64_t>(chunk.size()); left -= static_cast<int64_t>(chunk.size())) {
    expected = crc32(expected, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  }
  // After 32768 whole chunks 32767 bytes remain, a prefix of the chunk that continues the same
  // stream.
  expected = crc32(expected, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(left));
  RValue out;
  RValue_SetUndefined(&out);
  w.CRC32(&out, 1, 0x7FFFFFFF);
  // uLong may be 64 bits wide; narrowing before the complement keeps the upper bits from being
  // set.
  EXPECT_EQ(out.val, static_cast<double>(~static_cast<uint32_t>(expected)));
}

}  // namespace
