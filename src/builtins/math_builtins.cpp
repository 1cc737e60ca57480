/*
 * Implements the script's numeric built-ins: random numbers, elementary functions, selection among
 * arguments, and conversions. Most elementary functions are small double helpers wrapped by the
 * Unary and Binary templates, which check the count, convert the arguments and store a real. The
 * random functions share one generator, so each draw shifts what later calls return, and a
 * read-only flag guards the two functions that reseed it. The inverse sine and cosine depend on
 * the comparison epsilon that F_MathSetEpsilon changes.
 */
#include "builtins/math_builtins.h"

#include <cmath>
#include <vector>

#include "core/merge_sort.h"
#include "core/random.h"
#include "core/timing.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/rvalue.h"
#include "vm/compare_epsilon.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Scales a 32-bit draw to at least 0 and below 1; the largest draw, 4294967295, stays just under
// 1.
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

// Owned here; the rollback game's start sets it.
bool g_seed_read_only = false;

double ToRadians(double x) { return x * kPi / 180.0; }
double ToDegrees(double x) { return x * 180.0 / kPi; }

// One double argument in, one double out.
template <double (*Fn)(double)>
void Unary(RValue* result, int32_t argc, RValue* args) {
  // On a failed check the result is left unwritten, and Fn is not called.
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, Fn(ZZGetReal(args, 0)));
}

// The two arguments reach Fn in script order, which matters for helpers such as ArcTan2 (y first)
// and LogN (base first).
template <double (*Fn)(double, double)>
void Binary(RValue* result, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const double a = ZZGetReal(args, 0);
  const double b = ZZGetReal(args, 1);
  RValue_SetReal(result, Fn(a, b));
}

double RoundHalfEven(double x) {
  // Whole already at this magnitude (and no 64-bit integer holds it).
  if (!std::isfinite(x) || std::fabs(x) >= 9223372036854775808.0) return x;
  // llrint follows the current rounding mode; in the default one, halves go to the even neighbour,
  // so 2.5 gives 2 and 3.5 gives 4.
  return static_cast<double>(std::llrint(x));
}

double Sign(double x) {
  // NaN compares false with everything, so it needs its own test here; it counts as negative.
  if (x < 0.0 || std::isnan(x)) return -1.0;
  return x == 0.0 ? 0.0 : 1.0;
}

double Frac(double x) {
  double whole;
  // The fraction keeps the sign of x: -2.25 gives -0.25.
  return std::modf(x, &whole);
}

double Sqr(double x) { return x * x; }
double Ln(double x) { return std::log(x); }
// Being a quotient of two rounded logarithms, this can differ in the last bit from a direct
// base-two logarithm.
double Log2(double x) { return std::log(x) / std::log(2.0); }
double DSin(double x) { return std::sin(ToRadians(x)); }
double DCos(double x) { return std::cos(ToRadians(x)); }
double DTan(double x) { return std::tan(ToRadians(x)); }
double DArcTan(double x) { return ToDegrees(std::atan(x)); }
double ArcTan2(double y, double x) { return std::atan2(y, x); }
double DArcTan2(double y, double x) { return ToDegrees(std::atan2(y, x)); }
// The base comes first: base 10 and x 1000 give about 3.
double LogN(double base, double x) { return std::log(x) / std::log(base); }
double Power(double a, double b) { return std::pow(a, b); }
double Abs(double x) { return std::fabs(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Exp(double x) { return std::exp(x); }
double Log10(double x) { return std::log10(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ArcTan(double x) { return std::atan(x); }

// The argument of arcsin/arccos within the epsilon of [-1, 1], limited to
// it; false (and the function's error raised) otherwise, NaN included.
bool UnitArgument(double x, const char* message, double* limited) {
  const double e = vm::Compare_Epsilon();
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // as well.
  if (!(x >= -1.0 - e && x <= 1.0 + e)) {
    Error_Raise("%s", message);
    return false;
  }
  *limited = x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
  return true;
}

constexpr const char* kArcSinError = "Error in function arcsin().";
constexpr const char* kArcCosError = "Error in function arccos().";

// min (wantSmaller) or max: the first argument as passed, replaced by each
// later one that is strictly better by value. NaN never wins, and a NaN first
// argument stays.
void Extreme(RValue* result, int32_t argc, RValue* args, bool wantSmaller) {
  // A call without arguments answers 0 instead of reading args[0].
  if (argc <= 0 || args == nullptr) {
    RValue_SetReal(result, 0.0);
    return;
  }
  double best = ZZGetReal(args, 0);
  int32_t winner = 0;
  for (int32_t i = 1; i < argc; ++i) {
    const double v = ZZGetReal(args, i);
    // The strict comparison keeps the earliest of equal values: for the minimum of 4, 2, 2 the
    // winner is index 1.
    if (wantSmaller ? v < best : v > best) {
      best = v;
      winner = i;
    }
  }
  // Copies the argument itself and not best, so the result is not reduced to the double used for
  // comparing.
  RValue_Copy(result, &args[winner]);
}

// Reports a read-only seed; should the reporter return, the caller reseeds
// all the same.
void CheckSeedWritable() {
  if (g_seed_read_only) Error_Raise("The random number seed is set to be read-only");
}

}  // namespace

// The flag is consulted only by F_RandomSetSeed and F_Randomize; drawing numbers is not affected
// by it.
void Random_SetSeedReadOnly(bool readOnly) { g_seed_read_only = readOnly; }
bool Random_IsSeedReadOnly() { return g_seed_read_only; }

// Takes two generator steps, the low half first; swapping them would change the sequence a given
// seed produces. Clearing the top bit keeps the value non-negative as a signed 64-bit integer. A
// modulus of 0 is what the callers' "+ 1" wraps to for the full 64-bit span, and it means no
// reduction, which also avoids dividing by zero.
uint64_t Random_Draw63Mod(uint64_t modulus) {
  const uint64_t low = Random_NextUInt32();
  const uint64_t high = Random_NextUInt32();
  const uint64_t r = ((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull;
  return modulus == 0 ? r : r % modulus;
}

// Folds a 64-bit time into 32 bits, letting the fast-changing low bits reach the upper half too.
// For t = 0x0000000100020003, hi + lo is 0x00020004, mid is 2 and lo << 16 is 0x00030000, giving
// 0x00010006. The sum wraps in unsigned arithmetic.
uint32_t Random_SeedFromClock(int64_t t) {
  const uint32_t lo = static_cast<uint32_t>(static_cast<uint64_t>(t));
  const uint32_t hi = static_cast<uint32_t>(static_cast<uint64_t>(t >> 32));
  const uint32_t mid = static_cast<uint32_t>(static_cast<uint64_t>(t >> 16)) & 0xFFFFu;
  return (hi + lo) ^ mid ^ (lo << 16);
}

// ---- Random ------------------------------------------------------------------

void F_Random(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const double x = ZZGetReal(args, 0);
  // One generator step per call. A draw of 2147483648 is scaled to 0.5, so x = 10 gives 5; a
  // negative x gives values from 0 downward.
  RValue_SetReal(result, static_cast<double>(Random_NextUInt32()) * kTwoToMinus32 * x);
}

void F_RandomRange(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const double a = ZZGetReal(args, 0);
  const double b = ZZGetReal(args, 1);
  // The ends may come in either order: 5, 2 gives the same range as 2, 5.
  const double lo = a < b ? a : b;
  const double hi = a < b ? b : a;
  RValue_SetReal(result, lo + static_cast<double>(Random_NextUInt32()) * kTwoToMinus32 * (hi - lo));
}

void F_IRandom(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int64_t n = ZZGetInt64(args, 0);
  // |n| + 1 in unsigned arithmetic: the ends of the 64-bit range stay sound.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  // The "+ 1" makes n itself a possible answer. For n = -3 the modulus is 4, r is 0 to 3, and the
  // sign is put back below, giving 0 to -3.
  const uint64_t r = Random_Draw63Mod(magnitude + 1);
  const int64_t value = n < 0 ? -static_cast<int64_t>(r) : static_cast<int64_t>(r);
  RValue_SetReal(result, static_cast<double>(value));
}

void F_IRandomRange(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int64_t a = ZZGetInt64(args, 0);
  const int64_t b = ZZGetInt64(args, 1);
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  // Subtracted as unsigned because hi - lo can exceed the signed range. For -2 and 3 the span is
  // 5, the modulus 6, and r = 5 leads back to 3.
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  const uint64_t r = Random_Draw63Mod(span + 1);
  // The unsigned addition may wrap, and the cast back to signed then yields the intended value:
  // with lo = -2, r = 5 gives 3.
  RValue_SetReal(result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lo) + r)));
}

void F_RandomSetSeed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Runs before the seed is touched, so an error that leaves this function keeps the old sequence.
  CheckSeedWritable();
  Random_SetSeed(ZZGetUint32(args, 0));
  RValue_SetReal(result, 0.0);
}

void F_RandomGetSeed(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Looks at the stored seed without drawing, so the sequence does not move.
  RValue_SetReal(result, static_cast<double>(g_Random.seed));
}

void F_Randomize(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  CheckSeedWritable();
  const int64_t t = Timing_Microseconds() + Timing_StartCount();
  const uint32_t seed = Random_SeedFromClock(t);
  Random_SetSeed(seed);
  // Hands back the very seed just set; a double holds each 32-bit value exactly, so a script can
  // store it and repeat the run.
  RValue_SetReal(result, static_cast<double>(seed));
}

// ---- Elementary functions ----------------------------------------------------

#define ENGINE_UNARY(NAME, FN)                                                             \
  void NAME(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) { \
    Unary<FN>(result, argc, args);                                                         \
  }
// Like the macro above, gives each wrapper the common handler signature, with the helper fixed at
// compile time.
#define ENGINE_BINARY(NAME, FN)                                                            \
  void NAME(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) { \
    Binary<FN>(result, argc, args);                                                        \
  }

// Each line defines one handler. The helper must take one double for the unary macro and two for
// the binary one, or the template does not accept it.
ENGINE_UNARY(F_Abs, Abs)
ENGINE_UNARY(F_Round, RoundHalfEven)
ENGINE_UNARY(F_Floor, Floor)
ENGINE_UNARY(F_Ceil, Ceil)
ENGINE_UNARY(F_Sign, Sign)
ENGINE_UNARY(F_Frac, Frac)
ENGINE_UNARY(F_Sqr, Sqr)
ENGINE_UNARY(F_Exp, Exp)
ENGINE_UNARY(F_Ln, Ln)
ENGINE_UNARY(F_Log2, Log2)
ENGINE_UNARY(F_Log10, Log10)
ENGINE_UNARY(F_Sin, Sin)
ENGINE_UNARY(F_Cos, Cos)
ENGINE_UNARY(F_Tan, Tan)
ENGINE_UNARY(F_DSin, DSin)
ENGINE_UNARY(F_DCos, DCos)
ENGINE_UNARY(F_DTan, DTan)
ENGINE_UNARY(F_ArcTan, ArcTan)
ENGINE_UNARY(F_DArcTan, DArcTan)
ENGINE_UNARY(F_DegToRad, ToRadians)
ENGINE_UNARY(F_RadToDeg, ToDegrees)
ENGINE_BINARY(F_ArcTan2, ArcTan2)
ENGINE_BINARY(F_DArcTan2, DArcTan2)
ENGINE_BINARY(F_Power, Power)
ENGINE_BINARY(F_LogN, LogN)

#undef ENGINE_UNARY
#undef ENGINE_BINARY

void F_Sqrt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const double x = ZZGetReal(args, 0);
  // Tested first because NaN < 0.0 is false, so NaN would slip past the negative check below.
  if (std::isnan(x)) {
    Error_Raise("Cannot apply sqrt to NaN");
    return;
  }
  if (x < 0.0) {
    Error_Raise("Cannot apply sqrt to negative number.");
    return;
  }
  RValue_SetReal(result, std::sqrt(x));
}

void F_ArcSin(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Read in single precision: 1.000005 as a float is still within the epsilon.
  double x;
  if (!UnitArgument(static_cast<double>(ZZGetFloat(args, 0)), kArcSinError, &x)) return;
  // asin gets the limited x, not the raw argument: a value slightly above 1 within the epsilon
  // would otherwise give NaN.
  RValue_SetReal(result, std::asin(x));
}

void F_DArcSin(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  double x;
  if (!UnitArgument(ZZGetReal(args, 0), kArcSinError, &x)) return;
  RValue_SetReal(result, ToDegrees(std::asin(x)));
}

void F_ArcCos(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Stored ahead of the range check, so a rejected argument leaves 0; the two arcsine handlers
  // leave the result unwritten in that case.
  RValue_SetReal(result, 0.0);
  double x;
  if (!UnitArgument(ZZGetReal(args, 0), kArcCosError, &x)) return;
  RValue_SetReal(result, std::acos(x));
}

void F_DArcCos(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Same default of 0 for a rejected argument as in F_ArcCos.
  RValue_SetReal(result, 0.0);
  double x;
  if (!UnitArgument(ZZGetReal(args, 0), kArcCosError, &x)) return;
  RValue_SetReal(result, ToDegrees(std::acos(x)));
}

// ---- Variadic and three-argument helpers ---------------------------------------

void F_Min(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Extreme(result, argc, args, true);
}

void F_Max(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Extreme(result, argc, args, false);
}

void F_Mean(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc <= 0 || args == nullptr) {
    RValue_SetReal(result, 0.0);
    return;
  }
  double sum = 0.0;
  // A single NaN argument makes the whole sum, and so the mean, NaN.
  for (int32_t i = 0; i < argc; ++i) sum += ZZGetReal(args, i);
  RValue_SetReal(result, sum / static_cast<double>(argc));
}

void F_Median(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc <= 0 || args == nullptr) {
    RValue_SetReal(result, 0.0);
    return;
  }
  std::vector<double> values(static_cast<size_t>(argc));
  for (int32_t i = 0; i < argc; ++i) values[static_cast<size_t>(i)] = ZZGetReal(args, i);
  // Ordered by the difference (NaN sorts "after"); the merge sort stays in
  // bounds whatever such a comparison answers.
  MergeSort(values.data(), values.size(), [](const double& a, const double& b) {
    // Returns negative, zero or positive as the sort expects; a NaN difference fails both tests
    // and falls through to 1.
    const double d = a - b;
    if (d < 0.0) return -1;
    return d == 0.0 ? 0 : 1;
  });
  // The middle element, or the upper of the two middle ones for an even count, without averaging:
  // 1, 2, 3, 4 takes index 2 and gives 3.
  RValue_SetReal(result, values[static_cast<size_t>(argc / 2)]);
}

void F_Choose(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc <= 0 || args == nullptr) {
    RValue_SetReal(result, 0.0);
    return;
  }
  const uint32_t u = Random_NextUInt32();
  const uint32_t count = static_cast<uint32_t>(argc);
  // Through single precision, as the index always was (exact below 2^24).
  const float scaled = std::floor(static_cast<float>(u % count));
  uint32_t index = static_cast<uint32_t>(scaled);
  // Conversion to float can round up to the count itself. With 16777220 arguments, a remainder of
  // 16777219 becomes 16777220 and is pulled back to the last index.
  if (index > count - 1) index = count - 1;
  RValue_Copy(result, &args[index]);
}

void F_Clamp(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const double x = ZZGetReal(args, 0);
  const double lo = ZZGetReal(args, 1);
  const double hi = ZZGetReal(args, 2);
  // The lower bound is applied first and the upper one last, so the upper bound wins when they are
  // reversed: x = 5, lo = 10, hi = 3 gives 3. A NaN x fails both comparisons and comes back as
  // NaN.
  const double m = lo > x ? lo : x;
  RValue_SetReal(result, hi < m ? hi : m);
}

void F_Lerp(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const double a = ZZGetReal(args, 0);
  const double b = ZZGetReal(args, 1);
  const double t = ZZGetReal(args, 2);
  // t is not limited to 0 to 1, so it can extrapolate: from 10 to 20 with t = 1.5 gives 25.
  RValue_SetReal(result, t * (b - a) + a);
}

// ---- Conversions and the epsilon ---------------------------------------------

void F_Real(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // A value that is already a real is taken as it is; other kinds go through the general
  // conversion.
  if (RValue_GetKind(&args[0]) == VALUE_REAL) {
    RValue_SetReal(result, args[0].val);
    return;
  }
  RValue_SetReal(result, RValue_ToReal(&args[0]));
}

void F_Bool(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetBool(result, RValue_ToBool(&args[0]));
}

void F_Int64(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Converts straight to a 64-bit integer, without a detour through double that would lose digits
  // above 2^53.
  RValue_SetInt64(result, RValue_ToInt64(&args[0]));
}

void F_Ptr(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetPtr(result, reinterpret_cast<void*>(RValue_ToPtr(&args[0])));
}

void F_MathSetEpsilon(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // The epsilon is shared state: besides comparisons, it widens or narrows the range UnitArgument
  // accepts around -1 and 1.
  vm::Compare_SetEpsilon(ZZGetReal(args, 0));
}

void F_MathGetEpsilon(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, vm::Compare_Epsilon());
}
