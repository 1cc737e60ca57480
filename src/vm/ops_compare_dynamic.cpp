// The dynamic comparisons (set with kinds 7-15): ECMAScript's relational
// comparison, in, abstract equality and strict equality on RValues. Both
// operands are popped as values (right first); the result is a bool item.
// An unset operand throws a ReferenceError and yields no result, as does a
// comparison whose conversion failed or left a script exception pending.
#include <cstring>

#include "value/compare.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/property.h"
#include "value/ref_string.h"
#include "vm/exception_dispatch.h"
#include "vm/handlers.h"
#include "vm/ops_internal.h"

namespace vm::ops {

namespace {

bool NumberLike(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
         kind == VALUE_REF;
}

// Strict equality by the left operand's kind, once the kinds match (or both
// are number-like). An int32 on the left is never strictly equal to anything.
bool StrictlyEqual(const RValue& left, const RValue& right) {
  const uint32_t a = left.kind & KIND_MASK;
  const uint32_t b = right.kind & KIND_MASK;
  if (a != b && !(NumberLike(a) && NumberLike(b))) return false;
  switch (a) {
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      return true;
    case VALUE_REAL:
    case VALUE_BOOL:
      return left.val == RValue_ToReal(&right);
    case VALUE_STRING:
      return std::strcmp(RefString_Text(left.pRefString), RefString_Text(right.pRefString)) == 0;
    case VALUE_OBJECT:
      return left.pObj == right.pObj;
    default:
      return false;
  }
}

uint8_t* PushBoolItem(uint8_t* sp, bool b) {
  sp -= 4;
  Store_I32(sp, b ? 1 : 0);
  return sp;
}

}  // namespace

uint8_t* DynamicSet(uint32_t word, uint8_t* sp, VMExecContext* /*ctx*/) {
  const uint32_t kind = Instr_Mode(word);
  Held right;
  Held left;
  sp = VM_PopToValue(&right.v, Instr_Type1(word), sp);
  sp = VM_PopToValue(&left.v, Instr_Type2(word), sp);
  switch (kind) {
    case 7:
    case 8:
    case 9:
    case 10: {
      if (left.Unset() || right.Unset()) {
        JS_ThrowReferenceError("could not find lhs variable on assignment");
        return sp;
      }
      // > and <= are < with the operands swapped (the right one converted
      // first); >= is the negation of <.
      Held out;
      const bool direct = kind == 7 || kind == 10;
      const int status = direct ? JS_RelationalCompare(&out.v, &left.v, &right.v, true)
                                : JS_RelationalCompare(&out.v, &right.v, &left.v, false);
      if (status != JS_STATUS_DONE) return sp;
      if (out.Kind() == VALUE_UNDEFINED) return PushBoolItem(sp, false);
      const double r = out.v.val;
      return PushBoolItem(sp, (kind == 7 || kind == 8) ? r != 0.0 : r != 1.0);
    }
    case 11: {
      if (left.Unset()) {
        JS_ThrowReferenceError("could not find variable before 'in'");
        return sp;
      }
      if (right.Unset()) {
        JS_ThrowReferenceError("could not find variable after 'in'");
        return sp;
      }
      if (right.Kind() != VALUE_OBJECT) {
        Error_Raise("right-hand side of in operator must be an object");
        return sp;
      }
      Held name;
      const int status = F_JS_ToString(&name.v, &left.v);
      if (status == JS_STATUS_FAILED) {
        Error_Raise("could not convert left-hand side of in operator to a string");
      }
      if (status != JS_STATUS_DONE) return sp;
      // A member holding undefined counts as found.
      CScriptObject* object = right.v.pObj;
      return PushBoolItem(sp, object != nullptr &&
                                  JS_HasProperty(object, RValue_GetStringOrEmpty(&name.v)));
    }
    case 12:
    case 13: {
      if (left.Unset()) {
        JS_ThrowReferenceError("could not find variable before comparison");
        return sp;
      }
      if (right.Unset()) {
        JS_ThrowReferenceError("could not find variable after comparison");
        return sp;
      }
      double equal = 0.0;
      if (JS_EqualityCompare(&equal, &left.v, &right.v) != JS_STATUS_DONE) return sp;
      // A NaN counts as "not 0".
      return PushBoolItem(sp, kind == 12 ? !(equal == 0.0) : equal == 0.0);
    }
    default: {  // 14, 15
      if (left.Unset()) {
        JS_ThrowReferenceError("could not find variable before '==='/'!=='");
        return sp;
      }
      if (right.Unset()) {
        JS_ThrowReferenceError("could not find variable after '==='/'!=='");
        return sp;
      }
      const bool strict = StrictlyEqual(left.v, right.v);
      return PushBoolItem(sp, kind == 14 ? strict : !strict);
    }
  }
}

}  // namespace vm::ops
