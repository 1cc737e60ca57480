// The external-call built-ins against a native library the test build makes
// (EXTERNAL_FIXTURE_PATH): defining its functions, calling them with numbers
// and texts, the refusals of external_define, releasing the library and the
// lookup of ".dll" and bare names.
#include "builtins/external_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/engine_settings.h"
#include "services/wallpaper_mode.h"
#include "services/game_paths.h"
#include "ext/native_functions.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

const std::string kLibrary = EXTERNAL_FIXTURE_PATH;

// An argument: a text or a number.
struct Arg {
  Arg(const char* s) : is_text(true), text(s) {}  // NOLINT: table brevity
  Arg(const std::string& s) : is_text(true), text(s) {}  // NOLINT
  Arg(double d) : number(d) {}                    // NOLINT
  Arg(int i) : number(i) {}                       // NOLINT
  bool is_text = false;
  std::string text;
  double number = 0;
};

class ExternalCallTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    DLL_Reset();
  }
  void TearDown() override {
    DLL_Reset();
    WallpaperMode().active = false;
    WorkingDirectory_Set(nullptr);
    Error_ResetState();
    ValueTest::TearDown();
  }

  // Calls the handler with the arguments (released afterwards, also when it
  // raises) into *result; the caller drops the result.
  static void CallInto(RValue* result, BuiltinHandler handler, const std::vector<Arg>& args) {
    std::vector<RValue> values;
    for (const Arg& a : args) values.push_back(a.is_text ? Str(a.text.c_str()) : Real(a.number));
    struct Release {
      std::vector<RValue>& values;
      ~Release() {
        for (RValue& v : values) Drop(&v);
      }
    } release{values};
    handler(result, nullptr, nullptr, static_cast<int32_t>(values.size()), values.data());
  }
  static RValue Call(BuiltinHandler handler, const std::vector<Arg>& args) {
    RValue result;
    RValue_SetUndefined(&result);
    CallInto(&result, handler, args);
    return result;
  }

  // external_define(library, function, convention, result kind, n, kinds...).
  static std::vector<Arg> DefineArgs(const std::string& library, const char* function, int result_kind,
                                     const std::vector<int>& kinds, int convention = 0) {
    std::vector<Arg> args{library, function, convention, result_kind, static_cast<int>(kinds.size())};
    for (int k : kinds) args.emplace_back(k);
    return args;
  }
  static double Define(const char* function, int result_kind, const std::vector<int>& kinds,
                       const std::string& library = kLibrary) {
    RValue id = Call(F_ExternalDefine, DefineArgs(library, function, result_kind, kinds));
    EXPECT_EQ(RValue_GetKind(id), VALUE_REAL) << function;
    return id.val;
  }
  static RValue CallExternal(double id, std::vector<Arg> args) {
    args.insert(args.begin(), Arg(id));
    return Call(F_ExternalCall, args);
  }
  static double Number(RValue v) {
    EXPECT_EQ(RValue_GetKind(v), VALUE_REAL);
    return v.val;
  }
  static std::string Text(RValue v) {
    EXPECT_EQ(RValue_GetKind(v), VALUE_STRING);
    std::string text = RValue_GetStringOrEmpty(&v);
    Drop(&v);
    return text;
  }
};

TEST_F(ExternalCallTest, NumberFunctionsOfZeroOneFourAndSixteenArguments) {
  struct Case {
    const char* function;
    std::vector<Arg> args;
    double expected;
  };
  std::vector<Arg> sixteen;
  double weighed = 0;
  for (int i = 0; i < 16; ++i) {
    sixteen.emplace_back(0.5 + i);
    weighed += (i + 1) * (0.5 + i);
  }
  const Case cases[] = {
      {"fixture_zero", {}, 42.5},
      {"fixture_negate", {2.25}, -2.25},
      {"fixture_weigh4", {1, 2, 3, 4}, 4321},
      {"fixture_weigh16", sixteen, weighed},
  };
  for (const Case& c : cases) {
    const double id = Define(c.function, 0, std::vector<int>(c.args.size(), 0));
    ASSERT_GE(id, 0) << c.function;
    EXPECT_EQ(Number(CallExternal(id, c.args)), c.expected) << c.function;
  }
}

TEST_F(ExternalCallTest, TextAndNumberMixesAndTextResults) {
  const double length = Define("fixture_length", 0, {1});
  EXPECT_EQ(Number(CallExternal(length, {"hello"})), 5);
  // A number given for a text argument is passed as a null text.
  EXPECT_EQ(Number(CallExternal(length, {123})), -1);

  const double mix = Define("fixture_mix4", 0, {1, 0, 1, 0});
  EXPECT_EQ(Number(CallExternal(mix, {"ab", 3, "wxyz", 5})), 2 + 30 + 400 + 5000);

  const double join = Define("fixture_join", 1, {0, 1});
  EXPECT_EQ(Text(CallExternal(join, {7, "seven"})), "seven#7");

  const double concat = Define("fixture_concat4", 1, {1, 1, 1, 1});
  EXPECT_EQ(Text(CallExternal(concat, {"a", "b", "", "dd"})), "a|b||dd");

  // A null text result is the empty string.
  const double null_text = Define("fixture_null_text", 1, {});
  EXPECT_EQ(Text(CallExternal(null_text, {})), "");

  // Result kinds other than 1 are numbers; kind codes other than 1 count as
  // numbers with 4 arguments or fewer.
  const double weigh = Define("fixture_weigh4", 2, {2, 2, 0, 7});
  EXPECT_EQ(Number(CallExternal(weigh, {1, 1, 1, 1})), 1111);
}

TEST_F(ExternalCallTest, CallingConventionIsAccepted) {
  for (int convention : {0, 1}) {
    RValue id = Call(F_ExternalDefine, DefineArgs(kLibrary, "fixture_zero", 0, {}, convention));
    ASSERT_GE(Number(id), 0);
    EXPECT_EQ(Number(CallExternal(id.val, {})), 42.5);
  }
}

TEST_F(ExternalCallTest, DefineRefusals) {
  struct Case {
    std::vector<Arg> args;
    const char* message;
  };
  std::vector<Arg> seventeen = DefineArgs(kLibrary, "fixture_weigh16", 0, std::vector<int>(17, 0));
  std::vector<Arg> five_with_text = DefineArgs(kLibrary, "fixture_weigh16", 0, {0, 0, 1, 0, 0});
  std::vector<Arg> five_with_kind2 = DefineArgs(kLibrary, "fixture_weigh16", 0, {0, 0, 0, 0, 2});
  std::vector<Arg> count_one_no_kind = DefineArgs(kLibrary, "fixture_zero", 0, {});
  count_one_no_kind[4] = Arg(1);
  const Case cases[] = {
      {{kLibrary, "fixture_zero", 0, 0}, "Wrong number of arguments to external_define()"},
      {count_one_no_kind, "Wrong number of arguments to external_define()"},
      {seventeen, "DLL functions can have at most 16 arguments"},
      {five_with_text, "DLL functions with more than 4 arguments cannot have string arguments"},
      {five_with_kind2, "DLL functions with more than 4 arguments cannot have string arguments"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_ExternalDefine, c.args); }), c.message)) << c.message;
  }
  // Sixteen numbers are accepted.
  EXPECT_GE(Define("fixture_weigh16", 0, std::vector<int>(16, 0)), 0);
}

TEST_F(ExternalCallTest, MissingLibraryOrFunctionGivesMinusOneAndRaises) {
  struct Case {
    std::string library;
    const char* function;
    const char* console;
  };
  const Case cases[] = {
      {"/nonexistent/folder/no_such_library.dll", "fixture_zero",
       "LoadLibraryW(\"/nonexistent/folder/no_such_library.dll\") for function \"fixture_zero\" failed"},
      {kLibrary, "no_such_function", "Could not find function \"no_such_function\""},
  };
  for (const Case& c : cases) {
    RValue id;
    RValue_SetUndefined(&id);
    const std::string raised =
        RaisedBy([&] { CallInto(&id, F_ExternalDefine, DefineArgs(c.library, c.function, 0, {})); });
    EXPECT_TRUE(Contains(raised, "Error defining an external function.")) << c.function;
    EXPECT_TRUE(Contains(raised, c.console)) << raised;
    EXPECT_EQ(Number(id), -1) << c.function;
  }
}

TEST_F(ExternalCallTest, SameFunctionTwiceKeepsItsId) {
  const double first = Define("fixture_calls", 0, {});
  const double other = Define("fixture_zero", 0, {});
  EXPECT_EQ(Define("fixture_calls", 0, {}), first);
  EXPECT_NE(other, first);
  // One library load: the counter inside it keeps counting.
  EXPECT_EQ(Number(CallExternal(first, {})), 1);
  EXPECT_EQ(Number(CallExternal(first, {})), 2);
}

TEST_F(ExternalCallTest, CallRefusalsGiveZeroWithoutACall) {
  // A negative id gives -1 without a call.
  EXPECT_EQ(Number(CallExternal(-1, {1, 2})), -1);
  EXPECT_TRUE(Contains(RaisedBy([] { Call(F_ExternalCall, {}); }), "expects 1 arguments"));
  // An id no definition gave, or another argument count: the number 0.
  EXPECT_EQ(Number(CallExternal(5, {})), 0);
  const double weigh = Define("fixture_weigh4", 0, {0, 0, 0, 0});
  EXPECT_EQ(Number(CallExternal(weigh, {1, 2, 3, 4, 5})), 0);
  EXPECT_EQ(Number(CallExternal(weigh, {1})), 0);
  // A text given for a number argument is passed as 0.
  EXPECT_EQ(Number(CallExternal(weigh, {1, "abc", 3, 4})), 4301);
}

TEST_F(ExternalCallTest, FreeThenCallGivesZeroUntilDefinedAgain) {
  const double id = Define("fixture_zero", 0, {});
  Call(F_ExternalFree, {kLibrary});
  EXPECT_EQ(Number(CallExternal(id, {})), 0);
  // Freeing again, or an unknown name, does nothing.
  Call(F_ExternalFree, {kLibrary});
  Call(F_ExternalFree, {"never_defined.dll"});

  EXPECT_EQ(Define("fixture_zero", 0, {}), id);
  EXPECT_EQ(Number(CallExternal(id, {})), 42.5);
}

TEST_F(ExternalCallTest, DllNamesFindTheSharedObject) {
  // The fixture is "<folder>/lib<stem>.so".
  const size_t slash = kLibrary.rfind('/');
  const std::string folder = kLibrary.substr(0, slash);
  std::string stem = kLibrary.substr(slash + 4);
  stem.resize(stem.size() - 3);
  ASSERT_EQ(kLibrary, folder + "/lib" + stem + ".so");

  const std::string with_folder = folder + "/" + stem + ".dll";
  EXPECT_EQ(Number(CallExternal(Define("fixture_zero", 0, {}, with_folder), {})), 42.5);

  // A bare name is looked up in the game's working folder first.
  WorkingDirectory_Set((folder + "/").c_str());
  const double bare = Define("fixture_negate", 0, {0}, stem + ".DLL");
  EXPECT_EQ(Number(CallExternal(bare, {3})), -3);
  // Records are kept by the path a name resolves to: another name of the
  // same file is another record.
  const double no_suffix = Define("fixture_negate", 0, {0}, stem);
  EXPECT_NE(no_suffix, bare);
  EXPECT_EQ(Number(CallExternal(no_suffix, {5})), -5);

  // Freeing one name leaves the functions bound under the others working.
  Call(F_ExternalFree, {with_folder});
  EXPECT_EQ(Number(CallExternal(bare, {4})), -4);
}

TEST_F(ExternalCallTest, RefusedInLiveWallpaperMode) {
  const double id = Define("fixture_zero", 0, {});
  WallpaperMode().active = true;
  struct Case {
    BuiltinHandler handler;
    std::vector<Arg> args;
    const char* message;
  };
  const Case cases[] = {
      {F_ExternalDefine, DefineArgs(kLibrary, "fixture_zero", 0, {}), "Error :: external_define invalid in a Live Wallpaper"},
      {F_ExternalCall, {id}, "Error :: external_call invalid in a Live Wallpaper"},
      {F_ExternalFree, {kLibrary}, "Error :: external_free invalid in a Live Wallpaper"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Contains(RaisedBy([&] { Call(c.handler, c.args); }), c.message)) << c.message;
  }
  // The library was not released.
  WallpaperMode().active = false;
  EXPECT_EQ(Number(CallExternal(id, {})), 42.5);
}

}  // namespace
