// The typed mode of the operators: every pair of stack types and variable
// kinds each operator accepts, string concatenation and repetition, rem and
// mod, the bitwise and shift pairs, neg and not in place, the kind and
// pairing errors with their texts, and the integer edges (INT_MIN / -1,
// overflow, shifts of negative values and by the width or more) that must
// give their stated results without undefined behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ops_test_support.h"
#include "value/error.h"
#include "vm/vm_error.h"

namespace {

using interp_test::Format;
using ops_test::Bool;
using ops_test::Err;
using ops_test::I32;
using ops_test::I64;
using ops_test::Num;
using ops_test::OpCase;
using ops_test::Str;
using ops_test::Want;
using ops_test::kI64Min;
using ops_test::kInf;
using ops_test::kNaN;

// Checks the operators one table at a time. A row gives the listing that pushes the operands, the
// instruction under test, the type letter of the value it leaves and the expected value; error
// rows have 0 for the letter and give the message text. The operand pushed last is the right one
// and its type comes first in the suffix, so div.i.d divides a double by an int. The last test
// drives the runs itself, because it needs its own error hook and suppressed runtime errors.
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Expects a bool variable whose payload is not reduced to 0 or 1, such as the -1 that neg leaves
// in one.
Want BoolHolding(double d) { return {Want::BOOL, d, 0, nullptr}; }

class OperatorsTest : public ops_test::OpsTest {};

// A double on either side makes the result a double; otherwise an int64 on either side makes it an
// int64, and two ints stay an int. The suffix order matters only for finding the operands, so both
// orders of each mixed pair are listed.
TEST_F(OperatorsTest, AddOverEveryNumericPair) {
  // Overflow wraps within the width of the result: 2147483647 + 1 is -2147483648 as an int but
  // 2147483648 once one side is an int64. For the int32 variables, 2147483647 + 7 is 2147483654,
  // which less 2^32 is INT32_MIN + 6.
  Check({
      {"push.d 1.5\npush.d 2.25", "add.d.d", 'd', Num(3.75)},
      {"push.i 7\npush.d 0.5", "add.d.i", 'd', Num(7.5)},
      {"push.d 0.5\npush.i 7", "add.i.d", 'd', Num(7.5)},
      {"push.l 10\npush.d 0.5", "add.d.l", 'd', Num(10.5)},
      {"push.d 0.5\npush.l 10", "add.l.d", 'd', Num(10.5)},
      {"push.i 2147483647\npush.i 1", "add.i.i", 'i', Num(-2147483648.0)},
      {"push.i 2147483647\npush.l 1", "add.l.i", 'l', I64(2147483648LL)},
      {"push.l 5\npush.i -7", "add.i.l", 'l', I64(-2)},
      {"push.l 9223372036854775807\npush.l 1", "add.l.l", 'l', I64(kI64Min)},
      // Variables: the result is a variable of the result class's kind.
      {"push.d 1\nconv.d.v\npush.d 2\nconv.d.v", "add.v.v", 'v', Num(3)},
      {"push.i.e 5\nconv.i.v\npush.i 1", "add.i.v", 'v', Num(6)},  // the fast form
      {"push.d 1.5\npush.i 1\nconv.i.v", "add.v.d", 'v', Num(2.5)},
      {"push.v global.i32_7\npush.i 1", "add.i.v", 'v', I32(8)},
      {"push.v global.i32_max\npush.v global.i32_7", "add.v.v", 'v', I32(INT32_MIN + 6)},
      {"push.v global.i64_5\npush.i 1", "add.i.v", 'v', I64(6)},
      {"push.v global.i32_7\npush.v global.i64_5", "add.v.v", 'v', I64(12)},
      {"push.v global.bool_1\npush.i 1", "add.i.v", 'v', Num(2)},  // a bool adds as a double
      {"push.d 1\npush.d inf", "add.d.d", 'd', Num(kInf)},
  });
}

// Two strings are joined, and the result is raw if both were raw, a variable if either was one.
// With a number on the left, the string on the right is parsed and added as a number. The opposite
// order, a string on the left of a number, is an error, so the operands cannot be swapped here.
TEST_F(OperatorsTest, AddWithStrings) {
  // With a double on the left, "2.7" is cut to 2 before the sum, giving 3.5, and "-2.7" to -2,
  // giving -0.5. With an int on the left the text may be binary and may have trailing characters:
  // "0b101" is 5 and "  -41xyz" is -41. 4294967297 is 2^32 + 1, whose low 32 bits are 1, hence the
  // result 2.
  Check({
      {"push.s \"ab\"\npush.s \"cd\"", "add.s.s", 's', Str("abcd")},
      {"push.s \"\"\npush.s \"\"", "add.s.s", 's', Str("")},
      {"push.s \"ab\"\nconv.s.v\npush.s \"cd\"", "add.s.v", 'v', Str("abcd")},
      {"push.s \"ab\"\npush.s \"cd\"\nconv.s.v", "add.v.s", 'v', Str("abcd")},
      // A constant record on either side (its length is not stored), a
      // record without text (the empty text).
      {"push.v global.cstr\npush.s \"cd\"", "add.s.v", 'v', Str("constcd")},
      {"push.s \"ab\"\npush.v global.cstr", "add.v.s", 'v', Str("abconst")},
      {"push.v global.cstr\npush.v global.cstr", "add.v.v", 'v', Str("constconst")},
      {"push.v global.notext\npush.s \"cd\"", "add.s.v", 'v', Str("cd")},
      {"push.s \"ab\"\npush.v global.notext", "add.v.s", 'v', Str("ab")},
      {"push.v global.notext\npush.v global.cstr", "add.v.v", 'v', Str("const")},
      // A number text on the right of a double: parsed and truncated to an int.
      {"push.d 1.5\npush.s \"2.7\"", "add.s.d", 'd', Num(3.5)},
      {"push.d 1.5\npush.s \"-2.7\"\nconv.s.v", "add.v.d", 'v', Num(-0.5)},
      // On the right of an int or int64: the int64 text form.
      {"push.i 1\npush.s \"0b101\"", "add.s.i", 'i', Num(6)},
      {"push.i 1\npush.s \"  -41xyz\"", "add.s.i", 'i', Num(-40)},
      {"push.i 1\npush.s \"4294967297\"", "add.s.i", 'i', Num(2)},  // the low 32 bits
      {"push.l 1\npush.s \"9000000000\"", "add.s.l", 'l', I64(9000000001LL)},
      {"push.d 1.5\npush.s \"abc\"", "add.s.d", 0, Err("unable to convert string \"abc\" to float")},
      {"push.i 1\npush.s \"abc\"", "add.s.i", 0, Err("unable to convert string \"abc\" to int64")},
      {"push.l 1\npush.s \"0bx\"", "add.s.l", 0, Err("unable to convert string \"0bx\" to int64")},
      // A string on the left of a number is no pair.
      {"push.s \"1\"\npush.d 2", "add.d.s", 0, Err("DoAdd :: Execution Error")},
      {"push.s \"1\"\npush.i 2", "add.i.s", 0, Err("DoAdd :: Execution Error")},
  });
}

// Unlike add, these three accept a string on the left of a number, apart from mul, and sub keeps
// the fraction of a parsed text: 10 - "2.5" is 7.5. A zero divisor is an error between integers,
// but a double on either side gives infinity or NaN instead.
TEST_F(OperatorsTest, SubMulAndDiv) {
  // Products wrap too: 65536 * 65536 is 2^32, whose low 32 bits are 0, and 2^62 * 4 is 2^64, which
  // leaves 0 in an int64. Integer division rounds toward zero, so -7 / 2 is -3. A raw string
  // counts as a double, which is why "9" / 2 gives 4.5 and not 4.
  Check({
      {"push.d 5.5\npush.d 2", "sub.d.d", 'd', Num(3.5)},
      {"push.i -2147483648\npush.i 1", "sub.i.i", 'i', Num(2147483647)},
      {"push.l 5\npush.i 7", "sub.i.l", 'l', I64(-2)},
      {"push.d 1\npush.l 3", "sub.l.d", 'd', Num(-2)},
      {"push.v global.i32_7\npush.v global.i32_7", "sub.v.v", 'v', I32(0)},
      // sub reads strings as numbers; a raw string counts as a double.
      {"push.s \"10\"\npush.i 3", "sub.i.s", 'd', Num(7)},
      {"push.i 10\npush.s \"2.5\"\nconv.s.v", "sub.v.i", 'v', Num(7.5)},
      {"push.s \"0b11\"\npush.s \"1\"", "sub.s.s", 'd', Num(2)},
      {"push.d 1.5\npush.d 4", "mul.d.d", 'd', Num(6)},
      {"push.i 65536\npush.i 65536", "mul.i.i", 'i', Num(0)},
      {"push.i -3\npush.l 4000000000", "mul.l.i", 'l', I64(-12000000000LL)},
      {"push.l 4611686018427387904\npush.i 4", "mul.i.l", 'l', I64(0)},
      {"push.i 3\npush.d 0.5", "mul.d.i", 'd', Num(1.5)},
      {"push.v global.i32_max\npush.i 2", "mul.i.v", 'v', I32(-2)},
      {"push.i 7\npush.i 2", "div.i.i", 'i', Num(3)},
      {"push.i -7\npush.i 2", "div.i.i", 'i', Num(-3)},
      {"push.i 7\npush.d 2", "div.d.i", 'd', Num(3.5)},
      {"push.l 9\npush.i 2", "div.i.l", 'l', I64(4)},
      {"push.d 1\npush.d 0", "div.d.d", 'd', Num(kInf)},
      {"push.d 0\npush.d 0", "div.d.d", 'd', Num(kNaN)},
      {"push.d -1\npush.i 0", "div.i.d", 'd', Num(-kInf)},
      {"push.s \"9\"\npush.i 2", "div.i.s", 'd', Num(4.5)},
      {"push.v global.i64_5\npush.i 2", "div.i.v", 'v', I64(2)},
      {"push.i 7\npush.i 0", "div.i.i", 0, Err("DoDiv :: Divide by zero")},
      {"push.l 7\npush.i 0", "div.i.l", 0, Err("DoDiv :: Divide by zero")},
  });
}

// The count must be on the left and the string on the right. Int and double counts work; an int64
// count has no rule, and neither has a string on the left.
TEST_F(OperatorsTest, MulRepeatsAStringOnTheRight) {
  // A double count loses its fraction, so 2.9 repeats "xy" twice. Zero and negative counts give
  // the empty string, not an error. Two billion copies of "ab" would need four billion characters,
  // more than a signed 32-bit length can hold, and must be refused.
  Check({
      {"push.d 3\npush.s \"ab\"", "mul.s.d", 's', Str("ababab")},
      {"push.i 3\npush.s \"ab\"", "mul.s.i", 's', Str("ababab")},
      {"push.d 2.9\npush.s \"xy\"\nconv.s.v", "mul.v.d", 'v', Str("xyxy")},
      {"push.i 2\npush.v global.cstr", "mul.v.i", 'v', Str("constconst")},
      {"push.i 3\npush.v global.notext", "mul.v.i", 'v', Str("")},
      {"push.i 0\npush.s \"ab\"", "mul.s.i", 's', Str("")},
      {"push.i -2\npush.s \"ab\"", "mul.s.i", 's', Str("")},
      {"push.i 5\npush.s \"\"", "mul.s.i", 's', Str("")},
      {"push.i 2000000000\npush.s \"ab\"", "mul.s.i", 0, Err("too long")},
      {"push.s \"ab\"\npush.d 3", "mul.d.s", 0, Err("DoMul :: Execution Error")},
      {"push.s \"a\"\npush.s \"b\"", "mul.s.s", 0, Err("DoMul :: Execution Error")},
      {"push.l 2\npush.s \"ab\"", "mul.s.l", 0, Err("DoMul :: Execution Error")},
  });
}

// rem gives the whole quotient, not the remainder: 7 rem 2 is 3. The remainder comes from mod,
// which takes the sign of the left operand, so -7.5 mod 2 is -1.5.
TEST_F(OperatorsTest, RemTruncatesBeforeItDividesAndModKeepsTheFraction) {
  // rem cuts both operands first: 7.9 by 2.5 becomes 7 / 2 = 3, and 1 by 0.5 becomes 1 / 0, an
  // error. mod divides the same 1 by 0.5 and gets 0, but treats a divisor as tiny as 1e-11 as
  // zero. In a mix of int64 and double, rem follows the right operand: a double divisor gives a
  // double, an int64 divisor an int64.
  Check({
      {"push.i 7\npush.i 2", "rem.i.i", 'i', Num(3)},
      {"push.d 7.9\npush.d 2.5", "rem.d.d", 'd', Num(3)},
      {"push.i -7\npush.i 2", "rem.i.i", 'i', Num(-3)},
      {"push.i 9\npush.d 2.9", "rem.d.i", 'd', Num(4)},
      {"push.d 9.9\npush.i 2", "rem.i.d", 'd', Num(4)},
      {"push.l 9\npush.d 2", "rem.d.l", 'd', Num(4)},   // int64 by double: a double
      {"push.d 9\npush.l 2", "rem.l.d", 'l', I64(4)},   // double by int64: an int64
      {"push.l 9\npush.l -2", "rem.l.l", 'l', I64(-4)},
      {"push.i 9\npush.l 2", "rem.l.i", 'l', I64(4)},
      {"push.s \"9\"\npush.i 2", "rem.i.s", 'd', Num(4)},
      {"push.d 1\npush.d 0.5", "rem.d.d", 0, Err("DoRem :: Divide by zero")},
      {"push.d 1\npush.i 0", "rem.i.d", 0, Err("DoRem :: Divide by zero")},
      {"push.l 1\npush.l 0", "rem.l.l", 0, Err("DoRem :: Divide by zero")},
      {"push.i -7\npush.i 2", "mod.i.i", 'i', Num(-1)},
      {"push.d 7.5\npush.d 2", "mod.d.d", 'd', Num(1.5)},
      {"push.d -7.5\npush.d 2", "mod.d.d", 'd', Num(-1.5)},
      {"push.d 1\npush.d 0.5", "mod.d.d", 'd', Num(0)},
      {"push.i 7\npush.d 2.5", "mod.d.i", 'd', Num(2)},
      {"push.d 7.5\npush.l 2", "mod.l.d", 'd', Num(1.5)},
      {"push.l -9\npush.l 4", "mod.l.l", 'l', I64(-1)},
      {"push.s \"7\"\npush.i 4", "mod.i.s", 'd', Num(3)},
      {"push.v global.i32_7\npush.i 4", "mod.i.v", 'v', I32(3)},
      {"push.d 1\npush.d 1e-11", "mod.d.d", 0, Err("DoMod :: Divide by zero")},
      {"push.d 1\npush.i 0", "mod.i.d", 0, Err("DoMod :: Divide by zero")},
      {"push.i 1\npush.i 0", "mod.i.i", 0, Err("DoMod :: Divide by zero")},
  });
}

// Doubles lose their fraction and are combined as integers, and the result is stored as a double
// again. Two bools combine by truth value, while a bool with a double follows a different rule in
// each operator and a bool with an int is refused.
TEST_F(OperatorsTest, BitwisePairs) {
  // 12.9 and 10.2 become 12 and 10, giving 8. For the bools, 1 xor 2 is false because both are
  // true. With a double, bool -1 and 6 gives 6, since -1 has every bit set; bool 2 or 4 gives 4
  // and not 6, since a payload other than 1 counts as 0.
  Check({
      {"push.i 12\npush.i 10", "and.i.i", 'i', Num(8)},
      {"push.i 12\npush.i 10", "or.i.i", 'i', Num(14)},
      {"push.i 12\npush.i 10", "xor.i.i", 'i', Num(6)},
      {"push.d 12.9\npush.d 10.2", "and.d.d", 'd', Num(8)},
      {"push.i -1\npush.d 255", "and.d.i", 'd', Num(255)},
      {"push.d -1\npush.l 4294967296", "and.l.d", 'd', Num(4294967296.0)},
      {"push.l -1\npush.l 4294967296", "and.l.l", 'l', I64(4294967296LL)},
      {"push.i -1\npush.l 4294967296", "and.l.i", 'l', I64(4294967296LL)},  // sign-extended
      {"push.d nan\npush.l -1", "and.l.d", 'd', Num(-9223372036854775808.0)},
      {"push.v global.i32_7\npush.i 1", "and.i.v", 'v', I32(1)},
      {"push.s \"6\"\npush.i 3", "and.i.s", 'd', Num(2)},
      // Two bools combine logically.
      {"push.b 1\npush.b 1", "and.b.b", 'b', Bool(true)},
      {"push.b 0\npush.b 0", "or.b.b", 'b', Bool(false)},
      {"push.b 1\npush.b 2", "xor.b.b", 'b', Bool(false)},
      {"push.b 0\npush.b 5", "xor.b.b", 'b', Bool(true)},
      // A bool with a double: and takes it as an int, or counts it 1 only
      // when it holds exactly 1, xor refuses it.
      {"push.b 1\npush.d 2", "and.d.b", 'd', Num(0)},
      {"push.b -1\npush.d 6", "and.d.b", 'd', Num(6)},
      {"push.b 1\npush.d 4", "or.d.b", 'd', Num(5)},
      {"push.d 4\npush.b 2", "or.b.d", 'd', Num(4)},
      {"push.b 1\npush.d 2", "xor.d.b", 0, Err("DoXor :: Execution Error")},
      {"push.b 1\npush.i 1", "and.i.b", 0, Err("DoAnd :: Execution Error")},
  });
}

// The left operand sets the width: 32 bits for an int, 64 for an int64 or a double. A double count
// does not widen an int, although the result is then stored as a double. The count is taken modulo
// that width, so a count equal to the width shifts by nothing.
TEST_F(OperatorsTest, ShiftsTakeTheCountModuloTheWidth) {
  // Count 65 on an int64 is 1, and 33 on an int is 1 as well. Right shifts keep the sign unless
  // the immediate is 0x8000, which shifts zeros in: -8 by 1 is then 0x7FFFFFFC, or 2147483644,
  // instead of -4. Shifting -3 left by 62 keeps its two lowest bits, binary 01, at the top, so
  // just bit 62 is set.
  Check({
      {"push.l -8\npush.i 1", "shr.i.l", 'l', I64(-4)},
      {"push.d -8\npush.i 1", "shr.i.d", 'd', Num(-4)},
      {"push.l -8\npush.i 1", "shr.i.l imm=0x8000", 'l', I64(kI64Max - 3)},
      {"push.i -8\npush.i 1", "shr.i.i", 'i', Num(-4)},
      {"push.i -8\npush.i 1", "shr.i.i imm=0x8000", 'i', Num(2147483644)},
      {"push.l 1\npush.i 65", "shl.i.l", 'l', I64(2)},
      {"push.i 1\npush.i 33", "shl.i.i", 'i', Num(2)},
      {"push.i 1\npush.i 32", "shl.i.i", 'i', Num(1)},
      {"push.l 1\npush.l 64", "shl.l.l", 'l', I64(1)},
      {"push.i 1\npush.i -1", "shl.i.i", 'i', Num(-2147483648.0)},  // count -1 is 31
      {"push.i -1\npush.i 31", "shl.i.i", 'i', Num(-2147483648.0)},
      {"push.l -3\npush.i 62", "shl.i.l", 'l', I64(0x4000000000000000LL)},
      {"push.i -2147483648\npush.d 1", "shr.d.i", 'd', Num(-1073741824)},  // 32-bit shift
      {"push.i 1\npush.d 33", "shl.d.i", 'd', Num(2)},
      {"push.d 1\npush.d 3", "shl.d.d", 'd', Num(8)},
      {"push.d 1\npush.i 40", "shl.i.d", 'd', Num(1099511627776.0)},  // 64-bit shift
      {"push.v global.i64_m8\npush.i 2", "shr.i.v", 'v', I64(-2)},
      {"push.v global.i32_7\npush.i 1", "shl.i.v", 'v', I32(14)},
      {"push.s \"-8\"\npush.i 1", "shr.i.s", 'd', Num(-4)},
      {"push.b 1\npush.i 1", "shr.i.b", 0, Err("DoShr :: Execution Error")},
      {"push.f 1\npush.i 1", "shl.i.f", 0, Err("DoShl :: Execution Error")},
  });
}

// The most negative int and int64 have no positive counterpart and stay as they are. A raw bool
// turns into an int, whereas a bool variable keeps its kind and holds -1.
TEST_F(OperatorsTest, NegInPlace) {
  // The result letter can differ from the operand's: a raw string leaves a variable, so code that
  // follows must pop 16 bytes where 8 were pushed. A string is read as a double, so "2.5" becomes
  // -2.5.
  Check({
      {"push.d 1.5", "neg.d.d", 'd', Num(-1.5)},
      {"push.f 1.5", "neg.f.f", 'f', Num(-1.5)},
      {"push.i 5", "neg.i.i", 'i', Num(-5)},
      {"push.i -2147483648", "neg.i.i", 'i', Num(-2147483648.0)},
      {"push.b 1", "neg.b.b", 'i', Num(-1)},
      {"push.l -9223372036854775808", "neg.l.l", 'l', I64(kI64Min)},
      {"push.l 5", "neg.l.l", 'l', I64(-5)},
      // A raw string becomes a variable: the stack grows by 8 bytes.
      {"push.s \"2.5\"", "neg.s.s", 'v', Num(-2.5)},
      {"push.d 2\nconv.d.v", "neg.v.v", 'v', Num(-2)},
      {"push.v global.bool_1", "neg.v.v", 'v', BoolHolding(-1)},  // a bool stays a bool
      {"push.v global.i32_7", "neg.v.v", 'v', I32(-7)},
      {"push.v global.i32_min", "neg.v.v", 'v', I32(INT32_MIN)},
      {"push.v global.i64_5", "neg.v.v", 'v', I64(-5)},
      {"push.s \"3\"\nconv.s.v", "neg.v.v", 'v', Num(-3)},
      {"push.v global.arr", "neg.v.v", 0, Err("DoNeg :1: illegal array use")},
      {"push.v global.ptr", "neg.v.v", 0, Err("DoNeg :1: illegal pointer use")},
      {"push.v global.undef", "neg.v.v", 0, Err("DoNeg :1: undefined value")},
      {"push.v global.ref", "neg.v.v", 0, Err("DoNeg :1: illegal reference use")},
      {"push.v global.nul", "neg.v.v", 0, Err("DoNeg :1: Malformed variable")},
      {"push.s \"abc\"", "neg.s.s", 0, Err("unable to convert string \"abc\" to float")},
  });
}

// A raw bool is inverted logically, so 5 becomes false. Numbers and variables are inverted bit by
// bit after losing any fraction, so 5.5 gives -6 and a bool variable holding 1 gives -2.
TEST_F(OperatorsTest, NotInPlace) {
  // -0.5 is cut to 0, whose bits all flip to -1. NaN becomes the most negative int64 first, and
  // inverting that gives the largest one. An undefined operand is reported as malformed here,
  // where neg calls it undefined.
  Check({
      {"push.b 0", "not.b.b", 'b', Bool(true)},
      {"push.b 5", "not.b.b", 'b', Bool(false)},
      {"push.i 5", "not.i.i", 'i', Num(-6)},
      {"push.l 0", "not.l.l", 'l', I64(-1)},
      {"push.d 5", "not.d.d", 'd', Num(-6)},
      {"push.d -0.5", "not.d.d", 'd', Num(-1)},
      {"push.d nan", "not.d.d", 'd', Num(9223372036854775807.0)},
      {"push.f 5.5", "not.f.f", 'f', Num(-6)},
      {"push.s \"5\"", "not.s.s", 'v', Num(-6)},
      {"push.d 5\nconv.d.v", "not.v.v", 'v', Num(-6)},
      {"push.v global.bool_1", "not.v.v", 'v', BoolHolding(-2)},
      {"push.v global.i32_7", "not.v.v", 'v', I32(-8)},
      {"push.v global.i64_5", "not.v.v", 'v', I64(-6)},
      {"push.s \"1\"\nconv.s.v", "not.v.v", 'v', Num(-2)},
      {"push.v global.arr", "not.v.v", 0, Err("DoNot :: illegal array use")},
      {"push.v global.undef", "not.v.v", 0, Err("DoNot :: Malformed variable")},
      {"push.s \"x\"", "not.s.s", 0, Err("unable to convert string \"x\" to float")},
  });
}

// Each operator names the operand of a kind error ("1" the right, "2" the
// left) and reports a pair it has no rule for.
TEST_F(OperatorsTest, KindAndPairingErrors) {
  // The texts are not uniform between operators, and the rows keep them as reported: shl leaves
  // out the operand number for an array on the right but gives it for one on the left, and sub has
  // no space before its colons in the pairing error. A reference is simply malformed to rem, while
  // neg has a message of its own for it.
  Check({
      {"push.d 1\npush.v global.undef", "add.v.d", 0, Err("DoAdd :1: undefined value")},
      {"push.v global.undef\npush.d 1", "add.d.v", 0, Err("DoAdd :2: undefined value")},
      {"push.d 1\npush.v global.arr", "add.v.d", 0, Err("DoAdd :1: illegal array use")},
      {"push.v global.ptr\npush.d 1", "add.d.v", 0, Err("DoAdd :2: illegal pointer use")},
      {"push.d 1\npush.v global.nul", "add.v.d", 0, Err("DoAdd :1: Malformed variable")},
      {"push.d 1\npush.v global.arr", "sub.v.d", 0, Err("DoSub :1: illegal array use")},
      {"push.v global.ptr\npush.d 1", "sub.d.v", 0, Err("DoSub :2: illegal pointer use")},
      {"push.d 1\npush.v global.undef", "div.v.d", 0, Err("DoDiv :1: undefined value")},
      {"push.v global.nul\npush.d 1", "div.d.v", 0, Err("DoDiv :2: Malformed variable")},
      {"push.d 1\npush.v global.ref", "rem.v.d", 0, Err("DoRem :1: Malformed variable")},
      {"push.v global.arr\npush.d 1", "rem.d.v", 0, Err("DoRem :2: illegal array use")},
      {"push.d 1\npush.v global.ptr", "mod.v.d", 0, Err("DoMod :1: illegal pointer use")},
      {"push.v global.undef\npush.d 1", "mod.d.v", 0, Err("DoMod :2: undefined value")},
      {"push.d 1\npush.v global.arr", "and.v.d", 0, Err("DoAnd :1: illegal array use")},
      {"push.v global.arr\npush.d 1", "or.d.v", 0, Err("DoOr :2: illegal array use")},
      {"push.d 1\npush.v global.undef", "xor.v.d", 0, Err("DoXor :1: undefined value")},
      {"push.d 1\npush.v global.arr", "shl.v.d", 0, Err("DoShl :: illegal array use")},
      {"push.v global.arr\npush.d 1", "shl.d.v", 0, Err("DoShl :2: illegal array use")},
      {"push.d 1\npush.v global.undef", "shr.v.d", 0, Err("DoShr :1: undefined value")},
      {"push.v global.ptr\npush.d 1", "shr.d.v", 0, Err("DoShr :2: illegal pointer use")},
      // mul names its kind errors without a prefix and calls a left array
      // malformed.
      {"push.d 1\npush.v global.arr", "mul.v.d", 0, Err("illegal array use")},
      {"push.v global.arr\npush.d 1", "mul.d.v", 0, Err("Variable is malformed")},
      {"push.d 1\npush.v global.nul", "mul.v.d", 0, Err("Variable is malformed")},
      {"push.d 1\npush.v global.undef", "mul.v.d", 0, Err("undefined value")},
      // Pairs without a rule.
      {"push.b 1\npush.i 1", "add.i.b", 0, Err("DoAdd :: Execution Error")},
      {"push.f 1.5\npush.d 1", "add.d.f", 0, Err("DoAdd :: Execution Error")},
      {"push.b 1\npush.d 1", "sub.d.b", 0, Err("DoSub:: Execution Error")},
      {"push.f 1\npush.d 1", "mul.d.f", 0, Err("DoMul :: Execution Error")},
      {"push.f 1\npush.d 1", "div.d.f", 0, Err("DoDiv :: Execution Error")},
      {"push.b 1\npush.i 1", "rem.i.b", 0, Err("DoRem :: Execution Error")},
      {"push.f 1\npush.f 1", "mod.f.f", 0, Err("DoMod :: Execution Error")},
      {"push.f 1\npush.i 1", "or.i.f", 0, Err("DoOr :: Execution Error")},
      {"push.d 1", "add.u.d", 0, Err("DoAdd :: Execution Error")},  // undefined takes no room
  });
}

// The integer edges: results by explicit rules, and no undefined behaviour
// for the sanitizer build to catch.
TEST_F(OperatorsTest, IntegerEdgesHaveStatedResults) {
  // INT_MIN / -1 would be 2147483648, which an int cannot hold, and C++ leaves that division
  // undefined; here the quotient stays INT_MIN and the remainder is 0. A double out of range is
  // cut to the width in use, so beside an int 3e9 becomes INT32_MIN and 5 rem 3e9 is 0. The text
  // "3e9" does the same in add: -2147483648 + 1.5 is -2147483646.5. Shift count -1 on an int64
  // means 63.
  Check({
      {"push.i -2147483648\npush.i -1", "div.i.i", 'i', Num(-2147483648.0)},
      {"push.i -2147483648\npush.i -1", "rem.i.i", 'i', Num(-2147483648.0)},
      {"push.i -2147483648\npush.i -1", "mod.i.i", 'i', Num(0)},
      {"push.l -9223372036854775808\npush.l -1", "div.l.l", 'l', I64(kI64Min)},
      {"push.l -9223372036854775808\npush.i -1", "rem.i.l", 'l', I64(kI64Min)},
      {"push.l -9223372036854775808\npush.l -1", "mod.l.l", 'l', I64(0)},
      {"push.i -2147483648\npush.d -1", "rem.d.i", 'd', Num(-2147483648.0)},
      // NaN and out-of-range doubles truncate to the most negative integer.
      {"push.d nan\npush.d -1", "rem.d.d", 'd', Num(-9223372036854775808.0)},
      {"push.d 1e300\npush.i 1", "rem.i.d", 'd', Num(-9223372036854775808.0)},
      {"push.i 5\npush.d 3e9", "rem.d.i", 'd', Num(0)},  // 5 / INT32_MIN
      {"push.d 1e300\npush.i 1", "shl.i.d", 'd', Num(0)},
      {"push.d -1e300\npush.i 0", "shr.i.d", 'd', Num(-9223372036854775808.0)},
      {"push.d 3e9\npush.s \"ab\"", "mul.s.d", 's', Str("")},  // the count is INT32_MIN
      {"push.d 1.5\npush.s \"3e9\"", "add.s.d", 'd', Num(-2147483646.5)},
      {"push.l 9223372036854775807\npush.l 2", "mul.l.l", 'l', I64(-2)},
      {"push.i 2147483647\npush.i -1", "sub.i.i", 'i', Num(-2147483648.0)},
      {"push.l -9223372036854775808\npush.i 1", "sub.i.l", 'l', I64(kI64Max)},
      {"push.l -1\npush.l -1", "shl.l.l", 'l', I64(kI64Min)},
      {"push.l -9223372036854775808\npush.l 63", "shr.l.l", 'l', I64(-1)},
      {"push.l -9223372036854775808\npush.l 63", "shr.l.l imm=0x8000", 'l', I64(kI64Max)},
  });
}

// With runtime errors suppressed the operator goes on to its own interpreter
// error for a string that did not parse; the texts name where the string was.
TEST_F(OperatorsTest, AStringThatDoesNotParseIsThenAnInterpreterError) {
  // Holds the complete listing in one string, unlike the table rows above, because these cases are
  // run without Check.
  struct Case {
    const char* source;
    // Compared as a whole, so the operand number matters: div says ":1:" for a string variable on
    // the right, but gives no number for a raw string or for one on the left.
    const char* message;
  };
  const Case cases[] = {
      {"push.d 1\npush.s \"x\"\nsub.s.d", "DoSub :: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\nconv.s.v\ndiv.v.d",
       "DoDiv :1: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\ndiv.s.d", "DoDiv :: Execution Engine - Cannot operate on string type"},
      {"push.s \"x\"\nconv.s.v\npush.d 1\ndiv.d.v",
       "DoDiv :: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\nconv.s.v\nrem.v.d",
       "DoRem :1: Execution Engine - Cannot operate on string type"},
      {"push.s \"x\"\npush.d 1\nrem.d.s", "DoRem :: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\nmod.s.d", "DoMod :: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\nand.s.d", "DoAnd :: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\nor.s.d", "DoOr :: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\nxor.s.d", "DoXor :: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\nshl.s.d", "DoShl :: Execution Engine - Cannot operate on string type"},
      {"push.d 1\npush.s \"x\"\nshr.s.d", "DoShr :: Execution Engine - Cannot operate on string type"},
      {"push.s \"x\"\nneg.s.s", "DoNeg :: Execution Engine - Cannot operate on string type"},
      {"push.s \"x\"\nconv.s.v\nnot.v.v", "DoNot :: Execution Engine - Cannot operate on string type"},
  };
  // The listings go into one loader state and are committed together; the index of an entry then
  // matches the index of its case.
  std::vector<int32_t> entries;
  // exit.i ends the listing after the operator, so no result is returned and the hook's message is
  // the thing to check.
  for (const Case& c : cases) entries.push_back(Game().AddCode("case", Format("%s\nexit.i", c.source)));
  Game().Commit();
  // Static because the hook is a plain function pointer: a lambda that captured a local string
  // could not be converted to one.
  static std::string recorded;
  const VMErrorHook previous = VM_SetErrorHook([](VMExecContext*, const char* message) {
    // Keeps the first message, so a later report in the same run cannot replace the one that the
    // operator gave.
    if (recorded.empty()) recorded = message;
  });
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(cases[i].source);
    // Emptied before each run, or the hook would hold on to the previous case's message.
    recorded.clear();
    // Cleared here so that the check after the run proves that this case, and not an earlier one,
    // set the pending error.
    Error_SetPending(false);
    {
      // While this is alive, the runtime error from the failed parse does not leave the run, and
      // the operator gets as far as its own interpreter error. Without it the hook would not see
      // the text expected here.
      ErrorSuppressScope quiet;
      Run(entries[i]);
    }
    // A plain comparison also catches the case of no report at all, since the string is then still
    // empty.
    EXPECT_EQ(recorded, cases[i].message);
    // Suppressing the runtime error does not hide it: the failed conversion must still be recorded
    // as pending.
    EXPECT_TRUE(Error_Pending());
  }
  // Hook and pending flag are shared with the tests that run later, so both are put back.
  VM_SetErrorHook(previous);
  Error_SetPending(false);
}

}  // namespace
