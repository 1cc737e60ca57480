// Code-point counting, a word at a time.
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;  // every byte 0x01
constexpr uint64_t kHighs = 0x8080808080808080ull;  // every byte 0x80

inline bool IsContinuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

}  // namespace

// The aligned 8-byte reads may look at bytes after the terminator inside the
// same aligned word (never beyond it, so never into another page); the
// address sanitizer would report those bytes of a heap block's last word.
#if defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
int32_t UTF8_Length(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int64_t bytes = 0;
  int64_t continuations = 0;
  // Singly up to the first 8-byte boundary.
  while ((reinterpret_cast<uintptr_t>(p) & 7u) != 0) {
    if (*p == 0) return static_cast<int32_t>(bytes - continuations);
    if (IsContinuation(*p)) ++continuations;
    ++bytes;
    ++p;
  }
  for (;;) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (((w - kOnes) & ~w & kHighs) != 0) break;  // the terminator is in this word
    // A continuation byte has bit 7 set and bit 6 clear; the products of the
    // per-byte flags sum into the top byte.
    const uint64_t flags = ((~w) >> 6) & (w >> 7) & kOnes;
    continuations += static_cast<int64_t>((flags * kOnes) >> 56);
    bytes += 8;
    p += 8;
  }
  while (*p != 0) {
    if (IsContinuation(*p)) ++continuations;
    ++bytes;
    ++p;
  }
  return static_cast<int32_t>(bytes - continuations);
}
