// The three-way comparison of script values used by every container search,
// sort, minimum and maximum, and the ds precision the containers pass to it.
#include <atomic>
#include <cmath>
#include <cstring>

#include "ds/ds_value.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

// The ds precision. Written by ds_set_precision on the main thread; an
// atomic so that the native entry points on other threads read a whole value.
std::atomic<double> g_precision{1e-08};

// Ways of comparing a pair of kinds, picked in one step from kPairTable.
enum PairCase : uint8_t {
  CASE_OTHER = 0,        // -1 when A is a number, else 1
  CASE_REAL_REAL,        // number or bool against number or bool
  CASE_REAL_I64,         // number, int64
  CASE_I64_REAL,         // int64, number
  CASE_REAL_I32,         // number, int32 or ref (single precision)
  CASE_I32_REAL,         // int32 or ref, number
  CASE_REAL_STR,         // number, string
  CASE_STR_REAL,         // string, number
  CASE_STR_STR,
  CASE_STR_I32,          // string, int32 or ref
  CASE_I32_STR,
  CASE_STR_I64,
  CASE_I64_STR,
  CASE_STR_BOOL,
  CASE_BOOL_STR,
  CASE_I32_I32,          // int32, int32
  CASE_BOOL_I32,         // bool, int32 or ref
  CASE_I32_BOOL,         // int32 or ref, bool
  CASE_I64_I32,          // int64, int32 or ref
  CASE_I32_I64,
  CASE_BOOL_I64,
  CASE_I64_BOOL,
  CASE_PAYLOAD64,        // int64, int64 and ref, ref
  CASE_POINTER,          // ptr, ptr and struct, struct
  CASE_ARRAY_ARRAY,
  CASE_UNDEF_UNDEF,
  CASE_UNDEF_OTHER,      // -2
  CASE_ARRAY_UNDEF,
  CASE_UNDEF_ARRAY,
  CASE_ARRAY_OTHER,      // 1
};

constexpr uint32_t K_REAL = VALUE_REAL, K_STR = VALUE_STRING, K_ARR = VALUE_ARRAY,
                   K_PTR = VALUE_PTR, K_UNDEF = VALUE_UNDEFINED, K_OBJ = VALUE_OBJECT,
                   K_I32 = VALUE_INT32, K_I64 = VALUE_INT64, K_BOOL = VALUE_BOOL,
                   K_REF = VALUE_REF;

constexpr bool IsInt32OrRef(uint32_t k) { return k == K_I32 || k == K_REF; }
constexpr bool IsRealOrBool(uint32_t k) { return k == K_REAL || k == K_BOOL; }
// Kinds that undefined compares against with -2 and that an array is always
// "greater" than: number, struct, int32, int64, bool, ref.
constexpr bool IsScalarGroup(uint32_t k) {
  return k == K_REAL || k == K_OBJ || k == K_I32 || k == K_I64 || k == K_BOOL || k == K_REF;
}

constexpr PairCase PairFor(uint32_t a, uint32_t b) {
  if (IsRealOrBool(a) && IsRealOrBool(b)) return CASE_REAL_REAL;
  if (a == K_REAL && b == K_I64) return CASE_REAL_I64;
  if (a == K_I64 && b == K_REAL) return CASE_I64_REAL;
  if (a == K_REAL && IsInt32OrRef(b)) return CASE_REAL_I32;
  if (IsInt32OrRef(a) && b == K_REAL) return CASE_I32_REAL;
  if (a == K_REAL && b == K_STR) return CASE_REAL_STR;
  if (a == K_STR && b == K_REAL) return CASE_STR_REAL;
  if (a == K_STR && b == K_STR) return CASE_STR_STR;
  if (a == K_STR && IsInt32OrRef(b)) return CASE_STR_I32;
  if (IsInt32OrRef(a) && b == K_STR) return CASE_I32_STR;
  if (a == K_STR && b == K_I64) return CASE_STR_I64;
  if (a == K_I64 && b == K_STR) return CASE_I64_STR;
  if (a == K_STR && b == K_BOOL) return CASE_STR_BOOL;
  if (a == K_BOOL && b == K_STR) return CASE_BOOL_STR;
  if (a == K_I32 && b == K_I32) return CASE_I32_I32;
  if (a == K_BOOL && IsInt32OrRef(b)) return CASE_BOOL_I32;
  if (IsInt32OrRef(a) && b == K_BOOL) return CASE_I32_BOOL;
  if (a == K_I64 && IsInt32OrRef(b)) return CASE_I64_I32;
  if (IsInt32OrRef(a) && b == K_I64) return CASE_I32_I64;
  if (a == K_BOOL && b == K_I64) return CASE_BOOL_I64;
  if (a == K_I64 && b == K_BOOL) return CASE_I64_BOOL;
  if ((a == K_I64 && b == K_I64) || (a == K_REF && b == K_REF)) return CASE_PAYLOAD64;
  if ((a == K_PTR && b == K_PTR) || (a == K_OBJ && b == K_OBJ)) return CASE_POINTER;
  if (a == K_ARR && b == K_ARR) return CASE_ARRAY_ARRAY;
  if (a == K_UNDEF && b == K_UNDEF) return CASE_UNDEF_UNDEF;
  if ((a == K_UNDEF && IsScalarGroup(b)) || (IsScalarGroup(a) && b == K_UNDEF)) return CASE_UNDEF_OTHER;
  if (a == K_ARR && b == K_UNDEF) return CASE_ARRAY_UNDEF;
  if (a == K_UNDEF && b == K_ARR) return CASE_UNDEF_ARRAY;
  if ((a == K_ARR && IsScalarGroup(b)) || (IsScalarGroup(a) && b == K_ARR)) return CASE_ARRAY_OTHER;
  return CASE_OTHER;
}

struct PairTable {
  uint8_t cases[256];
  constexpr PairTable() : cases() {
    for (uint32_t a = 0; a < 16; ++a)
      for (uint32_t b = 0; b < 16; ++b) cases[a * 16 + b] = PairFor(a, b);
  }
};
constexpr PairTable kPairTable;

// Kinds that make a comparison with unset an error.
constexpr bool IsUnsetErrorPartner(uint32_t k) {
  return k == K_REAL || k == K_ARR || k == K_OBJ || k == K_I32 || k == K_I64 || k == K_BOOL ||
         k == K_REF || k == VALUE_UNSET;
}

int Tolerant(double d, double e) {
  if (std::fabs(d) <= e) return 0;
  if (d < 0) return -1;
  return 1;  // also a NaN difference
}

template <class I>
int IntegerResult(I x, I y) {
  return x == y ? 0 : (x < y ? -1 : 1);
}

inline int32_t Low32(const RValue* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->v64)); }

// trunc() as a 32-bit or 64-bit integer (NaN and out-of-range values follow
// the engine's number-to-integer rules instead of the undefined C++ cast).
inline int32_t Trunc32(double d) { return Real_ToInt32(d); }
inline int64_t Trunc64(double d) { return Real_ToInt64(d); }

// Text of a string value; "" for a string without text.
inline const char* TextOf(const RValue* v) { return RefString_Text(v->pRefString); }

inline bool HasText(const RValue* v) { return v->pRefString != nullptr && v->pRefString->text != nullptr; }

bool TextToInt64(const RValue* v, int64_t* out) {
  bool failed = false;
  *out = String_ToInt64(TextOf(v), &failed, false);
  return !failed;
}

bool TextToBool01(const RValue* v, int64_t* out) {
  bool failed = false;
  bool b = String_ToBool(TextOf(v), &failed, false);
  *out = b ? 1 : 0;
  return !failed;
}

// number against the number parsed from a string; `numberFirst` gives the
// order of the difference.
int CompareRealWithText(double number, const RValue* str, bool numberFirst, double e) {
  double parsed = 0.0;
  if (!String_ParseNumber(TextOf(str), &parsed)) return 1;
  double d = numberFirst ? number - parsed : parsed - number;
  // Equal infinities subtract to NaN; they count as equal. (Opposite
  // infinities keep their order.)
  if (std::isnan(d) && std::isinf(number) && std::isinf(parsed)) d = 0.0;
  return Tolerant(d, e);
}

int CompareTexts(const RValue* a, const RValue* b) {
  const bool ha = HasText(a);
  const bool hb = HasText(b);
  if (!ha || !hb) {
    const char* other = ha ? a->pRefString->text : (hb ? b->pRefString->text : "");
    return other[0] == '\0' ? 0 : 1;
  }
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a->pRefString->text);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b->pRefString->text);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return *x == *y ? 0 : (*x < *y ? -1 : 1);
}

int ComparePointers(const void* pa, const void* pb) {
  if (pa == pb) return 0;
  // The lower address gives 1: the containers' historical order.
  return reinterpret_cast<uintptr_t>(pa) < reinterpret_cast<uintptr_t>(pb) ? 1 : -1;
}

}  // namespace

double DS_GetPrecision() { return g_precision.load(std::memory_order_relaxed); }

void DS_SetPrecision(double x) { g_precision.store(std::fabs(x), std::memory_order_relaxed); }

int RValue_Compare(const RValue* A, const RValue* B, double e) {
  const uint32_t a = A->kind & KIND_MASK;
  const uint32_t b = B->kind & KIND_MASK;
  if (a >= 16 || b >= 16) {
    if ((a == VALUE_UNSET && IsUnsetErrorPartner(b)) || (b == VALUE_UNSET && IsUnsetErrorPartner(a))) {
      Error_Raise("Cannot compare unset variables");
      return 0;
    }
    return a == K_REAL ? -1 : 1;
  }
  switch (static_cast<PairCase>(kPairTable.cases[a * 16 + b])) {
    case CASE_REAL_REAL:
      return RValue_CompareNumbers(A->val, B->val, e);
    case CASE_REAL_I64:
      return Tolerant(A->val - static_cast<double>(B->v64), e);
    case CASE_I64_REAL:
      return Tolerant(static_cast<double>(A->v64) - B->val, e);
    case CASE_REAL_I32: {
      float d = static_cast<float>(A->val) - static_cast<float>(Low32(B));
      return Tolerant(static_cast<double>(d), e);
    }
    case CASE_I32_REAL: {
      float d = static_cast<float>(Low32(A)) - static_cast<float>(B->val);
      return Tolerant(static_cast<double>(d), e);
    }
    case CASE_REAL_STR:
      return CompareRealWithText(A->val, B, true, e);
    case CASE_STR_REAL:
      return CompareRealWithText(B->val, A, false, e);
    case CASE_STR_STR:
      return CompareTexts(A, B);
    case CASE_STR_I32: {
      int64_t x;
      if (!TextToInt64(A, &x)) return 1;
      return IntegerResult(static_cast<int32_t>(static_cast<uint64_t>(x)), Low32(B));
    }
    case CASE_I32_STR: {
      int64_t y;
      if (!TextToInt64(B, &y)) return 1;
      return IntegerResult(Low32(A), static_cast<int32_t>(static_cast<uint64_t>(y)));
    }
    case CASE_STR_I64: {
      int64_t x;
      if (!TextToInt64(A, &x)) return 1;
      return IntegerResult(x, B->v64);
    }
    case CASE_I64_STR: {
      int64_t y;
      if (!TextToInt64(B, &y)) return 1;
      return IntegerResult(A->v64, y);
    }
    case CASE_STR_BOOL: {
      int64_t x;
      if (!TextToBool01(A, &x)) return 1;
      return IntegerResult(x, Trunc64(B->val));
    }
    case CASE_BOOL_STR: {
      int64_t y;
      if (!TextToBool01(B, &y)) return 1;
      return IntegerResult(Trunc64(A->val), y);
    }
    case CASE_I32_I32:
      return IntegerResult(Low32(A), Low32(B));
    case CASE_BOOL_I32:
      return IntegerResult(Trunc32(A->val), Low32(B));
    case CASE_I32_BOOL:
      return IntegerResult(Low32(A), Trunc32(B->val));
    case CASE_I64_I32:
      return IntegerResult(A->v64, static_cast<int64_t>(Low32(B)));
    case CASE_I32_I64:
      return IntegerResult(static_cast<int64_t>(Low32(A)), B->v64);
    case CASE_BOOL_I64:
      return IntegerResult(Trunc64(A->val), B->v64);
    case CASE_I64_BOOL:
      return IntegerResult(A->v64, Trunc64(B->val));
    case CASE_PAYLOAD64:
      return IntegerResult(A->v64, B->v64);
    case CASE_POINTER:
      return ComparePointers(A->ptr, B->ptr);
    case CASE_ARRAY_ARRAY:
      return (A->pRefArray != nullptr && A->pRefArray == B->pRefArray) ? 0 : 1;
    case CASE_UNDEF_UNDEF:
      return 0;
    case CASE_UNDEF_OTHER:
      return -2;
    case CASE_ARRAY_UNDEF:
      return A->pRefArray != nullptr ? 1 : 0;
    case CASE_UNDEF_ARRAY:
      return B->pRefArray != nullptr ? 1 : 0;
    case CASE_ARRAY_OTHER:
      return 1;
    case CASE_OTHER:
    default:
      return a == K_REAL ? -1 : 1;
  }
}
