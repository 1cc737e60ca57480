// The string access and editing built-ins, called directly as the interpreter
// calls them (result undefined beforehand, arguments released afterwards).
#include "builtins/string_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "value/arg_getters.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/value_fixture.h"

namespace string_functions_test {
namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

// An argument: a text or a number.
struct Arg {
  // The constructors convert implicitly so that the tables can mix texts and numbers in braces.
  // Numbers leave is_text at its default, false.
  Arg(const char* s) : is_text(true), text(s) {}  // NOLINT: table brevity
  Arg(double d) : number(d) {}                    // NOLINT
  // Without this one a literal 0 would be ambiguous, as it converts to a null pointer as well as
  // to a double.
  Arg(int i) : number(i) {}                       // NOLINT
  bool is_text = false;
  std::string text;
  double number = 0;
};

// Calls the handlers through their C++ functions, without looking up a registered row. The helpers
// do not check the number of arguments, so a handler sees exactly what the test passes.
class StringFunctionsTest : public value_test::ValueTest {
 protected:
  void TearDown() override {
    // Several tests provoke errors; the error state is reset before the base fixture goes, so that
    // it does not reach the next test.
    Error_ResetState();
    ValueTest::TearDown();
  }

  static RValue Make(const Arg& a) { return a.is_text ? Str(a.text.c_str()) : Real(a.number); }

  // Calls the handler with the values (released afterwards); the caller drops
  // the result.
  static RValue CallValues(BuiltinHandler handler, std::vector<RValue> args) {
    // Undefined before the call, so a handler that fails without setting a result can be told by
    // the kind.
    RValue result;
    RValue_SetUndefined(&result);
    // Releases the arguments from a destructor, so that it also happens if the handler leaves by
    // an exception. It refers to args, a parameter, which outlives this local.
    struct ReleaseArgs {
      std::vector<RValue>& args;
      ~ReleaseArgs() {
        for (RValue& a : args) Drop(&a);
      }
    } release{args};
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // The result has to hold references of its own, since the arguments are released on the way
    // out.
    return result;
  }
  // Takes a braced list straight from the call. The table tests keep their arguments in a vector
  // and build the values themselves.
  static RValue Call(BuiltinHandler handler, std::initializer_list<Arg> args) {
    std::vector<RValue> values;
    for (const Arg& a : args) values.push_back(Make(a));
    return CallValues(handler, std::move(values));
  }
  // The text of a string result ("<kind N>" for anything else).
  static std::string Text(RValue result) {
    // The kind is masked before the comparison, so bits outside the mask do not matter. The text
    // is copied before Drop() releases the value it is read from.
    std::string text = (result.kind & KIND_MASK) == VALUE_STRING
                           ? std::string(RValue_GetStringOrEmpty(&result))
                           : "<kind " + std::to_string(result.kind & KIND_MASK) + ">";
    Drop(&result);
    return text;
  }
  static double Number(RValue result) {
    // A result that is no real becomes NaN, which equals nothing and is not >= 1 either, so the
    // EXPECT_EQ and EXPECT_GE checks on it fail.
    const double d = (result.kind & KIND_MASK) == VALUE_REAL ? result.val : std::nan("");
    Drop(&result);
    return d;
  }
  static RValue ArrayOfTexts(std::initializer_list<const char*> texts) {
    RValue v;
    RefArray* a = Array_Create();
    RValue_SetArray(&v, a);
    for (const char* t : texts) {
      // The array keeps its own reference to a pushed text, so the local one is dropped in each
      // round.
      RValue e = Str(t);
      Array_Push(a, &e);
      Drop(&e);
    }
    return v;
  }
};

struct TextCase {
  const char* what;
  BuiltinHandler handler;
  std::vector<Arg> args;
  std::string expected;
};

// Positions count characters from 1. string_copy and string_char_at take 0 as 1, while
// string_delete at 0 leaves the text alone. Counts are cut at the end: "hello" from 5 for 10 is
// "o". chr of -1 keeps the low 21 bits, all set, which is F7 BF BF BF in four bytes; ansi_char
// keeps the low byte, so 0x141 gives 0x41, "A".
TEST_F(StringFunctionsTest, TextResults) {
  // A backslash before "#" is used up and keeps the "#", so a backslash and two hashes give "#"
  // and a line break. string_replace_all goes on behind the inserted text: "aa" with a replaced by
  // aa ends as "aaaa". Case mapping leaves the sharp s and characters above U+FFFF alone. The
  // letter and digit filters keep ASCII, dropping e-acute and the Arabic digit. Trimming takes
  // U+3000, U+00A0 and U+FEFF as white space, but not U+200E.
  const std::vector<TextCase> cases = {
      {"chr A", F_Chr, {65}, "A"},
      {"chr euro", F_Chr, {0x20AC}, "\xE2\x82\xAC"},
      {"chr 0", F_Chr, {0}, ""},
      {"chr -1 wraps", F_Chr, {-1}, "\xF7\xBF\xBF\xBF"},
      {"ansi_char", F_AnsiChar, {0x141}, "A"},
      {"ansi_char raw byte", F_AnsiChar, {0xE9}, "\xE9"},
      {"ansi_char 0", F_AnsiChar, {0}, ""},

      {"copy from 0", F_StringCopy, {"hello", 0, 2}, "he"},
      {"copy past end", F_StringCopy, {"hello", 5, 10}, "o"},
      {"copy at terminator", F_StringCopy, {"hello", 6, 1}, ""},
      {"copy beyond", F_StringCopy, {"hello", 9, 1}, ""},
      {"copy negative count", F_StringCopy, {"hello", 2, -3}, ""},
      {"copy multibyte", F_StringCopy, {"a\xC3\xA9\xE2\x82\xAC" "b", 2, 2}, "\xC3\xA9\xE2\x82\xAC"},
      {"copy cut sequence", F_StringCopy, {"a\xF0", 2, 5}, "\xF0"},

      {"char_at 0", F_StringCharAt, {"abc", 0}, "a"},
      {"char_at 2", F_StringCharAt, {"abc", 2}, "b"},
      {"char_at length+1", F_StringCharAt, {"abc", 4}, ""},
      {"char_at beyond", F_StringCharAt, {"abc", 40}, ""},
      {"char_at multibyte", F_StringCharAt, {"x\xF0\x9F\x98\x80y", 2}, "\xF0\x9F\x98\x80"},

      {"set_byte_at", F_StringSetByteAt, {"abc", 2, 0x5A}, "aZc"},
      {"set_byte_at zero ends", F_StringSetByteAt, {"abc", 2, 0}, "a"},

      {"delete from 0", F_StringDelete, {"abc", 0, 1}, "abc"},
      {"delete count 0", F_StringDelete, {"abc", 1, 0}, "abc"},
      {"delete past end", F_StringDelete, {"abc", 2, 5}, "a"},
      {"delete beyond", F_StringDelete, {"abc", 5, 1}, "abc"},
      {"delete at terminator", F_StringDelete, {"abc", 4, 1}, "abc"},
      {"delete multibyte", F_StringDelete, {"\xC3\xA9" "ab\xC3\xA9", 2, 2}, "\xC3\xA9\xC3\xA9"},

      {"insert at 0", F_StringInsert, {"X", "abc", 0}, "Xabc"},
      {"insert middle", F_StringInsert, {"X", "\xC3\xA9" "bc", 2}, "\xC3\xA9Xbc"},
      {"insert length+1", F_StringInsert, {"X", "abc", 4}, "abcX"},
      {"insert beyond", F_StringInsert, {"X", "abc", 99}, "abcX"},

      {"repeat", F_StringRepeat, {"ab", 3}, "ababab"},
      {"repeat 0", F_StringRepeat, {"ab", 0}, ""},
      {"repeat negative", F_StringRepeat, {"ab", -2}, ""},

      {"lower ascii", F_StringLower, {"HeLLo 1"}, "hello 1"},
      {"lower latin", F_StringLower, {"\xC3\x89T\xC3\x89"}, "\xC3\xA9t\xC3\xA9"},         // ÉTÉ
      {"lower greek", F_StringLower, {"\xCE\xA3\xCE\x9F"}, "\xCF\x83\xCE\xBF"},           // ΣΟ
      {"lower cyrillic", F_StringLower, {"\xD0\x96"}, "\xD0\xB6"},                        // Ж
      {"upper latin", F_StringUpper, {"stra\xC3\x9F" "e \xC3\xA9"}, "STRA\xC3\x9F" "E \xC3\x89"},
      {"upper cyrillic", F_StringUpper, {"\xD0\xB6\xD0\xB8"}, "\xD0\x96\xD0\x98"},
      {"upper keeps U+1F600", F_StringUpper, {"a\xF0\x9F\x98\x80"}, "A\xF0\x9F\x98\x80"},
      {"lower keeps above U+FFFF", F_StringLower, {"\xF0\x90\x90\x80"}, "\xF0\x90\x90\x80"},  // Deseret
      {"upper digits", F_StringUpper, {"123"}, "123"},

      {"letters", F_StringLetters, {"a1b2\xC3\xA9"}, "ab"},
      {"digits", F_StringDigits, {"a1b2\xD9\xA3"}, "12"},
      {"lettersdigits", F_StringLettersDigits, {"a-1 B_2\xC3\xA9"}, "a1B2"},

      {"replace first", F_StringReplace, {"abab", "b", "XY"}, "aXYab"},
      {"replace none", F_StringReplace, {"abab", "c", "X"}, "abab"},
      {"replace empty substring", F_StringReplace, {"abab", "", "X"}, "abab"},
      {"replace_all", F_StringReplaceAll, {"abab", "b", "XY"}, "aXYaXY"},
      {"replace_all no overlap", F_StringReplaceAll, {"aaaa", "aa", "b"}, "bb"},
      {"replace_all not rescanned", F_StringReplaceAll, {"aa", "a", "aa"}, "aaaa"},
      {"replace_all multibyte", F_StringReplaceAll, {"\xC3\xA9x\xC3\xA9", "\xC3\xA9", "e"}, "exe"},
      {"replace_all to empty", F_StringReplaceAll, {"a.b.c", ".", ""}, "abc"},
      {"replace_all empty", F_StringReplaceAll, {"abc", "", "X"}, "abc"},

      {"hash", F_StringHashToNewline, {"a#b"}, "a\r\nb"},
      {"escaped hash", F_StringHashToNewline, {"a\\#b"}, "a#b"},
      {"two backslashes", F_StringHashToNewline, {"a\\\\#b"}, "a\\#b"},
      {"hash after escaped hash", F_StringHashToNewline, {"\\##"}, "#\r\n"},
      {"no hash", F_StringHashToNewline, {"a\\b"}, "a\\b"},

      {"trim ws", F_StringTrim, {"\xE3\x80\x80\t ab c\t\xE3\x80\x80 "}, "ab c"},
      {"trim all ws", F_StringTrim, {" \t "}, ""},
      {"trim_start ws", F_StringTrimStart, {"\xC2\xA0 ab "}, "ab "},
      {"trim_end ws", F_StringTrimEnd, {" ab\xEF\xBB\xBF\n"}, " ab"},
      {"trim keeps U+200E", F_StringTrim, {"\xE2\x80\x8E" "a"}, "\xE2\x80\x8E" "a"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RValue> values;
    for (const Arg& a : c.args) values.push_back(Make(a));
    EXPECT_EQ(Text(CallValues(c.handler, std::move(values))), c.expected);
  }
}

// expected is compared exactly, which works because the results are whole numbers.
struct NumberCase {
  const char* what;
  BuiltinHandler handler;
  std::vector<Arg> args;
  double expected;
};

// The last_pos forms give the greatest match position not beyond the start: "banana" has an a at
// 2, 4 and 6, so a start of 5 gives 4. An empty needle has results of its own on "abc": 1 for
// string_pos, the length 3 for string_last_pos, and 4, one past the last character, for both _ext
// forms started at 10.
TEST_F(StringFunctionsTest, NumberResults) {
  // byte_at counts bytes and ord_at characters: at 2 in "a" plus e-acute the first gives 0xC3, the
  // second 233. Beyond the text byte_at stays on the last byte, while ord_at gives 0 right behind
  // the end and -1 further on. string_count counts overlapping matches, three "aa" in "aaaa",
  // where string_replace_all replaces two.
  const std::vector<NumberCase> cases = {
      {"ord empty", F_Ord, {""}, 0},
      {"ord e-acute", F_Ord, {"\xC3\xA9"}, 233},
      {"ord emoji", F_Ord, {"\xF0\x9F\x98\x80x"}, 0x1F600},
      {"ord raw high byte", F_Ord, {"\xFF"}, 0x0F},  // a cut sequence: the lead bits
      {"length", F_StringLength, {"a\xC3\xA9\xF0\x9F\x98\x80"}, 3},
      {"byte_length", F_StringByteLength, {"a\xC3\xA9\xF0\x9F\x98\x80"}, 7},

      {"pos empty needle", F_StringPos, {"", "abc"}, 1},
      {"pos empty both", F_StringPos, {"", ""}, 1},
      {"pos longer needle", F_StringPos, {"abcd", "abc"}, 0},
      {"pos multibyte", F_StringPos, {"b", "\xC3\xA9" "b\xC3\xA9"}, 2},
      {"pos at end", F_StringPos, {"bc", "abc"}, 2},
      {"pos none", F_StringPos, {"x", "abc"}, 0},
      {"pos_ext", F_StringPosExt, {"a", "banana", 3}, 4},
      {"pos_ext start 0", F_StringPosExt, {"b", "banana", 0}, 1},
      {"pos_ext negative", F_StringPosExt, {"a", "banana", -1}, 0},
      {"pos_ext empty beyond", F_StringPosExt, {"", "abc", 10}, 4},
      {"pos_ext none after", F_StringPosExt, {"b", "banana", 2}, 0},
      {"pos_ext multibyte", F_StringPosExt, {"\xC3\xA9", "\xC3\xA9x\xC3\xA9", 2}, 3},

      {"last_pos", F_StringLastPos, {"a", "banana"}, 6},
      {"last_pos empty needle", F_StringLastPos, {"", "abc"}, 3},
      {"last_pos empty text", F_StringLastPos, {"a", ""}, 0},
      {"last_pos multibyte", F_StringLastPos, {"b", "b\xC3\xA9" "b\xC3\xA9"}, 3},
      {"last_pos longer", F_StringLastPos, {"abcd", "abc"}, 0},
      {"last_pos at start", F_StringLastPos, {"ab", "abc"}, 1},
      {"last_pos_ext", F_StringLastPosExt, {"a", "banana", 5}, 4},
      {"last_pos_ext beyond", F_StringLastPosExt, {"c", "abc", 10}, 3},
      {"last_pos_ext start 0", F_StringLastPosExt, {"a", "abc", 0}, 1},
      {"last_pos_ext negative", F_StringLastPosExt, {"a", "abc", -1}, 0},
      {"last_pos_ext empty beyond", F_StringLastPosExt, {"", "abc", 10}, 4},
      {"last_pos_ext none before", F_StringLastPosExt, {"c", "abc", 2}, 0},

      {"ord_at", F_StringOrdAt, {"a\xC3\xA9", 2}, 233},
      {"ord_at 0", F_StringOrdAt, {"abc", 0}, 'a'},
      {"ord_at length+1", F_StringOrdAt, {"abc", 4}, 0},
      {"ord_at beyond", F_StringOrdAt, {"abc", 5}, -1},

      {"byte_at", F_StringByteAt, {"a\xC3\xA9", 2}, 0xC3},
      {"byte_at 0", F_StringByteAt, {"abc", 0}, 'a'},
      {"byte_at beyond gives last", F_StringByteAt, {"abc", 10}, 99},
      {"byte_at empty", F_StringByteAt, {"", 1}, 0},

      {"count overlapping", F_StringCount, {"aa", "aaaa"}, 3},
      {"count empty", F_StringCount, {"", "abc"}, 3},
      {"count multibyte", F_StringCount, {"\xC3\xA9", "\xC3\xA9x\xC3\xA9"}, 2},
      {"count none", F_StringCount, {"x", "abc"}, 0},
      {"count longer", F_StringCount, {"abcd", "abc"}, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RValue> values;
    for (const Arg& a : c.args) values.push_back(Make(a));
    EXPECT_EQ(Number(CallValues(c.handler, std::move(values))), c.expected);
  }
}

TEST_F(StringFunctionsTest, PrefixAndSuffix) {
  struct Case {
    BuiltinHandler handler;
    const char* text;
    const char* part;
    bool expected;
  };
  // An empty part fits at both ends of a text, and a part longer than the text fits at neither.
  const Case cases[] = {
      {F_StringStartsWith, "abc", "", true},       {F_StringStartsWith, "abc", "ab", true},
      {F_StringStartsWith, "abc", "bc", false},    {F_StringStartsWith, "ab", "abc", false},
      {F_StringEndsWith, "abc", "", true},         {F_StringEndsWith, "abc", "bc", true},
      {F_StringEndsWith, "abc", "ab", false},      {F_StringEndsWith, "ab", "abc", false},
      {F_StringEndsWith, "x\xC3\xA9", "\xA9", true},  // bytes, not code points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.part);
    RValue r = Call(c.handler, {c.text, c.part});
    // Checked by hand, since Number() would turn a bool into NaN. The kind matters: a real 1 would
    // pass the value check alone.
    EXPECT_EQ(r.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(r.val != 0, c.expected);
  }
}

TEST_F(StringFunctionsTest, TrimWithAnArrayOfStrings) {
  struct Case {
    BuiltinHandler handler;
    const char* text;
    // Refers to an array made by the initialiser below, which lives as long as cases does; a Case
    // copied out and kept longer would be left with a dangling list.
    std::initializer_list<const char*> set;
    const char* expected;
  };
  // Elements are taken off an end again and again until none fits: "xxyab" loses x, x and y. An
  // element counts as a whole, so {"ab"} takes "abab" off "abab!". An empty set leaves "abab" as
  // it is.
  const Case cases[] = {
      {F_StringTrimStart, "xxyab", {"x", "y"}, "ab"},
      {F_StringTrimEnd, "abyxx", {"x", "y"}, "ab"},
      {F_StringTrim, "xyabyx", {"x", "y"}, "ab"},
      {F_StringTrim, "xx", {"x"}, ""},
      {F_StringTrim, "abab", {}, "abab"},
      {F_StringTrim, "--a--", {"", "-"}, "a"},  // empty elements are ignored
      {F_StringTrimStart, "abab!", {"ab"}, "!"},
      {F_StringTrimEnd, "a\xC3\xA9\xC3\xA9", {"\xC3\xA9"}, "a"},
      {F_StringTrim, "  a  ", {"x"}, "  a  "},  // the set replaces white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<RValue> args;
    args.push_back(Str(c.text));
    args.push_back(ArrayOfTexts(c.set));
    EXPECT_EQ(Text(CallValues(c.handler, std::move(args))), c.expected);
  }
}

// Positions and counts past the 32-bit range (2^32 + k, whose low word is k),
// infinities and NaN: a huge position is past the end, a huge count reaches
// the end, a huge negative or NaN position is before the start; none of them
// stands for the small number of its low word.
TEST_F(StringFunctionsTest, PositionsAndCountsPastTheIntegerRange) {
  const double kHuge = 4294967298.0;  // 2^32 + 2
  const double kInf = HUGE_VAL;
  // As a position NaN mostly works like 0, so string_copy starts at the first character, and as a
  // count it takes nothing. string_pos_ext treats it like a negative start and finds nothing,
  // although the text holds a match.
  const double kNaN = std::nan("");
  // With the low word alone, string_copy from kHuge would give "el" instead of "". The position
  // -kHuge + 4 is -2^32 + 2, whose low word is 2 again: that would pick "b", but a position before
  // the start gives "a".
  const std::vector<TextCase> texts = {
      {"copy from a huge position", F_StringCopy, {"hello", kHuge, 2}, ""},
      {"copy a huge count", F_StringCopy, {"hello", 2, kHuge}, "ello"},
      {"copy an infinite count", F_StringCopy, {"hello", 2, kInf}, "ello"},
      {"copy a count below the range", F_StringCopy, {"hello", 2, -kHuge}, ""},
      {"copy from a NaN position", F_StringCopy, {"hello", kNaN, 2}, "he"},
      {"copy a NaN count", F_StringCopy, {"hello", 1, kNaN}, ""},
      {"copy from 1e300", F_StringCopy, {"hello", 1e300, 2}, ""},
      {"char_at a huge position", F_StringCharAt, {"abc", kHuge}, ""},
      {"char_at a position below the range", F_StringCharAt, {"abc", -kHuge + 4}, "a"},
      {"delete at a huge position", F_StringDelete, {"hello", kHuge, 1}, "hello"},
      {"delete a huge count", F_StringDelete, {"hello", 2, kHuge}, "h"},
      {"delete a NaN count", F_StringDelete, {"hello", 2, kNaN}, "hello"},
      {"insert at a huge position", F_StringInsert, {"X", "abc", kHuge}, "abcX"},
      {"insert at -infinity", F_StringInsert, {"X", "abc", -kInf}, "Xabc"},
      {"repeat a count below the range", F_StringRepeat, {"ab", -kHuge}, ""},
      {"repeat a NaN count", F_StringRepeat, {"ab", kNaN}, ""},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.what);
    std::vector<RValue> values;
    for (const Arg& a : c.args) values.push_back(Make(a));
    EXPECT_EQ(Text(CallValues(c.handler, std::move(values))), c.expected);
  }
  // From a start beyond the text string_pos_ext finds nothing, while string_last_pos_ext searches
  // backwards and finds the b at 4. With the low word, 2, both would give 2.
  const std::vector<NumberCase> numbers = {
      {"ord_at a huge position", F_StringOrdAt, {"abc", kHuge}, -1},
      {"byte_at a huge position gives the last", F_StringByteAt, {"abc", kHuge}, 'c'},
      {"byte_at NaN gives the first", F_StringByteAt, {"abc", kNaN}, 'a'},
      {"pos_ext from a huge position", F_StringPosExt, {"b", "abcb", kHuge}, 0},
      {"pos_ext from NaN", F_StringPosExt, {"b", "abcb", kNaN}, 0},
      {"last_pos_ext from a huge position", F_StringLastPosExt, {"b", "abcb", kHuge}, 4},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(c.what);
    std::vector<RValue> values;
    for (const Arg& a : c.args) values.push_back(Make(a));
    EXPECT_EQ(Number(CallValues(c.handler, std::move(values))), c.expected);
  }
  // A huge count is refused as too long, not repeated twice.
  const std::string raised = RaisedBy([&] { Text(Call(F_StringRepeat, {"ab", kHuge})); });
  EXPECT_TRUE(Contains(raised, "string_repeat :: the result would be too long")) << raised;
  // set_byte_at: a huge position is beyond the end, not byte 2.
  const std::string beyond = RaisedBy([&] { Text(Call(F_StringSetByteAt, {"abc", kHuge, 65})); });
  EXPECT_TRUE(Contains(beyond, "string_set_byte_at : index beyond end of string")) << beyond;
}

TEST_F(StringFunctionsTest, Errors) {
  // string_set_byte_at: an index outside the text is reported.
  for (int position : {0, 4, -3}) {
    // The text has three bytes, so 1 to 3 are valid and 4 is the first position beyond. Unlike
    // string_byte_at, which takes 0 for the first byte, the setter refuses 0.
    SCOPED_TRACE(position);
    const std::string raised = RaisedBy([&] { Text(Call(F_StringSetByteAt, {"abc", position, 65})); });
    EXPECT_TRUE(Contains(raised, "string_set_byte_at : index beyond end of string")) << raised;
  }
  // The trim family: argument counts and the set's type.
  struct TrimError {
    BuiltinHandler handler;
    const char* message;
  };
  // The messages are matched literally, spacing included: string_trim_start has no blank before
  // its colons here, but does have one in the type error further down.
  const TrimError counts[] = {
      {F_StringTrimStart, "string_trim_start:: function expects either 1 or 2 arguments"},
      {F_StringTrimEnd, "string_trim_end :: function expects either 1 or 2 arguments"},
      {F_StringTrim, "string_trim :: function expects either 1 or 2 arguments"},
  };
  for (const TrimError& e : counts) {
    SCOPED_TRACE(e.message);
    // Declared outside the lambda so that its kind can be looked at after the error. It is
    // undefined at the end whether the handler leaves by an exception or returns without setting a
    // result.
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_TRUE(Contains(RaisedBy([&] {
                           std::vector<RValue> args;
                           for (int i = 0; i < 3; ++i) args.push_back(Str("a"));
                           result = CallValues(e.handler, std::move(args));
                         }),
                         e.message));
    EXPECT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    // No argument at all must give the same message as three.
    EXPECT_TRUE(Contains(RaisedBy([&] { CallValues(e.handler, {}); }), e.message));
  }
  // Here the count is right and the second argument is an array, but its element is a number.
  const TrimError types[] = {
      {F_StringTrimStart, "string_trim_start :: argument1 should be an array of strings"},
      {F_StringTrimEnd, "string_trim_end :: argument1 should be an array of strings"},
      {F_StringTrim, "string_trim :: argument1 should be an array of strings"},
  };
  for (const TrimError& e : types) {
    SCOPED_TRACE(e.message);
    EXPECT_TRUE(Contains(RaisedBy([&] {
                           std::vector<RValue> args;
                           args.push_back(Str("xa"));
                           args.push_back(ArrayOf({1.0}));
                           Text(CallValues(e.handler, std::move(args)));
                         }),
                         e.message));
    // A text in place of the array is a different error, which names the index of the argument;
    // the part of the message before that is left open.
    EXPECT_TRUE(Contains(RaisedBy([&] { Text(Call(e.handler, {"xa", "x"})); }),
                         "argument 1 is not an array"));
  }
}

TEST_F(StringFunctionsTest, InvalidUtf8NeverWalksPastTheTerminator) {
  // Texts that raw byte built-ins can make: lead bytes announcing more bytes
  // than remain. Every walker must stop at the terminator.
  const char* texts[] = {"\xF0", "a\xE2", "ab\xF0\x9F", "\xC3", "\xFF\xFF"};
  // F0 announces four bytes and E2 three, but the terminator comes first. Most results are not
  // compared: the calls have to return, and a run under a memory checker would also show reads
  // beyond the end. Text() and Number() are still used because they drop the results.
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    // Counts and positions of 10 exceed these texts of at most four bytes, so a walk has to end at
    // the terminator and not by reaching its target.
    Text(Call(F_StringCopy, {t, 1, 10}));
    Text(Call(F_StringCharAt, {t, 3}));
    Number(Call(F_StringOrdAt, {t, 3}));
    Text(Call(F_StringDelete, {t, 1, 10}));
    Text(Call(F_StringInsert, {"x", t, 10}));
    Text(Call(F_StringUpper, {t}));
    Text(Call(F_StringLetters, {t}));
    Text(Call(F_StringReplaceAll, {t, "a", "b"}));
    Text(Call(F_StringTrim, {t}));
    Text(Call(F_StringHashToNewline, {t}));
    // However the broken bytes are grouped, a text that is not empty has at least one character
    // for the empty needle to count.
    EXPECT_GE(Number(Call(F_StringCount, {"", t})), 1);
    Number(Call(F_StringPosExt, {"", t, 10}));
    Number(Call(F_StringLastPosExt, {"", t, 10}));
  }
}

TEST_F(StringFunctionsTest, FewerArgumentsThanTheRowAreReported) {
  // With no arguments the data pointer may be null, so the handler has to look at argc before it
  // reads. Just the name is searched for, which leaves the rest of the message open.
  EXPECT_TRUE(Contains(RaisedBy([] { CallValues(F_StringCopy, {}); }), "string_copy"));
  // One argument where the handler needs two: reading the second unchecked would go past the
  // vector.
  EXPECT_TRUE(Contains(RaisedBy([] { Text(Call(F_StringPos, {"a"})); }), "string_pos"));
}

}  // namespace
}  // namespace string_functions_test
