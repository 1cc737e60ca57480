// Typed neg and not, in place on the top item, and their handlers (modes 1
// and 2 select the dynamic forms).
//
// A variable keeps its kind (a bool negated stays a bool holding -1.0)
// except a string, which becomes a number. A raw string item becomes a
// 16-byte variable holding the number: the stack grows by 8 bytes.
#include "value/convert.h"
#include "value/error.h"
#include "vm/handlers.h"
#include "vm/ops_internal.h"
#include "vm/vm_error.h"

namespace vm::ops {

namespace {

// A string reference taken off the stack, released on every way out.
struct OwnedString {
  RefString* s;
  explicit OwnedString(RefString* record) : s(record) {}
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  ~OwnedString() {
    if (s != nullptr) RefString_Release(s);
  }
};

// A string operand replaced by a number variable holding `result` of its
// parsed text (0 when the text does not parse): a raw string item grows to a
// 16-byte variable (the stack grows by 8 bytes), a string variable is
// overwritten in place. A failed parse then reports the runtime error and the
// operator's interpreter error; the result is already written over the
// string, so the stack no longer refers to it when a report unwinds.
template <typename Result>
uint8_t* StringToNumber(uint8_t* sp, bool raw_item, VMExecContext* ctx, const char* message,
                        Result result) {
  OwnedString s(static_cast<RefString*>(Load_Ptr(sp)));
  double d = 0.0;
  const bool parsed = String_ParseNumber(RefString_Text(s.s), &d);
  if (raw_item) sp -= 8;
  Store_Real(sp, result(d));
  if (!parsed) {
    Error_Raise("unable to convert string \"%s\" to float", RefString_Text(s.s));
    VM_Error(ctx, "%s", message);
  }
  return sp;
}

constexpr const char kNegString[] = "DoNeg :: Execution Engine - Cannot operate on string type";
constexpr const char kNotString[] = "DoNot :: Execution Engine - Cannot operate on string type";

double ComplementOf(double d) { return static_cast<double>(~TruncToInt64(d)); }
double Negated(double d) { return -d; }

uint8_t* TypedNeg(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  switch (Instr_Type1(word)) {
    case TYPE_DOUBLE:
      Store_F64(sp, -Load_F64(sp));
      return sp;
    case TYPE_FLOAT:
      Store_F32(sp, -Load_F32(sp));
      return sp;
    case TYPE_INT:
    case TYPE_BOOL:
      Store_I32(sp, Neg32(Load_I32(sp)));
      return sp;
    case TYPE_LONG:
      Store_I64(sp, Neg64(Load_I64(sp)));
      return sp;
    case TYPE_STRING:
      return StringToNumber(sp, true, ctx, kNegString, Negated);
    case TYPE_VARIABLE:
      switch (Load_Kind(sp)) {
        case VALUE_REAL:
        case VALUE_BOOL:
          Store_F64(sp, -Load_F64(sp));
          return sp;
        case VALUE_INT32:
          Store_I32(sp, Neg32(Load_I32(sp)));
          return sp;
        case VALUE_INT64:
          Store_I64(sp, Neg64(Load_I64(sp)));
          return sp;
        case VALUE_STRING:
          return StringToNumber(sp, false, ctx, kNegString, Negated);
        case VALUE_ARRAY:
          VM_Error(ctx, "DoNeg :1: illegal array use");
          return sp;
        case VALUE_PTR:
          VM_Error(ctx, "DoNeg :1: illegal pointer use");
          return sp;
        case VALUE_UNDEFINED:
          VM_Error(ctx, "DoNeg :1: undefined value");
          return sp;
        case VALUE_REF:
          VM_Error(ctx, "DoNeg :1: illegal reference use");
          return sp;
        default:
          VM_Error(ctx, "DoNeg :1: Malformed variable");
          return sp;
      }
    default:
      return sp;
  }
}

uint8_t* TypedNot(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  switch (Instr_Type1(word)) {
    case TYPE_BOOL:
      Store_I32(sp, Load_I32(sp) == 0 ? 1 : 0);
      return sp;
    case TYPE_INT:
      Store_I32(sp, ~Load_I32(sp));
      return sp;
    case TYPE_LONG:
      Store_I64(sp, ~Load_I64(sp));
      return sp;
    case TYPE_DOUBLE:
      Store_F64(sp, ComplementOf(Load_F64(sp)));
      return sp;
    case TYPE_FLOAT:
      Store_F32(sp, static_cast<float>(~TruncToInt32(Load_F32(sp))));
      return sp;
    case TYPE_STRING:
      return StringToNumber(sp, true, ctx, kNotString, ComplementOf);
    case TYPE_VARIABLE:
      switch (Load_Kind(sp)) {
        case VALUE_REAL:
        case VALUE_BOOL:
          Store_F64(sp, ComplementOf(Load_F64(sp)));
          return sp;
        case VALUE_INT32:
          Store_I32(sp, ~Load_I32(sp));
          return sp;
        case VALUE_INT64:
          Store_I64(sp, ~Load_I64(sp));
          return sp;
        case VALUE_STRING:
          return StringToNumber(sp, false, ctx, kNotString, ComplementOf);
        case VALUE_ARRAY:
          VM_Error(ctx, "DoNot :: illegal array use");
          return sp;
        default:
          VM_Error(ctx, "DoNot :: Malformed variable");
          return sp;
      }
    default:
      return sp;
  }
}

}  // namespace

}  // namespace vm::ops

uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  const uint32_t mode = vm::Instr_Mode(word);
  if (mode == 1 || mode == 2) return vm::ops::DynamicNeg(word, sp, ctx);
  return vm::ops::TypedNeg(word, sp, ctx);
}

uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  const uint32_t mode = vm::Instr_Mode(word);
  if (mode == 1 || mode == 2) return vm::ops::DynamicNot(word, sp, ctx);
  return vm::ops::TypedNot(word, sp, ctx);
}
