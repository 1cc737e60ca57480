// The argument getters: what each accepts and converts, its messages with
// their tags, the argument numbering and the neutral results.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include "convert_test_support.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/temp_string.h"
#include "value_fixture.h"
#include "world/instance.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;
using convert_test::StructWithValueOf;
using convert_test::Kind;
using convert_test::Bool;
using convert_test::Ref;
using convert_test::kInf;
using convert_test::kNaN;

// In a packed reference the tag is the high 32 bits and the index the low 32. The messages checked
// below print this tag as "sprite" and the next one as "sound".
constexpr uint32_t kSpriteTag = 0x01000001;
constexpr uint32_t kSoundTag = 0x01000002;

using Maker = std::function<RValue()>;

// What a getter call did: its result when it returned, and what it reported.
template <class T>
struct Outcome {
  // Stays false when the getter was cut short by its own message. The value below is then only the
  // default one and says nothing about the neutral result.
  bool returned = false;
  T value{};
  std::string raised;
};

// Takes the result type from f, which must return something that can be default-built and
// assigned. The inner lambda writes through a reference to o, so what it stored before a message
// cut it short is still there afterwards.
template <class F>
auto Call(F&& f) {
  Outcome<decltype(f())> o;
  o.raised = RaisedBy([&] {
    o.value = f();
    // Set after the assignment, so it is true only when f came back with a result.
    o.returned = true;
  });
  return o;
}

class ArgGettersTest : public value_test::ValueTest {
 protected:
  void TearDown() override {
    // Removes the functions a test has registered, such as test_builtin, before the base class
    // tears down, so that function numbers in the next test do not find them.
    BuiltinFunction_Clear();
    ValueTest::TearDown();
  }

  // Runs the getter on one argument at index 0 and checks its result (when
  // no message is expected) or its message (for the others: the neutral
  // result follows when the reporter returned).
  template <class T, class G>
  void Check(const char* name, const Maker& make, G getter, T expected, const char* message) {
    // The value is built here, in the running test, and not when the table of cases is set up.
    // Each case thus has a fresh argument of its own, released at the end of this function.
    RValue arg = make();
    const auto o = Call([&] { return getter(&arg, 0); });
    // An empty message demands silence and a return. With a message the return is optional, since
    // the reporter may or may not come back.
    if (*message == '\0') {
      EXPECT_EQ(o.raised, "") << name;
      EXPECT_TRUE(o.returned) << name;
      // Decided at compile time because T may also be a string or a pointer, for which std::isnan
      // does not compile.
      if constexpr (std::is_floating_point_v<T>) {
        // NaN is unequal to itself, so EXPECT_EQ could not pass for a case such as the text "12px"
        // read as a real.
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(o.value)) << name;
        } else {
          EXPECT_EQ(o.value, expected) << name;
        }
      } else {
        EXPECT_EQ(o.value, expected) << name;
      }
    } else {
      // A substring is enough, so a case may give just the part that matters to it, such as
      // "(ZZGF)". Extra text around it goes unnoticed.
      EXPECT_TRUE(Contains(o.raised, message)) << name << ": " << o.raised;
      if (o.returned) {
        EXPECT_EQ(o.value, expected) << name << " (neutral result)";
      }
    }
    // Releases what make() built, and only after the last use of the result, which may point into
    // the argument.
    Drop(&arg);
  }
};

// One row for Check. T is the getter's own result type, except for strings, where std::string
// stands in for the char pointer so that characters are compared and not addresses.
template <class T>
struct GetterCase {
  const char* name;
  // A function and not a value, so that a table can list strings, arrays and structs without
  // owning any of them.
  Maker make;
  T expected;         // the result, or the neutral result after a message
  const char* message;  // "" when none
};

// Fractions are cut toward zero, and larger numbers keep the low 32 bits: 3e9 - 2^32 =
// -1294967296. Text is judged by its start: "12px" is let in and becomes NaN, hence 0 without a
// message, while " 12" and "-1" are refused.
TEST_F(ArgGettersTest, Int32) {
  const GetterCase<int32_t> cases[] = {
      {"2^31", [] { return Real(2147483648.0); }, INT32_MIN, ""},
      {"-1.5", [] { return Real(-1.5); }, -1, ""},
      {"NaN", [] { return Real(kNaN); }, 0, ""},
      {"2^32 - 1 keeps the low word", [] { return Real(4294967295.0); }, -1, ""},
      {"3e9 keeps the low word", [] { return Real(3e9); }, -1294967296, ""},
      {"1e30 (beyond 64 bits)", [] { return Real(1e30); }, 0, ""},
      {"bool", [] { return Bool(1.0); }, 1, ""},
      {"int64 low word", [] { return Kind(VALUE_INT64, 0x100000007LL); }, 7, ""},
      {"ref index", [] { return Ref(kSpriteTag, 12); }, 12, ""},
      {"digit text", [] { return Str("12"); }, 12, ""},
      {"hexadecimal text", [] { return Str("0x1F"); }, 31, ""},
      {"text 12px (NaN)", [] { return Str("12px"); }, 0, ""},
      {"struct with valueOf", [] { return StructWithValueOf(5.9); }, 5, ""},
      {"text with a blank first", [] { return Str(" 12"); }, 0, "expecting a Number (ZZGI32)"},
      {"text with a minus first", [] { return Str("-1"); }, 0, "expecting a Number (ZZGI32)"},
      {"null string record", [] { return Kind(VALUE_STRING); }, 0, "incorrect type (string)"},
      {"undefined", [] { return Undefined(); }, 0, "incorrect type (undefined) expecting a Number (ZZGI32)"},
      {"array", [] { return ArrayOf({}); }, 0, "incorrect type (array)"},
      {"null", [] { return Kind(VALUE_NULL); }, 0, "incorrect type (null)"},
      {"unset", [] { return Kind(VALUE_UNSET); }, 0, "(ZZGI32)"},
      {"vec3", [] { return Kind(VALUE_VEC3); }, 0, "incorrect type (vec3)"},
  };
  for (const auto& c : cases) Check(c.name, c.make, ZZGetInt32, c.expected, c.message);
}

// The saturating form: inside the 32-bit range as ZZGetInt32; past it the
// nearest end, never the low word, so no huge index names a small one.
TEST_F(ArgGettersTest, Int32Saturated) {
  // NaN gives INT32_MIN here, not the 0 of ZZGetInt32, and so does the text "12px". The int64
  // 0x100000007, whose low word is 7, becomes INT32_MAX. The message carries the same tag as that
  // of ZZGetInt32, so the text does not tell the two getters apart.
  const GetterCase<int32_t> cases[] = {
      {"-1.5", [] { return Real(-1.5); }, -1, ""},
      {"2^31 - 1", [] { return Real(2147483647.0); }, INT32_MAX, ""},
      {"2^31", [] { return Real(2147483648.0); }, INT32_MAX, ""},
      {"2^32 + 1", [] { return Real(4294967297.0); }, INT32_MAX, ""},
      {"-2^32 + 1", [] { return Real(-4294967295.0); }, INT32_MIN, ""},
      {"1e300", [] { return Real(1e300); }, INT32_MAX, ""},
      {"-infinity", [] { return Real(-kInf); }, INT32_MIN, ""},
      {"NaN", [] { return Real(kNaN); }, INT32_MIN, ""},
      {"int64 past the range", [] { return Kind(VALUE_INT64, 0x100000007LL); }, INT32_MAX, ""},
      {"int64 below the range", [] { return Kind(VALUE_INT64, -0x100000007LL); }, INT32_MIN, ""},
      {"int64 inside", [] { return Kind(VALUE_INT64, -7); }, -7, ""},
      {"ref index", [] { return Ref(kSpriteTag, 12); }, 12, ""},
      {"digit text past the range", [] { return Str("4294967297"); }, INT32_MAX, ""},
      {"text 12px (NaN)", [] { return Str("12px"); }, INT32_MIN, ""},
      {"undefined", [] { return Undefined(); }, 0, "incorrect type (undefined) expecting a Number (ZZGI32)"},
  };
  for (const auto& c : cases) Check(c.name, c.make, ZZGetInt32Saturated, c.expected, c.message);
}

// Numbers wrap in part only: -1 gives 2^32 - 1 and 2^32 gives 0, but -3e9 does not wrap to
// 1294967296. It gives 2147483648, which is the bit pattern of INT32_MIN.
TEST_F(ArgGettersTest, Uint32) {
  const GetterCase<uint32_t> cases[] = {
      {"-1", [] { return Real(-1.0); }, 4294967295u, ""},
      {"2^32", [] { return Real(4294967296.0); }, 0u, ""},
      {"2^32 - 1", [] { return Real(4294967295.0); }, 4294967295u, ""},
      {"-3e9 (signed 32-bit truncation)", [] { return Real(-3e9); }, 2147483648u, ""},
      {"NaN", [] { return Real(kNaN); }, 0u, ""},
      {"int32 -2", [] { return Int32(-2); }, 4294967294u, ""},
      {"long hexadecimal text", [] { return Str("0xFFFFFFFF"); }, 4294967295u, ""},
      {"undefined", [] { return Undefined(); }, 0u, "expecting a Number (ZZGU32)"},
  };
  for (const auto& c : cases) Check(c.name, c.make, ZZGetUint32, c.expected, c.message);
}

// Text starting with a minus is refused here, though ZZGetFloat takes it when a digit follows.
// Blanks after the number are accepted, blanks before it are not. The text "12px" gives NaN
// silently, so a caller gets no message for it.
TEST_F(ArgGettersTest, Real) {
  const GetterCase<double> cases[] = {
      {"number", [] { return Real(2.5); }, 2.5, ""},
      {"bool", [] { return Bool(1.0); }, 1.0, ""},
      {"int32", [] { return Int32(-3); }, -3.0, ""},
      {"ref", [] { return Ref(kSpriteTag, -1); }, -1.0, ""},
      {"int64", [] { return Kind(VALUE_INT64, 1LL << 40); }, 1099511627776.0, ""},
      {"hexadecimal text", [] { return Str("0x1F"); }, 31.0, ""},
      {"text 12px (NaN, no message)", [] { return Str("12px"); }, kNaN, ""},
      {"text with blanks after", [] { return Str("1.5  "); }, 1.5, ""},
      {"text with a blank first", [] { return Str(" 1"); }, 0.0, "expecting a Number (ZZGR)"},
      {"text with a minus first", [] { return Str("-1"); }, 0.0, "expecting a Number (ZZGR)"},
      {"ptr", [] { return Kind(VALUE_PTR); }, 0.0, "incorrect type (ptr) expecting a Number (ZZGR)"},
  };
  for (const auto& c : cases) Check(c.name, c.make, ZZGetReal, c.expected, c.message);
}

// A leading minus counts only with a digit behind it: "-2.5" is read, "-" and "-a" are refused.
// Past the float range the result is an infinity. The double 3.4028235e38 lies slightly above
// FLT_MAX but nearer to it than to the next step, so it rounds down to FLT_MAX.
TEST_F(ArgGettersTest, Float) {
  const GetterCase<float> cases[] = {
      {"0.1 rounded to single", [] { return Real(0.1); }, 0.1f, ""},
      {"minus and a digit", [] { return Str("-2.5"); }, -2.5f, ""},
      {"digit text", [] { return Str("4"); }, 4.0f, ""},
      {"beyond the float range", [] { return Real(1e39); }, HUGE_VALF, ""},
      {"negative beyond the range", [] { return Real(-1e300); }, -HUGE_VALF, ""},
      {"just above FLT_MAX rounds to it", [] { return Real(3.4028235e38); }, FLT_MAX, ""},
      {"lone minus", [] { return Str("-"); }, 0.0f, "expecting a Number (ZZGF)"},
      {"minus and a letter", [] { return Str("-a"); }, 0.0f, "expecting a Number (ZZGF)"},
      {"blank first", [] { return Str(" 2"); }, 0.0f, "(ZZGF)"},
  };
  for (const auto& c : cases) Check(c.name, c.make, ZZGetFloat, c.expected, c.message);
}

// Hexadecimal text must not pass through a double: 0x123456789ABCDEF1 needs 61 bits and a double
// holds 53, so its last digits would be lost. Real numbers do have an edge: 1e19 is past 2^63 - 1
// and gives INT64_MIN, while NaN gives 0.
TEST_F(ArgGettersTest, Int64) {
  const GetterCase<int64_t> cases[] = {
      {"all-ones hexadecimal stays exact", [] { return Str("0xFFFFFFFFFFFFFFFF"); }, -1, ""},
      {"long hexadecimal stays exact", [] { return Str("0x123456789ABCDEF1"); }, 0x123456789ABCDEF1LL, ""},
      {"digit text", [] { return Str("12"); }, 12, ""},
      {"-2.7", [] { return Real(-2.7); }, -2, ""},
      {"1e19 out of range", [] { return Real(1e19); }, INT64_MIN, ""},
      {"NaN", [] { return Real(kNaN); }, 0, ""},
      {"int32 sign-extended", [] { return Int32(-1); }, -1, ""},
      {"ref sign-extended", [] { return Ref(kSpriteTag, -5); }, -5, ""},
      {"int64", [] { return Kind(VALUE_INT64, INT64_MAX); }, INT64_MAX, ""},
      {"blank first", [] { return Str(" 1"); }, 0, "incorrect type (string) expecting a Number"},
      {"undefined", [] { return Undefined(); }, 0, "incorrect type (undefined) expecting a Number"},
  };
  for (const auto& c : cases) Check(c.name, c.make, ZZGetInt64, c.expected, c.message);
  // Its message carries no tag.
  RValue u = Undefined();
  // The table cannot show this, because Check looks for a substring and would accept a tag after
  // "expecting a Number". The absence needs a call of its own.
  const auto o = Call([&] { return ZZGetInt64(&u, 0); });
  EXPECT_FALSE(Contains(o.raised, "(ZZG")) << o.raised;
}

// The neutral result of ZZGetPtrOrInt is -1, not 0, and a bool is refused although the plain
// integer getters convert it. ZZGetPtr is stricter still: it refuses even a number and then gives
// null.
TEST_F(ArgGettersTest, PtrOrIntAndPtr) {
  // Only its address is used, as a pointer known to be valid and not null. The makers capture it
  // by reference, so it has to outlive both loops.
  int local = 0;
  const GetterCase<int64_t> cases[] = {
      {"number", [] { return Real(3.9); }, 3, ""},
      {"int64", [] { return Kind(VALUE_INT64, -7); }, -7, ""},
      {"int32 sign-extended", [] { return Int32(-1); }, -1, ""},
      {"ref", [] { return Ref(kSpriteTag, 4); }, 4, ""},
      {"ptr payload", [&] { return Kind(VALUE_PTR, reinterpret_cast<intptr_t>(&local)); },
       reinterpret_cast<intptr_t>(&local), ""},
      {"bool is refused", [] { return Bool(1.0); }, -1, "incorrect type (bool) expecting a Number or Pointer"},
      {"string", [] { return Str("1"); }, -1, "expecting a Number or Pointer"},
  };
  for (const auto& c : cases) Check(c.name, c.make, ZZGetPtrOrInt, c.expected, c.message);

  const GetterCase<void*> pointers[] = {
      {"ptr", [&] { return Kind(VALUE_PTR, reinterpret_cast<intptr_t>(&local)); }, &local, ""},
      {"number", [] { return Real(1); }, nullptr, "incorrect type (number) expecting a Pointer"},
  };
  for (const auto& c : pointers) Check(c.name, c.make, ZZGetPtr, c.expected, c.message);
}

// The rule depends on the kind. A real must be above 0.5, so 0.5 is false; a bool is true for
// anything but zero, NaN included; an int32 of -1 is false. A struct is true without its valueOf
// being heeded: the one here would return 0. Undefined is quietly false, whereas null is refused.
TEST_F(ArgGettersTest, Bool) {
  int local = 0;
  const GetterCase<bool> cases[] = {
      {"0.5", [] { return Real(0.5); }, false, ""},
      {"0.51", [] { return Real(0.51); }, true, ""},
      {"bool NaN", [] { return Bool(kNaN); }, true, ""},
      {"bool 0.3 (nonzero)", [] { return Bool(0.3); }, true, ""},
      {"bool 0", [] { return Bool(0.0); }, false, ""},
      {"int32 1", [] { return Int32(1); }, true, ""},
      {"int32 -1", [] { return Int32(-1); }, false, ""},
      {"int64", [] { return Kind(VALUE_INT64, 1LL << 40); }, true, ""},
      {"ref 0", [] { return Ref(kSpriteTag, 0); }, false, ""},
      {"null ptr", [] { return Kind(VALUE_PTR); }, false, ""},
      {"ptr", [&] { return Kind(VALUE_PTR, reinterpret_cast<intptr_t>(&local)); }, true, ""},
      {"struct", [] { return StructWithValueOf(0); }, true, ""},
      {"undefined", [] { return Undefined(); }, false, ""},
      {"string", [] { return Str("true"); }, false, "incorrect type (string) expecting a Boolean (ZZGB)"},
      {"null", [] { return Kind(VALUE_NULL); }, false, "(ZZGB)"},
  };
  for (const auto& c : cases) Check(c.name, c.make, ZZGetBool, c.expected, c.message);
}

// Nearly every kind has a text form, even undefined; null and unset are refused. A number with a
// fraction is shown with two decimals, 3.5 as "3.50". The row for 1e100 expects 101 digits and
// ".00", 104 characters in all, so a short fixed buffer in the conversion would show up here.
TEST_F(ArgGettersTest, String) {
  const GetterCase<std::string> cases[] = {
      {"string", [] { return Str("abc"); }, "abc", ""},
      {"null string record", [] { return Kind(VALUE_STRING); }, "", ""},
      {"undefined", [] { return Undefined(); }, "undefined", ""},
      {"int64", [] { return Kind(VALUE_INT64, 1234567890123LL); }, "1234567890123", ""},
      {"number", [] { return Real(3.5); }, "3.50", ""},
      {"bool", [] { return Bool(1.0); }, "1", ""},
      {"ref", [] { return Ref(kSpriteTag, 2); }, "ref sprite 2", ""},
      {"array", [] { return ArrayOf({1.0, 2.0}); }, "[ 1,2 ]", ""},
      {"a long text form", [] { return Real(1e100); },
       "10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469985856815"
       "104.00",
       ""},
      {"null", [] { return Kind(VALUE_NULL); }, "", "incorrect type (null) expecting a String (ZZGS)"},
      {"unset", [] { return Kind(VALUE_UNSET); }, "", "(ZZGS)"},
  };
  for (const auto& c : cases) {
    // Copies the text into a std::string at once, before Check drops the argument it may belong
    // to. This also means that the neutral result has to be an empty string and not null.
    Check(c.name, c.make, [](const RValue* args, int i) { return std::string(ZZGetString(args, i)); },
          c.expected, c.message);
  }
}

TEST_F(ArgGettersTest, StringOfANumberLivesInTheFramePool) {
  RValue n = Real(42.0);
  const char* text = ZZGetString(&n, 0);
  EXPECT_STREQ(text, "42");
  const char* again = ZZGetString(&n, 0);
  EXPECT_NE(again, text);  // every call takes its own copy from the pool
  // Read again after the second call: the first text must still be intact, so that a caller can
  // hold the texts of two arguments at once.
  EXPECT_STREQ(text, "42");
  RValue s = Str("kept");
  // The pointer is borrowed from the record and is good only as long as the argument keeps that
  // record, which is why the drop comes last.
  EXPECT_EQ(ZZGetString(&s, 0), s.pRefString->text);  // a string's own text, no copy
  Drop(&s);
}

// ZZGetStruct wants a plain struct object. An instance, an object value with a null pointer and a
// kind word with an extra flag are all refused, and since each counts as an object the message
// reads "incorrect type (struct)" in every case.
TEST_F(ArgGettersTest, StructArrayAndMethod) {
  RValue plain = StructWithValueOf(1);
  auto* instance = new CInstance(100001, nullptr);
  RValue inst;
  RValue_SetObject(&inst, instance);
  RValue args[3] = {plain, inst, Kind(VALUE_OBJECT)};
  // The accepted result is the very object in the argument, compared by address.
  EXPECT_EQ(ZZGetStruct(args, 0), plain.pObj);
  std::string raised = RaisedBy([&] { ZZGetStruct(args, 1); });
  EXPECT_TRUE(Contains(raised, "argument 2 incorrect type (struct) needs to be a struct")) << raised;
  raised = RaisedBy([&] { ZZGetStruct(args, 2); });
  EXPECT_TRUE(Contains(raised, "argument 3 incorrect type (struct) needs to be a struct")) << raised;
  RValue flagged = plain;
  flagged.kind |= 0x01000000u;  // the whole kind word must be 6
  raised = RaisedBy([&] { ZZGetStruct(&flagged, 0); });
  EXPECT_TRUE(Contains(raised, "needs to be a struct")) << raised;
  // The instance is deleted by hand, after the last getter call that looks at it through args.
  delete instance;

  RValue array = ArrayOf({1.0});
  // The last argument says whether an immutable array is to be refused. With true an ordinary
  // array still passes; once the flag is set, false lets it through and true reports it.
  EXPECT_EQ(ZZGetArray(&array, 0, true), array.pRefArray);
  array.pRefArray->flags |= ARRAY_FLAG_IMMUTABLE;
  EXPECT_EQ(ZZGetArray(&array, 0, false), array.pRefArray);
  raised = RaisedBy([&] { ZZGetArray(&array, 0, true); });
  // The array getter prints the index as it was passed, so argument 0 here is the same position
  // that the struct getter would call argument 1.
  EXPECT_TRUE(Contains(raised, ":: argument 0 cannot be an immutable array")) << raised;

  RValue method;
  RValue_NewBuiltinMethod(&method, [](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}, nullptr,
                          "m");
  EXPECT_EQ(ZZGetMethod(&method, 0, nullptr, nullptr), &method);  // the argument itself
}

TEST_F(ArgGettersTest, MethodFromAFunctionNumber) {
  // Makes sure the function table is not empty when number 0 is looked up. The method is never
  // called in this test, so the 5.0 is not checked; only the kind of value made from the number
  // is.
  BuiltinFunction_Add("test_builtin", [](RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    RValue_SetReal(r, 5.0);
  }, 0);
  RValue number = Real(0.0);
  RValue* method = ZZGetMethod(&number, 0, nullptr, nullptr);
  // An assertion that stops the test, because the lines below read through the pointer.
  ASSERT_NE(method, nullptr);
  EXPECT_NE(method, &number);  // a new method value in the frame pool
  EXPECT_EQ(RValue_GetKind(method), VALUE_OBJECT);
  EXPECT_NE(Method_FromValue(method), nullptr);
  EXPECT_EQ(RValue_GetKind(&number), VALUE_REAL);  // the argument is not changed
}

TEST_F(ArgGettersTest, Refs) {
  RValue sprite = Ref(kSpriteTag, 3);
  // The tag is widened before the shift, since shifting a 32-bit value by 32 is undefined. The
  // expected result is the whole packed reference, not the bare index 3.
  EXPECT_EQ(ZZGetRef(&sprite, 0, kSpriteTag, false), (static_cast<int64_t>(kSpriteTag) << 32) | 3);
  RValue number = Real(7.9);
  EXPECT_EQ(ZZGetRef(&number, 0, kSoundTag, false), 7);  // a number whatever the tag
  // A number past the 32-bit range names no entry: it saturates rather than
  // keeping a low word that would name entry 1.
  RValue huge = Real(4294967297.0);
  EXPECT_EQ(ZZGetRef(&huge, 0, kSoundTag, false), INT32_MAX);
  RValue nan = Real(kNaN);
  // NaN ends up negative and so falls outside a table of any size.
  EXPECT_EQ(ZZGetRef(&nan, 0, kSoundTag, false), INT32_MIN);
  auto quiet = Call([&] { return ZZGetRef(&sprite, 0, kSoundTag, true); });
  EXPECT_EQ(quiet.raised, "");
  // The refused reference comes back as 2^32 - 1: nothing in the high word and all ones in the low
  // word, which is index -1 when read as 32 bits.
  EXPECT_EQ(quiet.value, 4294967295LL);
  auto loud = Call([&] { return ZZGetRef(&sprite, 0, kSoundTag, false); });
  EXPECT_TRUE(Contains(loud.raised, "argument 1 incorrect type (sprite) expecting a sound")) << loud.raised;
  if (loud.returned) {
    EXPECT_EQ(loud.value, 4294967295LL);
  }

  int a = 0;
  // The null at index 2 stands for a slot without an entry. An index inside the count still has to
  // find something there.
  void* table[5] = {&a, &a, nullptr, &a, &a};
  RValue in = Ref(kSpriteTag, 4);
  // The inner check covers the returned index and the outer one the silence, in a single call.
  EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(ZZGetRefIndex(&in, 0, kSpriteTag, 5, table, false, false), 4); }), "");
  // Both edges and the hole: 5 is the first index past the end, -1 lies before the start, and 2 is
  // inside the count but has a null entry.
  const struct {
    int32_t index;
    const char* message;
  } refused[] = {
      {9, "argument 1 invalid reference to (sprite) - requested 9 max is 5"},
      {-1, "argument 1 invalid reference to (sprite) - requested -1 max is 5"},
      {5, "requested 5 max is 5"},
      {2, "requested 2 max is 5"},  // a null table entry
  };
  for (const auto& r : refused) {
    RValue ref = Ref(kSpriteTag, r.index);
    const auto o = Call([&] { return ZZGetRefIndex(&ref, 0, kSpriteTag, 5, table, false, false); });
    EXPECT_TRUE(Contains(o.raised, r.message)) << r.index << ": " << o.raised;
    if (o.returned) {
      // For a bad index the getter returns the requested number, not a neutral value, so a caller
      // cannot tell from the result alone that it was refused.
      EXPECT_EQ(o.value, r.index);
    }
    // The first of the two flags silences the message about the range; the second, used further
    // down, silences the one about the tag.
    EXPECT_EQ(RaisedBy([&] { ZZGetRefIndex(&ref, 0, kSpriteTag, 5, table, true, false); }), "");
  }
  // Quiet about the tag only: the -1 of the refused tag is still out of range.
  const auto tagged = Call([&] { return ZZGetRefIndex(&sprite, 0, kSoundTag, 5, nullptr, false, true); });
  EXPECT_FALSE(Contains(tagged.raised, "expecting a sound")) << tagged.raised;
  // The message names the type that was asked for, sound, and not the sprite that was passed.
  EXPECT_TRUE(Contains(tagged.raised, "invalid reference to (sound) - requested -1 max is 5")) << tagged.raised;

  RValue odd = Ref(kSpriteTag, 9);
  const auto checked = Call([&] {
    // A predicate takes the place of the table. There is no size to report, so the message ends
    // after the requested index, and with a null predicate the same index 9 passes.
    return ZZGetRefChecked(&odd, 0, kSpriteTag, [](int32_t i) { return i % 2 == 0; }, false, false);
  });
  EXPECT_TRUE(Contains(checked.raised, "argument 1 invalid reference to (sprite) - requested 9")) << checked.raised;
  EXPECT_FALSE(Contains(checked.raised, "max is")) << checked.raised;
  EXPECT_EQ(RaisedBy([&] { ZZGetRefChecked(&odd, 0, kSpriteTag, nullptr, false, false); }), "");
}

// The table ZZGetRefIndexIn checks against, as it stands: the entries of
// owner 1 (owners' tables of any other owner are empty). A shrinking struct's
// valueOf leaves it one entry and names entry 3 (a table taken before the
// read would hold that entry).
int32_t g_entries = 0;
// Reads the count at the moment of the call, which is what lets the getter see a change made while
// it converts the argument. The array is static so that the returned pointer stays valid, and it
// has five slots, so the count must not exceed 5.
RefTable TableNow() {
  static int entry = 0;
  static void* const table[5] = {&entry, &entry, &entry, &entry, &entry};
  return RefTable{g_entries, table};
}
// The form with an owner: owner 1 shares the changing table, and for any other owner even index 0
// is out of range.
RefTable OwnersTable(int32_t owner) { return owner == 1 ? TableNow() : RefTable{0, nullptr}; }
RValue ShrinkingStruct() {
  // Refilled on each call, so that every struct starts from a full table even if an earlier one
  // has shrunk it.
  g_entries = 5;
  RValue s;
  RValue_NewStruct(&s);
  Struct_InitPlain(&s);
  RValue method;
  RValue_NewBuiltinMethod(
      &method,
      [](RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
        // Runs while the getter reads the argument. Index 3 would fit the five entries from
        // before, but against the one left it is refused with "requested 3 max is 1". The lambda
        // captures nothing, so the count has to be a global.
        g_entries = 1;
        RValue_SetReal(result, 3);
      },
      nullptr, "valueOf");
  s.pObj->SetMemberValue("valueOf", &method, 7);
  return s;
}

// Every getter names the running built-in and numbers its argument: from 1,
// except the array and method getters, which print the 0-based index.
TEST_F(ArgGettersTest, MessagesNameTheBuiltinAndNumberTheArgument) {
  static const BuiltinFunction record{"draw_thing", nullptr, 3};
  // Needed by the rows that expect "max is 5". They must also stay ahead of the rows with
  // ShrinkingStruct, which leave the count at 1.
  g_entries = 5;
  int a = 0;
  void* table[1] = {&a};
  // The getters differ in signature, so each row wraps its call in one common form and drops the
  // result; only the message counts. Index 2 appears as argument 3, or as argument 2 for the array
  // and method getters.
  const struct {
    const char* getter;
    Maker bad;
    std::function<void(RValue*, int)> call;
    const char* message;  // for the bad value at index 2
  } cases[] = {
      {"ZZGetReal", [] { return Undefined(); }, [](RValue* v, int i) { ZZGetReal(v, i); },
       "draw_thing argument 3 incorrect type (undefined) expecting a Number (ZZGR)"},
      {"ZZGetFloat", [] { return Undefined(); }, [](RValue* v, int i) { ZZGetFloat(v, i); },
       "draw_thing argument 3 incorrect type (undefined) expecting a Number (ZZGF)"},
      {"ZZGetInt32", [] { return Undefined(); }, [](RValue* v, int i) { ZZGetInt32(v, i); },
       "draw_thing argument 3 incorrect type (undefined) expecting a Number (ZZGI32)"},
      {"ZZGetUint32", [] { return Undefined(); }, [](RValue* v, int i) { ZZGetUint32(v, i); },
       "draw_thing argument 3 incorrect type (undefined) expecting a Number (ZZGU32)"},
      {"ZZGetInt64", [] { return Undefined(); }, [](RValue* v, int i) { ZZGetInt64(v, i); },
       "draw_thing argument 3 incorrect type (undefined) expecting a Number"},
      {"ZZGetPtrOrInt", [] { return Undefined(); }, [](RValue* v, int i) { ZZGetPtrOrInt(v, i); },
       "draw_thing argument 3 incorrect type (undefined) expecting a Number or Pointer"},
      {"ZZGetPtr", [] { return Undefined(); }, [](RValue* v, int i) { ZZGetPtr(v, i); },
       "draw_thing argument 3 incorrect type (undefined) expecting a Pointer"},
      {"ZZGetBool", [] { return Kind(VALUE_NULL); }, [](RValue* v, int i) { ZZGetBool(v, i); },
       "draw_thing argument 3 incorrect type (null) expecting a Boolean (ZZGB)"},
      {"ZZGetString", [] { return Kind(VALUE_NULL); }, [](RValue* v, int i) { ZZGetString(v, i); },
       "draw_thing argument 3 incorrect type (null) expecting a String (ZZGS)"},
      {"ZZGetStruct", [] { return Real(1); }, [](RValue* v, int i) { ZZGetStruct(v, i); },
       "draw_thing argument 3 incorrect type (number) needs to be a struct"},
      {"ZZGetArray", [] { return Real(1); }, [](RValue* v, int i) { ZZGetArray(v, i, false); },
       "draw_thing :: argument 2 is not an array"},
      {"ZZGetMethod", [] { return Str("f"); }, [](RValue* v, int i) { ZZGetMethod(v, i, nullptr, nullptr); },
       "draw_thing :: argument 2 is neither a method or a function"},
      {"ZZGetRef", [] { return Ref(kSpriteTag, 0); }, [](RValue* v, int i) { ZZGetRef(v, i, kSoundTag, false); },
       "draw_thing argument 3 incorrect type (sprite) expecting a sound"},
      {"ZZGetRefIndex", [] { return Ref(kSpriteTag, 7); },
       [&](RValue* v, int i) { ZZGetRefIndex(v, i, kSpriteTag, 1, table, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested 7 max is 1"},
      // The table as it stands once the argument is read; a number is taken
      // as ZZGetRef takes it (NaN and numbers past the 32-bit range saturate).
      {"ZZGetRefIndexIn", [] { return Ref(kSpriteTag, 7); },
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, TableNow, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested 7 max is 5"},
      {"ZZGetRefIndexIn", [] { return Ref(kSoundTag, 0); },
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, TableNow, false, false); },
       "draw_thing argument 3 incorrect type (sound) expecting a sprite"},
      {"ZZGetRefIndexIn", [] { return Real(-1); },
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, TableNow, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested -1 max is 5"},
      {"ZZGetRefIndexIn", [] { return Real(kNaN); },
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, TableNow, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested -2147483648 max is 5"},
      {"ZZGetRefIndexIn", [] { return Real(4294967297.0); },
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, TableNow, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested 2147483647 max is 5"},
      {"ZZGetRefIndexIn", [] { return Real(-4294967297.0); },
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, TableNow, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested -2147483648 max is 5"},
      // The table shrinks from here on.
      {"ZZGetRefIndexIn", ShrinkingStruct,
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, TableNow, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested 3 max is 1"},
      {"ZZGetRefIndexIn (owner)", ShrinkingStruct,
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, OwnersTable, 1, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested 3 max is 1"},
      {"ZZGetRefIndexIn (owner)", [] { return Ref(kSpriteTag, 0); },
       [](RValue* v, int i) { ZZGetRefIndexIn(v, i, kSpriteTag, OwnersTable, 2, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested 0 max is 0"},
      {"ZZGetRefChecked", [] { return Ref(kSpriteTag, 7); },
       [](RValue* v, int i) { ZZGetRefChecked(v, i, kSpriteTag, [](int32_t) { return false; }, false, false); },
       "draw_thing argument 3 invalid reference to (sprite) - requested 7"},
  };
  for (const auto& c : cases) {
    // The bad value sits at index 2 behind two harmless numbers, so that a getter which ignored
    // its index would find a valid or different argument.
    RValue args[3] = {Real(0), Real(0), c.bad()};
    {
      // The record counts as running only inside these braces. The call after them repeats the
      // getter on the same value with no built-in running.
      BuiltinRunningScope running(&record);
      const std::string raised = RaisedBy([&] { c.call(args, 2); });
      EXPECT_TRUE(Contains(raised, c.message)) << c.getter << ": " << raised;
    }
    // Outside built-ins the name is "Unknown Function".
    const std::string raised = RaisedBy([&] { c.call(args, 2); });
    // Only the name is compared this time, because the first call may have changed the state: a
    // shrinking struct has already left the table at one entry.
    EXPECT_TRUE(Contains(raised, "Unknown Function")) << c.getter << ": " << raised;
    // The two numbers own nothing, so only the third argument needs releasing.
    Drop(&args[2]);
  }
}

TEST_F(ArgGettersTest, CurrentNameAndInstanceContext) {
  // Has to come before the scope below, which lasts until the end of the test.
  EXPECT_STREQ(Builtin_CurrentName(), "Unknown Function");
  static const BuiltinFunction record{"instance_thing", nullptr, 0};
  BuiltinRunningScope running(&record);
  EXPECT_STREQ(Builtin_CurrentName(), "instance_thing");
  auto* instance = new CInstance(100002, nullptr);
  // An instance passes without a message. A plain struct and a null pointer are both refused, so
  // being an object is not enough.
  EXPECT_EQ(RaisedBy([&] { Builtin_RequireInstance(instance); }), "");
  delete instance;
  RValue s = StructWithValueOf(0);
  std::string raised = RaisedBy([&] { Builtin_RequireInstance(s.pObj); });
  EXPECT_TRUE(Contains(raised, "instance_thing() must be called in an instance context")) << raised;
  raised = RaisedBy([&] { Builtin_RequireInstance(nullptr); });
  EXPECT_TRUE(Contains(raised, "must be called in an instance context")) << raised;
}

// Converting text must not write the number back into the argument. The same value is read as an
// integer, a real and a string, and has to hold the same record afterwards.
TEST_F(ArgGettersTest, GettersLeaveTheArgumentAlone) {
  RValue s = Str("12");
  RefString* record = s.pRefString;
  EXPECT_EQ(ZZGetInt32(&s, 0), 12);
  EXPECT_EQ(ZZGetReal(&s, 0), 12.0);
  EXPECT_STREQ(ZZGetString(&s, 0), "12");
  EXPECT_EQ(s.pRefString, record);
  // Still one owner: the text returned by ZZGetString takes no reference of its own and does not
  // keep the record alive.
  EXPECT_EQ(record->count, 1);
  Drop(&s);
}

TEST_F(ArgGettersTest, MemoryHelpers) {
  auto* p = static_cast<char*>(ZZ_Alloc(16));
  ASSERT_NE(p, nullptr);
  // Fifteen characters and the closing zero fill the 16 bytes exactly, so the string comparison
  // after the growth also shows that the last old byte was kept.
  std::memcpy(p, "0123456789abcde", 16);
  // The block may move when it grows, so the old pointer is replaced at once and must not be used
  // again.
  p = static_cast<char*>(ZZ_Realloc(p, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "0123456789abcde");
  ZZ_Free(p);
}

}  // namespace
