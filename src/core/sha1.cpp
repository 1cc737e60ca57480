/*
 * Computes a SHA-1 digest over a message given in pieces. The context carries the running hash, a
 * partly filled 64-byte block, the length in bits and two state flags from call to call. The order
 * is SHA1_Reset, SHA1_Input as often as needed, SHA1_Result, then SHA1_DigestText. Input
 * compresses each block as it fills, and Result pads and compresses what is left.
 */
#include "core/sha1.h"

#include <cstring>

namespace {

// `n` must stay within 1..31, since a shift by 32 is undefined; the rounds use 1, 5 and 30.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void SHA1_Reset(SHA1Context* context) {
  if (context == nullptr) return;
  // Clears both flags too, so a finished or corrupted context can be used again.
  std::memset(context, 0, sizeof(*context));
  context->intermediateHash[0] = 0x67452301u;
  context->intermediateHash[1] = 0xEFCDAB89u;
  context->intermediateHash[2] = 0x98BADCFEu;
  context->intermediateHash[3] = 0x10325476u;
  context->intermediateHash[4] = 0xC3D2E1F0u;
}

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters.
inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The 80 rounds over a 16-word window of the message schedule, unrolled by
// five so that the five working words rotate through the macro arguments
// instead of being moved each round.
void Compress(uint32_t hash[5], const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(block + 4 * t);
  uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];

// Sixteen slots are enough because a word depends only on those 3, 8, 14 and 16 rounds back. Round
// 16 reads slots 13, 8, 2 and 0, then overwrites slot 0. The macro assigns, so each round must
// expand it exactly once and in ascending order.
#define SHA1_W(t) (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// Picks bits of `y` where `x` is 1 and of `z` where it is 0.
#define SHA1_F0(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_F1(x, y, z) ((x) ^ (y) ^ (z))
// Each result bit is the majority of the three input bits.
#define SHA1_F2(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define SHA1_R0(a, b, c, d, e, t)                                      \
  e += Rotl(a, 5) + SHA1_F0(b, c, d) + w[t] + 0x5A827999u;          \
  b = Rotl(b, 30);
#define SHA1_R1(a, b, c, d, e, t)                                      \
  e += Rotl(a, 5) + SHA1_F0(b, c, d) + SHA1_W(t) + 0x5A827999u;     \
  b = Rotl(b, 30);
#define SHA1_R2(a, b, c, d, e, t)                                      \
  e += Rotl(a, 5) + SHA1_F1(b, c, d) + SHA1_W(t) + 0x6ED9EBA1u;     \
  b = Rotl(b, 30);
#define SHA1_R3(a, b, c, d, e, t)                                      \
  e += Rotl(a, 5) + SHA1_F2(b, c, d) + SHA1_W(t) + 0x8F1BBCDCu;     \
  b = Rotl(b, 30);
#define SHA1_R4(a, b, c, d, e, t)                                      \
  e += Rotl(a, 5) + SHA1_F1(b, c, d) + SHA1_W(t) + 0xCA62C1D6u;     \
  b = Rotl(b, 30);
// After five rounds each variable is back in its first role, so groups can follow one another.
#define SHA1_FIVE(R, t)        \
  R(a, b, c, d, e, (t) + 0)    \
  R(e, a, b, c, d, (t) + 1)    \
  R(d, e, a, b, c, (t) + 2)    \
  R(c, d, e, a, b, (t) + 3)    \
  R(b, c, d, e, a, (t) + 4)

  // Rounds 0 to 15 use the loaded words and round 16 starts the schedule, so the group from 15 to
  // 19 is written out.
  SHA1_FIVE(SHA1_R0, 0)
  SHA1_FIVE(SHA1_R0, 5)
  SHA1_FIVE(SHA1_R0, 10)
  SHA1_R0(a, b, c, d, e, 15)
  SHA1_R1(e, a, b, c, d, 16)
  SHA1_R1(d, e, a, b, c, 17)
  SHA1_R1(c, d, e, a, b, 18)
  SHA1_R1(b, c, d, e, a, 19)
  SHA1_FIVE(SHA1_R2, 20)
  SHA1_FIVE(SHA1_R2, 25)
  SHA1_FIVE(SHA1_R2, 30)
  SHA1_FIVE(SHA1_R2, 35)
  SHA1_FIVE(SHA1_R3, 40)
  SHA1_FIVE(SHA1_R3, 45)
  SHA1_FIVE(SHA1_R3, 50)
  SHA1_FIVE(SHA1_R3, 55)
  SHA1_FIVE(SHA1_R4, 60)
  SHA1_FIVE(SHA1_R4, 65)
  SHA1_FIVE(SHA1_R4, 70)
  SHA1_FIVE(SHA1_R4, 75)

#undef SHA1_FIVE
#undef SHA1_R4
#undef SHA1_R3
#undef SHA1_R2
#undef SHA1_R1
#undef SHA1_R0
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_F0
#undef SHA1_W

  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
}

}  // namespace

bool SHA1_Input(SHA1Context* context, const void* bytes, size_t length) {
  // Empty input succeeds before any other check, even with a null or finished context.
  if (length == 0) return true;
  if (context == nullptr || bytes == nullptr) return false;
  // Adding data after the digest is computed spoils the context: later SHA1_Result calls fail
  // until a reset.
  if (context->computed) {
    context->corrupted = 1;
    return false;
  }
  if (context->corrupted) return false;

  // The bit length is 64 bits wide; a message that would pass 2^64 - 1 bits
  // marks the context corrupted before any of its bytes is taken.
  const uint64_t bits_before = (uint64_t(context->lengthHigh) << 32) | context->lengthLow;
  // The first test keeps the shift by 3 from wrapping; the second subtracts so that the sum cannot
  // wrap either.
  if (length > (UINT64_MAX >> 3) || (uint64_t(length) << 3) > UINT64_MAX - bits_before) {
    context->corrupted = 1;
    return false;
  }
  const uint64_t bits = bits_before + (uint64_t(length) << 3);
  context->lengthLow = uint32_t(bits);
  context->lengthHigh = uint32_t(bits >> 32);

  const uint8_t* input = static_cast<const uint8_t*>(bytes);
  // Fill a block begun by an earlier call first.
  if (context->messageBlockIndex > 0) {
    // With 60 bytes held and 10 given, 4 complete the block and the other 6 start the next one.
    const size_t room = size_t(64 - context->messageBlockIndex);
    const size_t take = length < room ? length : room;
    std::memcpy(context->messageBlock + context->messageBlockIndex, input, take);
    context->messageBlockIndex += int32_t(take);
    input += take;
    length -= take;
    // Still short of 64 means the input is used up. Between calls the index therefore stays in
    // 0..63, which leaves padding room for its 0x80 byte.
    if (context->messageBlockIndex < 64) return true;
    SHA1_ProcessBlock(context);
  }
  // Whole blocks straight from the caller's bytes.
  while (length >= 64) {
    Compress(context->intermediateHash, input);
    input += 64;
    length -= 64;
  }
  if (length > 0) {
    std::memcpy(context->messageBlock, input, length);
    // No partial block is pending here, so the tail starts at offset 0.
    context->messageBlockIndex = int32_t(length);
  }
  return true;
}

void SHA1_ProcessBlock(SHA1Context* context) {
  Compress(context->intermediateHash, context->messageBlock);
  context->messageBlockIndex = 0;
}

void SHA1_PadMessage(SHA1Context* context) {
  // 0x80 then zeros; when fewer than 8 bytes remain for the length, the block
  // is finished and a further one carries the length.
  if (context->messageBlockIndex > 55) {
    // With 56 bytes held, 0x80 goes to offset 56 and zeros fill up to 63; the next block holds 56
    // zeros and the length.
    context->messageBlock[context->messageBlockIndex++] = 0x80;
    while (context->messageBlockIndex < 64) context->messageBlock[context->messageBlockIndex++] = 0;
    SHA1_ProcessBlock(context);
    while (context->messageBlockIndex < 56) context->messageBlock[context->messageBlockIndex++] = 0;
  } else {
    // With 55 bytes held, 0x80 lands at offset 55 and the length follows at once.
    context->messageBlock[context->messageBlockIndex++] = 0x80;
    while (context->messageBlockIndex < 56) context->messageBlock[context->messageBlockIndex++] = 0;
  }
  // The length is stored high byte first: a 3-byte message has 24 bits, so byte 63 is 24 and bytes
  // 56 to 62 are 0.
  const uint32_t high = context->lengthHigh;
  const uint32_t low = context->lengthLow;
  for (int i = 0; i < 4; ++i) {
    context->messageBlock[56 + i] = uint8_t(high >> (24 - 8 * i));
    context->messageBlock[60 + i] = uint8_t(low >> (24 - 8 * i));
  }
  SHA1_ProcessBlock(context);
}

bool SHA1_Result(SHA1Context* context) {
  if (context == nullptr || context->corrupted) return false;
  // Padding changes the hash, so it runs once; repeated calls just return true.
  if (!context->computed) {
    SHA1_PadMessage(context);
    // The message is no longer needed once the digest is known.
    std::memset(context->messageBlock, 0, sizeof(context->messageBlock));
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->computed = 1;
  }
  return true;
}

// Formats the hash as it stands, so the text is the message's digest only after SHA1_Result has
// returned true.
void SHA1_DigestText(const SHA1Context* context, char text[41]) {
  static const char kHex[] = "0123456789abcdef";
  if (text == nullptr) return;
  if (context == nullptr) {
    text[0] = '\0';
    return;
  }
  for (int w = 0; w < 5; ++w) {
    const uint32_t word = context->intermediateHash[w];
    // Takes the highest four bits first, so the word 0x67452301 is written as "67452301".
    for (int n = 0; n < 8; ++n) text[w * 8 + n] = kHex[(word >> (28 - 4 * n)) & 0x0F];
  }
  text[40] = '\0';
}
