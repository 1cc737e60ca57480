#include "core/sha1.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void SHA1_Reset(SHA1Context* context) {
  if (context == nullptr) return;
  std::memset(context, 0, sizeof(*context));
  context->intermediateHash[0] = 0x67452301u;
  context->intermediateHash[1] = 0xEFCDAB89u;
  context->intermediateHash[2] = 0x98BADCFEu;
  context->intermediateHash[3] = 0x10325476u;
  context->intermediateHash[4] = 0xC3D2E1F0u;
}

bool SHA1_Input(SHA1Context* context, const void* bytes, size_t length) {
  if (length == 0) return true;
  if (context == nullptr || bytes == nullptr) return false;
  if (context->computed) {
    context->corrupted = 1;
    return false;
  }
  if (context->corrupted) return false;

  const uint8_t* input = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    context->messageBlock[context->messageBlockIndex++] = input[i];
    context->lengthLow += 8;
    if (context->lengthLow == 0) {
      context->lengthHigh++;
      if (context->lengthHigh == 0) {
        // The message is longer than 2^64 - 1 bits.
        context->corrupted = 1;
        return false;
      }
    }
    if (context->messageBlockIndex == 64) SHA1_ProcessBlock(context);
  }
  return true;
}

void SHA1_ProcessBlock(SHA1Context* context) {
  static const uint32_t kK[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  uint32_t w[80];
  const uint8_t* block = context->messageBlock;
  for (int t = 0; t < 16; ++t) {
    w[t] = (uint32_t(block[t * 4]) << 24) | (uint32_t(block[t * 4 + 1]) << 16) |
           (uint32_t(block[t * 4 + 2]) << 8) | uint32_t(block[t * 4 + 3]);
  }
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = context->intermediateHash[0];
  uint32_t b = context->intermediateHash[1];
  uint32_t c = context->intermediateHash[2];
  uint32_t d = context->intermediateHash[3];
  uint32_t e = context->intermediateHash[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    if (t < 20) {
      f = (b & c) | (~b & d);
    } else if (t < 40) {
      f = b ^ c ^ d;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
    } else {
      f = b ^ c ^ d;
    }
    const uint32_t temp = Rotl(a, 5) + f + e + w[t] + kK[t / 20];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  context->intermediateHash[0] += a;
  context->intermediateHash[1] += b;
  context->intermediateHash[2] += c;
  context->intermediateHash[3] += d;
  context->intermediateHash[4] += e;
  context->messageBlockIndex = 0;
}

void SHA1_PadMessage(SHA1Context* context) {
  // 0x80 then zeros; when fewer than 8 bytes remain for the length, the block
  // is finished and a further one carries the length.
  if (context->messageBlockIndex > 55) {
    context->messageBlock[context->messageBlockIndex++] = 0x80;
    while (context->messageBlockIndex < 64) context->messageBlock[context->messageBlockIndex++] = 0;
    SHA1_ProcessBlock(context);
    while (context->messageBlockIndex < 56) context->messageBlock[context->messageBlockIndex++] = 0;
  } else {
    context->messageBlock[context->messageBlockIndex++] = 0x80;
    while (context->messageBlockIndex < 56) context->messageBlock[context->messageBlockIndex++] = 0;
  }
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

void SHA1_DigestText(const SHA1Context* context, char text[41]) {
  static const char kHex[] = "0123456789abcdef";
  if (text == nullptr) return;
  if (context == nullptr) {
    text[0] = '\0';
    return;
  }
  for (int w = 0; w < 5; ++w) {
    const uint32_t word = context->intermediateHash[w];
    for (int n = 0; n < 8; ++n) text[w * 8 + n] = kHex[(word >> (28 - 4 * n)) & 0x0F];
  }
  text[40] = '\0';
}
