// Value conversions: the engine's own conversions of a value to a number, an
// integer, a pointer, a bool and text, the text readers behind them, and the
// script-visible conversions that follow ECMAScript 5.1 section 9.
//
// Engine conversions (RValue_To*) accept what has an obvious meaning for the
// wanted type and raise a runtime error (Error_Raise) for what they refuse;
// when the report does not unwind they return 0, false or null. They call the
// script conversion (F_JS_ToNumber) only for structs.
//
// Double -> integer conversions never rely on the C++ cast for values the
// cast cannot represent: NaN and out-of-range values are checked first and
// give the results written beside each function.
//
// The script conversions (F_JS_*) return a status: JS_STATUS_DONE, or
// JS_STATUS_FAILED (the conversion failed; out is left as the function says),
// or JS_STATUS_THROWN (a "toString"/"valueOf" run during the conversion threw
// and its handler is being resumed): a caller that receives JS_STATUS_THROWN
// returns it at once without a result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/rvalue.h"

struct RefString;

// ---- Status of the script conversions and comparisons -----------------------

enum : int {
  JS_STATUS_DONE = 0,
  JS_STATUS_FAILED = 1,
  JS_STATUS_THROWN = 2,
};

// Hints of F_JS_ToPrimitive: 1 asks for a string first; 0 (and any other
// value) for a number.
enum : int {
  JS_HINT_NUMBER = 0,
  JS_HINT_STRING = 1,
};

// ---- Engine conversions of a value ------------------------------------------

// number, bool: the double; string: String_ParseNumber ("unable to convert
// string \"%s\" to number" and 0 when it parses nothing; a null record or
// text gives 0 silently); int32, ref: low 32 bits as signed; int64: as double;
// struct: F_JS_ToNumber, then again. unset: "REAL argument is unset"; other
// kinds: "REAL argument incorrect type %s" with the kind name.
double RValue_ToReal(const RValue* v);
// number, bool: truncated toward zero (NaN and values outside the signed
// 32-bit range give -2147483648); string: "0b" binary, else decimal ("unable
// to convert string \"%s\" to integer" when nothing parses; null gives 0);
// int32, ref, int64, ptr: low 32 bits; struct: F_JS_ToNumber, then again.
// "I32 argument is array", "I32 argument is undefined", "I32 argument is
// unset", else "I32 argument incorrect type %d" with the kind number.
int32_t RValue_ToInt32(const RValue* v);
// number, bool: NaN 0, +inf INT64_MAX, -inf INT64_MIN, else truncated toward
// zero (out of range: INT64_MIN); string: "0b" binary, else decimal ("unable
// to convert string \"%s\" to int64"); int32, ref: low 32 bits sign-extended;
// int64: itself; ptr: the payload; struct: F_JS_ToNumber, then again.
// "INT64 argument is array", "I64 argument is undefined", "I64 argument is
// unset", else "I64 argument incorrect type %d".
int64_t RValue_ToInt64(const RValue* v);
// number, bool: truncated to 64 bits (NaN and out of range: INT64_MIN, as
// the processor's truncation gives); string: the text as hexadecimal, no error (null gives 0); int32,
// ref: low 32 bits sign-extended; int64, ptr: the payload; struct and array:
// the object or record pointer. "PTR argument is undefined", "PTR argument is
// unset", else "PTR argument incorrect type %d".
intptr_t RValue_ToPtr(const RValue* v);
// number, bool: greater than 0.5; string: String_ToBoolValue ("unable to
// convert string \"%s\" to bool" and false when not recognised; null gives
// false); int32, ref, int64: greater than 0; ptr, struct: not null;
// undefined: false silently. "bool argument is array", "bool argument is
// unset", else "bool argument incorrect type %d".
bool RValue_ToBool(const RValue* v);

// Pure forms of the number -> integer rules above (no errors).
int32_t Real_ToInt32(double d);   // NaN / out of range: INT32_MIN
int64_t Real_ToInt64(double d);   // NaN 0, +-inf saturated, out of range INT64_MIN
// Truncation toward zero to 64 bits, keeping the low 32 bits (4294967295.0
// gives -1). NaN gives 0; values outside the 64-bit range give 0 too (their
// low 32 bits are all zero for every double that large).
inline int32_t Real_ToInt32Wrapped(double d) {
  // Every double at or beyond 2^63 in magnitude is a multiple of 2^32.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!(d > -kTwo63 && d < kTwo63)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d))));
}
// Truncation toward zero, saturated: values at or beyond the 32-bit range
// give INT32_MAX or INT32_MIN, NaN gives INT32_MIN. For a script's index,
// position, count, size or id, where a wrapped value would name a small valid
// one: a huge number stays out of range, a huge count stays huge.
inline int32_t Real_ToInt32Saturated(double d) {
  constexpr double kTwo31 = 2147483648.0;
  if (d >= kTwo31) return INT32_MAX;
  if (!(d > -kTwo31 - 1.0)) return INT32_MIN;  // NaN too
  return static_cast<int32_t>(d);
}
inline int32_t Int64_ToInt32Saturated(int64_t i) {
  if (i > INT32_MAX) return INT32_MAX;
  if (i < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(i);
}
// The ECMAScript ToInt32 / ToUint32 of a number: NaN, infinities and zeros
// give 0; otherwise truncation modulo 2^32.
int32_t Real_JSToInt32(double d);
uint32_t Real_JSToUint32(double d);

// ---- Text readers (a text is parsed when at least one character was used) ----

// "0b" + binary digits: that integer; else the longest prefix strtod accepts;
// else, after "ref ", the number that follows. A text starting with "0b" is
// read only as binary.
bool String_ParseNumber(const char* text, double* out);
// "0b": binary, else decimal (strtol).
bool String_ToInt32(const char* text, int32_t* out);
// "0b": binary, else decimal (strtoll).
bool String_ToPtr(const char* text, intptr_t* out);
// A text String_ParseNumber reads: greater than 0.5; else "true" / "false"
// in any letter case (the whole text); anything else is not recognised.
bool String_ToBoolValue(const char* text, bool* out);
// The number of the text; a failure sets *failed (when not null) and, with
// report set, raises "unable to convert string \"%s\" to float". 0 on failure.
double String_ToReal(const char* text, bool* failed, bool report);
// As String_ToBoolValue; failure: *failed and, when asked, "unable to
// convert string \"%s\" to bool". false on failure.
bool String_ToBool(const char* text, bool* failed, bool report);
// "0b": binary, else decimal (strtoll, leading blanks and a sign allowed);
// nothing parsed: *failed and, when asked, "unable to convert string \"%s\"
// to int64". 0 on failure.
int64_t String_ToInt64(const char* text, bool* failed, bool report);

// ---- Value to text (the engine's own text form) -----------------------------
//
// A text buffer is three variables owned by the caller: the start of a
// memory-manager block, the write cursor (at the terminating zero) and the
// capacity in bytes. Appending n bytes when (cursor - start) + n + 1 exceeds
// the capacity reallocates the block to max(2 * capacity, used + n + 2).
// A null start is allowed: the first append allocates.

// Appends the text (null appends nothing).
void TextBuffer_Append(char** cursor, char** start, size_t* capacity, const char* text);
// Appends the value's text form: numbers "NaN", "inf", "-inf", "%lld" when
// integral within the 64-bit range, else "%.2f"; strings as they are (quoted
// inside arrays and structs); arrays "[ a,b ]"; ptr "null" or "%p"; undefined
// "undefined"; structs their "toString" method's string result; int32 "%d";
// int64 "%lld"; bool "1"/"0"; ref "ref %s %d"; null, vec kinds, accessors and
// iterators nothing; unset raises "STRING argument is unset". Arrays and
// structs already on the current path write the recursion warning in quotes.
void RValue_ToString(char** cursor, char** start, size_t* capacity, const RValue* v);
// The value's text form as a new memory-manager text (the caller frees it
// with MemoryManager::Free); never null.
char* RValue_ToNewText(const RValue* v);
// The engine's text of a number alone ("NaN", "inf", "-inf", "%lld", "%.2f")
// into out (at least kRealTextSize bytes); returns the length.
constexpr size_t kRealTextSize = 352;
size_t Real_ToEngineText(double d, char* out, size_t size);

// Back to the start state of the writer (nesting depth, visited set).
void Convert_ResetWriterState();
// True while the array record or struct object is being written on the
// current path (the struct-to-text routine of the root prototype asks).
bool Convert_IsBeingWritten(const void* recordOrObject);

// ---- Script conversions (ECMAScript 5.1 section 9) --------------------------
//
// out receives the result without its old content being released (it holds
// nothing on entry), except in F_JS_ToPrimitive, which releases it first.
// out may be the converted value itself.

// out = the number of the value (its kind becomes number unless said):
// number, bool: the 8 bytes as they are; int32, ref: low 32 bits; int64: the
// integer as double; null, undefined: 0; string: the text to number rules
// (hexadecimal 0x texts outside the signed 32-bit range, or any with the
// int64 flag set, give kind int64); struct: an instance gives its id, others
// F_JS_ToPrimitive with the number hint, then again (a struct value without
// an object converts as null). array, ptr, vec kinds, accessor, iterator,
// unset: out is not written, status done.
int F_JS_ToNumber(RValue* out, const RValue* v, bool int64Flag);
// out (unset first) = a new string value: strings a copy (reference taken),
// numbers and integers in shortest round-trip digits ("NaN", "Infinity",
// "-Infinity", "0" for both zeros), undefined "undefined", null "null", bool
// "true"/"false", structs through F_JS_ToPrimitive with the string hint (a
// failure gives JS_STATUS_FAILED, out unset; no object: "null"), other kinds
// "[[unknown]]".
int F_JS_ToString(RValue* out, const RValue* v);
// F_JS_ToNumber, then ECMAScript ToInt32 / ToUint32 (an int64 result wraps
// exactly); out is a number. A failure status leaves out untouched.
int F_JS_ToInt32(RValue* out, const RValue* v);
int F_JS_ToUint32(RValue* out, const RValue* v);
// ECMAScript 9.1: number, string, undefined, int32, int64, null, bool and ref
// values are copied to out (out released first, reference taken); a struct
// goes to JS_DefaultValue (no object: null); other kinds report "unhandled
// type for F_JS_ToPrimitive (%d)" and give JS_STATUS_FAILED.
int F_JS_ToPrimitive(RValue* out, const RValue* v, int hint);
// The primitive kinds of the script conversions (the kinds F_JS_ToPrimitive
// copies): number, string, undefined, int32, int64, null, bool and ref.
bool JS_IsPrimitiveKind(uint32_t kind);

// The text to number rule alone: fills out (number or int64) from the text.
void JS_TextToNumber(RValue* out, const char* text, bool int64Flag);

// White space of the script conversions: 32, 9-13, 160, 8232; above 160 the
// Unicode categories Mc, Zs, Zl, Zp, Cc, Cf, Cs, Co.
bool JS_IsWhiteSpace(uint32_t c);
// 0-9, a-f, A-F.
bool IsHexDigit(char c);
// Decodes one code point by the lead-byte rule of the script conversions
// (lead & 0x10: four bytes, else & 0x20: three, else two; below 0x80: one).
// Never reads at or past end; *used is the number of bytes taken (>= 1 while
// text < end).
uint32_t JS_DecodeCodePoint(const char* text, const char* end, int* used);
