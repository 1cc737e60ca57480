// The typed loop the benchmark runs, and the typed forms of conv, add, sub
// and set it is made of (only as much as typed loops need), with the fast
// local store in its fast and slow cases.
#include <gtest/gtest.h>

#include "gamekit/sample_listings.h"

#include <string>

#include "interpreter_fixture.h"
#include "value/ref_array.h"
#include "vm/variables.h"

namespace {

using interp_test::ExpectReal;
using interp_test::Format;
using interp_test::InterpreterTest;

// Runs listings made of typed instructions and checks both the value and the kind that come back.
// The fixture tests run whole loops and local stores through RunSource, while the table tests
// build a new loader state per row and call VM_Execute directly. In a two-type suffix the type of
// the right operand, pushed last, comes first: add.i.l adds an int to an int64 that was pushed
// before it.
class TypedTest : public InterpreterTest {};

TEST_F(TypedTest, TheBenchmarkLoopCounts) {
  RValue r = RunSource(gamekit::CountingLoopListing(1000));
  ExpectReal(r, 1000);
}

// n counts from 10 down to 0. The body runs ten times; the eleventh test finds 0 > 0 false and bf
// leaves the loop with n at 0.
TEST_F(TypedTest, AnIntLoopThroughConversions) {
  RValue r = RunSource(R"(
          push.i.e 10
          conv.i.v
          pop.v.v local.n
    top:  push.l.v n
          conv.v.i
          push.i.e 0
          set.i.i gt
          bf done
          push.l.v n
          conv.v.i
          push.i.e 1
          sub.i.i
          conv.i.v
          pop.v.v local.n
          b top
    done: push.l.v n
          ret.v
  )");
  ExpectReal(r, 0);
}

struct ValueCase {
  // Includes the ret. An int or double returned raw comes back as a real, so an int64 result goes
  // through conv.l.v and ret.v to keep its kind.
  const char* source;
  uint32_t kind;
  double value;
};

// A double converts to int by dropping the fraction, so 2.7 gives 2 and -2.7 gives -2, and NaN
// gives the most negative int. To bool it is true above 0.5, so 0.6 is true and 0.5 itself is
// false.
TEST(Typed, ArithmeticAndConversionResults) {
  const ValueCase cases[] = {
      {"push.i 2147483647\npush.i.e 1\nadd.i.i\nret.i", VALUE_REAL, -2147483648.0},  // int wraps
      {"push.l 5\npush.i.e 2\nadd.i.l\nconv.l.v\nret.v", VALUE_INT64, 7},
      {"push.d 1.5\npush.i.e 2\nadd.i.d\nret.d", VALUE_REAL, 3.5},
      {"push.i.e 7\nconv.i.v\npush.d 0.5\nsub.d.v\nret.v", VALUE_REAL, 6.5},
      {"push.d 2.7\nconv.d.i\nret.i", VALUE_REAL, 2},
      {"push.d -2.7\nconv.d.i\nret.i", VALUE_REAL, -2},
      {"push.d nan\nconv.d.i\nret.i", VALUE_REAL, -2147483648.0},
      {"push.d 0.6\nconv.d.b\nret.b", VALUE_BOOL, 1},
      {"push.d 0.5\nconv.d.b\nret.b", VALUE_BOOL, 0},
      {"push.i 3\nconv.i.l\nconv.l.v\nret.v", VALUE_INT64, 3},
      {"push.b 1\nconv.b.v\nret.v", VALUE_BOOL, 1},
      {"push.i.e 4\nconv.i.v\nconv.v.d\nret.d", VALUE_REAL, 4},
      {"push.f 1.5\nconv.f.v\nret.v", VALUE_REAL, 1.5},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.source);
    gamekit::LoaderState game;
    const int32_t index = game.AddCode("typed", c.source);
    game.Commit();
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(game.Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_GetKind(result), c.kind);
    // A flag left over from whatever was on the stack before would show up here.
    EXPECT_EQ(result.flags, 0u);
    if (c.kind == VALUE_INT64) {
      EXPECT_EQ(result.v64, static_cast<int64_t>(c.value));
    } else {
      EXPECT_DOUBLE_EQ(result.val, c.value);
    }
  }
}

TEST(Typed, ComparisonsUseTheEpsilon) {
  struct Compare {
    const char* left;
    const char* right;  // pushed after left
    // Right type first, as in the instruction: l.i compares an int on the left with an int64 on
    // the right.
    const char* types;
    const char* kind;
    int expected;
  };
  const Compare cases[] = {
      {"push.d 1.0", "push.d 1.000001", "d.d", "eq", 1},  // within 0.00001
      {"push.d 1.0", "push.d 1.0001", "d.d", "eq", 0},
      {"push.d 1.0", "push.d 1.000001", "d.d", "lt", 0},
      {"push.d 1.0", "push.d 1.0001", "d.d", "lt", 1},
      {"push.d inf", "push.d inf", "d.d", "eq", 1},
      {"push.d nan", "push.d 1", "d.d", "ne", 0},  // NaN: every test false
      {"push.i 3", "push.i 4", "i.i", "le", 1},
      {"push.i 3", "push.l 3", "l.i", "ge", 1},
      {"push.i.e 5\nconv.i.v", "push.i 5", "i.v", "eq", 1},  // the set.i.v fast form
      {"push.i.e 5\nconv.i.v", "push.i 6", "i.v", "lt", 1},
      {"push.l 5\nconv.l.v", "push.i 6", "i.v", "lt", 1},  // int64 variable: the general form
  };
  for (const Compare& c : cases) {
    const std::string source = Format("%s\n%s\nset.%s %s\nret.b", c.left, c.right, c.types, c.kind);
    SCOPED_TRACE(source);
    gamekit::LoaderState game;
    const int32_t index = game.AddCode("compare", source);
    game.Commit();
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(game.Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_GetKind(result), VALUE_BOOL);
    EXPECT_DOUBLE_EQ(result.val, c.expected);
  }
}

// The number in the message names the operand: 1 is the right one, on top of the stack, and 2 the
// left one below it.
TEST(Typed, OperandKindErrorsNameTheOperand) {
  gamekit::LoaderState game;
  RValue undefined;
  RValue_SetUndefined(&undefined);
  const int32_t id = game.VariableId("u");
  // The variable is set to undefined explicitly, so that reading it succeeds and the error comes
  // from the operator that uses it.
  Variable_Global_Set(id, VARIABLE_NO_INDEX, &undefined);
  const int32_t right = game.AddCode("right", "push.i.e 1\npush.v global.u\nadd.v.i\nexit.i");
  const int32_t left = game.AddCode("left", "push.v global.u\npush.i.e 1\nadd.i.v\nexit.i");
  const int32_t conv = game.AddCode("conv", "push.v global.u\nconv.v.i\nexit.i");
  game.Commit();
  auto errors = [&](int32_t index) {
    return interp_test::ErrorsOf(
        [&] { VM_Execute(game.Code(index), nullptr, nullptr, nullptr, nullptr, 0, nullptr); });
  };
  EXPECT_NE(errors(right).find("DoAdd :1: undefined value"), std::string::npos);
  EXPECT_NE(errors(left).find("DoAdd :2: undefined value"), std::string::npos);
  EXPECT_NE(errors(conv).find("DoConv :1: illegal undefined/null use"), std::string::npos);
}

// The indexed store takes the value first and the index last, so b[3] becomes 5. The final sum is
// b[3] plus the last value of a: 5 + 2 = 7.
TEST_F(TypedTest, FastLocalStoreInItsSlowCases) {
  RValue r = RunSource(R"(
    push.i.e 1
    conv.i.v
    pop.v.v local.a        ; a new local: created by the slow path
    push.s "text"
    conv.s.v
    pop.v.v local.a        ; a string over a number
    push.i.e 2
    conv.i.v
    pop.v.v local.a        ; a number over a string (released)
    push.i.e 5
    conv.i.v
    push.i.e 3
    pop.v.v local.b[]      ; an indexed store: b becomes an array
    push.i.e 3
    push.v local.b[]
    push.l.v a
    add.v.v
    ret.v
  )");
  ExpectReal(r, 7);
}

}  // namespace
