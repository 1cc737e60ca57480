// Typed and, or, xor, shl and shr, and their handlers (any nonzero mode
// selects the 32-bit integer semantics of the dynamic mode).
//
// The bitwise value of a double is its truncation to int64 (NaN and values
// out of range: the most negative int64). A double on either side makes the
// result a double of the 64-bit operation; two ints stay 32-bit. Two bool
// items combine logically.
//
// Shifts take the count modulo the width: a 32-bit shift for an int shifted
// by an int or a double, a 64-bit one for everything else. shr is arithmetic;
// with the unsigned flag (bit 15) the sign bit of the shifted value is
// cleared afterwards.
#include "vm/handlers.h"
#include "vm/ops_internal.h"
#include "vm/vm_error.h"

namespace vm::ops {

namespace {

constexpr uint32_t kUnsignedShift = 0x8000u;

const OperatorMessages kAnd = {"DoAnd :1: ",
                               "DoAnd :2: ",
                               &kStandardEndings,
                               &kStandardEndings,
                               nullptr,
                               "DoAnd :: Execution Engine - Cannot operate on string type",
                               "DoAnd :: Execution Error",
                               nullptr};
const OperatorMessages kOr = {"DoOr :1: ",
                              "DoOr :2: ",
                              &kStandardEndings,
                              &kStandardEndings,
                              nullptr,
                              "DoOr :: Execution Engine - Cannot operate on string type",
                              "DoOr :: Execution Error",
                              nullptr};
const OperatorMessages kXor = {"DoXor :1: ",
                               "DoXor :2: ",
                               &kStandardEndings,
                               &kStandardEndings,
                               nullptr,
                               "DoXor :: Execution Engine - Cannot operate on string type",
                               "DoXor :: Execution Error",
                               nullptr};
const OperatorMessages kShl = {"DoShl :: ",
                               "DoShl :2: ",
                               &kStandardEndings,
                               &kStandardEndings,
                               nullptr,
                               "DoShl :: Execution Engine - Cannot operate on string type",
                               "DoShl :: Execution Error",
                               nullptr};
const OperatorMessages kShr = {"DoShr :1: ",
                               "DoShr :2: ",
                               &kStandardEndings,
                               &kStandardEndings,
                               nullptr,
                               "DoShr :: Execution Engine - Cannot operate on string type",
                               "DoShr :: Execution Error",
                               nullptr};

enum Bitwise { B_AND, B_OR, B_XOR };

template <typename T>
T Combine(Bitwise op, T a, T b) {
  return op == B_AND ? (a & b) : op == B_OR ? (a | b) : (a ^ b);
}

uint8_t* TypedBitwise(Bitwise op, const OperatorMessages& m, uint32_t word, uint8_t* sp,
                      VMExecContext* ctx) {
  Operand right;
  Operand left;
  sp = ReadOperands(word, sp, &right, &left, true);
  if (ReportOperandErrors(ctx, right, left, m)) return sp;
  const bool as_variable = AsVariable(word);
  if (IsNumeric(left.cls) && IsNumeric(right.cls)) {
    if (left.cls == C_DOUBLE || right.cls == C_DOUBLE) {
      return PushDouble(sp, as_variable,
                        static_cast<double>(Combine(op, left.AsLong(), right.AsLong())));
    }
    if (left.cls == C_LONG || right.cls == C_LONG) {
      return PushLong(sp, as_variable, Combine(op, left.AsLong(), right.AsLong()));
    }
    return PushInt(sp, as_variable, Combine(op, left.i, right.i));
  }
  if (left.cls == C_BOOL && right.cls == C_BOOL) {
    return PushBool(sp, as_variable, Combine(op, left.i != 0, right.i != 0));
  }
  const bool bool_double = (left.cls == C_BOOL && right.cls == C_DOUBLE) ||
                           (left.cls == C_DOUBLE && right.cls == C_BOOL);
  if (bool_double && op != B_XOR) {
    const Operand& b = left.cls == C_BOOL ? left : right;
    const Operand& d = left.cls == C_BOOL ? right : left;
    // and takes the bool as a sign-extended 32-bit integer; or counts it 1
    // only when it holds exactly 1.
    const int64_t bool_bits = op == B_AND ? int64_t{b.i} : (b.i == 1 ? 1 : 0);
    return PushDouble(sp, as_variable,
                      static_cast<double>(Combine(op, bool_bits, TruncToInt64(d.d))));
  }
  VM_Error(ctx, "%s", m.unlisted_pair);
  return sp;
}

uint8_t* TypedShift(bool left_shift, uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  const OperatorMessages& m = left_shift ? kShl : kShr;
  Operand right;
  Operand left;
  sp = ReadOperands(word, sp, &right, &left, true);
  if (ReportOperandErrors(ctx, right, left, m)) return sp;
  if (!IsNumeric(left.cls) || !IsNumeric(right.cls)) {
    VM_Error(ctx, "%s", m.unlisted_pair);
    return sp;
  }
  const bool as_variable = AsVariable(word);
  const bool clear_sign = !left_shift && (word & kUnsignedShift) != 0;
  const uint64_t count = static_cast<uint64_t>(right.AsLong());
  if (left.cls == C_INT && right.cls != C_LONG) {
    int32_t v = left_shift ? Shl32(left.i, count) : Sar32(left.i, count);
    if (clear_sign) v &= INT32_MAX;
    if (right.cls == C_INT) return PushInt(sp, as_variable, v);
    return PushDouble(sp, as_variable, v);
  }
  const int64_t value = left.AsLong();
  int64_t v = left_shift ? Shl64(value, count) : Sar64(value, count);
  if (clear_sign) v &= INT64_MAX;
  if (left.cls == C_DOUBLE || right.cls == C_DOUBLE) {
    return PushDouble(sp, as_variable, static_cast<double>(v));
  }
  return PushLong(sp, as_variable, v);
}

}  // namespace

}  // namespace vm::ops

uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  using namespace vm::ops;
  if (vm::Instr_Mode(word) != 0) return DynamicBinary(DYN_AND, word, sp, ctx);
  return TypedBitwise(B_AND, kAnd, word, sp, ctx);
}

uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  using namespace vm::ops;
  if (vm::Instr_Mode(word) != 0) return DynamicBinary(DYN_OR, word, sp, ctx);
  return TypedBitwise(B_OR, kOr, word, sp, ctx);
}

uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  using namespace vm::ops;
  if (vm::Instr_Mode(word) != 0) return DynamicBinary(DYN_XOR, word, sp, ctx);
  return TypedBitwise(B_XOR, kXor, word, sp, ctx);
}

uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  using namespace vm::ops;
  if (vm::Instr_Mode(word) != 0) return DynamicBinary(DYN_SHL, word, sp, ctx);
  return TypedShift(true, word, sp, ctx);
}

uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  using namespace vm::ops;
  if (vm::Instr_Mode(word) != 0) return DynamicBinary(DYN_SHR, word, sp, ctx);
  return TypedShift(false, word, sp, ctx);
}
