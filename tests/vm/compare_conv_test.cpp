// set and conv: the typed comparison with the comparison epsilon over every
// pair of classes, the dynamic comparisons (relational, in, equality, strict
// equality), the typed conversions between every pair of stack types with
// their texts and parse errors, and the dynamic conversions.
#include <gtest/gtest.h>

#include <limits>

#include "ops_test_support.h"
#include "vm/compare_epsilon.h"

namespace {

using ops_test::Bool;
using ops_test::Err;
using ops_test::I32;
using ops_test::I64;
using ops_test::Num;
using ops_test::OpCase;
using ops_test::RefErr;
using ops_test::Str;
using ops_test::kI64Min;
using ops_test::kInf;
using ops_test::kNaN;

// Drives typed and dynamic set and conv instructions through tables of small assembly snippets. In
// each row the first text pushes the operands, the second is the instruction under test, and the
// last two give the stack type and value of the result, or 0 and the error it raises. The left
// operand is pushed first, while the instruction's suffixes name the top of the stack first, so
// set.l.d compares a double on the left with an int64 on the right. The comparison epsilon is
// state outside the snippets: two tests set it before their Check, and the other tables are
// written for the default.
class CompareConvTest : public ops_test::OpsTest {};

TEST_F(CompareConvTest, NumbersCompareWithinTheEpsilon) {
  Check({
      {"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3", "set.d.d eq", 'b', Bool(true)},
      {"push.d 1\npush.d 1.000001", "set.d.d lt", 'b', Bool(false)},
      {"push.d 1\npush.d 1.0001", "set.d.d lt", 'b', Bool(true)},
      {"push.d 1\npush.d 1.000001", "set.d.d ne", 'b', Bool(false)},
      {"push.d 1.000001\npush.d 1", "set.d.d le", 'b', Bool(true)},
      {"push.d 1.000001\npush.d 1", "set.d.d gt", 'b', Bool(false)},
      {"push.d 1\npush.d 1.000001", "set.d.d ge", 'b', Bool(true)},
      // NaN against a number: every test fails, not equal included.
      {"push.d nan\npush.d 1", "set.d.d lt", 'b', Bool(false)},
      {"push.d nan\npush.d 1", "set.d.d le", 'b', Bool(false)},
      {"push.d nan\npush.d 1", "set.d.d eq", 'b', Bool(false)},
      {"push.d nan\npush.d 1", "set.d.d ne", 'b', Bool(false)},
      {"push.d 1\npush.d nan", "set.d.d ge", 'b', Bool(false)},
      {"push.d 1\npush.d nan", "set.d.d gt", 'b', Bool(false)},
      // Two NaNs are apart by twice the epsilon.
      {"push.d nan\npush.d nan", "set.d.d ne", 'b', Bool(true)},
      {"push.d nan\npush.d nan", "set.d.d gt", 'b', Bool(true)},
      {"push.d nan\npush.d nan", "set.d.d ge", 'b', Bool(true)},
      {"push.d nan\npush.d nan", "set.d.d lt", 'b', Bool(false)},
      {"push.d nan\npush.d nan", "set.d.d le", 'b', Bool(false)},
      {"push.d nan\npush.d nan", "set.d.d eq", 'b', Bool(false)},
      {"push.d inf\npush.d inf", "set.d.d eq", 'b', Bool(true)},
      {"push.d -inf\npush.d -inf", "set.d.d ne", 'b', Bool(false)},
      {"push.d -inf\npush.d inf", "set.d.d lt", 'b', Bool(true)},
      // Numbers in variables, int items and int64 items.
      {"push.i.e 5\nconv.i.v\npush.i 5", "set.i.v eq", 'b', Bool(true)},  // the fast form
      {"push.i.e 5\nconv.i.v\npush.i 6", "set.i.v lt", 'b', Bool(true)},
      {"push.d 5.000001\nconv.d.v\npush.i 5", "set.i.v eq", 'b', Bool(true)},
      {"push.d 2.5\npush.l 2", "set.l.d gt", 'b', Bool(true)},
      {"push.i 2\npush.d 2.000001", "set.d.i eq", 'b', Bool(true)},
      {"push.v global.bool_1\npush.d 1", "set.d.v eq", 'b', Bool(true)},
  });
}

// Zero is accepted but replaced, so numbers that differ by rounding alone still meet.
TEST_F(CompareConvTest, AZeroEpsilonIsStoredAsOneEMinusEleven) {
  EXPECT_TRUE(vm::Compare_SetEpsilon(0));
  EXPECT_DOUBLE_EQ(vm::Compare_Epsilon(), 1e-11);
  // Values outside [0, 1) leave it as it is.
  EXPECT_FALSE(vm::Compare_SetEpsilon(1));
  EXPECT_FALSE(vm::Compare_SetEpsilon(-0.5));
  // NaN is false against both bounds, so a check written as "below 0 or at least 1" would let it
  // through.
  EXPECT_FALSE(vm::Compare_SetEpsilon(kNaN));
  // A refused value keeps the last accepted epsilon and does not bring back the default.
  EXPECT_DOUBLE_EQ(vm::Compare_Epsilon(), 1e-11);
  // The first two rows sit on either side of the new bound: a difference of 1e-12 is within 1e-11,
  // one of 1e-10 is not. The third row, 1 against 1.000001, gives false under the default epsilon
  // and true here.
  Check({
      {"push.d 1\npush.d 1.000000000001", "set.d.d eq", 'b', Bool(true)},
      {"push.d 1\npush.d 1.0000000001", "set.d.d eq", 'b', Bool(false)},
      {"push.d 1\npush.d 1.000001", "set.d.d lt", 'b', Bool(true)},
      {"push.i.e 1\nconv.i.v\npush.i 1", "set.i.v eq", 'b', Bool(true)},
  });
}

// With 0.5 in force, 1 and 1.4 are equal (0.4 apart) and 1 and 1.6 are ordered (0.6 apart). The
// set.i.v row checks that the path for variables reads the same value. The bool row comes out
// equal by truncation as well, since 1.4 - 1 = 0.4 becomes 0.
TEST_F(CompareConvTest, TheEpsilonIsReadOnEveryComparison) {
  EXPECT_TRUE(vm::Compare_SetEpsilon(0.5));
  Check({
      {"push.d 1\npush.d 1.4", "set.d.d eq", 'b', Bool(true)},
      {"push.d 1\npush.d 1.6", "set.d.d lt", 'b', Bool(true)},
      {"push.d 1.4\nconv.d.v\npush.i 1", "set.i.v eq", 'b', Bool(true)},
      {"push.d 1.4\npush.b 1", "set.b.d eq", 'b', Bool(true)},
  });
}

TEST_F(CompareConvTest, IntegersBoolsAndDoublesWithBools) {
  Check({
      {"push.i 3\npush.i 4", "set.i.i le", 'b', Bool(true)},
      {"push.i 3\npush.l 3", "set.l.i ge", 'b', Bool(true)},
      {"push.b 1\npush.i 1", "set.i.b eq", 'b', Bool(true)},
      {"push.b 1\npush.b 0", "set.b.b gt", 'b', Bool(true)},
      {"push.v global.i32_7\npush.l 7", "set.l.v eq", 'b', Bool(true)},
      {"push.v global.ref\npush.i 3", "set.i.v eq", 'b', Bool(true)},  // a ref as its index
      // Far-apart integers compare by their order.
      {"push.l 9223372036854775807\npush.i -1", "set.i.l gt", 'b', Bool(true)},
      {"push.l -9223372036854775808\npush.l 1", "set.l.l lt", 'b', Bool(true)},
      {"push.i -2147483648\npush.i 2147483647", "set.i.i lt", 'b', Bool(true)},
      // A double against a bool: the difference truncated to an integer.
      {"push.d 0.5\npush.b 1", "set.b.d eq", 'b', Bool(true)},
      {"push.b 1\npush.d 1.9", "set.d.b eq", 'b', Bool(true)},
      {"push.d 2.5\npush.b 1", "set.b.d gt", 'b', Bool(true)},
  });
}

// Two strings compare as bytes, so "Z" (0x5A) is below "a" (0x61), a prefix is below the longer
// text, and 0xC3 is above "z", which signed chars would reverse. Against a number the text is
// parsed first: "10" is greater than 9, although as text it would be less. The other operand's
// type picks the reader and so the name in the error: float for a double, int64 for an int, bool
// for a bool. Through the bool reader "0.9" becomes true, hence false lt "0.9".
TEST_F(CompareConvTest, StringsCompareByBytesAndWithNumbersByTheirValue) {
  Check({
      {"push.s \"Z\"\npush.s \"a\"", "set.s.s lt", 'b', Bool(true)},
      {"push.s \"ab\"\npush.s \"abc\"", "set.s.s lt", 'b', Bool(true)},
      {"push.s \"b\"\npush.s \"ab\"", "set.s.s gt", 'b', Bool(true)},
      {"push.s \"abc\"\nconv.s.v\npush.s \"abc\"", "set.s.v eq", 'b', Bool(true)},
      {"push.s \"\xc3\xa9\"\npush.s \"z\"", "set.s.s gt", 'b', Bool(true)},  // unsigned bytes
      {"push.s \"10\"\npush.i 9", "set.i.s gt", 'b', Bool(true)},
      {"push.i 9\npush.s \"10\"", "set.s.i lt", 'b', Bool(true)},
      {"push.s \"9000000000\"\npush.l 9000000001", "set.l.s lt", 'b', Bool(true)},
      {"push.s \"1.5\"\npush.d 1.5", "set.d.s eq", 'b', Bool(true)},
      {"push.d 2\npush.s \"1.5\"\nconv.s.v", "set.v.d gt", 'b', Bool(true)},
      {"push.s \"1.5\"\npush.f 1.5", "set.f.s eq", 'b', Bool(true)},
      {"push.s \"true\"\npush.b 1", "set.b.s eq", 'b', Bool(true)},
      {"push.b 0\npush.s \"0.9\"", "set.s.b lt", 'b', Bool(true)},
      // A text that is no number: equal is false and not equal true without
      // a report; an ordering reports the reader's error.
      {"push.s \"abc\"\npush.d 1", "set.d.s eq", 'b', Bool(false)},
      {"push.s \"abc\"\npush.d 1", "set.d.s ne", 'b', Bool(true)},
      {"push.s \"abc\"\npush.i 1", "set.i.s eq", 'b', Bool(false)},
      {"push.s \"abc\"\npush.d 1", "set.d.s lt", 0, Err("unable to convert string \"abc\" to float")},
      {"push.s \"abc\"\npush.i 1", "set.i.s lt", 0, Err("unable to convert string \"abc\" to int64")},
      {"push.b 1\npush.s \"abc\"", "set.s.b ge", 0, Err("unable to convert string \"abc\" to bool")},
  });
}

// An array equals itself, and ordering it against a number is an error from either side, while
// equality with a number is just false. Undefined equals undefined but not 0, and ordering an
// array against it gives false without an error. Null against a number fails even for eq, and the
// digit in the message tells which operand was bad: 1 is the top of the stack (the right one), 2
// the one below it.
TEST_F(CompareConvTest, ObjectsUndefinedAndTheOtherPairs) {
  Check({
      {"push.v global.arr\npush.v global.arr", "set.v.v lt", 'b', Bool(false)},
      {"push.v global.arr\npush.v global.arr", "set.v.v eq", 'b', Bool(true)},
      {"push.v global.obj\npush.v global.obj", "set.v.v ge", 'b', Bool(true)},
      {"push.v global.obj\npush.v global.arr", "set.v.v ne", 'b', Bool(true)},
      {"push.v global.arr\npush.d 1", "set.d.v lt", 0, Err("illegal array use")},
      {"push.d 1\npush.v global.arr", "set.v.d gt", 0, Err("illegal array use")},
      {"push.v global.arr\npush.d 1", "set.d.v eq", 'b', Bool(false)},
      {"push.v global.arr\npush.v global.undef", "set.v.v lt", 'b', Bool(false)},
      {"push.v global.undef\npush.v global.arr", "set.v.v ne", 'b', Bool(true)},
      {"push.v global.undef\npush.v global.undef", "set.v.v eq", 'b', Bool(true)},
      {"push.v global.undef\npush.d 0", "set.d.v eq", 'b', Bool(false)},
      {"push.v global.undef\npush.d 0", "set.d.v ne", 'b', Bool(true)},
      {"push.v global.obj\npush.d 1", "set.d.v eq", 'b', Bool(false)},
      // Floats compare only with strings; with anything else only not
      // equal holds.
      {"push.f 1\npush.f 1", "set.f.f eq", 'b', Bool(false)},
      {"push.f 1\npush.f 1", "set.f.f ne", 'b', Bool(true)},
      {"push.f 1\npush.d 1", "set.d.f eq", 'b', Bool(false)},
      {"push.d 1\npush.v global.nul", "set.v.d eq", 0, Err("DoSet :1: Malformed variable")},
      {"push.v global.nul\npush.d 1", "set.d.v eq", 0, Err("DoSet :2: Malformed variable")},
  });
}

// The numeric codes take the script language's rules instead of the epsilon: 7 is less, 8 greater,
// 9 less or equal, 10 greater or equal, 11 in, 12 and 13 abstract equal and not equal, 14 and 15
// their strict forms. 1.000001 is greater than 1 under code 8, though the typed gt denies it, and
// NaN fails 7 to 10 on either side. "in" asks whether the member exists, not what it holds. Null
// and undefined are equal under 12 and differ under 15.
TEST_F(CompareConvTest, DynamicComparisons) {
  Check({
      {"push.d 1\npush.d 2", "set.d.d 7", 'b', Bool(true)},
      {"push.d 1\npush.d nan", "set.d.d 7", 'b', Bool(false)},
      {"push.d 2\npush.d 1", "set.d.d 8", 'b', Bool(true)},
      {"push.d nan\npush.d 1", "set.d.d 8", 'b', Bool(false)},
      {"push.d 2\npush.d 2", "set.d.d 9", 'b', Bool(true)},
      {"push.d 3\npush.d 2", "set.d.d 9", 'b', Bool(false)},
      {"push.d 1\npush.d nan", "set.d.d 9", 'b', Bool(false)},
      {"push.d 1\npush.d 2", "set.d.d 10", 'b', Bool(false)},
      {"push.d 2\npush.d 2", "set.d.d 10", 'b', Bool(true)},
      {"push.d nan\npush.d 2", "set.d.d 10", 'b', Bool(false)},
      {"push.d 1.000001\npush.d 1", "set.d.d 8", 'b', Bool(true)},  // no epsilon here
      {"push.s \"a\"\npush.s \"ab\"", "set.s.s 7", 'b', Bool(true)},
      {"push.s \"b\"\npush.s \"ab\"", "set.s.s 7", 'b', Bool(false)},
      {"push.s \"10\"\npush.d 9", "set.d.s 8", 'b', Bool(true)},
      // in: a member of the struct or its prototype chain.
      {"push.s \"x\"\npush.v global.obj", "set.v.s 11", 'b', Bool(true)},
      {"push.s \"y\"\npush.v global.obj", "set.v.s 11", 'b', Bool(false)},
      {"push.s \"u\"\npush.v global.obj", "set.v.s 11", 'b', Bool(true)},  // holds undefined
      {"push.v global.bare\npush.v global.obj", "set.v.v 11", 0,
       Err("could not convert left-hand side of in operator to a string")},
      {"push.s \"x\"\npush.d 1", "set.d.s 11", 0,
       Err("right-hand side of in operator must be an object")},
      // Abstract equality.
      {"push.s \"1\"\npush.d 1", "set.d.s 12", 'b', Bool(true)},
      {"push.v global.nul\npush.v global.undef", "set.v.v 12", 'b', Bool(true)},
      {"push.b 1\npush.d 1", "set.d.b 12", 'b', Bool(true)},
      {"push.v global.i32_7\npush.v global.i32_7", "set.v.v 12", 'b', Bool(false)},
      {"push.d nan\npush.d nan", "set.d.d 12", 'b', Bool(false)},
      {"push.d nan\npush.d nan", "set.d.d 13", 'b', Bool(true)},
      {"push.d 1\npush.d 2", "set.d.d 13", 'b', Bool(true)},
      // Strict equality: the left operand's kind decides; an int32 on the
      // left is never strictly equal.
      {"push.v global.i32_7\npush.v global.i32_7", "set.v.v 14", 'b', Bool(false)},
      {"push.b 1\npush.d 1", "set.d.b 14", 'b', Bool(true)},
      {"push.d 7\npush.v global.i32_7", "set.v.d 14", 'b', Bool(true)},
      {"push.d 1\npush.v global.i32_7", "set.v.d 15", 'b', Bool(true)},
      {"push.s \"a\"\npush.s \"a\"", "set.s.s 14", 'b', Bool(true)},
      {"push.s \"1\"\npush.d 1", "set.d.s 14", 'b', Bool(false)},
      {"push.v global.obj\npush.v global.obj", "set.v.v 14", 'b', Bool(true)},
      {"push.v global.nul\npush.v global.nul", "set.v.v 14", 'b', Bool(true)},
      {"push.v global.nul\npush.v global.undef", "set.v.v 15", 'b', Bool(true)},
      {"push.d nan\npush.d nan", "set.d.d 14", 'b', Bool(false)},
  });
}

// An unset operand raises a reference error before any result is pushed, so it never just compares
// as false. The relational codes 7 and 10 give one text whichever side is unset; in and the
// equality codes tell the left operand ("before") from the right one ("after").
TEST_F(CompareConvTest, DynamicComparisonsOfUnsetOperands) {
  Check({
      {"call.i ops_unset 0\npush.d 1", "set.d.v 7", 0,
       RefErr("could not find lhs variable on assignment")},
      {"push.d 1\ncall.i ops_unset 0", "set.v.d 10", 0,
       RefErr("could not find lhs variable on assignment")},
      {"call.i ops_unset 0\npush.v global.obj", "set.v.v 11", 0,
       RefErr("could not find variable before 'in'")},
      {"push.s \"x\"\ncall.i ops_unset 0", "set.v.s 11", 0,
       RefErr("could not find variable after 'in'")},
      {"call.i ops_unset 0\npush.d 1", "set.d.v 12", 0,
       RefErr("could not find variable before comparison")},
      {"push.d 1\ncall.i ops_unset 0", "set.v.d 13", 0,
       RefErr("could not find variable after comparison")},
      {"call.i ops_unset 0\npush.d 1", "set.d.v 14", 0,
       RefErr("could not find variable before '==='/'!=='")},
      {"push.d 1\ncall.i ops_unset 0", "set.v.d 15", 0,
       RefErr("could not find variable after '==='/'!=='")},
  });
}

// A double becomes true above 0.5, so 0.5 itself is false, and negative integers are false.
// Doubles truncate toward zero, and NaN or a value out of range gives the target's minimum: 3e9 to
// int32 must not pass through int64, whose low 32 bits would give -1294967296. From int64 to int32
// the low 32 bits are kept, so 4294967297 gives 1. Large integers round to the nearest value the
// target holds: 2^53 + 1 becomes 2^53 as a double, 2^24 + 1 becomes 2^24 as a float.
TEST_F(CompareConvTest, TypedConversionsBetweenNumbers) {
  Check({
      {"push.i -3", "conv.i.b", 'b', Bool(false)},
      {"push.i 2", "conv.i.b", 'b', Bool(true)},
      {"push.l -1", "conv.l.b", 'b', Bool(false)},
      {"push.d 0.5", "conv.d.b", 'b', Bool(false)},
      {"push.d 0.51", "conv.d.b", 'b', Bool(true)},
      {"push.f 0.75", "conv.f.b", 'b', Bool(true)},
      {"push.b 7", "conv.b.i", 'i', Num(1)},
      {"push.d 3.7", "conv.d.i", 'i', Num(3)},
      {"push.d -3.7", "conv.d.i", 'i', Num(-3)},
      {"push.d nan", "conv.d.i", 'i', Num(-2147483648.0)},
      {"push.d 3e9", "conv.d.i", 'i', Num(-2147483648.0)},
      {"push.d -2147483648.5", "conv.d.i", 'i', Num(-2147483648.0)},
      {"push.f -2.5", "conv.f.i", 'i', Num(-2)},
      {"push.l 4294967297", "conv.l.i", 'i', Num(1)},
      {"push.d -2.9", "conv.d.l", 'l', I64(-2)},
      {"push.d 1e300", "conv.d.l", 'l', I64(kI64Min)},
      {"push.d -inf", "conv.d.l", 'l', I64(kI64Min)},
      {"push.d nan", "conv.d.l", 'l', I64(kI64Min)},
      {"push.i -5", "conv.i.l", 'l', I64(-5)},
      {"push.b 1", "conv.b.l", 'l', I64(1)},
      {"push.f 1.5", "conv.f.d", 'd', Num(1.5)},
      {"push.l 9007199254740993", "conv.l.d", 'd', Num(9007199254740992.0)},
      {"push.b 3", "conv.b.d", 'd', Num(1)},
      {"push.d 2.5", "conv.d.d", 'd', Num(2.5)},
      {"push.d 0.1", "conv.d.f", 'f', Num(static_cast<double>(0.1f))},
      {"push.d 1e300", "conv.d.f", 'f', Num(kInf)},
      {"push.d -1e300", "conv.d.f", 'f', Num(-kInf)},
      {"push.i 16777217", "conv.i.f", 'f', Num(16777216)},
      // To a variable.
      {"push.i -5", "conv.i.v", 'v', Num(-5)},  // the fast form: 12 bytes down
      {"push.l -5", "conv.l.v", 'v', I64(-5)},
      {"push.b 2", "conv.b.v", 'v', Bool(true)},
      {"push.f 1.5", "conv.f.v", 'v', Num(1.5)},
      {"push.d 0.25", "conv.d.v", 'v', Num(0.25)},
      // From a variable, by its kind.
      {"push.v global.i32_7", "conv.v.d", 'd', Num(7)},
      {"push.v global.i64_5", "conv.v.i", 'i', Num(5)},
      {"push.v global.bool_1", "conv.v.l", 'l', I64(1)},
      {"push.v global.ref", "conv.v.i", 'i', Num(3)},
      {"push.v global.undef", "conv.v.b", 'b', Bool(false)},
      {"push.v global.nul", "conv.v.b", 'b', Bool(false)},
      {"push.v global.obj", "conv.v.b", 'b', Bool(true)},  // the payload, nonzero
  });
}

// Doubles print with six significant digits in the %g style, so 123456789 loses digits and the
// exponent form starts below 0.0001; integers print in full. Integer parsing skips a leading
// space, takes a 0b prefix and stops at the first character that does not fit, but needs at least
// one digit. An int32 is read as int64 and then cut to its low 32 bits, which is why "4294967297"
// gives 1 and the error names int64.
TEST_F(CompareConvTest, TypedConversionsToAndFromText) {
  Check({
      {"push.d 1e20", "conv.d.s", 's', Str("1e+20")},
      {"push.d 0.1", "conv.d.s", 's', Str("0.1")},
      {"push.d 3", "conv.d.s", 's', Str("3")},
      {"push.d 123456789", "conv.d.s", 's', Str("1.23457e+08")},
      {"push.d 0.0001", "conv.d.s", 's', Str("0.0001")},
      {"push.d 0.00001", "conv.d.s", 's', Str("1e-05")},
      {"push.d -inf", "conv.d.s", 's', Str("-inf")},
      {"push.f 1.5", "conv.f.s", 's', Str("1.5")},
      {"push.i -5", "conv.i.s", 's', Str("-5")},
      {"push.l -9223372036854775808", "conv.l.s", 's', Str("-9223372036854775808")},
      {"push.b 1", "conv.b.s", 's', Str("true")},
      {"push.b 0", "conv.b.s", 's', Str("false")},
      {"push.v global.i32_7", "conv.v.s", 's', Str("7")},
      {"push.d 0.5\nconv.d.v", "conv.v.s", 's', Str("0.5")},
      {"push.s \"ab\"", "conv.s.s", 's', Str("ab")},
      {"push.s \"ab\"", "conv.s.v", 'v', Str("ab")},
      {"push.s \"ab\"\nconv.s.v", "conv.v.s", 's', Str("ab")},
      {"push.s \"0b101\"", "conv.s.i", 'i', Num(5)},
      {"push.s \"12abc\"", "conv.s.i", 'i', Num(12)},
      {"push.s \" -42\"", "conv.s.l", 'l', I64(-42)},
      {"push.s \"4294967297\"", "conv.s.i", 'i', Num(1)},
      {"push.s \"2.5\"", "conv.s.d", 'd', Num(2.5)},
      {"push.s \"1.5\"", "conv.s.f", 'f', Num(1.5)},
      {"push.s \"TRUE\"", "conv.s.b", 'b', Bool(true)},
      {"push.s \"0.4\"", "conv.s.b", 'b', Bool(false)},
      {"push.s \"abc\"", "conv.s.i", 0, Err("unable to convert string \"abc\" to int64")},
      {"push.s \"abc\"", "conv.s.d", 0, Err("unable to convert string \"abc\" to float")},
      {"push.s \"maybe\"", "conv.s.b", 0, Err("unable to convert string \"maybe\" to bool")},
  });
}

// Undefined and null are errors for numeric targets, though the typed conversion to bool turns
// both into false. A pair with no conversion, such as v to v without a mode, fails with the
// general text instead of naming the operand.
TEST_F(CompareConvTest, ConversionErrors) {
  RValue vec3;
  vec3.v64 = 0;
  vec3.flags = 0;
  vec3.kind = VALUE_VEC3;
  // The global has to exist before Check runs, because a row reads it by name.
  SetGlobal("vec", vec3);
  Check({
      {"push.v global.undef", "conv.v.i", 0, Err("DoConv :1: illegal undefined/null use")},
      {"push.v global.nul", "conv.v.d", 0, Err("DoConv :1: illegal undefined/null use")},
      {"push.v global.arr", "conv.v.d", 0, Err("DoConv :1: illegal array use")},
      {"call.i ops_unset 0", "conv.v.d", 0, Err("DoConv :1: Could not find variable")},
      {"push.v global.vec", "conv.v.d", 0, Err("DoConv :1: Malformed variable")},
      {"push.d 1\nconv.d.v", "conv.v.v", 0, Err("DoConv :: Execution Error")},
      {"push.d 1", "conv.d.u", 0, Err("DoConv :: Execution Error")},
  });
}

// Mode bit 0 asks for truthiness: "0" is true because the text is not parsed, and NaN is false.
// Bit 1 asks for a number from the whole text, so "12px" gives NaN where the typed conversion of
// "12abc" gives 12, and undefined gives 0 instead of an error. Hex text is read as unsigned:
// "0xFFFFFFFF" is 4294967295, not -1.
TEST_F(CompareConvTest, DynamicConversions) {
  Check({
      {"push.s \"\"", "conv.s.b mode=1", 'b', Bool(false)},
      {"push.s \"0\"", "conv.s.b mode=1", 'b', Bool(true)},
      {"push.d nan", "conv.d.b mode=1", 'b', Bool(false)},
      {"push.v global.obj", "conv.v.b mode=1", 'b', Bool(true)},
      {"push.v global.i64_m8", "conv.v.b mode=1", 'b', Bool(true)},
      {"push.s \"a\"", "conv.s.b mode=3", 'b', Bool(true)},  // bit 0 wins
      {"push.s \" 12 \"", "conv.s.v mode=2", 'v', Num(12)},
      {"push.s \"12px\"", "conv.s.v mode=2", 'v', Num(kNaN)},
      {"push.s \"0x1F\"", "conv.s.v mode=2", 'v', Num(31)},
      {"push.s \"0xFFFFFFFF\"", "conv.s.v mode=2", 'v', Num(4294967295.0)},
      {"push.v global.undef", "conv.v.v mode=2", 'v', Num(0)},
      {"push.v global.i64_5", "conv.v.v mode=2", 'v', Num(5)},
      {"push.b 1", "conv.b.v mode=2", 'v', Num(1)},
      {"push.d 2.5", "conv.d.i mode=4", 'i', Num(2)},  // neither bit: typed
      {"call.i ops_unset 0", "conv.v.b mode=1", 0, RefErr("could not find lhs variable on conv")},
  });
}

}  // namespace
