// conv: converts the top item from its stack type (type 1) to another
// (type 2). Mode 0, or a mode with neither bit 0 nor bit 1 set, is the typed
// conversion; otherwise the value is converted as a script value: bit 0 to
// its truth value (a bool item), else bit 1 to a number (a variable).
//
// Texts: numbers are written as printf's "%g" would write them in the C
// locale (through std::to_chars, so never locale-dependent), ints as "%d",
// int64s as "%lld", bools as "true"/"false". Strings are read with the
// engine's text readers; a text that does not read raises the reader's
// runtime error and gives 0.
#include <charconv>

#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "vm/exception_dispatch.h"
#include "vm/handlers.h"
#include "vm/ops_internal.h"
#include "vm/truth_value.h"
#include "vm/vm_error.h"

namespace vm::ops {

namespace {

// TypedConv reports this text both for a type code above TYPE_STRING and for a
// variable-to-variable pair.
constexpr char kPairError[] = "DoConv :: Execution Error";

// The source item once decoded. cls tells which one of the value fields is meaningful, and C_INT
// and C_BOOL share i. While s is set the destructor gives the reference back, so a text reader
// that raises and leaves by an exception does not leak the string.
struct Source {
  Class cls = C_NONE;
  double d = 0;
  float f = 0;
  int32_t i = 0;  // int and bool
  int64_t l = 0;
  RefString* s = nullptr;  // owned while set

  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    if (s != nullptr) RefString_Release(s);
  }
  // Clears s as it hands the reference over; otherwise the destructor would release a string that
  // the stack now owns.
  RefString* Take() {
    RefString* r = s;
    s = nullptr;
    return r;
  }
};

RefString* NewText(const char* text) { return RefString_New(text); }

// Serves the classes other than C_STRING and returns a new record. A float is widened to double
// first, and six significant digits are kept, so 1234567.0 becomes "1.23457e+06".
RefString* FormatText(const Source& src) {
  char buffer[64];
  char* end = buffer;
  switch (src.cls) {
    case C_DOUBLE:
    case C_FLOAT: {
      const double d = src.cls == C_DOUBLE ? src.d : static_cast<double>(src.f);
      // std::to_chars writes no terminator, so one byte is held back for it. The longest result,
      // an int64 of 20 characters, fits well within the remaining 63, which is why the error code
      // is not looked at.
      end = std::to_chars(buffer, buffer + sizeof(buffer) - 1, d, std::chars_format::general, 6).ptr;
      break;
    }
    case C_INT:
      end = std::to_chars(buffer, buffer + sizeof(buffer) - 1, src.i).ptr;
      break;
    case C_LONG:
      end = std::to_chars(buffer, buffer + sizeof(buffer) - 1, src.l).ptr;
      break;
    default:
      return NewText(src.i != 0 ? "true" : "false");
  }
  *end = '\0';
  return NewText(buffer);
}

// Reads the source into src. A variable source is classified by its kind;
// a kind error is reported and false returned with nothing taken off the
// stack. No string reference is taken here.
bool Classify(VMExecContext* ctx, uint32_t from, uint32_t to, const uint8_t* sp, Source* src) {
  switch (from) {
    case TYPE_DOUBLE:
      src->cls = C_DOUBLE;
      src->d = Load_F64(sp);
      return true;
    case TYPE_FLOAT:
      src->cls = C_FLOAT;
      src->f = Load_F32(sp);
      return true;
    case TYPE_INT:
      src->cls = C_INT;
      src->i = Load_I32(sp);
      return true;
    case TYPE_LONG:
      src->cls = C_LONG;
      src->l = Load_I64(sp);
      return true;
    case TYPE_BOOL:
      src->cls = C_BOOL;
      src->i = Load_I32(sp);
      return true;
    case TYPE_STRING:
      // Just the class is recorded. TypedConv loads the pointer after success, so on an error the
      // reference still belongs to the stack item.
      src->cls = C_STRING;
      return true;
    default:
      break;
  }
  switch (Load_Kind(sp)) {
    case VALUE_REAL:
    // A bool inside a variable is stored as the double 1.0 or 0.0, as PushBool writes it, so it is
    // classed as a double. Converted to a string it gives "1", whereas a typed bool item gives
    // "true".
    case VALUE_BOOL:
      src->cls = C_DOUBLE;
      src->d = Load_F64(sp);
      return true;
    case VALUE_STRING:
      src->cls = C_STRING;
      return true;
    case VALUE_INT32:
    case VALUE_REF:
      src->cls = C_INT;
      src->i = Load_I32(sp);
      return true;
    case VALUE_INT64:
    case VALUE_PTR:
    case VALUE_OBJECT:
      src->cls = C_LONG;
      src->l = Load_I64(sp);
      return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      // Undefined and null convert to bool and to nothing else. The word tested is the one an
      // int32 variable keeps its value in.
      if (to == TYPE_BOOL) {
        src->cls = C_BOOL;
        src->i = Load_I32(sp);
        return true;
      }
      VM_Error(ctx, "DoConv :1: illegal undefined/null use");
      return false;
    case VALUE_ARRAY:
      VM_Error(ctx, "DoConv :1: illegal array use");
      return false;
    case VALUE_UNSET:
      VM_Error(ctx, "DoConv :1: Could not find variable");
      return false;
    default:
      VM_Error(ctx, "DoConv :1: Malformed variable");
      return false;
  }
}

// Pops the source at its own width and pushes the result at the target's width, so sp may end
// higher or lower than it began: int to double takes 4 bytes off and puts 8 on. An error before
// the pop returns sp unchanged, with the item still in place.
uint8_t* TypedConv(uint32_t word, uint8_t* sp, VMExecContext* ctx) {
  const uint32_t from = Instr_Type1(word);
  const uint32_t to = Instr_Type2(word);
  if (from > TYPE_STRING || to > TYPE_STRING || (from == TYPE_VARIABLE && to == TYPE_VARIABLE)) {
    VM_Error(ctx, "%s", kPairError);
    return sp;
  }
  Source src;
  if (!Classify(ctx, from, to, sp, &src)) return sp;
  // From here src owns the reference, so sp may move past the item without releasing it. A typed
  // string and a string variable both have the pointer at sp, so one load serves both.
  if (src.cls == C_STRING) src.s = static_cast<RefString*>(Load_Ptr(sp));
  sp += VM_StackSlotSize(from);
  // Points into the record src holds, so it is valid as long as src.s is. For the other classes s
  // is null and the text is not used.
  const char* text = RefString_Text(src.s);

  switch (to) {
    case TYPE_DOUBLE: {
      double d;
      switch (src.cls) {
        case C_STRING:
          d = String_ToReal(text, nullptr, true);
          break;
        case C_BOOL:
          d = src.i != 0 ? 1.0 : 0.0;
          break;
        case C_DOUBLE:
          d = src.d;
          break;
        case C_FLOAT:
          d = src.f;
          break;
        case C_LONG:
          d = static_cast<double>(src.l);
          break;
        default:
          d = src.i;
          break;
      }
      sp -= 8;
      Store_F64(sp, d);
      return sp;
    }
    case TYPE_FLOAT: {
      float f;
      switch (src.cls) {
        case C_STRING:
          // The text is read as a double and then narrowed; a value beyond the float range, such
          // as 1e39, becomes infinity.
          f = DoubleToFloat(String_ToReal(text, nullptr, true));
          break;
        case C_BOOL:
          f = src.i != 0 ? 1.0f : 0.0f;
          break;
        case C_DOUBLE:
          f = DoubleToFloat(src.d);
          break;
        case C_FLOAT:
          f = src.f;
          break;
        case C_LONG:
          // Converted straight from int64, so the value is rounded once and not a second time by
          // way of double.
          f = static_cast<float>(src.l);
          break;
        default:
          f = static_cast<float>(src.i);
          break;
      }
      sp -= 4;
      Store_F32(sp, f);
      return sp;
    }
    case TYPE_INT: {
      int32_t i;
      switch (src.cls) {
        case C_STRING:
          // Strings go through the 64-bit reader and keep the low 32 bits, so a text read as
          // 4294967297 gives 1.
          i = Low32(String_ToInt64(text, nullptr, true));
          break;
        case C_BOOL:
          i = src.i != 0 ? 1 : 0;
          break;
        case C_DOUBLE:
          // Out-of-range doubles do not wrap as int64s do: 3e9 gives -2147483648 here, while the
          // int64 3000000000 gives -1294967296 through Low32.
          i = TruncToInt32(src.d);
          break;
        case C_FLOAT:
          i = TruncToInt32(src.f);
          break;
        case C_LONG:
          i = Low32(src.l);
          break;
        default:
          i = src.i;
          break;
      }
      sp -= 4;
      Store_I32(sp, i);
      return sp;
    }
    case TYPE_LONG: {
      int64_t l;
      switch (src.cls) {
        case C_STRING:
          l = String_ToInt64(text, nullptr, true);
          break;
        case C_BOOL:
          l = src.i != 0 ? 1 : 0;
          break;
        case C_DOUBLE:
          l = TruncToInt64(src.d);
          break;
        case C_FLOAT:
          l = TruncToInt64(src.f);
          break;
        case C_LONG:
          l = src.l;
          break;
        default:
          l = src.i;
          break;
      }
      sp -= 8;
      Store_I64(sp, l);
      return sp;
    }
    case TYPE_BOOL: {
      bool b;
      switch (src.cls) {
        case C_STRING:
          b = String_ToBool(text, nullptr, true);
          break;
        case C_BOOL:
          b = src.i != 0;
          break;
        case C_DOUBLE:
          // Reals are true above one half, so 0.5, negative values and NaN give false. Integers
          // below must be greater than 0, so -1 is false as well, while a bool source is true for
          // any nonzero value.
          b = src.d > 0.5;
          break;
        case C_FLOAT:
          b = src.f > 0.5f;
          break;
        case C_LONG:
          b = src.l > 0;
          break;
        default:
          b = src.i > 0;
          break;
      }
      sp -= 4;
      Store_I32(sp, b ? 1 : 0);
      return sp;
    }
    case TYPE_VARIABLE:
      // An int or float becomes a number variable, since a double holds either exactly. An int64
      // keeps its own kind, because a double could not hold every value of it.
      switch (src.cls) {
        case C_STRING:
          return PushString(sp, true, src.Take());
        case C_BOOL:
          return PushBool(sp, true, src.i != 0);
        case C_LONG:
          return PushLong(sp, true, src.l);
        case C_DOUBLE:
          return PushDouble(sp, true, src.d);
        case C_FLOAT:
          return PushDouble(sp, true, src.f);
        default:
          return PushDouble(sp, true, src.i);
      }
    default:  // TYPE_STRING
      // The same record moves from src to the new item; no text is copied and its count stays as
      // it was.
      if (src.cls == C_STRING) return PushString(sp, false, src.Take());
      return PushString(sp, false, FormatText(src));
  }
}

}  // namespace

// Unlike TypedConv this pops the item before any check, so each early return leaves sp past the
// operand with no result pushed.
uint8_t* DynamicConv(uint32_t word, uint8_t* sp, VMExecContext* /*ctx*/) {
  Held value;
  sp = VM_PopToValue(&value.v, Instr_Type1(word), sp);
  if (value.Unset()) {
    JS_ThrowReferenceError("could not find lhs variable on conv");
    return sp;
  }
  // Bit 0 is tested first, so mode 3 gives the truth value. Past this block bit 1 must be set,
  // because DoConv sends no other mode here.
  if ((Instr_Mode(word) & 1u) != 0) {
    const bool truth = JS_ToBoolean(&value.v);
    sp -= 4;
    Store_I32(sp, truth ? 1 : 0);
    return sp;
  }
  Held number;
  RValue_SetReal(&number.v, __builtin_nan(""));
  const int status = F_JS_ToNumber(&number.v, &value.v, false);
  if (status == JS_STATUS_FAILED) Error_Raise("DoConv - could not convert expr to a number");
  // Stops for a failure whose report returned and for a script exception left pending; number
  // holds no usable result in either case.
  if (status != JS_STATUS_DONE) return sp;
  double d = number.v.val;
  // An int64 result lies in v64, not val. The cast rounds beyond 2^53: 9007199254740993 becomes
  // 9007199254740992.
  if ((number.v.kind & KIND_MASK) == VALUE_INT64) d = static_cast<double>(number.v.v64);
  sp -= 16;
  Store_Real(sp, d);
  return sp;
}

}  // namespace vm::ops

// The operand pointer is unused, since the instruction word and the stack item hold all that a
// conversion needs.
uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if ((vm::Instr_Mode(word) & 3u) != 0) return vm::ops::DynamicConv(word, sp, ctx);
  return vm::ops::TypedConv(word, sp, ctx);
}
