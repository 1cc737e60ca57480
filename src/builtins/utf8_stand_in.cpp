// stand-in: see utf8_stand_in.h.
#include "builtins/utf8_stand_in.h"

#include <cstring>

uint32_t UTF8_GetChar(const char** cursor) {
  // Read as unsigned, because where char is signed a byte such as 0xE2 would be negative and fail
  // the range tests.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  const unsigned char lead = p[0];
  int extra = 0;
  uint32_t code = lead;
  if (lead >= 0xF0 && lead < 0xF8) {
    extra = 3;
    code = lead & 0x07u;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2;
    code = lead & 0x0Fu;
  } else if (lead >= 0xC0 && lead < 0xE0) {
    extra = 1;
    code = lead & 0x1Fu;
  }
  int used = 1;
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0u) != 0x80u) break;  // a zero byte or the next character
    // Each continuation byte adds six bits. For E2 82 AC the code goes 2, then 2 * 64 + 2 = 130,
    // then 130 * 64 + 44 = 8364 (U+20AC).
    code = (code << 6) | (p[i] & 0x3Fu);
    ++used;
  }
  if (lead == 0) used = 0;
  *cursor += used;
  return code;
}

void UTF8_PutChar(char** cursor, uint32_t code_point) {
  unsigned char* p = reinterpret_cast<unsigned char*>(*cursor);
  uint32_t c = code_point > 0x10FFFFu ? 0xFFFDu : code_point;
  // The limits follow the payload of each form: 7, 11, 16 and 21 bits. No terminator is written,
  // so the caller needs room for up to four bytes and adds its own zero.
  if (c < 0x80u) {
    *p++ = static_cast<unsigned char>(c);
  } else if (c < 0x800u) {
    *p++ = static_cast<unsigned char>(0xC0u | (c >> 6));
    *p++ = static_cast<unsigned char>(0x80u | (c & 0x3Fu));
  } else if (c < 0x10000u) {
    *p++ = static_cast<unsigned char>(0xE0u | (c >> 12));
    *p++ = static_cast<unsigned char>(0x80u | ((c >> 6) & 0x3Fu));
    *p++ = static_cast<unsigned char>(0x80u | (c & 0x3Fu));
  } else {
    *p++ = static_cast<unsigned char>(0xF0u | (c >> 18));
    *p++ = static_cast<unsigned char>(0x80u | ((c >> 12) & 0x3Fu));
    *p++ = static_cast<unsigned char>(0x80u | ((c >> 6) & 0x3Fu));
    *p++ = static_cast<unsigned char>(0x80u | (c & 0x3Fu));
  }
  *cursor = reinterpret_cast<char*>(p);
}

int32_t UTF8_Length(const char* text) {
  if (text == nullptr) return 0;
  int32_t count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    // C3 A9 counts once: C3 starts the character and A9 is skipped.
    if ((*p & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

const char* UTF8_FindLastOf(const char* text, uint32_t a, uint32_t b) {
  if (text == nullptr) return nullptr;
  const char* found = nullptr;
  // A plain byte scan is enough, since bytes below 0x80 never occur inside a multi-byte sequence.
  for (const char* p = text; *p != 0; ++p) {
    const uint32_t c = static_cast<unsigned char>(*p);
    if (c == a || c == b) found = p;
  }
  return found;
}
