// The array built-ins that search a range and call a function for its
// elements, called by name through the built-in table with native methods as
// the functions - among them functions that grow, shrink or empty the very
// array being walked.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "array_walk_test_support.h"
#include "builtins/array_ops.h"
#include "vm/compare_epsilon.h"

namespace {

using array_walk_test::ElemsArray;
using array_walk_test::ArrayWalkTest;
using array_walk_test::CallWith;
using array_walk_test::Describe;
using array_walk_test::Drop;
using array_walk_test::Elem;
using array_walk_test::MethodOver;
using convert_test::Contains;

// What the callbacks saw: "element@position" per call.
std::vector<std::string> g_log;
// The array value the resizing callbacks change.
RValue* g_walked = nullptr;

// Writes the arguments joined by "@", so a reduce call with accumulator 1, element 2 and index 1
// is logged as "1@2@1", and a call with one argument has no "@".
void Log(int32_t argc, const RValue* args) {
  std::string line = argc > 0 ? Describe(args[0]) : "";
  for (int32_t i = 1; i < argc; ++i) line += "@" + Describe(args[i]);
  g_log.push_back(line);
}

// Strictly greater, so the 5 in {5, 6, 7} is logged but isn't a match. Like the other number
// callbacks it reads val directly and needs numeric elements.
void GreaterThan5(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Log(argc, args);
  RValue_SetBool(result, args[0].val > 5);
}
// array_foreach also uses this one: a false for an odd element must not end its walk.
void IsEven(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Log(argc, args);
  RValue_SetBool(result, std::fmod(args[0].val, 2.0) == 0.0);
}
void LessThan3(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Log(argc, args);
  RValue_SetBool(result, args[0].val < 3);
}
// args[0] is the accumulator and args[1] the element; the index in args[2] is only logged.
void Add(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Log(argc, args);
  RValue_SetReal(result, args[0].val + args[1].val);
}
void Double(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Log(argc, args);
  RValue_SetReal(result, args[0].val * 2);
}
void Square(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Log(argc, args);
  RValue_SetReal(result, args[0].val * args[0].val);
}

// ---- Callbacks that change the walked array --------------------------------------

// Each reads its element argument after the change: a slot handed over without
// a reference of its own would be freed (or moved) by then.
void ShrinkToOne(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The resize comes before the log on purpose, so that Log reads the element after the array has
  // let it go. g_walked must point at the walked array by now.
  Array_ResizeReleasing(g_walked->pRefArray, 1);
  Log(argc, args);
  RValue_SetBool(result, true);
}
void Empty(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Leaves no elements at all, so even position 0 is gone for the rest of the walk.
  Array_ResizeReleasing(g_walked->pRefArray, 0);
  Log(argc, args);
  RValue_SetBool(result, true);
}
void GrowByOne(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue z;
  z.flags = 0;
  RValue_InitString(&z, "zz");
  Array_Push(g_walked->pRefArray, &z);
  // Drops only this function's hold on the string; the array still shows "zz" after the walk.
  RValue_Free(&z);
  Log(argc, args);
  RValue_SetBool(result, true);
}
// The compiled-entry form receives pointers to its arguments.
RValue* ShrinkToOneCompiled(CScriptObject*, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // The same change as ShrinkToOne, made through the other calling form, which must protect its
  // arguments just as well.
  Array_ResizeReleasing(g_walked->pRefArray, 1);
  std::vector<RValue> seen;
  // Log wants values lying side by side, while this form has an array of pointers, so the values
  // are gathered first.
  for (int32_t i = 0; i < argc; ++i) seen.push_back(*args[i]);
  Log(argc, seen.data());
  RValue_SetBool(result, true);
  return result;
}

// Makes a method value whose routine is set only in m_compiled, so a call has to go through the
// compiled form and its pointer arguments.
RValue CompiledOver(CompiledRoutine routine) {
  RValue v;
  CMethod* m = RValue_NewMethod(&v);
  m->m_compiled = routine;
  return v;
}

// An empty log gives "", which is how the tables say that the function was not called.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += (s.empty() ? "" : " ") + l;
  return s;
}

// Clears the log, the walked-array pointer and the epsilon around each test, since all three
// outlive a single test.
class ArraySearchTest : public ArrayWalkTest {
 protected:
  void SetUp() override {
    ArrayWalkTest::SetUp();
    g_log.clear();
    g_walked = nullptr;
  }
  void TearDown() override {
    g_log.clear();
    g_walked = nullptr;
    // Done here too, so that a test that stops early after changing the epsilon doesn't alter
    // comparisons in the next one.
    vm::Compare_ResetEpsilon();
    ArrayWalkTest::TearDown();
  }
};

// ---- Searching by value ---------------------------------------------------------------

TEST_F(ArraySearchTest, GetIndexAndContainsOverRanges) {
  // A negative offset counts from the end: -2 in three elements is index 1. A negative length
  // walks down from the offset, so {-1, -3} visits 2, 1, 0 and finds the last 2 first, at index 2,
  // while {1, -2} visits 1 and 0 and gives 0. The index is always a place in the whole array, not
  // in the range.
  const struct {
    const char* label;
    std::vector<Elem> array;
    Elem value;
    std::vector<double> range;  // offset, length when given
    const char* index;
  } cases[] = {
      {"first match", {1, 2, 3, 2}, 2, {}, "1"},
      {"within the epsilon", {1, 2, 3}, 2.000001, {}, "1"},
      {"outside the epsilon", {1, 2, 3}, 2.001, {}, "-1"},
      {"text", {"a", "b"}, "b", {}, "1"},
      {"empty array", {}, 1, {}, "-1"},
      {"from an offset", {2, 1, 2}, 2, {1}, "2"},
      {"negative offset", {2, 1, 2}, 2, {-2}, "2"},
      {"forward length cuts", {1, 2, 3}, 3, {0, 2}, "-1"},
      {"backward finds the last", {2, 1, 2}, 2, {-1, -3}, "2"},
      {"backward from the middle", {2, 1, 2}, 2, {1, -2}, "0"},
  };
  for (const auto& c : cases) {
    // Takes the leading arguments by value and appends the range, so both built-ins get arrays of
    // their own.
    auto args = [&](std::vector<RValue> head) {
      for (double r : c.range) head.push_back(Real(r));
      return head;
    };
    EXPECT_EQ(Text("array_get_index", args({ElemsArray(c.array), array_walk_test::MakeValue(c.value)})), c.index)
        << c.label;
    EXPECT_EQ(Text("array_contains", args({ElemsArray(c.array), array_walk_test::MakeValue(c.value)})),
              std::string(c.index) == "-1" ? "false" : "true")
        << c.label;
  }
}

// 2.005 is 0.005 away from the element 2: inside a tolerance of 0.01, outside the default one. The
// search must read the epsilon at each call, as the second search runs after the reset.
TEST_F(ArraySearchTest, TheMathsEpsilonIsTheTolerance) {
  ASSERT_TRUE(vm::Compare_SetEpsilon(0.01));
  EXPECT_EQ(Text("array_get_index", {ElemsArray({1, 2, 3}), Real(2.005)}), "1");
  vm::Compare_ResetEpsilon();
  EXPECT_EQ(Text("array_get_index", {ElemsArray({1, 2, 3}), Real(2.005)}), "-1");
}

TEST_F(ArraySearchTest, ContainsExt) {
  // With the flag set, each value needs a match of its own. {1, 1} against {1, 2} has two matching
  // elements for two values and is still false, so counting matches wouldn't do; {3} against {3,
  // 3} is true, as one element may serve both. In {1, 1, -2} the flag is followed by offset 1 and
  // length -2, which covers the elements 2 and 1.
  const struct {
    const char* label;
    std::vector<Elem> array, values;
    std::vector<double> rest;  // all flag, offset, length
    const char* expected;
  } cases[] = {
      {"some value", {1, 2, 3}, {2, 3}, {}, "true"},
      {"no value", {1, 2, 3}, {4, 5}, {}, "false"},
      {"all present", {1, 2, 3}, {2, 3}, {1}, "true"},
      {"all: one missing", {1, 1}, {1, 2}, {1}, "false"},
      {"all: one value matched by several elements", {1, 1, 1}, {1}, {1}, "true"},
      {"all: repeated values", {3}, {3, 3}, {1}, "true"},
      {"empty values", {1}, {}, {1}, "true"},
      {"empty values, empty array", {}, {}, {}, "true"},
      {"empty array", {}, {1}, {}, "false"},
      {"all outside the range", {1, 2, 3}, {1, 3}, {1, 1}, "false"},
      {"all in a backward range", {1, 2, 3}, {1, 2}, {1, 1, -2}, "true"},
      {"some in a backward range misses", {1, 2, 3}, {3}, {0, 1, -2}, "false"},
  };
  for (const auto& c : cases) {
    std::vector<RValue> args = {ElemsArray(c.array), ElemsArray(c.values)};
    for (double r : c.rest) args.push_back(Real(r));
    EXPECT_EQ(Text("array_contains_ext", std::move(args)), c.expected) << c.label;
  }
  const std::string errors = Errors("array_contains_ext", {ElemsArray({1}), Real(1)});
  EXPECT_TRUE(Contains(errors, "array_contains_ext :: argument 1 is not an array")) << errors;
}

// ---- Callbacks --------------------------------------------------------------------------

TEST_F(ArraySearchTest, CallbackBuiltinsOverRanges) {
  // The calls column checks where a walk stops as well as its order: array_any over {1, 9, 2}
  // never reaches the 2. New arrays are filled in the order visited, so array_map over {1, -2}
  // doubles 2, then 1, and gives [4,2]. array_copy_while calls the function on the element that
  // ends it but leaves that element out. With nothing to visit, array_any is false and array_all
  // true.
  const struct {
    const char* label;
    const char* name;
    BuiltinHandler function;
    std::vector<Elem> array;
    std::vector<double> rest;  // after the function
    const char* result;
    const char* calls;
  } cases[] = {
      {"find_index", "array_find_index", GreaterThan5, {5, 6, 7}, {}, "1", "5@0 6@1"},
      {"find_index backward", "array_find_index", GreaterThan5, {5, 6, 7}, {-1, -3}, "2", "7@2"},
      {"find_index none", "array_find_index", GreaterThan5, {1, 2}, {}, "-1", "1@0 2@1"},
      {"find_index empty range", "array_find_index", GreaterThan5, {7}, {1}, "-1", ""},
      {"any", "array_any", GreaterThan5, {1, 9, 2}, {}, "true", "1@0 9@1"},
      {"any none", "array_any", GreaterThan5, {1, 2}, {}, "false", "1@0 2@1"},
      {"any empty", "array_any", GreaterThan5, {}, {}, "false", ""},
      {"all", "array_all", GreaterThan5, {6, 7}, {}, "true", "6@0 7@1"},
      {"all stops at the first false", "array_all", GreaterThan5, {6, 1, 7}, {}, "false", "6@0 1@1"},
      {"all empty", "array_all", GreaterThan5, {}, {}, "true", ""},
      {"foreach", "array_foreach", IsEven, {1, 2, 3}, {1}, "undefined", "2@1 3@2"},
      {"foreach backward", "array_foreach", IsEven, {1, 2, 3}, {2, -2}, "undefined", "3@2 2@1"},
      {"filter", "array_filter", IsEven, {1, 2, 3, 4}, {}, "[2,4]", "1@0 2@1 3@2 4@3"},
      {"filter backward", "array_filter", IsEven, {1, 2, 3, 4}, {-1, -4}, "[4,2]", "4@3 3@2 2@1 1@0"},
      {"filter none", "array_filter", IsEven, {1, 3}, {}, "[]", "1@0 3@1"},
      {"map", "array_map", Double, {1, 2, 3}, {}, "[2,4,6]", "1@0 2@1 3@2"},
      {"map backward part", "array_map", Double, {1, 2, 3}, {1, -2}, "[4,2]", "2@1 1@0"},
      {"copy_while", "array_copy_while", LessThan3, {1, 2, 3, 1}, {}, "[1,2]", "1@0 2@1 3@2"},
      {"copy_while backward", "array_copy_while", LessThan3, {1, 2, 3, 1}, {-1, -4}, "[1]", "1@3 3@2"},
  };
  for (const auto& c : cases) {
    // Each row is compared with the whole log, so calls from the row before must go.
    g_log.clear();
    std::vector<RValue> args = {ElemsArray(c.array), MethodOver(c.function)};
    for (double r : c.rest) args.push_back(Real(r));
    EXPECT_EQ(Text(c.name, std::move(args)), c.result) << c.label;
    EXPECT_EQ(Joined(g_log), c.calls) << c.label;
  }
}

TEST_F(ArraySearchTest, ReduceAccumulates) {
  // Without an initial value the first element becomes the accumulator and the calls start at
  // index 1: 1 + 2 = 3, then 3 + 3 = 6. With 10 the calls start at index 0 and give 11, 13, 16.
  // The backward row starts from 0 and adds 3, 2 and 1, with the indices falling from 2 to 0.
  const struct {
    const char* label;
    std::vector<Elem> array;
    std::vector<double> rest;  // initial, offset, length
    const char* result;
    const char* calls;
  } cases[] = {
      {"sum", {1, 2, 3}, {}, "6", "1@2@1 3@3@2"},
      {"initial value", {1, 2, 3}, {10}, "16", "10@1@0 11@2@1 13@3@2"},
      {"empty with initial", {}, {10}, "10", ""},
      {"one element, no call", {4}, {}, "4", ""},
      {"backward range", {1, 2, 3}, {0, -1, -3}, "6", "0@3@2 3@2@1 5@1@0"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    std::vector<RValue> args = {ElemsArray(c.array), MethodOver(Add)};
    for (double r : c.rest) args.push_back(Real(r));
    EXPECT_EQ(Text("array_reduce", std::move(args)), c.result) << c.label;
    EXPECT_EQ(Joined(g_log), c.calls) << c.label;
  }
  // With neither an element nor an initial value there is nothing to return, so this is an error,
  // unlike one element alone, which is returned without a call.
  const std::string errors = Errors("array_reduce", {ElemsArray({}), MethodOver(Add)});
  EXPECT_TRUE(Contains(errors, "array_reduce :: called with both empty array and no initial value")) << errors;
}

TEST_F(ArraySearchTest, FilterExtAndMapExtRewriteInPlace) {
  RValue a = ElemsArray({1, 2, 3, 4});
  // The two matches are packed into the front of the range and counted; the array keeps its
  // length, so the old 3 and 4 remain behind them.
  RValue r = CallWith("array_filter_ext", self_, {a, MethodOver(IsEven)});
  EXPECT_EQ(Describe(r), "2");
  EXPECT_EQ(Describe(a), "[2,4,3,4]");

  RValue b = ElemsArray({1, 2, 3, 4});
  // Visiting 4, 3, 2, 1 keeps 4 and then 2, and the write place moves backward with the walk.
  r = CallWith("array_filter_ext", self_, {b, MethodOver(IsEven), Real(-1), Real(-4)});
  EXPECT_EQ(Describe(r), "2");
  EXPECT_EQ(Describe(b), "[1,2,2,4]");  // written back at 3, 2

  RValue c = ElemsArray({1, 2, 3});
  // Only indices 1 and 2 are doubled; the 1 in front of the offset is left alone.
  r = CallWith("array_map_ext", self_, {c, MethodOver(Double), Real(1)});
  EXPECT_EQ(Describe(r), "2");  // the length minus the offset
  EXPECT_EQ(Describe(c), "[1,4,6]");

  RValue locked = ElemsArray({1});
  // Sets the flag directly on the record, so both rewriting built-ins must refuse before storing
  // anything.
  locked.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;
  for (const char* name : {"array_filter_ext", "array_map_ext"}) {
    const std::string errors = Errors(name, {locked, MethodOver(Double)});
    EXPECT_TRUE(Contains(errors, std::string(name) + " :: argument 0 cannot be an immutable array")) << errors;
  }
  EXPECT_EQ(Describe(locked), "[1]");
}

TEST_F(ArraySearchTest, CreateExtCallsWithEachIndex) {
  // The function gets the index as its only argument, and its results fill the array in that
  // order: 0, 1, 4, 9.
  EXPECT_EQ(Text("array_create_ext", {Real(4), MethodOver(Square)}), "[0,1,4,9]");
  EXPECT_EQ(Joined(g_log), "0 1 2 3");
  g_log.clear();
  EXPECT_EQ(Text("array_create_ext", {Real(0), MethodOver(Square)}), "[]");
  EXPECT_EQ(Text("array_create_ext", {Real(-3), MethodOver(Square)}), "[]");
  EXPECT_TRUE(g_log.empty());
  // A size past the longest array is refused before the function is called.
  EXPECT_EQ(Errors("array_create_ext", {Real(kArrayMaxLength + 1.0), MethodOver(Square)}),
            "array_create_ext :: size [" + std::to_string(kArrayMaxLength + 1) + "] out of range [" +
                std::to_string(kArrayMaxLength) + "]");
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ArraySearchTest, ArgumentErrors) {
  // Each row has the built-in's name, a function making its arguments, the message and the text of
  // the result, which differs by built-in: -1 for array_find_index, false for array_any, [] for
  // those that make arrays.
  ExpectErrors({
      {"array_foreach", [] { return std::vector<RValue>{Real(1), MethodOver(IsEven)}; },
       "array_foreach :: argument 0 is not an array", "undefined"},
      {"array_any", [] { return std::vector<RValue>{ElemsArray({1}), ElemsArray({})}; },
       "array_any :: argument 1 is neither a method or a function", "false"},
      {"array_filter", [] { return std::vector<RValue>{Real(1), MethodOver(IsEven)}; },
       "array_filter :: argument 0 is not an array", "[]"},
      {"array_map", [] { return std::vector<RValue>{ElemsArray({1})}; }, "array_map :: expects 2 arguments, got 1",
       "[]"},
      {"array_find_index", [] { return std::vector<RValue>{ElemsArray({1}), ElemsArray({})}; },
       "array_find_index :: argument 1 is neither a method or a function", "-1"},
      {"array_create_ext", [] { return std::vector<RValue>{Real(3), ElemsArray({})}; },
       "array_create_ext :: argument 1 is neither a method or a function", "[]"},
  });
}

// ---- Callbacks that change the array they walk ----------------------------------------

TEST_F(ArraySearchTest, CallbacksThatResizeTheWalkedArray) {
  // The range is settled before the first call, and each position is checked again when its turn
  // comes. After a shrink at index 3, positions 2 and 1 are skipped but 0 still exists, giving
  // "dd"@3 and "aa"@0; growth within {0, 2} adds no visits. array_map's result keeps its four
  // places, unvisited ones reading 0. The backward array_filter_ext has its first write place at
  // 3, which is gone, so it stores nothing and gives 0.
  const struct {
    const char* label;
    const char* name;
    // True takes the compiled-entry form of ShrinkToOne, and the function column is then unused.
    bool compiled;
    BuiltinHandler function;
    std::vector<double> rest;
    const char* result;
    const char* calls;
    const char* after;
  } cases[] = {
      {"foreach, shrink", "array_foreach", false, ShrinkToOne, {}, "undefined", "\"aa\"@0", "[\"aa\"]"},
      {"foreach backward, shrink", "array_foreach", false, ShrinkToOne, {-1, -4}, "undefined",
       "\"dd\"@3 \"aa\"@0", "[\"aa\"]"},
      {"foreach, compiled entry, shrink", "array_foreach", true, nullptr, {-1, -4}, "undefined",
       "\"dd\"@3 \"aa\"@0", "[\"aa\"]"},
      {"foreach, empty", "array_foreach", false, Empty, {}, "undefined", "\"aa\"@0", "[]"},
      {"foreach, grow: the range stays", "array_foreach", false, GrowByOne, {0, 2}, "undefined",
       "\"aa\"@0 \"bb\"@1", "[\"aa\",\"bb\",\"cc\",\"dd\",\"zz\",\"zz\"]"},
      {"map, shrink", "array_map", false, ShrinkToOne, {}, "[true,0,0,0]", "\"aa\"@0", "[\"aa\"]"},
      {"filter, empty", "array_filter", false, Empty, {}, "[\"aa\"]", "\"aa\"@0", "[]"},
      {"filter_ext backward, shrink: no place left to write", "array_filter_ext", false, ShrinkToOne,
       {-1, -4}, "0",
       "\"dd\"@3 \"aa\"@0", "[\"aa\"]"},
      {"map_ext, shrink", "array_map_ext", false, ShrinkToOne, {}, "4", "\"aa\"@0", "[true]"},
      {"map_ext backward, empty", "array_map_ext", false, Empty, {-1, -4}, "4", "\"dd\"@3", "[]"},
      {"find_index, grow", "array_find_index", false, GrowByOne, {}, "0", "\"aa\"@0",
       "[\"aa\",\"bb\",\"cc\",\"dd\",\"zz\"]"},
      {"copy_while, shrink", "array_copy_while", false, ShrinkToOne, {}, "[\"aa\"]", "\"aa\"@0", "[\"aa\"]"},
      {"reduce, empty", "array_reduce", false, Empty, {}, "true", "\"aa\"@\"bb\"@1", "[]"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    RValue a = ElemsArray({"aa", "bb", "cc", "dd"});
    // Points at this row's local value, so it must be cleared before the row ends.
    g_walked = &a;
    std::vector<RValue> args = {a, c.compiled ? CompiledOver(ShrinkToOneCompiled) : MethodOver(c.function)};
    for (double r : c.rest) args.push_back(Real(r));
    // The caller's own slot keeps the array; the argument is a second holder.
    RValue r = CallWith(c.name, self_, std::move(args));
    // Describing the result after the array has changed also shows that kept elements, such as the
    // "aa" from array_filter, outlive their old slots.
    EXPECT_EQ(Describe(r), c.result) << c.label;
    EXPECT_EQ(Joined(g_log), c.calls) << c.label;
    EXPECT_EQ(Describe(a), c.after) << c.label;
    Drop(&r);
    Array_ResizeReleasing(a.pRefArray, 0);  // the strings go now
    g_walked = nullptr;
  }
}

}  // namespace
