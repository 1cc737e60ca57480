/*
 * Percent-encodes text into a new memory-manager block and blanks double quotes in place. Both
 * work byte by byte, so a multi-byte UTF-8 character is escaped one byte at a time.
 */
#include "core/url_encode.h"

#include <cstring>

#include "core/memory_manager.h"

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

char* Url_Encode(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  static const char kHex[] = "0123456789ABCDEF";
  const size_t length = std::strlen(text);
  // Worst case is three output bytes per input byte plus the terminator: "a b" reserves 10 bytes
  // and "a%20b" uses 6.
  auto* out = static_cast<char*>(MemoryManager::Alloc(length * 3 + 1, __FILE__, __LINE__, true));
  if (out == nullptr) return nullptr;
  char* p = out;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xE9 gives "%E9".
    const auto c = static_cast<unsigned char>(text[i]);
    if (Unreserved(c)) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '%';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15u];
    }
  }
  *p = '\0';
  return out;
}

char* String_ReplaceQuotes(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '"') *p = ' ';
  }
  return text;
}
