// The maths, random and conversion built-ins, called directly.
#include "builtins/math_builtins.h"
#include "core/timing.h"
#include "pal/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "builtin_call.h"
#include "core/random.h"
#include "value/convert_test_support.h"
#include "value/ref_string.h"
#include "vm/compare_epsilon.h"

namespace {

using builtin_test::Call;
using builtin_test::SameDouble;
using convert_test::Contains;
using convert_test::kInf;
using convert_test::kNaN;
using convert_test::RaisedBy;

constexpr double kPi = 3.141592653589793;

// WELL512a from its published form, seeded the engine's way (each state word
// is the previous LCG step shifted right by 16). Independent of core/random.
struct ReferenceWell {
  // Sixteen words used as a ring, which is why the offsets below are masked with 15.
  uint32_t state[16];
  uint32_t index = 0;
  // The shifted value feeds the next step, not the full product, so each word is below 65536. Seed
  // 0 gives 2531011 >> 16 = 38 as the first word and 162 as the second. The multiplication relies
  // on unsigned wraparound.
  explicit ReferenceWell(uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t& w : state) {
      x = (x * 214013u + 2531011u) >> 16;
      w = x;
    }
  }
  // Each call reads four words and rewrites two. Starting from index 0 it reads words 0, 13, 9 and
  // 15, stores into 0 and then 15, and returns word 15. The order of the statements matters, since
  // a and c are reused for new values on the way.
  uint32_t Next() {
    uint32_t a = state[index];
    uint32_t c = state[(index + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = state[(index + 9) & 15];
    c ^= (c >> 11);
    // The new word must be stored while index still names the old slot; d is then built from that
    // new word, not from the one read at the top.
    a = state[index] = b ^ c;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D24u);
    // Adding 15 and masking steps back by one without going below zero: 0 becomes 15, 15 becomes
    // 14.
    index = (index + 15) & 15;
    // The old content of the new slot has to be read before the next line overwrites it.
    a = state[index];
    state[index] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    return state[index];
  }
};

// The epsilon, the seed lock and the generator state outlive a single test, so whatever a test
// changes has to be undone here.
class MathBuiltinsTest : public value_test::ValueTest {
 protected:
  // Runs even when an assertion ended the test early, so a test may leave the seed locked or the
  // epsilon widened without restoring them itself.
  void TearDown() override {
    vm::Compare_ResetEpsilon();
    Random_SetSeedReadOnly(false);
    Random_Reset();
    value_test::ValueTest::TearDown();
  }
};

struct UnaryCase {
  const char* name;
  BuiltinHandler handler;
  double arg;
  double expected;
};

// Ties round to the even neighbour, so 0.5 and 2.5 go down while 1.5 goes up. 1.000005 is past the
// domain of arcsin and arccos by 5e-6, less than the default epsilon of 1e-5, and so counts as 1.
// The degree rows spell out the conversion as an expression because a rounded literal could differ
// in the last bit.
TEST_F(MathBuiltinsTest, UnaryFunctions) {
  const UnaryCase cases[] = {
      {"round 0.5 to even", F_Round, 0.5, 0.0},
      {"round 1.5 to even", F_Round, 1.5, 2.0},
      {"round 2.5 to even", F_Round, 2.5, 2.0},
      {"round -2.5 to even", F_Round, -2.5, -2.0},
      {"round -0.5 gives +0", F_Round, -0.5, 0.0},
      {"round 2.6", F_Round, 2.6, 3.0},
      {"round 1e300 unchanged", F_Round, 1e300, 1e300},
      {"round -2^63 unchanged", F_Round, -9223372036854775808.0, -9223372036854775808.0},
      {"round inf", F_Round, kInf, kInf},
      {"round NaN", F_Round, kNaN, kNaN},
      {"sign NaN", F_Sign, kNaN, -1.0},
      {"sign -0", F_Sign, -0.0, 0.0},
      {"sign -3", F_Sign, -3.0, -1.0},
      {"sign 0.1", F_Sign, 0.1, 1.0},
      {"frac -2.75", F_Frac, -2.75, -0.75},
      {"frac 3.25", F_Frac, 3.25, 0.25},
      {"frac -inf", F_Frac, -kInf, -0.0},
      {"frac NaN", F_Frac, kNaN, kNaN},
      {"sqrt 9", F_Sqrt, 9.0, 3.0},
      {"sqrt -0", F_Sqrt, -0.0, -0.0},
      {"abs -0", F_Abs, -0.0, 0.0},
      {"abs -4", F_Abs, -4.0, 4.0},
      {"floor -1.5", F_Floor, -1.5, -2.0},
      {"ceil -1.5", F_Ceil, -1.5, -1.0},
      {"sqr -3", F_Sqr, -3.0, 9.0},
      {"ln 0", F_Ln, 0.0, -kInf},
      {"ln -1", F_Ln, -1.0, kNaN},
      {"log2 8", F_Log2, 8.0, std::log(8.0) / std::log(2.0)},
      {"log10 1000", F_Log10, 1000.0, 3.0},
      {"dsin 30", F_DSin, 30.0, std::sin(30.0 * kPi / 180.0)},
      {"dcos 60", F_DCos, 60.0, std::cos(60.0 * kPi / 180.0)},
      {"degtorad 180", F_DegToRad, 180.0, kPi},
      {"radtodeg pi", F_RadToDeg, kPi, 180.0},
      {"darctan 1", F_DArcTan, 1.0, std::atan(1.0) * 180.0 / kPi},
      {"arcsin 1.000005 within epsilon", F_ArcSin, 1.000005, kPi / 2},
      {"arcsin -1", F_ArcSin, -1.0, -kPi / 2},
      {"arccos 1.000005 within epsilon", F_ArcCos, 1.000005, 0.0},
      {"darcsin 1", F_DArcSin, 1.0, 90.0},
      {"darccos -1", F_DArcCos, -1.0, 180.0},
  };
  for (const UnaryCase& c : cases) {
    const RValue r = Call(c.handler, {Real(c.arg)});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL) << c.name;
    EXPECT_TRUE(SameDouble(r.val, c.expected)) << c.name << ": got " << r.val;
  }
}

// With crossed bounds, clamp(5, 10, 0) gives 0: the value is raised to 10 first and then cut to 0,
// while the other order would give 10. A logarithm to base 1 divides by ln 1 = 0, hence infinity.
// lerp does not limit its factor: 0 + 10 * 1.5 is 15.
TEST_F(MathBuiltinsTest, BinaryAndTernaryFunctions) {
  struct Case {
    const char* name;
    BuiltinHandler handler;
    std::vector<double> args;
    double expected;
  };
  const Case cases[] = {
      {"logn base first", F_LogN, {2, 8}, 3.0},
      {"logn base 1", F_LogN, {1, 8}, kInf},
      {"power", F_Power, {2, 10}, 1024.0},
      {"power negative base fraction", F_Power, {-8, 1.0 / 3}, kNaN},
      {"arctan2 y first", F_ArcTan2, {1, 0}, kPi / 2},
      {"darctan2", F_DArcTan2, {-1, 0}, -90.0},
      {"clamp inside", F_Clamp, {5, 0, 10}, 5.0},
      {"clamp below", F_Clamp, {-5, 0, 10}, 0.0},
      {"clamp lo above hi gives hi", F_Clamp, {5, 10, 0}, 0.0},
      {"lerp beyond 1", F_Lerp, {0, 10, 1.5}, 15.0},
      {"lerp negative t", F_Lerp, {2, 4, -1}, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double d : c.args) args.push_back(Real(d));
    const RValue r = Call(c.handler, args);
    EXPECT_TRUE(SameDouble(r.val, c.expected)) << c.name << ": got " << r.val;
  }
}

// The degree variants report under the names of the radian ones, so a darcsin failure is looked
// for as arcsin(). NaN has its own rows because a plain comparison with a bound is false for it
// and could let it through.
TEST_F(MathBuiltinsTest, DomainErrorsLeaveTheResult) {
  struct Case {
    const char* name;
    BuiltinHandler handler;
    double arg;
    const char* message;
    bool zeroResult;  // arccos and darccos set 0 before the check
  };
  const Case cases[] = {
      {"sqrt -1", F_Sqrt, -1.0, "Cannot apply sqrt to negative number.", false},
      {"sqrt NaN", F_Sqrt, kNaN, "Cannot apply sqrt to NaN", false},
      {"sqrt -inf", F_Sqrt, -kInf, "Cannot apply sqrt to negative number.", false},
      {"arcsin 1.0001", F_ArcSin, 1.0001, "Error in function arcsin().", false},
      {"arcsin NaN", F_ArcSin, kNaN, "Error in function arcsin().", false},
      {"darcsin -1.1", F_DArcSin, -1.1, "Error in function arcsin().", false},
      {"arccos 2", F_ArcCos, 2.0, "Error in function arccos().", true},
      {"darccos NaN", F_DArcCos, kNaN, "Error in function arccos().", true},
  };
  for (const Case& c : cases) {
    RValue r;
    const std::string raised = RaisedBy([&] { r = Call(c.handler, {Real(c.arg)}); });
    EXPECT_TRUE(Contains(raised, c.message)) << c.name << ": " << raised;
  }
  // When the reporter returns, the result is as the handler left it.
  RValue arg = Real(-1.0);
  // Starting from undefined makes an untouched result distinguishable from a written one: sqrt
  // must leave it so, while arccos must have turned it into the real 0 before reporting.
  RValue result;
  RValue_SetUndefined(&result);
  RaisedBy([&] { F_Sqrt(&result, nullptr, nullptr, 1, &arg); });
  EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
  arg = Real(3.0);
  RaisedBy([&] { F_ArcCos(&result, nullptr, nullptr, 1, &arg); });
  EXPECT_EQ(RValue_GetKind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, 0.0);
}

TEST_F(MathBuiltinsTest, ArcsinReadsSinglePrecisionOthersDouble) {
  // 1 + 1.5e-5 is outside the default epsilon as a double; as a float it is
  // 1.0000150203704834, still outside. 1 + 1e-5 rounds up in single precision
  // to 1.0000100135803223 and is refused by arcsin, while darcsin accepts the
  // exact double.
  vm::Compare_SetEpsilon(0.00001);
  const std::string arcsin = RaisedBy([] { Call(F_ArcSin, {Real(1.00001)}); });
  EXPECT_TRUE(Contains(arcsin, "Error in function arcsin()."));
  // An empty text means that nothing was raised.
  const std::string darcsin = RaisedBy([] { Call(F_DArcSin, {Real(1.00001)}); });
  EXPECT_EQ(darcsin, "");
  // A wider epsilon set by the built-in is the one arcsin uses.
  Call(F_MathSetEpsilon, {Real(0.01)});
  // 1.005 passes the limit by 0.005, within the new epsilon of 0.01, so it is taken as 1 and gives
  // half of pi.
  EXPECT_TRUE(SameDouble(Call(F_ArcSin, {Real(1.005)}).val, kPi / 2));
}

// Arguments are compared by their numeric value, but the winner is returned as it was given: the
// text "1" beats 3 and 2 and comes back as a text, not as the number 1.
TEST_F(MathBuiltinsTest, MinMaxKeepTheWinningArgument) {
  RValue one = Str("1");
  {
    const RValue r = Call(F_Min, {Real(3), one, Real(2)});
    ASSERT_EQ(RValue_GetKind(&r), VALUE_STRING);
    EXPECT_STREQ(RefString_Text(r.pRefString), "1");
    // The returned text holds a reference of its own, apart from the one in the argument. Drop
    // needs a non-const value, so it works on a copy of the struct; dropping both r and the copy
    // would release the same reference twice.
    RValue copy = r;
    Drop(&copy);
  }
  EXPECT_EQ(Call(F_Max, {}).val, 0.0);
  EXPECT_EQ(Call(F_Min, {}).val, 0.0);
  // Comparisons with NaN are false, so a NaN in first place is never replaced, while a later one
  // never wins, as the next check shows.
  EXPECT_TRUE(std::isnan(Call(F_Min, {Real(kNaN), Real(1)}).val));
  EXPECT_EQ(Call(F_Max, {Real(1), Real(kNaN), Real(2)}).val, 2.0);
  // Ties keep the earlier argument, kind included.
  const RValue tie = Call(F_Min, {Int32(1), Real(1.0)});
  EXPECT_EQ(RValue_GetKind(&tie), VALUE_INT32);
  // The int32 4 replaces 1.0, then the equal real 4.0 fails to replace it, so the kind stays
  // int32.
  const RValue later = Call(F_Max, {Real(1.0), Int32(4), Real(4.0)});
  EXPECT_EQ(RValue_GetKind(&later), VALUE_INT32);
  EXPECT_EQ(later.v32, 4);
  Drop(&one);
}

// The median is the element at index count / 2 of the sorted values: index 2 of 1, 2, 3, 4 is 3,
// with no averaging of the middle pair.
TEST_F(MathBuiltinsTest, MeanAndMedian) {
  struct Case {
    const char* name;
    BuiltinHandler handler;
    std::vector<double> args;
    double expected;
  };
  const Case cases[] = {
      {"median even count takes upper middle", F_Median, {1, 2, 3, 4}, 3.0},
      {"median unsorted", F_Median, {9, -1, 4, 7, 0}, 4.0},
      {"median one", F_Median, {5}, 5.0},
      {"median none", F_Median, {}, 0.0},
      {"mean", F_Mean, {1, 2, 3, 4}, 2.5},
      {"mean none", F_Mean, {}, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double d : c.args) args.push_back(Real(d));
    EXPECT_EQ(Call(c.handler, args).val, c.expected) << c.name;
  }
  // NaN among the values sorts somewhere but never breaks the sort.
  const RValue r = Call(F_Median, {Real(kNaN), Real(3), Real(kNaN), Real(1), Real(2)});
  // Only the kind is checked, because the position of the NaN values, and so the element picked,
  // is not fixed.
  EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
  // A string argument of digits counts by its value.
  RValue two = Str("2");
  EXPECT_EQ(Call(F_Mean, {Real(1), two, Real(3)}).val, 2.0);
  Drop(&two);
}

// The built-ins and the reference generator advance in step. Each expected draw must be matched by
// exactly one Next() in the same order; an additional or missing draw on either side shifts every
// later expectation.
TEST_F(MathBuiltinsTest, RandomOutputsFollowTheSeed) {
  Call(F_RandomSetSeed, {Real(12345)});
  ReferenceWell ref(12345);
  // This is 2 to the power -32, so the largest output, 4294967295, lands just below 1 and the
  // upper bound is not reached before the scaling to 10.
  const double scale = 1.0 / 4294967296.0;
  for (int i = 0; i < 20; ++i) {
    const double expected = static_cast<double>(ref.Next()) * scale * 10.0;
    EXPECT_EQ(Call(F_Random, {Real(10)}).val, expected) << "draw " << i;
  }
  // random_range orders its bounds.
  const double u = static_cast<double>(ref.Next()) * scale;
  // The bounds 8 and 2 are swapped, giving a low end of 2 and a span of 6.
  EXPECT_EQ(Call(F_RandomRange, {Real(8), Real(2)}).val, 2.0 + u * 6.0);
  // choose: one output, index u mod count.
  const uint32_t pick = ref.Next() % 3;
  RValue a = Str("a");
  const RValue chosen = Call(F_Choose, {Real(10), a, Real(30)});
  // Only the middle choice is a text, and only then does the result hold a reference to release.
  if (pick == 1) {
    EXPECT_EQ(RValue_GetKind(&chosen), VALUE_STRING);
    RValue copy = chosen;
    Drop(&copy);
  } else {
    EXPECT_EQ(chosen.val, pick == 0 ? 10.0 : 30.0);
  }
  Drop(&a);
}

// Each draw joins two 32-bit outputs into one number, takes the remainder by the modulus, and then
// applies sign and offset. For bounds 5 and 2 the span is 3, the modulus 4 and the offset 2, which
// gives 2 to 5 with both ends included.
TEST_F(MathBuiltinsTest, IrandomDrawsTwoOutputs) {
  struct Case {
    const char* name;
    BuiltinHandler handler;
    std::vector<double> args;
    int64_t modulus;  // |n| + 1, or the span + 1
    // A negative bound mirrors the range: for -3 the remainders 0 to 3 are negated into 0 to -3.
    int64_t sign;
    int64_t offset;
  };
  const Case cases[] = {
      {"irandom 6", F_IRandom, {6}, 7, 1, 0},
      {"irandom 2.9 truncates", F_IRandom, {2.9}, 3, 1, 0},
      {"irandom -3", F_IRandom, {-3}, 4, -1, 0},
      {"irandom 0", F_IRandom, {0}, 1, 1, 0},
      {"irandom_range 5, 2", F_IRandomRange, {5, 2}, 4, 1, 2},
      {"irandom_range -10, 1000000", F_IRandomRange, {-10, 1000000}, 1000011, 1, -10},
  };
  for (const Case& c : cases) {
    // Both generators are seeded anew for each row, so a failing row does not disturb the rows
    // after it.
    Call(F_RandomSetSeed, {Real(99)});
    ReferenceWell ref(99);
    std::vector<RValue> args;
    for (double d : c.args) args.push_back(Real(d));
    for (int i = 0; i < 8; ++i) {
      // The two outputs are drawn in separate statements because the first must become the low
      // half; within one expression the order of the calls would not be fixed.
      const uint64_t low = ref.Next();
      const uint64_t high = ref.Next();
      // Clearing the top bit keeps the value below 2^63, so it is never negative as a signed
      // number.
      const uint64_t r = ((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull;
      const int64_t expected = static_cast<int64_t>(r % static_cast<uint64_t>(c.modulus)) * c.sign + c.offset;
      EXPECT_EQ(Call(c.handler, args).val, static_cast<double>(expected)) << c.name << " draw " << i;
    }
  }
}

// The usual modulus overflows here: INT64_MAX + 1 and the magnitude of INT64_MIN do not fit a
// signed 64-bit integer, and the full span plus one does not fit even an unsigned one. The exact
// values are left open and only the range is checked.
TEST_F(MathBuiltinsTest, IrandomAtTheEndsOfTheIntegerRange) {
  // Spans that do not fit 64 bits give some in-range value, never a fault.
  RValue big = Int64(INT64_MAX);
  RValue small = Int64(INT64_MIN);
  for (int i = 0; i < 16; ++i) {
    EXPECT_GE(Call(F_IRandom, {big}).val, 0.0);
    EXPECT_LE(Call(F_IRandom, {small}).val, 0.0);
    const double v = Call(F_IRandomRange, {small, big}).val;
    // INT64_MAX has no exact double and rounds up to 2^63, so the upper bound has to include that
    // value.
    EXPECT_TRUE(v >= -9223372036854775808.0 && v <= 9223372036854775808.0);
  }
}

TEST_F(MathBuiltinsTest, SeedsAndReadOnly) {
  EXPECT_EQ(Call(F_RandomSetSeed, {Real(-1)}).val, 0.0);
  // The seed is kept as an unsigned 32-bit number, so -1 reads back as 4294967295.
  EXPECT_EQ(Call(F_RandomGetSeed, {}).val, 4294967295.0);
  // The same seed repeats the same numbers.
  Call(F_RandomSetSeed, {Real(7)});
  const double first = Call(F_Random, {Real(1)}).val;
  Call(F_RandomSetSeed, {Real(7)});
  EXPECT_EQ(Call(F_Random, {Real(1)}).val, first);

  {
    // Under the fake clock the seed is the formula's of start reading +
    // microseconds since start.
    pal::FakeClock clock(4000000);
    // The fake clock must be in place before timing is started again, so that the start reading is
    // 4000000. Advancing it by 123456 then makes the input of the seed formula 4123456.
    pal::ScopedClock scope(&clock);
    Timing_Shutdown();
    Timing_Init();
    clock.Advance(123456);
    const RValue timed = Call(F_Randomize, {});
    EXPECT_EQ(timed.val, static_cast<double>(Random_SeedFromClock(4000000 + 123456)));
    Timing_Shutdown();
  }
  // Without the fake clock the seed cannot be predicted, so the returned value is compared with
  // what the generator holds.
  const RValue seed = Call(F_Randomize, {});
  EXPECT_EQ(seed.val, static_cast<double>(g_Random.seed));
  EXPECT_EQ(Call(F_RandomGetSeed, {}).val, seed.val);

  Random_SetSeedReadOnly(true);
  for (BuiltinHandler h : {F_RandomSetSeed, F_Randomize}) {
    const std::string raised = RaisedBy([h] { Call(h, {Real(3)}); });
    EXPECT_TRUE(Contains(raised, "The random number seed is set to be read-only")) << raised;
  }
}

// The low and high 32-bit halves are added, then combined by exclusive or with the low half
// shifted right and left by 16. For 0x100000001 both halves are 1, giving 2 ^ 0 ^ 0x10000 =
// 0x10002. For -1 the sum wraps to 0xFFFFFFFE and the result is 1.
TEST_F(MathBuiltinsTest, SeedFromClock) {
  struct Case {
    int64_t t;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {0x12345678, (0x12345678u ^ 0x1234u ^ 0x56780000u)},
      {0x100000001LL, (1u + 1u) ^ 0u ^ 0x10000u},
      {-1, (0xFFFFFFFFu + 0xFFFFFFFFu) ^ 0xFFFFu ^ 0xFFFF0000u},
  };
  for (const Case& c : cases) EXPECT_EQ(Random_SeedFromClock(c.t), c.expected) << c.t;
}

TEST_F(MathBuiltinsTest, EpsilonIsTheInterpretersOne) {
  EXPECT_EQ(Call(F_MathGetEpsilon, {}).val, 0.00001);
  struct Case {
    double set;
    double expected;
  };
  const Case cases[] = {{0.5, 0.5}, {0, 1e-11}, {1, 1e-11}, {-0.1, 1e-11}, {kNaN, 1e-11}, {0.25, 0.25}};
  for (const Case& c : cases) {
    const RValue r = Call(F_MathSetEpsilon, {Real(c.set)});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    EXPECT_EQ(Call(F_MathGetEpsilon, {}).val, c.expected) << c.set;
    // The built-in must change the value the interpreter compares with, not a copy of its own.
    EXPECT_EQ(vm::Compare_Epsilon(), c.expected);
  }
}

// A number is true only above 0.5, so 0.5 itself gives false. Conversion to int64 cuts towards
// zero: -3.9 becomes -3, not -4.
TEST_F(MathBuiltinsTest, Conversions) {
  RValue text = Str("12.5");
  const RValue real = Call(F_Real, {text});
  EXPECT_EQ(RValue_GetKind(&real), VALUE_REAL);
  EXPECT_EQ(real.val, 12.5);
  EXPECT_EQ(Call(F_Real, {Int32(-4)}).val, -4.0);
  const RValue b = Call(F_Bool, {Real(0.7)});
  EXPECT_EQ(RValue_GetKind(&b), VALUE_BOOL);
  EXPECT_EQ(b.val, 1.0);
  EXPECT_EQ(Call(F_Bool, {Real(0.5)}).val, 0.0);
  const RValue i = Call(F_Int64, {Real(-3.9)});
  EXPECT_EQ(RValue_GetKind(&i), VALUE_INT64);
  EXPECT_EQ(i.v64, -3);
  const RValue p = Call(F_Ptr, {Int64(0x1234)});
  EXPECT_EQ(RValue_GetKind(&p), VALUE_PTR);
  // The address is only compared as an integer; it points at nothing and must not be read through.
  EXPECT_EQ(reinterpret_cast<intptr_t>(p.ptr), 0x1234);
  Drop(&text);
}

TEST_F(MathBuiltinsTest, MissingArgumentsAreReported) {
  // The handlers need different numbers of arguments, so only the common word of the message is
  // checked.
  for (BuiltinHandler h : {F_Sqrt, F_Power, F_Clamp, F_IRandomRange, F_Real}) {
    const std::string raised = RaisedBy([h] { Call(h, {}); });
    EXPECT_TRUE(Contains(raised, "expects")) << raised;
  }
}

}  // namespace
