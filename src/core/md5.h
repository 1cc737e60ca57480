// MD5 message digest (RFC 1321). Callers set the context up themselves
// (MD5_Init does it for them): length 0 and the four start words.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t count[2];   // message length in bits, low word then high word
  uint32_t state[4];
  uint8_t buffer[64];  // the input block being filled
  uint8_t digest[16];  // filled by MD5_Final
};

// Length 0 and the state 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476.
void MD5_Init(MD5Context* context);
void MD5_Update(MD5Context* context, const void* bytes, size_t length);
// Pads, appends the bit length and stores the state little-endian in digest.
void MD5_Final(MD5Context* context);
// One compression of a 64-byte block into the four state words.
void MD5_Transform(uint32_t state[4], const uint8_t block[64]);

// The 16 digest bytes as 32 lower-case hexadecimal digits ("%02x" each) and a
// NUL; `text` has room for 33 bytes.
void MD5_DigestText(const MD5Context* context, char text[33]);
