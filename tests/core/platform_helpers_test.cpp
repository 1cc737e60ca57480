/*
 * Checks the operating-system helpers: environment variables, the clock, the temporary folder of a
 * run, the cache folder that outlives it, and opening a file with the desktop's opener. The
 * folders are process-wide state, so a fixture points TMPDIR at a private directory, freezes the
 * clock and captures the console before each test, and resets them afterwards.
 * Platform_CreateTempDirectory only records a request; the first Platform_GetTempDirectory makes
 * the folder, so a failure reaches the console at that second call.
 */
#include "core/platform_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/memory_manager.h"
#include "services/engine_globals.h"
#include "io/load_save.h"
#include "pal/console_output.h"
#include "pal/environment.h"

namespace {

namespace fs = std::filesystem;

// Takes ownership of the text: it is copied, then freed through MemoryManager. Null becomes
// "(null)", which keeps it apart from an empty string.
std::string TakePlatformText(char* text) {
  if (!text) return "(null)";
  std::string copy = text;
  MemoryManager::Free(text);
  return copy;
}

// Restores an environment variable at the end of a test.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) { set_ = pal::Environment_Get(name, &value_); }
  ~SavedVariable() {
    // A variable that did not exist is removed again, since setting it to an empty string would
    // leave it defined.
    if (set_) {
      pal::Environment_Set(name_.c_str(), value_.c_str());
    } else {
      pal::Environment_Unset(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string value_;
  bool set_ = false;
};

TEST(PlatformEnvironmentTest, VariablesAreCopiedOrNull) {
  // Declared before the first assertion, so the variable is restored even when an ASSERT leaves
  // the test early.
  SavedVariable saved("VESKER_PLATFORM_TEST_VARIABLE");
  ASSERT_TRUE(pal::Environment_Set("VESKER_PLATFORM_TEST_VARIABLE", "caf\xc3\xa9 value"));
  EXPECT_EQ(TakePlatformText(Platform_GetEnvironmentVariable("VESKER_PLATFORM_TEST_VARIABLE")), "caf\xc3\xa9 value");
  ASSERT_TRUE(pal::Environment_Set("VESKER_PLATFORM_TEST_VARIABLE", ""));
  // A variable set to nothing gives an empty copy; only a missing one gives null.
  EXPECT_EQ(TakePlatformText(Platform_GetEnvironmentVariable("VESKER_PLATFORM_TEST_VARIABLE")), "");
  ASSERT_TRUE(pal::Environment_Unset("VESKER_PLATFORM_TEST_VARIABLE"));
  EXPECT_EQ(TakePlatformText(Platform_GetEnvironmentVariable("VESKER_PLATFORM_TEST_VARIABLE")), "(null)");
  EXPECT_EQ(TakePlatformText(Platform_GetEnvironmentVariable(nullptr)), "(null)");
  EXPECT_EQ(TakePlatformText(Platform_GetEnvironmentVariable("")), "(null)");
  // An equals sign ends the name in an environment entry, so no variable can have this name.
  EXPECT_EQ(TakePlatformText(Platform_GetEnvironmentVariable("A=B")), "(null)");
}

TEST(PlatformTimeTest, SecondsSince1970) {
  // Readings on both sides allow for the second changing during the test.
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  int64_t now = Platform_Time();
  int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// FakeTime is a plain function without arguments, so its value lives in a global that the tests
// move forward.
int64_t g_fake_time = 0;
int64_t FakeTime() { return g_fake_time; }

// A private temporary path ($TMPDIR) per test, a fixed clock, the console's
// output captured; the engine's folders, the game name and the allow-lists
// are reset afterwards.
class EngineFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Console_Reset();
    EngineGlobals_Reset();
    Platform_ResetFolders();
    LoadSave_ClearAllowLists();
    previous_ = pal::InstallConsoleOutput(&out_);
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
    // path afterwards.
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "folders.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_TRUE(pal::Environment_Set("TMPDIR", root_.c_str()));
    g_fake_time = 1700000000;
    Platform_SetTimeSource(FakeTime);
  }
  void TearDown() override {
    Platform_SetTimeSource(nullptr);
    Platform_ResetFolders();
    EngineGlobals_Reset();
    LoadSave_ClearAllowLists();
    // out_ is destroyed with the fixture, so the earlier output has to be back in place before
    // that.
    pal::InstallConsoleOutput(previous_);
    // With an error code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Temp() const { return root_.string() + "/"; }

  static bool OnBothAllowLists(const std::string& path) {
    // Walks one linked list for an entry with exactly this path and flag 1; entries without a path
    // are passed over.
    auto on = [&](LoadSaveAllowEntry* entry) {
      for (; entry; entry = entry->next) {
        if (entry->path && path == entry->path && entry->flag == 1) return true;
      }
      return false;
    };
    return on(LoadSave_AllowLists.read) && on(LoadSave_AllowLists.write);
  }

  // As a member it reads TMPDIR before SetUp changes it and puts it back after TearDown has run.
  SavedVariable saved_tmpdir_{"TMPDIR"};
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
  fs::path root_;
};

TEST_F(EngineFolderTest, TempDirectoryIsNamedAfterTheGameAndTheStamp) {
  // Without a request the getter returns null and makes nothing.
  EXPECT_EQ(Platform_GetTempDirectory(), nullptr);
  Run_SetGameName("My Game");
  Platform_CreateTempDirectory();
  const char* path = Platform_GetTempDirectory();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), Temp() + "My Game.1700000000/");
  EXPECT_TRUE(fs::is_directory(path));
  // The folder is open to its owner alone, mode 0700.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(OnBothAllowLists(path));
  EXPECT_EQ(out_.Stdout(), "");

  // Created once per run.
  g_fake_time += 5;
  Platform_CreateTempDirectory();
  EXPECT_EQ(std::string(Platform_GetTempDirectory()), Temp() + "My Game.1700000000/");

  // The folder is no longer empty, so deleting it has to take its contents along.
  fs::create_directories(std::string(path) + "inner");
  Platform_DeleteTempDirectory();
  EXPECT_FALSE(fs::exists(Temp() + "My Game.1700000000"));
  // Deleting also ends the request: the getter does not make a new folder.
  EXPECT_EQ(Platform_GetTempDirectory(), nullptr);
  Platform_DeleteTempDirectory();  // nothing left to delete
}

// Asked for at start, the folder is made when its path is first read, with
// the game name, stamp and temporary path of the request; a run that never
// reads it makes none. A failed make is tried and reported once.
TEST_F(EngineFolderTest, TempDirectoryIsMadeAtItsFirstUse) {
  Run_SetGameName("Lazy");
  Platform_CreateTempDirectory();
  EXPECT_TRUE(fs::is_empty(root_));
  const std::string first_root = Temp();
  Run_SetGameName("Other");
  g_fake_time += 7;
  fs::create_directory(Temp() + "moved");
  ASSERT_TRUE(pal::Environment_Set("TMPDIR", (Temp() + "moved").c_str()));
  const char* path = Platform_GetTempDirectory();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), first_root + "Lazy.1700000000/");
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(OnBothAllowLists(path));
  Platform_DeleteTempDirectory();
  EXPECT_FALSE(fs::exists(first_root + "Lazy.1700000000"));

  Platform_ResetFolders();
  // Deleting before the first read drops the request, so the read that follows makes no folder.
  Platform_CreateTempDirectory();
  Platform_DeleteTempDirectory();
  EXPECT_EQ(Platform_GetTempDirectory(), nullptr);
  EXPECT_TRUE(fs::is_empty(Temp() + "moved"));
  EXPECT_EQ(out_.Stdout(), "");

  Platform_ResetFolders();
  Run_SetGameName("a/b");
  Platform_CreateTempDirectory();
  EXPECT_EQ(out_.Stdout(), "");
  EXPECT_EQ(Platform_GetTempDirectory(), nullptr);
  // The second read returns null without another attempt, so the console still holds a single
  // report.
  EXPECT_EQ(Platform_GetTempDirectory(), nullptr);
  const std::string said = out_.Stdout();
  EXPECT_EQ(said.find("Unable to create temporary directory "), 0u) << said;
  // The report starts at 0, so a search from 1 finds only a second one.
  EXPECT_EQ(said.find("Unable", 1), std::string::npos) << said;
}

// A name too long for a path is refused with ENAMETOOLONG, one with a
// separator with EINVAL however long; the report shows the path as far as
// it fits.
TEST_F(EngineFolderTest, OverlongGameNamesAreRefused) {
  struct Case {
    std::string name;
    // The error number as Linux counts it: 36 is ENAMETOOLONG, 22 is EINVAL.
    const char* code;
  };
  const Case cases[] = {
      {std::string(4080, 'n'), " (36)\n"},  // fits alone, not with the stamp
      {std::string(5000, 'n'), " (36)\n"},
      {std::string(5000, 'n') + "/x", " (22)\n"},
  };
  const std::string lead = "Unable to create temporary directory ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    Platform_ResetFolders();
    out_.Clear();
    Run_SetGameName(c.name.c_str());
    Platform_CreateTempDirectory();
    EXPECT_EQ(Platform_GetTempDirectory(), nullptr);
    const std::string said = out_.Stdout();
    // rfind with position 0 looks at the start only, so this is a test for a prefix.
    EXPECT_EQ(said.rfind(lead + Temp() + "nnnn", 0), 0u) << said.substr(0, 80);
    EXPECT_TRUE(said.ends_with(c.code)) << said.substr(said.size() > 80 ? said.size() - 80 : 0);
    // 4095 characters are the longest path that fits in 4096 bytes with its terminator; the path
    // in the report is cut to that.
    EXPECT_LE(said.size(), lead.size() + 4095 + std::strlen(c.code));
  }
}

TEST_F(EngineFolderTest, EnginesStartedInTheSameSecondGetStampsOneApart) {
  Run_SetGameName("Game");
  Platform_CreateTempDirectory();
  std::string first = Platform_GetTempDirectory();
  // A second engine (same temporary path, same second).
  Platform_ResetFolders();
  // The reset forgets the first folder but leaves it on disk. Its name is therefore taken, and the
  // stamp moves on to 1700000001.
  Platform_CreateTempDirectory();
  std::string second = Platform_GetTempDirectory();
  EXPECT_EQ(first, Temp() + "Game.1700000000/");
  EXPECT_EQ(second, Temp() + "Game.1700000001/");
  // A file of the next name is taken too.
  Platform_ResetFolders();
  fs::create_directory(Temp() + "Game.1700000002");
  Platform_CreateTempDirectory();
  // Stamps ending in 0 and 1 belong to the two engines and 2 to the folder just made, so the
  // search stops at 3.
  EXPECT_EQ(std::string(Platform_GetTempDirectory()), Temp() + "Game.1700000003/");
}

TEST_F(EngineFolderTest, TempDirectoryWithoutAGameNameAndWithoutTmpdir) {
  Platform_CreateTempDirectory();
  ASSERT_NE(Platform_GetTempDirectory(), nullptr);
  // Without a game name the temporary folder falls back to a fixed one.
  EXPECT_EQ(std::string(Platform_GetTempDirectory()), Temp() + "Kestrelon.1700000000/");

  // Without $TMPDIR the temporary path is /tmp/.
  Platform_ResetFolders();
  pal::Environment_Unset("TMPDIR");
  Platform_CreateTempDirectory();
  ASSERT_NE(Platform_GetTempDirectory(), nullptr);
  std::string in_tmp = Platform_GetTempDirectory();
  // The stamp is not checked, because /tmp is shared and the name for this second may already be
  // taken there.
  EXPECT_EQ(in_tmp.rfind("/tmp/Kestrelon.", 0), 0u) << in_tmp;
  // TearDown removes only the private root, so this folder has to be deleted here.
  Platform_DeleteTempDirectory();
  EXPECT_FALSE(fs::exists(in_tmp));
}

TEST_F(EngineFolderTest, GameNamesThatLeaveTheTemporaryPathAreRefused) {
  for (const char* name : {"../escape", "a/b", "a\\b"}) {
    out_.Clear();
    Run_SetGameName(name);
    // A new request after a failed one is tried again and reported again, without a reset in
    // between.
    Platform_CreateTempDirectory();
    EXPECT_EQ(Platform_GetTempDirectory(), nullptr) << name;
    EXPECT_EQ(out_.Stdout().rfind("Unable to create temporary directory ", 0), 0u) << out_.Stdout();
    EXPECT_NE(out_.Stdout().find("(22)\n"), std::string::npos) << out_.Stdout();
  }
  // The cache folder is the bare game name with no stamp after it, so "." and ".." would name the
  // temporary path itself or its parent.
  for (const char* name : {"..", ".", "../escape"}) {
    out_.Clear();
    Run_SetGameName(name);
    EXPECT_EQ(Platform_GetCacheDirectory(), nullptr) << name;
    EXPECT_EQ(out_.Stdout().rfind("Unable to create cache directory ", 0), 0u) << out_.Stdout();
  }
  // A refused folder must not reach the allow-list.
  EXPECT_EQ(LoadSave_AllowLists.read, nullptr);
}

TEST_F(EngineFolderTest, TooLongTemporaryPathIsReported) {
  // Longer than any path the system takes, so both folders fail before the game name matters, each
  // with its own message and no error number.
  std::string long_path(5000, 'x');
  pal::Environment_Set("TMPDIR", ("/" + long_path).c_str());
  Run_SetGameName("Game");
  Platform_CreateTempDirectory();
  EXPECT_EQ(Platform_GetTempDirectory(), nullptr);
  EXPECT_EQ(Platform_GetCacheDirectory(), nullptr);
  EXPECT_EQ(out_.Stdout(),
            "Unable to create temporary directory - buffer too short for GetTempPath() path\n"
            "Unable to create cache directory - buffer too short for GetTempPath() path\n");
}

TEST_F(EngineFolderTest, CacheDirectoryNeedsAGameName) {
  // Unlike the temporary folder, the cache has no fallback name: it gives null, prints nothing and
  // makes no folder.
  EXPECT_EQ(Platform_GetCacheDirectory(), nullptr);
  EXPECT_EQ(out_.Stdout(), "");
  EXPECT_FALSE(fs::exists(Temp() + "Kestrelon"));

  Run_SetGameName("Game");
  const char* cache = Platform_GetCacheDirectory();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(std::string(cache), Temp() + "Game/");
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(OnBothAllowLists(cache));
  // Compares pointers, not text: a second call hands back the same stored string.
  EXPECT_EQ(Platform_GetCacheDirectory(), cache);

  // Kept between runs: the next engine takes the existing folder.
  fs::create_directories(std::string(cache) + "kept");
  Platform_ResetFolders();
  ASSERT_NE(Platform_GetCacheDirectory(), nullptr);
  EXPECT_EQ(std::string(Platform_GetCacheDirectory()), Temp() + "Game/");
  EXPECT_TRUE(fs::exists(Temp() + "Game/kept"));
  EXPECT_EQ(out_.Stdout(), "");
}

TEST_F(EngineFolderTest, CacheDirectoryRefusesALinkInItsPlace) {
  fs::create_directories(Temp() + "elsewhere");
  fs::create_directory_symlink(Temp() + "elsewhere", Temp() + "Game");
  Run_SetGameName("Game");
  // The link leads to a real directory, yet it is refused as if the name were taken; 17 is EEXIST
  // on Linux.
  EXPECT_EQ(Platform_GetCacheDirectory(), nullptr);
  EXPECT_EQ(out_.Stdout(), "Unable to create cache directory " + Temp() + "Game/ (17)\n");
}

// xdg-open is stood in for by `touch`, so the opened file appears in the
// working folder given.
TEST_F(EngineFolderTest, ShellOpenStartsTheOpenerWithoutAShell) {
  SavedVariable saved_path("PATH");
  fs::create_directories(Temp() + "bin");
  fs::create_directories(Temp() + "work");
  ASSERT_TRUE(fs::exists("/usr/bin/touch"));
  fs::create_symlink("/usr/bin/touch", Temp() + "bin/xdg-open");
  ASSERT_TRUE(pal::Environment_Set("PATH", (Temp() + "bin").c_str()));

  // Shell syntax in the name stays part of the one argument.
  const char* name = "opened; touch injected $(x).txt";
  // A shell would split the name at the semicolon and create a file called injected; passed as one
  // argument, it gives one file with the whole odd name.
  EXPECT_TRUE(Platform_ShellOpen(name, "-ignored", (Temp() + "work").c_str()));
  const fs::path opened = Temp() + "work/" + name;
  // The opener runs as its own process and the call does not wait for it, so the file is polled
  // for, up to 1000 * 10 ms = 10 seconds.
  for (int i = 0; i < 1000 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(opened));
  EXPECT_FALSE(fs::exists(Temp() + "work/injected"));

  EXPECT_FALSE(Platform_ShellOpen(nullptr, nullptr, nullptr));
  EXPECT_FALSE(Platform_ShellOpen("", nullptr, nullptr));
  // A working folder that does not exist is reported to the caller as a failed start.
  EXPECT_FALSE(Platform_ShellOpen("x", nullptr, (Temp() + "no/such/folder").c_str()));
  ASSERT_TRUE(pal::Environment_Set("PATH", (Temp() + "work").c_str()));
  // The work folder has no xdg-open, so a missing opener also comes back as false.
  EXPECT_FALSE(Platform_ShellOpen("x", nullptr, nullptr));
}

}  // namespace
