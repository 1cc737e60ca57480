// White space of the script conversions (text to number, the relational
// comparison of texts).
//
// Code points above 160 count as white space when their Unicode general
// category, as utf8proc reports it, is Mc, Zs, Zl, Zp, Cc, Cf, Cs or Co; a
// code point utf8proc does not know (category Cn) is not white space.
#include <utf8proc.h>

#include <cstdint>

#include "value/convert.h"

namespace {

constexpr uint32_t kLastCodePoint = 0x10FFFF;

}  // namespace

bool JS_IsWhiteSpace(uint32_t c) {
  if (c == 32 || (c >= 9 && c <= 13) || c == 160 || c == 8232) return true;
  if (c <= 160 || c > kLastCodePoint) return false;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_MC ||
         (category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_CO);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
