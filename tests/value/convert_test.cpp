// The engine's value conversions and the script conversions (ToNumber,
// ToString, ToInt32, ToUint32, ToPrimitive).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "convert_test_support.h"
#include "support/struct_values.h"
#include "core/memory_manager.h"
#include "value/convert.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value_fixture.h"
#include "world/instance.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;
using convert_test::Kind;
using convert_test::Bool;
using convert_test::Ref;
using convert_test::kNaN;
using convert_test::kInf;

// A value built inside the test (strings and arrays need the fixture's
// subsystem to be up, so cases build them on demand).
using Maker = std::function<RValue()>;

// Most tests here are tables run through these helpers. The engine's own conversions and the
// script conversions follow different rules for the same input, so EngineText and JSText are kept
// apart: a null is empty text in the first and "null" in the second.
class ConvertTest : public value_test::ValueTest {
 protected:
  // Runs every case's conversion: either the expected result and no report,
  // or a report holding the case's error text. `start` gives the result's
  // value before the call.
  template <class Case, size_t N, class Start, class Convert>
  void CheckConversions(const Case (&cases)[N], Start start, Convert convert) {
    for (const Case& c : cases) {
      RValue v = c.make();
      // The type of got is deduced from the start value, which is why callers pass int64_t{12345}
      // or intptr_t{12345}: a plain int would cut the results down to 32 bits before the
      // comparison. The start value also stays in place if the conversion unwinds.
      auto got = start(c);
      const std::string raised = RaisedBy([&] { got = convert(&v); });
      // For a row with an error text the result is not compared, since the conversion may not
      // return at all once it reports. The expected value of such a row therefore has no effect. A
      // row without error text must also raise nothing, so a right result with a stray report
      // still fails.
      if (*c.error == '\0') {
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(raised, "") << c.name;
      } else {
        EXPECT_TRUE(Contains(raised, c.error)) << c.name << ": " << raised;
      }
      Drop(&v);
    }
  }

  std::string EngineText(const RValue& v) {
    // The text is a new buffer that belongs to the caller and came from the engine's memory
    // manager, so it must go back there and not to free or delete. It is copied into a std::string
    // first because the buffer is gone by the time the result is used.
    char* text = RValue_ToNewText(&v);
    std::string s = text;
    MemoryManager::Free(text);
    return s;
  }
  std::string JSText(const RValue& v) {
    RValue out;
    RValue_SetUndefined(&out);
    EXPECT_EQ(F_JS_ToString(&out, &v), JS_STATUS_DONE);
    EXPECT_EQ(RValue_GetKind(&out), VALUE_STRING);
    // The copy has to be made before the drop, which may release the record that holds the
    // characters.
    std::string s = RValue_GetStringOrEmpty(&out);
    Drop(&out);
    return s;
  }
};

// ---- The engine's text form ---------------------------------------------------

TEST_F(ConvertTest, EngineTextOfNumbers) {
  // A whole number that fits a signed 64-bit integer is written without decimals, anything else
  // finite with two. The edges show the range: -2^63 fits and prints bare, while 2^63 is one too
  // large and gets ".00". Negative zero loses its sign on the integer path, and -0.001 keeps it as
  // "-0.00".
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {3.5, "3.50"},
      {-0.001, "-0.00"},
      {9007199254740992.0, "9007199254740992"},
      {1e20, "100000000000000000000.00"},  // outside the 64-bit range
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9223372036854775808.00"},
      {-0.0, "0"},
      {2.675, "2.67"},  // the double below 2.675 rounds down
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(EngineText(Real(c.value)), c.text) << c.value;
}

TEST_F(ConvertTest, EngineTextOfKinds) {
  // A string stands bare at the top level but in quotes inside an array. The brackets carry a
  // space on their inner side even with no elements, which is why the empty array has two spaces
  // between them. A bool is written as 1 or 0, not as a word, and a NaN bool counts as true.
  const struct {
    const char* name;
    Maker make;
    const char* text;
  } cases[] = {
      {"int32", [] { return Int32(-5); }, "-5"},
      {"int64", [] { return Int64(1234567890123LL); }, "1234567890123"},
      {"bool true", [] { return Bool(1.0); }, "1"},
      {"bool false", [] { return Bool(0.0); }, "0"},
      {"bool NaN", [] { return Bool(kNaN); }, "1"},
      {"undefined", [] { return Undefined(); }, "undefined"},
      {"null", [] { return Kind(VALUE_NULL); }, ""},
      {"vec3", [] { return Kind(VALUE_VEC3); }, ""},
      {"null ptr", [] { return Kind(VALUE_PTR); }, "null"},
      {"ref", [] { return Ref(0x01000001, 3); }, "ref sprite 3"},
      {"string", [] { return Str("abc"); }, "abc"},
      {"null string record", [] { return Kind(VALUE_STRING); }, ""},
      {"struct without object", [] { return Kind(VALUE_OBJECT); }, "null"},
      {"array of a string and a number",
       [] {
         RValue a = ArrayOf({1.0});
         RValue s = Str("a");
         // The string is dropped right after the assignment, so the array element must keep the
         // text alive by its own hold. Pushing the number afterwards makes the array mixed, which
         // shows that strings are quoted and numbers are not.
         RValue_Assign(&a.pRefArray->pElements[0], &s);
         Drop(&s);
         RValue one = Real(1.0);
         Array_Push(a.pRefArray, &one);
         return a;
       },
       "[ \"a\",1 ]"},
      {"empty array", [] { return ArrayOf({}); }, "[  ]"},
      {"nested array",
       [] {
         RValue outer = ArrayOf({});
         RValue inner = ArrayOf({2.5});
         Array_Push(outer.pRefArray, &inner);
         return outer;
       },
       "[ [ 2.50 ] ]"},
      {"array holding itself",
       [] {
         RValue a = ArrayOf({});
         // The array becomes its own element. The conversion has to notice that it is already
         // writing this array and put the warning in place of the inner one, or it would recurse
         // without end.
         Array_Push(a.pRefArray, &a);
         return a;
       },
       "[ \"Warning: recursive array found\" ]"},
      {"array value without a record", [] { return Kind(VALUE_ARRAY); },
       "\"Warning: recursive array found\""},
  };
  for (const auto& c : cases) {
    RValue v = c.make();
    EXPECT_EQ(EngineText(v), c.text) << c.name;
    Drop(&v);
  }
  // The address is known only at run time and the form of "%p" differs between platforms, so the
  // expected text is built with the same format instead of standing in the table.
  int target = 0;
  RValue p = Kind(VALUE_PTR);
  p.ptr = &target;
  char expected[32];
  std::snprintf(expected, sizeof(expected), "%p", static_cast<void*>(&target));
  EXPECT_EQ(EngineText(p), expected);
}

TEST_F(ConvertTest, EngineTextOfUnsetIsAnError) {
  RValue unset;
  RValue_SetUnset(&unset);
  // The text returned by EngineText is ignored: what matters is the report, and the call may not
  // come back after raising it.
  const std::string raised = RaisedBy([&] { EngineText(unset); });
  EXPECT_TRUE(Contains(raised, "STRING argument is unset")) << raised;
}

// When the text does not fit, the new capacity is the larger of twice the old one and used + added
// + 2. Appending "d" to 3 characters in a buffer of 4 gives 8, since 3 + 1 + 2 is less. The last
// append has 14 used and 31 to add, so it needs 47, more than the doubled 32.
TEST_F(ConvertTest, TextBufferGrowsByDoublingOrToTheNeed) {
  size_t capacity = 4;
  char* start = static_cast<char*>(MemoryManager::Alloc(capacity));
  start[0] = '\0';
  // The cursor marks where the next append writes. Cursor, start and capacity are all passed by
  // address because growing may move the buffer, and a cursor left in the old block would dangle.
  char* cursor = start;
  TextBuffer_Append(&cursor, &start, &capacity, "abc");  // 3 + 1 fits in 4
  EXPECT_EQ(capacity, 4u);
  TextBuffer_Append(&cursor, &start, &capacity, "d");  // doubles
  EXPECT_EQ(capacity, 8u);
  TextBuffer_Append(&cursor, &start, &capacity, "0123456789");  // 4 + 10 + 2 beats 16
  EXPECT_EQ(capacity, 16u);
  TextBuffer_Append(&cursor, &start, &capacity, "0123456789012345678901234567890");
  EXPECT_EQ(capacity, 47u);
  EXPECT_STREQ(start, "abcd01234567890123456789012345678901234567890");
  // After an append the cursor stands on the terminator, so the distance from the start is the
  // text length. The next append relies on this to overwrite the terminator instead of writing
  // behind it.
  EXPECT_EQ(static_cast<size_t>(cursor - start), std::strlen(start));
  // The block to free is the one start points to now, not the one first allocated, because the
  // appends may have replaced it.
  MemoryManager::Free(start);
}

TEST_F(ConvertTest, EngineTextOfStructsUsesTheirToStringMethod) {
  RValue named = StructWithToString([](RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    RValue_SetString(r, "I am a struct");
  });
  EXPECT_EQ(EngineText(named), "I am a struct");
  RValue numeric = StructWithToString([](RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    RValue_SetReal(r, 42.0);
  });
  EXPECT_EQ(EngineText(numeric), "");  // a result that is not a string appends nothing

  RValue odd;
  RValue_NewStruct(&odd);
  Struct_InitPlain(&odd);
  RValue array = ArrayOf({});
  // The member has the right name but holds an array, which cannot be called. The 2 in the report
  // is the kind number of an array, the same one the ToPrimitive report shows.
  odd.pObj->SetMemberValue("toString", &array, 7);
  // The inner expectation is reached if the reporter returns. In that case the struct contributes
  // no text and the conversion goes on.
  const std::string raised = RaisedBy([&] { EXPECT_EQ(EngineText(odd), ""); });
  EXPECT_TRUE(Contains(raised, "unhandled type for JS_IsCallable 2")) << raised;

  // A struct that holds itself is written once.
  RValue self = StructWithToString([](RValue* r, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
    RValue me;
    RValue_SetObject(&me, self);
    // This starts a second conversion of the same struct while the outer one is still waiting for
    // toString. The guard must therefore hold across separate conversions and not just within one:
    // the inner call returns the quoted warning, and the method wraps it in angle brackets.
    char* text = RValue_ToNewText(&me);
    RValue_SetString(r, (std::string("<") + text + ">").c_str());
    MemoryManager::Free(text);
  });
  EXPECT_EQ(EngineText(self), "<\"Warning: recursive struct found\">");
}

// The method below is a plain function without captures, so its call count has to live outside it.
// The test resets it before each conversion.
int g_throwingToStringCalls = 0;

// A "toString" that throws to a handler outside the conversion (what a
// caught throw leaves: the handler found).
void ThrowingToString(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  ++g_throwingToStringCalls;
  vm::g_exception_state.handler_found = true;
  // A usable string is returned as well, so a conversion that stops after this call does so
  // because of the handler flag and not for lack of a text.
  RValue_SetString(r, "thrown");
}

TEST_F(ConvertTest, EngineTextEndsAtAToStringThatThrows) {
  // The elements of an array, and the members of a struct written by the
  // default "toString": after the first throw no other "toString" runs.
  RValue array = ArrayOf({});
  RValue plain;
  RValue_NewStruct(&plain);
  Struct_InitPlain(&plain);
  // Four candidates are enough to tell stopping from going on: a conversion that ignored the throw
  // would count 4 calls instead of 1. The same element goes into the array and the struct, so both
  // paths face identical methods.
  for (int i = 0; i < 4; ++i) {
    RValue element = StructWithToString(ThrowingToString);
    Array_SetElement(&array, &element, nullptr, i);
    plain.pObj->SetMemberValue(("m" + std::to_string(i)).c_str(), &element, 0);
  }
  for (const RValue* v : {&array, &plain}) {
    g_throwingToStringCalls = 0;
    (void)EngineText(*v);
    EXPECT_TRUE(Exception_HandlerFound());
    // The flag is global and stays set until someone clears it. Left on, it would make the
    // struct's conversion start as if a throw had already happened, and it would leak into later
    // tests.
    vm::g_exception_state.handler_found = false;
    EXPECT_EQ(g_throwingToStringCalls, 1) << RValue_KindName(v);
  }
  Drop(&array);
}

// ---- Engine conversions ---------------------------------------------------------

struct RealCase {
  const char* name;
  Maker make;
  double expected;
  const char* error;  // "" when none
};

TEST_F(ConvertTest, ToReal) {
  // Text is read by its numeric prefix, so "12.5kg" gives 12.5, and the engine also accepts "0b"
  // binary digits and a number after "ref". A string without a record gives 0 silently, whereas a
  // text with no leading number is reported. A ref value gives its index, -2 in the row here, and
  // not its type part.
  const RealCase cases[] = {
      {"number", [] { return Real(2.5); }, 2.5, ""},
      {"bool", [] { return Bool(1.0); }, 1.0, ""},
      {"int32", [] { return Int32(-7); }, -7.0, ""},
      {"ref", [] { return Ref(0x01000001, -2); }, -2.0, ""},
      {"int64", [] { return Int64(1LL << 40); }, 1099511627776.0, ""},
      {"numeric text", [] { return Str("12.5kg"); }, 12.5, ""},
      {"binary text", [] { return Str("0b1010"); }, 10.0, ""},
      {"ref text", [] { return Str("ref 12"); }, 12.0, ""},
      {"null record", [] { return Kind(VALUE_STRING); }, 0.0, ""},
      {"text that is no number", [] { return Str("abc"); }, 0.0,
       "unable to convert string \"abc\" to number"},
      {"unset", [] { return Kind(VALUE_UNSET); }, 0.0, "REAL argument is unset"},
      {"undefined", [] { return Undefined(); }, 0.0, "REAL argument incorrect type undefined"},
      {"array", [] { return ArrayOf({1.0}); }, 0.0, "REAL argument incorrect type array"},
      {"null", [] { return Kind(VALUE_NULL); }, 0.0, "REAL argument incorrect type null"},
  };
  CheckConversions(cases, [](const auto&) { return -1.0; }, RValue_ToReal);
}

// The result type is a parameter so that limits such as INT64_MIN are stored in the table without
// narrowing. The same layout serves the bool and pointer tables.
template <class T>
struct IntCase {
  const char* name;
  Maker make;
  T expected;
  const char* error;
};

TEST_F(ConvertTest, ToInt32) {
  // Three overflow policies meet in this table. Reals are cut toward zero and give INT32_MIN when
  // the result does not fit, so 2147483647.9 is still INT32_MAX but 3e9 is INT32_MIN. Texts
  // saturate, so "99999999999" gives INT32_MAX. Values of kind int64 keep their low 32 bits, so
  // 0x100000005 gives 5.
  const IntCase<int32_t> cases[] = {
      {"3e9", [] { return Real(3e9); }, INT32_MIN, ""},
      {"NaN", [] { return Real(kNaN); }, INT32_MIN, ""},
      {"-inf", [] { return Real(-kInf); }, INT32_MIN, ""},
      {"-1.5", [] { return Real(-1.5); }, -1, ""},
      {"just below 2^31", [] { return Real(2147483647.9); }, INT32_MAX, ""},
      {"just above -2^31 - 1", [] { return Real(-2147483648.9); }, INT32_MIN, ""},
      {"-2^31 - 1", [] { return Real(-2147483649.0); }, INT32_MIN, ""},
      {"bool", [] { return Bool(1.0); }, 1, ""},
      {"binary text", [] { return Str("0b101"); }, 5, ""},
      {"decimal prefix", [] { return Str("12px"); }, 12, ""},
      {"signed text", [] { return Str(" -42"); }, -42, ""},
      {"too large text saturates", [] { return Str("99999999999"); }, INT32_MAX, ""},
      {"int64 keeps the low word", [] { return Int64(0x100000005LL); }, 5, ""},
      {"ref", [] { return Ref(0x01000001, 9); }, 9, ""},
      {"null string record", [] { return Kind(VALUE_STRING); }, 0, ""},
      {"binary prefix without digits", [] { return Str("0b2"); }, 0,
       "unable to convert string \"0b2\" to integer"},
      {"letters", [] { return Str("abc"); }, 0, "unable to convert string \"abc\" to integer"},
      {"array", [] { return ArrayOf({}); }, 0, "I32 argument is array"},
      {"undefined", [] { return Undefined(); }, 0, "I32 argument is undefined"},
      {"unset", [] { return Kind(VALUE_UNSET); }, 0, "I32 argument is unset"},
      {"null", [] { return Kind(VALUE_NULL); }, 0, "I32 argument incorrect type 12"},
  };
  CheckConversions(cases, [](const auto&) { return int32_t{12345}; }, RValue_ToInt32);
  // A pointer converts to the low 32 bits of its address. The address is not known before the run,
  // so this case stands outside the table.
  int local = 0;
  RValue p = Kind(VALUE_PTR);
  p.ptr = &local;
  EXPECT_EQ(RValue_ToInt32(&p), static_cast<int32_t>(reinterpret_cast<uintptr_t>(&local)));
}

TEST_F(ConvertTest, ToInt64) {
  // NaN gives 0 here, unlike in the 32-bit conversion, and the infinities go to the limit on their
  // own side. A finite value out of range gives INT64_MIN whatever its sign, so 1e19 turns
  // negative. The row 2^53 + 2 is a value that a double holds exactly, so no digit may be lost.
  const IntCase<int64_t> cases[] = {
      {"NaN", [] { return Real(kNaN); }, 0, ""},
      {"+inf", [] { return Real(kInf); }, INT64_MAX, ""},
      {"-inf", [] { return Real(-kInf); }, INT64_MIN, ""},
      {"1e19 out of range", [] { return Real(1e19); }, INT64_MIN, ""},
      {"-2^63", [] { return Real(-9223372036854775808.0); }, INT64_MIN, ""},
      {"-1.9", [] { return Real(-1.9); }, -1, ""},
      {"2^53 + 2", [] { return Real(9007199254740994.0); }, 9007199254740994LL, ""},
      {"binary", [] { return Str("0b11"); }, 3, ""},
      {"decimal", [] { return Str("-9000000000"); }, -9000000000LL, ""},
      {"int32 sign-extended", [] { return Int32(-1); }, -1, ""},
      {"ref sign-extended", [] { return Ref(0x01000001, -3); }, -3, ""},
      {"int64", [] { return Int64(INT64_MIN + 1); }, INT64_MIN + 1, ""},
      {"text", [] { return Str("x1"); }, 0, "unable to convert string \"x1\" to int64"},
      {"array", [] { return ArrayOf({}); }, 0, "INT64 argument is array"},
      {"undefined", [] { return Undefined(); }, 0, "I64 argument is undefined"},
      {"unset", [] { return Kind(VALUE_UNSET); }, 0, "I64 argument is unset"},
      {"null", [] { return Kind(VALUE_NULL); }, 0, "I64 argument incorrect type 12"},
  };
  CheckConversions(cases, [](const auto&) { return int64_t{12345}; }, RValue_ToInt64);
}

TEST_F(ConvertTest, ToPtr) {
  // Text is read as hexadecimal with or without the prefix, so "ff" is 255 and "0x10" is 16.
  // Unreadable text gives 0 without a report, in contrast to the integer conversions. NaN gives
  // INT64_MIN here but 0 in the 64-bit integer conversion, so the two cannot stand in for each
  // other.
  const IntCase<intptr_t> cases[] = {
      {"hex text", [] { return Str("ff"); }, 255, ""},
      {"hex text with prefix", [] { return Str("0x10"); }, 16, ""},
      {"text that is no number", [] { return Str("zz"); }, 0, ""},
      {"number", [] { return Real(12.7); }, 12, ""},
      {"NaN", [] { return Real(kNaN); }, static_cast<intptr_t>(INT64_MIN), ""},
      {"int32 sign-extended", [] { return Int32(-2); }, -2, ""},
      {"int64", [] { return Int64(1LL << 40); }, static_cast<intptr_t>(1LL << 40), ""},
      {"undefined", [] { return Undefined(); }, 0, "PTR argument is undefined"},
      {"unset", [] { return Kind(VALUE_UNSET); }, 0, "PTR argument is unset"},
      {"null", [] { return Kind(VALUE_NULL); }, 0, "PTR argument incorrect type 12"},
  };
  CheckConversions(cases, [](const auto&) { return intptr_t{12345}; }, RValue_ToPtr);
  // An array converts to the address of its record, while the 32-bit and 64-bit integer
  // conversions report an error for it.
  RValue a = ArrayOf({1.0});
  EXPECT_EQ(RValue_ToPtr(&a), reinterpret_cast<intptr_t>(a.pRefArray));  // arrays are accepted
  intptr_t parsed = 0;
  EXPECT_FALSE(String_ToPtr("ff", &parsed));  // the text reader is decimal
}

TEST_F(ConvertTest, ToBool) {
  // A number is true when it is above 0.5, so exactly 0.5 is false and so is -1, unlike the
  // nonzero rule of C++. The words true and false match in either case but must be the whole text:
  // "truely" is an error. Other texts go by their number, so "0.7" is true and "0.2" is false.
  const IntCase<bool> cases[] = {
      {"bool 0.4", [] { return Bool(0.4); }, false, ""},
      {"bool 0.6", [] { return Bool(0.6); }, true, ""},
      {"number 0.5", [] { return Real(0.5); }, false, ""},
      {"number 0.51", [] { return Real(0.51); }, true, ""},
      {"NaN", [] { return Real(kNaN); }, false, ""},
      {"text true", [] { return Str("TRUE"); }, true, ""},
      {"text false", [] { return Str("False"); }, false, ""},
      {"numeric text", [] { return Str("0.7"); }, true, ""},
      {"numeric text small", [] { return Str("0.2"); }, false, ""},
      {"int32 -1", [] { return Int32(-1); }, false, ""},
      {"int32 1", [] { return Int32(1); }, true, ""},
      {"int64", [] { return Int64(1LL << 40); }, true, ""},
      {"undefined", [] { return Undefined(); }, false, ""},
      {"null ptr", [] { return Kind(VALUE_PTR); }, false, ""},
      {"null string record", [] { return Kind(VALUE_STRING); }, false, ""},
      {"text", [] { return Str("yes"); }, false, "unable to convert string \"yes\" to bool"},
      {"text with a prefix", [] { return Str("truely"); }, false, "unable to convert string \"truely\" to bool"},
      {"array", [] { return ArrayOf({}); }, false, "bool argument is array"},
      {"unset", [] { return Kind(VALUE_UNSET); }, false, "bool argument is unset"},
      {"null", [] { return Kind(VALUE_NULL); }, false, "bool argument incorrect type 12"},
  };
  // With two possible results no fixed start value would be wrong for every row, so it is the
  // opposite of what the row expects.
  CheckConversions(cases, [](const auto& c) { return !c.expected; }, RValue_ToBool);
}

TEST_F(ConvertTest, StringParseNumber) {
  // Reading stops at the first character that does not belong to the number: "0b102" takes the
  // digits 10 and gives 2. A "0b" with no binary digit after it fails instead of falling back to
  // the leading 0. "ref sprite 3", the text the engine writes for a ref, is not read back by this
  // function.
  const struct {
    const char* text;
    bool parsed;
    double value;
  } cases[] = {
      {"12", true, 12.0},     {"12px", true, 12.0},    {" 7", true, 7.0},
      {"1e3", true, 1000.0},  {"-2.5", true, -2.5},    {"0b101", true, 5.0},
      {"0b102", true, 2.0},   {"0b", false, 0.0},      {"0bz", false, 0.0},
      {"ref 12", true, 12.0}, {"ref sprite 3", false, 0.0}, {"ref", false, 0.0},
      {"", false, 0.0},       {"abc", false, 0.0},
  };
  for (const auto& c : cases) {
    double d = -1.0;
    EXPECT_EQ(String_ParseNumber(c.text, &d), c.parsed) << c.text;
    // After a failed parse the output is left out of the check, so callers should look at the
    // return value before they use the number.
    if (c.parsed) {
      EXPECT_EQ(d, c.value) << c.text;
    }
  }
  double d = 0.0;
  EXPECT_FALSE(String_ParseNumber(nullptr, &d));
}

TEST_F(ConvertTest, StringReadersSetTheFailedFlagAndReportWhenAsked) {
  bool failed = false;
  EXPECT_EQ(String_ToReal("1.5", &failed, true), 1.5);
  EXPECT_FALSE(failed);
  // Flag and report are independent. Here the reader sets the flag, returns 0.0 and stays silent
  // because the last argument is false. The next call passes no flag pointer and relies on the
  // report alone.
  std::string raised = RaisedBy([&] { EXPECT_EQ(String_ToReal("x", &failed, false), 0.0); });
  EXPECT_TRUE(failed);
  EXPECT_EQ(raised, "");
  raised = RaisedBy([&] { String_ToReal("x", nullptr, true); });
  EXPECT_TRUE(Contains(raised, "unable to convert string \"x\" to float")) << raised;

  // The flag is still true from the failure above. Without the reset, the check after the
  // successful read could not tell whether that read had touched it.
  failed = false;
  EXPECT_TRUE(String_ToBool("true", &failed, true));
  EXPECT_FALSE(failed);
  raised = RaisedBy([&] { String_ToBool("maybe", &failed, true); });
  EXPECT_TRUE(failed);
  EXPECT_TRUE(Contains(raised, "unable to convert string \"maybe\" to bool")) << raised;

  failed = false;
  EXPECT_EQ(String_ToInt64("0b111", &failed, true), 7);
  EXPECT_EQ(String_ToInt64("  -12", &failed, true), -12);
  EXPECT_FALSE(failed);
  // One sign is accepted, as "  -12" shows together with leading blanks, but a second sign leaves
  // no digits to read and counts as a failure.
  raised = RaisedBy([&] { String_ToInt64("--1", &failed, true); });
  EXPECT_TRUE(failed);
  EXPECT_TRUE(Contains(raised, "unable to convert string \"--1\" to int64")) << raised;

  // These readers have neither a flag nor a report argument: they answer with success or failure
  // and write the number through the pointer.
  int32_t i = 0;
  EXPECT_TRUE(String_ToInt32("0b11", &i));
  EXPECT_EQ(i, 3);
  EXPECT_FALSE(String_ToInt32("0b", &i));
  bool b = false;
  EXPECT_TRUE(String_ToBoolValue("1", &b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(String_ToBoolValue("yes", &b));
}

TEST_F(ConvertTest, NumberToIntegerRules) {
  // One row runs through five rules so that their differences stand side by side. For 3e9,
  // truncation gives INT32_MIN because the value does not fit, wrapping gives 3000000000 -
  // 4294967296 = -1294967296, the unsigned form keeps 3000000000, and saturation stops at
  // INT32_MAX.
  const struct {
    double d;
    int32_t truncated;  // Real_ToInt32
    // This agrees with the script rule as long as the value fits 64 bits. Beyond that it gives 0,
    // as the 1e20 row shows.
    int32_t wrapped;    // Real_ToInt32Wrapped
    // The remainder modulo 2^32 is taken for finite values of any size, so 1e20 gives 1661992960.
    // NaN and the infinities give 0.
    int32_t js;         // Real_JSToInt32
    uint32_t jsUnsigned;
    // Values out of range stop at the nearer limit, infinities included. NaN has no nearer limit
    // and gives INT32_MIN.
    int32_t saturated;  // Real_ToInt32Saturated
  } cases[] = {
      {0.0, 0, 0, 0, 0u, 0},
      {-1.5, -1, -1, -1, 4294967295u, -1},
      {2147483647.9, INT32_MAX, INT32_MAX, INT32_MAX, 2147483647u, INT32_MAX},
      {2147483648.0, INT32_MIN, INT32_MIN, INT32_MIN, 2147483648u, INT32_MAX},
      {-2147483648.9, INT32_MIN, INT32_MIN, INT32_MIN, 2147483648u, INT32_MIN},
      {-2147483649.0, INT32_MIN, INT32_MAX, INT32_MAX, 2147483647u, INT32_MIN},
      {4294967295.0, INT32_MIN, -1, -1, 4294967295u, INT32_MAX},
      {4294967296.5, INT32_MIN, 0, 0, 0u, INT32_MAX},
      {4294967297.0, INT32_MIN, 1, 1, 1u, INT32_MAX},
      {3e9, INT32_MIN, -1294967296, -1294967296, 3000000000u, INT32_MAX},
      {-4294967297.0, INT32_MIN, -1, -1, 4294967295u, INT32_MIN},
      {1e20, INT32_MIN, 0, 1661992960, 1661992960u, INT32_MAX},
      {1e300, INT32_MIN, 0, 0, 0u, INT32_MAX},
      {-1e300, INT32_MIN, 0, 0, 0u, INT32_MIN},
      {kNaN, INT32_MIN, 0, 0, 0u, INT32_MIN},
      {kInf, INT32_MIN, 0, 0, 0u, INT32_MAX},
      {-kInf, INT32_MIN, 0, 0, 0u, INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Real_ToInt32Saturated(c.d), c.saturated) << c.d;
    EXPECT_EQ(Real_ToInt32(c.d), c.truncated) << c.d;
    EXPECT_EQ(Real_ToInt32Wrapped(c.d), c.wrapped) << c.d;
    EXPECT_EQ(Real_JSToInt32(c.d), c.js) << c.d;
    EXPECT_EQ(Real_JSToUint32(c.d), c.jsUnsigned) << c.d;
  }
}

// ---- Script conversions -------------------------------------------------------

TEST_F(ConvertTest, JSTextToNumber) {
  // Unlike the engine's reader, the whole text must be a number once the white space around it is
  // removed, so "12px" is NaN and not 12, while an empty or blank text is 0. The rows with escaped
  // bytes split the literal before the digits because a hexadecimal escape would otherwise swallow
  // the following 42 as part of itself.
  const struct {
    const char* text;
    bool int64Flag;
    // Hexadecimal text gives a real as long as it fits a signed 32-bit integer: 0x7FFFFFFF does,
    // 0xFFFFFFFF comes back as int64. With the flag set even 0x10 is int64. The choice is made
    // after the 64-bit wrap, so 0x10000000000000001 becomes 1 and is a real again.
    uint32_t kind;
    double number;   // kind number (NaN compared as NaN)
    int64_t integer; // kind int64
  } cases[] = {
      {" 12 ", false, VALUE_REAL, 12.0, 0},
      {"\t\n\v\f\r 3 \r\n", false, VALUE_REAL, 3.0, 0},
      {"12px", false, VALUE_REAL, kNaN, 0},
      {"3 x", false, VALUE_REAL, kNaN, 0},
      {"", false, VALUE_REAL, 0.0, 0},
      {"   ", false, VALUE_REAL, 0.0, 0},
      {"0x1F", false, VALUE_REAL, 31.0, 0},
      {"0X1f ", false, VALUE_REAL, 31.0, 0},
      {"0x", false, VALUE_REAL, kNaN, 0},
      {"0xg", false, VALUE_REAL, kNaN, 0},
      {"0x1G", false, VALUE_REAL, kNaN, 0},
      {"0x7FFFFFFF", false, VALUE_REAL, 2147483647.0, 0},
      {"0xFFFFFFFF", false, VALUE_INT64, 0, 4294967295LL},
      {"0x10", true, VALUE_INT64, 0, 16},
      {"0x10000000000000001", false, VALUE_REAL, 1.0, 0},  // 64-bit wrap
      {"Infinity", false, VALUE_REAL, kInf, 0},
      {"+Infinity", false, VALUE_REAL, kInf, 0},
      {"-Infinity ", false, VALUE_REAL, -kInf, 0},
      {"infinity", false, VALUE_REAL, kNaN, 0},
      {"Infinityx", false, VALUE_REAL, kNaN, 0},
      {"-inf", false, VALUE_REAL, kNaN, 0},
      {"nan", false, VALUE_REAL, kNaN, 0},
      {"-0x10", false, VALUE_REAL, kNaN, 0},
      {"1e3", false, VALUE_REAL, 1000.0, 0},
      {"1e400", false, VALUE_REAL, kInf, 0},
      {".5", false, VALUE_REAL, 0.5, 0},
      {"5.", false, VALUE_REAL, 5.0, 0},
      {".", false, VALUE_REAL, kNaN, 0},
      {"-", false, VALUE_REAL, kNaN, 0},
      {"+5", false, VALUE_REAL, 5.0, 0},
      {"-.25", false, VALUE_REAL, -0.25, 0},
      {"1.5e", false, VALUE_REAL, kNaN, 0},
      {"12", true, VALUE_REAL, 12.0, 0},  // decimal texts stay numbers in integer mode
      {"\xC2\xA0" "42\xC2\xA0", false, VALUE_REAL, 42.0, 0},        // U+00A0
      {"\xE2\x80\xA8" "42\xE3\x80\x80", false, VALUE_REAL, 42.0, 0},  // U+2028, U+3000
      {"\xE2\x80\x8B" "5", false, VALUE_REAL, 5.0, 0},              // U+200B (Cf)
      {"5\xC3\xA9", false, VALUE_REAL, kNaN, 0},                    // U+00E9 is a letter
  };
  for (const auto& c : cases) {
    RValue s = Str(c.text);
    RValue out;
    RValue_SetUndefined(&out);
    EXPECT_EQ(F_JS_ToNumber(&out, &s, c.int64Flag), JS_STATUS_DONE);
    // The kind decides which field of the result holds the number, so a wrong kind has to end the
    // test before one of them is read.
    ASSERT_EQ(RValue_GetKind(&out), c.kind) << c.text;
    if (c.kind == VALUE_INT64) {
      EXPECT_EQ(out.v64, c.integer) << c.text;
    } else if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(out.val)) << c.text;
      // NaN differs from itself, so an ordinary comparison cannot check it. The bits are copied
      // out with memcpy and compared as an integer, which also pins the exact NaN pattern and not
      // just the fact that it is one.
      uint64_t bits;
      std::memcpy(&bits, &out.val, sizeof(bits));
      EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull) << c.text;
    } else {
      EXPECT_EQ(out.val, c.number) << c.text;
    }
    Drop(&s);
  }
}

TEST_F(ConvertTest, JSToNumberByKind) {
  const struct {
    const char* name;
    Maker make;
    // False marks the kinds that have no number. The conversion still reports done for them but
    // leaves the output as it was, so a caller cannot rely on the status alone to know that a
    // number was written.
    bool written;
    double number;
  } cases[] = {
      {"undefined", [] { return Undefined(); }, true, 0.0},
      {"null", [] { return Kind(VALUE_NULL); }, true, 0.0},
      {"bool", [] { return Bool(1.0); }, true, 1.0},
      {"int32", [] { return Int32(-5); }, true, -5.0},
      {"ref", [] { return Ref(0x01000001, 4); }, true, 4.0},
      {"int64", [] { return Int64(1LL << 40); }, true, 1099511627776.0},
      {"struct without object", [] { return Kind(VALUE_OBJECT); }, true, 0.0},
      {"null string record", [] { return Kind(VALUE_STRING); }, true, 0.0},
      {"array", [] { return ArrayOf({1.0}); }, false, 0.0},
      {"ptr", [] { return Kind(VALUE_PTR); }, false, 0.0},
      {"unset", [] { return Kind(VALUE_UNSET); }, false, 0.0},
  };
  for (const auto& c : cases) {
    RValue v = c.make();
    // The output starts as a null carrying 77, a mix that no successful row produces. Finding both
    // parts unchanged afterwards proves that nothing was written.
    RValue out = Kind(VALUE_NULL, 77);
    EXPECT_EQ(F_JS_ToNumber(&out, &v, false), JS_STATUS_DONE) << c.name;
    if (c.written) {
      EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL) << c.name;
      EXPECT_EQ(out.val, c.number) << c.name;
    } else {
      EXPECT_EQ(RValue_GetKind(&out), VALUE_NULL) << c.name;
      EXPECT_EQ(out.v64, 77) << c.name;
    }
    Drop(&v);
  }
}

TEST_F(ConvertTest, JSToNumberOfAnInstanceIsItsId) {
  // The test creates the instance and deletes it itself. The value just refers to it and is not
  // dropped.
  auto* instance = new CInstance(100123, nullptr);
  RValue v;
  RValue_SetObject(&v, instance);
  RValue out;
  RValue_SetUndefined(&out);
  EXPECT_EQ(F_JS_ToNumber(&out, &v, false), JS_STATUS_DONE);
  EXPECT_EQ(out.val, 100123.0);
  delete instance;
}

// Source and result are the same value here, so the text must be read before the result overwrites
// it, and the string reference that the value held must be released on the way.
TEST_F(ConvertTest, JSToNumberInPlaceReleasesTheString) {
  RValue s = Str("0x20");
  RefString* record = s.pRefString;
  RefString_AddRef(record);  // keep the record alive to watch its count
  EXPECT_EQ(F_JS_ToNumber(&s, &s, false), JS_STATUS_DONE);
  EXPECT_EQ(RValue_GetKind(&s), VALUE_REAL);
  EXPECT_EQ(s.val, 32.0);
  // The count was 1 from the value and became 2 with the extra reference. It is back at 1 when the
  // conversion has released the value's share exactly once: 2 would be a leak, and a second
  // release would have freed the record.
  EXPECT_EQ(record->count, 1);
  RefString_Release(record);
}

TEST_F(ConvertTest, JSToStringByKind) {
  // The script form differs from the engine's for the same value: bools become words, infinity is
  // spelled out and null is "null". An int64 passes through a double on the way, so
  // 9007199254740993 prints as 9007199254740992. An unset value gives "[[unknown]]" here, where
  // the engine's form raises an error.
  const struct {
    const char* name;
    Maker make;
    const char* text;
  } cases[] = {
      {"1e21", [] { return Real(1e21); }, "1e+21"},
      {"1e-7", [] { return Real(1e-7); }, "1e-7"},
      {"-0", [] { return Real(-0.0); }, "0"},
      {"NaN", [] { return Real(kNaN); }, "NaN"},
      {"-inf", [] { return Real(-kInf); }, "-Infinity"},
      {"int32", [] { return Int32(5); }, "5"},
      {"int64", [] { return Int64(-12345); }, "-12345"},
      {"int64 beyond 2^53", [] { return Int64(9007199254740993LL); }, "9007199254740992"},
      {"ref", [] { return Ref(0x01000001, 3); }, "3"},
      {"undefined", [] { return Undefined(); }, "undefined"},
      {"null", [] { return Kind(VALUE_NULL); }, "null"},
      {"bool true", [] { return Bool(1.0); }, "true"},
      {"bool NaN", [] { return Bool(kNaN); }, "true"},
      {"bool false", [] { return Bool(0.0); }, "false"},
      {"array", [] { return ArrayOf({}); }, "[[unknown]]"},
      {"ptr", [] { return Kind(VALUE_PTR); }, "[[unknown]]"},
      {"unset", [] { return Kind(VALUE_UNSET); }, "[[unknown]]"},
      {"struct without object", [] { return Kind(VALUE_OBJECT); }, "null"},
  };
  for (const auto& c : cases) {
    RValue v = c.make();
    EXPECT_EQ(JSText(v), c.text) << c.name;
    Drop(&v);
  }
}

TEST_F(ConvertTest, JSToStringOfAStringSharesTheRecord) {
  RValue s = Str("same");
  RValue out;
  RValue_SetUndefined(&out);
  ASSERT_EQ(F_JS_ToString(&out, &s), JS_STATUS_DONE);
  // Converting a string makes no copy: the result points to the same record and adds a reference,
  // hence the count of 2. Both values have to be dropped to give the record up.
  EXPECT_EQ(out.pRefString, s.pRefString);
  EXPECT_EQ(s.pRefString->count, 2);
  Drop(&out);
  Drop(&s);
}

TEST_F(ConvertTest, JSToStringOfStructsGoesThroughToString) {
  RValue named = StructWithToString([](RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    RValue_SetString(r, "point(1,2)");
  });
  EXPECT_EQ(JSText(named), "point(1,2)");
  // This is where the script form parts from the engine's: a toString that returns a number gives
  // "0.5" here but an empty text in EngineText.
  RValue numeric = StructWithToString([](RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    RValue_SetReal(r, 0.5);
  });
  EXPECT_EQ(JSText(numeric), "0.5");  // the primitive is converted in turn
}

TEST_F(ConvertTest, JSToInt32AndUint32) {
  // Both results are stored as reals, so the expected columns are doubles even for the unsigned
  // range. Fractions are cut before wrapping: -1.5 becomes -1 and then 4294967295 unsigned. The
  // longest hexadecimal row checks that the text is not taken through a double, which would round
  // the final 1 away and give 0.
  const struct {
    const char* name;
    Maker make;
    double int32;
    double uint32;
  } cases[] = {
      {"2^31", [] { return Real(2147483648.0); }, -2147483648.0, 2147483648.0},
      {"-1.5", [] { return Real(-1.5); }, -1.0, 4294967295.0},
      {"2^32 + 0.5", [] { return Real(4294967296.5); }, 0.0, 0.0},
      {"NaN", [] { return Real(kNaN); }, 0.0, 0.0},
      {"-inf", [] { return Real(-kInf); }, 0.0, 0.0},
      {"-0", [] { return Real(-0.0); }, 0.0, 0.0},
      {"text", [] { return Str(" 7 "); }, 7.0, 7.0},
      {"long hexadecimal text", [] { return Str("0xFFFFFFFF"); }, -1.0, 4294967295.0},
      {"hexadecimal text beyond 2^53", [] { return Str("0x20000000000000001"); }, 1.0, 1.0},
      {"int64", [] { return Int64(-4294967297LL); }, -1.0, 4294967295.0},
      {"undefined", [] { return Undefined(); }, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    RValue v = c.make();
    RValue out;
    RValue_SetUndefined(&out);
    EXPECT_EQ(F_JS_ToInt32(&out, &v), JS_STATUS_DONE);
    EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL);
    EXPECT_EQ(out.val, c.int32) << c.name;
    // The same output is used again and overwritten. The source v must come through the first
    // conversion unchanged for the second to be meaningful.
    EXPECT_EQ(F_JS_ToUint32(&out, &v), JS_STATUS_DONE);
    EXPECT_EQ(out.val, c.uint32) << c.name;
    Drop(&v);
  }
}

TEST_F(ConvertTest, JSToPrimitive) {
  // The output starts with a string on purpose, because a conversion that merely overwrote it
  // would leak the old text. The number itself is already primitive and passes through unchanged.
  RValue out = Str("old");
  RValue n = Real(4.0);
  EXPECT_EQ(F_JS_ToPrimitive(&out, &n, JS_HINT_NUMBER), JS_STATUS_DONE);  // old string released
  EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL);
  EXPECT_EQ(out.val, 4.0);

  RValue array = ArrayOf({});
  int status = -1;
  // An array has no primitive form and is refused. The relational comparison passes this same
  // report on when one of its operands is an array.
  const std::string raised = RaisedBy([&] { status = F_JS_ToPrimitive(&out, &array, JS_HINT_NUMBER); });
  EXPECT_TRUE(Contains(raised, "unhandled type for F_JS_ToPrimitive (2)")) << raised;
  // When the reporter returns (it does not unwind), the failure status follows.
  if (status != -1) {
    EXPECT_EQ(status, JS_STATUS_FAILED);
  }

  // Structs without "valueOf" give NaN for the number hint.
  RValue s;
  RValue_NewStruct(&s);
  Struct_InitPlain(&s);
  RValue_SetUndefined(&out);
  // Having no valueOf is not an error: the conversion reports done and the NaN carries the
  // outcome. This is why comparing such a struct with a number gives undefined instead of failing.
  EXPECT_EQ(F_JS_ToPrimitive(&out, &s, JS_HINT_NUMBER), JS_STATUS_DONE);
  EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL);
  EXPECT_TRUE(std::isnan(out.val));
}

TEST_F(ConvertTest, WhiteSpaceAndHexDigits) {
  // White space here is wider than the usual blanks: it covers the controls 9 to 13 and the
  // Unicode categories named below, and the surrogate 0xD800 counts too. Pairs of neighbours pin
  // the edges, such as 0x0B3E, a spacing mark, against 0x0B3F, a non-spacing one. Values above the
  // Unicode range must give false and not index past a table.
  const struct {
    uint32_t c;
    bool white;
  } cases[] = {
      {32, true},       {9, true},        {13, true},       {160, true},      {8232, true},
      {8233, true},     {0x3000, true},   {0x1680, true},   {0x200B, true},   {0xFEFF, true},
      {0x00AD, true},   {0x0903, true},   {0xD800, true},   {0xE000, true},   {0x10FFFD, true},
      {65, false},      {8, false},       {14, false},      {0x85, false},    {0x1F, false},
      {0x0378, false},  {0x4E00, false},  {0x00E9, false},  {0x10FFFF, false}, {0x110000, false},
      // Category edges: Zs, Cf, Co, Mc and their neighbours.
      {0x2000, true},   {0x200A, true},   {0x202F, true},   {0x205F, true},   {0x180E, true},
      {0x2060, true},   {0xF8FF, true},   {0x0B3E, true},   {0x0B3F, false},  {0x0300, false},
      {0x2010, false},  {0x2030, false},  {0x1FFF, false},  {0x205E, false},  {0xFFFE, false},
      {0x0084, false},  {0xFFFFFFFF, false},
  };
  for (const auto& c : cases) EXPECT_EQ(JS_IsWhiteSpace(c.c), c.white) << std::hex << c.c;
  for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(IsHexDigit(c)) << c;
  // These sit just outside the accepted set: g follows f, x belongs to the prefix and not to the
  // digits, and signs, blanks and points are no digits either.
  for (char c : std::string("gGxX -.")) EXPECT_FALSE(IsHexDigit(c)) << c;
}

TEST_F(ConvertTest, CodePointDecoding) {
  // The length is given apart from the text because the decoder works up to an end pointer and not
  // to a terminator. For U+0416 the lead byte 0xD0 gives 0x10, shifted by 6 to 0x400, and the
  // second byte adds 0x16. A mask that dropped bit 0x10 would give 0x16 alone.
  const struct {
    const char* text;
    size_t length;
    uint32_t code;
    int used;
  } cases[] = {
      {"a", 1, 'a', 1},
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\xD0\x96", 2, 0x416, 2},  // a two-byte lead with bit 0x10 set
      {"\xDF\xBF", 2, 0x7FF, 2},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xE2\x82", 2, (0x2u << 6) | 0x02u, 2},  // cut short by the end
  };
  for (const auto& c : cases) {
    int used = 0;
    // In the last row the end pointer falls inside a three-byte sequence. The decoder must stop
    // there, combine the two bytes it has into 130 and report 2 used, so that a caller advancing
    // by that count lands exactly on the end.
    EXPECT_EQ(JS_DecodeCodePoint(c.text, c.text + c.length, &used), c.code) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
}

}  // namespace
