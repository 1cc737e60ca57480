// Native extension functions bound from a package and called by id: every
// call shape against a library that records what it received, the
// marshalling of each kind of script value, the refusals (argument count,
// "-ext", a freed library), the native built-in signature, the library
// lookup order, the definition limits and wallpaper mode.
#include <dlfcn.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "ext/ext_test_support.h"

namespace {

using ext_test::Declared;
using ext_test::ExtTest;
using ext_test::Function;
using ext_test::kShapes;

// The record the fixture keeps of its last call.
struct Shape {
  // Names the export to look up in the fixture library, so it has to match the spelling there
  // exactly, or the function is never bound.
  std::string name;
  std::vector<int32_t> types;  // 1 text, 2 number
  // Uses the same codes as types: 1 for a text result, 2 for a number.
  int32_t result = 2;
};

// Builds each name from decimal digits: the ones digit is the result, the tens digit the first
// argument, the hundreds digit the second, and so on. In a name 1 means number and 2 means text,
// the reverse of the codes in types. A text then a number with a number result gives 1 + 2*10 +
// 1*100, so "shape_121" with types {1, 2}.
std::vector<Shape> AllShapes() {
  std::vector<Shape> shapes;
  // The mixed shapes: 0 to 4 arguments of either kind, either result.
  for (int n = 0; n <= 4; ++n) {
    // Bit i of mask makes argument i a text, so n arguments give 2^n mixes. Over n = 0 to 4 that
    // is 1+2+4+8+16 = 31, doubled by the two result kinds to 62.
    for (int mask = 0; mask < (1 << n); ++mask) {
      for (int result = 1; result <= 2; ++result) {
        Shape s;
        int code = result;
        int place = 10;
        for (int i = 0; i < n; ++i) {
          const bool text = ((mask >> i) & 1) != 0;
          s.types.push_back(text ? 1 : 2);
          code += (text ? 2 : 1) * place;
          place *= 10;
        }
        s.name = "shape_" + std::to_string(code);
        // Swaps the name's digit into the declaration code: digit 2 (text) becomes 1, and digit 1
        // (number) becomes 2.
        s.result = result == 2 ? 1 : 2;
        shapes.push_back(s);
      }
    }
  }
  // The numbers-only shapes of 5 to 16 arguments.
  for (int n = 5; n <= 16; ++n) {
    // "nums_" exports give a number and "numt_" exports a text. The twelve counts from 5 to 16
    // make 24 shapes.
    shapes.push_back(Shape{"nums_" + std::to_string(n), std::vector<int32_t>(static_cast<size_t>(n), 2), 2});
    shapes.push_back(Shape{"numt_" + std::to_string(n), std::vector<int32_t>(static_cast<size_t>(n), 2), 1});
  }
  return shapes;
}

// Seventeen significant digits tell any two different doubles apart, so comparing the texts
// compares the values exactly. The "n:" prefix and the format must stay equal to what the fixture
// writes in its record.
std::string Seen(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "n:%.17g", d);
  return text;
}

// Each shape is bound under its index in the list as its id, called with values that differ by
// position, and checked against the record of what arrived.
TEST_F(ExtTest, EveryCallShapePassesItsArgumentsInOrderAndGivesItsResult) {
  const std::vector<Shape> shapes = AllShapes();
  ASSERT_EQ(shapes.size(), 62u + 24u);
  std::vector<CExtensionFunction> functions;
  for (size_t i = 0; i < shapes.size(); ++i) {
    functions.push_back(Declared(shapes[i].name.c_str(), static_cast<int32_t>(i), shapes[i].types, shapes[i].result));
  }
  // Id 200 lies above the shape ids, which end at 85, so the reader of the record cannot collide
  // with one of them.
  functions.push_back(Declared("fixture_seen", 200, {}, kExtensionTypeText));
  Bind(kShapes, functions);
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    SCOPED_TRACE(s.name);
    std::vector<RValue> args;
    std::string expected;
    for (size_t a = 0; a < s.types.size(); ++a) {
      if (!expected.empty()) expected += ' ';
      if (s.types[a] == 1) {
        // The position in the text exposes swapped arguments, and the accented letter checks that
        // characters outside ASCII arrive unchanged.
        const std::string text = "t" + std::to_string(a) + "é";
        args.push_back(Text(text.c_str()));
        expected += "t:" + text;
      } else {
        // Gives 0.1, 1000.6, 2001.1 and so on: a different value for each position, with a
        // fraction that would be lost if the argument passed through an integer.
        const double d = 0.1 + static_cast<double>(a) * 1000.5;
        args.push_back(Number(d));
        expected += Seen(d);
      }
    }
    RValue result = CallId(static_cast<int32_t>(i), args);
    // A text shape returns the record itself. A number shape returns its argument count plus 0.25,
    // so three arguments give 3.25, and the record has to be fetched by a second call before the
    // next shape overwrites it.
    if (s.result == 1) {
      EXPECT_EQ(TextOf(result), expected);
    } else {
      EXPECT_EQ(NumberOf(result), static_cast<double>(s.types.size()) + 0.25);
      EXPECT_EQ(TextOf(CallId(200, {})), expected);
    }
  }
}

TEST_F(ExtTest, ScriptValuesOfEveryKindAreMarshalledByTheDeclaredTypes) {
  // The ids here are chosen by hand: 1 takes text, number, text; 2 takes one number; 3 reads the
  // record; 4 returns a null text; 5 gives the number of shape calls so far.
  Bind(kShapes, {Declared("shape_2121", 1, {1, 2, 1}), Declared("shape_11", 2, {2}),
                 Declared("fixture_seen", 3, {}, kExtensionTypeText),
                 Declared("fixture_null_text", 4, {}, kExtensionTypeText), Declared("fixture_calls", 5, {})});
  struct Case {
    const char* what;
    RValue value;
    std::string seen;
  };
  RValue flag;
  RValue_SetBool(&flag, true);
  RValue big;
  // 2^53 + 1 is the first positive integer a double cannot hold. The conversion rounds it to
  // 9007199254740992, and the expected text is made by the same cast.
  RValue_SetInt64(&big, (int64_t{1} << 53) + 1);
  RValue small;
  small.kind = VALUE_INT32;
  small.flags = 0;
  small.v32 = -7;
  RValue undefined;
  RValue_SetUndefined(&undefined);
  const Case numbers[] = {
      {"a text where a number is declared", Text("12"), "n:0"},
      {"bool true", flag, "n:1"},
      {"an int64 to the nearest double", big, Seen(static_cast<double>((int64_t{1} << 53) + 1))},
      {"an int32", small, "n:-7"},
      {"undefined", undefined, "n:0"},
  };
  // The result 1.25 shows that the library was entered with its one argument even when the value
  // had no number to give. The record then shows what it was converted to.
  for (const Case& c : numbers) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NumberOf(CallId(2, {c.value})), 1.25);
    EXPECT_EQ(TextOf(CallId(3, {})), c.seen);
  }
  // A number where a text is declared: a null pointer.
  EXPECT_EQ(NumberOf(CallId(1, {Number(4), Number(5), Text("x")})), 3.25);
  // The number 4 is not turned into the text "4", and the null keeps its place, so the two later
  // arguments do not shift.
  EXPECT_EQ(TextOf(CallId(3, {})), "t:null n:5 t:x");
  // A null text result is a string without text.
  EXPECT_EQ(TextOf(CallId(4, {})), "");

  // Called with another count than declared: 0, and the library is not
  // entered.
  const double calls = NumberOf(CallId(5, {}));
  // Starts as false so that the true below must come from CallId: a refused argument count still
  // counts as a handled call, unlike an id outside the tables.
  bool called = false;
  RValue result = CallId(2, {Number(1), Number(2)}, &called);
  EXPECT_TRUE(called);
  EXPECT_EQ(NumberOf(result), 0.0);
  EXPECT_EQ(NumberOf(CallId(5, {})), calls) << "no shape ran";
}

// The switch is set after Bind and cleared again, and the same bound functions follow it each
// time, so it is consulted at the call and not when the functions are defined.
TEST_F(ExtTest, TheExtSwitchAndAFreedLibraryGiveZeroWithoutACall) {
  Bind(kShapes, {Declared("shape_11", 1, {2}), Declared("fixture_calls", 2, {}),
                 Declared("fixture_null_text", 3, {}, kExtensionTypeText)});
  const double before = NumberOf(CallId(2, {}));
  Engine_Settings().extension_calls_skipped = true;
  EXPECT_EQ(NumberOf(CallId(1, {Number(3)})), 0.0);
  EXPECT_EQ(NumberOf(CallId(2, {})), 0.0);
  // The declared result type is not applied to a skipped call, so a script gets a number here even
  // from a function that returns text.
  EXPECT_EQ(NumberOf(CallId(3, {})), 0.0) << "a text function's result stays the number 0";
  Engine_Settings().extension_calls_skipped = false;
  EXPECT_EQ(NumberOf(CallId(2, {})), before) << "no shape ran meanwhile";
  EXPECT_EQ(NumberOf(CallId(1, {Number(3)})), 1.25);
  // Only the shape_11 call just made adds to the counter; reading the counter does not.
  EXPECT_EQ(NumberOf(CallId(2, {})), before + 1);

  // The library is freed by the same path it was bound under. The ids stay known afterwards, but
  // their calls give 0.
  DLL_Free(kShapes.c_str());
  EXPECT_EQ(NumberOf(CallId(1, {Number(3)})), 0.0);
  EXPECT_EQ(NumberOf(CallId(2, {})), 0.0);
  // Ids outside the tables are not called at all.
  bool called = true;
  // The flag starts as true, so a false proves that CallId wrote it. Id 99 is above the highest
  // bound id and -1 is below the first.
  CallId(99, {}, &called);
  EXPECT_FALSE(called);
  CallId(-1, {}, &called);
  EXPECT_FALSE(called);
}

TEST_F(ExtTest, ANativeSignatureExportReceivesTheScriptValues) {
  // Declared with no arguments: the export's kind decides, not the count.
  Bind(ext_test::kInterface, {Declared("iface_native", 0, {})});
  // Export kind 2 marks the native signature, in which the export gets the script values
  // themselves and their count instead of converted numbers and texts.
  DllFunctionInfo info;
  ASSERT_TRUE(DLL_GetInfo(0, &info));
  EXPECT_EQ(info.export_kind, 2);
  // The results fit 100 times the argument count plus the first number: three arguments starting
  // with 7 give 307, and a single 5 below gives 105. No arguments at all give -1.
  EXPECT_EQ(NumberOf(CallId(0, {Number(7), Text("x"), Number(1)})), 307.0);
  EXPECT_EQ(NumberOf(CallId(0, {})), -1.0);
  Engine_Settings().extension_calls_skipped = true;
  EXPECT_EQ(NumberOf(CallId(0, {Number(5)})), 105.0) << "-ext leaves these calls alone";
}

TEST_F(ExtTest, DefinitionLimitsAndReuse) {
  // DLL_Define takes 0 for a number and 1 for a text, unlike the 1 and 2 that Declared takes.
  // Sixteen arguments are the most it accepts.
  const std::vector<int32_t> numbers16(16, 0);
  EXPECT_GE(DLL_Define(kShapes.c_str(), "nums_16", 16, numbers16.data(), false), 0);
  const std::vector<int32_t> numbers17(17, 0);
  EXPECT_EQ(DLL_Define(kShapes.c_str(), "nums_16", 17, numbers17.data(), false), -1);
  EXPECT_EQ(ext_test::Occurrences("ERROR :: DLL_Define :: function nums_16 has too many parameters (limit 16) - has 17\n"),
            1);
  // A single text among five arguments is enough for a refusal, since mixed kinds are accepted
  // only up to four arguments.
  const int32_t one_text[5] = {0, 0, 1, 0, 0};
  EXPECT_EQ(DLL_Define(kShapes.c_str(), "nums_5", 5, one_text, false), -1);
  EXPECT_EQ(ext_test::Occurrences(
                "ERROR :: DLL_Define :: function nums_5 has more than 4 parameters and they are not all numbers\n"),
            1);
  // The same export of the same library keeps its index and takes the new
  // description.
  const int32_t kinds[2] = {0, 0};
  const int32_t first = DLL_Define(kShapes.c_str(), "shape_111", 2, kinds, false);
  const int32_t texts[2] = {1, 1};
  EXPECT_EQ(DLL_Define(kShapes.c_str(), "shape_111", 2, texts, true), first);
  DllFunctionInfo info;
  ASSERT_TRUE(DLL_GetInfo(first, &info));
  EXPECT_EQ(info.arg_count, 2);
  // A missing export: -1, the line naming its argument types, and the next
  // definition takes the slot.
  const int32_t count = DLL_Count();
  // The count is read before the failing definition and must not move. The next successful
  // definition then gets exactly that count as its index, so failures leave no gap in the table.
  EXPECT_EQ(DLL_Define(kShapes.c_str(), "no_such_export", 2, texts, false), -1);
  EXPECT_EQ(ext_test::Occurrences("Could not find function \"no_such_export\" in \"" + kShapes +
                                  "\" with argument types [1, 1].\n"),
            1);
  EXPECT_EQ(DLL_Count(), count);
  EXPECT_EQ(DLL_Define(kShapes.c_str(), "shape_1", 0, nullptr, false), count);
}

// Whether the system loader still has the library open.
bool StillLoaded(const std::string& path) {
  // RTLD_NOLOAD returns a handle only for a library that is already open and never loads one. A
  // successful probe still adds a reference, so it must be closed again or the probe itself would
  // keep the library loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// The system loader counts opens, so a library stays loaded while a single open is unmatched. Each
// case mixes failed, repeated and successful definitions, then expects one DLL_Free to release
// them all.
TEST_F(ExtTest, AFreeUnloadsTheLibraryWhateverDefinitionsFailedOrWereMadeAgain) {
  const int32_t none[1] = {0};
  struct Case {
    const char* name;
    std::vector<const char*> before_free;  // defined, then the library freed
    std::vector<const char*> after_free;   // defined again (or for the first time)
  };
  const Case cases[] = {
      {"missing exports only", {}, {"no_such_export", "no_such_export", "also_missing"}},
      {"missing exports beside a found one", {}, {"no_such_export", "shape_1", "also_missing"}},
      {"two functions defined again after a free", {"shape_1", "shape_11"}, {"shape_1", "shape_11"}},
      {"a missing export after a free", {"shape_1"}, {"no_such_export", "shape_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case defined; the assertion after it makes sure a leftover load is
    // not blamed on this case.
    DLL_Reset();
    ASSERT_FALSE(StillLoaded(kShapes)) << "loaded before the case";
    for (const char* name : c.before_free) ASSERT_GE(DLL_Define(kShapes.c_str(), name, 0, none, false), 0);
    DLL_Free(kShapes.c_str());
    // Results are not checked here because some of these names are meant to fail; what counts is
    // the state after the free.
    for (const char* name : c.after_free) DLL_Define(kShapes.c_str(), name, 0, none, false);
    DLL_Free(kShapes.c_str());
    EXPECT_FALSE(StillLoaded(kShapes));
  }
  // A start-up library without the start-up export is not kept open either
  // (the bundle policy maps its name into the working folder).
  Copy(kShapes, "libstartup.so");
  // The working folder belongs to the whole process, so it is restored straight after the call,
  // before the checks.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  Extension_CallPreGraphicsInitialisation("libstartup.so", "x");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ext_test::Occurrences("Could not find function \"PreGraphicsInitialisation\""), 1) << ext_test::Console();
  EXPECT_FALSE(StillLoaded(Path("libstartup.so")));
}

TEST_F(ExtTest, LibraryNamesAreTriedInTheirVariantsInTheLibrarysFolder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> files;  // name, a real library
    const char* name;
    std::vector<std::string> tried;  // in the folder
    bool loads;
  };
  const Case cases[] = {
      {"the third variant", {{"foo.dll", false}, {"libfoo_x64.dll", true}}, "foo.dll",
       {"foo.dll", "libfoo.dll", "foo_x64.dll", "libfoo_x64.dll"}, true},
      {"the last variant",
       {{"foo.dll", false}, {"libfoo_arm64.dll", true}},
       "foo.dll",
       {"foo.dll", "libfoo.dll", "foo_x64.dll", "libfoo_x64.dll", "foo_arm.dll", "libfoo_arm.dll", "foo_arm64.dll",
        "libfoo_arm64.dll"},
       true},
      {"no dot: the shared-object forms only", {{"foo", false}, {"libfoo.so", true}}, "foo",
       {"foo", "foo.so", "libfoo.so"}, true},
      {"a .dll name finds lib<stem>.so",
       {{"libbar.so", true}},
       "bar.dll",
       {"bar.dll", "libbar.dll", "bar_x64.dll", "libbar_x64.dll", "bar_arm.dll", "libbar_arm.dll", "bar_arm64.dll",
        "libbar_arm64.dll", "bar.so", "libbar.so"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Running the fixture's own steps by hand gives each case a fresh start. The pairs stay
    // balanced: the framework ran SetUp before the first TearDown here and runs TearDown after the
    // last SetUp.
    TearDown();
    SetUp();
    for (const auto& [file, real] : c.files) {
      if (real) {
        Copy(kShapes, file);
      } else {
        // A file that exists but is no library must not end the search; the lookup has to go on to
        // the next variant.
        Write(file, "not a library\n");
      }
    }
    std::vector<std::string> opened;
    // Recording writes into a local vector, so it is switched off with a null before the vector
    // goes out of scope.
    pal::DynamicLibrary_RecordOpens(&opened);
    const int32_t index = DLL_Define(Path(c.name).c_str(), "shape_1", 0, nullptr, false);
    pal::DynamicLibrary_RecordOpens(nullptr);
    EXPECT_EQ(index >= 0, c.loads);
    std::vector<std::string> expected;
    // The whole list is compared in order. It ends with the name that loaded, so the lookup must
    // also stop at the first success.
    for (const std::string& name : c.tried) expected.push_back(Path(name));
    EXPECT_EQ(opened, expected);
  }
}

extern "C" double InProcessTwice(double x) { return 2.0 * x; }

// The loader's null form: libraries answered from an in-process table, the
// name variants tried against it as against files.
TEST_F(ExtTest, TheInProcessTableStandsForTheSystemLoader) {
  Write("foo.dll", "not a library\n");
  pal::NativeProc twice;
  double (*typed)(double) = InProcessTwice;
  // Copies the pointer's bytes into the table's general pointer type; the signature is supplied
  // again by the declaration, one number in and a number out.
  std::memcpy(&twice, &typed, sizeof twice);
  const pal::InProcessLibraries table = {{Path("libfoo_x64.dll"), {{"twice", twice}}}};
  pal::DynamicLibrary_UseInProcess(&table);
  std::vector<std::string> opened;
  pal::DynamicLibrary_RecordOpens(&opened);
  Bind(Path("foo.dll"), {Declared("twice", 1, {2}), Declared("missing_export", 2, {2})});
  pal::DynamicLibrary_RecordOpens(nullptr);
  ASSERT_GE(opened.size(), 4u);
  // The variants run foo.dll, libfoo.dll, foo_x64.dll, libfoo_x64.dll, so the only name in the
  // table is the fourth one tried.
  EXPECT_EQ(opened[3], Path("libfoo_x64.dll"));
  EXPECT_EQ(NumberOf(CallId(1, {Number(21.0)})), 42.0);
  EXPECT_EQ(ext_test::Occurrences("Could not find function \"missing_export\""), 1) << ext_test::Console();
  EXPECT_EQ(NumberOf(CallId(2, {Number(1.0)})), 0.0);

  // A name the table does not hold fails with its text and no system load.
  std::string error;
  // kShapes is a real library on disk, so the null result shows that the table replaces the system
  // loader and does not merely come before it.
  EXPECT_EQ(pal::DynamicLibrary_Open(kShapes.c_str(), &error), nullptr);
  EXPECT_EQ(error, "not in the in-process library table");
  DLL_FreeAll();
  EXPECT_EQ(NumberOf(CallId(1, {Number(21.0)})), 0.0) << "freed";
}

TEST_F(ExtTest, AFailedLoadPrintsTheLoadersTextAndTheDiagnosis) {
  // A hundred bytes are enough to get past the size check, so the diagnosis reaches the signature:
  // two 'x' characters, 0x78 each, read as 0x7878.
  Write("text.dll", std::string(100, 'x'));
  EXPECT_EQ(DLL_Define(Path("text.dll").c_str(), "f", 0, nullptr, false), -1);
  const std::string line = "LoadLibraryW(\"" + Path("text.dll") + "\") for function \"f\" failed with error code ";
  ASSERT_EQ(ext_test::Occurrences(line), 1) << ext_test::Console();
  EXPECT_EQ(ext_test::Occurrences(". The file is not a valid DLL (expected a 0x5a4d signature, got 0x7878).\n"), 1);
  // A library that does not exist anywhere.
  EXPECT_EQ(DLL_Define(Path("none.dll").c_str(), "g", 0, nullptr, false), -1);
  EXPECT_EQ(ext_test::Occurrences(". File doesn't exist.\n"), 1);
}

TEST_F(ExtTest, WallpaperModeLoadsNothing) {
  // Must be set before Bind, because the refusal happens while the functions are being defined.
  WallpaperMode().active = true;
  std::vector<std::string> opened;
  pal::DynamicLibrary_RecordOpens(&opened);
  Bind(kShapes, {Declared("shape_1", 0, {})});
  EXPECT_EQ(DLL_Define(kShapes.c_str(), "shape_11", 1, nullptr, false), -1);
  pal::DynamicLibrary_RecordOpens(nullptr);
  EXPECT_TRUE(opened.empty());
  // One line comes from Bind and one from the direct definition, hence at least two.
  EXPECT_GE(ext_test::Occurrences("Unable to load DLL " + kShapes + " in Live Wallpaper\n"), 2);
  // The declared function keeps its id and calls give 0.
  bool called = false;
  EXPECT_EQ(NumberOf(CallId(0, {}, &called)), 0.0);
  EXPECT_TRUE(called);
}

TEST_F(ExtTest, PackagesInTheUnboundFolderTakeNoPart) {
  CExtensionPackage skipped;
  skipped.name = "Skipped";
  skipped.folder = "ZevoGames";
  skipped.files.push_back(ext_test::File(kShapes.c_str(), {Declared("shape_1", 40, {})}));
  Extension_AddPackage(&skipped);
  Bind(kShapes, {Declared("shape_1", 3, {})});
  // The skipped package declares id 40, yet the highest id is 3 and one function is defined, so it
  // neither reserves ids nor loads its library.
  EXPECT_EQ(Extension_MaxId(), 3);
  EXPECT_EQ(DLL_Count(), 1);
  bool called = true;
  CallId(40, {}, &called);
  EXPECT_FALSE(called);
  EXPECT_EQ(NumberOf(CallId(3, {})), 0.25);
}

}  // namespace
