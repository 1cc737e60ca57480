// The string access and editing built-ins.
//
// Every walk is done in place over the argument's text with the lead-byte
// rule of the UTF-8 helpers and stops at the terminator, also in texts that
// are not valid UTF-8 (made by ansi_char or string_set_byte_at).
#include "builtins/string_functions.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/utf8.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

// Longest result text: the length of a string record is 31 bits.
constexpr size_t kMaxResultBytes = 0x7FFFFFFEu;

// Passes up to `count` code points, stopping at the terminator; *passed
// receives how many were passed.
const char* Pass(const char* p, int32_t count, int32_t* passed) {
  int32_t n = 0;
  while (n < count && *p != 0) {
    UTF8_SkipChar(&p);
    ++n;
  }
  if (passed != nullptr) *passed = n;
  return p;
}

// The start of the code point before p (p > text): back over continuation
// bytes to the previous lead byte.
const char* Back(const char* text, const char* p) {
  --p;
  while (p > text && (static_cast<unsigned char>(*p) & 0xC0u) == 0x80u) --p;
  return p;
}

// Whether the n bytes of the needle stand at p, entirely within the text of
// byte length t.
bool MatchAt(const char* text, size_t t, const char* p, const char* needle, size_t n) {
  const size_t offset = static_cast<size_t>(p - text);
  return offset + n <= t && std::memcmp(p, needle, n) == 0;
}

void SetText(RValue* result, const char* begin, const char* end) {
  const std::string text(begin, static_cast<size_t>(end - begin));
  RValue_SetString(result, text.c_str());
}

// The forward search of string_pos from p, whose code point has index `index`.
int32_t SearchForward(const char* text, size_t t, const char* p, int32_t index,
                      const char* needle, size_t n) {
  for (;;) {
    if (static_cast<size_t>(p - text) + n > t) return 0;
    if (std::memcmp(p, needle, n) == 0) return index;
    if (*p == 0) return 0;
    UTF8_SkipChar(&p);
    ++index;
  }
}

// The backward search of string_last_pos from p (index `index`) to the first
// code point.
int32_t SearchBackward(const char* text, size_t t, const char* p, int32_t index,
                       const char* needle, size_t n) {
  for (;;) {
    if (MatchAt(text, t, p, needle, n)) return index;
    if (p == text) return 0;
    p = Back(text, p);
    --index;
  }
}

// Keeps the single-byte code points that the filter accepts (the "C"
// locale's classification: multi-byte characters never pass).
template <typename Keep>
void FilterAscii(RValue* result, int32_t argc, RValue* args, const char* name, Keep keep) {
  if (!Builtin_HasArgs(name, argc, args, 1)) return;
  const char* p = ZZGetString(args, 0);
  std::string out;
  while (*p != 0) {
    const char* start = p;
    UTF8_SkipChar(&p);
    const unsigned char lead = static_cast<unsigned char>(*start);
    if (lead < 0x80u && keep(lead)) out.push_back(static_cast<char>(lead));
  }
  RValue_SetString(result, out.c_str());
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Re-encodes the text with every code point up to U+FFFF that the test
// accepts replaced by its mapping; larger code points are kept as they are.
void MapCase(RValue* result, int32_t argc, RValue* args, const char* name, bool to_lower) {
  if (!Builtin_HasArgs(name, argc, args, 1)) return;
  const char* p = ZZGetString(args, 0);
  std::string out;
  out.reserve(std::strlen(p));
  char buffer[4];
  while (*p != 0) {
    uint32_t c = UTF8_GetChar(&p);
    if (c <= 0xFFFFu) {
      // The platform's upper-case class holds every character with a
      // lower-case mapping (title-case letters such as U+01C5 included), and
      // the lower-case class every one with an upper-case mapping: so a
      // character changes exactly when it has a simple mapping.
      const auto cp = static_cast<utf8proc_int32_t>(c);
      // U+00DF has no one-character capital in the simple case mapping; the
      // library alone maps it to U+1E9E.
      const utf8proc_int32_t mapped =
          to_lower ? utf8proc_tolower(cp) : (c == 0xDFu ? cp : utf8proc_toupper(cp));
      c = static_cast<uint32_t>(mapped);
    }
    out.append(buffer, static_cast<size_t>(UTF8_EncodeChar(buffer, c)));
  }
  RValue_SetString(result, out.c_str());
}

void Replace(RValue* result, int32_t argc, RValue* args, const char* name, bool all) {
  if (!Builtin_HasArgs(name, argc, args, 3)) return;
  const char* text = ZZGetString(args, 0);
  const char* needle = ZZGetString(args, 1);
  const char* replacement = ZZGetString(args, 2);
  const size_t n = std::strlen(needle);
  if (n == 0) {
    RValue_SetString(result, text);
    return;
  }
  const size_t t = std::strlen(text);
  std::string out;
  out.reserve(256);
  const char* copied = text;  // end of the previous match
  const char* p = text;
  while (*p != 0) {
    if (MatchAt(text, t, p, needle, n)) {
      out.append(copied, static_cast<size_t>(p - copied));
      out.append(replacement);
      p += n;
      copied = p;
      if (!all) break;
      continue;
    }
    UTF8_SkipChar(&p);
  }
  out.append(copied);
  RValue_SetString(result, out.c_str());
}

// ---- Trimming ---------------------------------------------------------------

enum TrimSide : unsigned { kTrimStart = 1, kTrimEnd = 2 };

// Past the elements of the set matched at the start, repeatedly; the first
// matching element in array order is taken. Empty elements are ignored (they
// would match without consuming anything).
const char* TrimStartSet(const char* p, const char* end, RefArray* set) {
  for (bool again = true; again;) {
    again = false;
    for (int32_t i = 0; i < Array_Length(set); ++i) {
      const char* element = RValue_GetStringOrEmpty(Array_ElementAt(set, i));
      const size_t m = std::strlen(element);
      if (m == 0 || m > static_cast<size_t>(end - p)) continue;
      if (std::memcmp(p, element, m) == 0) {
        p += m;
        again = true;
        break;
      }
    }
  }
  return p;
}

// The end after cutting off the elements of the set that fit before it,
// repeatedly, the first matching element in array order each time.
const char* TrimEndSet(const char* begin, const char* end, RefArray* set) {
  for (bool again = true; again;) {
    again = false;
    for (int32_t i = 0; i < Array_Length(set); ++i) {
      const char* element = RValue_GetStringOrEmpty(Array_ElementAt(set, i));
      const size_t m = std::strlen(element);
      if (m == 0 || m > static_cast<size_t>(end - begin)) continue;
      if (std::memcmp(end - m, element, m) == 0) {
        end -= m;
        again = true;
        break;
      }
    }
  }
  return end;
}

void Trim(RValue* result, int32_t argc, RValue* args, const char* name, unsigned sides,
          const char* count_message) {
  if (argc != 1 && argc != 2) {
    Error_Raise("%s", count_message);
    return;
  }
  if (args == nullptr) return;
  const char* text = ZZGetString(args, 0);
  const char* begin = text;
  const char* end = nullptr;
  if (argc == 1) {
    if ((sides & kTrimStart) != 0) begin = String_SkipSpace(begin);
    end = (sides & kTrimEnd) != 0 ? String_TrimEndSpace(begin) : begin + std::strlen(begin);
  } else {
    RefArray* set = ZZGetArray(args, 1, false);
    if (set == nullptr) return;
    for (int32_t i = 0; i < Array_Length(set); ++i) {
      if ((Array_ElementAt(set, i)->kind & KIND_MASK) != VALUE_STRING) {
        Error_Raise("%s :: argument1 should be an array of strings", name);
        return;
      }
    }
    end = begin + std::strlen(begin);
    if ((sides & kTrimStart) != 0) begin = TrimStartSet(begin, end, set);
    if ((sides & kTrimEnd) != 0) end = TrimEndSet(begin, end, set);
  }
  SetText(result, begin, end);
}

}  // namespace

// ---- Shared helpers -----------------------------------------------------------

const char* String_SkipSpace(const char* text) {
  const char* p = text;
  while (*p != 0 && UTF8_IsSpace(p)) UTF8_SkipChar(&p);
  return p;
}

const char* String_TrimEndSpace(const char* text) {
  const char* end = text;
  const char* p = text;
  while (*p != 0) {
    const bool space = UTF8_IsSpace(p);
    UTF8_SkipChar(&p);
    if (!space) end = p;
  }
  return end;
}

// ---- Making and reading characters --------------------------------------------

void F_Chr(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("chr", argc, args, 1)) return;
  char buffer[8] = {};
  UTF8_EncodeChar(buffer, static_cast<uint32_t>(ZZGetInt32(args, 0)));
  RValue_SetString(result, buffer);  // up to the first zero byte: chr(0) is ""
}

void F_AnsiChar(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ansi_char", argc, args, 1)) return;
  const char buffer[2] = {static_cast<char>(ZZGetInt32(args, 0) & 0xFF), 0};
  RValue_SetString(result, buffer);
}

void F_Ord(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("ord", argc, args, 1)) return;
  RValue_SetReal(result, static_cast<double>(UTF8_PeekChar(ZZGetString(args, 0))));
}

void F_StringLength(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                    RValue* args) {
  if (!Builtin_HasArgs("string_length", argc, args, 1)) return;
  RValue_SetReal(result, UTF8_Length(ZZGetString(args, 0)));
}

void F_StringByteLength(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                        RValue* args) {
  if (!Builtin_HasArgs("string_byte_length", argc, args, 1)) return;
  RValue_SetReal(result, static_cast<double>(std::strlen(ZZGetString(args, 0))));
}

// ---- Searching ----------------------------------------------------------------

namespace {

// The needle and the text of the search built-ins, with their byte lengths.
struct SearchArgs {
  const char* needle;
  const char* text;
  size_t n;
  size_t t;
};

SearchArgs ReadSearch(RValue* args) {
  SearchArgs a{ZZGetString(args, 0), ZZGetString(args, 1), 0, 0};
  a.n = std::strlen(a.needle);
  a.t = std::strlen(a.text);
  return a;
}

// The _ext forms: the search starts at the character position given as the
// third argument (1-based; below 2 the first character), forward or back.
void SearchFromPosition(RValue* result, RValue* args,
                        int32_t (*search)(const char*, size_t, const char*, int32_t, const char*, size_t)) {
  const SearchArgs a = ReadSearch(args);
  const int32_t start = ZZGetInt32Saturated(args, 2);
  if (start < 0 || a.n > a.t) {
    RValue_SetReal(result, 0);
    return;
  }
  int32_t passed = 0;
  const char* p = Pass(a.text, start > 1 ? start - 1 : 0, &passed);
  RValue_SetReal(result, search(a.text, a.t, p, passed + 1, a.needle, a.n));
}

}  // namespace

void F_StringPos(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("string_pos", argc, args, 2)) return;
  const SearchArgs a = ReadSearch(args);
  RValue_SetReal(result, a.n > a.t ? 0 : SearchForward(a.text, a.t, a.text, 1, a.needle, a.n));
}

void F_StringPosExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                    RValue* args) {
  if (!Builtin_HasArgs("string_pos_ext", argc, args, 3)) return;
  SearchFromPosition(result, args, SearchForward);
}

void F_StringLastPos(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                     RValue* args) {
  if (!Builtin_HasArgs("string_last_pos", argc, args, 2)) return;
  const SearchArgs a = ReadSearch(args);
  if (a.n > a.t || a.t == 0) {
    RValue_SetReal(result, 0);
    return;
  }
  const char* last = Back(a.text, a.text + a.t);
  RValue_SetReal(result, SearchBackward(a.text, a.t, last, UTF8_Length(a.text), a.needle, a.n));
}

void F_StringLastPosExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                        RValue* args) {
  if (!Builtin_HasArgs("string_last_pos_ext", argc, args, 3)) return;
  SearchFromPosition(result, args, SearchBackward);
}

// ---- Copying and editing --------------------------------------------------------

void F_StringCopy(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("string_copy", argc, args, 3)) return;
  const char* text = ZZGetString(args, 0);
  const int32_t position = ZZGetInt32Saturated(args, 1);
  const int32_t count = ZZGetInt32Saturated(args, 2);
  const int32_t skip = position > 1 ? position - 1 : 0;
  int32_t passed = 0;
  const char* begin = Pass(text, skip, &passed);
  if (passed < skip) {
    RValue_SetString(result, "");
    return;
  }
  const char* end = Pass(begin, count > 0 ? count : 0, nullptr);
  SetText(result, begin, end);
}

void F_StringCharAt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                    RValue* args) {
  if (!Builtin_HasArgs("string_char_at", argc, args, 2)) return;
  const char* text = ZZGetString(args, 0);
  const int32_t position = ZZGetInt32Saturated(args, 1);
  const char* begin = Pass(text, position > 1 ? position - 1 : 0, nullptr);
  SetText(result, begin, Pass(begin, 1, nullptr));  // empty at the terminator
}

void F_StringOrdAt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                   RValue* args) {
  if (!Builtin_HasArgs("string_ord_at", argc, args, 2)) return;
  const char* text = ZZGetString(args, 0);
  const int32_t position = ZZGetInt32Saturated(args, 1);
  RValue_SetReal(result, -1);
  const int32_t skip = position > 1 ? position - 1 : 0;
  // Passing a code point needs one before the terminator: position length + 1
  // stands on the terminator (0), anything further is -1.
  const char* p = text;
  for (int32_t i = 0; i < skip; ++i) {
    if (*p == 0) return;
    UTF8_SkipChar(&p);
  }
  RValue_SetReal(result, static_cast<double>(UTF8_PeekChar(p)));
}

void F_StringByteAt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                    RValue* args) {
  if (!Builtin_HasArgs("string_byte_at", argc, args, 2)) return;
  const char* text = ZZGetString(args, 0);
  const int32_t position = ZZGetInt32Saturated(args, 1);
  const int64_t t = static_cast<int64_t>(std::strlen(text));
  int64_t index = position > 1 ? static_cast<int64_t>(position) - 1 : 0;
  if (index > t - 1) index = t - 1;
  if (index < 0) index = 0;  // the empty text: its terminator, 0
  RValue_SetReal(result, static_cast<unsigned char>(text[index]));
}

void F_StringSetByteAt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                       RValue* args) {
  if (!Builtin_HasArgs("string_set_byte_at", argc, args, 3)) return;
  const char* text = ZZGetString(args, 0);
  const int32_t position = ZZGetInt32Saturated(args, 1);
  const int32_t value = ZZGetInt32(args, 2);
  const int64_t index = static_cast<int64_t>(position) - 1;
  const int64_t t = static_cast<int64_t>(std::strlen(text));
  if (index < 0 || index >= t) {
    RValue_SetString(result, text);  // the unchanged copy stays when the report returns
    Error_Raise("string_set_byte_at : index beyond end of string");
    return;
  }
  std::string copy(text);
  copy[static_cast<size_t>(index)] = static_cast<char>(value & 0xFF);
  RValue_SetString(result, copy.c_str());  // a zero byte ends the text there
}

void F_StringDelete(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                    RValue* args) {
  if (!Builtin_HasArgs("string_delete", argc, args, 3)) return;
  const char* text = ZZGetString(args, 0);
  const int32_t position = ZZGetInt32Saturated(args, 1);
  const int32_t count = ZZGetInt32Saturated(args, 2);
  if (position < 1 || count <= 0) {
    RValue_SetString(result, text);
    return;
  }
  const char* p = text;
  for (int32_t i = 0; i < position - 1; ++i) {
    if (*p == 0) {  // the terminator met while passing: nothing to cut
      RValue_SetString(result, text);
      return;
    }
    UTF8_SkipChar(&p);
  }
  const char* rest = Pass(p, count, nullptr);
  std::string out(text, static_cast<size_t>(p - text));
  out.append(rest);
  RValue_SetString(result, out.c_str());
}

void F_StringInsert(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                    RValue* args) {
  if (!Builtin_HasArgs("string_insert", argc, args, 3)) return;
  const char* insert = ZZGetString(args, 0);
  const char* text = ZZGetString(args, 1);
  const int32_t position = ZZGetInt32Saturated(args, 2);
  const char* p = Pass(text, position > 1 ? position - 1 : 0, nullptr);
  std::string out(text, static_cast<size_t>(p - text));
  out.append(insert);
  out.append(p);
  RValue_SetString(result, out.c_str());
}

void F_StringRepeat(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                    RValue* args) {
  if (!Builtin_HasArgs("string_repeat", argc, args, 2)) return;
  const char* text = ZZGetString(args, 0);
  const int32_t count = ZZGetInt32Saturated(args, 1);
  const size_t t = std::strlen(text);
  if (count <= 0 || t == 0) {
    RValue_SetString(result, "");
    return;
  }
  if (t > kMaxResultBytes / static_cast<size_t>(count)) {
    RValue_SetString(result, "");
    Error_Raise("string_repeat :: the result would be too long (%d times %zu bytes)", count, t);
    return;
  }
  std::string out;
  out.reserve(t * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) out.append(text, t);
  RValue_SetString(result, out.c_str());
}

// ---- Case and character classes ---------------------------------------------------

void F_StringLower(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                   RValue* args) {
  MapCase(result, argc, args, "string_lower", true);
}

void F_StringUpper(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                   RValue* args) {
  MapCase(result, argc, args, "string_upper", false);
}

void F_StringLetters(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                     RValue* args) {
  FilterAscii(result, argc, args, "string_letters", IsAsciiLetter);
}

void F_StringDigits(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                    RValue* args) {
  FilterAscii(result, argc, args, "string_digits", IsAsciiDigit);
}

void F_StringLettersDigits(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                           RValue* args) {
  FilterAscii(result, argc, args, "string_lettersdigits",
              [](unsigned char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); });
}

// ---- Replacing and counting --------------------------------------------------------

void F_StringReplace(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                     RValue* args) {
  Replace(result, argc, args, "string_replace", false);
}

void F_StringReplaceAll(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                        RValue* args) {
  Replace(result, argc, args, "string_replace_all", true);
}

void F_StringCount(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                   RValue* args) {
  if (!Builtin_HasArgs("string_count", argc, args, 2)) return;
  const char* needle = ZZGetString(args, 0);
  const char* text = ZZGetString(args, 1);
  const size_t n = std::strlen(needle);
  const size_t t = std::strlen(text);
  int32_t count = 0;
  for (const char* p = text; *p != 0; UTF8_SkipChar(&p)) {
    if (MatchAt(text, t, p, needle, n)) ++count;
  }
  RValue_SetReal(result, count);
}

void F_StringHashToNewline(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                           RValue* args) {
  if (!Builtin_HasArgs("string_hash_to_newline", argc, args, 1)) return;
  const char* p = ZZGetString(args, 0);
  std::string out;
  out.reserve(std::strlen(p));
  uint32_t previous = 0;
  while (*p != 0) {
    const char* start = p;
    const uint32_t c = UTF8_GetChar(&p);
    if (c == '#') {
      if (previous == '\\') {
        out.back() = '#';  // the backslash just copied gives way to the '#'
      } else {
        out.append("\r\n");
      }
    } else {
      out.append(start, static_cast<size_t>(p - start));
    }
    previous = c;
  }
  RValue_SetString(result, out.c_str());
}

// ---- Trimming, prefixes and suffixes -------------------------------------------------

void F_StringTrimStart(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                       RValue* args) {
  Trim(result, argc, args, "string_trim_start", kTrimStart,
       "string_trim_start:: function expects either 1 or 2 arguments");
}

void F_StringTrimEnd(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                     RValue* args) {
  Trim(result, argc, args, "string_trim_end", kTrimEnd,
       "string_trim_end :: function expects either 1 or 2 arguments");
}

void F_StringTrim(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Trim(result, argc, args, "string_trim", kTrimStart | kTrimEnd,
       "string_trim :: function expects either 1 or 2 arguments");
}

void F_StringStartsWith(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                        RValue* args) {
  if (!Builtin_HasArgs("string_starts_with", argc, args, 2)) return;
  const char* text = ZZGetString(args, 0);
  const char* prefix = ZZGetString(args, 1);
  const size_t n = std::strlen(prefix);
  const size_t t = std::strlen(text);
  RValue_SetBool(result, n <= t && std::memcmp(text, prefix, n) == 0);
}

void F_StringEndsWith(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                      RValue* args) {
  if (!Builtin_HasArgs("string_ends_with", argc, args, 2)) return;
  const char* text = ZZGetString(args, 0);
  const char* suffix = ZZGetString(args, 1);
  const size_t n = std::strlen(suffix);
  const size_t t = std::strlen(text);
  RValue_SetBool(result, n <= t && std::memcmp(text + (t - n), suffix, n) == 0);
}
