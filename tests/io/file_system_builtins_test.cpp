// File-system built-ins: wildcard searches over the save area and the bundle,
// attributes, rename without replacing, copies, folders and name splitting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "io/file_builtins.h"
#include "io/io_roots_fixture.h"
#include "pal/environment.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

using io_test::IoRoots;

// Calls the file built-ins directly through their handler signature and checks the results against
// a temporary tree with a save folder and a game folder. Call turns plain strings into script
// values, runs the handler and keeps the result in held_; Text and Number read that result, and
// Find strings the search built-ins together into one list. Results stay alive until TearDown, so
// callers must not free them. The command line and the environment are process-wide, so the tests
// that change them put them back or unset them.
class FileSystemBuiltinsTest : public value_test::ValueTest {
 protected:
  using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
  // Arguments: texts, or numbers when they start with '#'.
  RValue Call(Handler h, std::vector<std::string> in) {
    std::vector<RValue> args(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      RValue_SetUndefined(&args[i]);
      if (!in[i].empty() && in[i][0] == '#') {
        RValue_SetReal(&args[i], std::stod(in[i].substr(1)));
      } else {
        RValue_SetString(&args[i], in[i].c_str());
      }
    }
    RValue result;
    // Starts as undefined, so a handler that writes no result still leaves a value that can be
    // read and freed.
    RValue_SetUndefined(&result);
    h(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // The arguments are freed once the handler has returned; the result is not, because Text still
    // has to read its string.
    for (RValue& a : args) RValue_Free(&a);
    held_.push_back(result);
    return result;
  }
  std::string Text(Handler h, std::vector<std::string> in) {
    RValue r = Call(h, in);  // freed with the test
    return RValue_GetStringOrEmpty(&r);
  }
  // Reads the number field without looking at the value's kind, so it suits only handlers that
  // return a number.
  double Number(Handler h, std::vector<std::string> in) { return Call(h, in).val; }

  // Runs a whole search: the first name, then further names until an empty one marks the end, then
  // the close. Names come in the order the search gives them, so callers sort before comparing.
  std::vector<std::string> Find(const std::string& mask, int bits) {
    std::vector<std::string> names;
    for (std::string n = Text(F_FileFindFirst, {mask, "#" + std::to_string(bits)}); !n.empty();
         n = Text(F_FileFindNext, {})) {
      names.push_back(n);
    }
    Call(F_FileFindClose, {});
    return names;
  }

  void TearDown() override {
    // The results go before the base fixture's own teardown runs.
    for (RValue& r : held_) RValue_Free(&r);
    held_.clear();
    ValueTest::TearDown();
  }

  IoRoots t_;
  std::vector<RValue> held_;
};

TEST_F(FileSystemBuiltinsTest, WildcardSearch) {
  IoRoots::Write(t_.Root("save/lv/a1.txt"), "");
  IoRoots::Write(t_.Root("save/lv/b22.txt"), "");
  IoRoots::Write(t_.Root("save/lv/ro.dat"), "");
  // Mode 0444 makes this the one read-only file, which is what bit 1 picks out below.
  chmod(t_.Root("save/lv/ro.dat").c_str(), 0444);
  // A folder whose name fits *.txt: it must stay out of the search with bits 0 and show up once
  // bit 16 is given.
  std::filesystem::create_directories(t_.Root("save/lv/sub.txt"));
  IoRoots::Write(t_.Root("game/lv/a1.txt"), "");  // in both places: listed once
  IoRoots::Write(t_.Root("game/lv/c3.txt"), "");
  struct Case {
    const char* mask;
    // Bit 16 adds folders to the ordinary files, while bit 1 narrows the list. So 16 gives all
    // five names, 1 gives ro.dat alone, and 16 + 1 gives ro.dat and the folder but no writable
    // file.
    int bits;
    std::vector<std::string> names;  // sorted
  };
  const Case cases[] = {
      {"lv/*.txt", 0, {"a1.txt", "b22.txt", "c3.txt"}},
      {"lv/?1.txt", 0, {"a1.txt"}},
      {"lv/??.txt", 0, {"a1.txt", "c3.txt"}},
      {"lv/*", 16, {"a1.txt", "b22.txt", "c3.txt", "ro.dat", "sub.txt"}},
      {"lv/*", 16 + 1, {"ro.dat", "sub.txt"}},
      {"lv/*", 1, {"ro.dat"}},
      {"lv/*.dat", 32, {"ro.dat"}},
      {"lv/nothing*", 16, {}},
      {"../*", 16, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = Find(c.mask, c.bits);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.names) << c.mask << " " << c.bits;
  }
  // A mask without wildcards finds that one file. Asking again after the end keeps giving the
  // empty string.
  EXPECT_EQ(Text(F_FileFindFirst, {"lv/a1.txt", "#0"}), "a1.txt");
  EXPECT_EQ(Text(F_FileFindNext, {}), "");
  EXPECT_EQ(Text(F_FileFindNext, {}), "");
}

// The attribute bits are any number a script passes: they truncate the way
// the integer arguments do (NaN, infinities and numbers beyond the 64-bit
// range give 0, larger whole numbers keep their low 32 bits).
TEST_F(FileSystemBuiltinsTest, AttributeBitsOfAnyNumber) {
  IoRoots::Write(t_.Root("save/lv/a.txt"), "");
  std::filesystem::create_directories(t_.Root("save/lv/sub"));
  struct Case {
    const char* bits;
    std::vector<std::string> names;  // sorted
  };
  // 4294967312 is 2^32 + 16 and -4294967280 is -2^32 + 16, so both keep 16 in their low 32 bits
  // and list the folder too. 16.9 truncates to 16. 2147483648 is 2^31: its low 32 bits are not
  // zero, and nothing is listed.
  const Case cases[] = {
      {"#nan", {"a.txt"}},           {"#inf", {"a.txt"}},         {"#-inf", {"a.txt"}},
      {"#1e300", {"a.txt"}},         {"#-1e300", {"a.txt"}},      {"#4294967312", {"a.txt", "sub"}},
      {"#16.9", {"a.txt", "sub"}},   {"#2147483648", {}},          {"#-4294967280", {"a.txt", "sub"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    // The loop is spelled out here because Find takes an int, which could not carry these values.
    for (std::string n = Text(F_FileFindFirst, {"lv/*", c.bits}); !n.empty(); n = Text(F_FileFindNext, {})) {
      names.push_back(n);
    }
    Call(F_FileFindClose, {});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.bits;
  }
}

TEST_F(FileSystemBuiltinsTest, ExistsDeleteRenameCopy) {
  IoRoots::Write(t_.Root("game/shipped.txt"), "s");
  IoRoots::Write(t_.Root("save/mine.txt"), "m");
  IoRoots::Write(t_.Root("save/other.txt"), "o");
  EXPECT_EQ(Number(F_FileExists, {"shipped.txt"}), 1);
  // The bundle's file can be seen but not deleted: the call reports 0 and the file keeps its
  // content.
  EXPECT_EQ(Number(F_FileDelete, {"shipped.txt"}), 0);
  EXPECT_EQ(IoRoots::Read(t_.Root("game/shipped.txt")), "s");
  EXPECT_EQ(Number(F_FileRename, {"mine.txt", "other.txt"}), 0);  // never replaces
  EXPECT_EQ(IoRoots::Read(t_.Root("save/other.txt")), "o");
  // The name is resolved as text, so sub/../renamed.txt works although no folder sub was made.
  // After it mine.txt is gone, which is why the next rename gives 0.
  EXPECT_EQ(Number(F_FileRename, {"mine.txt", "sub/../renamed.txt"}), 1);
  EXPECT_EQ(Number(F_FileRename, {"mine.txt", "x.txt"}), 0);
  EXPECT_EQ(Number(F_FileRename, {"renamed.txt", "../out.txt"}), 0);
  // Copy reports 0 for success and -1 for failure, unlike the 1 and 0 of its neighbours. The
  // source comes from the bundle, the copy lands in the save area, and the folder copies is made
  // on the way.
  EXPECT_EQ(Number(F_FileCopy, {"shipped.txt", "copies/s.txt"}), 0);
  EXPECT_EQ(IoRoots::Read(t_.Root("save/copies/s.txt")), "s");
  EXPECT_EQ(Number(F_FileCopy, {"nowhere.txt", "copies/n.txt"}), -1);
  EXPECT_EQ(Number(F_FileCopy, {"shipped.txt", "../../stolen.txt"}), -1);
  EXPECT_EQ(Number(F_FileDelete, {"copies/s.txt"}), 1);
  EXPECT_EQ(Number(F_FileExists, {"copies"}), 0);  // a folder is no file
}

TEST_F(FileSystemBuiltinsTest, FoldersAndAttributes) {
  EXPECT_EQ(Number(F_DirectoryCreate, {"a/b/c"}), 1);
  EXPECT_EQ(Number(F_DirectoryExists, {"a/b"}), 1);
  EXPECT_EQ(Number(F_DirectoryCreate, {"../evil"}), 0);
  // 55 is 32 + 16 + 4 + 2 + 1, so the folder bit is among those asked for. Only that bit is
  // compared, as others may be set as well.
  EXPECT_EQ(static_cast<int>(Number(F_FileAttributes, {"a", "#55"})) & 16, 16);
  EXPECT_EQ(Number(F_FileAttributes, {"missing", "#55"}), 0);
  std::filesystem::create_directories(t_.Root("outside/keep"));
  // Plants a link to a folder outside the save area inside the tree about to be destroyed. The
  // removal must take the link and leave what it points to.
  ASSERT_EQ(symlink(t_.Root("outside").c_str(), t_.Root("save/a/b/out").c_str()), 0);
  Call(F_DirectoryDestroy, {"a"});
  EXPECT_EQ(Number(F_DirectoryExists, {"a"}), 0);
  EXPECT_TRUE(std::filesystem::exists(t_.Root("outside/keep")));
}

TEST_F(FileSystemBuiltinsTest, NameSplitting) {
  struct Case {
    Handler handler;
    std::vector<std::string> args;
    std::string expected;
  };
  // The extension starts at the last dot of the whole text, even one in a folder name, so
  // dir.old\file yields .old\file. Changing it replaces from that dot with the new text as given
  // (a.txt with png is apng); a dot is put in only when the name had none. '@' and '[' are the
  // ASCII neighbours of 'A' and 'Z', testing both ends of the letter range.
  const std::vector<Case> cases = {
      {F_FilenameName, {"D:\\dir\\file.txt"}, "file.txt"},
      {F_FilenamePath, {"D:\\dir\\file.txt"}, "D:\\dir\\"},
      {F_FilenameDir, {"D:\\dir\\file.txt"}, "D:\\dir"},
      {F_FilenameDrive, {"D:\\dir\\file.txt"}, "D:"},
      {F_FilenameExt, {"D:\\dir\\file.txt"}, ".txt"},
      {F_FilenameExt, {"dir.old\\file"}, ".old\\file"},
      {F_FilenameChangeExt, {"a.txt", ".png"}, "a.png"},
      {F_FilenameChangeExt, {"a.txt", "png"}, "apng"},
      {F_FilenameChangeExt, {"a", "png"}, "a.png"},
      {F_FilenameChangeExt, {"a", ".png"}, "a.png"},
      {F_FilenameChangeExt, {"dir.old\\file", ".txt"}, "dir.txt"},
      {F_FilenamePath, {"nowhere.txt"}, ""},
      // The drive: a letter and a colon at the start, nothing else.
      {F_FilenameDrive, {"c:"}, "c:"},
      {F_FilenameDrive, {"z:file"}, "z:"},
      {F_FilenameDrive, {"D"}, ""},
      {F_FilenameDrive, {""}, ""},
      {F_FilenameDrive, {"1:\\dir"}, ""},
      {F_FilenameDrive, {":x"}, ""},
      {F_FilenameDrive, {"ab:\\x"}, ""},
      {F_FilenameDrive, {"\\\\server\\share\\f"}, ""},
      {F_FilenameDrive, {"/home/d:/x"}, ""},
      {F_FilenameDrive, {"@:"}, ""},
      {F_FilenameDrive, {"[:"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.handler, c.args), c.expected) << c.args[0];
  IoRoots::Write(t_.Root("save/here.txt"), "");
  // A bare name that exists in the save area gives that folder with a closing slash, whereas
  // nowhere.txt above gives nothing.
  EXPECT_EQ(Text(F_FilenamePath, {"here.txt"}), t_.Root("save") + "/");
}

// parameter_count / parameter_string over the engine's parameter list: a
// copy of the entry for 0 <= index < count, else the empty string; no list
// means no parameters.
const char* const kFileTestParameters[] = {"/games/run", "-debug", "two words", ""};
int32_t FileTestParameterCount() { return 4; }
// The marker text would show up in a result if the built-in asked for an index without checking it
// against the count first.
const char* FileTestParameter(int32_t i) { return i >= 0 && i < 4 ? kFileTestParameters[i] : "(outside)"; }

TEST_F(FileSystemBuiltinsTest, ParametersComeFromTheEngineList) {
  // The setter hands back the previous source, which is restored at the end of the test.
  const FileCommandLine engine = File_SetCommandLine(FileCommandLine{FileTestParameterCount, FileTestParameter});
  const struct {
    double index;
    const char* expected;
  } cases[] = {{0, "/games/run"}, {1, "-debug"}, {2, "two words"}, {3, ""},  {4, ""},
               {-1, ""},          {1e10, ""},    {1.7, "-debug"},   {-0.5, "/games/run"}};
  EXPECT_EQ(Number(F_ParameterCount, {}), 4);
  for (const auto& c : cases) {
    EXPECT_EQ(Text(F_ParameterString, {"#" + std::to_string(c.index)}), c.expected) << c.index;
  }
  // A default-made source stands for having no list at all.
  File_SetCommandLine(FileCommandLine{});
  EXPECT_EQ(Number(F_ParameterCount, {}), 0);
  EXPECT_EQ(Text(F_ParameterString, {"#0"}), "");
  File_SetCommandLine(engine);
}

// environment_get_variable: the value as it is (UTF-8 kept), the empty
// string for an unset name.
TEST_F(FileSystemBuiltinsTest, EnvironmentVariables) {
  const struct {
    const char* name;
    const char* value;  // null: unset
  } cases[] = {
      {"ENGINE_FILE_TEST_PLAIN", "a value with spaces"},
      {"ENGINE_FILE_TEST_UTF8", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
      {"ENGINE_FILE_TEST_EMPTY", ""},
      {"ENGINE_FILE_TEST_UNSET", nullptr},
  };
  for (const auto& c : cases) {
    if (c.value != nullptr) {
      ASSERT_TRUE(pal::Environment_Set(c.name, c.value));
    } else {
      // Clears the name in case the surrounding environment already defines it.
      pal::Environment_Unset(c.name);
    }
  }
  for (const auto& c : cases) {
    // A variable set to nothing and one not set give the same empty string.
    EXPECT_EQ(Text(F_EnvironmentGetVariable, {c.name}), c.value != nullptr ? c.value : "") << c.name;
  }
  for (const auto& c : cases) pal::Environment_Unset(c.name);
  EXPECT_EQ(Text(F_EnvironmentGetVariable, {""}), "");
}

}  // namespace
