// The dynamic mode of the operators: numeric (mul, sub, div, mod, add mode
// 2), additive (add mode 1), 32-bit integer (and, or, xor, shl, shr with and
// without the unsigned flag), neg and not, the mode values that fall back to
// the typed mode, and the ReferenceErrors of unset operands.
#include <gtest/gtest.h>

#include <limits>

#include "ops_test_support.h"

namespace {

using ops_test::Bool;
using ops_test::Err;
using ops_test::Num;
using ops_test::RefErr;
using ops_test::Str;
using ops_test::kNaN;

// Feeds tables of operand pushes plus one instruction to Check, which runs each row as its own
// program and compares the value or error text it leaves. Operands are pushed left first, so the
// right one is on top and comes first in the type suffix: "mul.d.s" has a string on the left and a
// double on the right. A dynamic result is expected as stack type 'v', apart from the logical
// not's 'b', while rows that fall back to typed mode expect a plain type such as 'i', 'd' or 's'.
// Check commits the game, so a test calls it once with all its rows.
class DynamicOpsTest : public ops_test::OpsTest {};

// The result takes the sign of the left operand: -7.5 divided by 2 truncates to -3, and -7.5 -
// (-6) leaves -1.5. A finite left side survives an infinite divisor unchanged, while a zero
// divisor of either sign gives NaN. The last row shows that a numeric string is converted first:
// "7" mod 4 is 3.
TEST_F(DynamicOpsTest, ModWithInfinitiesAndZeros) {
  Check({
      {"push.d 5\npush.d inf", "mod.d.d mode=1", 'v', Num(5)},
      {"push.d 5\npush.d -inf", "mod.d.d mode=1", 'v', Num(5)},
      {"push.d inf\npush.d 5", "mod.d.d mode=1", 'v', Num(kNaN)},
      {"push.d 0\npush.d 5", "mod.d.d mode=1", 'v', Num(0)},
      {"push.d 5\npush.d 0", "mod.d.d mode=1", 'v', Num(kNaN)},
      {"push.d 5\npush.d -0", "mod.d.d mode=1", 'v', Num(kNaN)},
      {"push.d nan\npush.d 5", "mod.d.d mode=1", 'v', Num(kNaN)},
      {"push.d 5\npush.d nan", "mod.d.d mode=1", 'v', Num(kNaN)},
      {"push.d -7.5\npush.d 2", "mod.d.d mode=1", 'v', Num(-1.5)},
      {"push.s \"7\"\npush.i 4", "mod.i.s mode=1", 'v', Num(3)},
  });
}

// Undefined counts as 0 here rather than NaN, so undefined * 3 is 0, and null - 3 is -3. Dynamic
// division works on doubles even for integer operands: 3 / 2 as int64 is 1.5, while the typed
// "div.i.i mode=3" cuts 7 / 2 to 3. Mode 2 is numeric for add alone; for mul it is a typed mode,
// which is why 3 and "ab" give a repeated string.
TEST_F(DynamicOpsTest, NumericOperatorsConvertWithToNumber) {
  Check({
      {"push.s \"6\"\npush.i 7", "mul.i.s mode=1", 'v', Num(42)},
      {"push.s \" 12 \"\npush.d 2", "mul.d.s mode=1", 'v', Num(24)},
      {"push.s \"12px\"\npush.d 1", "mul.d.s mode=1", 'v', Num(kNaN)},
      {"push.v global.undef\npush.d 3", "mul.d.v mode=1", 'v', Num(0)},
      {"push.v global.nul\npush.d 3", "sub.d.v mode=1", 'v', Num(-3)},
      {"push.v global.bool_1\npush.v global.i32_7", "sub.v.v mode=1", 'v', Num(-6)},
      {"push.v global.i64_5\npush.i 2", "div.i.v mode=1", 'v', Num(2.5)},
      {"push.s \"0x10\"\npush.d 2", "div.d.s mode=1", 'v', Num(8)},
      {"push.d 1\npush.d 0", "div.d.d mode=1", 'v', Num(std::numeric_limits<double>::infinity())},
      {"push.l 3\npush.l 2", "div.l.l mode=1", 'v', Num(1.5)},
      {"push.v global.arr\npush.d 1", "mul.d.v mode=1", 'v', Num(kNaN)},
      {"push.s \"1\"\npush.d 2", "add.d.s mode=2", 'v', Num(3)},
      {"push.s \"\"\npush.s \"\"", "add.s.s mode=2", 'v', Num(0)},
      // Other mode values select the typed mode.
      {"push.d 3\npush.s \"ab\"", "mul.s.d mode=2", 's', Str("ababab")},
      {"push.i 7\npush.i 2", "div.i.i mode=3", 'i', Num(3)},
      {"push.i 7\npush.i 2", "rem.i.i mode=1", 'i', Num(3)},  // rem has no dynamic mode
  });
}

// Whether an operand turns into text or a number depends on the other side. Undefined next to "a"
// becomes "undefined", but next to 1 it counts as 0 and the sum is 1; likewise a true bool is
// "true" beside a string and 1 beside a number. A string whose record holds no text still makes
// the add a concatenation and contributes nothing.
TEST_F(DynamicOpsTest, AddModeOneConcatenatesWhenEitherSideIsAString) {
  Check({
      {"push.s \"1\"\npush.d 2", "add.d.s mode=1", 'v', Str("12")},
      {"push.d 1\npush.d 2", "add.d.d mode=1", 'v', Num(3)},
      {"push.d 0.1\npush.s \"x\"", "add.s.d mode=1", 'v', Str("0.1x")},
      {"push.d 1e21\npush.s \"\"", "add.s.d mode=1", 'v', Str("1e+21")},
      {"push.v global.undef\npush.s \"a\"", "add.s.v mode=1", 'v', Str("undefineda")},
      {"push.v global.nul\npush.s \"\"", "add.s.v mode=1", 'v', Str("null")},
      {"push.b 1\npush.s \"\"", "add.s.b mode=1", 'v', Str("true")},
      {"push.v global.i32_7\npush.s \"\"", "add.s.v mode=1", 'v', Str("7")},
      {"push.v global.cstr\npush.d 1", "add.d.v mode=1", 'v', Str("const1")},
      {"push.d 2\npush.v global.cstr", "add.v.d mode=1", 'v', Str("2const")},
      {"push.v global.notext\npush.s \"a\"", "add.s.v mode=1", 'v', Str("a")},
      {"push.v global.bool_1\npush.d 1", "add.d.v mode=1", 'v', Num(2)},
      {"push.v global.undef\npush.d 1", "add.d.v mode=1", 'v', Num(1)},
      {"push.d 1\npush.d 2", "add.d.d mode=3", 'd', Num(3)},  // typed
  });
}

// Operands are truncated and wrapped to 32 bits before the operation: 4294967296.5 becomes 0 and
// 2147483648 becomes -2147483648. Shift counts use their low five bits, so 33 shifts by 1. The
// 0x8000 flag makes shr read the left side as unsigned: -16 is 4294967280, and a quarter of that
// is 1073741820. Unlike mul and div, these operators stay dynamic for modes 2 and 7 too.
TEST_F(DynamicOpsTest, IntegerOperatorsWorkOnThirtyTwoBits) {
  Check({
      {"push.d -1\npush.d 0", "shr.d.d imm=0x8000 mode=1", 'v', Num(4294967295.0)},
      {"push.d -1\npush.d 0", "shr.d.d mode=1", 'v', Num(-1)},
      {"push.d -16\npush.d 2", "shr.d.d mode=1", 'v', Num(-4)},
      {"push.d -16\npush.d 2", "shr.d.d imm=0x8000 mode=1", 'v', Num(1073741820)},
      {"push.d -16\npush.d -30", "shr.d.d mode=1", 'v', Num(-4)},  // the count is 2
      {"push.d 1\npush.d 33", "shl.d.d mode=1", 'v', Num(2)},
      {"push.d 1\npush.d 31", "shl.d.d mode=1", 'v', Num(-2147483648.0)},
      {"push.d 4294967296.5\npush.d 0", "or.d.d mode=1", 'v', Num(0)},
      {"push.d 2147483648\npush.d 0", "or.d.d mode=1", 'v', Num(-2147483648.0)},
      {"push.s \"0xFFFFFFFF\"\npush.d 0", "or.d.s mode=1", 'v', Num(-1)},
      {"push.s \"12\"\npush.d 10", "and.d.s mode=2", 'v', Num(8)},
      {"push.d 5\npush.d 3", "xor.d.d mode=7", 'v', Num(6)},
      {"push.v global.undef\npush.d 5", "or.d.v mode=1", 'v', Num(5)},
      {"push.d -1.5\npush.d 0", "or.d.d mode=1", 'v', Num(-1)},
      {"push.d nan\npush.d 1", "or.d.d mode=1", 'v', Num(1)},
  });
}

// For neg, mode 1 negates and mode 2 only converts to a number, so "3" gives -3 and then 3. For
// not, mode 1 is logical and mode 2 is bitwise: 4294967296 wraps to 0, whose complement is -1. The
// number check treats 0 and -0 as equal, so the row that negates undefined does not pin the sign
// of zero.
TEST_F(DynamicOpsTest, NegAndNot) {
  Check({
      {"push.s \"3\"", "neg.s.s mode=1", 'v', Num(-3)},
      {"push.s \"3\"", "neg.s.s mode=2", 'v', Num(3)},
      {"push.d nan", "neg.d.d mode=1", 'v', Num(kNaN)},
      {"push.v global.undef", "neg.v.v mode=1", 'v', Num(0)},
      {"push.i 4", "neg.i.i mode=2", 'v', Num(4)},
      {"push.i 4", "neg.i.i mode=3", 'i', Num(-4)},  // typed
      // Logical not of the truth value: a bool item.
      {"push.s \"\"", "not.s.s mode=1", 'b', Bool(true)},
      {"push.s \"a\"", "not.s.s mode=1", 'b', Bool(false)},
      {"push.d nan", "not.d.d mode=1", 'b', Bool(true)},
      {"push.d 0", "not.d.d mode=1", 'b', Bool(true)},
      {"push.i 0", "not.i.i mode=1", 'b', Bool(true)},
      {"push.v global.obj", "not.v.v mode=1", 'b', Bool(false)},
      {"push.v global.undef", "not.v.v mode=1", 'b', Bool(true)},
      {"push.v global.nul", "not.v.v mode=1", 'b', Bool(true)},
      {"push.v global.bool_1", "not.v.v mode=1", 'b', Bool(false)},
      // An int64 is true when nonzero (its bits read as a double would be a
      // NaN for -8).
      {"push.v global.i64_m8", "not.v.v mode=1", 'b', Bool(false)},
      {"push.v global.i32_7", "not.v.v mode=1", 'b', Bool(false)},
      {"push.v global.arr", "not.v.v mode=1", 0, Err("unhandled type (2) for JS_ToBoolean")},
      // Bitwise not through ToInt32: a number.
      {"push.d 5", "not.d.d mode=2", 'v', Num(-6)},
      {"push.s \"-1\"", "not.s.s mode=2", 'v', Num(0)},
      {"push.d 4294967296", "not.d.d mode=2", 'v', Num(-1)},
  });
}

// The caught message must match in full, which makes the wording itself part of the test: mode 1
// of add says "before '+' operator" and mode 2 only "before '+'". The mul rows expect "lhs"
// whichever side is unset.
TEST_F(DynamicOpsTest, UnsetOperandsThrowReferenceErrors) {
  const char* unset = "call.i ops_unset 0";
  // The unset value comes from a call, since no push makes one. Calling before the push puts it on
  // the left ("d.v"), calling after puts it on the right ("v.d"). The result type is 0 because
  // error rows ignore it.
  Check({
      {"call.i ops_unset 0\npush.d 1", "mul.d.v mode=1", 0,
       RefErr("could not find lhs variable on multiply")},
      {"push.d 1\ncall.i ops_unset 0", "mul.v.d mode=1", 0,
       RefErr("could not find lhs variable on multiply")},
      {"call.i ops_unset 0\npush.d 1", "sub.d.v mode=1", 0,
       RefErr("could not find variable before '-'")},
      {"push.d 1\ncall.i ops_unset 0", "sub.v.d mode=1", 0,
       RefErr("could not find variable after '-'")},
      {"push.d 1\ncall.i ops_unset 0", "div.v.d mode=1", 0,
       RefErr("could not find lhs variable on div")},
      {"call.i ops_unset 0\npush.d 1", "mod.d.v mode=1", 0,
       RefErr("could not find lhs variable on mod")},
      {"call.i ops_unset 0\npush.d 1", "add.d.v mode=1", 0,
       RefErr("could not find variable before '+' operator")},
      {"push.d 1\ncall.i ops_unset 0", "add.v.d mode=1", 0,
       RefErr("could not find variable after '+' operator")},
      {"call.i ops_unset 0\npush.d 1", "add.d.v mode=2", 0,
       RefErr("could not find variable before '+'")},
      {"push.d 1\ncall.i ops_unset 0", "add.v.d mode=2", 0,
       RefErr("could not find variable after '+'")},
      {"call.i ops_unset 0\npush.d 1", "and.d.v mode=1", 0,
       RefErr("could not find variable before '&'")},
      {"push.d 1\ncall.i ops_unset 0", "or.v.d mode=1", 0,
       RefErr("could not find variable after '|'")},
      {"call.i ops_unset 0\npush.d 1", "or.d.v mode=1", 0,
       RefErr("could not find variable before '|'")},
      {"call.i ops_unset 0\npush.d 1", "xor.d.v mode=1", 0,
       RefErr("could not find variable before '^'")},
      {"push.d 1\ncall.i ops_unset 0", "shl.v.d mode=1", 0,
       RefErr("could not find variable after '<<'")},
      {"call.i ops_unset 0\npush.d 1", "shr.d.v mode=1", 0,
       RefErr("could not find variable before '>>'")},
      {unset, "neg.v.v mode=1", 0, RefErr("could not find lhs variable in unary-")},
      {unset, "neg.v.v mode=2", 0, RefErr("could not find lhs variable in unary - #2")},
      {unset, "not.v.v mode=1", 0, RefErr("could not find lhs variable in logical not")},
      {unset, "not.v.v mode=2", 0, RefErr("could not find lhs variable in binary not")},
  });
}

}  // namespace
