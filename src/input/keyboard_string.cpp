/*
 * Converts between arrays of 32-bit code points and zero-terminated UTF-8 text, in memory the
 * caller supplies, and keeps no state between calls. Encoding picks one to four bytes by the size
 * of the code point. Decoding reads the length from the lead byte and puts U+FFFD where a sequence
 * breaks.
 */
#include "input/keyboard_string.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

int32_t KeyboardString_Encode(const uint32_t* points, int32_t max, char* out) {
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  for (int32_t i = 0; i < max && points[i] != 0; ++i) {
    const uint32_t c = points[i];
    // For U+20AC the three-byte case applies: 0xE0|0x2, 0x80|0x02 and 0x80|0x2C give E2 82 AC.
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  *o = 0;
  return static_cast<int32_t>(reinterpret_cast<char*>(o) - out);
}

int32_t KeyboardString_Decode(const char* text, uint32_t* points, int32_t max) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int32_t n = 0;
  while (n < max && *p != 0) {
    const unsigned char lead = *p;
    uint32_t c = 0;
    int32_t extra = 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      c = lead & 0x1Fu, extra = 1;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      c = lead & 0x0Fu, extra = 2;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      c = lead & 0x07u, extra = 3;
    } else {
      // A continuation byte without its lead, or a byte that leads nothing.
      points[n++] = kReplacement;
      ++p;
      continue;
    }
    int32_t taken = 1;
    // With E2 82 AC, c goes from 0x02 to 0x82 to 0x20AC, six bits per step.
    for (; taken <= extra; ++taken) {
      // The terminator is no continuation byte, so this stops at it.
      if (!IsContinuation(p[taken])) break;
      c = (c << 6) | (p[taken] & 0x3Fu);
    }
    // The loop leaves taken at extra + 1 only when no announced byte was missing. E2 82 41 breaks
    // at taken 2, so one U+FFFD stands for two bytes and 41 is decoded next.
    if (taken <= extra) {
      points[n++] = kReplacement;
      p += taken;
      continue;
    }
    points[n++] = c;
    p += 1 + extra;
  }
  return n;
}
