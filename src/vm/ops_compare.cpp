// The typed comparison (set with kinds 1-6): the relation of the two top
// items, with the process-wide epsilon for numbers.
//
// Every pair is reduced to a difference d and tested against the epsilon e
// (vm/compare_epsilon.h): less than d < -e, less or equal d <= e, equal
// -e <= d <= e, not equal d < -e or d > e, greater or equal d >= -e, greater
// d > e. A NaN difference fails every test, not equal included. Strings and
// objects compare by the sign of their order with e = 0.
//
// Two integers (int, int64 and bool items in any pairing) compare by their
// order: their difference could overflow 64 bits, and since the epsilon is
// always below 1 the sign of the exact difference is all the tests need.
#include <cmath>
#include <cstring>

#include "value/convert.h"
#include "vm/compare_epsilon.h"
#include "vm/ops_internal.h"
#include "vm/vm_error.h"

namespace vm::ops {

namespace {

enum CompareClass : uint8_t {
  K_DOUBLE,
  K_FLOAT,
  K_INT,  // int items, int32 and ref variables, bool items: all widened
  K_LONG,
  K_BOOL,
  K_STRING,
  K_OBJECT,
  K_UNDEFINED,
  K_NONE,
};

struct CompareOperand {
  CompareClass cls = K_NONE;
  bool array = false;
  bool malformed = false;
  double d = 0;
  float f = 0;
  int64_t l = 0;         // int, int64 and bool values, object payloads
  RefString* s = nullptr;  // owned

  CompareOperand() = default;
  CompareOperand(const CompareOperand&) = delete;
  CompareOperand& operator=(const CompareOperand&) = delete;
  ~CompareOperand() {
    if (s != nullptr) RefString_Release(s);
  }
  bool Integral() const { return cls == K_INT || cls == K_LONG || cls == K_BOOL; }
  bool Numeric() const { return cls == K_DOUBLE || cls == K_INT || cls == K_LONG; }
};

uint8_t* Read(uint32_t type, uint8_t* sp, CompareOperand* op) {
  switch (type) {
    case TYPE_DOUBLE:
      op->cls = K_DOUBLE;
      op->d = Load_F64(sp);
      return sp + 8;
    case TYPE_FLOAT:
      op->cls = K_FLOAT;
      op->f = Load_F32(sp);
      return sp + 4;
    case TYPE_INT:
      op->cls = K_INT;
      op->l = Load_I32(sp);
      return sp + 4;
    case TYPE_LONG:
      op->cls = K_LONG;
      op->l = Load_I64(sp);
      return sp + 8;
    case TYPE_BOOL:
      op->cls = K_BOOL;
      op->l = Load_I32(sp);
      return sp + 4;
    case TYPE_STRING:
      op->cls = K_STRING;
      op->s = static_cast<RefString*>(Load_Ptr(sp));
      return sp + 8;
    case TYPE_VARIABLE:
      switch (Load_Kind(sp)) {
        case VALUE_REAL:
        case VALUE_BOOL:
          op->cls = K_DOUBLE;
          op->d = Load_F64(sp);
          break;
        case VALUE_INT32:
        case VALUE_REF:
          op->cls = K_INT;
          op->l = Load_I32(sp);
          break;
        case VALUE_INT64:
          op->cls = K_LONG;
          op->l = Load_I64(sp);
          break;
        case VALUE_STRING:
          op->cls = K_STRING;
          op->s = static_cast<RefString*>(Load_Ptr(sp));
          break;
        case VALUE_ARRAY:
          op->array = true;
          [[fallthrough]];
        case VALUE_OBJECT:
        case VALUE_PTR:
          op->cls = K_OBJECT;
          op->l = Load_I64(sp);
          break;
        case VALUE_UNDEFINED:
          op->cls = K_UNDEFINED;
          break;
        default:
          op->malformed = true;
          break;
      }
      return sp + 16;
    default:
      return sp;
  }
}

bool Ordering(uint32_t kind) { return kind == 1 || kind == 2 || kind == 5 || kind == 6; }


template <typename T>
double SignOf(T a, T b) {
  return a < b ? -1.0 : (a > b ? 1.0 : 0.0);
}

// The difference of two doubles with the infinity rule (two infinities of
// the same sign are equal) and, when asked, the both-NaN rule (two NaNs are
// apart by twice the epsilon: not equal, greater and greater-or-equal hold).
double Difference(double a, double b, double e, bool both_nan_rule) {
  double d = a - b;
  if (std::isnan(d)) {
    if (std::isinf(a) && std::isinf(b)) d = 0.0;
    if (both_nan_rule && std::isnan(a) && std::isnan(b)) d = 2.0 * e;
  }
  return d;
}

// Byte order of two texts (unsigned bytes, as a zero-terminated comparison
// orders them). A null text equals a null or empty text; against a non-empty
// text the left operand is the greater, whichever side is the null one.
double StringOrder(const RefString* left, const RefString* right) {
  const char* a = left != nullptr ? left->text : nullptr;
  const char* b = right != nullptr ? right->text : nullptr;
  if (a == nullptr || b == nullptr) {
    const char* other = a == nullptr ? b : a;
    if (other == nullptr || other[0] == '\0') return 0.0;
    return 1.0;
  }
  const int c = std::strcmp(a, b);  // unsigned bytes
  return c < 0 ? -1.0 : (c > 0 ? 1.0 : 0.0);
}

// The string-with-number pairs. `str` is the string side, `num` the other;
// `string_left` tells which side the string is on.
bool StringWithNumber(uint32_t kind, const CompareOperand& str, const CompareOperand& num,
                      bool string_left, double e) {
  const char* text = RefString_Text(str.s);
  const bool report = Ordering(kind);
  bool failed = false;
  double d;
  switch (num.cls) {
    case K_DOUBLE:
    case K_FLOAT: {
      const double v = String_ToReal(text, &failed, report);
      if (failed && !report) return kind == 4;
      if (num.cls == K_DOUBLE) {
        d = string_left ? Difference(v, num.d, e, false) : Difference(num.d, v, e, false);
      } else {
        const double f = num.f;
        d = string_left ? v - f : f - v;
      }
      break;
    }
    case K_INT:
    case K_LONG: {
      const int64_t v = String_ToInt64(text, &failed, report);
      if (failed && !report) return kind == 4;
      d = string_left ? SignOf(v, num.l) : SignOf(num.l, v);
      break;
    }
    default: {  // K_BOOL
      const int64_t v = String_ToBool(text, &failed, report) ? 1 : 0;
      if (failed && !report) return kind == 4;
      d = static_cast<double>(string_left ? v - num.l : num.l - v);
      break;
    }
  }
  return Compare_Relation(kind, d, e);
}

bool Compare(uint32_t kind, const CompareOperand& left, const CompareOperand& right) {
  const double e = Compare_Epsilon();
  const CompareClass a = left.cls;
  const CompareClass b = right.cls;
  if (a == K_DOUBLE && b == K_DOUBLE) return Compare_Relation(kind, Difference(left.d, right.d, e, true), e);
  if (left.Integral() && right.Integral()) return Compare_Relation(kind, SignOf(left.l, right.l), e);
  if ((a == K_DOUBLE && (b == K_INT || b == K_LONG)) ||
      (b == K_DOUBLE && (a == K_INT || a == K_LONG))) {
    const double x = a == K_DOUBLE ? left.d : static_cast<double>(left.l);
    const double y = b == K_DOUBLE ? right.d : static_cast<double>(right.l);
    return Compare_Relation(kind, x - y, e);
  }
  if ((a == K_DOUBLE && b == K_BOOL) || (a == K_BOOL && b == K_DOUBLE)) {
    const double x = a == K_DOUBLE ? left.d : static_cast<double>(left.l);
    const double y = b == K_DOUBLE ? right.d : static_cast<double>(right.l);
    return Compare_Relation(kind, TruncToInt32(x - y), e);
  }
  if (a == K_STRING && b == K_STRING) return Compare_Relation(kind, StringOrder(left.s, right.s), 0.0);
  if (a == K_STRING && b != K_STRING && b <= K_BOOL) {
    return StringWithNumber(kind, left, right, true, e);
  }
  if (b == K_STRING && a <= K_BOOL) return StringWithNumber(kind, right, left, false, e);
  if (a == K_OBJECT && b == K_OBJECT) {
    return Compare_Relation(kind,
                    SignOf(static_cast<uint64_t>(left.l), static_cast<uint64_t>(right.l)), 0.0);
  }
  if (a == K_UNDEFINED && b == K_UNDEFINED) return Compare_Relation(kind, 0.0, 0.0);
  return kind == 4;  // every other pair: only not equal holds
}

}  // namespace

uint8_t* TypedSet(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  const uint32_t kind = Instr_Mode(word);
  CompareOperand right;
  CompareOperand left;
  sp = Read(Instr_Type1(word), sp, &right);
  sp = Read(Instr_Type2(word), sp, &left);
  bool result = false;
  if (right.malformed || left.malformed) {
    if (right.malformed) VM_Error(ctx, "DoSet :1: Malformed variable");
    if (left.malformed) VM_Error(ctx, "DoSet :2: Malformed variable");
  } else if (Ordering(kind) && (left.array || right.array) && !(left.array && right.array) &&
             left.cls != K_UNDEFINED && right.cls != K_UNDEFINED) {
    VM_Error(ctx, "illegal array use");
  } else {
    result = Compare(kind, left, right);
  }
  sp -= 4;
  Store_I32(sp, result ? 1 : 0);
  return sp;
}

}  // namespace vm::ops
