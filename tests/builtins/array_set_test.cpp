// The array built-ins that reverse ranges, join arrays and treat them as sets
// (equality by value hash, first occurrences kept in the order met), called
// by name through the built-in table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array_walk_test_support.h"
#include "builtins/array_ops.h"

namespace {

using array_walk_test::ElemsArray;
using array_walk_test::ArrayWalkTest;
using array_walk_test::CallWith;
using array_walk_test::Describe;
using array_walk_test::Drop;
using array_walk_test::Elem;
using convert_test::Contains;

using Arrays = std::vector<std::vector<Elem>>;

// Adds a shorthand for calls that take only arrays and numbers, since the set built-ins call no
// functions.
class ArraySetTest : public ArrayWalkTest {
 protected:
  // A call over arrays followed by numbers.
  std::string Over(const char* name, const Arrays& arrays, const std::vector<double>& numbers = {}) {
    // Arrays come first and numbers after them, which fits both the joins (arrays only) and the
    // range forms (one array, then offset and length).
    std::vector<RValue> args;
    for (const auto& a : arrays) args.push_back(ElemsArray(a));
    for (double d : numbers) args.push_back(Real(d));
    return Text(name, std::move(args));
  }
};

TEST_F(ArraySetTest, UniqueKeepsFirstOccurrencesByHash) {
  // 1.9 hashes as 1, so it counts as a repeat of the 1 before it. Both booleans hash to 0, so true
  // and false fall together, and a boolean falls together with the number 0; whichever came first
  // is kept. Going backward, {-1, -4} meets 3, 2, 2, 1, so "first" follows the walk and not the
  // index.
  const struct {
    const char* label;
    std::vector<Elem> array;
    std::vector<double> range;
    const char* expected;
  } cases[] = {
      {"numbers hash truncated", {1, 1.9, 2, "a", "a"}, {}, "[1,2,\"a\"]"},
      {"both bools hash to 0", {Elem::Bool(true), Elem::Bool(false)}, {}, "[true]"},
      {"a bool and 0", {0, Elem::Bool(true)}, {}, "[0]"},
      {"order of first meeting", {3, 1, 3, 2, 1}, {}, "[3,1,2]"},
      {"texts by content", {"x", "y", "x"}, {}, "[\"x\",\"y\"]"},
      {"empty", {}, {}, "[]"},
      {"range", {1, 2, 2, 3, 1}, {1, 3}, "[2,3]"},
      {"backward range", {1, 2, 2, 3}, {-1, -4}, "[3,2,1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Over("array_unique", {c.array}, c.range), c.expected) << c.label;
}

TEST_F(ArraySetTest, UniqueExtWritesBackIntoTheRange) {
  // The kept elements are written from the start of the range in walking order, and the result is
  // their count. [3,3,4,3] keeps 3 and 4, stored at 0 and 1, while places 2 and 3 hold what they
  // had. Backward, 3, 2 and 1 go to places 3, 2 and 1, so place 0 still has its old 1.
  const struct {
    const char* label;
    std::vector<Elem> array;
    std::vector<double> range;
    const char* result;
    const char* after;
  } cases[] = {
      {"whole array", {3, 3, 4, 3}, {}, "2", "[3,4,4,3]"},
      {"texts keep their references", {"a", "b", "a", "c"}, {}, "3", "[\"a\",\"b\",\"c\",\"c\"]"},
      {"range", {9, 1, 1, 2, 9}, {1, 3}, "2", "[9,1,2,2,9]"},
      {"backward", {1, 2, 2, 3}, {-1, -4}, "3", "[1,1,2,3]"},
      {"empty range", {1, 1}, {2}, "0", "[1,1]"},
  };
  for (const auto& c : cases) {
    std::string after;
    // InPlace gives the call's result as text and puts the array's text into after.
    EXPECT_EQ(InPlace("array_unique_ext", c.array, c.range, &after), c.result) << c.label;
    EXPECT_EQ(after, c.after) << c.label;
  }
}

TEST_F(ArraySetTest, ReverseAndReverseExt) {
  // The two forms differ on a backward range. array_reverse reverses the order walked: {-1, -4}
  // walks 4, 3, 2, 1 and gives [1,2,3,4]. array_reverse_ext swaps the places covered, so the
  // direction makes no difference: {2, -2} covers places 2 and 1 just as {1, 2} does, and both
  // leave [1,3,2,4].
  const struct {
    const char* label;
    std::vector<Elem> array;
    std::vector<double> range;
    const char* reversed;     // array_reverse
    const char* count;        // array_reverse_ext
    const char* inPlace;      // the array after array_reverse_ext
  } cases[] = {
      {"whole", {1, 2, 3, 4}, {}, "[4,3,2,1]", "4", "[4,3,2,1]"},
      {"middle", {1, 2, 3, 4}, {1, 2}, "[3,2]", "2", "[1,3,2,4]"},
      {"backward range gives ascending order", {1, 2, 3, 4}, {-1, -4}, "[1,2,3,4]", "4", "[4,3,2,1]"},
      {"backward part", {1, 2, 3, 4}, {2, -2}, "[2,3]", "2", "[1,3,2,4]"},
      {"odd count keeps the middle", {1, 2, 3}, {}, "[3,2,1]", "3", "[3,2,1]"},
      {"texts", {"a", "b"}, {}, "[\"b\",\"a\"]", "2", "[\"b\",\"a\"]"},
      {"empty range", {1, 2}, {2}, "[]", "0", "[1,2]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Over("array_reverse", {c.array}, c.range), c.reversed) << c.label;
    std::string after;
    EXPECT_EQ(InPlace("array_reverse_ext", c.array, c.range, &after), c.count) << c.label;
    EXPECT_EQ(after, c.inPlace) << c.label;
  }
}

TEST_F(ArraySetTest, ConcatUnionIntersection) {
  // array_concat keeps repeats, array_union drops them by hash: 1.5 and 1 share a hash, so only
  // the 1.5 met first stays. array_intersection takes its order from the first array, gives each
  // element once however often it occurs, and needs it in all the other arrays, which is why {1,
  // 2}, {2}, {1} leaves nothing.
  const struct {
    const char* name;
    Arrays arrays;
    const char* expected;
  } cases[] = {
      {"array_concat", {{1}, {2, 3}, {}}, "[1,2,3]"},
      {"array_concat", {{"a"}, {"a", 1}}, "[\"a\",\"a\",1]"},
      {"array_concat", {{}, {}}, "[]"},
      {"array_union", {{1, 2}, {2, 3}}, "[1,2,3]"},
      {"array_union", {{3, 3}, {1.5, 1}, {"a", 3}}, "[3,1.5,\"a\"]"},
      {"array_union", {{}, {}}, "[]"},
      {"array_intersection", {{1, 2, 2, 3}, {2, 3}, {3, 2, 5}}, "[2,3]"},
      {"array_intersection", {{1, 2, 3}, {3, 3, 1}}, "[1,3]"},
      {"array_intersection", {{1, 2}, {2}, {1}}, "[]"},
      {"array_intersection", {{"x", "y"}, {"y"}}, "[\"y\"]"},
      {"array_intersection", {{}, {1}}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Over(c.name, c.arrays), c.expected) << c.name;
}

TEST_F(ArraySetTest, ArgumentErrors) {
  // Too few arguments give undefined, while an argument of the wrong kind gives an empty array.
  // The first wrong argument is the one named: array_concat reports 1, although argument 2 is a
  // number too.
  ExpectErrors({
      {"array_concat", [] { return std::vector<RValue>{ElemsArray({1})}; },
       "array_concat :: needs at least 2 arguments to operate on", "undefined"},
      {"array_concat", [] { return std::vector<RValue>{ElemsArray({1}), Real(2), Real(3)}; },
       "array_concat :: argument 1 is not an array", "[]"},
      {"array_union", [] { return std::vector<RValue>{}; },
       "array_union :: needs at least 2 arguments to operate on", "undefined"},
      {"array_union", [] { return std::vector<RValue>{ElemsArray({1}), Real(2)}; },
       "array_union :: argument 1 is not an array", "[]"},
      {"array_intersection", [] { return std::vector<RValue>{ElemsArray({1}), Real(5)}; },
       "array_intersection :: argument 1 is not an array", "[]"},
      {"array_intersection", [] { return std::vector<RValue>{Real(1), ElemsArray({1})}; },
       "array_intersection :: argument 0 is not an array", "[]"},
      {"array_unique", [] { return std::vector<RValue>{Real(1)}; }, "array_unique :: argument 0 is not an array",
       "[]"},
      {"array_reverse", [] { return std::vector<RValue>{Real(1)}; }, "array_reverse :: argument 0 is not an array",
       "[]"},
      {"array_reverse_ext", [] { return std::vector<RValue>{Real(1)}; },
       "array_reverse_ext :: argument 0 is not an array", "0"},
  });
}

TEST_F(ArraySetTest, ArraysWithoutARecordEndTheWalkEmpty) {
  RValue none;
  // The value's kind is array but its record pointer is null, so a check of the kind alone would
  // let it through to a null record.
  RValue_SetArray(&none, nullptr);
  // The elements already gathered are dropped as well: the result is [] and not [1].
  EXPECT_EQ(Text("array_concat", {ElemsArray({1}), none}), "[]");
  // The array after the one without a record doesn't count either, so the 2 is missing.
  EXPECT_EQ(Text("array_union", {ElemsArray({1}), none, ElemsArray({2})}), "[]");
  EXPECT_EQ(Text("array_intersection", {ElemsArray({1}), none}), "[]");
  EXPECT_EQ(Text("array_unique", {none}), "[]");
  EXPECT_EQ(Text("array_reverse_ext", {none}), "0");
}

TEST_F(ArraySetTest, ImmutableArrays) {
  RValue a = ElemsArray({2, 1, 2});
  // The flag sits on the shared record, so it holds for the copies passed as arguments too.
  a.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;
  for (const char* name : {"array_unique_ext", "array_reverse_ext"}) {
    const std::string errors = Errors(name, {a});
    EXPECT_TRUE(Contains(errors, std::string(name) + " :: argument 0 cannot be an immutable array")) << errors;
  }
  // Both refused calls must have left the elements in place.
  EXPECT_EQ(Describe(a), "[2,1,2]");
  // The forms that make a new array read immutable arrays.
  EXPECT_EQ(Text("array_unique", {a}), "[2,1]");
  EXPECT_EQ(Text("array_reverse", {a}), "[2,1,2]");
  // The same record is passed twice, so it is read as both the first and the second source.
  EXPECT_EQ(Text("array_concat", {a, a}), "[2,1,2,2,1,2]");
}

TEST_F(ArraySetTest, NewArraysTakeTheCurrentArrayOwner) {
  CScriptObject* owner = Plain();
  // Shared state that the built-ins read when they make an array; it has to be set before the
  // calls.
  Array_State().currentArrayOwner = owner;
  for (const char* name : {"array_unique", "array_reverse"}) {
    RValue r = CallWith(name, self_, {ElemsArray({1, 2})});
    // An assertion that stops the test, because the next line follows pRefArray, which is
    // meaningful only for an array.
    ASSERT_EQ(RValue_GetKind(&r), VALUE_ARRAY) << name;
    EXPECT_EQ(r.pRefArray->pCreator, owner) << name;
  }
  RValue r = CallWith("array_union", self_, {ElemsArray({1}), ElemsArray({2})});
  ASSERT_EQ(RValue_GetKind(&r), VALUE_ARRAY);
  EXPECT_EQ(r.pRefArray->pCreator, owner);
  // Put back so that arrays made in later tests don't take this test's object as their owner.
  Array_State().currentArrayOwner = nullptr;
}

}  // namespace
