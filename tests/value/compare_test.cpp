// The relational comparison, the abstract equality and typeof of script
// values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "convert_test_support.h"
#include "value/compare.h"
#include "value/convert.h"
#include "value/method.h"
#include "value/ref_string.h"
#include "value_fixture.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;
using convert_test::StructWithValueOf;
using convert_test::ValueOfCalls;
using convert_test::Kind;
using convert_test::Bool;
using convert_test::kNaN;
using convert_test::kInf;

using Maker = std::function<RValue()>;

// The operands are stored as makers, not values, so a table row costs nothing until CheckPairs
// runs it, and each run gets fresh values that it can drop afterwards. The name appears in the
// failure message, which is what tells one row of a table from another.
struct PairCase {
  const char* name;
  Maker x;
  Maker y;
  int expected;  // 1 true, 0 false, -1 undefined
};

// Less and Equal fold a comparison's status and its output into one int, which lets a single table
// format and a single loop serve both operations. A status other than done fails inside the
// helper, so the tables list outcomes alone.
class CompareTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The log of valueOf calls outlives a single test. Entries left by an earlier one would break
    // the checks on its size and on its first two positions.
    ValueOfCalls().clear();
  }
  // 1, 0, or -1 for undefined.
  static int Less(const RValue& x, const RValue& y, bool leftFirst = true) {
    RValue out;
    // The output starts as undefined, so a comparison that wrote nothing reads as -1 and fails a
    // row that expects 1 or 0.
    RValue_SetUndefined(&out);
    EXPECT_EQ(JS_RelationalCompare(&out, &x, &y, leftFirst), JS_STATUS_DONE);
    if (RValue_GetKind(&out) == VALUE_UNDEFINED) return -1;
    EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL);
    // The answer has to be exactly 1.0 or 0.0. Another real becomes 99, which no table expects, so
    // it shows up as a failure instead of passing for true.
    return out.val == 1.0 ? 1 : (out.val == 0.0 ? 0 : 99);
  }
  // Equality has no undefined outcome, so the output is a plain double here. It starts at -1.0,
  // which maps to 99, so an output left unwritten fails whichever answer the row expects.
  static int Equal(const RValue& x, const RValue& y) {
    double out = -1.0;
    EXPECT_EQ(JS_EqualityCompare(&out, &x, &y), JS_STATUS_DONE);
    return out == 1.0 ? 1 : (out == 0.0 ? 0 : 99);
  }
  // Compares every case's pair (`compare` gives 1, 0 or -1 for undefined).
  template <size_t N, class Compare>
  static void CheckPairs(const PairCase (&cases)[N], Compare compare) {
    // The operands are built here, inside the running test, and given up before the next row. The
    // comparison takes them by const reference, and dropping them stays the loop's task.
    for (const PairCase& c : cases) {
      RValue x = c.x();
      RValue y = c.y();
      EXPECT_EQ(compare(x, y), c.expected) << c.name;
      Drop(&x);
      Drop(&y);
    }
  }
};

// Two texts are compared as texts even when both look numeric: "10" is below "9" because '1' (49)
// comes before '9' (57). A proper prefix is the smaller text, so "a" is below "ab", and equal
// texts give false. A string value without a record behaves like the empty text, which puts it
// below "a".
TEST_F(CompareTest, RelationalComparisonOfTexts) {
  const PairCase cases[] = {
      {"a < ab", [] { return Str("a"); }, [] { return Str("ab"); }, 1},
      {"empty < a", [] { return Str(""); }, [] { return Str("a"); }, 1},
      {"a < empty", [] { return Str("a"); }, [] { return Str(""); }, 0},
      {"empty < empty", [] { return Str(""); }, [] { return Str(""); }, 0},
      {"b < ab", [] { return Str("b"); }, [] { return Str("ab"); }, 0},
      {"ab < a", [] { return Str("ab"); }, [] { return Str("a"); }, 0},
      {"abc < abd", [] { return Str("abc"); }, [] { return Str("abd"); }, 1},
      {"U+00E9 < z (233 > 122)", [] { return Str("\xC3\xA9"); }, [] { return Str("z"); }, 0},
      {"z < U+00E9", [] { return Str("z"); }, [] { return Str("\xC3\xA9"); }, 1},
      {"U+0416 < U+042F", [] { return Str("\xD0\x96"); }, [] { return Str("\xD0\xAF"); }, 1},
      // Code points, not UTF-16 units: U+1F600 is above U+FFFF.
      {"U+1F600 < U+FFFF", [] { return Str("\xF0\x9F\x98\x80"); }, [] { return Str("\xEF\xBF\xBF"); }, 0},
      {"10 < 9 as texts", [] { return Str("10"); }, [] { return Str("9"); }, 1},
      {"null record < a", [] { return Kind(VALUE_STRING); }, [] { return Str("a"); }, 1},
  };
  CheckPairs(cases, [](const RValue& x, const RValue& y) { return Less(x, y); });
}

// Once one side is not a text, both are compared as numbers, so text "10" against 9 is false here
// although "10" against "9" is true above. A NaN on either side, including one made from "abc",
// gives undefined instead of false. The 0xFFFFFFFF rows matter because that text converts to a
// 64-bit integer, not a real, and must still order correctly against a real: 4294967295 is below
// 4294967296.
TEST_F(CompareTest, RelationalComparisonOfNumbers) {
  const PairCase cases[] = {
      {"1 < 2", [] { return Real(1); }, [] { return Real(2); }, 1},
      {"2 < 1", [] { return Real(2); }, [] { return Real(1); }, 0},
      {"1 < NaN", [] { return Real(1); }, [] { return Real(kNaN); }, -1},
      {"NaN < 1", [] { return Real(kNaN); }, [] { return Real(1); }, -1},
      {"-0 < 0", [] { return Real(-0.0); }, [] { return Real(0.0); }, 0},
      {"inf < inf", [] { return Real(kInf); }, [] { return Real(kInf); }, 0},
      {"-inf < -inf", [] { return Real(-kInf); }, [] { return Real(-kInf); }, 0},
      {"-inf < 1", [] { return Real(-kInf); }, [] { return Real(1); }, 1},
      {"1 < inf", [] { return Real(1); }, [] { return Real(kInf); }, 1},
      {"inf < 1", [] { return Real(kInf); }, [] { return Real(1); }, 0},
      {"1 < -inf", [] { return Real(1); }, [] { return Real(-kInf); }, 0},
      {"text 10 < 9", [] { return Str("10"); }, [] { return Real(9); }, 0},
      {"abc < 1", [] { return Str("abc"); }, [] { return Real(1); }, -1},
      {"null < 1", [] { return Kind(VALUE_NULL); }, [] { return Real(1); }, 1},
      {"undefined < 1 (undefined is 0)", [] { return Undefined(); }, [] { return Real(1); }, 1},
      {"true < 2", [] { return Bool(1.0); }, [] { return Real(2); }, 1},
      {"int32 3 < 4", [] { return Int32(3); }, [] { return Real(4); }, 1},
      {"text 0x10 < 17", [] { return Str("0x10"); }, [] { return Real(17); }, 1},
      {"text 0xFFFFFFFF < 2^32", [] { return Str("0xFFFFFFFF"); }, [] { return Real(4294967296.0); }, 1},
      {"2^32 < text 0xFFFFFFFF", [] { return Real(4294967296.0); }, [] { return Str("0xFFFFFFFF"); }, 0},
      {"struct valueOf 3 < 4", [] { return StructWithValueOf(3); }, [] { return Real(4); }, 1},
      {"plain struct < 1 (NaN)",
       [] {
         // This struct has no valueOf to supply a number. Its conversion gives NaN, and the
         // comparison is therefore undefined.
         RValue s;
         RValue_NewStruct(&s);
         Struct_InitPlain(&s);
         return s;
       },
       [] { return Real(1); }, -1},
  };
  CheckPairs(cases, [](const RValue& x, const RValue& y) { return Less(x, y); });
}

// The flag decides which operand is converted first, and scripts can observe this because valueOf
// may have side effects. It must not swap the operands themselves: with 1 and 2 the answer is true
// both times, while the logged objects change places.
TEST_F(CompareTest, RelationalComparisonConvertsInTheAskedOrder) {
  RValue x = StructWithValueOf(1);
  RValue y = StructWithValueOf(2);
  EXPECT_EQ(Less(x, y, true), 1);
  // This has to be an ASSERT, because the next lines index the log and would read past its end if
  // a call were absent.
  ASSERT_EQ(ValueOfCalls().size(), 2u);
  EXPECT_EQ(ValueOfCalls()[0], x.pObj);
  EXPECT_EQ(ValueOfCalls()[1], y.pObj);
  // Without clearing, the second comparison would append at positions 2 and 3, and the checks
  // would see the first run's order again.
  ValueOfCalls().clear();
  EXPECT_EQ(Less(x, y, false), 1);  // y first, the result is still x < y
  ASSERT_EQ(ValueOfCalls().size(), 2u);
  EXPECT_EQ(ValueOfCalls()[0], y.pObj);
  EXPECT_EQ(ValueOfCalls()[1], x.pObj);
}

TEST_F(CompareTest, RelationalComparisonReportsAFailedConversion) {
  for (bool arrayOnTheLeft : {true, false}) {
    RValue array = ArrayOf({1.0});
    RValue one = Real(1.0);
    RValue out;
    RValue_SetUndefined(&out);
    // The status starts at -1 to tell two endings apart: if raising the error unwinds out of the
    // lambda, the assignment does not happen and -1 remains. The check of the returned status then
    // has nothing to look at and is skipped.
    int status = -1;
    const std::string raised = RaisedBy([&] {
      status = arrayOnTheLeft ? JS_RelationalCompare(&out, &array, &one, true)
                              : JS_RelationalCompare(&out, &one, &array, true);
    });
    EXPECT_TRUE(Contains(raised, "unhandled type for F_JS_ToPrimitive (2)")) << raised;
    if (status != -1) {
      // The reporter returned: the comparison's own report follows, for
      // either side.
      EXPECT_EQ(status, JS_STATUS_FAILED);
      EXPECT_TRUE(Contains(raised, "Comparison failed to convert left argument to primitive value."))
          << raised;
    }
  }
}

// The rows fall into groups. Null and undefined equal each other but not 0. A bool or a text set
// against a number is compared by its numeric value, so "1" equals true. NaN equals nothing,
// itself included. Values of the integer kinds are unequal even with the same content, as int32 5
// against int32 5 shows. A struct facing a number or a text goes through valueOf, and an object
// value without an object counts as null.
TEST_F(CompareTest, AbstractEquality) {
  const PairCase cases[] = {
      {"null == undefined", [] { return Kind(VALUE_NULL); }, [] { return Undefined(); }, 1},
      {"undefined == null", [] { return Undefined(); }, [] { return Kind(VALUE_NULL); }, 1},
      {"undefined == undefined", [] { return Undefined(); }, [] { return Undefined(); }, 1},
      {"text 1 == 1", [] { return Str("1"); }, [] { return Real(1); }, 1},
      {"1 == text 1", [] { return Real(1); }, [] { return Str("1"); }, 1},
      {"1 == text 1.0 ", [] { return Real(1); }, [] { return Str(" 1.0 "); }, 1},
      {"true == 1", [] { return Bool(1.0); }, [] { return Real(1); }, 1},
      {"1 == true", [] { return Real(1); }, [] { return Bool(1.0); }, 1},
      {"text 1 == true", [] { return Str("1"); }, [] { return Bool(1.0); }, 1},
      {"false == text empty", [] { return Bool(0.0); }, [] { return Str(""); }, 1},
      {"int32 5 == int32 5", [] { return Int32(5); }, [] { return Int32(5); }, 0},
      {"int64 == int64", [] { return Kind(VALUE_INT64, 5); }, [] { return Kind(VALUE_INT64, 5); }, 0},
      {"number 5 == int32 5", [] { return Real(5); }, [] { return Int32(5); }, 0},
      {"NaN == NaN", [] { return Real(kNaN); }, [] { return Real(kNaN); }, 0},
      {"0 == -0", [] { return Real(0.0); }, [] { return Real(-0.0); }, 1},
      {"a == a", [] { return Str("a"); }, [] { return Str("a"); }, 1},
      {"a == b", [] { return Str("a"); }, [] { return Str("b"); }, 0},
      {"null == 0", [] { return Kind(VALUE_NULL); }, [] { return Real(0); }, 0},
      {"undefined == 0", [] { return Undefined(); }, [] { return Real(0); }, 0},
      {"bool NaN == bool NaN", [] { return Bool(kNaN); }, [] { return Bool(kNaN); }, 0},
      {"text 0xFFFFFFFF == 4294967295", [] { return Str("0xFFFFFFFF"); }, [] { return Real(4294967295.0); }, 1},
      {"struct valueOf 7 == 7", [] { return StructWithValueOf(7); }, [] { return Real(7); }, 1},
      {"7 == struct valueOf 7", [] { return Real(7); }, [] { return StructWithValueOf(7); }, 1},
      {"struct valueOf 7 == text 7", [] { return StructWithValueOf(7); }, [] { return Str("7"); }, 1},
      {"struct == null", [] { return StructWithValueOf(0); }, [] { return Kind(VALUE_NULL); }, 0},
      {"two structs", [] { return StructWithValueOf(1); }, [] { return StructWithValueOf(1); }, 0},
      {"struct without object == null", [] { return Kind(VALUE_OBJECT); }, [] { return Kind(VALUE_NULL); }, 1},
      {"array == 1", [] { return ArrayOf({1.0}); }, [] { return Real(1); }, 0},
  };
  CheckPairs(cases, Equal);
  // Structs are equal by identity, not by content. The table row with two separately built
  // structs, both giving 1, expects 0, while the same struct on both sides gives 1 here.
  RValue s = StructWithValueOf(1);
  EXPECT_EQ(Equal(s, s), 1);
  RValue a = ArrayOf({});
  EXPECT_EQ(Equal(a, a), 0);  // arrays are never equal, not even to themselves
}

// The names are checked through two routes, the direct lookup and the script function, which must
// agree. Null answers "object", as in JavaScript, and unset shares "undefined" with undefined.
// Kinds without a script name of their own, arrays among them, give "[[unknown]]".
TEST_F(CompareTest, TypeNames) {
  const struct {
    const char* name;
    Maker make;
    const char* type;
  } cases[] = {
      {"number", [] { return Real(1); }, "number"},
      {"int32", [] { return Int32(1); }, "number"},
      {"int64", [] { return Kind(VALUE_INT64, 1); }, "number"},
      {"ref", [] { return Kind(VALUE_REF, 1); }, "number"},
      {"string", [] { return Str("x"); }, "string"},
      {"undefined", [] { return Undefined(); }, "undefined"},
      {"unset", [] { return Kind(VALUE_UNSET); }, "undefined"},
      {"method",
       [] {
         // The type name of a method depends on its kind and not on what it does, so an empty body
         // is enough.
         RValue m;
         RValue_NewBuiltinMethod(&m, [](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {},
                                 nullptr, "f");
         return m;
       },
       "function"},
      {"struct", [] { return StructWithValueOf(0); }, "object"},
      {"struct without object", [] { return Kind(VALUE_OBJECT); }, "object"},
      {"null", [] { return Kind(VALUE_NULL); }, "object"},
      {"bool", [] { return Bool(1.0); }, "boolean"},
      {"array", [] { return ArrayOf({}); }, "[[unknown]]"},
      {"ptr", [] { return Kind(VALUE_PTR); }, "[[unknown]]"},
      {"vec3", [] { return Kind(VALUE_VEC3); }, "[[unknown]]"},
      {"vec4", [] { return Kind(VALUE_VEC4); }, "[[unknown]]"},
      {"vec44", [] { return Kind(VALUE_VEC44); }, "[[unknown]]"},
      {"accessor", [] { return Kind(VALUE_ACCESSOR); }, "[[unknown]]"},
      {"iterator", [] { return Kind(VALUE_ITERATOR); }, "[[unknown]]"},
  };
  for (const auto& c : cases) {
    RValue v = c.make();
    EXPECT_STREQ(JS_TypeName(&v), c.type) << c.name;
    RValue result;
    RValue_SetUndefined(&result);
    // This follows the calling form of built-in functions: result, two script objects, argument
    // count, arguments. Both objects are null here, so typeof has to work from its single
    // argument.
    F_JS_Typeof(&result, nullptr, nullptr, 1, &v);
    EXPECT_EQ(RValue_GetKind(&result), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringOrEmpty(&result), c.type) << c.name;
    // The name comes back as a string value that the test owns apart from v, so both have to be
    // dropped.
    Drop(&result);
    Drop(&v);
  }
}

}  // namespace
