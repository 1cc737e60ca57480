// SHA-1 message digest (FIPS 180-1). The digest is the five intermediate hash
// words once SHA1_Result has succeeded; users print them as "%08x" each.
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA1Context {
  uint32_t intermediateHash[5];
  uint32_t lengthLow;   // message length in bits, low word
  uint32_t lengthHigh;  // and high word
  int32_t messageBlockIndex;
  uint8_t messageBlock[64];
  int32_t computed;
  int32_t corrupted;
};

// The five start words, lengths, index and flags 0.
void SHA1_Reset(SHA1Context* context);
// Adds bytes to the message. Length 0 does nothing (true). Input after the
// result was computed, or a message longer than 2^64 - 1 bits, marks the
// context corrupted and is refused (false).
bool SHA1_Input(SHA1Context* context, const void* bytes, size_t length);
// False when corrupted; otherwise pads once, sets the computed flag, true.
bool SHA1_Result(SHA1Context* context);
// Processes the 64 bytes of the message block.
void SHA1_ProcessBlock(SHA1Context* context);
// Pads the message (0x80, zeros, the bit length big-endian) and processes the
// last block or two.
void SHA1_PadMessage(SHA1Context* context);

// The digest as 40 lower-case hexadecimal digits ("%08x" per word) and a NUL;
// `text` has room for 41 bytes.
void SHA1_DigestText(const SHA1Context* context, char text[41]);
