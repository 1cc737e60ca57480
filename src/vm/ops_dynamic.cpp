// The dynamic mode of the operators: ECMAScript semantics on RValues.
//
// Both operands are popped as values whatever their stack types (right
// first); an unset operand throws a ReferenceError; the left operand is
// converted before the right one. A failed conversion raises the operator's
// runtime error, a conversion that left a script exception pending stops at
// once; both yield no result. Results are 16-byte variables (kind number,
// or string for a concatenation); logical not leaves a bool item.
//
// Every popped value and converted temporary lives in a Held, which releases
// its string on every way out (a report may throw).
#include <cmath>

#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "vm/exception_dispatch.h"
#include "vm/handlers.h"
#include "vm/ops_internal.h"
#include "vm/truth_value.h"

namespace vm::ops {

namespace {

// The texts of one operator. The unset pair goes to JS_ThrowReferenceError, the convert pair to
// Error_Raise through Converted.
struct DynamicMessages {
  const char* unset_left;
  const char* unset_right;
  const char* convert_left;
  const char* convert_right;
};

// By DynamicOp.
const DynamicMessages kMessages[] = {
    {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
     "Could not convert left-hand-side of '*' operator to a number",
     "Could not convert right-hand-side of '*' operator to a number"},
    {"could not find variable before '-'", "could not find variable after '-'",
     "Could not convert left-hand-side of subtraction operator to a number",
     "Could not convert right-hand-side of subtraction operator to a number"},
    {"could not find lhs variable on div", "could not find lhs variable on div",
     "Could not convert left-hand-side of '/' operator to a number",
     "Could not convert right-hand-side of '/' operator to a number"},
    {"could not find lhs variable on mod", "could not find lhs variable on mod",
     "Could not convert left-hand-side of '%' operator to a number",
     "Could not convert right-hand-side of '%' operator to a number"},
    {"could not find variable before '+' operator", "could not find variable after '+' operator",
     "Could not convert left-hand-side of add operator to a primitive",
     "Could not convert right-hand-side of add operator to a primitive"},
    {"could not find variable before '+'", "could not find variable after '+'",
     "Could not convert left-hand-side of add operator to a number # 2",
     "Could not convert right-hand-side of add operator to a number # 2"},
    {"could not find variable before '&'", "could not find variable after '&'",
     "Could not convert left-hand-side of '&' operator to a number",
     "Could not convert right-hand-side of '&' operator to a number"},
    {"could not find variable before '|'", "could not find variable after '|'",
     "DoOr - could not convert lhs expr to a number",
     "DoOr - could not convert rhs expr to a number"},
    {"could not find variable before '^'", "could not find variable after '^'",
     "DoXor - could not convert lhs expr to a number",
     "DoXor - could not convert rhs expr to a number"},
    {"could not find variable before '<<'", "could not find variable after '<<'",
     "Could not convert left-hand-side of '<<' operator to a number",
     "Could not convert right-hand-side of '<<' operator to a number"},
    {"could not find variable before '>>'", "could not find variable after '>>'",
     "Could not convert left-hand-side of '>>' operator to a number",
     "Could not convert right-hand-side of '>>' operator to a number"},
};
// The table is indexed by the enum value, with DYN_SHR the last. This checks the number of rows
// but not their order, so a new operator needs its row at the same position as its enumerator.
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == DYN_SHR + 1);

// The bit of the instruction word that turns DYN_SHR into the unsigned shift; Integer tests it for
// that operator alone.
constexpr uint32_t kUnsignedShift = 0x8000u;

// The number of a converted value: a number's double, an int64's value. A
// kind the conversion does not write (arrays, pointers ...) stays NaN.
double NumberOf(const RValue& v) {
  switch (v.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return v.val;
    case VALUE_INT64:
      return static_cast<double>(v.v64);
    case VALUE_INT32:
      return v.v32;
    default:
      return std::nan("");
  }
}

// Gives a temporary a defined number before a conversion, so that NumberOf has something to read
// even when the conversion stops without writing a result.
void SetNaN(RValue* v) { RValue_SetReal(v, std::nan("")); }

// The conversions with their status; the result is written to *out.
int ToNumber(const RValue& v, double* out) {
  // Held, because a result of a reference kind must be released after its number has been read.
  // *out is written whatever the status; callers use it once Converted has returned true.
  Held n;
  SetNaN(&n.v);
  const int status = F_JS_ToNumber(&n.v, &v, false);
  *out = NumberOf(n.v);
  return status;
}
// The result may come back as a double, int32 or int64. NumberOf brings them all to a double, and
// Real_JSToInt32 then makes the int32 from that one form.
int ToInt32(const RValue& v, int32_t* out) {
  Held n;
  SetNaN(&n.v);
  const int status = F_JS_ToInt32(&n.v, &v);
  *out = Real_JSToInt32(NumberOf(n.v));
  return status;
}
// The unsigned twin of ToInt32. Going through double loses nothing, as a double holds every uint32
// exactly.
int ToUint32(const RValue& v, uint32_t* out) {
  Held n;
  SetNaN(&n.v);
  const int status = F_JS_ToUint32(&n.v, &v);
  *out = Real_JSToUint32(NumberOf(n.v));
  return status;
}

// Raises the conversion message on failure. True when the operator goes on.
bool Converted(int status, const char* message) {
  if (status == JS_STATUS_DONE) return true;
  if (status == JS_STATUS_FAILED) Error_Raise("%s", message);
  return false;
}

uint8_t* PushNumber(uint8_t* sp, double d) {
  sp -= 16;
  Store_Real(sp, d);
  return sp;
}

// The order of the tests matters: an infinite dividend or a zero divisor gives NaN before an
// infinite divisor may return the dividend. So 5 % infinity is 5, and infinity % infinity is NaN.
// Otherwise the result has the dividend's sign, as fmod gives it: -5 % 3 is -2. A dividend of -0
// is returned as it is and keeps its sign.
double ModNumbers(double a, double b) {
  if (std::isnan(a) || std::isnan(b) || std::isinf(a) || b == 0.0) return std::nan("");
  if (std::isinf(b) || a == 0.0) return a;
  return std::fmod(a, b);
}

// The left status is checked before the right conversion starts, so a failure on the left keeps
// the right operand's conversion, which may run script code, from happening. DYN_ADD_NUMERIC takes
// the default branch.
uint8_t* Numeric(DynamicOp op, const RValue& left, const RValue& right, uint8_t* sp) {
  const DynamicMessages& m = kMessages[op];
  double a;
  double b;
  if (!Converted(ToNumber(left, &a), m.convert_left)) return sp;
  if (!Converted(ToNumber(right, &b), m.convert_right)) return sp;
  switch (op) {
    case DYN_MUL:
      return PushNumber(sp, a * b);
    case DYN_SUB:
      return PushNumber(sp, a - b);
    // Division is done in doubles, so a zero divisor needs no test: 1 / 0 gives infinity and 0 / 0
    // gives NaN.
    case DYN_DIV:
      return PushNumber(sp, a / b);
    case DYN_MOD:
      return PushNumber(sp, ModNumbers(a, b));
    default:
      return PushNumber(sp, a + b);
  }
}

// Both operands become primitives before the choice between joining and adding is made. With 1 and
// "2" one side is a string, so the result is "12"; with 1 and 2 it is the number 3.
uint8_t* Additive(const RValue& left, const RValue& right, uint8_t* sp) {
  const DynamicMessages& m = kMessages[DYN_ADD];
  Held pl;
  Held pr;
  if (!Converted(F_JS_ToPrimitive(&pl.v, &left, JS_HINT_NUMBER), m.convert_left)) return sp;
  if (!Converted(F_JS_ToPrimitive(&pr.v, &right, JS_HINT_NUMBER), m.convert_right)) return sp;
  // Tested on the primitives, not on the operands, because an object may turn into a string in the
  // step above.
  if ((pl.v.kind & KIND_MASK) == VALUE_STRING || (pr.v.kind & KIND_MASK) == VALUE_STRING) {
    Held sl;
    Held sr;
    if (!Converted(F_JS_ToString(&sl.v, &pl.v), m.convert_left)) return sp;
    if (!Converted(F_JS_ToString(&sr.v, &pr.v), m.convert_right)) return sp;
    // Gives null for a result that is not a string, which NewJoinedString takes as the empty text.
    const auto record = [](const RValue& v) {
      return (v.kind & KIND_MASK) == VALUE_STRING ? v.pRefString : nullptr;
    };
    // The join builds a new record, so sl and sr can release theirs on return. The new reference
    // passes to the stack in PushString.
    RefString* joined = NewJoinedString(record(sl.v), record(sr.v));
    return PushString(sp, true, joined);
  }
  double a;
  double b;
  if (!Converted(ToNumber(pl.v, &a), m.convert_left)) return sp;
  if (!Converted(ToNumber(pr.v, &b), m.convert_right)) return sp;
  return PushNumber(sp, a + b);
}

// The right shift is handled apart because its conversions differ: its count is read as uint32,
// and in the unsigned form so is the left operand. The other operators read both sides as int32.
uint8_t* Integer(DynamicOp op, uint32_t word, const RValue& left, const RValue& right,
                 uint8_t* sp) {
  const DynamicMessages& m = kMessages[op];
  if (op == DYN_SHR) {
    if ((word & kUnsignedShift) != 0) {
      uint32_t a;
      uint32_t b;
      if (!Converted(ToUint32(left, &a), m.convert_left)) return sp;
      if (!Converted(ToUint32(right, &b), m.convert_right)) return sp;
      const unsigned n = b & 31u;
      // Keeps the 32 - n bits that remain after the shift. It is built in 64 bits so that n = 0
      // works: 1 << 32 less 1 is 0xFFFFFFFF. With a = 0xFFFFFFFF and n = 28, both a >> n and the
      // mask are 15. The result is pushed as an unsigned value, so -1 shifted by 0 gives
      // 4294967295.
      const uint64_t mask = (uint64_t{1} << (32 - n)) - 1;
      return PushNumber(sp, static_cast<double>((a >> n) & mask));
    }
    int32_t a;
    uint32_t b;
    if (!Converted(ToInt32(left, &a), m.convert_left)) return sp;
    if (!Converted(ToUint32(right, &b), m.convert_right)) return sp;
    // Sar32 reduces the count modulo 32 and fills with the sign bit: -8 shifted by 33 moves one
    // place and gives -4.
    return PushNumber(sp, Sar32(a, b));
  }
  int32_t a;
  int32_t b;
  if (!Converted(ToInt32(left, &a), m.convert_left)) return sp;
  if (!Converted(ToInt32(right, &b), m.convert_right)) return sp;
  switch (op) {
    case DYN_AND:
      return PushNumber(sp, a & b);
    case DYN_OR:
      return PushNumber(sp, a | b);
    case DYN_XOR:
      return PushNumber(sp, a ^ b);
    default:  // DYN_SHL
      // The count was read as int32, but Shl32 uses just its low five bits, which the cast leaves
      // alone. A count of -1 therefore shifts by 31, and 1 << -1 gives -2147483648.
      return PushNumber(sp, Shl32(a, static_cast<uint32_t>(b)));
  }
}

}  // namespace

// Type 1 describes the right operand, which lies on top, and type 2 the left one below it. Both
// are popped before any check, so every error return leaves sp past both with nothing pushed.
uint8_t* DynamicBinary(DynamicOp op, uint32_t word, uint8_t* sp, VMExecContext* /*ctx*/) {
  Held right;
  Held left;
  sp = VM_PopToValue(&right.v, Instr_Type1(word), sp);
  sp = VM_PopToValue(&left.v, Instr_Type2(word), sp);
  const DynamicMessages& m = kMessages[op];
  // The left operand is checked first although it was popped second, so when both are unset the
  // message is the left one.
  if (left.Unset()) {
    JS_ThrowReferenceError(m.unset_left);
    return sp;
  }
  if (right.Unset()) {
    JS_ThrowReferenceError(m.unset_right);
    return sp;
  }
  switch (op) {
    case DYN_MUL:
    case DYN_SUB:
    case DYN_DIV:
    case DYN_MOD:
    case DYN_ADD_NUMERIC:
      return Numeric(op, left.v, right.v, sp);
    case DYN_ADD:
      return Additive(left.v, right.v, sp);
    // Takes the bitwise operators and both shifts; they need the instruction word for the unsigned
    // shift bit.
    default:
      return Integer(op, word, left.v, right.v, sp);
  }
}

// Mode 2 is unary plus, which converts and pushes the number unchanged; any other mode that
// arrives here negates. Negation is done on the double, so 0 gives -0.
uint8_t* DynamicNeg(uint32_t word, uint8_t* sp, VMExecContext* /*ctx*/) {
  const bool plus = Instr_Mode(word) == 2;
  Held value;
  sp = VM_PopToValue(&value.v, Instr_Type1(word), sp);
  if (value.Unset()) {
    JS_ThrowReferenceError(plus ? "could not find lhs variable in unary - #2"
                                : "could not find lhs variable in unary-");
    return sp;
  }
  double d;
  if (!Converted(ToNumber(value.v, &d), "Unary - could not convert expr to a number")) return sp;
  return PushNumber(sp, plus ? d : -d);
}

// Mode 1 is the logical form and any other mode the bitwise one. The two leave items of different
// widths, 4 bytes for the bool and 16 for the number, so the code that follows must expect the one
// its mode yields.
uint8_t* DynamicNot(uint32_t word, uint8_t* sp, VMExecContext* /*ctx*/) {
  const bool logical = Instr_Mode(word) == 1;
  Held value;
  sp = VM_PopToValue(&value.v, Instr_Type1(word), sp);
  if (value.Unset()) {
    JS_ThrowReferenceError(logical ? "could not find lhs variable in logical not"
                                   : "could not find lhs variable in binary not");
    return sp;
  }
  if (logical) {
    const bool truth = JS_ToBoolean(&value.v);
    sp -= 4;
    Store_I32(sp, truth ? 0 : 1);
    return sp;
  }
  int32_t i;
  if (!Converted(ToInt32(value.v, &i), "Unary ~ could not convert expr to a number")) return sp;
  // The complement is taken on the int32 and then stored as a double: 5 gives -6, and 4294967295
  // converts to -1 first and gives 0.
  return PushNumber(sp, ~i);
}

}  // namespace vm::ops
