// The extension queries over a package table filled by the test, on unknown
// names, and with wrong argument counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/extension_query_functions.h"
#include "support/extension_packages.h"
#include "value/convert_test_support.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

// The package table is global and is rebuilt for every test: an empty slot, a package without
// options and one with seven. Results are kept in owned_ until TearDown, so a test may look into
// returned strings, arrays and structs without freeing them.
class ExtensionQueryTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    Extension_ResetPackages();
    CExtensionPackage empty;
    empty.name = "EmptyExt";
    empty.version = "0.0.1";
    // Both real packages come after this slot, so every successful lookup by name has to step over
    // it.
    Extension_AddPackage(nullptr);  // an empty slot first
    // The packages are local to SetUp and gone when it returns, so the tests rely on the table
    // keeping its own copy.
    Extension_AddPackage(&empty);
    CExtensionPackage full;
    full.name = "FullExt";
    full.version = "2.3.4";
    // One option for each way a value can be turned out: the three known types, a "true" in the
    // wrong case, a number that does not parse, and type 9, which is none of the three.
    full.options = {ext_test::Option("enabled", "True", EXTENSION_OPTION_BOOL),
                    ext_test::Option("disabled", "False", EXTENSION_OPTION_BOOL),
                    ext_test::Option("lowercase", "true", EXTENSION_OPTION_BOOL),
                    ext_test::Option("rate", "12.5", EXTENSION_OPTION_NUMBER),
                    ext_test::Option("junk", "abc", EXTENSION_OPTION_NUMBER),
                    ext_test::Option("key", "hello", EXTENSION_OPTION_STRING),
                    ext_test::Option("odd", "x", 9)};
    Extension_AddPackage(&full);
  }
  void TearDown() override {
    for (RValue& v : owned_) Drop(&v);
    owned_.clear();
    Extension_ResetPackages();
    ValueTest::TearDown();
  }

  RValue Call(BuiltinHandler handler, std::vector<const char*> texts) {
    std::vector<RValue> args;
    for (const char* t : texts) args.push_back(Str(t));
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    // The arguments are dropped right after the call, before the test reads the result, so a
    // result that merely borrowed their text would not hold up.
    for (RValue& a : args) Drop(&a);
    owned_.push_back(result);
    return result;
  }
  static std::string Text(const RValue& v) {
    // Another kind gives a marker text, so a comparison fails with a readable message instead of
    // reading the wrong member of the value.
    if (RValue_GetKind(&v) != VALUE_STRING) return "<not a string>";
    const char* t = RefString_Text(v.pRefString);
    return t ? t : "";
  }

  std::vector<RValue> owned_;
};

TEST_F(ExtensionQueryTest, UnknownNamesGiveUndefinedOrZero) {
  // Names are compared exactly: a different case or a trailing space is enough to make "FullExt"
  // unknown.
  for (const char* name : {"NoSuchExt", "", "fullext", "FullExt "}) {
    SCOPED_TRACE(name);
    const RValue exists = Call(F_ExtensionExists, {name});
    EXPECT_EQ(RValue_GetKind(&exists), VALUE_REAL);
    EXPECT_EQ(exists.val, 0.0);
    for (BuiltinHandler h : {F_ExtensionGetVersion, F_ExtensionGetOptions, F_ExtensionGetOptionCount,
                             F_ExtensionGetOptionNames}) {
      const RValue r = Call(h, {name});
      EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    }
    // The option name does exist in FullExt, so the undefined result is due to the package name
    // alone.
    const RValue value = Call(F_ExtensionGetOptionValue, {name, "enabled"});
    EXPECT_EQ(RValue_GetKind(&value), VALUE_UNDEFINED);
  }
}

TEST_F(ExtensionQueryTest, ExistsAndVersion) {
  EXPECT_EQ(Call(F_ExtensionExists, {"FullExt"}).val, 1.0);
  // A package without options still counts as existing.
  EXPECT_EQ(Call(F_ExtensionExists, {"EmptyExt"}).val, 1.0);
  EXPECT_EQ(Text(Call(F_ExtensionGetVersion, {"FullExt"})), "2.3.4");
  EXPECT_EQ(Text(Call(F_ExtensionGetVersion, {"EmptyExt"})), "0.0.1");
}

TEST_F(ExtensionQueryTest, OptionValuesByType) {
  // Options are stored as text and converted by their type when read, so "True" comes back as a
  // bool and "12.5" as a real.
  const RValue enabled = Call(F_ExtensionGetOptionValue, {"FullExt", "enabled"});
  EXPECT_EQ(RValue_GetKind(&enabled), VALUE_BOOL);
  EXPECT_EQ(enabled.val, 1.0);
  const RValue disabled = Call(F_ExtensionGetOptionValue, {"FullExt", "disabled"});
  EXPECT_EQ(RValue_GetKind(&disabled), VALUE_BOOL);
  EXPECT_EQ(disabled.val, 0.0);
  EXPECT_EQ(Call(F_ExtensionGetOptionValue, {"FullExt", "lowercase"}).val, 0.0) << "only \"True\" is true";
  const RValue rate = Call(F_ExtensionGetOptionValue, {"FullExt", "rate"});
  EXPECT_EQ(RValue_GetKind(&rate), VALUE_REAL);
  EXPECT_EQ(rate.val, 12.5);
  // A number option whose text does not parse gives 0 and raises nothing.
  EXPECT_EQ(Call(F_ExtensionGetOptionValue, {"FullExt", "junk"}).val, 0.0);
  EXPECT_EQ(Text(Call(F_ExtensionGetOptionValue, {"FullExt", "key"})), "hello");
  // Three ways to get undefined: an option that exists but has an unknown type, a name that is not
  // there, and a name in the wrong case.
  for (const char* absent : {"odd", "nothing", "KEY"}) {
    const RValue r = Call(F_ExtensionGetOptionValue, {"FullExt", absent});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << absent;
  }
  // The same answer for callers outside the scripts.
  RValue out = Str("old");
  // The target already holds a string, which the call replaces. The second call must likewise
  // replace the 12.5 with undefined, not leave the old value standing for an unknown package.
  Extension_GetOptionValueByName(&out, "FullExt", "rate");
  EXPECT_EQ(out.val, 12.5);
  Extension_GetOptionValueByName(&out, "NoSuchExt", "rate");
  EXPECT_EQ(RValue_GetKind(&out), VALUE_UNDEFINED);
}

TEST_F(ExtensionQueryTest, OptionsStructCountAndNames) {
  const RValue count = Call(F_ExtensionGetOptionCount, {"FullExt"});
  // The option of unknown type is counted and named like the others, although its value reads as
  // undefined.
  EXPECT_EQ(count.val, 7.0);
  const RValue names = Call(F_ExtensionGetOptionNames, {"FullExt"});
  ASSERT_EQ(RValue_GetKind(&names), VALUE_ARRAY);
  const char* expected[] = {"enabled", "disabled", "lowercase", "rate", "junk", "key", "odd"};
  // Checked before the loop reads the elements. The names come back in the order in which SetUp
  // listed the options.
  ASSERT_EQ(Array_Length(names.pRefArray), 7);
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(Text(*Array_ElementAt(names.pRefArray, i)), expected[i]);

  // The struct has a member for each of the options checked here, with the converted value: rate
  // is the number 12.5 and not its text.
  const RValue options = Call(F_ExtensionGetOptions, {"FullExt"});
  ASSERT_EQ(RValue_GetKind(&options), VALUE_OBJECT);
  const RValue* rate = options.pObj->GetMemberSlot("rate");
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->val, 12.5);
  const RValue* key = options.pObj->GetMemberSlot("key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Text(*key), "hello");
  EXPECT_TRUE(options.pObj->HasMember("enabled"));
}

// A known package without options gives 0, an empty array and an empty struct. Undefined is kept
// for unknown packages, so a script can tell the two apart.
TEST_F(ExtensionQueryTest, APackageWithoutOptions) {
  EXPECT_EQ(Call(F_ExtensionGetOptionCount, {"EmptyExt"}).val, 0.0);
  const RValue names = Call(F_ExtensionGetOptionNames, {"EmptyExt"});
  ASSERT_EQ(RValue_GetKind(&names), VALUE_ARRAY);
  EXPECT_EQ(Array_Length(names.pRefArray), 0);
  const RValue options = Call(F_ExtensionGetOptions, {"EmptyExt"});
  ASSERT_EQ(RValue_GetKind(&options), VALUE_OBJECT);
  EXPECT_FALSE(options.pObj->HasMember("enabled"));
}

TEST_F(ExtensionQueryTest, WrongArgumentCountsRaiseTheirMessages) {
  const struct {
    BuiltinHandler handler;
    const char* message;
    // Every inner list is the arguments of one call. An empty one calls the handler without
    // arguments, so the count has to be checked before the package name is read.
    std::vector<std::vector<const char*>> bad;
  } rows[] = {
      {F_ExtensionExists, "extension_exists() - requires one argument to be passed in", {{}, {"FullExt", "x"}}},
      {F_ExtensionGetVersion, "extension_get_version() - requires one argument to be passed in", {{}, {"FullExt", "x"}}},
      {F_ExtensionGetOptionValue, "extension_get_option_value() - requires two arguments to be passed in",
       {{"FullExt"}, {"FullExt", "rate", "x"}}},
      {F_ExtensionGetOptions, "extension_get_options() - requires one argument to be passed in", {{"a", "b"}}},
      {F_ExtensionGetOptionCount, "extension_get_option_count() - requires one argument to be passed in", {{"a", "b"}}},
      {F_ExtensionGetOptionNames, "extension_get_option_names() - requires one argument to be passed in", {{"a", "b"}}},
  };
  for (const auto& row : rows) {
    for (const auto& args : row.bad) {
      RValue r;
      const std::string raised = RaisedBy([&] { r = Call(row.handler, args); });
      EXPECT_TRUE(Contains(raised, row.message)) << raised;
      // A refused call yields no value, even where the first argument names a package that exists.
      EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    }
  }
}

}  // namespace
