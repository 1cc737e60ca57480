// rem (integer division, the quotient truncated toward zero) and mod (the
// remainder, with the sign of the left operand).
//
// rem truncates its double operands to integers before it divides, so its
// zero test is made on the truncated divisor (1 rem 0.5 divides by zero);
// mod divides doubles as they are and only refuses a divisor smaller than
// 1e-10 in magnitude.
#include <cmath>

#include "vm/handlers.h"
#include "vm/ops_internal.h"
#include "vm/vm_error.h"

namespace vm::ops {

namespace {

const OperatorMessages kRem = {"DoRem :1: ",
                               "DoRem :2: ",
                               &kStandardEndings,
                               &kStandardEndings,
                               "DoRem :1: Execution Engine - Cannot operate on string type",
                               "DoRem :: Execution Engine - Cannot operate on string type",
                               "DoRem :: Execution Error",
                               "DoRem :: Divide by zero"};
const OperatorMessages kMod = {"DoMod :1: ",
                               "DoMod :2: ",
                               &kStandardEndings,
                               &kStandardEndings,
                               nullptr,
                               "DoMod :: Execution Engine - Cannot operate on string type",
                               "DoMod :: Execution Error",
                               "DoMod :: Divide by zero"};

constexpr double kModZero = 1e-10;

uint8_t* TypedRem(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  Operand right;
  Operand left;
  sp = ReadOperands(word, sp, &right, &left, true);
  if (ReportOperandErrors(ctx, right, left, kRem)) return sp;
  if (!IsNumeric(left.cls) || !IsNumeric(right.cls)) {
    VM_Error(ctx, "%s", kRem.unlisted_pair);
    return sp;
  }
  const bool as_variable = AsVariable(word);
  if (right.cls == C_DOUBLE) {
    // A divisor that truncates to a nonzero 32-bit integer (NaN and huge
    // values truncate to the most negative one) is nonzero at 64 bits too.
    const int32_t divisor32 = TruncToInt32(right.d);
    if (divisor32 == 0) {
      VM_Error(ctx, "%s", kRem.divide_by_zero);
      return sp;
    }
    double q;
    if (left.cls == C_INT) {
      q = Div32(left.i, divisor32);
    } else {
      q = static_cast<double>(Div64(left.AsLong(), TruncToInt64(right.d)));
    }
    return PushDouble(sp, as_variable, q);
  }
  const int64_t divisor = right.AsLong();
  if (divisor == 0) {
    VM_Error(ctx, "%s", kRem.divide_by_zero);
    return sp;
  }
  if (left.cls == C_DOUBLE) {
    const int64_t q = Div64(TruncToInt64(left.d), divisor);
    if (right.cls == C_INT) return PushDouble(sp, as_variable, static_cast<double>(q));
    return PushLong(sp, as_variable, q);
  }
  if (left.cls == C_INT && right.cls == C_INT) {
    return PushInt(sp, as_variable, Div32(left.i, right.i));
  }
  return PushLong(sp, as_variable, Div64(left.AsLong(), divisor));
}

uint8_t* TypedMod(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  Operand right;
  Operand left;
  sp = ReadOperands(word, sp, &right, &left, true);
  if (ReportOperandErrors(ctx, right, left, kMod)) return sp;
  if (!IsNumeric(left.cls) || !IsNumeric(right.cls)) {
    VM_Error(ctx, "%s", kMod.unlisted_pair);
    return sp;
  }
  const bool as_variable = AsVariable(word);
  if (right.cls == C_DOUBLE) {
    if (std::fabs(right.d) < kModZero) {
      VM_Error(ctx, "%s", kMod.divide_by_zero);
      return sp;
    }
    return PushDouble(sp, as_variable, std::fmod(left.AsDouble(), right.d));
  }
  if (right.AsLong() == 0) {
    VM_Error(ctx, "%s", kMod.divide_by_zero);
    return sp;
  }
  if (left.cls == C_DOUBLE) {
    return PushDouble(sp, as_variable, std::fmod(left.d, right.AsDouble()));
  }
  if (left.cls == C_INT && right.cls == C_INT) {
    return PushInt(sp, as_variable, Rem32(left.i, right.i));
  }
  return PushLong(sp, as_variable, Rem64(left.AsLong(), right.AsLong()));
}

}  // namespace

}  // namespace vm::ops

uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  return vm::ops::TypedRem(word, sp, ctx);
}

uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if (vm::Instr_Mode(word) == 1) return vm::ops::DynamicBinary(vm::ops::DYN_MOD, word, sp, ctx);
  return vm::ops::TypedMod(word, sp, ctx);
}
