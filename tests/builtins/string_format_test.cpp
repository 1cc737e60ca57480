// The string formatting, splitting and joining built-ins and the template
// expansion, called directly as the interpreter calls them (result undefined
// beforehand, arguments released afterwards).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "builtins/string_placeholder_cache.h"
#include "builtins/string_placeholders.h"
#include "value/arg_getters.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/value_fixture.h"
#include "array_walk_test_support.h"
#include "support/struct_values.h"

namespace string_format_test {
namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

constexpr double kInf = std::numeric_limits<double>::infinity();

// An argument of a table row: a text, a number, an array of texts or numbers.
struct Arg {
  enum Kind { kText, kNumber, kArray, kBool };
  // The constructors are implicit so that a braced row such as {5, "a"} becomes a list of Arg.
  // Without this one a literal would decay to a pointer and convert to bool, and the row would
  // silently pass true instead of its text.
  Arg(const char* s) : kind(kText), text(s) {}  // NOLINT: table brevity
  Arg(double d) : kind(kNumber), number(d) {}   // NOLINT
  // Needed beside the double and bool forms: an int converts equally well to either, so a plain 5
  // would be ambiguous. It also makes a literal 0 a number and not a null text pointer.
  Arg(int i) : kind(kNumber), number(i) {}      // NOLINT
  Arg(bool b) : kind(kBool), number(b ? 1 : 0) {}  // NOLINT
  // A list of one array is written {Arg(items)}: {items} alone is taken by
  // some compilers as the list itself.
  Arg(std::vector<Arg> items) : kind(kArray), items(std::move(items)) {}  // NOLINT
  Kind kind;
  std::string text;
  double number = 0;
  std::vector<Arg> items;
};

// The calls a recording function received, as "<text><position>" words.
std::vector<std::string>& Calls() {
  // Built on first use and shared by the whole test program, so old words stay until they are
  // cleared: SetUp() does it per test, the string_foreach tables per row.
  static std::vector<std::string> calls;
  return calls;
}

void Record(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The two arguments read below must exist. With fewer, a word such as "<argc 1>" is stored,
  // which no expected list contains, so the test fails with a readable difference instead of
  // reading past args.
  if (argc < 2) {
    Calls().push_back("<argc " + std::to_string(argc) + ">");
    return;
  }
  Calls().push_back(std::string(RValue_GetStringOrEmpty(&args[0])) +
                    std::to_string(static_cast<int>(args[1].val)));
}

struct TextCase {
  const char* what;
  const char* name;
  std::vector<Arg> args;
  std::string expected;
};

// Calls go through the registered rows (the maths family), so the wiring
// and the argument counts of the table are checked too.
class StringFormatTest : public array_walk_test::ArrayWalkTest {
 protected:
  void SetUp() override {
    ArrayWalkTest::SetUp();
    Calls().clear();
  }
  // The placeholder cache outlives the call that filled it, so it is emptied here and one test's
  // list lengths do not show in the next. The base fixture goes last, the reverse of SetUp().
  void TearDown() override {
    String_ResetPlaceholderCache();
    ArrayWalkTest::TearDown();
  }

  // Turns a table argument into a value that the caller must release: Call() leaves that to
  // CallWith(), the array branch below uses Drop(). Nested arrays are built by recursion, one call
  // per level.
  static RValue Make(const Arg& a) {
    switch (a.kind) {
      case Arg::kText: return Str(a.text.c_str());
      case Arg::kBool: {
        RValue v;
        RValue_SetBool(&v, a.number != 0);
        return v;
      }
      case Arg::kArray: {
        RValue v;
        RefArray* array = Array_Create();
        RValue_SetArray(&v, array);
        for (const Arg& item : a.items) {
          // The array keeps its own reference to what is pushed, so the local one has to be
          // dropped in each round, or texts and inner arrays would leak.
          RValue e = Make(item);
          Array_Push(array, &e);
          array_walk_test::Drop(&e);
        }
        return v;
      }
      default: return Real(a.number);
    }
  }

  // Calls the row with the values (released afterwards); the caller drops
  // the result.
  RValue Call(const char* name, const std::vector<Arg>& args) {
    std::vector<RValue> values;
    for (const Arg& a : args) values.push_back(Make(a));
    return array_walk_test::CallWith(name, self_, std::move(values));
  }
  void CheckTexts(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(TextOf(Call(c.name, c.args)), c.expected);
    }
  }
  // Another reference to the value.
  static RValue Copied(const RValue& v) {
    // Needed where one struct fills two argument slots: the slots are released one by one, so each
    // must hold a reference of its own. Both still lead to the same toString.
    RValue copy;
    RValue_Copy(&copy, &v);
    return copy;
  }
  // A new array holding the value twice (the value's own reference given up).
  static RValue Twice(RValue v) {
    RValue a;
    RefArray* array = Array_Create();
    RValue_SetArray(&a, array);
    Array_Push(array, &v);
    Array_Push(array, &v);
    Drop(&v);
    return a;
  }
  // The text of a string result ("<kind N>" for anything else).
  static std::string TextOf(RValue result) {
    // The characters are copied before the value is dropped, because the pointer read here belongs
    // to the value. The undefined result of string_foreach comes out as "<kind 5>".
    std::string text = RValue_GetKind(&result) == VALUE_STRING
                           ? std::string(RValue_GetStringOrEmpty(&result))
                           : "<kind " + std::to_string(RValue_GetKind(&result)) + ">";
    Drop(&result);
    return text;
  }
  // The elements of an array result: texts as they are, numbers as "#n".
  static std::vector<std::string> Elements(RValue result) {
    std::vector<std::string> out;
    // A wrong kind becomes one telling element, since an empty list would pass for an expected {}.
    // An array value with a null pointer does count as empty.
    if (RValue_GetKind(&result) != VALUE_ARRAY) {
      out.push_back("<not an array: kind " + std::to_string(RValue_GetKind(&result)) + ">");
    } else if (result.pRefArray != nullptr) {
      for (int32_t i = 0; i < result.pRefArray->length; ++i) {
        const RValue* e = &result.pRefArray->pElements[i];
        // The "#" keeps a number apart from its text: string_split of 123 with an empty delimiter
        // must give the number back, "#123", while 12.5 split at "." gives the texts "12" and
        // "50".
        out.push_back(RValue_GetKind(e) == VALUE_STRING
                          ? std::string(RValue_GetStringOrEmpty(e))
                          : "#" + std::string(ZZGetString(e, 0)));
      }
    }
    Drop(&result);
    return out;
  }
};

using Texts = std::vector<std::string>;

// ---- Template expansion ---------------------------------------------------------

std::vector<std::string> Numbered(int n) {
  // Entry i reads "v<i>", so the output shows which index was taken.
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) texts.push_back("v" + std::to_string(i));
  return texts;
}

// Calls the expansion directly, without a registered row. The template is gone through once: with
// the texts "{1}" and "x", "{0}{1}" gives "{1}x", as inserted text is not looked at again. What is
// no exact index of the list stays as written, and in "{{0}}" the inner three characters are
// replaced, giving "{a}".
TEST_F(StringFormatTest, ExpandPlaceholders) {
  struct Case {
    const char* what;
    std::string tmpl;
    Texts texts;
    std::string expected;
  };
  // The last usable index is the list length minus one, so "{1000}" is replaced with 1001 entries
  // and left alone with 1000. "{10}" must not be read as a form of "{1}": with two entries it
  // stays whole while "{1}" becomes "b". An empty entry is still an entry, and its placeholder
  // disappears.
  const std::vector<Case> cases = {
      {"repeated", "x{0}y{1}z{0}", {"1", "2"}, "x1y2z1"},
      {"index beyond the list", "{2}", {"a", "b"}, "{2}"},
      {"inserted text not searched", "{0}{1}", {"{1}", "x"}, "{1}x"},
      {"inserted self", "{0}", {"{0}"}, "{0}"},
      {"leading zero is no placeholder", "{01}", {"a", "b"}, "{01}"},
      {"not a number", "{x}{0", {"a"}, "{x}{0"},
      {"nested braces", "{{0}}", {"a"}, "{a}"},
      {"two digits", "{10}{1}", Numbered(11), "v10v1"},
      {"two digits, short list", "{10}{1}", {"a", "b"}, "{10}b"},
      {"empty entry", "x{0}y", {""}, "xy"},
      {"multibyte around", "\xC3\xA9{0}\xE2\x82\xAC", {"a"}, "\xC3\xA9" "a\xE2\x82\xAC"},
      {"empty list", "abc {0}", {}, "abc {0}"},
      {"empty template", "", {"a"}, ""},
      {"no braces", "plain", {"a"}, "plain"},
      {"placeholder 1000", "[{1000}]", Numbered(1001), "[v1000]"},
      {"placeholder 1000, list of 1000", "[{1000}]", Numbered(1000), "[{1000}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(String_ExpandPlaceholders(c.tmpl, c.texts), c.expected);
  }
}

// The steps build on one another, so their order matters. The size follows the length of the list,
// not the placeholders used: "{0}" with five texts makes five entries.
TEST_F(StringFormatTest, PlaceholderCacheGrowsToTheLongestListAndResets) {
  String_ResetPlaceholderCache();
  EXPECT_EQ(String_PlaceholderCacheSize(), 0u);
  String_ExpandPlaceholders("{0}", Numbered(5));
  EXPECT_EQ(String_PlaceholderCacheSize(), 5u);
  String_ExpandPlaceholders("{0}", Numbered(2));
  EXPECT_EQ(String_PlaceholderCacheSize(), 5u);  // never shrinks
  String_ExpandPlaceholders("{0}", {});
  EXPECT_EQ(String_PlaceholderCacheSize(), 5u);
  String_ResetPlaceholderCache();
  EXPECT_EQ(String_PlaceholderCacheSize(), 0u);
  // Made again after a reset.
  EXPECT_EQ(String_ExpandPlaceholders("{2}{0}", Numbered(3)), "v2v0");
  EXPECT_EQ(String_PlaceholderCacheSize(), 3u);
}

// ---- string and string_ext ---------------------------------------------------------


TEST_F(StringFormatTest, StringTextForms) {
  // A whole number prints without decimals and other finite numbers with two, so 2.5 gives "2.50".
  // -1.005 gives "-1.00" because the nearest double lies slightly closer to zero. A first argument
  // that is a text makes the further ones replacements, whose numbers get the same form; after a
  // number they are ignored. A text alone keeps its placeholders, and inside an array a text is
  // quoted.
  CheckTexts({
          {"integer", "string", {5}, "5"},
          {"negative integer", "string", {-3}, "-3"},
          {"negative zero", "string", {-0.0}, "0"},
          {"two decimals", "string", {2.5}, "2.50"},
          {"rounded to two", "string", {0.1}, "0.10"},
          {"negative fraction", "string", {-1.005}, "-1.00"},
          {"large integral", "string", {1e15}, "1000000000000000"},
          {"NaN", "string", {std::nan("")}, "NaN"},
          {"inf", "string", {kInf}, "inf"},
          {"-inf", "string", {-kInf}, "-inf"},
          {"bool", "string", {true}, "1"},
          {"text", "string", {"abc"}, "abc"},
          {"array", "string", {Arg(std::vector<Arg>{1, "a"})}, "[ 1,\"a\" ]"},
          {"template alone", "string", {"x{0}"}, "x{0}"},
          {"template", "string", {"a{0}b{1}", 1, "z"}, "a1bz"},
          {"template converts numbers", "string", {"{0}|{1}", 2.5, std::nan("")}, "2.50|NaN"},
          {"extra arguments ignored", "string", {5, 6}, "5"},
          {"string_ext", "string_ext", {"{1}-{0}", std::vector<Arg>{"a", 2}}, "2-a"},
          {"string_ext empty array", "string_ext", {"{0}", std::vector<Arg>{}}, "{0}"},
      });
}

// An array nested far deeper than any text form could be read (a script
// wraps an array in a new one in a loop) is written down to a fixed depth;
// below it one warning stands for the rest, and the call returns.
TEST_F(StringFormatTest, StringOfDeeplyNestedArraysEndsAtAFixedDepth) {
  // Builds the chain from the inside out in a loop: one level is [ 1 ], and each round wraps what
  // is there in one more array. It returns the text that "string" gives for the whole.
  const auto nested = [this](int levels) {
    RValue inner = Make(Arg(std::vector<Arg>{1}));
    for (int i = 1; i < levels; ++i) {
      RValue outer;
      RValue_SetArray(&outer, Array_Create());
      // The push gives outer its own reference, the Drop() gives up the loop's, and the assignment
      // moves the handle outwards. After each round inner stands for the whole chain built so far.
      Array_Push(outer.pRefArray, &inner);
      Drop(&inner);
      inner = outer;
    }
    std::vector<RValue> args = {inner};
    return TextOf(array_walk_test::CallWith("string", self_, std::move(args)));
  };
  // The expected text: brackets(2, "1") is "[ [ 1 ] ]".
  const auto brackets = [](int levels, const std::string& middle) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) open += "[ ", close += " ]";
    return open + middle + close;
  };
  EXPECT_EQ(nested(300), brackets(300, "1"));
  const std::string warning = "\"Warning: array nested too deeply\"";
  const std::string deep = nested(200000);
  // A level opens with the two characters "[ ", and the first quote belongs to the warning since
  // the innermost element is the number 1. Its offset halved is the number of levels written:
  // offset 1000 would mean 500.
  const size_t written = deep.find('"') / 2;
  // ASSERT, because written sizes the strings built below. Without a quote find() gives npos, half
  // of which is enormous, and the second check ends the test before brackets() would try to build
  // that.
  ASSERT_GE(written, 300u);
  ASSERT_LT(written, 100000u);
  EXPECT_EQ(deep, brackets(static_cast<int>(written), warning));
  EXPECT_EQ(nested(100000), deep);
  // An array of exactly this depth is still written whole; the warning takes over one level
  // further down.
  EXPECT_EQ(nested(static_cast<int>(written)), brackets(static_cast<int>(written), "1"));
}

// The same for structs each holding the next: the chain is written down to
// the same fixed depth.
TEST_F(StringFormatTest, StringOfDeeplyNestedStructsEndsAtAFixedDepth) {
  // The innermost struct holds n = 1, and each round puts the chain into member c of a new struct,
  // so levels is the number of structs.
  const auto nested = [this](int levels) {
    CScriptObject* inner = Plain();
    RValue one = Real(1);
    inner->SetMemberValue("n", &one, JS_ATTRIBUTES_ALL);
    for (int i = 1; i < levels; ++i) {
      CScriptObject* outer = Plain();
      outer->SetMemberObject("c", inner, JS_ATTRIBUTES_ALL);
      inner = outer;
    }
    RValue v;
    RValue_SetObject(&v, inner);
    std::vector<RValue> args = {v};
    return TextOf(array_walk_test::CallWith("string", self_, std::move(args)));
  };
  const auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  const std::string shallow = nested(200);
  EXPECT_EQ(count(shallow, "{ "), 200u);
  EXPECT_EQ(count(shallow, "Warning"), 0u);
  const std::string warning = "\"Warning: struct nested too deeply\"";
  const std::string deep = nested(100000);
  // Counted by opening braces and not taken from an offset as for arrays, because member names
  // stand between the braces here.
  const size_t written = count(deep, "{ ");
  ASSERT_GE(written, 200u);
  ASSERT_LT(written, 100000u);
  EXPECT_EQ(count(deep, warning), 1u);
  std::string close;
  for (size_t i = 0; i < written; ++i) close += " }";
  // From the warning on, one closing brace per opened struct must follow and nothing else. The
  // part before it holds member names, whose exact layout this test leaves open.
  EXPECT_EQ(deep.substr(deep.find(warning)), warning + close);
}

TEST_F(StringFormatTest, StringExtErrorsSetNoResult) {
  struct Case {
    std::vector<Arg> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{5, std::vector<Arg>{}}, "string_ext :: argument 0 is not a string"},
      {{"{0}", "a"}, "string_ext :: argument 1 is not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Preset to what TextOf() makes of an undefined result. The check below thus holds both when
    // the error leaves the call before the assignment and when the call returns with its result
    // untouched; a string set despite the error would show.
    std::string text = "<kind 5>";
    const std::string raised = RaisedBy([&] { text = TextOf(Call("string_ext", c.args)); });
    EXPECT_TRUE(Contains(raised, c.message)) << raised;
    EXPECT_EQ(text, "<kind 5>");
  }
}

// ---- string_format ---------------------------------------------------------------

TEST_F(StringFormatTest, StringFormat) {
  // The width counts the places before the decimal point, so with decimals the whole is at least
  // width + 1 + decimals long: 3.14159 with 3 and 2 gives "  3.14", six characters. Without
  // decimals the width is the whole length, as in "  7". It is a minimum: 12345.678 with 1 and 1
  // prints as "12345.7". Negative counts act as 0, so 3.7 is rounded to "4".
  CheckTexts({
          {"width and decimals", "string_format", {3.14159, 3, 2}, "  3.14"},
          {"no width", "string_format", {5, 0, 0}, "5"},
          {"padded integer", "string_format", {7, 3, 0}, "  7"},
          {"text unchanged", "string_format", {"abc", 9, 9}, "abc"},
          {"negative counts raised to 0", "string_format", {3.7, -4, -1}, "4"},
          {"negative number", "string_format", {-1.5, 5, 1}, "   -1.5"},
          {"wider than asked", "string_format", {12345.678, 1, 1}, "12345.7"},
          {"digit text is a number", "string_format", {true, 2, 1}, " 1.0"},
      });
}

TEST_F(StringFormatTest, StringFormatLongResultsAreWholeAndBounded) {
  // Magnitudes and widths beyond a 256-byte buffer print in full.
  const std::string big = TextOf(Call("string_format", {1e300, 0, 2}));
  // 1e300 has 301 digits before the point; the point and two decimals add 3.
  EXPECT_EQ(big.size(), 301u + 3u);
  // Two digits are enough to compare: as a double 1e300 is not an exact power of ten, so the later
  // digits are not all zeros.
  EXPECT_EQ(big.substr(0, 2), "10");
  EXPECT_EQ(big.substr(big.size() - 3), ".00");
  const std::string wide = TextOf(Call("string_format", {1, 10000, 0}));
  EXPECT_EQ(wide.size(), 10000u);
  EXPECT_EQ(wide.find_first_not_of(' '), 9999u);
  const std::string precise = TextOf(Call("string_format", {0.5, 0, 1000}));
  EXPECT_EQ(precise.size(), 1002u);
  EXPECT_EQ(precise.substr(0, 3), "0.5");

  // Absurd widths are refused with an error instead of taking gigabytes.
  // So are widths past the 32-bit range, which are no small width (2^32 + 3
  // keeps a low word of 3).
  for (const std::vector<Arg>& args : {std::vector<Arg>{1, 2147483647, 0},
                                       std::vector<Arg>{1, 0, 2147483647},
                                       std::vector<Arg>{1, 2147483647, 2147483647},
                                       std::vector<Arg>{1, 4294967299.0, 0},
                                       std::vector<Arg>{1, 0, 4294967298.0},
                                       std::vector<Arg>{1, 1e300, 0}}) {
    // Stays empty because the error leaves the call before the assignment; an undefined result
    // would read "<kind N>". The rows try a huge width, huge decimals and both together.
    // 4294967298 is 2^32 + 2, so its low word alone would be a harmless 2.
    std::string text;
    const std::string raised = RaisedBy([&] { text = TextOf(Call("string_format", args)); });
    EXPECT_TRUE(Contains(raised, "string_format :: width")) << raised;
    EXPECT_EQ(text, "");
  }
}

// ---- Splitting ---------------------------------------------------------------------

struct SplitCase {
  const char* what;
  const char* name;
  std::vector<Arg> args;
  Texts expected;
};

// The arguments are the text, the delimiter or array of delimiters, whether empty pieces are
// removed, and the maximum number of splits. A split counts even if its piece is dropped: ",a,b"
// with a maximum of 1 uses it up at the first comma and leaves "a,b". A maximum of 1.5 allows two
// splits. Scanning goes on behind a delimiter found, so "aaa" split at "aa" is "" and "a".
TEST_F(StringFormatTest, Split) {
  // In string_split_ext the order of the delimiters decides where several fit: "a--b" gives "a",
  // "", "b" with "-" first, but "a", "b" with "--" first. Empty delimiters match nothing. With an
  // empty delimiter or a maximum of 0, string_split hands a number back as it is; otherwise it
  // splits the text form, so 12.5 is cut as "12.50".
  const std::vector<SplitCase> cases = {
      {"empty piece kept", "string_split", {"a,b,,c", ","}, {"a", "b", "", "c"}},
      {"empty piece removed", "string_split", {"a,b,,c", ",", true}, {"a", "b", "c"}},
      {"one split", "string_split", {"a,b,c", ",", false, 1}, {"a", "b,c"}},
      {"fractional maximum rounds up", "string_split", {"a,b,c,d", ",", false, 1.5}, {"a", "b", "c,d"}},
      {"maximum 0", "string_split", {"a,b", ",", false, 0}, {"a,b"}},
      {"negative maximum", "string_split", {"a,b", ",", false, -2}, {"a,b"}},
      {"dropped piece still counts", "string_split", {",a,b", ",", true, 1}, {"a,b"}},
      {"trailing delimiter", "string_split", {"a,b,", ","}, {"a", "b", ""}},
      {"leading delimiter", "string_split", {",a", ","}, {"", "a"}},
      {"empty text", "string_split", {"", ","}, {""}},
      {"empty text removed", "string_split", {"", ",", true}, {}},
      {"only delimiters removed", "string_split", {",,,", ",", true}, {}},
      {"no delimiter in text", "string_split", {"abc", ","}, {"abc"}},
      {"delimiter longer than text", "string_split", {"ab", "abc"}, {"ab"}},
      {"scan jumps past delimiter", "string_split", {"aaa", "aa"}, {"", "a"}},
      {"multibyte delimiter", "string_split", {"a\xE2\x82\xAC" "b\xE2\x82\xAC", "\xE2\x82\xAC"}, {"a", "b", ""}},
      {"multibyte text", "string_split", {"\xC3\xA9,\xC3\xA9", ","}, {"\xC3\xA9", "\xC3\xA9"}},
      {"number converted", "string_split", {12.5, "."}, {"12", "50"}},
      {"empty delimiter keeps the text", "string_split", {"a,b", ""}, {"a,b"}},
      {"empty delimiter keeps the number", "string_split", {123, ""}, {"#123"}},
      {"maximum 0 keeps the number", "string_split", {123, "2", false, 0}, {"#123"}},

      {"ext two delimiters", "string_split_ext", {"a-b_c", std::vector<Arg>{"-", "_"}}, {"a", "b", "c"}},
      {"ext no delimiters", "string_split_ext", {"abc", std::vector<Arg>{}}, {"abc"}},
      {"ext no delimiters, empty removed", "string_split_ext", {"", std::vector<Arg>{}, true}, {}},
      {"ext only empty delimiters", "string_split_ext", {"a,b", std::vector<Arg>{""}}, {"a,b"}},
      {"ext empty delimiter ignored", "string_split_ext", {"a,b", std::vector<Arg>{"", ","}}, {"a", "b"}},
      {"ext prefix first", "string_split_ext", {"a--b", std::vector<Arg>{"-", "--"}}, {"a", "", "b"}},
      {"ext longer first", "string_split_ext", {"a--b", std::vector<Arg>{"--", "-"}}, {"a", "b"}},
      {"ext long one stops fitting", "string_split_ext", {"a-bc-", std::vector<Arg>{"bcdef", "-"}}, {"a", "bc", ""}},
      {"ext numbers as delimiters", "string_split_ext", {"1020301", std::vector<Arg>{0}}, {"1", "2", "3", "1"}},
      {"ext remove empty", "string_split_ext", {"-a_-b", std::vector<Arg>{"-", "_"}, true}, {"a", "b"}},
      {"ext maximum", "string_split_ext", {"a-b_c", std::vector<Arg>{"-", "_"}, false, 1}, {"a", "b_c"}},
      {"ext maximum 0", "string_split_ext", {"a-b", std::vector<Arg>{"-"}, false, 0}, {"a-b"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Elements(Call(c.name, c.args)), c.expected);
  }
}

TEST_F(StringFormatTest, SplitExtWithoutArrayGivesEmptyArray) {
  // Empty from the start, so the test holds whether the call leaves by the error or returns an
  // empty array. Another kind of result would add a "<not an array: kind N>" element.
  std::vector<std::string> elements;
  const std::string raised =
      RaisedBy([&] { elements = Elements(Call("string_split_ext", {"a-b", "-"})); });
  EXPECT_TRUE(Contains(raised, "string_split_ext :: argument 1 is not an array")) << raised;
  EXPECT_TRUE(elements.empty()) << elements[0];
}

// ---- Joining ------------------------------------------------------------------------

TEST_F(StringFormatTest, JoinAndConcat) {
  const std::vector<Arg> abc = {1, 2, 3};
  // Offsets start at 0, negative ones count from the end, and a negative count walks backwards.
  // With 1, 2, 3 the pair -1, -2 starts at the last element and gives "3,2". A start of 5 with -2
  // gives just "3": one of the two steps is lost beyond the end. A count that is too large stops
  // at the last element. Numbers convert as in string, so a delimiter of 0.5 joins as "0.50".
  CheckTexts({
          {"join", "string_join", {"-", 1, 2, 3}, "1-2-3"},
          {"join one value", "string_join", {"-", "a"}, "a"},
          {"join delimiter only", "string_join", {"-"}, ""},
          {"join nothing", "string_join", {}, ""},
          {"join number delimiter", "string_join", {0.5, "a", "b"}, "a0.50b"},
          {"join_ext whole", "string_join_ext", {",", abc}, "1,2,3"},
          {"join_ext backwards from the end", "string_join_ext", {",", abc, -1, -2}, "3,2"},
          {"join_ext backwards past the end", "string_join_ext", {",", abc, 5, -2}, "3"},
          {"join_ext offset", "string_join_ext", {",", abc, 1}, "2,3"},
          {"join_ext count 0", "string_join_ext", {",", abc, 0, 0}, ""},
          {"join_ext count beyond", "string_join_ext", {",", abc, 2, 10}, "3"},
          {"join_ext empty array", "string_join_ext", {",", std::vector<Arg>{}}, ""},
          {"join_ext one argument", "string_join_ext", {","}, ""},
          {"concat", "string_concat", {1, "a", 2.5}, "1a2.50"},
          {"concat one", "string_concat", {"x"}, "x"},
          {"concat_ext offset", "string_concat_ext", {abc, 1}, "23"},
          {"concat_ext whole", "string_concat_ext", {Arg(abc)}, "123"},
          {"concat_ext backwards", "string_concat_ext", {abc, -1, -3}, "321"},
          {"concat_ext one back", "string_concat_ext", {abc, 0, -1}, "1"},
          {"concat_ext negative offset", "string_concat_ext", {abc, -2}, "23"},
      });
}

// Both array forms report under the name string_build_ext, so the prefix differs from the row
// called. The argument index tells them apart: 1 for the join, 0 for the concatenation.
TEST_F(StringFormatTest, JoinErrorsSetNoResult) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"string_join_ext", {",", "abc"}, "string_build_ext :: argument 1 is not an array"},
      {"string_concat_ext", {"abc", 1}, "string_build_ext :: argument 0 is not an array"},
      {"string_concat", {}, "string_concat :: needs at least 1 argument to operate on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string text = "<kind 5>";
    const std::string raised = RaisedBy([&] { text = TextOf(Call(c.name, c.args)); });
    EXPECT_TRUE(Contains(raised, c.message)) << raised;
    EXPECT_EQ(text, "<kind 5>");
  }
}

// ---- Texts read through a struct's toString --------------------------------------------

// The array that GrowingToString grows, and how often a toString ran.
RefArray* g_grownArray = nullptr;
int g_toStringCalls = 0;

// A "toString" that grows the array being read to many times its size (its
// storage moves) with the struct at the new end, the first three times.
void GrowingToString(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  ++g_toStringCalls;
  // The count is raised before this test, so the first three runs may grow the array. The limit
  // stops a caller that follows the live length from growing it for ever, since each growth puts
  // the struct at the end again.
  if (g_grownArray != nullptr && g_toStringCalls <= 3 && Array_Resize(g_grownArray, g_grownArray->length + 4096)) {
    // Three elements become 4099, with the struct copied to index 4098. This relies on the struct
    // being element 0, as StructThenTexts() builds it. A reader that went on to the new end would
    // run this handler again and show in the count.
    RValue_Copy(&g_grownArray->pElements[g_grownArray->length - 1], &g_grownArray->pElements[0]);
  }
  RValue_SetString(r, "x");
}

// A "toString" that throws to a handler outside the built-in (what a caught
// throw leaves: the handler found).
void ThrowingToString(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // No C++ exception is involved: the handler sets the flag and returns normally. The flag stays
  // set until a test clears it, and the text "thrown" would turn up in the result of a built-in
  // that ignored it.
  ++g_toStringCalls;
  vm::g_exception_state.handler_found = true;
  RValue_SetString(r, "thrown");
}

// An array of a struct with that toString followed by texts.
RValue StructThenTexts(BuiltinHandler toString, const std::vector<const char*>& texts) {
  RValue v;
  RefArray* array = Array_Create();
  RValue_SetArray(&v, array);
  RValue s = StructWithToString(toString);
  Array_Push(array, &s);
  array_walk_test::Drop(&s);
  for (const char* t : texts) {
    RValue e = array_walk_test::MakeValue(array_walk_test::Elem(t));
    Array_Push(array, &e);
    array_walk_test::Drop(&e);
  }
  return v;
}

// The toString moves the storage while the built-in is in the middle of the array. An element
// pointer kept from before would point into the old storage, and a length read anew would take in
// the 4096 added elements.
TEST_F(StringFormatTest, ElementTextsFollowAnArrayThatAToStringGrows) {
  struct Case {
    const char* name;
    const char* first;  // the argument before the array
    std::string expected;
  };
  // The elements after the struct are read from the array's storage as it is
  // after the toString moved it, and only as many as it held at the start.
  const std::vector<Case> cases = {
      {"string_ext", "{0}{1}{2}{3}", "xbc{3}"},
      {"string_join_ext", "-", "x-b-c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue array = StructThenTexts(GrowingToString, {"b", "c"});
    g_grownArray = array.pRefArray;
    g_toStringCalls = 0;
    EXPECT_EQ(TextOf(array_walk_test::CallWith(c.name, self_, {Str(c.first), array})), c.expected);
    // The array was released with the arguments, so the pointer must not be used again; null also
    // switches the growing off.
    g_grownArray = nullptr;
    EXPECT_EQ(g_toStringCalls, 1);
  }
  RValue array = StructThenTexts(GrowingToString, {"b", "c"});
  g_grownArray = array.pRefArray;
  g_toStringCalls = 0;
  // The delimiters are "x", "b" and "c". In "abxc" the cuts fall at b, x and c, which leaves "a"
  // and three empty pieces; a delimiter missed through stale storage would leave its letter in a
  // piece.
  EXPECT_EQ(Elements(array_walk_test::CallWith("string_split_ext", self_, {Str("abxc"), array})),
            (Texts{"a", "", "", ""}));
  g_grownArray = nullptr;
  EXPECT_EQ(g_toStringCalls, 1);
}

// As the throw is a flag and not an unwinding, a built-in has to look at it between two
// conversions; a toString count above 1 would show that it did not.
TEST_F(StringFormatTest, TextsEndAtAToStringThatThrows) {
  struct Case {
    const char* name;
    std::vector<RValue> (*args)(RValue thrower);
  };
  // Each call meets the throwing struct twice or more: after the first throw
  // no other toString runs and no result is made.
  const std::vector<Case> cases = {
      {"string", [](RValue t) { return std::vector<RValue>{Str("{0}{1}"), t, Copied(t)}; }},
      {"string_join", [](RValue t) { return std::vector<RValue>{Str("-"), t, Copied(t)}; }},
      {"string_join (delimiter)", [](RValue t) { return std::vector<RValue>{t, Str("a"), Copied(t)}; }},
      {"string_concat", [](RValue t) { return std::vector<RValue>{t, Copied(t)}; }},
      {"string_ext", [](RValue t) { return std::vector<RValue>{Str("{0}{1}"), Twice(t)}; }},
      {"string_join_ext", [](RValue t) { return std::vector<RValue>{Str("-"), Twice(t)}; }},
      {"string_concat_ext", [](RValue t) { return std::vector<RValue>{Twice(t)}; }},
      {"string_split_ext", [](RValue t) { return std::vector<RValue>{Str("abc"), Twice(t)}; }},
      {"string_split_ext (text)", [](RValue t) { return std::vector<RValue>{t, Twice(t)}; }},
      {"string_split", [](RValue t) { return std::vector<RValue>{t, Copied(t)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_toStringCalls = 0;
    std::string name = c.name;
    // The part from the first blank on is a label: "string_join (delimiter)" calls string_join.
    // Without a blank find() gives npos and substr() keeps the whole name.
    name = name.substr(0, name.find(' '));
    RValue result = array_walk_test::CallWith(name.c_str(), self_, c.args(StructWithToString(ThrowingToString)));
    EXPECT_TRUE(Exception_HandlerFound());
    // Cleared here, or the next row would start with a throw already pending.
    vm::g_exception_state.handler_found = false;
    EXPECT_EQ(g_toStringCalls, 1);
    EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
    Drop(&result);
  }
}

// ---- string_foreach -----------------------------------------------------------------

TEST_F(StringFormatTest, ForeachCallsPerCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Arg> range;  // position [, count]
    Texts calls;
  };
  const std::string mixed = "\xC3\xA9\xE2\x82\xAC" "x";  // 2-, 3- and 1-byte characters
  // Positions start at 1 and count characters, not bytes: the euro sign is at 2 although it begins
  // at the third byte. A negative position counts from the end, so -2 in "abc" is 2; a negative
  // count walks backwards and stops at 1. From 10 with -2 just "c3" is visited, one step being
  // lost beyond the end. The digit of an expected word is a separate literal because it would
  // otherwise join the hex escape before it.
  const std::vector<Case> cases = {
      {"whole text", "abc", {}, {"a1", "b2", "c3"}},
      {"from position 2", "abc", {2}, {"b2", "c3"}},
      {"position 0 is the start", "abc", {0, 2}, {"a1", "b2"}},
      {"last backwards", "abc", {-1, -3}, {"c3", "b2", "a1"}},
      {"past the end backwards", "abc", {10, -2}, {"c3"}},
      {"backwards clamped", "abc", {2, -5}, {"b2", "a1"}},
      {"from the end forwards", "abc", {-2}, {"b2", "c3"}},
      {"count 0", "abc", {1, 0}, {}},
      {"past the end forwards", "abc", {4}, {}},
      {"empty text", "", {}, {}},
      {"multibyte forwards", mixed, {1, 2}, {"\xC3\xA9" "1", "\xE2\x82\xAC" "2"}},
      {"multibyte backwards", mixed, {-1, -3}, {"x3", "\xE2\x82\xAC" "2", "\xC3\xA9" "1"}},
      {"multibyte backwards from the middle", mixed, {2, -1}, {"\xE2\x82\xAC" "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Calls().clear();
    std::vector<RValue> args;
    args.push_back(Str(c.text.c_str()));
    RValue method;
    RValue_NewBuiltinMethod(&method, Record, nullptr, "f");
    args.push_back(method);
    // An empty range leaves position and count out altogether, which exercises their defaults.
    for (const Arg& a : c.range) args.push_back(Make(a));
    EXPECT_EQ(TextOf(array_walk_test::CallWith("string_foreach", self_, std::move(args))), "<kind 5>");
    EXPECT_EQ(Calls(), c.calls);
  }
}

// A "valueOf" that throws to a handler outside, giving 1.
void ThrowingValueOf(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  // 1 is a usable position, count and maximum, so a built-in that missed the flag would carry on
  // and its calls or its result would give it away.
  RValue_SetReal(r, 1);
}

TEST_F(StringFormatTest, ForeachCallsNothingAfterATextOrNumberThatThrows) {
  // The text's toString, or the position's or count's valueOf, throws to a
  // handler outside: the function is never called.
  for (int at : {0, 2, 3}) {
    SCOPED_TRACE(at);
    Calls().clear();
    std::vector<RValue> args;
    args.push_back(at == 0 ? StructWithToString(ThrowingToString) : Str("abc"));
    RValue method;
    RValue_NewBuiltinMethod(&method, Record, nullptr, "f");
    args.push_back(method);
    // The arguments that do not throw are good ones, "abc" from 1 for 3. Without a throw there
    // would be three calls, so an empty list means something.
    args.push_back(at == 2 ? StructWithValueOf(ThrowingValueOf) : Make(Arg(1)));
    args.push_back(at == 3 ? StructWithValueOf(ThrowingValueOf) : Make(Arg(3)));
    RValue result = array_walk_test::CallWith("string_foreach", self_, std::move(args));
    EXPECT_TRUE(Exception_HandlerFound());
    vm::g_exception_state.handler_found = false;
    EXPECT_TRUE(Calls().empty());
    Drop(&result);
  }
}

TEST_F(StringFormatTest, SplitsMakeNothingAfterAMaximumThatThrows) {
  // The maximum number of splits is a struct whose valueOf throws to a
  // handler outside: no result is made.
  for (const char* name : {"string_split", "string_split_ext"}) {
    SCOPED_TRACE(name);
    // string_split takes the delimiter as a text and string_split_ext as an array; the wrong type
    // would raise an error of its own and hide what is tested.
    RValue delimiters = std::string(name) == "string_split" ? Str(",") : Make(Arg(std::vector<Arg>{","}));
    RValue result = array_walk_test::CallWith(
        name, self_, {Str("a,b"), delimiters, Make(Arg(false)), StructWithValueOf(ThrowingValueOf)});
    EXPECT_TRUE(Exception_HandlerFound());
    vm::g_exception_state.handler_found = false;
    EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
    Drop(&result);
  }
}

TEST_F(StringFormatTest, ForeachCallsOnlyMethods) {
  std::vector<RValue> args;
  args.push_back(Str("abc"));
  RValue plain;
  RValue_SetObject(&plain, Plain());
  args.push_back(plain);
  // RaisedBy() keeps an error from ending the test. Its message is ignored, so what is fixed here
  // is that nothing is called, not how the refusal is reported.
  RaisedBy([&] { TextOf(array_walk_test::CallWith("string_foreach", self_, std::move(args))); });
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace string_format_test
