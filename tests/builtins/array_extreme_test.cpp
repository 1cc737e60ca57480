// The array built-ins given offsets, lengths, indices and counts at the ends
// of the number range (huge, infinite, NaN, the integer limits): every range
// stays inside the array, nothing is read or written outside it, and no
// storage is asked for that the call cannot name.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "builtins/array_edit_functions.h"
#include "builtins/array_search_functions.h"
#include "builtins/array_set_functions.h"
#include "builtins/method_functions.h"
#include "support/struct_values.h"
#include "value/convert.h"
#include "value/method.h"

namespace array_test {
namespace {

// Stands for the infinite offsets, lengths and sizes; the expected results show it held to the
// nearest end of the array or, as a size to create, refused.
constexpr double kExtremeInf = std::numeric_limits<double>::infinity();
// Counts as 0 wherever the tables pass it as an index, offset, length or size. std::nan is an
// ordinary library call, so this one is const and not constexpr.
const double kExtremeNaN = std::nan("");

// One in-place edit and the text the array must show afterwards. Each row starts from a fresh
// array, so rows don't depend on each other.
struct ExtremeEditCase {
  const char* name;
  // After the array [0, 1, 2, 3, 4]; for array_copy the second number's
  // place takes the same array as the source.
  std::vector<double> args;
  // Compared with Show() of the array itself, not with what the built-in returns.
  const char* after;
};

// Each call here must clamp silently: the error text has to be empty as well as the array right.
// Creating or growing past the longest array is a different case, tested further down as a
// refusal.
TEST_F(ArrayBuiltinTest, EditsAtExtremeIndicesStayInsideTheArray) {
  // An offset past the end stands at place 5, just after the last element, and a backward length
  // counts that place: deleting from 1e300 with length -2 covers 5 and 4, so only the 4 goes, and
  // length -1 removes nothing. An offset far below zero becomes 0. Copying 4 down to 0 over the
  // array itself gives [0,1,2,1,0], which is what filling the last place first produces: place 4
  // takes 0, place 3 takes 1, then places 1 and 0 read those new values.
  const ExtremeEditCase cases[] = {
      {"array_delete", {1e300, -2}, "[0,1,2,3]"},
      {"array_delete", {-1e300, 2}, "[2,3,4]"},
      {"array_delete", {kExtremeInf, -kExtremeInf}, "[]"},
      {"array_delete", {-kExtremeInf, kExtremeInf}, "[]"},
      {"array_delete", {kExtremeNaN, kExtremeNaN}, "[0,1,2,3,4]"},
      {"array_delete", {2, 1e300}, "[0,1]"},
      {"array_delete", {2, -1e300}, "[3,4]"},
      {"array_delete", {9007199254740993.0, -1}, "[0,1,2,3,4]"},
      {"array_copy", {-1e300, 0, 3, 2}, "[3,4,2,3,4]"},
      {"array_copy", {-kExtremeInf, 0, 0, 2}, "[0,1,2,3,4]"},
      {"array_copy", {kExtremeNaN, 0, kExtremeNaN, 2}, "[0,1,2,3,4]"},
      {"array_copy", {kExtremeNaN, 0, 3, kExtremeNaN}, "[0,1,2,3,4]"},
      {"array_copy", {kExtremeNaN, 0, 3, 1e300}, "[3,4,2,3,4]"},
      {"array_copy", {0, 1e300, 0, 1e300}, "[0,1,2,3,4]"},
      {"array_copy", {0, -1e300, 0, kExtremeInf}, "[0,1,2,3,4]"},
      {"array_copy", {1, 0, 0, -kExtremeInf}, "[0,0,2,3,4]"},
      {"array_copy", {0, 0, 4, -1e300}, "[0,1,2,1,0]"},
      {"array_resize", {-1}, "[]"},
      {"array_resize", {INT_MIN}, "[]"},
      {"array_resize", {kExtremeNaN}, "[]"},
      {"array_resize", {-kExtremeInf}, "[]"},
      {"array_insert", {INT_MIN, 9}, "[9,0,1,2,3,4]"},
      {"array_insert", {-1e300, 9}, "[9,0,1,2,3,4]"},
      {"array_insert", {kExtremeNaN, 9}, "[9,0,1,2,3,4]"},
      {"array_shuffle_ext", {1e300, 1e300}, "[0,1,2,3,4]"},
      {"array_shuffle_ext", {-1e300, 0}, "[0,1,2,3,4]"},
      {"array_shuffle_ext", {kExtremeNaN, kExtremeNaN}, "[0,1,2,3,4]"},
      {"array_reverse_ext", {4, -1e300}, "[4,3,2,1,0]"},
      {"array_reverse_ext", {-1e300, kExtremeInf}, "[4,3,2,1,0]"},
      {"array_reverse_ext", {1e300, -kExtremeInf}, "[4,3,2,1,0]"},
      {"array_reverse_ext", {1e300, -2}, "[0,1,2,3,4]"},
      {"array_reverse_ext", {kExtremeNaN, kExtremeNaN}, "[0,1,2,3,4]"},
  };
  for (const ExtremeEditCase& c : cases) {
    RValue a = Nums({0, 1, 2, 3, 4});
    // The argument shares its array record with a, which is why the edit can be read back through
    // a after the call.
    std::vector<RValue> args = {a};
    const bool copy = std::string(c.name) == "array_copy";
    // For array_copy the row {-1e300, 0, 3, 2} becomes the call (a, -1e300, a, 3, 2): destination,
    // destination index, source, source offset, length.
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (copy && i == 1) args.push_back(a);
      args.push_back(Real(c.args[i]));
      // The number at i == 1 only holds the source's place, so it is overwritten at once by the
      // next one, and the extra ++i keeps that one from being pushed twice.
      if (copy && i == 1) args.back() = Real(c.args[++i]);
    }
    std::string label = c.name;
    for (double d : c.args) label += " " + std::to_string(d);
    EXPECT_EQ(ErrorsOfCall(c.name, args), "") << label;
    EXPECT_EQ(Show(a), c.after) << label;
  }
}

// array_get_index and array_contains get the same range and must agree, so a row needs only the
// index.
TEST_F(ArrayBuiltinTest, SearchesAtExtremeOffsetsLookOnlyInsideTheArray) {
  struct Case {
    double offset, length;
    double found;  // array_get_index of 3 in [0, 1, 2, 3, 4]
  };
  // Offset 2147483648 stands at place 5. Length -2 then covers 5 and 4 and misses the 3, while -3
  // reaches place 3 and finds it. A NaN offset reads as 0, so with length 4 the places 0 to 3 are
  // searched. Lengths 0 and -0.5 both come to no places at all, even with the offset right on the
  // match.
  const Case cases[] = {
      {1e300, 1e300, -1},
      {-1e300, 1e300, 3},
      {kExtremeInf, -kExtremeInf, 3},
      {-kExtremeInf, kExtremeInf, 3},
      {kExtremeNaN, kExtremeNaN, -1},
      {kExtremeNaN, 4, 3},
      {4, -1e300, 3},
      {2147483648.0, -2, -1},
      {2147483648.0, -3, 3},
      {-2147483649.0, 5, 3},
      {9007199254740992.0, -2, -1},
      {3, 0, -1},
      {3, -0.5, -1},
  };
  for (const Case& c : cases) {
    const RValue a = Nums({0, 1, 2, 3, 4});
    const RValue got = Call("array_get_index", {a, Real(3), Real(c.offset), Real(c.length)});
    EXPECT_EQ(got.val, c.found) << c.offset << ", " << c.length;
    const RValue has = Call("array_contains", {a, Real(3), Real(c.offset), Real(c.length)});
    EXPECT_EQ(has.val != 0, c.found >= 0) << c.offset << ", " << c.length;
  }
}

// The array that EmptyingValueOf empties, the number it gives, and the
// argument count the recording callee last received.
RefArray* g_emptiedArray = nullptr;
double g_valueOfNumber = 0;
// -1 means the callee has not run; 0 can't be used for that, since it is the count the test
// expects.
int32_t g_calleeArgc = -1;

// Runs in the middle of a built-in, at the moment it converts the struct argument to a number.
// With no array set it only gives the number.
void EmptyingValueOf(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_emptiedArray != nullptr) Array_Resize(g_emptiedArray, 0);
  RValue_SetReal(r, g_valueOfNumber);
}

void RecordArgc(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue*) { g_calleeArgc = argc; }

// A struct whose number (its "valueOf") empties the array and is n.
RValue EmptyingNumber(const RValue& array, double n) {
  // This is a bare pointer without a reference: the caller's value must keep the array alive, and
  // the pointer must be cleared once the call is over. The array isn't touched here, only when the
  // number is read.
  g_emptiedArray = array.pRefArray;
  g_valueOfNumber = n;
  return StructWithValueOf(EmptyingValueOf);
}

// A built-in must convert all its numbers before it takes the array's length. For
// array_reverse_ext the struct gives length 8 but leaves 0 elements, so the range clamps to
// nothing and the result is 0; a length taken earlier would walk eight elements that are gone.
TEST_F(ArrayBuiltinTest, NumbersWhoseValueOfEmptiesTheArrayAreReadBeforeItsLength) {
  struct Case {
    const char* name;
    // When set, the handler is called directly; null sends the row through Call by name.
    BuiltinHandler handler;
    // A function and not a ready list, because EmptyingNumber sets the globals for this row's own
    // array.
    std::vector<RValue> (*args)(const RValue& array);
    // array_contains_ext gives 1 because the emptied array is the list of values sought, and an
    // empty list counts as contained.
    const char* result;  // Show() of an array result, else the number (u: undefined)
  };
  // Each array holds eight numbers until the struct's number is read.
  const Case cases[] = {
      {"array_reverse", nullptr, [](const RValue& a) { return std::vector<RValue>{a, Real(0), EmptyingNumber(a, 8)}; },
       "[]"},
      {"array_reverse_ext", F_ArrayReverseExt,
       [](const RValue& a) { return std::vector<RValue>{a, Real(0), EmptyingNumber(a, 8)}; }, "0"},
      {"array_unique", nullptr, [](const RValue& a) { return std::vector<RValue>{a, Real(0), EmptyingNumber(a, 8)}; },
       "[]"},
      {"array_unique_ext", F_ArrayUniqueExt,
       [](const RValue& a) { return std::vector<RValue>{a, Real(0), EmptyingNumber(a, 8)}; }, "0"},
      {"array_contains_ext", F_ArrayContainsExt,
       [](const RValue& a) { return std::vector<RValue>{Nums({1}), a, Real(0), Real(0), EmptyingNumber(a, 8)}; },
       "1"},
      {"array_shuffle_ext", F_ArrayShuffleExt,
       [](const RValue& a) { return std::vector<RValue>{a, Real(0), EmptyingNumber(a, 8)}; }, "u"},
      {"array_delete", F_ArrayDelete, [](const RValue& a) { return std::vector<RValue>{a, Real(0), EmptyingNumber(a, 8)}; },
       "u"},
      {"array_insert", F_ArrayInsert, [](const RValue& a) { return std::vector<RValue>{a, EmptyingNumber(a, 0), Real(5)}; },
       "u"},
      {"weak_ref_any_alive", F_WeakRefAnyAlive,
       [](const RValue& a) { return std::vector<RValue>{a, Real(0), EmptyingNumber(a, 8)}; }, "u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RValue a = Nums({1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<RValue> args = c.args(a);
    RValue result;
    // A handler that writes no result then shows as "u".
    RValue_SetUndefined(&result);
    if (c.handler != nullptr) {
      c.handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    } else {
      result = Call(c.name, args);
    }
    // Cleared before anything else looks at the array, so a later number conversion can't reach
    // through a stale pointer.
    g_emptiedArray = nullptr;
    std::string shown = "u";
    if (result.kind == VALUE_ARRAY) {
      shown = Show(result);
    } else if (result.kind != VALUE_UNDEFINED) {
      shown = std::to_string(static_cast<int>(RValue_ToReal(&result)));
    }
    EXPECT_EQ(shown, c.result);
    // The index is read first, which empties the array, and the 5 then goes in at place 0.
    const char* after = std::string(c.name) == "array_insert" ? "[5]" : "[]";
    EXPECT_EQ(Show(a), after);
    RValue_Free(&result);
  }
  // method_call hands the callee only the elements still there.
  const RValue a = Nums({1, 2, 3, 4, 5, 6, 7, 8});
  RValue callee;
  RValue_NewBuiltinMethod(&callee, RecordArgc, nullptr, "callee");
  std::vector<RValue> args = {callee, a, Real(0), EmptyingNumber(a, 8)};
  RValue result;
  RValue_SetUndefined(&result);
  // Reset so that a 0 below proves the callee was called, and with no arguments.
  g_calleeArgc = -1;
  F_MethodCall(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
  g_emptiedArray = nullptr;
  EXPECT_EQ(g_calleeArgc, 0);
}

TEST_F(ArrayBuiltinTest, CreateAtExtremeSizesMakesAnEmptyArray) {
  // -4294967295 is -2^32 + 1, whose low 32 bits are 1: a size cut down to its low word would give
  // [7] here instead of [].
  const double sizes[] = {-1.0, -1e300, kExtremeNaN, -kExtremeInf, INT_MIN, -4294967295.0};
  for (double size : sizes) {
    const RValue a = Call("array_create", {Real(size), Real(7)});
    EXPECT_EQ(Show(a), "[]") << size;
  }
  // Sizes at or past 2^31 are past the longest array, not the small (or
  // negative) size of their low word: refused.
  for (double size : {kExtremeInf, 1e300, 2147483648.0, 4294967298.0}) {
    // 4294967298 is 2^32 + 2, so its low word alone would ask for two elements. The message shows
    // 2147483647 for all four because the size is held at the largest 32-bit integer.
    const std::string errors = ErrorsOfCall("array_create", {Real(size), Real(7)});
    EXPECT_NE(errors.find("array_create :: size [2147483647] out of range"), std::string::npos) << size << ": "
                                                                                                << errors;
  }
}

// Sizes and positions past the longest array (value/ref_array.h) are
// refused with the size or index and the limit or length, and the array
// keeps its elements. (The memory manager used
// to refuse them later: array_create gave [] and array_copy stored nothing,
// both without a word.)
TEST_F(ArrayBuiltinTest, SizesPastTheLongestArrayAreRefusedAndKeepTheArray) {
  // A double, since script numbers are doubles; a 32-bit limit and the limit plus one are both
  // exact in it.
  const double max = kArrayMaxLength;
  const std::string past = std::to_string(kArrayMaxLength + 1);
  const std::string last = std::to_string(kArrayMaxLength);
  const std::string limit = " out of range [" + last + "]";
  struct Case {
    const char* name;
    std::vector<double> args;  // after the array [0, 1, 2]
    // The index named is the first one past the limit, not always the one passed: inserting two
    // values at max - 1 needs places max - 1 and max, so the message names max. The last
    // array_copy row names 2147483647, to which 1e300 is clamped.
    std::string error;
  };
  const Case cases[] = {
      {"array_resize", {max + 1}, "array_resize :: size [" + past + "]" + limit},
      {"array_resize", {2147483647.0}, "array_resize :: size [2147483647]" + limit},
      {"array_set", {max, 9}, "array_set :: variable Index [" + last + "] out of range [3]"},
      {"array_set_pre", {max, 9}, "array_set_pre :: variable Index [" + last + "] out of range [3]"},
      {"array_set_2D", {max, 0, 9}, "array_set_2d :: variable Index [" + last + "] out of range [3]"},
      {"array_insert", {max, 9}, "array_insert :: variable Index [" + last + "] out of range [3]"},
      {"array_insert", {max - 1, 9, 8}, "array_insert :: variable Index [" + last + "] out of range [3]"},
      {"array_copy", {max - 1, 0, 2}, "array_copy :: variable Index [" + last + "] out of range [3]"},
      {"array_copy", {1e300, 0, 1}, "array_copy :: variable Index [2147483647] out of range [3]"},
  };
  for (const Case& c : cases) {
    RValue a = Nums({0, 1, 2});
    std::vector<RValue> args = {a};
    const bool copy = std::string(c.name) == "array_copy";
    for (size_t i = 0; i < c.args.size(); ++i) {
      // Unlike the loop in the edits test, no number is skipped: {max - 1, 0, 2} becomes (a, max -
      // 1, a, 0, 2).
      if (copy && i == 1) args.push_back(a);
      args.push_back(Real(c.args[i]));
    }
    const std::string errors = ErrorsOfCall(c.name, args);
    EXPECT_NE(errors.find(c.error), std::string::npos) << c.name << " " << c.args[0] << ": " << errors;
    // The refusal has to come before the array grows or any element is stored.
    EXPECT_EQ(Show(a), "[0,1,2]") << c.name << " " << c.args[0];
  }
  EXPECT_EQ(ErrorsOfCall("array_create", {Real(max + 1), Real(7)}), "array_create :: size [" + past + "]" + limit);
}

}  // namespace
}  // namespace array_test
