// The three-way comparison of the containers over pairs of kinds, and the ds
// precision.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ds/ds_value.h"
#include "value/convert_test_support.h"

namespace {

using convert_test::Bool;
using convert_test::Contains;
using convert_test::Kind;
using convert_test::kInf;
using convert_test::kNaN;
using convert_test::RaisedBy;
using convert_test::Ref;

// Checks RValue_Compare with one table of value pairs, then the global precision that callers pass
// to it as the tolerance. Each row builds two values, compares them while catching a raised error,
// and checks either the result or the error text. A result of 0 means equal, -1 and 1 give an
// order, 1 also stands for many pairs that have no order, and -2 marks undefined against numbers,
// bools, integers, refs and structs. The comparison takes its tolerance as an argument, so the
// table doesn't depend on the global setting.
class DsCompareTest : public value_test::ValueTest {
 protected:
  void TearDown() override {
    // The precision is global and the precision test leaves it at 0.5. Without this reset, a test
    // that starts from the default would depend on the order of the run.
    DS_SetPrecision(1e-08);
    value_test::ValueTest::TearDown();
  }
};

constexpr double kDefault = 1e-08;
// The two tags differ by one, so a map ref with index 0 sorts above a list ref with index 9: the
// tag decides before the index.
constexpr uint32_t kListTag = 0x02000001;
constexpr uint32_t kMapTag = 0x02000002;

// Operands are stored as functions and not as values, so each row makes its own pair when it runs
// and can drop its strings afterwards.
struct CompareCase {
  const char* name;
  std::function<RValue()> a;
  std::function<RValue()> b;
  double tolerance;
  // Not checked against the result for rows with an error text; there only a result of 0 is
  // accepted, if the call returns at all.
  int expected;
  const char* error;  // "" when the comparison must raise nothing
};

TEST_F(DsCompareTest, PairsOfKinds) {
  // Two arrays that live for the whole table (the collector is idle).
  RValue arr1 = ArrayOf({1.0, 2.0});
  // Same contents as arr1 but a separate array. Arrays compare by identity, so arr1 against arr2
  // gives 1 and arr1 against itself gives 0.
  RValue arr2 = ArrayOf({1.0, 2.0});
  // Captures by reference, so arr1 and arr2 have to outlive the table. Each call returns a copy of
  // the value that still stands for the same array.
  auto A1 = [&] { return arr1; };
  auto A2 = [&] { return arr2; };
  // An array value without an array behind it. It equals undefined, yet two of them are unequal.
  auto NullArray = [] { return Kind(VALUE_ARRAY); };
  // The outer lambda takes the literal and the inner one makes the value later. The inner one must
  // capture by copy, because the parameter is gone by the time the row runs.
  auto R = [](double d) { return [d] { return Real(d); }; };
  // Only the pointer is captured, which holds because the rows pass string literals, and those
  // live as long as the program.
  auto S = [](const char* t) { return [t] { return Str(t); }; };
  // Against a number an int32 is compared in single precision: 16777217 has no float of its own
  // and rounds to 16777216, so the two count as equal.
  auto I = [](int32_t i) { return [i] { return Int32(i); }; };
  // Against a number an int64 is compared as a double: 9007199254740993 rounds to
  // 9007199254740992, so that row expects 0.
  auto L = [](int64_t i) { return [i] { return Int64(i); }; };
  // Takes a double because a bool value can hold a fraction: 1.9 is cut to 1 against an int32 and
  // so equals 1.
  auto B = [](double d) { return [d] { return Bool(d); }; };
  // What a ref equals depends on the other side. Index 7 equals the number 7 and the int64 7, but
  // against the int32 7 the result is 1 in both orders.
  auto Rf = [](uint32_t tag, int32_t i) { return [tag, i] { return Ref(tag, i); }; };
  auto U = [] { return Undefined(); };
  auto Unset = [] { return Kind(VALUE_UNSET); };
  auto NoText = [] { return Kind(VALUE_STRING); };  // a string without a record
  // The addresses are made up and point at nothing, so the comparison may look only at the address
  // and must never read through it.
  auto Obj = [](uintptr_t p) { return [p] { return Kind(VALUE_OBJECT, static_cast<int64_t>(p)); }; };
  auto Ptr = [](uintptr_t p) { return [p] { return Kind(VALUE_PTR, static_cast<int64_t>(p)); }; };
  auto Null = [] { return Kind(VALUE_NULL); };
  // Sets high bits in the kind that aren't part of the kind proper. The comparison has to mask
  // them off, or two equal numbers would look like unknown kinds.
  auto Marked = [](double d, uint32_t mark) {
    return [d, mark] {
      RValue v = Real(d);
      v.kind |= mark;
      return v;
    };
  };
  const char* kUnsetError = "Cannot compare unset variables";

  // Swapping the operands doesn't always flip the sign: 5 against "abc" and "abc" against 5 both
  // give 1, as the text is no number. NaN gives 1 even against itself under the default tolerance,
  // but 0 at tolerance 0. Text is ordered by unsigned bytes, so 0xC3 (195) comes after 'z' (122).
  // A string against an int32 keeps its low 32 bits: 4294967303 is 2^32 + 7 and equals 7.
  const CompareCase cases[] = {
      // numbers and bools, tolerance
      {"0.1+0.2 vs 0.3 within precision", R(0.1 + 0.2), R(0.3), kDefault, 0, ""},
      {"0.1+0.2 vs 0.3 at precision 0", R(0.1 + 0.2), R(0.3), 0.0, 1, ""},
      {"1 vs 2", R(1), R(2), kDefault, -1, ""},
      {"2 vs 1", R(2), R(1), kDefault, 1, ""},
      {"bool 1 vs number 1", B(1), R(1), kDefault, 0, ""},
      {"number 0 vs bool 1", R(0), B(1), kDefault, -1, ""},
      {"inf vs inf", R(kInf), R(kInf), kDefault, 0, ""},
      {"-inf vs -inf", R(-kInf), R(-kInf), 0.0, 0, ""},
      {"-inf vs inf", R(-kInf), R(kInf), kDefault, -1, ""},
      {"NaN vs 1", R(kNaN), R(1), kDefault, 1, ""},
      {"1 vs NaN", R(1), R(kNaN), kDefault, 1, ""},
      {"NaN vs 1 at precision 0", R(kNaN), R(1), 0.0, 0, ""},
      {"NaN vs NaN", R(kNaN), R(kNaN), kDefault, 1, ""},
      {"marks are ignored", Marked(3, 0x40000000), Marked(3, 0x80000000), kDefault, 0, ""},
      // number and int64 / int32 / ref
      {"number vs int64 as doubles", R(9007199254740992.0), L(9007199254740993LL), kDefault, 0, ""},
      {"int64 vs number", L(3), R(2.5), kDefault, 1, ""},
      {"number vs int32 in single precision", R(3.0000001), I(3), kDefault, 0, ""},
      {"int32 vs number in single precision", I(16777217), R(16777216.0), kDefault, 0, ""},
      {"int32 vs number", I(2), R(2.5), kDefault, -1, ""},
      {"number vs ref uses the index", R(7), Rf(kListTag, 7), kDefault, 0, ""},
      // number and string
      {"5 vs \"5\"", R(5), S("5"), kDefault, 0, ""},
      {"5 vs \"abc\"", R(5), S("abc"), kDefault, 1, ""},
      {"\"abc\" vs 5", S("abc"), R(5), kDefault, 1, ""},
      {"5 vs \"6\"", R(5), S("6"), kDefault, -1, ""},
      {"\"6\" vs 5", S("6"), R(5), kDefault, 1, ""},
      {"string without text vs 0", NoText, R(0), kDefault, 1, ""},
      {"inf vs \"inf\"", R(kInf), S("inf"), kDefault, 0, ""},
      {"-inf vs \"inf\" keeps the order", R(-kInf), S("inf"), kDefault, -1, ""},
      {"bool vs string is an integer compare", B(1), S("true"), kDefault, 0, ""},
      // string and string
      {"\"a\" vs \"b\"", S("a"), S("b"), kDefault, -1, ""},
      {"\"b\" vs \"a\"", S("b"), S("a"), kDefault, 1, ""},
      {"equal texts", S("abc"), S("abc"), kDefault, 0, ""},
      {"prefix first", S("ab"), S("abc"), kDefault, -1, ""},
      {"bytes unsigned", S("\xC3\xA9"), S("z"), kDefault, 1, ""},
      {"no text vs empty", NoText, S(""), kDefault, 0, ""},
      {"no text vs text", NoText, S("x"), kDefault, 1, ""},
      {"text vs no text", S("x"), NoText, kDefault, 1, ""},
      // string and integers / bool
      {"\"7\" vs int32 7", S("7"), I(7), kDefault, 0, ""},
      {"int32 7 vs \"8\"", I(7), S("8"), kDefault, -1, ""},
      {"\"x\" vs int32", S("x"), I(7), kDefault, 1, ""},
      {"int32 vs \"x\"", I(7), S("x"), kDefault, 1, ""},
      {"string's low 32 bits vs int32", S("4294967303"), I(7), kDefault, 0, ""},
      {"\"-5\" vs int64 -5", S("-5"), L(-5), kDefault, 0, ""},
      {"int64 1 vs \"2\"", L(1), S("2"), kDefault, -1, ""},
      {"\"zz\" vs int64", S("zz"), L(1), kDefault, 1, ""},
      {"\"true\" vs bool 1", S("true"), B(1), kDefault, 0, ""},
      {"\"false\" vs bool 1", S("false"), B(1), kDefault, -1, ""},
      {"bool 1 vs \"0\"", B(1), S("0"), kDefault, 1, ""},
      {"\"maybe\" vs bool", S("maybe"), B(1), kDefault, 1, ""},
      {"bool vs \"maybe\"", B(1), S("maybe"), kDefault, 1, ""},
      // integers
      {"int32 vs int32", I(-3), I(2), kDefault, -1, ""},
      {"int32 7 vs int64 7", I(7), L(7), kDefault, 0, ""},
      {"int64 -1 vs int32 -1 sign-extended", L(-1), I(-1), kDefault, 0, ""},
      {"int32 7 vs ref index 7", I(7), Rf(kListTag, 7), kDefault, 1, ""},
      {"ref index 7 vs int32 7", Rf(kListTag, 7), I(7), kDefault, 1, ""},
      {"bool 1.9 vs int32 1 truncates", B(1.9), I(1), kDefault, 0, ""},
      {"int32 2 vs bool 1", I(2), B(1), kDefault, 1, ""},
      {"bool vs int64", B(1), L(1), kDefault, 0, ""},
      {"int64 vs bool", L(0), B(1), kDefault, -1, ""},
      {"bool NaN vs int32 stays defined", B(kNaN), I(0), kDefault, -1, ""},
      {"int64 vs int64", L(INT64_MIN), L(INT64_MAX), kDefault, -1, ""},
      {"same ref", Rf(kListTag, 4), Rf(kListTag, 4), kDefault, 0, ""},
      {"refs compare tag and index", Rf(kMapTag, 0), Rf(kListTag, 9), kDefault, 1, ""},
      {"int64 vs ref", L(7), Rf(kListTag, 7), kDefault, 0, ""},
      // pointers and structs: the lower address gives 1
      {"same struct", Obj(0x1000), Obj(0x1000), kDefault, 0, ""},
      {"lower struct first", Obj(0x1000), Obj(0x2000), kDefault, 1, ""},
      {"higher struct first", Obj(0x2000), Obj(0x1000), kDefault, -1, ""},
      {"lower ptr first", Ptr(0x10), Ptr(0x20), kDefault, 1, ""},
      // arrays
      {"two arrays, equal contents", A1, A2, kDefault, 1, ""},
      {"array against itself", A1, A1, kDefault, 0, ""},
      {"two null arrays", NullArray, NullArray, kDefault, 1, ""},
      {"array vs undefined", A1, U, kDefault, 1, ""},
      {"null array vs undefined", NullArray, U, kDefault, 0, ""},
      {"undefined vs array", U, A1, kDefault, 1, ""},
      {"undefined vs null array", U, NullArray, kDefault, 0, ""},
      {"array vs number", A1, R(1), kDefault, 1, ""},
      {"number vs array", R(1), A1, kDefault, 1, ""},
      {"int32 vs array", I(1), A1, kDefault, 1, ""},
      {"array vs string", A1, S("x"), kDefault, 1, ""},
      // undefined
      {"undefined vs 0", U, R(0), kDefault, -2, ""},
      {"0 vs undefined", R(0), U, kDefault, -2, ""},
      {"undefined vs undefined", U, U, kDefault, 0, ""},
      {"undefined vs \"\"", U, S(""), kDefault, 1, ""},
      {"\"\" vs undefined", S(""), U, kDefault, 1, ""},
      {"undefined vs int32", U, I(0), kDefault, -2, ""},
      {"int64 vs undefined", L(0), U, kDefault, -2, ""},
      {"undefined vs bool", U, B(0), kDefault, -2, ""},
      {"ref vs undefined", Rf(kListTag, 0), U, kDefault, -2, ""},
      {"struct vs undefined", Obj(0x1000), U, kDefault, -2, ""},
      // every other pair
      {"two nulls", Null, Null, kDefault, 1, ""},
      {"number vs null", R(0), Null, kDefault, -1, ""},
      {"null vs number", Null, R(0), kDefault, 1, ""},
      {"number vs ptr", R(0), Ptr(0x10), kDefault, -1, ""},
      {"ptr vs number", Ptr(0x10), R(0), kDefault, 1, ""},
      {"string vs struct", S("a"), Obj(0x1000), kDefault, 1, ""},
      {"number vs unknown kind", R(0), [] { return Kind(40); }, kDefault, -1, ""},
      // unset
      {"unset vs number", Unset, R(0), kDefault, 0, kUnsetError},
      {"number vs unset", R(0), Unset, kDefault, 0, kUnsetError},
      {"unset vs unset", Unset, Unset, kDefault, 0, kUnsetError},
      {"unset vs array", Unset, A1, kDefault, 0, kUnsetError},
      {"ref vs unset", Rf(kListTag, 1), Unset, kDefault, 0, kUnsetError},
      {"unset vs string is no error", Unset, S("a"), kDefault, 1, ""},
      {"unset vs undefined is no error", Unset, U, kDefault, 1, ""},
      {"string vs unset is no error", S("a"), Unset, kDefault, 1, ""},
  };
  for (const CompareCase& c : cases) {
    RValue a = c.a();
    RValue b = c.b();
    // 99 is no result of the comparison, so it survives only when the call was left by a throw
    // before the assignment.
    int got = 99;
    const std::string raised = RaisedBy([&] { got = RValue_Compare(&a, &b, c.tolerance); });
    if (*c.error == '\0') {
      EXPECT_EQ(got, c.expected) << c.name;
      EXPECT_EQ(raised, "") << c.name;
    } else {
      EXPECT_TRUE(Contains(raised, c.error)) << c.name << ": " << raised;
      // Resumed (not thrown): the pair counts as equal.
      if (got != 99) {
        EXPECT_EQ(got, 0) << c.name;
      }
    }
    // Only strings are dropped, as each row made its own. The arrays are shared by many rows, and
    // dropping one here would break the rows after it. The mask is needed because the kind can
    // carry extra bits.
    if ((a.kind & KIND_MASK) == VALUE_STRING) Drop(&a);
    if ((b.kind & KIND_MASK) == VALUE_STRING) Drop(&b);
  }
}

// 0.1 + 0.2 exceeds 0.3 by about 5.6e-17, which is inside 1e-08 but not inside 0, so the same pair
// goes from 0 to 1 when the precision drops.
TEST_F(DsCompareTest, PrecisionIsTheAbsoluteValueAndDecidesEquality) {
  EXPECT_EQ(DS_GetPrecision(), 1e-08);
  RValue a = Real(0.1 + 0.2);
  RValue b = Real(0.3);
  EXPECT_EQ(RValue_Compare(&a, &b, DS_GetPrecision()), 0);
  DS_SetPrecision(0);
  EXPECT_EQ(RValue_Compare(&a, &b, DS_GetPrecision()), 1);
  // The sign is discarded when the precision is stored. With 0.5 in force, 1.4 and 1.0 differ by
  // only 0.4 and count as equal.
  DS_SetPrecision(-0.5);
  EXPECT_EQ(DS_GetPrecision(), 0.5);
  RValue c = Real(1.4);
  RValue d = Real(1.0);
  EXPECT_EQ(RValue_Compare(&c, &d, DS_GetPrecision()), 0);
}

}  // namespace
