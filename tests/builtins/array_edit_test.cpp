// The array built-ins that create, compare, copy, resize, edit, sort and
// shuffle arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "builtins/array_ops.h"
#include "core/merge_sort.h"
#include "core/random.h"
#include "ds/ds_value.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "vm/calls.h"
#include "vm/compare_epsilon.h"

namespace {

using array_test::ArrayBuiltinTest;

// ---- Creation and comparison -------------------------------------------------

TEST_F(ArrayBuiltinTest, Create) {
  // With only a count, the slots are filled with the number 0. A negative count and a call without
  // arguments both give an empty array and no crash on the absent fill value.
  EXPECT_EQ(Show(Call("array_create", {Real(3)})), "[0,0,0]");
  EXPECT_EQ(Show(Call("array_create", {Real(-1)})), "[]");
  EXPECT_EQ(Show(Call("array_create", {})), "[]");
  EXPECT_EQ(Show(Call("array_create", {Real(2), Str("s")})), "['s','s']");
  RValue inner = Nums({1});
  // The fill value goes into each slot as it is, with no deep copy, so a later change to the inner
  // array would show through both slots and through inner itself.
  const RValue two = Call("array_create", {Real(2), inner});
  ASSERT_EQ(Show(two), "[[1],[1]]");
  // Both slots refer to the same record.
  EXPECT_EQ(two.pRefArray->pElements[0].pRefArray, inner.pRefArray);
  EXPECT_EQ(two.pRefArray->pElements[1].pRefArray, inner.pRefArray);
}

TEST_F(ArrayBuiltinTest, Equals) {
  // Checks on each use that the built-in answers with a real boolean, not just a number that
  // happens to be 0 or 1, before handing the answer on.
  auto equals = [&](RValue a, RValue b) {
    const RValue r = Call("array_equals", {a, b});
    EXPECT_EQ(r.kind, VALUE_BOOL);
    return r.val != 0.0;
  };
  // The nested arrays are separate records, so equality here has to come from comparing contents
  // at each level, not from comparing pointers.
  EXPECT_TRUE(equals(Values({Real(1), Nums({2, 3})}), Values({Real(1), Nums({2, 3})})));
  EXPECT_FALSE(equals(Values({Real(1), Nums({2, 3})}), Values({Real(1), Nums({2, 4})})));
  // Numbers are compared with a tolerance: a difference of 0.000001 still counts as equal, while
  // 0.001 on the next line does not.
  EXPECT_TRUE(equals(Nums({1}), Nums({1.000001})));
  EXPECT_FALSE(equals(Nums({1}), Nums({1.001})));
  EXPECT_FALSE(equals(Nums({1}), Nums({1, 2})));
  EXPECT_TRUE(equals(Values({Str("a")}), Values({Str("a")})));
  // Values of different kinds are unequal. The string is not converted to a number for the
  // comparison.
  EXPECT_FALSE(equals(Values({Str("a")}), Values({Real(0)})));

  std::string errors = ErrorsOfCall("array_equals", {Nums({1})});
  EXPECT_NE(errors.find("array_equals :: takes 2 arguments"), std::string::npos) << errors;
  errors = ErrorsOfCall("array_equals", {Nums({1}), Real(1)});
  EXPECT_NE(errors.find(" :: argument 1 is not an array"), std::string::npos) << errors;
}

TEST_F(ArrayBuiltinTest, DeepCompareEndsOnArraysThatHoldThemselves) {
  RValue a = Nums({1});
  RValue b = Nums({1});
  // After this push a is [1, a], and b is built the same way. A plain recursive comparison would
  // go down slot 1 forever, so the call below returns 0 only if the comparison has a way to stop
  // on cycles.
  Array_Push(a.pRefArray, &a);
  Array_Push(b.pRefArray, &b);
  EXPECT_EQ(Array_DeepCompare(a.pRefArray, b.pRefArray), 0);
  // c has the same self-holding shape as a but starts with 2, so the difference in slot 0 must
  // still be found.
  RValue c = Nums({2});
  Array_Push(c.pRefArray, &c);
  EXPECT_NE(Array_DeepCompare(a.pRefArray, c.pRefArray), 0);
  // Nesting deeper than the limit counts as unequal instead of running out
  // of stack.
  RValue deepA = Nums({});
  RValue deepB = Nums({});
  RValue x = deepA, y = deepB;
  // Each round pushes a fresh empty array into the innermost one of each chain and then steps into
  // it, so deepA and deepB keep pointing at the outermost level. The two chains have the same
  // shape all the way down, which leaves depth as the only reason for the comparison to report a
  // difference.
  for (int32_t i = 0; i < kArrayCompareMaxDepth + 10; ++i) {
    RValue nx = Nums({}), ny = Nums({});
    Array_Push(x.pRefArray, &nx);
    Array_Push(y.pRefArray, &ny);
    x = nx;
    y = ny;
  }
  EXPECT_NE(Array_DeepCompare(deepA.pRefArray, deepB.pRefArray), 0);
}

// ---- array_copy and array_resize ---------------------------------------------------

TEST_F(ArrayBuiltinTest, CopyPositionsAndOverlap) {
  // A destination index of -1 on three elements means position 2, so 8 overwrites the 3 and 9
  // extends the array. In the overlapping case the copy runs from the last pair to the first: slot
  // 3 gets 5, slot 2 gets 4, then slot 1 reads the new 5 and slot 0 the new 4, giving
  // [4,5,4,5,4,5]. Copying first to last would give [2,3,4,5,4,5]. A source index equal to the
  // source length leaves nothing to copy.
  const struct {
    const char* label;
    std::vector<double> dest;
    double destIndex;
    bool sameArray;
    std::vector<double> src;
    double srcIndex, length;
    const char* expected;
  } cases[] = {
      {"negative dest index grows", {1, 2, 3}, -1, false, {8, 9}, 0, 2, "[1,2,8,9]"},
      {"same array, last pair first", {0, 1, 2, 3, 4, 5}, 0, true, {}, 2, 4, "[4,5,4,5,4,5]"},
      {"same array, moving up", {0, 1, 2, 3}, 1, true, {}, 0, 3, "[0,0,1,2]"},
      {"backward source range", {0, 0, 0}, 0, false, {1, 2, 3, 4}, 3, -2, "[4,3,0]"},
      {"gap past the end", {1}, 3, false, {7}, 0, 1, "[1,0,0,7]"},
      {"empty range does nothing", {1}, 0, false, {7}, 1, 5, "[1]"},
  };
  for (const auto& c : cases) {
    RValue dest = Nums(c.dest);
    // Passing the same value for both arguments makes source and destination one record, which is
    // what lets the copy read slots it has already written.
    RValue src = c.sameArray ? dest : Nums(c.src);
    // The empty string means that no error was raised, so the empty range has to be accepted
    // quietly as well as leave the array alone.
    EXPECT_EQ(ErrorsOfCall("array_copy", {dest, Real(c.destIndex), src, Real(c.srcIndex), Real(c.length)}), "")
        << c.label;
    EXPECT_EQ(Show(dest), c.expected) << c.label;
  }
}

TEST_F(ArrayBuiltinTest, CopyMessages) {
  RValue frozen = Nums({1});
  // The flag sits on the shared record, not on the value, so each RValue that refers to this array
  // sees it as immutable.
  frozen.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;
  std::string errors = ErrorsOfCall("array_copy", {Nums({}), Real(0), Nums({})});
  EXPECT_NE(errors.find("array_copy :: takes 5 arguments"), std::string::npos) << errors;
  errors = ErrorsOfCall("array_copy", {frozen, Real(0), Nums({2}), Real(0), Real(1)});
  EXPECT_NE(errors.find(" :: argument 0 cannot be an immutable array"), std::string::npos) << errors;
  // The refusal has to come before any write: the 2 from the source must not have reached slot 0.
  EXPECT_EQ(Show(frozen), "[1]");
  errors = ErrorsOfCall("array_copy", {Nums({}), Real(0), Real(3), Real(0), Real(1)});
  EXPECT_NE(errors.find(" :: argument 2 is not an array"), std::string::npos) << errors;
  // An immutable source is fine.
  RValue dest = Nums({});
  EXPECT_EQ(ErrorsOfCall("array_copy", {dest, Real(0), frozen, Real(0), Real(1)}), "");
  EXPECT_EQ(Show(dest), "[1]");
}

TEST_F(ArrayBuiltinTest, ResizeReleasesWhatItCutsOff) {
  RValue s = Str("held");
  // Counts are checked relative to this starting value, so the test does not depend on how many
  // references the helper itself keeps.
  const int32_t before = s.pRefString->count;
  RValue a = Values({Real(1), s, s});
  EXPECT_EQ(s.pRefString->count, before + 2);
  Call("array_resize", {a, Real(1)});
  EXPECT_EQ(Show(a), "[1]");
  // Cutting from three elements to one drops two slots that held the string, and each must give
  // its reference back. A higher count here would mean a leak, a lower one a double release.
  EXPECT_EQ(s.pRefString->count, before);
  // Growing again must fill the new slots with 0 and not bring back the strings that were cut off.
  Call("array_resize", {a, Real(3)});
  EXPECT_EQ(Show(a), "[1,0,0]");
  // A negative size is treated as 0 and empties the array.
  Call("array_resize", {a, Real(-4)});
  EXPECT_EQ(Show(a), "[]");
}

// ---- Push, pop, shift, insert, delete -------------------------------------------

TEST_F(ArrayBuiltinTest, PushPopShift) {
  RValue a = Nums({1});
  Call("array_push", {a, Real(2), Real(3)});
  EXPECT_EQ(Show(a), "[1,2,3]");
  // A push with no values is a valid call that changes nothing.
  Call("array_push", {a});
  EXPECT_EQ(Show(a), "[1,2,3]");
  // From [1,2,3] the pop takes 3 and the shift takes 1, leaving [2]. The next shift takes the last
  // element, after which both calls answer undefined and the length stays at 0 instead of going
  // below it.
  EXPECT_EQ(Call("array_pop", {a}).val, 3.0);
  EXPECT_EQ(Call("array_shift", {a}).val, 1.0);
  EXPECT_EQ(Show(a), "[2]");
  EXPECT_EQ(Call("array_shift", {a}).val, 2.0);
  EXPECT_EQ(Call("array_pop", {a}).kind, VALUE_UNDEFINED);
  EXPECT_EQ(Call("array_shift", {a}).kind, VALUE_UNDEFINED);
  EXPECT_EQ(a.pRefArray->length, 0);

  // A popped or shifted string is the result's own reference.
  RValue s = Str("x");
  const int32_t before = s.pRefString->count;
  RValue b = Values({s, s});
  const RValue popped = Call("array_pop", {b});
  const RValue shifted = Call("array_shift", {b});
  EXPECT_EQ(popped.pRefString, s.pRefString);
  EXPECT_EQ(shifted.pRefString, s.pRefString);
  EXPECT_EQ(s.pRefString->count, before + 2);  // the two results, kept by the fixture

  RValue frozen = Nums({1});
  frozen.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;
  for (const char* name : {"array_push", "array_pop", "array_shift"}) {
    std::vector<RValue> args = {frozen};
    // The push gets a value to add, so that a push that was wrongly let through would show up in
    // the contents check after the loop.
    if (std::string(name) == "array_push") args.push_back(Real(2));
    const std::string errors = ErrorsOfCall(name, args);
    EXPECT_NE(errors.find(" :: argument 0 cannot be an immutable array"), std::string::npos)
        << errors;
  }
  EXPECT_EQ(Show(frozen), "[1]");
}

TEST_F(ArrayBuiltinTest, Insert) {
  // Index -1 on three elements means position 2, so the 9 goes in before the 3. Index 5 on two
  // elements first fills positions 2 to 4 with 0. An index equal to the length appends, and one
  // that reaches back past the start, like -7 on two elements, is held at 0. Several values go in
  // as a block in argument order.
  const struct {
    std::vector<double> start;
    double index;
    std::vector<double> values;
    const char* expected;
  } cases[] = {
      {{1, 2, 3}, -1, {9}, "[1,2,9,3]"},
      {{1, 2}, 5, {9}, "[1,2,0,0,0,9]"},
      {{1, 2}, 0, {8, 9}, "[8,9,1,2]"},
      {{1, 2}, 2, {9}, "[1,2,9]"},
      {{1, 2}, -7, {9}, "[9,1,2]"},
  };
  for (const auto& c : cases) {
    RValue a = Nums(c.start);
    std::vector<RValue> args = {a, Real(c.index)};
    for (double v : c.values) args.push_back(Real(v));
    Call("array_insert", args);
    EXPECT_EQ(Show(a), c.expected) << "index " << c.index;
  }
  // An array and an index alone are refused: at least one value to insert is required.
  const std::string errors = ErrorsOfCall("array_insert", {Nums({1}), Real(0)});
  EXPECT_NE(errors.find("array_insert :: takes at least 3 arguments."), std::string::npos) << errors;
}

TEST_F(ArrayBuiltinTest, Delete) {
  // A negative number deletes backwards from the index, itself included: 2, -2 removes positions 2
  // and 1. For 10, -2 the result is that of counting back from position 4, just past the end, so
  // only position 3 goes. Ranges are cut off at the end (-1, 5 removes just the last element),
  // fractions are truncated (1.7, 1.9 acts as 1, 1), and -10 is held at the first position.
  const struct {
    double index, number;
    const char* expected;
  } cases[] = {
      {1, 2, "[0,3]"},      {2, -2, "[0,3]"},   {10, -2, "[0,1,2]"}, {-1, 5, "[0,1,2]"},
      {0, 0, "[0,1,2,3]"},  {0, 99, "[]"},      {1.7, 1.9, "[0,2,3]"}, {-10, 1, "[1,2,3]"},
  };
  for (const auto& c : cases) {
    // The array is edited in place, so each case needs a fresh one.
    RValue a = Nums({0, 1, 2, 3});
    Call("array_delete", {a, Real(c.index), Real(c.number)});
    EXPECT_EQ(Show(a), c.expected) << c.index << ", " << c.number;
  }
  RValue s = Str("gone");
  const int32_t before = s.pRefString->count;
  RValue a = Values({Real(0), s, Real(2)});
  Call("array_delete", {a, Real(1), Real(1)});
  // The deleted slot must release its string, and closing the gap by moving the 2 down must not
  // touch the count again.
  EXPECT_EQ(s.pRefString->count, before);
  const std::string errors = ErrorsOfCall("array_delete", {a, Real(0)});
  EXPECT_NE(errors.find("array_delete :: takes 3 arguments."), std::string::npos) << errors;
}

// ---- Sorting --------------------------------------------------------------------

// A comparator over built-in rows: the sort calls it through the method call.
int g_compareCalls = 0;
// The array that the editing comparator resizes. It must point at a live array whenever that
// comparator runs, and the test that sets it clears it again after the sort.
RValue* g_growWhileSorting = nullptr;

void F_TestCompare(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ++g_compareCalls;
  // The difference: below 1 it truncates to 0 (equal).
  const double d = argc >= 2 ? args[0].val - args[1].val : 0.0;
  RValue_SetReal(result, d);
}

// A comparator that grows and shrinks the array being sorted on every call.
void F_TestCompareEditing(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefArray* a = g_growWhileSorting->pRefArray;
  // Growing can move the slots to new storage, and cutting down to one element releases the
  // others. A sort that kept pointers into the array across a comparator call would then read
  // slots that no longer exist.
  Array_Resize(a, a->length + 3);
  Array_Resize(a, 1);
  RValue_SetReal(result, argc >= 2 ? args[0].val - args[1].val : 0.0);
}

// A comparator whose first call throws to a handler outside the sort (what
// a caught throw leaves: the handler found, the frames up to it unwound).
void F_TestCompareThrowing(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ++g_compareCalls;
  vm::g_exception_state.handler_found = true;
  // The difference is taken the other way round, so this comparator asks for descending order. If
  // the sort acted on the answer after the throw, the array would change and the test would
  // notice.
  RValue_SetReal(result, argc >= 2 ? args[1].val - args[0].val : 0.0);
}

// Registers the three comparators as two-argument built-ins before each test and zeroes the call
// counter, which is a global and would otherwise carry its total over from the test before.
class ArraySortTest : public ArrayBuiltinTest {
 protected:
  void SetUp() override {
    ArrayBuiltinTest::SetUp();
    BuiltinFunction_Add("test_compare", F_TestCompare, 2);
    BuiltinFunction_Add("test_compare_editing", F_TestCompareEditing, 2);
    BuiltinFunction_Add("test_compare_throwing", F_TestCompareThrowing, 2);
    g_compareCalls = 0;
  }
  // Looks the built-in up by name and wraps its index in a method value, the form in which a
  // script would pass a function. A bare index is a separate kind of argument, tried in the
  // comparator test below.
  RValue Comparator(const char* name) {
    RValue v;
    EXPECT_TRUE(VM_MakeFunctionMethod(BuiltinFunction_Find(name), &v));
    return v;
  }
};

TEST_F(ArraySortTest, AscendingAndDescending) {
  RValue a = Nums({3, 1, 2});
  // A boolean second argument picks the direction: true for ascending, false for descending.
  Call("array_sort", {a, Bool(true)});
  EXPECT_EQ(Show(a), "[1,2,3]");
  Call("array_sort", {a, Bool(false)});
  EXPECT_EQ(Show(a), "[3,2,1]");

  RValue words = Values({Str("b"), Str("c"), Str("a")});
  Call("array_sort", {words, Bool(true)});
  EXPECT_EQ(Show(words), "['a','b','c']");

  RValue frozen = Nums({2, 1});
  frozen.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;
  const std::string errors = ErrorsOfCall("array_sort", {frozen, Bool(true)});
  EXPECT_NE(errors.find(" :: argument 0 cannot be an immutable array"), std::string::npos) << errors;
  EXPECT_EQ(Show(frozen), "[2,1]");
}

// An array of numbers only is sorted without the kind dispatch; the order
// must be the one the general comparison gives, near-equal values, NaN and
// infinities included, in both directions, for short arrays and for long
// ones (sorted by key when no two numbers lie within the tolerance, by the
// merge otherwise).
TEST_F(ArraySortTest, NumbersAloneSortAsTheGeneralComparisonDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several values here tie under the tolerance without being identical, such as 0.0, -0.0 and
  // -1e-300, or 1 with its two neighbours. For those the input order decides, so a sort by plain
  // magnitude would give a different result.
  const std::vector<double> near = {0.0, -0.0, 1.0, 1.0 + 1e-7, 1.0 - 1e-7, 2.5, -3.0, inf, -inf, nan, 1e300, -1e-300};
  const std::vector<double> apart = {0.0, -0.0, 1.0, 2.5, -3.0, inf, -inf, 1e300, -1e300, 7.0, 1e-3, -1e-3};
  std::vector<double> apart_and_nan = apart;
  apart_and_nan.push_back(nan);
  // Two numbers within the tolerance, drawn often enough that one group of
  // near numbers passes what is sorted group by group.
  const std::vector<double> twins = {1.0, 1.0 + 1e-7, 1.0 - 1e-7};
  // Numbers further apart than the tolerance that share every bit of their
  // keys but the lowest few (large numbers a few hundred steps apart), with a
  // near pair beside them.
  const std::vector<double> large = {1e10, 1e10 + 0.001, 1e10 + 0.002, 1e10 - 0.001, 5.0, 5.0 + 1e-7};
  // planted: one number near 1 at position 1, between the numbers a long
  // array's first look samples, so only the full order check finds it.
  // spread: no pool, numbers drawn over [-spread, spread) (0.05 for 20,000
  // numbers: most neighbours within the tolerance, groups of a few to tens).
  struct Case {
    const std::vector<double>* pool;
    int length;
    int trials;
    bool planted;
    double spread;
  };
  const Case cases[] = {{&near, 37, 40, false, 0},      {&near, 2000, 3, false, 0},
                        {&apart, 37, 10, false, 0},     {&apart, 1500, 4, false, 0},
                        {&apart, 5000, 2, false, 0},    {&apart_and_nan, 3000, 2, false, 0},
                        {&apart, 3000, 2, true, 0},     {&twins, 9000, 1, false, 0},
                        {nullptr, 20000, 2, false, 0.05}, {nullptr, 3000, 2, false, 1.0},
                        {&large, 3000, 2, false, 0}};
  const double e = vm::Compare_Epsilon();
  // A fixed seed makes each run sort the same data, so a reported trial and position can be
  // reproduced.
  uint32_t seed = 12345;
  for (const Case& test : cases) {
    for (int trial = 0; trial < test.trials; ++trial) {
      std::vector<double> values;
      for (int i = 0; i < test.length; ++i) {
        // A linear congruential step that relies on unsigned wraparound at 32 bits. The low bits
        // of such a generator repeat after short periods, which is why the pool index below is
        // taken from the upper 16.
        seed = seed * 1103515245u + 12345u;
        if (test.pool != nullptr) {
          values.push_back((*test.pool)[(seed >> 16) % test.pool->size()]);
        } else {
          // Dividing by 2 to the 31st and subtracting 1 maps the seed to [-1, 1): 0 gives -1 and
          // 2147483648 gives 0. With a spread of 0.05, 20,000 numbers share a width of 0.1, an
          // average gap of about 0.000005.
          values.push_back(test.spread * (static_cast<double>(seed) / 2147483648.0 - 1.0));
        }
      }
      if (test.planted) values[1] = 1.0 + 1e-7;
      for (bool ascending : {true, false}) {
        // What the general comparison gives, on values tagged with their input
        // position (the sort is stable).
        std::vector<std::pair<double, int>> expected;
        for (int i = 0; i < static_cast<int>(values.size()); ++i) expected.emplace_back(values[i], i);
        MergeSort(expected.data(), expected.size(), [&](const auto& x, const auto& y) {
          RValue a, b;
          RValue_SetReal(&a, x.first);
          RValue_SetReal(&b, y.first);
          const int c = RValue_Compare(&a, &b, e);
          // Descending order negates the comparison instead of reversing the finished result. Ties
          // therefore stay in input order in both directions, whereas a reversal would turn them
          // round.
          return ascending ? c : -c;
        });
        RValue array = Nums(values);
        Call("array_sort", {array, Bool(ascending)});
        // Stops the test on a wrong length, since the loop below reads as many slots as there were
        // input values.
        ASSERT_EQ(array.pRefArray->length, static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) {
          const double got = array.pRefArray->pElements[i].val;
          const double want = expected[i].first;
          // The sign is checked separately because 0.0 == -0.0 would let swapped zeros pass. Two
          // NaNs are accepted whatever their signs.
          EXPECT_TRUE((std::isnan(got) && std::isnan(want)) || std::signbit(got) == std::signbit(want))
              << "length " << test.length << " trial " << trial << " position " << i;
          // NaN is not equal to itself, so the exact check is skipped where one is expected. Where
          // a number is expected, a NaN in its place still fails here.
          if (!std::isnan(want)) {
            EXPECT_EQ(got, want) << "length " << test.length << " trial " << trial << " position " << i;
          }
        }
      }
    }
  }
}

// Numbers whose flags words differ take the path that moves whole values:
// the order is the same as for the plain numbers, and each flags word stays
// with its number.
TEST_F(ArraySortTest, NumbersWithTheirOwnFlagsSortAsPlainNumbersDo) {
  // The values at positions 1, 3, 5 and 11 are all 1 or within 1e-9 of it, so they test that ties
  // keep their input order on this path too.
  const std::vector<double> values = {5, 1.0 + 1e-9, 3, 1.0, -2, 1.0 - 1e-9,
                                      4, 3,          9, 0,   7,  1,
                                      8, 6,          2, 3,   11, 10};
  for (bool ascending : {true, false}) {
    RValue plain = Nums(values);
    RValue tagged = Nums(values);
    // Each flags word records the input position of its number. Ascending, the smallest value -2
    // comes first and must still carry 4, the position it started from.
    for (int32_t i = 0; i < tagged.pRefArray->length; ++i) tagged.pRefArray->pElements[i].flags = static_cast<uint32_t>(i);
    Call("array_sort", {plain, Bool(ascending)});
    Call("array_sort", {tagged, Bool(ascending)});
    for (size_t i = 0; i < values.size(); ++i) {
      const RValue& p = plain.pRefArray->pElements[i];
      const RValue& t = tagged.pRefArray->pElements[i];
      EXPECT_EQ(p.val, t.val) << i;
      EXPECT_EQ(p.flags, 0u) << i;
      EXPECT_EQ(values[t.flags], t.val) << "the flags travel with their number, position " << i;
      EXPECT_EQ(t.kind, static_cast<uint32_t>(VALUE_REAL));
    }
  }
}

TEST_F(ArraySortTest, ErrorInTheComparisonLeavesEveryValueOnce) {
  RValue s = Str("s");
  const int32_t before = s.pRefString->count;
  RValue unset;
  RValue_SetUnset(&unset);
  std::vector<RValue> values;
  // Positions 5, 18 and 31 are unset, the other odd positions hold the string and the other even
  // ones a number. With 40 values there are strings, numbers and unset values on both sides of
  // most points where the sort can be interrupted.
  for (int i = 0; i < 40; ++i) values.push_back(i % 13 == 5 ? unset : (i % 2 ? s : Real(i)));
  RValue a = Values(values);
  const std::string errors = ErrorsOfCall("array_sort", {a, Bool(true)});
  EXPECT_NE(errors.find("Cannot compare unset variables"), std::string::npos) << errors;
  EXPECT_EQ(a.pRefArray->length, 40);
  int32_t held = 0;
  // Recounts the string slots: 20 odd positions less 5 and 31, which are unset, makes 18.
  for (int i = 0; i < 40; ++i) held += (i % 13 != 5 && i % 2) ? 1 : 0;
  // A sort that stops halfway may leave the values in some mixed order, but a string slot lost or
  // written twice would move the count away from those 18 references.
  EXPECT_EQ(s.pRefString->count, before + held);
}

TEST_F(ArraySortTest, ComparatorOrdersAndKeepsEqualsInOrder) {
  // Values less than 1 apart compare equal (the answer is truncated) and
  // keep their order.
  RValue a = Nums({4, 2.1, 2, 0, 4.1, 2.2});
  Call("array_sort", {a, Comparator("test_compare")});
  EXPECT_EQ(Show(a), "[0,2.1,2,2.2,4,4.1]");
  EXPECT_GT(g_compareCalls, 0);

  // A number is a function index, not an ascending flag.
  RValue b = Nums({3, 1, 2});
  Call("array_sort", {b, Real(BuiltinFunction_Find("test_compare"))});
  EXPECT_EQ(Show(b), "[1,2,3]");

  // A string is not looked up as a function name. It is refused, and the array keeps its order.
  const std::string errors = ErrorsOfCall("array_sort", {b, Str("nope")});
  EXPECT_NE(errors.find(" :: argument 1 is neither a method or a function"), std::string::npos) << errors;
  EXPECT_EQ(Show(b), "[1,2,3]");
}

TEST_F(ArraySortTest, ComparatorThatResizesTheArrayReadsNoFreedSlot) {
  std::vector<RValue> values;
  // 37 and 50 have no common factor, so this gives each number from 0 to 49 once, starting 0, 37,
  // 24. Sorted, each value equals its own position, which is what the last check relies on.
  for (int i = 0; i < 50; ++i) values.push_back(Real((i * 37) % 50));
  RValue a = Values(values);
  g_growWhileSorting = &a;
  Call("array_sort", {a, Comparator("test_compare_editing")});
  // The pointer refers to a local of this test and must not outlive it.
  g_growWhileSorting = nullptr;
  // The comparator leaves the array cut to one element, so a length of 50 shows that the sort puts
  // its full result back whatever was done to the array meanwhile.
  ASSERT_EQ(a.pRefArray->length, 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(a.pRefArray->pElements[i].val, i);
}

TEST_F(ArraySortTest, ComparatorThatThrowsEndsTheSortAndLeavesTheArray) {
  for (int n : {2, 5, 40}) {
    std::vector<double> values;
    // 7 shares no factor with 2, 5 or 40, so the values are all different and no tie can hide a
    // move. For 5 they are 0, 2, 4, 1, 3.
    for (int i = 0; i < n; ++i) values.push_back((i * 7) % n);
    RValue a = Nums(values);
    const std::string before = Show(a);
    g_compareCalls = 0;
    Call("array_sort", {a, Comparator("test_compare_throwing")});
    EXPECT_TRUE(Exception_HandlerFound());
    // Clears the handler flag set by the comparator. Otherwise the next size would start with an
    // exception already marked as found.
    Exception_ResetState();
    // Exactly one call means that the sort looks at the exception state after each comparison and
    // asks for no second one.
    EXPECT_EQ(g_compareCalls, 1) << n << " values";
    EXPECT_EQ(Show(a), before) << n << " values";
  }
}

// ---- Shuffling --------------------------------------------------------------------

TEST_F(ArrayBuiltinTest, ShuffleDrawsEightSwapsPerElement) {
  Random_SetSeed(77);
  RValue a = Nums({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Offset 2 and length 5 pick the values 2 to 6, which come back shuffled in a new array.
  const RValue shuffled = Call("array_shuffle", {a, Real(2), Real(5)});
  EXPECT_EQ(Show(a), "[0,1,2,3,4,5,6,7,8,9]");  // the source is untouched
  // 5 elements: 8 x 5 swaps of two draws each.
  Random_SetSeed(77);
  // Skips the 80 draws that the shuffle should use, so next is the 81st number for this seed.
  // Running the shuffle from the same seed and drawing once more must give that number, which
  // fails if the shuffle draws more or fewer times.
  for (int i = 0; i < 80; ++i) Random_NextUInt32();
  const uint32_t next = Random_NextUInt32();
  Random_SetSeed(77);
  Call("array_shuffle", {a, Real(2), Real(5)});
  EXPECT_EQ(Random_NextUInt32(), next);

  ASSERT_EQ(shuffled.pRefArray->length, 5);
  std::vector<double> got;
  for (int32_t i = 0; i < 5; ++i) got.push_back(shuffled.pRefArray->pElements[i].val);
  // Sorting the result removes the random order and leaves the check that each of the five values
  // is present once.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<double>{2, 3, 4, 5, 6}));

  // The same seed gives the same shuffle.
  Random_SetSeed(77);
  const RValue again = Call("array_shuffle", {a, Real(2), Real(5)});
  EXPECT_EQ(Show(again), Show(shuffled));

  // A length of -1 from offset 0 covers just position 0, and a length of 0 gives an empty array.
  EXPECT_EQ(Show(Call("array_shuffle", {a, Real(0), Real(-1)})), "[0]");
  EXPECT_EQ(Show(Call("array_shuffle", {a, Real(4), Real(0)})), "[]");
  const std::string errors = ErrorsOfCall("array_shuffle", {Real(1)});
  EXPECT_NE(errors.find(" :: argument 0 is not an array"), std::string::npos) << errors;
}

TEST_F(ArrayBuiltinTest, ShuffleExtWorksInPlaceOnTheRange) {
  Random_SetSeed(5);
  RValue a = Nums({0, 1, 2, 3, 4, 5, 6, 7});
  Call("array_shuffle_ext", {a, Real(5), Real(-3)});  // positions 3..5
  const RefArray* r = a.pRefArray;
  // Positions 2 and 6 border the range on either side, so an error of one in either limit could
  // move them.
  EXPECT_EQ(r->pElements[0].val, 0.0);
  EXPECT_EQ(r->pElements[2].val, 2.0);
  EXPECT_EQ(r->pElements[6].val, 6.0);
  std::vector<double> block = {r->pElements[3].val, r->pElements[4].val, r->pElements[5].val};
  std::sort(block.begin(), block.end());
  EXPECT_EQ(block, (std::vector<double>{3, 4, 5}));

  RValue b = Nums({0, 1, 2, 3});
  // A length of 0 is an empty range and leaves the array as it was; it does not mean the whole
  // array.
  Call("array_shuffle_ext", {b, Real(2), Real(0)});
  EXPECT_EQ(Show(b), "[0,1,2,3]");
}

// ---- First and last ---------------------------------------------------------------

TEST_F(ArrayBuiltinTest, FirstAndLast) {
  RValue a = Nums({4, 5, 6});
  a.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;  // allowed
  EXPECT_EQ(Call("array_first", {a}).val, 4.0);
  EXPECT_EQ(Call("array_last", {a}).val, 6.0);
  // An empty array has no first or last element, and both calls answer undefined without raising
  // an error.
  EXPECT_EQ(Call("array_first", {Nums({})}).kind, VALUE_UNDEFINED);
  EXPECT_EQ(Call("array_last", {Nums({})}).kind, VALUE_UNDEFINED);
  const std::string errors = ErrorsOfCall("array_last", {Str("x")});
  EXPECT_NE(errors.find(" :: argument 0 is not an array"), std::string::npos) << errors;
}

}  // namespace
