// UTF-8 text helpers: every walk over the engine's zero-terminated UTF-8
// texts goes through these.
//
// The lead byte alone decides how many bytes a code point takes and how it
// decodes; continuation bytes are not examined:
//   0x00-0x7F                    1 byte   the byte
//   0xF0-0xF7                    4 bytes  lead & 0x07, then 3 x 6 bits
//   other leads with bit 0x20    3 bytes  lead & 0x0F, then 2 x 6 bits
//     (0xA0-0xBF, 0xE0-0xEF, 0xF8-0xFF)
//   the rest (0x80-0x9F, 0xC0-0xDF) 2 bytes lead & 0x1F, then 6 bits
// A sequence that the terminator cuts short ends at the terminator and
// decodes from the bytes present (lead bits, then 6 bits per byte), so no
// walk ever passes the terminator of a text that is not valid UTF-8 (raw
// byte built-ins can make such texts).
//
// The helpers are inline and never allocate; UTF8_Length counts a word at a
// time and lives in utf8.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// 1, 2, 3 or 4 by the lead-byte rule.
inline int UTF8_SeqSize(const char* position) {
  const unsigned char lead = static_cast<unsigned char>(*position);
  if (lead < 0x80u) return 1;
  if ((lead & 0xF8u) == 0xF0u) return 4;
  if ((lead & 0x20u) != 0) return 3;
  return 2;
}

// Bytes of the code point at `pos` of a text that need not end in a
// terminator, by the lead-byte rule but never past the text's end.
inline size_t UTF8_StepAt(std::string_view text, size_t pos) {
  const size_t size = static_cast<size_t>(UTF8_SeqSize(text.data() + pos));
  const size_t left = text.size() - pos;
  return size < left ? size : left;
}

// The bytes one encoded code point needs.
inline int UTF8_CharSize(uint32_t code_point) {
  if (code_point < 0x80u) return 1;
  if (code_point < 0x800u) return 2;
  if (code_point < 0x10000u) return 3;
  return 4;
}

// The code point at the cursor; the cursor moves past it and *bytes receives
// the bytes taken (1 to 4; fewer when the terminator cuts the sequence). At
// the terminator it gives 0, takes 0 bytes and the cursor stays, so that a
// caller counting code points can never be led past the end.
inline uint32_t UTF8_GetCharLen(const char** cursor, int* bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  const unsigned char lead = p[0];
  if (lead == 0) {
    if (bytes != nullptr) *bytes = 0;
    return 0;
  }
  const int size = UTF8_SeqSize(*cursor);
  uint32_t code;
  switch (size) {
    case 1: code = lead; break;
    case 4: code = lead & 0x07u; break;
    case 3: code = lead & 0x0Fu; break;
    default: code = lead & 0x1Fu; break;
  }
  int used = 1;
  for (int i = 1; i < size; ++i) {
    if (p[i] == 0) break;  // cut short: never step over the terminator
    code = code << 6 | (p[i] & 0x3Fu);
    ++used;
  }
  *cursor += used;
  if (bytes != nullptr) *bytes = used;
  return code;
}

inline uint32_t UTF8_GetChar(const char** cursor) { return UTF8_GetCharLen(cursor, nullptr); }

// The code point at the position (0 at the terminator); nothing moves.
inline uint32_t UTF8_PeekChar(const char* position) { return UTF8_GetChar(&position); }

// Moves the cursor past one code point.
inline void UTF8_SkipChar(const char** cursor) { UTF8_GetCharLen(cursor, nullptr); }

// Writes the encoding of the code point at the buffer start (no terminator)
// and returns its byte count. Surrogates are encoded like any other value;
// bits above bit 20 are dropped by the masks.
inline int UTF8_EncodeChar(char* buffer, uint32_t cp) {
  unsigned char* p = reinterpret_cast<unsigned char*>(buffer);
  if (cp < 0x80u) {
    p[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp >= 0x10000u) {
    p[0] = static_cast<unsigned char>(0xF0u | ((cp >> 18) & 0x07u));
    p[1] = static_cast<unsigned char>(0x80u | ((cp >> 12) & 0x3Fu));
    p[2] = static_cast<unsigned char>(0x80u | ((cp >> 6) & 0x3Fu));
    p[3] = static_cast<unsigned char>(0x80u | (cp & 0x3Fu));
    return 4;
  }
  if (cp < 0x800u) {
    p[0] = static_cast<unsigned char>(0xC0u | ((cp >> 6) & 0x1Fu));
    p[1] = static_cast<unsigned char>(0x80u | (cp & 0x3Fu));
    return 2;
  }
  p[0] = static_cast<unsigned char>(0xE0u | ((cp >> 12) & 0x0Fu));
  p[1] = static_cast<unsigned char>(0x80u | ((cp >> 6) & 0x3Fu));
  p[2] = static_cast<unsigned char>(0x80u | (cp & 0x3Fu));
  return 3;
}

// Writes the encoding at the cursor and moves the cursor past it.
inline void UTF8_PutChar(char** cursor, uint32_t code_point) {
  *cursor += UTF8_EncodeChar(*cursor, code_point);
}

// The number of code points: the bytes before the terminator that are not
// continuation bytes (10xxxxxx). A null text counts 0.
int32_t UTF8_Length(const char* text);

// Copies the text and its terminator.
inline void UTF8_Copy(char* destination, const char* text) { std::strcpy(destination, text); }

// Signed difference of the first differing code points; 0 when equal.
inline int32_t UTF8_Compare(const char* a, const char* b) {
  for (;;) {
    const uint32_t ca = UTF8_GetChar(&a);
    const uint32_t cb = UTF8_GetChar(&b);
    if (ca != cb || ca == 0) return static_cast<int32_t>(ca - cb);
  }
}

// Case folding of the comparison without case: the "C" locale's lower-casing
// (ASCII only) as a 16-bit value for code points up to U+FFFF; larger code
// points compare by their full value.
inline uint32_t UTF8_FoldForCompare(uint32_t c) {
  if (c > 0xFFFFu) return c;
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return c & 0xFFFFu;
}

// 0 when the texts are equal ignoring (ASCII) case, otherwise non-zero.
inline int32_t UTF8_CompareNoCase(const char* a, const char* b) {
  for (;;) {
    const uint32_t ca = UTF8_GetChar(&a);
    const uint32_t cb = UTF8_GetChar(&b);
    if (UTF8_FoldForCompare(ca) != UTF8_FoldForCompare(cb) || ca == 0) {
      const int32_t d = static_cast<int32_t>(ca - cb);
      return d != 0 ? d : (ca == 0 ? 0 : 1);
    }
  }
}

// 0 when the first n code points agree; n of 0 or less still compares one.
inline int32_t UTF8_CompareN(const char* a, const char* b, int32_t n) {
  int32_t compared = 0;
  for (;;) {
    const uint32_t ca = UTF8_GetChar(&a);
    const uint32_t cb = UTF8_GetChar(&b);
    ++compared;
    if (ca != cb || compared >= n || (ca == 0 && cb == 0)) {
      return static_cast<int32_t>(ca - cb);
    }
  }
}

// The first occurrence of the needle, or null; an empty needle is never found.
inline const char* UTF8_Find(const char* text, const char* needle) {
  const int32_t k = UTF8_Length(needle);
  const int32_t positions = UTF8_Length(text);
  const char* p = text;
  for (int32_t i = 0; i < positions && *p != 0; ++i) {
    if (UTF8_CompareN(p, needle, k) == 0) return p;
    UTF8_SkipChar(&p);
  }
  return nullptr;
}

// The last position whose code point is c1 or c2, or null. c1 and c2 are
// single bytes compared as signed values, so only ASCII characters (and 0,
// which matches the terminator) can match. The walk starts at the terminator
// and moves back a whole code point at a time, so a continuation byte is
// never decoded on its own.
inline const char* UTF8_FindLastOf(const char* text, uint32_t c1, uint32_t c2) {
  if (text == nullptr) return nullptr;
  const int32_t s1 = static_cast<int8_t>(static_cast<uint8_t>(c1));
  const int32_t s2 = static_cast<int8_t>(static_cast<uint8_t>(c2));
  const char* p = text + std::strlen(text);
  for (;;) {
    const int64_t c = UTF8_PeekChar(p);
    if (c == s1 || c == s2) return p;
    if (p == text) return nullptr;
    --p;
    while (p > text && (static_cast<unsigned char>(*p) & 0xC0u) == 0x80u) --p;
  }
}

// Whether a code point is in the white-space set: U+0009-U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+180E, U+2000-U+200D, U+2028, U+2029, U+202F,
// U+205F, U+2060, U+3000, U+FEFF.
inline bool UTF8_IsSpaceChar(uint32_t c) {
  if (c >= 0x09u && c <= 0x0Du) return true;
  if (c >= 0x2000u && c <= 0x200Du) return true;
  switch (c) {
    case 0x20u: case 0x85u: case 0xA0u: case 0x1680u: case 0x180Eu: case 0x2028u:
    case 0x2029u: case 0x202Fu: case 0x205Fu: case 0x2060u: case 0x3000u: case 0xFEFFu:
      return true;
    default:
      return false;
  }
}

// Whether the code point at the position is white space.
inline bool UTF8_IsSpace(const char* position) {
  return UTF8_IsSpaceChar(UTF8_PeekChar(position));
}
