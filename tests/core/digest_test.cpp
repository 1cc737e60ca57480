#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/md5.h"
#include "core/murmur3.h"
#include "core/sha1.h"

namespace {

std::string Md5Hex(const std::string& message, size_t chunk) {
  MD5Context ctx;
  MD5_Init(&ctx);
  for (size_t at = 0; at < message.size(); at += chunk) {
    MD5_Update(&ctx, message.data() + at, std::min(chunk, message.size() - at));
  }
  MD5_Final(&ctx);
  char text[33];
  MD5_DigestText(&ctx, text);
  return text;
}

struct DigestCase {
  std::string message;
  const char* digest;
};

// The test suite of RFC 1321.
TEST(Md5Test, MatchesTheRfcTestSuite) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const DigestCase& c : cases) {
    // Whole, byte by byte, and in pieces that straddle block boundaries.
    for (size_t chunk : {size_t(1000), size_t(1), size_t(7), size_t(63), size_t(64)}) {
      EXPECT_EQ(Md5Hex(c.message, chunk), c.digest) << '"' << c.message << "\" chunk " << chunk;
    }
  }
}

TEST(Md5Test, PaddingAroundTheLengthField) {
  // 55 bytes fit the length in the same block; 56 and 64 need another one.
  // The digests of these lengths must all differ and be stable across chunking.
  std::vector<std::string> seen;
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
    const std::string msg(n, 'x');
    const std::string whole = Md5Hex(msg, 1000);
    EXPECT_EQ(Md5Hex(msg, 1), whole) << n;
    for (const std::string& s : seen) EXPECT_NE(s, whole);
    seen.push_back(whole);
  }
}

TEST(Md5Test, BitLengthIsKeptLowWordFirst) {
  MD5Context ctx;
  MD5_Init(&ctx);
  const std::string msg(100, 'z');
  MD5_Update(&ctx, msg.data(), msg.size());
  EXPECT_EQ(ctx.count[0], 800u);
  EXPECT_EQ(ctx.count[1], 0u);
  EXPECT_EQ(ctx.state[0] == 0x67452301u, false);  // one block was transformed
}

std::string Sha1Hex(const std::string& message, size_t repeat = 1) {
  SHA1Context ctx;
  SHA1_Reset(&ctx);
  for (size_t r = 0; r < repeat; ++r) {
    EXPECT_TRUE(SHA1_Input(&ctx, message.data(), message.size()));
  }
  EXPECT_TRUE(SHA1_Result(&ctx));
  char text[41];
  SHA1_DigestText(&ctx, text);
  return text;
}

// The vectors of FIPS 180-1 (and RFC 3174's fourth test).
TEST(Sha1Test, MatchesThePublishedVectors) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1Hex("a", 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(Sha1Hex("0123456701234567012345670123456701234567012345670123456701234567", 10),
            "dea356a2cddd90c7a7ecedc5ebb563934f460452");
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1Test, DigestIsTheFiveIntermediateWords) {
  SHA1Context ctx;
  SHA1_Reset(&ctx);
  SHA1_Input(&ctx, "abc", 3);
  ASSERT_TRUE(SHA1_Result(&ctx));
  const uint32_t expected[5] = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx.intermediateHash[i], expected[i]);
  EXPECT_EQ(ctx.computed, 1);
  // A second Result does not pad again.
  ASSERT_TRUE(SHA1_Result(&ctx));
  EXPECT_EQ(ctx.intermediateHash[0], 0xA9993E36u);
}

TEST(Sha1Test, InputAfterResultCorruptsTheContext) {
  SHA1Context ctx;
  SHA1_Reset(&ctx);
  SHA1_Input(&ctx, "abc", 3);
  ASSERT_TRUE(SHA1_Result(&ctx));
  EXPECT_TRUE(SHA1_Input(&ctx, "x", 0));  // length 0 does nothing
  EXPECT_EQ(ctx.corrupted, 0);
  EXPECT_FALSE(SHA1_Input(&ctx, "x", 1));
  EXPECT_NE(ctx.corrupted, 0);
  EXPECT_FALSE(SHA1_Result(&ctx));
  // Reset makes it usable again.
  SHA1_Reset(&ctx);
  EXPECT_TRUE(SHA1_Input(&ctx, "abc", 3));
  EXPECT_TRUE(SHA1_Result(&ctx));
  EXPECT_EQ(ctx.intermediateHash[0], 0xA9993E36u);
}

TEST(Sha1Test, MessageLongerThanTheLengthFieldIsRefused) {
  SHA1Context ctx;
  SHA1_Reset(&ctx);
  ctx.lengthHigh = 0xFFFFFFFFu;
  ctx.lengthLow = 0xFFFFFFF8u;  // one more byte wraps the 64-bit bit count
  EXPECT_FALSE(SHA1_Input(&ctx, "ab", 2));
  EXPECT_NE(ctx.corrupted, 0);
  EXPECT_FALSE(SHA1_Result(&ctx));
}

TEST(Crc32Test, RegisterWithoutFinalInversion) {
  EXPECT_TRUE(CRC32_CheckTable());
  EXPECT_EQ(CRC32_String("123456789"), 0x340BC6D9u);
  EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_Buffer(nullptr, 5), 0xFFFFFFFFu);
  // The usual CRC-32 of this sentence is 0x414FA339.
  EXPECT_EQ(CRC32_String("The quick brown fox jumps over the lazy dog"), ~0x414FA339u);
  EXPECT_EQ(CRC32_Buffer("123456789", 9), 0x340BC6D9u);
  // The NUL ends the text but not the buffer.
  EXPECT_NE(CRC32_Buffer("ab\0c", 4), CRC32_String("ab\0c"));
}

// The eight-bytes-at-a-time path agrees with the register run bit by bit, at
// every length around its block size and at unaligned starts.
TEST(Crc32Test, BlockPathAgreesWithTheBitwiseRegister) {
  std::mt19937 gen(7);
  std::vector<uint8_t> data(80);
  for (uint8_t& b : data) b = static_cast<uint8_t>(gen());
  for (size_t start = 0; start < 3; ++start) {
    for (size_t length = 0; length + start <= data.size(); ++length) {
      uint32_t reg = 0xFFFFFFFFu;
      for (size_t i = 0; i < length; ++i) {
        reg ^= data[start + i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
      }
      ASSERT_EQ(CRC32_Buffer(data.data() + start, length), reg) << start << " " << length;
    }
  }
}

TEST(Crc32Test, IntegersAreHashedLittleEndian) {
  const uint8_t four[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(CRC32_Int32(0x12345678), CRC32_Buffer(four, 4));
  const uint8_t eight[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  EXPECT_EQ(CRC32_Int64(0x0123456789ABCDEFll), CRC32_Buffer(eight, 8));
  const uint8_t minusOne[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(CRC32_Int32(-1), CRC32_Buffer(minusOne, 4));
}

// MurmurHash3 x86 32-bit written out step by step from the published
// description, to check the engine's version against.
uint32_t ReferenceMurmur3(const uint8_t* data, size_t len, uint32_t seed) {
  auto rotl = [](uint32_t x, unsigned r) { return (x << r) | (x >> (32 - r)); };
  uint32_t h = seed;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t k = 0;
    for (int b = 3; b >= 0; --b) k = (k << 8) | data[i + b];
    k *= 0xcc9e2d51;
    k = rotl(k, 15);
    k *= 0x1b873593;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  if (i < len) {
    uint32_t k = 0;
    for (size_t b = len; b-- > i;) k = (k << 8) | data[b];
    k *= 0xcc9e2d51;
    k = rotl(k, 15);
    k *= 0x1b873593;
    h ^= k;
  }
  h ^= uint32_t(len);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

TEST(Murmur3Test, KnownVectors) {
  EXPECT_EQ(MurmurHash3_String(""), 0u);
  EXPECT_EQ(MurmurHash3_String(nullptr), 0u);
  EXPECT_EQ(Hash_Murmur3("", 0), 0u);
  EXPECT_EQ(Murmur3_32("", 0, 1), 0x514E28B7u);
  EXPECT_EQ(MurmurHash3_String("test"), 0xBA6BD213u);
  EXPECT_EQ(MurmurHash3_String("The quick brown fox jumps over the lazy dog"), 0x2E4FF723u);
  EXPECT_EQ(Murmur3_32("Hello, world!", 13, 1234), 0xFAF6CDB3u);
}

TEST(Murmur3Test, MatchesTheReferenceOnEveryTailLength) {
  std::mt19937 rng(2024);
  std::vector<uint8_t> bytes(64);
  for (int round = 0; round < 20; ++round) {
    for (auto& b : bytes) b = uint8_t(rng());  // high bytes test unsigned tails
    for (size_t len = 0; len <= bytes.size(); ++len) {
      ASSERT_EQ(Hash_Murmur3(bytes.data(), len), ReferenceMurmur3(bytes.data(), len, 0)) << len;
    }
  }
  const uint32_t seed = 0x9747B28C;
  EXPECT_EQ(Murmur3_32(bytes.data(), 33, seed), ReferenceMurmur3(bytes.data(), 33, seed));
}

TEST(Murmur3Test, StringFormStopsAtTheNul) {
  const char text[] = "asset_name\0tail";
  EXPECT_EQ(MurmurHash3_String(text), Hash_Murmur3(text, 10));
  EXPECT_NE(MurmurHash3_String(text), Hash_Murmur3(text, sizeof(text) - 1));
}

}  // namespace
