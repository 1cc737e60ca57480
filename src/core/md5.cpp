/*
 * Computes MD5 digests of data fed in pieces of any size. A context carries the four chaining
 * words, the 64-bit message length and a partly filled 64-byte block from call to call. Call
 * MD5_Init first, then MD5_Update as often as needed, then MD5_Final, and only then MD5_DigestText
 * for the hex form. MD5_Update passes each full block to MD5_Transform, and MD5_Final sends its
 * padding through the same path. A context must be initialised again before it hashes another
 * message.
 */
#include "core/md5.h"

#include <cstring>

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Picks bits from y where x is set and from z elsewhere; G does the same with z as the selector
// between x and y.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

inline uint32_t ReadLE32(const uint8_t* p) {
  // Assembling by shifts gives the same word on hosts of either byte order: bytes 01 02 03 04 read
  // as 0x04030201. The casts come before the shifts so that a high byte is not shifted into the
  // sign bit of an int.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The sine-derived constants of the four rounds (the unrolled steps name
// their shift amounts).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

}  // namespace

void MD5_Init(MD5Context* context) {
  if (context == nullptr) return;
  // Zeroes the bit count as well, which MD5_Update relies on to find its place in the block.
  std::memset(context, 0, sizeof(*context));
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
}

// Folds one 64-byte block into the chaining words. It knows nothing of message length or padding,
// so callers must supply complete blocks in message order.
void MD5_Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLE32(block + i * 4);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // The 64 steps unrolled: the four working words rotate through the macro's
  // arguments instead of being moved each step.
#define MD5_STEP(f, a, b, c, d, k, s, i) a = b + Rotl(a + f(b, c, d) + x[k] + kSine[i], s)
  // Each step overwrites the word named first, and the next step reads it as b. After four steps
  // the names are back in their starting places, so each round is four such groups. In this first
  // round the message words are taken in order.
  MD5_STEP(F, a, b, c, d, 0, 7, 0);
  MD5_STEP(F, d, a, b, c, 1, 12, 1);
  MD5_STEP(F, c, d, a, b, 2, 17, 2);
  MD5_STEP(F, b, c, d, a, 3, 22, 3);
  MD5_STEP(F, a, b, c, d, 4, 7, 4);
  MD5_STEP(F, d, a, b, c, 5, 12, 5);
  MD5_STEP(F, c, d, a, b, 6, 17, 6);
  MD5_STEP(F, b, c, d, a, 7, 22, 7);
  MD5_STEP(F, a, b, c, d, 8, 7, 8);
  MD5_STEP(F, d, a, b, c, 9, 12, 9);
  MD5_STEP(F, c, d, a, b, 10, 17, 10);
  MD5_STEP(F, b, c, d, a, 11, 22, 11);
  MD5_STEP(F, a, b, c, d, 12, 7, 12);
  MD5_STEP(F, d, a, b, c, 13, 12, 13);
  MD5_STEP(F, c, d, a, b, 14, 17, 14);
  MD5_STEP(F, b, c, d, a, 15, 22, 15);
  // The second round starts at word 1 and advances by 5 modulo 16: 1, 6, 11, 0 and so on.
  MD5_STEP(G, a, b, c, d, 1, 5, 16);
  MD5_STEP(G, d, a, b, c, 6, 9, 17);
  MD5_STEP(G, c, d, a, b, 11, 14, 18);
  MD5_STEP(G, b, c, d, a, 0, 20, 19);
  MD5_STEP(G, a, b, c, d, 5, 5, 20);
  MD5_STEP(G, d, a, b, c, 10, 9, 21);
  MD5_STEP(G, c, d, a, b, 15, 14, 22);
  MD5_STEP(G, b, c, d, a, 4, 20, 23);
  MD5_STEP(G, a, b, c, d, 9, 5, 24);
  MD5_STEP(G, d, a, b, c, 14, 9, 25);
  MD5_STEP(G, c, d, a, b, 3, 14, 26);
  MD5_STEP(G, b, c, d, a, 8, 20, 27);
  MD5_STEP(G, a, b, c, d, 13, 5, 28);
  MD5_STEP(G, d, a, b, c, 2, 9, 29);
  MD5_STEP(G, c, d, a, b, 7, 14, 30);
  MD5_STEP(G, b, c, d, a, 12, 20, 31);
  // The third round starts at word 5 and advances by 3 modulo 16.
  MD5_STEP(H, a, b, c, d, 5, 4, 32);
  MD5_STEP(H, d, a, b, c, 8, 11, 33);
  MD5_STEP(H, c, d, a, b, 11, 16, 34);
  MD5_STEP(H, b, c, d, a, 14, 23, 35);
  MD5_STEP(H, a, b, c, d, 1, 4, 36);
  MD5_STEP(H, d, a, b, c, 4, 11, 37);
  MD5_STEP(H, c, d, a, b, 7, 16, 38);
  MD5_STEP(H, b, c, d, a, 10, 23, 39);
  MD5_STEP(H, a, b, c, d, 13, 4, 40);
  MD5_STEP(H, d, a, b, c, 0, 11, 41);
  MD5_STEP(H, c, d, a, b, 3, 16, 42);
  MD5_STEP(H, b, c, d, a, 6, 23, 43);
  MD5_STEP(H, a, b, c, d, 9, 4, 44);
  MD5_STEP(H, d, a, b, c, 12, 11, 45);
  MD5_STEP(H, c, d, a, b, 15, 16, 46);
  MD5_STEP(H, b, c, d, a, 2, 23, 47);
  // The fourth round starts at word 0 and advances by 7 modulo 16.
  MD5_STEP(I, a, b, c, d, 0, 6, 48);
  MD5_STEP(I, d, a, b, c, 7, 10, 49);
  MD5_STEP(I, c, d, a, b, 14, 15, 50);
  MD5_STEP(I, b, c, d, a, 5, 21, 51);
  MD5_STEP(I, a, b, c, d, 12, 6, 52);
  MD5_STEP(I, d, a, b, c, 3, 10, 53);
  MD5_STEP(I, c, d, a, b, 10, 15, 54);
  MD5_STEP(I, b, c, d, a, 1, 21, 55);
  MD5_STEP(I, a, b, c, d, 8, 6, 56);
  MD5_STEP(I, d, a, b, c, 15, 10, 57);
  MD5_STEP(I, c, d, a, b, 6, 15, 58);
  MD5_STEP(I, b, c, d, a, 13, 21, 59);
  MD5_STEP(I, a, b, c, d, 4, 6, 60);
  MD5_STEP(I, d, a, b, c, 11, 10, 61);
  MD5_STEP(I, c, d, a, b, 2, 15, 62);
  MD5_STEP(I, b, c, d, a, 9, 21, 63);
#undef MD5_STEP
  // Adding to the old state, instead of replacing it, chains this block to those before it. The
  // sums wrap modulo 2^32.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5_Update(MD5Context* context, const void* bytes, size_t length) {
  if (context == nullptr || bytes == nullptr || length == 0) return;
  const uint8_t* input = static_cast<const uint8_t*>(bytes);

  // Bytes already waiting in the block.
  size_t index = (context->count[0] >> 3) & 0x3F;

  // The bit count is kept modulo 2^64, as the algorithm defines it.
  uint64_t bits = (uint64_t(context->count[1]) << 32) | context->count[0];
  // The place in the block was taken from the old count above; reading it after this addition
  // would put the new bytes at the wrong offset.
  bits += uint64_t(length) << 3;
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  const size_t room = 64 - index;
  size_t i = 0;
  // A block is transformed as soon as it fills, so between calls the buffer holds at most 63
  // bytes. Input shorter than the room left is only appended.
  if (length >= room) {
    std::memcpy(context->buffer + index, input, room);
    MD5_Transform(context->state, context->buffer);
    // Full blocks are hashed directly from the input without copying. With 10 bytes waiting and
    // 150 new ones, 54 complete the buffer, 64 are hashed here, and the last 32 are stored below.
    for (i = room; i + 63 < length; i += 64) MD5_Transform(context->state, input + i);
    index = 0;
  }
  std::memcpy(context->buffer + index, input + i, length - i);
}

void MD5_Final(MD5Context* context) {
  if (context == nullptr) return;
  uint8_t bits[8];
  // The length is saved before padding because the MD5_Update calls below also advance the count.
  WriteLE32(bits, context->count[0]);
  WriteLE32(bits + 4, context->count[1]);

  // 0x80, then zeros up to 56 bytes modulo 64, then the length.
  static const uint8_t kPadding[64] = {0x80};
  const size_t index = (context->count[0] >> 3) & 0x3F;
  // Leaves exactly 8 bytes of a block for the length. With 55 bytes waiting one padding byte is
  // enough; with 56 the length no longer fits, so 64 are added and it goes into the next block.
  const size_t padLength = index < 56 ? 56 - index : 120 - index;
  MD5_Update(context, kPadding, padLength);
  // These 8 bytes complete the block, which makes MD5_Update run the last transform before the
  // state is read.
  MD5_Update(context, bits, 8);

  for (int i = 0; i < 4; ++i) WriteLE32(context->digest + i * 4, context->state[i]);
}

void MD5_DigestText(const MD5Context* context, char text[33]) {
  static const char kHex[] = "0123456789abcdef";
  if (text == nullptr) return;
  if (context == nullptr) {
    // A null context gives an empty string, so the caller's buffer is still terminated.
    text[0] = '\0';
    return;
  }
  for (int i = 0; i < 16; ++i) {
    // The high half of each byte comes first, so 0x3f is written as "3f".
    text[i * 2] = kHex[context->digest[i] >> 4];
    text[i * 2 + 1] = kHex[context->digest[i] & 0x0F];
  }
  text[32] = '\0';
}
