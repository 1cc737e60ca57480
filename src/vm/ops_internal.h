// Shared pieces of the operator, comparison and conversion handlers (not an
// interface): the integer arithmetic without undefined behaviour, the typed
// operand reader and its deferred error reports, and the result writers.
//
// Integer rules of the operators (every one by explicit checks, never by
// relying on what the hardware or the C++ cast happens to do):
// - arithmetic wraps (two's complement) at the width of the result;
// - a double that must become an integer is truncated toward zero; NaN and
//   values outside the target's range give the most negative integer of the
//   target width;
// - the most negative integer divided by -1 gives itself (the wrapped
//   quotient), its remainder by -1 is 0;
// - shift counts are taken modulo the width (count & 31, count & 63), and
//   negative values shift as two's complement bit patterns.
//
// Operand errors are collected while both operands are taken off the stack
// and reported afterwards, right operand first: a report may throw (the
// script exception), and by then every reference the handler took over is
// held by an Operand, whose destructor releases it on every way out.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/bytecode.h"
#include "vm/interpreter_stack.h"

struct VMExecContext;

namespace vm::ops {

// ---- Integer arithmetic ------------------------------------------------------

constexpr double kTwoTo31 = 2147483648.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

inline int32_t TruncToInt32(double d) {
  if (!(d >= -kTwoTo31 && d < kTwoTo31)) return INT32_MIN;
  return static_cast<int32_t>(d);
}
inline int64_t TruncToInt64(double d) {
  if (!(d >= -kTwoTo63 && d < kTwoTo63)) return INT64_MIN;
  return static_cast<int64_t>(d);
}
// A double rounded to float; values beyond the float range become infinities
// (the IEEE result) instead of the cast's undefined behaviour.
inline float DoubleToFloat(double d) {
  constexpr double kFloatOverflow = 0x1.ffffffp+127;  // FLT_MAX + half an ulp
  if (d >= kFloatOverflow) return __builtin_inff();
  if (d <= -kFloatOverflow) return -__builtin_inff();
  return static_cast<float>(d);
}

inline int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Wrapping (two's complement) arithmetic at the width of S, through the
// unsigned type of that width.
template <typename S>
inline S WrapAdd(S a, S b) {
  using U = std::make_unsigned_t<S>;
  return static_cast<S>(static_cast<U>(a) + static_cast<U>(b));
}
template <typename S>
inline S WrapSub(S a, S b) {
  using U = std::make_unsigned_t<S>;
  return static_cast<S>(static_cast<U>(a) - static_cast<U>(b));
}
template <typename S>
inline S WrapMul(S a, S b) {
  using U = std::make_unsigned_t<S>;
  return static_cast<S>(static_cast<U>(a) * static_cast<U>(b));
}
template <typename S>
inline S WrapNeg(S a) {
  using U = std::make_unsigned_t<S>;
  return static_cast<S>(U{0} - static_cast<U>(a));
}
// b must not be 0.
template <typename S>
inline S WrapDiv(S a, S b) {
  return b == -1 ? WrapNeg(a) : a / b;
}
template <typename S>
inline S WrapRem(S a, S b) {
  return b == -1 ? S{0} : a % b;
}
// Shift counts are taken modulo the width.
template <typename S>
inline S WrapShl(S x, uint64_t count) {
  using U = std::make_unsigned_t<S>;
  constexpr unsigned kMask = sizeof(S) * 8 - 1;
  return static_cast<S>(static_cast<U>(x) << (count & kMask));
}
// Arithmetic shift right: the sign bit fills the vacated bits.
template <typename S>
inline S WrapSar(S x, uint64_t count) {
  using U = std::make_unsigned_t<S>;
  constexpr unsigned kMask = sizeof(S) * 8 - 1;
  const unsigned n = static_cast<unsigned>(count & kMask);
  const U u = static_cast<U>(x);
  return static_cast<S>(x < 0 ? static_cast<U>(~(~u >> n)) : static_cast<U>(u >> n));
}

inline int32_t Add32(int32_t a, int32_t b) { return WrapAdd(a, b); }
inline int32_t Sub32(int32_t a, int32_t b) { return WrapSub(a, b); }
inline int32_t Mul32(int32_t a, int32_t b) { return WrapMul(a, b); }
inline int32_t Neg32(int32_t a) { return WrapNeg(a); }
inline int32_t Div32(int32_t a, int32_t b) { return WrapDiv(a, b); }
inline int32_t Rem32(int32_t a, int32_t b) { return WrapRem(a, b); }
inline int32_t Shl32(int32_t x, uint64_t count) { return WrapShl(x, count); }
inline int32_t Sar32(int32_t x, uint64_t count) { return WrapSar(x, count); }

inline int64_t Add64(int64_t a, int64_t b) { return WrapAdd(a, b); }
inline int64_t Sub64(int64_t a, int64_t b) { return WrapSub(a, b); }
inline int64_t Mul64(int64_t a, int64_t b) { return WrapMul(a, b); }
inline int64_t Neg64(int64_t a) { return WrapNeg(a); }
inline int64_t Div64(int64_t a, int64_t b) { return WrapDiv(a, b); }
inline int64_t Rem64(int64_t a, int64_t b) { return WrapRem(a, b); }
inline int64_t Shl64(int64_t x, uint64_t count) { return WrapShl(x, count); }
inline int64_t Sar64(int64_t x, uint64_t count) { return WrapSar(x, count); }

// ---- Operand classes ---------------------------------------------------------

enum Class : uint8_t { C_DOUBLE, C_FLOAT, C_INT, C_LONG, C_BOOL, C_STRING, C_NONE };

// What went wrong with an operand, reported after both are read.
enum OperandError : uint8_t {
  ERR_NONE,
  ERR_ARRAY,      // a variable holding an array
  ERR_PTR,        // ... a ptr
  ERR_UNDEFINED,  // ... undefined
  ERR_MALFORMED,  // ... any other kind without a class
  ERR_PARSE,      // a string that had to become a number and did not parse
};

// One typed operand. A string reference the handler took off the stack (a
// string of class C_STRING, or the text of a failed parse kept for its
// message) is owned here and released by the destructor unless taken.
struct Operand {
  Class cls = C_NONE;
  OperandError error = ERR_NONE;
  bool variable = false;  // the stack item was a variable
  union {
    double d;
    float f;
    int32_t i;
    int64_t l;
  };
  RefString* s = nullptr;

  Operand() : l(0) {}
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;
  ~Operand() {
    if (s != nullptr) RefString_Release(s);
  }
  RefString* Take() {
    RefString* r = s;
    s = nullptr;
    return r;
  }
  void Release() {
    if (s != nullptr) RefString_Release(Take());
  }
  double AsDouble() const {
    switch (cls) {
      case C_DOUBLE:
        return d;
      case C_FLOAT:
        return f;
      case C_LONG:
        return static_cast<double>(l);
      default:
        return i;
    }
  }
  // int, bool sign-extended; int64 itself; a double truncated.
  int64_t AsLong() const {
    switch (cls) {
      case C_LONG:
        return l;
      case C_DOUBLE:
        return TruncToInt64(d);
      default:
        return i;
    }
  }
};

inline bool IsNumeric(Class c) { return c == C_DOUBLE || c == C_INT || c == C_LONG; }

// Reads the typed item at sp into op (arithmetic classes: a variable holding a
// number or bool is a double, int32 an int, int64 an int64, a string a
// string; array, ptr, undefined and other kinds are errors). With
// `parse_strings` a string becomes a double now (its text is parsed with
// String_ParseNumber and the reference released; a failed parse leaves 0 and
// ERR_PARSE with the text kept for the report). Returns sp past the item;
// types that take no room leave C_NONE without an error.
uint8_t* ReadOperand(uint32_t type, uint8_t* sp, Operand* op, bool parse_strings);
// Both operands of a binary operator: the right one at sp, then the left.
// Returns sp past both.
inline uint8_t* ReadOperands(uint32_t word, uint8_t* sp, Operand* right, Operand* left,
                             bool parse_strings) {
  sp = ReadOperand(Instr_Type1(word), sp, right, parse_strings);
  return ReadOperand(Instr_Type2(word), sp, left, parse_strings);
}
// A binary operator's result is a variable when either operand was one.
inline bool AsVariable(uint32_t word) {
  return Instr_Type1(word) == TYPE_VARIABLE || Instr_Type2(word) == TYPE_VARIABLE;
}

// ---- Messages --------------------------------------------------------------

// The kind-error endings: array, ptr, undefined, other kinds.
struct KindEndings {
  const char* array;
  const char* ptr;
  const char* undefined;
  const char* malformed;
};
extern const KindEndings kStandardEndings;

struct OperatorMessages {
  const char* right_prefix;
  const char* left_prefix;
  const KindEndings* right_endings;
  const KindEndings* left_endings;
  // The interpreter error after a string that did not parse; the first for a
  // string in the right variable (null: the same as the second).
  const char* string_in_right_variable;
  const char* string_error;
  const char* unlisted_pair;
  const char* divide_by_zero;
};

// Reports the operand's error, if any: a kind error as prefix + ending; a
// failed parse as the runtime error "unable to convert string "%s" to float"
// followed (when that returns) by the operator's string interpreter error.
// Returns true when something was reported.
bool ReportOperandError(VMExecContext* ctx, const Operand& op, bool right,
                        const OperatorMessages& m);
// Both operands, right first; true when either had an error.
bool ReportOperandErrors(VMExecContext* ctx, const Operand& right, const Operand& left,
                         const OperatorMessages& m);

// ---- Results -----------------------------------------------------------------

// Writes a result below sp (the stack top after both operands): a typed item
// when `as_variable` is false (8 bytes for double and int64, 4 for int and
// bool), else a 16-byte variable of kind number, int32, int64 or bool with
// flags 0. Returns the new stack top.
inline uint8_t* PushDouble(uint8_t* sp, bool as_variable, double d) {
  if (as_variable) {
    sp -= 16;
    Store_Real(sp, d);
  } else {
    sp -= 8;
    Store_F64(sp, d);
  }
  return sp;
}
inline uint8_t* PushInt(uint8_t* sp, bool as_variable, int32_t i) {
  if (as_variable) {
    sp -= 16;
    Store_Fields(sp, static_cast<int64_t>(static_cast<uint32_t>(i)), 0, VALUE_INT32);
  } else {
    sp -= 4;
    Store_I32(sp, i);
  }
  return sp;
}
inline uint8_t* PushLong(uint8_t* sp, bool as_variable, int64_t l) {
  if (as_variable) {
    sp -= 16;
    Store_Fields(sp, l, 0, VALUE_INT64);
  } else {
    sp -= 8;
    Store_I64(sp, l);
  }
  return sp;
}
inline uint8_t* PushBool(uint8_t* sp, bool as_variable, bool b) {
  if (as_variable) {
    sp -= 16;
    const double d = b ? 1.0 : 0.0;
    int64_t payload;
    std::memcpy(&payload, &d, 8);
    Store_Fields(sp, payload, 0, VALUE_BOOL);
  } else {
    sp -= 4;
    Store_I32(sp, b ? 1 : 0);
  }
  return sp;
}
// A string result: the reference moves to the stack.
inline uint8_t* PushString(uint8_t* sp, bool as_variable, RefString* s) {
  if (as_variable) {
    sp -= 16;
    int64_t payload = 0;
    std::memcpy(&payload, &s, sizeof(s));
    Store_Fields(sp, payload, 0, VALUE_STRING);
  } else {
    sp -= 8;
    Store_Ptr(sp, s);
  }
  return sp;
}

// A new string record {text, count 1, length} of `length` bytes (the text
// uninitialised but terminated); null when it cannot be allocated.
RefString* NewStringRecord(int32_t length);
// A new record of the first text followed by the second, each given with its
// length. A result longer than a string can be raises a runtime error and
// gives the empty string.
RefString* NewJoinedString(const char* first, size_t first_length, const char* second, size_t second_length);
// The same of two string records (null: the empty text).
inline RefString* NewJoinedString(const RefString* first, const RefString* second) {
  return NewJoinedString(RefString_Text(first), RefString_TextLength(first), RefString_Text(second),
                         RefString_TextLength(second));
}

// ---- Values of the dynamic mode ----------------------------------------------

// A popped value or converted temporary of the dynamic forms; releases its
// reference on every way out (a report may throw).
struct Held {
  RValue v;
  Held() { RValue_SetUndefined(&v); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
  }
  uint32_t Kind() const { return v.kind & KIND_MASK; }
  bool Unset() const { return Kind() == VALUE_UNSET; }
};

// ---- Modes -------------------------------------------------------------------

// The typed mode of the operators whose handlers keep a fast path of their
// own (typed_ops.cpp): the general forms.
uint8_t* TypedAdd(uint32_t word, uint8_t* sp, VMExecContext* ctx);
uint8_t* TypedSub(uint32_t word, uint8_t* sp, VMExecContext* ctx);
uint8_t* TypedSet(uint32_t word, uint8_t* sp, VMExecContext* ctx);

// The dynamic (ECMAScript) mode of the binary operators (ops_dynamic.cpp).
enum DynamicOp : uint8_t {
  DYN_MUL,
  DYN_SUB,
  DYN_DIV,
  DYN_MOD,
  DYN_ADD,          // add mode 1: strings concatenate
  DYN_ADD_NUMERIC,  // add mode 2
  DYN_AND,
  DYN_OR,
  DYN_XOR,
  DYN_SHL,
  DYN_SHR,
};
uint8_t* DynamicBinary(DynamicOp op, uint32_t word, uint8_t* sp, VMExecContext* ctx);
// neg mode 1 (negate) and 2 (unary plus); not mode 1 (logical) and 2 (bitwise).
uint8_t* DynamicNeg(uint32_t word, uint8_t* sp, VMExecContext* ctx);
uint8_t* DynamicNot(uint32_t word, uint8_t* sp, VMExecContext* ctx);
// The comparison kinds 7-15 (ops_compare_dynamic.cpp) and the dynamic conv
// (ops_conv.cpp).
uint8_t* DynamicSet(uint32_t word, uint8_t* sp, VMExecContext* ctx);
uint8_t* DynamicConv(uint32_t word, uint8_t* sp, VMExecContext* ctx);

}  // namespace vm::ops
