/*
 * Turns script argument values into the C++ types that built-in handlers work with. Number getters
 * go through one template, GetNumber, which switches on the masked kind and is given the
 * conversions that set truncating, wrapping and saturating apart. Reference getters first read an
 * integer with ZZGetRef, then test its low 32 bits against a limit, a table or a callback. Errors
 * are raised under the name of the running built-in; since Error_Raise may return, the paths that
 * raise one still have to leave a usable result behind. Text and method values made here live in
 * the frame string pool, so callers must not keep them past the frame.
 */
#include "value/arg_getters.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"
#include "value/builtin_table.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/temp_string.h"
#include "value/value_hooks.h"

namespace {

// Drops any bits of the kind word outside KIND_MASK. ZZGetStruct and part of ZZGetMethod compare
// the whole word instead, so the two tests are not interchangeable.
inline uint32_t KindOf(const RValue* v) { return v->kind & KIND_MASK; }
// For a ref this strips the tag in the upper half and leaves the index; a payload of
// 0x00000003FFFFFFFF reads as -1.
inline int32_t Low32(const RValue* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->v64)); }

// Messages number arguments from 1 (except the array and method getters).
inline int Shown(int index) { return index + 1; }

void ReportType(const RValue* v, int index, const char* expecting) {
  Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), Shown(index),
              RValue_KindName(v), expecting);
}

// Only the first byte is tested, so "12abc" passes here and the conversion decides what it is
// worth. An empty text fails because its first byte is the terminator.
bool IsDigitLed(const RValue* v) {
  if (KindOf(v) != VALUE_STRING) return false;
  const RefString* record = v->pRefString;
  if (record == nullptr || record->text == nullptr) return false;
  return record->text[0] >= '0' && record->text[0] <= '9';
}

// A lone "-" is refused: t[1] is then the terminator, and it is read only after t[0] has matched.
bool IsMinusDigit(const RValue* v) {
  if (KindOf(v) != VALUE_STRING) return false;
  const RefString* record = v->pRefString;
  if (record == nullptr || record->text == nullptr) return false;
  const char* t = record->text;
  return t[0] == '-' && t[1] >= '0' && t[1] <= '9';
}

// The number a digit-led string or a struct converts to (a number, or an
// int64 in integer mode). False when the conversion did not finish (a script
// exception is pending or it failed; the failure was reported there).
bool Converted(const RValue* v, bool int64Flag, RValue* number) {
  RValue_SetReal(number, 0.0);
  if (F_JS_ToNumber(number, v, int64Flag) != JS_STATUS_DONE) return false;
  // GetNumber relies on this check: with only these two kinds let through, its second pass ends in
  // a direct conversion and cannot recurse again.
  const uint32_t kind = KindOf(number);
  return kind == VALUE_REAL || kind == VALUE_INT64;
}

// Double -> float with IEEE rounding, without the undefined conversion of
// finite values beyond the float range: those round to the largest float or
// to infinity as the hardware would.
float RealToFloat(double d) {
  // Values in this branch have a defined cast; only finite magnitudes above FLT_MAX go on to the
  // manual rounding.
  if (std::isnan(d) || std::isinf(d) || std::fabs(d) <= static_cast<double>(FLT_MAX)) {
    return static_cast<float>(d);
  }
  // Half an ulp above FLT_MAX (2^103) is the rounding boundary to infinity.
  const double boundary = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  // A tie goes to infinity, as round-to-even does here because the last mantissa bit of FLT_MAX is
  // odd. 3.4028235e38 lies just above FLT_MAX but below the boundary and becomes FLT_MAX; 3.5e38
  // becomes infinity.
  const float magnitude = std::fabs(d) >= boundary ? HUGE_VALF : FLT_MAX;
  return d < 0 ? -magnitude : magnitude;
}

// The conversions of the number getters from the three number forms: a double
// (real and bool), a 32-bit integer (int32 and ref) and an int64.
double RealFromReal(double d) { return d; }
double RealFromInt32(int32_t i) { return static_cast<double>(i); }
// Exact only up to 2^53 in magnitude: 9007199254740993 comes back as 9007199254740992.
double RealFromInt64(int64_t i) { return static_cast<double>(i); }

int32_t Int32FromInt32(int32_t i) { return i; }
// Keeps the low half, so 4294967297 gives 1; Int64_ToInt32Saturated takes this place where
// wrapping is not wanted.
int32_t Int32FromInt64(int64_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i)); }

// The split shows for large negatives: -4294967295.0 gives 2147483648 by the signed route, where
// keeping the low 32 bits would give 1. NaN fails the comparison and takes the second route.
uint32_t Uint32FromReal(double d) {
  // Negative values go through the signed 32-bit truncation (INT32_MIN
  // when out of range), the rest through the 64-bit one.
  if (d < 0) return static_cast<uint32_t>(Real_ToInt32(d));
  return static_cast<uint32_t>(Real_ToInt32Wrapped(d));
}
uint32_t Uint32FromInt32(int32_t i) { return static_cast<uint32_t>(i); }
uint32_t Uint32FromInt64(int64_t i) { return static_cast<uint32_t>(i); }

int64_t Int64FromInt32(int32_t i) { return static_cast<int64_t>(i); }
int64_t Int64FromInt64(int64_t i) { return i; }

// One number getter: the number forms convert directly; a digit-led string
// or a struct is converted to a number first (an int64 in integer mode) and
// read again; anything else is a type error naming `expecting`.
template <typename T, T (*FromReal)(double), T (*FromInt32)(int32_t), T (*FromInt64)(int64_t)>
T GetNumber(const RValue* v, int index, bool int64Flag, const char* expecting) {
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return FromReal(v->val);
    case VALUE_INT32:
    case VALUE_REF:
      return FromInt32(Low32(v));
    case VALUE_INT64:
      return FromInt64(v->v64);
    case VALUE_STRING:
      // Leaves the switch for the type report below, so "abc", " 5" and "-5" are refused without a
      // conversion being tried.
      if (!IsDigitLed(v)) break;
      [[fallthrough]];
    case VALUE_OBJECT: {
      RValue number;
      // No report here: the conversion has already made its own, and a second would name the wrong
      // cause.
      if (!Converted(v, int64Flag, &number)) return T{};
      // The second pass applies the same target conversion to the result: "300" read as an int32
      // becomes the real 300.0, then goes through FromReal.
      return GetNumber<T, FromReal, FromInt32, FromInt64>(&number, index, int64Flag, expecting);
    }
    default:
      break;
  }
  ReportType(v, index, expecting);
  return T{};
}

double GetReal(const RValue* v, int index, const char* tagged) {
  return GetNumber<double, RealFromReal, RealFromInt32, RealFromInt64>(v, index, false, tagged);
}

int32_t GetInt32(const RValue* v, int index) {
  return GetNumber<int32_t, Real_ToInt32Wrapped, Int32FromInt32, Int32FromInt64>(v, index, false,
                                                                                 "Number (ZZGI32)");
}

int32_t GetInt32Saturated(const RValue* v, int index) {
  // Differs from GetInt32 only for reals, bools and int64s; int32s and refs already fit, so they
  // share Int32FromInt32.
  return GetNumber<int32_t, Real_ToInt32Saturated, Int32FromInt32, Int64_ToInt32Saturated>(v, index, false,
                                                                                          "Number (ZZGI32)");
}

uint32_t GetUint32(const RValue* v, int index) {
  return GetNumber<uint32_t, Uint32FromReal, Uint32FromInt32, Uint32FromInt64>(v, index, false,
                                                                               "Number (ZZGU32)");
}

int64_t GetInt64(const RValue* v, int index) {
  // Integer mode matters for texts above 2^53, whose low bits would be lost on the way through a
  // double.
  return GetNumber<int64_t, Real_ToInt64, Int64FromInt32, Int64FromInt64>(v, index, true, "Number");
}

}  // namespace

double ZZGetReal(const RValue* args, int index) { return GetReal(&args[index], index, "Number (ZZGR)"); }

float ZZGetFloat(const RValue* args, int index) {
  const RValue* v = &args[index];
  // GetNumber would refuse a leading minus, so "-2.5" is converted here first and GetReal then
  // sees the plain number -2.5.
  if (IsMinusDigit(v)) {
    RValue number;
    if (!Converted(v, false, &number)) return 0.0f;
    return RealToFloat(GetReal(&number, index, "Number (ZZGF)"));
  }
  return RealToFloat(GetReal(v, index, "Number (ZZGF)"));
}

int32_t ZZGetInt32(const RValue* args, int index) { return GetInt32(&args[index], index); }

int32_t ZZGetInt32Saturated(const RValue* args, int index) { return GetInt32Saturated(&args[index], index); }

uint32_t ZZGetUint32(const RValue* args, int index) { return GetUint32(&args[index], index); }

int64_t ZZGetInt64(const RValue* args, int index) { return GetInt64(&args[index], index); }

int64_t ZZGetPtrOrInt(const RValue* args, int index) {
  const RValue* v = &args[index];
  // Narrower than the number getters: bools, strings and structs fall to the report and are never
  // converted. The -1 returned then cannot be told from an argument that really was -1.
  switch (KindOf(v)) {
    case VALUE_REAL:
      return Real_ToInt64(v->val);
    case VALUE_PTR:
    case VALUE_INT64:
      return v->v64;
    case VALUE_INT32:
    case VALUE_REF:
      return static_cast<int64_t>(Low32(v));
    default:
      ReportType(v, index, "Number or Pointer");
      return -1;
  }
}

void* ZZGetPtr(const RValue* args, int index) {
  const RValue* v = &args[index];
  if (KindOf(v) == VALUE_PTR) return v->ptr;
  ReportType(v, index, "Pointer");
  return nullptr;
}

bool ZZGetBool(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (KindOf(v)) {
    case VALUE_REAL:
      // Exactly 0.5 is false, and so are NaN and all negative numbers.
      return v->val > 0.5;
    case VALUE_BOOL:
      return v->val != 0.0;  // NaN counts as true
    case VALUE_PTR:
    case VALUE_OBJECT:
      return v->ptr != nullptr;
    case VALUE_INT32:
    case VALUE_REF:
      // A ref is judged by its index without the tag, so a ref to index 0 is false.
      return Low32(v) > 0;
    case VALUE_INT64:
      return v->v64 > 0;
    case VALUE_UNDEFINED:
      return false;
    // Strings and arrays end up here, so even "1" or "true" is a type error.
    default:
      ReportType(v, index, "Boolean (ZZGB)");
      return false;
  }
}

const char* ZZGetString(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (KindOf(v)) {
    case VALUE_STRING:
      // No pool copy is made on this path, so nothing here extends the life of the text beyond
      // that of the argument.
      return RefString_Text(v->pRefString);
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
      // Only a starting size. Cursor, start and capacity are passed by address so that the
      // conversion can move and enlarge the buffer; read all three again afterwards.
      size_t capacity = 16;
      char* start = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
      if (start == nullptr) return "";
      start[0] = '\0';
      char* cursor = start;
      try {
        RValue_ToString(&cursor, &start, &capacity, v);
      } catch (...) {
        // The buffer belongs to this function until it is copied, so an exception from the
        // conversion must release it before passing on.
        MemoryManager::Free(start);
        throw;
      }
      // The copy lives in the frame string pool until the end of the frame.
      const size_t length = static_cast<size_t>(cursor - start);
      // Always leaves room for the terminator: length 3 with capacity 16 asks for 16 bytes, length
      // 16 with capacity 16 asks for 17.
      char* copy = static_cast<char*>(TempString_Alloc(capacity > length ? capacity : length + 1));
      if (copy != nullptr) std::memcpy(copy, start, length + 1);
      MemoryManager::Free(start);
      return copy != nullptr ? copy : "";
    }
    default:
      ReportType(v, index, "String (ZZGS)");
      return "";
  }
}

CScriptObject* ZZGetStruct(const RValue* args, int index) {
  const RValue* v = &args[index];
  // The null test has to precede the read of m_objectKind. Instances share the object kind and are
  // told apart only by that field.
  if (v->kind == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind != OBJECT_KIND_INSTANCE) {
    return v->pObj;
  }
  Error_Raise("%s argument %d incorrect type (%s) needs to be a struct", Builtin_CurrentName(),
              Shown(index), RValue_KindName(v));
  return nullptr;
}

RefArray* ZZGetArray(const RValue* args, int index, bool refuseImmutable) {
  const RValue* v = &args[index];
  if (KindOf(v) != VALUE_ARRAY) {
    Error_Raise("%s :: argument %d is not an array", Builtin_CurrentName(), index);
    return nullptr;
  }
  RefArray* array = v->pRefArray;
  if (refuseImmutable && array != nullptr && (array->flags & ARRAY_FLAG_IMMUTABLE) != 0) {
    Error_Raise("%s :: argument %d cannot be an immutable array", Builtin_CurrentName(), index);
    return nullptr;
  }
  // May be null without a report when the array value itself holds no array, so callers have to
  // test the result.
  return array;
}

RValue* ZZGetMethod(RValue* args, int index, CScriptObject* self, CScriptObject* other) {
  RValue* v = &args[index];
  if (!Value_Hooks().is_callable(v)) {
    Error_Raise("%s :: argument %d is neither a method or a function", Builtin_CurrentName(), index);
    return nullptr;
  }
  // Plain numbers are matched on the whole word, whereas a ref is matched on its masked kind and
  // then on its tag, since only script refs stand for a function number.
  const uint32_t word = v->kind;
  const bool functionNumber = word == VALUE_REAL || word == VALUE_INT32 || word == VALUE_INT64 ||
                              word == VALUE_BOOL ||
                              (KindOf(v) == VALUE_REF && RValue_RefTag(v) == kRefTagScript);
  if (!functionNumber) return v;
  auto* method = static_cast<RValue*>(TempString_Alloc(sizeof(RValue)));
  if (method == nullptr) return nullptr;
  // Gives the pool slot a defined kind before the handler or the hook writes its result there.
  RValue_SetUndefined(method);
  const int32_t number = RValue_ToInt32(v);
  const int32_t builtin = BuiltinFunction_Find("method");
  const BuiltinFunction* record = builtin >= 0 ? BuiltinFunction_Record(builtin) : nullptr;
  if (record != nullptr && record->handler != nullptr) {
    RValue methodArgs[2];
    RValue_SetUndefined(&methodArgs[0]);
    RValue_SetReal(&methodArgs[1], static_cast<double>(number));
    // Declared before the call so that it covers the handler's whole run, during which "method" is
    // the running built-in.
    BuiltinRunningScope running(record);
    record->handler(method, self, other, 2, methodArgs);
  } else {
    // Without the "method" built-in registered the interpreter's own maker of
    // function values does the same.
    Value_Hooks().make_function_method(number, method);
  }
  return method;
}

int64_t ZZGetRef(const RValue* args, int index, uint32_t tag, bool quiet) {
  const RValue* v = &args[index];
  if (KindOf(v) != VALUE_REF) return static_cast<int64_t>(GetInt32Saturated(v, index));
  const uint32_t own = RValue_RefTag(v);
  if (own == tag) return v->v64;
  if (!quiet) {
    Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), Shown(index),
                Ref_TypeName(own), Ref_TypeName(tag));
  }
  // The low 32 bits of this value read as index -1. With quietTag set but quiet clear, a wrong tag
  // therefore still gets reported by the range check, as "requested -1".
  return 4294967295LL;
}

namespace {

int32_t CheckedRefIndex(int64_t ref, int index, uint32_t tag, int32_t limit, void* const* table, bool quiet) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
  if (!quiet) {
    const bool inRange = n >= 0 && n < limit;
    // The range test must come first, because it guards the table lookup. A null table skips the
    // entry test but not the limit.
    if (!inRange || (table != nullptr && table[n] == nullptr)) {
      Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d",
                  Builtin_CurrentName(), Shown(index), Ref_TypeName(tag), n, limit);
    }
  }
  // Returned even when the check failed, so a quiet caller, or one whose report did not unwind,
  // must test the index before using it.
  return n;
}

}  // namespace

int32_t ZZGetRefIndex(const RValue* args, int index, uint32_t tag, int32_t limit, void* const* table,
                      bool quiet, bool quietTag) {
  // The limit and table were fixed by the caller before this read, so this form suits tables that
  // reading an argument cannot change.
  return CheckedRefIndex(ZZGetRef(args, index, tag, quietTag), index, tag, limit, table, quiet);
}

int32_t ZZGetRefIndexIn(const RValue* args, int index, uint32_t tag, RefTableOf table, bool quiet,
                        bool quietTag) {
  const int64_t ref = ZZGetRef(args, index, tag, quietTag);
  const RefTable now = table();
  return CheckedRefIndex(ref, index, tag, now.size, now.entries, quiet);
}

int32_t ZZGetRefIndexIn(const RValue* args, int index, uint32_t tag, RefTableOfOwner table, int32_t owner,
                        bool quiet, bool quietTag) {
  const int64_t ref = ZZGetRef(args, index, tag, quietTag);
  // The owner number is not checked here, so the lookup must cope with an owner that the read
  // above has just removed.
  const RefTable now = table(owner);
  return CheckedRefIndex(ref, index, tag, now.size, now.entries, quiet);
}

int32_t ZZGetRefChecked(const RValue* args, int index, uint32_t tag, RefIndexTest test, bool quiet,
                        bool quietTag) {
  const int64_t ref = ZZGetRef(args, index, tag, quietTag);
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
  // The test receives the index unfiltered and must accept negative input, such as the -1 left by
  // a refused tag.
  if (!quiet && test != nullptr && !test(n)) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Builtin_CurrentName(),
                Shown(index), Ref_TypeName(tag), n);
  }
  return n;
}

const char* Builtin_CurrentName() {
  const BuiltinFunction* running = Builtin_Running();
  if (running == nullptr || running->name == nullptr) return "Unknown Function";
  return running->name;
}

bool Builtin_HasArgs(const char* name, int32_t argc, const RValue* args, int32_t needed) {
  // Null args fail even when needed is 0. Extra arguments are accepted: argc 3 with needed 2
  // passes.
  if (args != nullptr && argc >= needed) return true;
  Error_Raise("%s :: expects %d arguments, got %d", name, needed, argc < 0 ? 0 : argc);
  return false;
}

bool Builtin_HasArgs(int32_t argc, const RValue* args, int32_t needed) {
  // The running built-in's name is looked up only for the message.
  if (args != nullptr && argc >= needed) return true;
  // The other form repeats the failed test and makes the report, so the wording stays in one
  // place.
  return Builtin_HasArgs(Builtin_CurrentName(), argc, args, needed);
}

void Builtin_RequireInstance(CScriptObject* self) {
  if (self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE) return;
  // Gives the caller no result: if the report does not unwind, the handler carries on with a self
  // that is null or not an instance.
  Error_Raise("%s() must be called in an instance context", Builtin_CurrentName());
}

// Blocks from here belong to the memory manager, so they go back through ZZ_Free and not through
// the extension's own free.
void* ZZ_Alloc(size_t n) { return MemoryManager::Alloc(n, __FILE__, __LINE__, false); }

void* ZZ_Realloc(void* p, size_t n) { return MemoryManager::Realloc(p, n); }

void ZZ_Free(void* p) { MemoryManager::Free(p); }
