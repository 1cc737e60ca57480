// Typed add, sub, mul and div, and the handlers of mul and div.
//
// Numeric pairs share one rule: a double on either side makes the operation
// a double one (the integer side converted), else an int64 on either side an
// int64 one (the int sign-extended), else an int one; integers wrap. Strings:
// add concatenates two strings and adds a number text to a number on the
// left; mul repeats a string on the right a number of times; sub and div
// read their string operands as numbers (ReadOperand). Float and bool items
// take part in none of these.
#include <cstring>

#include "value/convert.h"
#include "value/error.h"
#include "vm/handlers.h"
#include "vm/ops_internal.h"
#include "vm/vm_error.h"

namespace vm::ops {

namespace {

const OperatorMessages kAdd = {"DoAdd :1: ",           "DoAdd :2: ", &kStandardEndings,
                               &kStandardEndings,      nullptr,      "DoAdd :: Execution Error",
                               "DoAdd :: Execution Error", nullptr};
const OperatorMessages kSub = {"DoSub :1: ",
                               "DoSub :2: ",
                               &kStandardEndings,
                               &kStandardEndings,
                               nullptr,
                               "DoSub :: Execution Engine - Cannot operate on string type",
                               "DoSub:: Execution Error",
                               nullptr};
const OperatorMessages kDiv = {"DoDiv :1: ",
                               "DoDiv :2: ",
                               &kStandardEndings,
                               &kStandardEndings,
                               "DoDiv :1: Execution Engine - Cannot operate on string type",
                               "DoDiv :: Execution Engine - Cannot operate on string type",
                               "DoDiv :: Execution Error",
                               "DoDiv :: Divide by zero"};
// mul names its kind errors without a prefix, and calls a left array
// malformed.
const KindEndings kMulRightEndings = {"illegal array use", "illegal pointer use",
                                      "undefined value", "Variable is malformed"};
const KindEndings kMulLeftEndings = {"Variable is malformed", "illegal pointer use",
                                     "undefined value", "Variable is malformed"};
const OperatorMessages kMul = {"",      "",      &kMulRightEndings,         &kMulLeftEndings,
                               nullptr, nullptr, "DoMul :: Execution Error", nullptr};

// The operation of one numeric pair, chosen by the wider class.
enum Arith { A_ADD, A_SUB, A_MUL };

uint8_t* NumericPair(Arith op, const Operand& left, const Operand& right, uint8_t* sp,
                     bool as_variable) {
  if (left.cls == C_DOUBLE || right.cls == C_DOUBLE) {
    const double a = left.AsDouble();
    const double b = right.AsDouble();
    return PushDouble(sp, as_variable, op == A_ADD ? a + b : op == A_SUB ? a - b : a * b);
  }
  if (left.cls == C_LONG || right.cls == C_LONG) {
    const int64_t a = left.AsLong();
    const int64_t b = right.AsLong();
    return PushLong(sp, as_variable,
                    op == A_ADD ? Add64(a, b) : op == A_SUB ? Sub64(a, b) : Mul64(a, b));
  }
  return PushInt(sp, as_variable,
                 op == A_ADD   ? Add32(left.i, right.i)
                 : op == A_SUB ? Sub32(left.i, right.i)
                               : Mul32(left.i, right.i));
}

// The right text `count` times; nothing for a count of 0 or less.
RefString* Repeat(const RefString* text_record, int32_t count) {
  const char* text = RefString_Text(text_record);
  const size_t length = RefString_TextLength(text_record);
  if (count <= 0 || length == 0) return NewStringRecord(0);
  const uint64_t total = static_cast<uint64_t>(length) * static_cast<uint64_t>(count);
  if (total > static_cast<uint64_t>(INT32_MAX - 1)) {
    Error_Raise("DoMul :: a string of %zu bytes repeated %d times is too long", length, count);
    return NewStringRecord(0);
  }
  RefString* record = NewStringRecord(static_cast<int32_t>(total));
  if (record == nullptr || record->text == nullptr) return record;
  char* out = record->text;
  for (int32_t i = 0; i < count; ++i, out += length) std::memcpy(out, text, length);
  *out = '\0';
  return record;
}

}  // namespace

uint8_t* TypedAdd(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  Operand right;
  Operand left;
  sp = ReadOperands(word, sp, &right, &left, false);
  if (ReportOperandErrors(ctx, right, left, kAdd)) return sp;
  const bool as_variable = AsVariable(word);
  if (IsNumeric(left.cls) && IsNumeric(right.cls)) {
    return NumericPair(A_ADD, left, right, sp, as_variable);
  }
  if (right.cls == C_STRING) {
    switch (left.cls) {
      case C_STRING: {
        RefString* joined = NewJoinedString(left.s, right.s);
        left.Release();
        right.Release();
        return PushString(sp, as_variable, joined);
      }
      case C_DOUBLE: {
        // The text's number truncated to a 32-bit integer.
        const double n = String_ToReal(RefString_Text(right.s), nullptr, true);
        right.Release();
        return PushDouble(sp, as_variable, left.d + TruncToInt32(n));
      }
      case C_INT: {
        const int64_t n = String_ToInt64(RefString_Text(right.s), nullptr, true);
        right.Release();
        return PushInt(sp, as_variable, Add32(left.i, Low32(n)));
      }
      case C_LONG: {
        const int64_t n = String_ToInt64(RefString_Text(right.s), nullptr, true);
        right.Release();
        return PushLong(sp, as_variable, Add64(left.l, n));
      }
      default:
        break;
    }
  }
  VM_Error(ctx, "%s", kAdd.unlisted_pair);
  return sp;
}

uint8_t* TypedSub(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  Operand right;
  Operand left;
  sp = ReadOperands(word, sp, &right, &left, true);
  if (ReportOperandErrors(ctx, right, left, kSub)) return sp;
  if (IsNumeric(left.cls) && IsNumeric(right.cls)) {
    return NumericPair(A_SUB, left, right, sp, AsVariable(word));
  }
  VM_Error(ctx, "%s", kSub.unlisted_pair);
  return sp;
}

namespace {

uint8_t* TypedMul(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  Operand right;
  Operand left;
  sp = ReadOperands(word, sp, &right, &left, false);
  if (ReportOperandErrors(ctx, right, left, kMul)) return sp;
  const bool as_variable = AsVariable(word);
  if (IsNumeric(left.cls) && IsNumeric(right.cls)) {
    return NumericPair(A_MUL, left, right, sp, as_variable);
  }
  if (right.cls == C_STRING && (left.cls == C_DOUBLE || left.cls == C_INT)) {
    const int32_t count = left.cls == C_INT ? left.i : TruncToInt32(left.d);
    RefString* repeated = Repeat(right.s, count);
    right.Release();
    return PushString(sp, as_variable, repeated);
  }
  VM_Error(ctx, "%s", kMul.unlisted_pair);
  return sp;
}

uint8_t* TypedDiv(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  Operand right;
  Operand left;
  sp = ReadOperands(word, sp, &right, &left, true);
  if (ReportOperandErrors(ctx, right, left, kDiv)) return sp;
  if (!IsNumeric(left.cls) || !IsNumeric(right.cls)) {
    VM_Error(ctx, "%s", kDiv.unlisted_pair);
    return sp;
  }
  const bool as_variable = AsVariable(word);
  if (left.cls == C_DOUBLE || right.cls == C_DOUBLE) {
    // IEEE: a zero divisor gives an infinity or NaN.
    return PushDouble(sp, as_variable, left.AsDouble() / right.AsDouble());
  }
  if (left.cls == C_LONG || right.cls == C_LONG) {
    const int64_t b = right.AsLong();
    if (b == 0) {
      VM_Error(ctx, "%s", kDiv.divide_by_zero);
      return sp;
    }
    return PushLong(sp, as_variable, Div64(left.AsLong(), b));
  }
  if (right.i == 0) {
    VM_Error(ctx, "%s", kDiv.divide_by_zero);
    return sp;
  }
  return PushInt(sp, as_variable, Div32(left.i, right.i));
}

}  // namespace

}  // namespace vm::ops

uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if (vm::Instr_Mode(word) == 1) return vm::ops::DynamicBinary(vm::ops::DYN_MUL, word, sp, ctx);
  return vm::ops::TypedMul(word, sp, ctx);
}

uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if (vm::Instr_Mode(word) == 1) return vm::ops::DynamicBinary(vm::ops::DYN_DIV, word, sp, ctx);
  return vm::ops::TypedDiv(word, sp, ctx);
}
