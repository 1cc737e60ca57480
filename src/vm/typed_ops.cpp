// The typed-mode forms of add, sub, set and conv that typed loops need, and
// the fast int-to-variable conversion.
//
// stand-in: only numeric operands are handled here (double, float, int,
// int64, bool and variables holding them). String operands, the remaining
// operators, the dynamic (ECMAScript) modes and the number-to-text and
// text-to-number conversions come with the operator and comparison handlers;
// until then they report the operator's execution error.
#include <cmath>
#include <cstdio>

#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/bytecode.h"
#include "vm/handlers.h"
#include "vm/interpreter_stack.h"
#include "vm/vm_error.h"

namespace {

using namespace vm;

enum Class : uint8_t { C_DOUBLE, C_FLOAT, C_INT, C_LONG, C_BOOL, C_STRING, C_OBJECT, C_NONE };

struct Operand {
  Class cls = C_NONE;
  double d = 0;
  float f = 0;
  int32_t i = 0;
  int64_t l = 0;
  RefString* s = nullptr;
};

// Reads one typed operand at sp. A variable is classified by its kind (as the
// arithmetic operators do; `compare` selects the comparison's classes). An
// unusable kind is reported with `prefix` and leaves C_NONE.
uint8_t* ReadOperand(VMExecContext* ctx, uint32_t type, uint8_t* sp, Operand* op,
                     const char* prefix, bool compare) {
  switch (type) {
    case TYPE_DOUBLE:
      op->cls = C_DOUBLE;
      op->d = Load_F64(sp);
      return sp + 8;
    case TYPE_FLOAT:
      op->cls = C_FLOAT;
      op->f = Load_F32(sp);
      return sp + 4;
    case TYPE_INT:
      op->cls = C_INT;
      op->i = Load_I32(sp);
      return sp + 4;
    case TYPE_LONG:
      op->cls = C_LONG;
      op->l = Load_I64(sp);
      return sp + 8;
    case TYPE_BOOL:
      op->cls = C_BOOL;
      op->i = Load_I32(sp);
      return sp + 4;
    case TYPE_STRING:
      op->cls = C_STRING;
      op->s = static_cast<RefString*>(Load_Ptr(sp));
      return sp + 8;
    case TYPE_VARIABLE: {
      const RValue v = Load_Value(sp);
      switch (v.kind & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
          op->cls = C_DOUBLE;
          op->d = v.val;
          break;
        case VALUE_INT32:
          op->cls = C_INT;
          op->i = v.v32;
          break;
        case VALUE_REF:
          op->cls = compare ? C_INT : C_NONE;
          op->i = v.v32;
          if (!compare) VM_Error(ctx, "%sMalformed variable", prefix);
          break;
        case VALUE_INT64:
          op->cls = C_LONG;
          op->l = v.v64;
          break;
        case VALUE_STRING:
          op->cls = C_STRING;
          op->s = v.pRefString;
          break;
        case VALUE_OBJECT:
        case VALUE_PTR:
          if (compare) {
            op->cls = C_OBJECT;
            op->l = v.v64;
          } else {
            VM_Error(
                ctx, "%s%s", prefix,
                (v.kind & KIND_MASK) == VALUE_PTR ? "illegal pointer use" : "Malformed variable");
          }
          break;
        case VALUE_ARRAY:
          VM_Error(ctx, "%sillegal array use", prefix);
          break;
        case VALUE_UNDEFINED:
          VM_Error(ctx, "%sundefined value", prefix);
          break;
        default:
          VM_Error(ctx, "%sMalformed variable", prefix);
          break;
      }
      return sp + 16;
    }
    default:
      return sp;
  }
}

double AsDouble(const Operand& op) {
  switch (op.cls) {
    case C_DOUBLE:
      return op.d;
    case C_FLOAT:
      return op.f;
    case C_LONG:
      return static_cast<double>(op.l);
    default:
      return op.i;
  }
}
int64_t AsLong(const Operand& op) { return op.cls == C_LONG ? op.l : int64_t{op.i}; }

void ReleaseString(const Operand& op) {
  if (op.cls == C_STRING && op.s != nullptr) RefString_Release(op.s);
}

// Writes a numeric result: a typed item when neither operand was a variable,
// else a 16-byte variable (flags cleared).
uint8_t* WriteResult(uint8_t* sp, bool as_variable, Class cls, double d, int64_t l, int32_t i) {
  if (as_variable) {
    RValue v;
    v.flags = 0;
    if (cls == C_DOUBLE) {
      v.val = d;
      v.kind = VALUE_REAL;
    } else if (cls == C_LONG) {
      v.v64 = l;
      v.kind = VALUE_INT64;
    } else {
      v.v64 = 0;
      v.v32 = i;
      v.kind = VALUE_INT32;
    }
    sp -= 16;
    Store_Value(sp, v);
    return sp;
  }
  if (cls == C_DOUBLE) {
    sp -= 8;
    Store_F64(sp, d);
  } else if (cls == C_LONG) {
    sp -= 8;
    Store_I64(sp, l);
  } else {
    sp -= 4;
    Store_I32(sp, i);
  }
  return sp;
}

// add and sub over the numeric pairs.
uint8_t* Arithmetic(uint32_t word, uint8_t* sp, VMExecContext* ctx, bool subtract) {
  const char* right_prefix = subtract ? "DoSub :1: " : "DoAdd :1: ";
  const char* left_prefix = subtract ? "DoSub :2: " : "DoAdd :2: ";
  const uint32_t t1 = Instr_Type1(word);
  const uint32_t t2 = Instr_Type2(word);
  if (Instr_Mode(word) != 0) {
    VM_Error(ctx, subtract ? "DoSub:: Execution Error" : "DoAdd :: Execution Error");
    return sp;
  }
  Operand right;
  Operand left;
  sp = ReadOperand(ctx, t1, sp, &right, right_prefix, false);
  sp = ReadOperand(ctx, t2, sp, &left, left_prefix, false);
  const bool as_variable = t1 == TYPE_VARIABLE || t2 == TYPE_VARIABLE;
  const auto numeric = [](Class c) { return c == C_DOUBLE || c == C_INT || c == C_LONG; };
  if (!numeric(left.cls) || !numeric(right.cls)) {
    ReleaseString(left);
    ReleaseString(right);
    if (left.cls != C_NONE && right.cls != C_NONE) {
      VM_Error(ctx, subtract ? "DoSub:: Execution Error" : "DoAdd :: Execution Error");
    }
    return sp;
  }
  if (left.cls == C_DOUBLE || right.cls == C_DOUBLE) {
    const double a = AsDouble(left);
    const double b = AsDouble(right);
    return WriteResult(sp, as_variable, C_DOUBLE, subtract ? a - b : a + b, 0, 0);
  }
  if (left.cls == C_LONG || right.cls == C_LONG) {
    const uint64_t a = static_cast<uint64_t>(AsLong(left));
    const uint64_t b = static_cast<uint64_t>(AsLong(right));
    return WriteResult(sp, as_variable, C_LONG, 0, static_cast<int64_t>(subtract ? a - b : a + b),
                       0);
  }
  const uint32_t a = static_cast<uint32_t>(left.i);
  const uint32_t b = static_cast<uint32_t>(right.i);
  return WriteResult(sp, as_variable, C_INT, 0, 0, static_cast<int32_t>(subtract ? a - b : a + b));
}

bool Relation(uint32_t kind, double d, double e) {
  switch (kind) {
    case 1:
      return d < -e;
    case 2:
      return d <= e;
    case 3:
      return d >= -e && d <= e;
    case 4:
      return d < -e || d > e;
    case 5:
      return d >= -e;
    case 6:
      return d > e;
    default:
      return false;
  }
}

// The comparison epsilon. stand-in: math_set_epsilon is not built yet, so it
// keeps its start value.
constexpr double kEpsilon = 0.00001;

// Truncation toward zero; NaN and out-of-range values give the most negative
// integer of the width.
int32_t ToInt32(double d) {
  if (!(d >= -2147483648.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}
int64_t ToInt64(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

// The pair typed loops use most: a variable holding a number on the left, an
// int on the right (add.i.v), the result a variable.
inline bool NumberAndInt(uint32_t word, const uint8_t* sp) {
  return (word & 0x00FF0F00u) == 0x00520000u && (Load_KindWord(sp + 4) & KIND_MASK) == VALUE_REAL;
}

uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if (NumberAndInt(word, sp)) {
    const double left = Load_F64(sp + 4);
    const int32_t right = Load_I32(sp);
    sp += 4;
    Store_Real(sp, left + right);
    return sp;
  }
  return Arithmetic(word, sp, ctx, false);
}

uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  return Arithmetic(word, sp, ctx, true);
}

uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  const uint32_t kind = Instr_Mode(word);
  if ((word & 0x00FF0000u) == 0x00520000u && kind >= 1 && kind <= 6 &&
      (Load_KindWord(sp + 4) & KIND_MASK) == VALUE_REAL) {
    // set.i.v: a number against an int, compared in doubles.
    const double diff = Load_F64(sp + 4) - Load_I32(sp);
    sp += 16;
    Store_I32(sp, Relation(kind, diff, kEpsilon) ? 1 : 0);
    return sp;
  }
  if (kind < 1 || kind > 6) {
    VM_Error(ctx, "DoSet :: Execution Error");
    return sp;
  }
  Operand right;
  Operand left;
  sp = ReadOperand(ctx, Instr_Type1(word), sp, &right, "DoSet :1: ", true);
  sp = ReadOperand(ctx, Instr_Type2(word), sp, &left, "DoSet :2: ", true);
  bool result = false;
  const auto integral = [](Class c) { return c == C_INT || c == C_LONG || c == C_BOOL; };
  if (integral(left.cls) && integral(right.cls)) {
    const int64_t diff = static_cast<int64_t>(static_cast<uint64_t>(AsLong(left)) -
                                              static_cast<uint64_t>(AsLong(right)));
    result = Relation(kind, static_cast<double>(diff), kEpsilon);
  } else if ((left.cls == C_DOUBLE || left.cls == C_INT || left.cls == C_LONG) &&
             (right.cls == C_DOUBLE || right.cls == C_INT || right.cls == C_LONG)) {
    const double a = AsDouble(left);
    const double b = AsDouble(right);
    double diff = a - b;
    if (std::isnan(diff) && std::isinf(a) && std::isinf(b)) diff = 0;
    if (std::isnan(a) && std::isnan(b)) diff = 2 * kEpsilon;
    result = Relation(kind, diff, kEpsilon);
  } else if ((left.cls == C_DOUBLE && right.cls == C_BOOL) ||
             (left.cls == C_BOOL && right.cls == C_DOUBLE)) {
    result = Relation(kind, ToInt32(AsDouble(left) - AsDouble(right)), kEpsilon);
  } else if (left.cls == C_OBJECT && right.cls == C_OBJECT) {
    const int64_t diff = left.l - right.l;
    result = Relation(kind, diff < 0 ? -1.0 : (diff > 0 ? 1.0 : 0.0), 0);
  } else if (left.cls != C_NONE && right.cls != C_NONE) {
    if (left.cls == C_STRING || right.cls == C_STRING) {
      VM_Error(ctx, "DoSet :: Execution Error");
    } else {
      result = kind == 4;  // every other pair: only not-equal holds
    }
  }
  ReleaseString(left);
  ReleaseString(right);
  sp -= 4;
  Store_I32(sp, result ? 1 : 0);
  return sp;
}

uint8_t* DoConvIntToVar(uint32_t /*word*/, uint8_t* sp, const uint8_t* /*operand*/,
                        VMExecContext* /*ctx*/) {
  const int32_t i = Load_I32(sp);
  sp -= 12;
  Store_Real(sp, static_cast<double>(i));
  return sp;
}

uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  const uint32_t from = Instr_Type1(word);
  const uint32_t to = Instr_Type2(word);
  const uint32_t mode = Instr_Mode(word);
  if ((mode & 3u) != 0 || from == to || from > TYPE_STRING || to > TYPE_STRING) {
    VM_Error(ctx, "DoConv :: Execution Error");
    return sp;
  }
  Operand src;
  uint8_t* const base = sp;
  if (from == TYPE_VARIABLE) {
    const RValue v = Load_Value(sp);
    const uint32_t kind = v.kind & KIND_MASK;
    switch (kind) {
      case VALUE_REAL:
      case VALUE_BOOL:
        src.cls = C_DOUBLE;
        src.d = v.val;
        break;
      case VALUE_STRING:
        src.cls = C_STRING;
        src.s = v.pRefString;
        break;
      case VALUE_INT32:
      case VALUE_REF:
        src.cls = C_INT;
        src.i = v.v32;
        break;
      case VALUE_INT64:
      case VALUE_PTR:
      case VALUE_OBJECT:
        src.cls = C_LONG;
        src.l = v.v64;
        break;
      case VALUE_UNDEFINED:
      case VALUE_NULL:
        if (to != TYPE_BOOL) {
          VM_Error(ctx, "DoConv :1: illegal undefined/null use");
          return sp;
        }
        src.cls = C_BOOL;
        src.i = v.v32;
        break;
      case VALUE_ARRAY:
        VM_Error(ctx, "DoConv :1: illegal array use");
        return sp;
      case VALUE_UNSET:
        VM_Error(ctx, "DoConv :1: Could not find variable");
        return sp;
      default:
        VM_Error(ctx, "DoConv :1: Malformed variable");
        return sp;
    }
    sp += 16;
  } else {
    sp = ReadOperand(ctx, from, sp, &src, "DoConv :1: ", false);
  }

  if (src.cls == C_STRING || to == TYPE_STRING) {
    // The text moves between a string item and a string variable; parsing
    // and formatting are not built yet.
    if (src.cls == C_STRING && (to == TYPE_VARIABLE || to == TYPE_STRING)) {
      if (to == TYPE_VARIABLE) {
        RValue v;
        v.pRefString = src.s;
        v.flags = 0;
        v.kind = VALUE_STRING;
        sp -= 16;
        Store_Value(sp, v);
      } else {
        sp -= 8;
        Store_Ptr(sp, src.s);
      }
      return sp;
    }
    VM_Error(ctx, "DoConv :: Execution Error");
    return base;
  }

  const double d = AsDouble(src);
  switch (to) {
    case TYPE_DOUBLE:
      sp -= 8;
      Store_F64(sp, src.cls == C_BOOL ? (src.i != 0 ? 1.0 : 0.0) : d);
      return sp;
    case TYPE_FLOAT:
      sp -= 4;
      Store_F32(sp, src.cls == C_BOOL ? (src.i != 0 ? 1.0f : 0.0f) : static_cast<float>(d));
      return sp;
    case TYPE_INT: {
      int32_t i;
      if (src.cls == C_DOUBLE || src.cls == C_FLOAT) {
        i = ToInt32(d);
      } else if (src.cls == C_LONG) {
        i = static_cast<int32_t>(src.l);
      } else if (src.cls == C_BOOL) {
        i = src.i != 0 ? 1 : 0;
      } else {
        i = src.i;
      }
      sp -= 4;
      Store_I32(sp, i);
      return sp;
    }
    case TYPE_LONG: {
      int64_t l;
      if (src.cls == C_DOUBLE || src.cls == C_FLOAT) {
        l = ToInt64(d);
      } else if (src.cls == C_BOOL) {
        l = src.i != 0 ? 1 : 0;
      } else {
        l = AsLong(src);
      }
      sp -= 8;
      Store_I64(sp, l);
      return sp;
    }
    case TYPE_BOOL: {
      bool b;
      if (src.cls == C_DOUBLE || src.cls == C_FLOAT) {
        b = d > 0.5;
      } else if (src.cls == C_BOOL) {
        b = src.i != 0;
      } else {
        b = AsLong(src) > 0;
      }
      sp -= 4;
      Store_I32(sp, b ? 1 : 0);
      return sp;
    }
    case TYPE_VARIABLE: {
      RValue v;
      v.flags = 0;
      if (src.cls == C_LONG) {
        v.v64 = src.l;
        v.kind = VALUE_INT64;
      } else if (src.cls == C_BOOL) {
        v.val = src.i != 0 ? 1.0 : 0.0;
        v.kind = VALUE_BOOL;
      } else {
        v.val = d;
        v.kind = VALUE_REAL;
      }
      sp -= 16;
      Store_Value(sp, v);
      return sp;
    }
    default:
      VM_Error(ctx, "DoConv :: Execution Error");
      return base;
  }
}
