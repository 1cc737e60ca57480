/*
 * Scrambles and restores texts in place; both directions step the key from the plain byte, so they
 * stay in step.
 */
#include "skeleton/skeleton_text.h"

namespace {

// From the seed 167, a plain 123 is stored as 34 and the next key is 246 + 1 = 247.
inline uint8_t NextKey(uint8_t key, uint8_t plain) {
  return static_cast<uint8_t>(static_cast<uint8_t>(key * 29u + 11u) + (plain & 1u));
}

}  // namespace

void SkeletonText_Unscramble(uint8_t* text, size_t length) {
  if (text == nullptr) return;
  uint8_t key = kSkeletonTextSeed;
  for (size_t i = 0; i < length; ++i) {
    const auto plain = static_cast<uint8_t>(text[i] - key);
    text[i] = plain;
    key = NextKey(key, plain);
  }
}

void SkeletonText_Scramble(uint8_t* text, size_t length) {
  if (text == nullptr) return;
  uint8_t key = kSkeletonTextSeed;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t plain = text[i];
    text[i] = static_cast<uint8_t>(plain + key);
    key = NextKey(key, plain);
  }
}
