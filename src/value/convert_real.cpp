// The engine's conversions of a value to a number, an integer, a pointer and
// a bool, and the text readers behind them.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "value/convert.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

// Powers of two are exact as doubles, while INT64_MAX is not and would round up to 2^63. The range
// tests therefore compare with d < kTwo63 instead of d <= INT64_MAX.
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo32 = 4294967296.0;

inline uint32_t KindOf(const RValue* v) { return v->kind & KIND_MASK; }
// Going through uint32_t keeps the low 32 bits and rereads them as signed: 0x100000005 gives 5 and
// 0xFFFFFFFF gives -1.
inline int32_t Low32(const RValue* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->v64)); }

// The text must not be null. The second byte is read only after the first matched. "0B1" and
// "-0b1" do not count as binary.
bool HasBinaryPrefix(const char* text) { return text[0] == '0' && text[1] == 'b'; }

// strtoll of "0b" + binary digits. The digits must follow the prefix at once
// (strtoll itself would also take blanks and a sign there).
bool ParseBinary(const char* text, long long* out) {
  const char* digits = text + 2;
  if (*digits != '0' && *digits != '1') return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoll(digits, &end, 2);
  // Reading stops at the first character that is not a binary digit, so "0b102" gives 2.
  return end != digits;
}

// The text as a signed 64-bit integer in base 10 (strtoll: leading blanks
// and a sign allowed, saturating on overflow), or binary after "0b".
bool ParseInteger64(const char* text, long long* out) {
  if (HasBinaryPrefix(text)) return ParseBinary(text, out);
  char* end = nullptr;
  errno = 0;
  *out = std::strtoll(text, &end, 10);
  // Only a text without any leading integer fails. Trailing characters are ignored: "12abc" gives
  // 12, and "0x10" gives 0 because base 10 stops at the x.
  return end != text;
}

// The number an F_JS_ToNumber conversion of a struct gives, as a value that
// the caller converts again. False when the conversion failed or threw.
bool StructToNumber(const RValue* v, RValue* number) {
  // Set first, so that the kind tested after a failed conversion is a defined one.
  RValue_SetUndefined(number);
  if (F_JS_ToNumber(number, v, false) != JS_STATUS_DONE) {
    // Callers return at once on false without calling Drop, so a reference left in the result has
    // to be released here. On true the caller owns the number and must Drop it.
    if (RValue_IsRefKind(number->kind)) RValue_Free(number);
    return false;
  }
  return true;
}

// Releases a temporary converted value.
void Drop(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

}  // namespace

// ---- Number -> integer rules --------------------------------------------------

int32_t Real_ToInt32(double d) {
  // What the processor's truncating conversion gives: the "indefinite
  // integer" INT32_MIN for NaN and for every value outside the range.
  if (!(d > -kTwo31 - 1.0 && d < kTwo31)) return INT32_MIN;
  // Truncation goes toward zero, which is why the lower bound is -2^31 - 1, exclusive:
  // -2147483648.9 still gives -2147483648, and 2147483647.9 gives 2147483647. Outside these bounds
  // the cast would be undefined behaviour.
  return static_cast<int32_t>(d);
}

// NaN gives 0 and an infinity gives the bound of its sign, but a finite value outside the range
// gives INT64_MIN on either side: 1e19 gives INT64_MIN. Real_ToInt32 has no such split.
int64_t Real_ToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (std::isinf(d)) return d > 0 ? INT64_MAX : INT64_MIN;
  if (!(d >= -kTwo63 && d < kTwo63)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Wraps modulo 2^32 after dropping the fraction, where Real_ToInt32 gives INT32_MIN for what does
// not fit. 4294967301.7 gives 5; -1.5 truncates to -1 and gives 4294967295.
uint32_t Real_JSToUint32(double d) {
  if (!std::isfinite(d) || d == 0.0) return 0;
  // fmod is exact, and so is adding 2^32 to a negative remainder: the result
  // is an integer in [0, 2^32).
  double t = std::fmod(std::trunc(d), kTwo32);
  // A remainder of -0.0, as from -0.5, is not below zero and converts to 0 without the addition.
  if (t < 0) t += kTwo32;
  return static_cast<uint32_t>(t);
}

// The upper half of the unsigned range becomes negative: 2147483648.0 gives -2147483648 and
// 4294967295.0 gives -1.
int32_t Real_JSToInt32(double d) {
  return static_cast<int32_t>(Real_JSToUint32(d));  // two's complement wrap (C++20)
}

// ---- Text readers ----------------------------------------------------------------

bool String_ParseNumber(const char* text, double* out) {
  if (text == nullptr) return false;
  // Tested before strtod, which would read "0b101" as 0 and stop at the b. A prefix without a
  // binary digit after it fails here and never reaches strtod.
  if (HasBinaryPrefix(text)) {
    long long n = 0;
    if (!ParseBinary(text, &n)) return false;
    *out = static_cast<double>(n);
    return true;
  }
  char* end = nullptr;
  // strtod also takes leading blanks, hexadecimal such as "0x1F", "inf" and "nan". As with the
  // integers, trailing characters are ignored.
  const double d = std::strtod(text, &end);
  if (end != text) {
    *out = d;
    return true;
  }
  // The number must come right after the prefix, apart from blanks: "ref 12" gives 12, but "ref x
  // 12" fails.
  if (text[0] == 'r' && text[1] == 'e' && text[2] == 'f' && text[3] == ' ') {
    const char* number = text + 4;
    const double r = std::strtod(number, &end);
    if (end != number) {
      *out = r;
      return true;
    }
  }
  return false;
}

// On false *out is left alone. "3.9" gives 3, since the integer ends at the point, and
// "3000000000" gives 2147483647.
bool String_ToInt32(const char* text, int32_t* out) {
  if (text == nullptr) return false;
  long long n = 0;
  if (!ParseInteger64(text, &n)) return false;
  // strtol of a 32-bit long: saturated at the 32-bit bounds.
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  *out = static_cast<int32_t>(n);
  return true;
}

bool String_ToPtr(const char* text, intptr_t* out) {
  if (text == nullptr) return false;
  long long n = 0;
  if (!ParseInteger64(text, &n)) return false;
  *out = static_cast<intptr_t>(n);
  return true;
}

namespace {
// The second text must already be in lower case, and only ASCII letters are folded. A shorter
// first text mismatches at its terminator, so the loop does not run past it.
bool EqualsIgnoringCase(const char* text, const char* lower) {
  for (; *lower != '\0'; ++text, ++lower) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *lower) return false;
  }
  return *text == '\0';
}
}  // namespace

bool String_ToBoolValue(const char* text, bool* out) {
  if (text == nullptr) return false;
  double d = 0.0;
  // The number reading comes first and decides by value: "0.6" is true, while "0.5" and "-1" are
  // false. The words are tried only when no number was found, and must match the whole text.
  if (String_ParseNumber(text, &d)) {
    *out = d > 0.5;
    return true;
  }
  if (EqualsIgnoringCase(text, "true")) {
    *out = true;
    return true;
  }
  if (EqualsIgnoringCase(text, "false")) {
    *out = false;
    return true;
  }
  return false;
}

double String_ToReal(const char* text, bool* failed, bool report) {
  double d = 0.0;
  if (String_ParseNumber(text, &d)) return d;
  // The flag is only ever set, never cleared, so the caller must start it at false. It is set
  // before Error_Raise because that call may leave by an exception.
  if (failed != nullptr) *failed = true;
  if (report) Error_Raise("unable to convert string \"%s\" to float", text != nullptr ? text : "");
  return 0.0;
}

bool String_ToBool(const char* text, bool* failed, bool report) {
  bool b = false;
  if (String_ToBoolValue(text, &b)) return b;
  if (failed != nullptr) *failed = true;
  if (report) Error_Raise("unable to convert string \"%s\" to bool", text != nullptr ? text : "");
  return false;
}

int64_t String_ToInt64(const char* text, bool* failed, bool report) {
  long long n = 0;
  // A value too large for 64 bits counts as converted and saturates, so *failed stays untouched
  // for it.
  if (text != nullptr && ParseInteger64(text, &n)) return static_cast<int64_t>(n);
  if (failed != nullptr) *failed = true;
  if (report) Error_Raise("unable to convert string \"%s\" to int64", text != nullptr ? text : "");
  return 0;
}

// ---- Value conversions ----------------------------------------------------------

double RValue_ToReal(const RValue* v) {
  // Error_Raise can return, for example while errors are suppressed, so the error branches here
  // and in the conversions below still give a zero or false result.
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return v->val;
    case VALUE_STRING: {
      const RefString* record = v->pRefString;
      // A string value without a record or text gives 0 quietly, while a text that holds no number
      // raises an error.
      if (record == nullptr || record->text == nullptr) return 0.0;
      double d = 0.0;
      if (String_ParseNumber(record->text, &d)) return d;
      Error_Raise("unable to convert string \"%s\" to number", record->text);
      return 0.0;
    }
    case VALUE_INT32:
    case VALUE_REF:
      return static_cast<double>(Low32(v));
    case VALUE_INT64:
      // Integers beyond 2^53 may round: 9007199254740993 gives 9007199254740992.
      return static_cast<double>(v->v64);
    case VALUE_OBJECT: {
      RValue number;
      if (!StructToNumber(v, &number)) return 0.0;
      // A struct that converts to another struct counts as 0, which keeps this recursion from
      // repeating on structs. The result is read before Drop, since the number may own a
      // reference.
      const double d = KindOf(&number) == VALUE_OBJECT ? 0.0 : RValue_ToReal(&number);
      Drop(&number);
      return d;
    }
    case VALUE_UNSET:
      Error_Raise("REAL argument is unset");
      return 0.0;
    default:
      Error_Raise("REAL argument incorrect type %s", RValue_KindName(v));
      return 0.0;
  }
}

int32_t RValue_ToInt32(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return Real_ToInt32(v->val);
    case VALUE_STRING: {
      const RefString* record = v->pRefString;
      if (record == nullptr || record->text == nullptr) return 0;
      int32_t n = 0;
      if (String_ToInt32(record->text, &n)) return n;
      Error_Raise("unable to convert string \"%s\" to integer", record->text);
      return 0;
    }
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
    case VALUE_PTR:
      // Wider integers and pointers wrap to their low half, whereas texts saturate: the int64
      // 4294967297 gives 1, the text "4294967297" gives 2147483647.
      return Low32(v);
    case VALUE_OBJECT: {
      RValue number;
      if (!StructToNumber(v, &number)) return 0;
      const int32_t n = KindOf(&number) == VALUE_OBJECT ? 0 : RValue_ToInt32(&number);
      Drop(&number);
      return n;
    }
    case VALUE_ARRAY:
      Error_Raise("I32 argument is array");
      return 0;
    case VALUE_UNDEFINED:
      Error_Raise("I32 argument is undefined");
      return 0;
    case VALUE_UNSET:
      Error_Raise("I32 argument is unset");
      return 0;
    default:
      Error_Raise("I32 argument incorrect type %d", static_cast<int>(KindOf(v)));
      return 0;
  }
}

int64_t RValue_ToInt64(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return Real_ToInt64(v->val);
    case VALUE_STRING: {
      const RefString* record = v->pRefString;
      if (record == nullptr || record->text == nullptr) return 0;
      return String_ToInt64(record->text, nullptr, true);
    }
    case VALUE_INT32:
    case VALUE_REF:
      // Sign-extends the low half; the upper half of v64 is not used for these kinds.
      return static_cast<int64_t>(Low32(v));
    case VALUE_INT64:
    case VALUE_PTR:
      return v->v64;
    case VALUE_OBJECT: {
      RValue number;
      if (!StructToNumber(v, &number)) return 0;
      const int64_t n = KindOf(&number) == VALUE_OBJECT ? 0 : RValue_ToInt64(&number);
      Drop(&number);
      return n;
    }
    case VALUE_ARRAY:
      Error_Raise("INT64 argument is array");
      return 0;
    case VALUE_UNDEFINED:
      Error_Raise("I64 argument is undefined");
      return 0;
    case VALUE_UNSET:
      Error_Raise("I64 argument is unset");
      return 0;
    default:
      Error_Raise("I64 argument incorrect type %d", static_cast<int>(KindOf(v)));
      return 0;
  }
}

intptr_t RValue_ToPtr(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      // The processor's 64-bit truncation: INT64_MIN for NaN and out of range.
      const double d = v->val;
      // Written as a negated range test because NaN fails both comparisons and so lands here too.
      if (!(d >= -kTwo63 && d < kTwo63)) return static_cast<intptr_t>(INT64_MIN);
      return static_cast<intptr_t>(static_cast<int64_t>(d));
    }
    case VALUE_STRING: {
      const RefString* record = v->pRefString;
      if (record == nullptr || record->text == nullptr) return 0;
      // Reads base 16 and reports no failure: "10" gives 16 and "zz" gives 0. String_ToPtr reads
      // base 10 instead.
      return static_cast<intptr_t>(std::strtoll(record->text, nullptr, 16));
    }
    case VALUE_INT32:
    case VALUE_REF:
      return static_cast<intptr_t>(Low32(v));
    case VALUE_INT64:
    case VALUE_PTR:
      return static_cast<intptr_t>(v->v64);
    case VALUE_OBJECT:
      // Gives the object's own address, with no F_JS_ToNumber call as in the numeric conversions.
      return reinterpret_cast<intptr_t>(v->pObj);
    case VALUE_ARRAY:
      return reinterpret_cast<intptr_t>(v->pRefArray);
    case VALUE_UNDEFINED:
      Error_Raise("PTR argument is undefined");
      return 0;
    case VALUE_UNSET:
      Error_Raise("PTR argument is unset");
      return 0;
    default:
      Error_Raise("PTR argument incorrect type %d", static_cast<int>(KindOf(v)));
      return 0;
  }
}

bool RValue_ToBool(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // The same threshold as for texts: 0.5, negative numbers and NaN are false.
      return v->val > 0.5;
    case VALUE_STRING: {
      const RefString* record = v->pRefString;
      if (record == nullptr || record->text == nullptr) return false;
      bool b = false;
      if (String_ToBoolValue(record->text, &b)) return b;
      Error_Raise("unable to convert string \"%s\" to bool", record->text);
      return false;
    }
    case VALUE_INT32:
    case VALUE_REF:
      // Negative integers are false, so this is not a test for nonzero.
      return Low32(v) > 0;
    case VALUE_INT64:
      return v->v64 > 0;
    case VALUE_PTR:
    case VALUE_OBJECT:
      return v->ptr != nullptr;
    case VALUE_UNDEFINED:
      // Undefined is quietly false here, while the integer and pointer conversions raise an error
      // for it.
      return false;
    case VALUE_ARRAY:
      Error_Raise("bool argument is array");
      return false;
    case VALUE_UNSET:
      Error_Raise("bool argument is unset");
      return false;
    default:
      Error_Raise("bool argument incorrect type %d", static_cast<int>(KindOf(v)));
      return false;
  }
}
