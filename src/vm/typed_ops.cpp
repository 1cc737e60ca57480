// The handlers of add, sub and set, with the fast forms typed loops spend
// their time in, and the fast int-to-variable conversion.
//
// The fast forms come first and touch nothing but the two stack items; every
// other word goes on to the general typed form (ops_arith.cpp,
// ops_compare.cpp) or to the dynamic mode (ops_dynamic.cpp,
// ops_compare_dynamic.cpp).
#include "vm/bytecode.h"
#include "vm/compare_epsilon.h"
#include "vm/handlers.h"
#include "vm/interpreter_stack.h"
#include "vm/ops_internal.h"
#include "vm/vm_error.h"

namespace {

using namespace vm;

// add.i.v / set.i.v: a variable below an int (type 2 variable, type 1 int),
// mode 0; the variable holds a number.
constexpr uint32_t kTypesAndMode = 0x00FF0F00u;
constexpr uint32_t kTypes = 0x00FF0000u;
constexpr uint32_t kIntOverVariable = 0x00520000u;
// add.v.v: two variables, mode 0; both hold numbers.
constexpr uint32_t kVariableOverVariable = 0x00550000u;

inline bool NumberOverInt(const uint8_t* sp) { return Load_Kind(sp + 4) == VALUE_REAL; }


}  // namespace

uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if ((word & kTypesAndMode) == kIntOverVariable && NumberOverInt(sp)) [[likely]] {
    const double left = Load_F64(sp + 4);
    const int32_t right = Load_I32(sp);
    sp += 4;
    Store_Real(sp, left + right);
    return sp;
  }
  if ((word & kTypesAndMode) == kVariableOverVariable && Load_Kind(sp) == VALUE_REAL &&
      Load_Kind(sp + 16) == VALUE_REAL) {
    const double left = Load_F64(sp + 16);
    const double right = Load_F64(sp);
    sp += 16;
    Store_Real(sp, left + right);
    return sp;
  }
  switch (Instr_Mode(word)) {
    case 1:
      return ops::DynamicBinary(ops::DYN_ADD, word, sp, ctx);
    case 2:
      return ops::DynamicBinary(ops::DYN_ADD_NUMERIC, word, sp, ctx);
    default:
      return ops::TypedAdd(word, sp, ctx);
  }
}

uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if ((word & kTypesAndMode) == kIntOverVariable && NumberOverInt(sp)) [[likely]] {
    const double left = Load_F64(sp + 4);
    const int32_t right = Load_I32(sp);
    sp += 4;
    Store_Real(sp, left - right);
    return sp;
  }
  if (Instr_Mode(word) == 1) return ops::DynamicBinary(ops::DYN_SUB, word, sp, ctx);
  return ops::TypedSub(word, sp, ctx);
}

uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  const uint32_t kind = Instr_Mode(word);
  if ((word & kTypes) == kIntOverVariable && kind - 1u < 6u && NumberOverInt(sp)) [[likely]] {
    // A number against an int, compared in doubles.
    const double diff = Load_F64(sp + 4) - Load_I32(sp);
    sp += 16;
    Store_I32(sp, Compare_Relation(kind, diff, Compare_Epsilon()) ? 1 : 0);
    return sp;
  }
  if (kind >= 7) return ops::DynamicSet(word, sp, ctx);
  if (kind == 0) {
    VM_Error(ctx, "DoSet :: Execution Error");
    return sp;
  }
  return ops::TypedSet(word, sp, ctx);
}

uint8_t* DoConvIntToVar(uint32_t /*word*/, uint8_t* sp, const uint8_t* /*operand*/,
                        VMExecContext* /*ctx*/) {
  const int32_t i = Load_I32(sp);
  sp -= 12;
  Store_Real(sp, static_cast<double>(i));
  return sp;
}
