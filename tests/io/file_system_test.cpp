// The save-area policy: the two mappings over a temporary tree, hostile
// names, allow lists, symbolic links out of the save area, folders made
// beneath a root, and mappings from two threads at once.
#include "io/file_system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/io_roots_fixture.h"
#include "io/load_save.h"
#include "pal/files_beneath.h"

namespace {

using io_test::IoRoots;

class FileSystemTest : public ::testing::Test {
 protected:
  IoRoots t_;
  FileSystem& fs_ = FileSystem::Engine();
};

// "@" in an expected path stands for the tree's root; "" means refused.
std::string Expand(const IoRoots& t, const std::string& text) {
  std::string out;
  for (char c : text) out += c == '@' ? t.Root() : std::string(1, c);
  return out;
}

TEST_F(FileSystemTest, WriteSideMapping) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string long_component(3000, 'n');
  const std::vector<Case> cases = {
      {"saves/save1.dat", "@/save/saves/save1.dat"},
      {"saves\\save1.dat", "@/save/saves/save1.dat"},
      {"./a//b/./c.txt", "@/save/a/b/c.txt"},
      {"a/../b.txt", "@/save/b.txt"},
      {"@/game/a.txt", "@/save/a.txt"},          // the working folder is redirected
      {"@/cwd/sub/x.txt", "@/save/sub/x.txt"},   // so is the current folder
      {"@/save/kept.txt", "@/save/kept.txt"},    // the save area stays
      {"@\\save\\kept.txt", "@/save/kept.txt"},
      {"..\\x.txt", ""},
      {"../x.txt", ""},
      {"a/../../x.txt", ""},
      {"../../../../../../../../etc/passwd", ""},
      {"/etc/passwd", ""},
      {"C:\\Windows\\x.txt", ""},
      {"@/save/../outside/x.txt", ""},  // lexically outside
      {"@/saved/x.txt", ""},            // a sibling whose name starts like the save folder
      {"@/gamex/a.txt", ""},
      {long_component, ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_.MapToSaveArea(Expand(t_, c.name)), Expand(t_, c.expected)) << c.name.substr(0, 60);
  }
}

TEST_F(FileSystemTest, ReadSideMapping) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"data\\level1.txt", "@/game/data/level1.txt"},  // relative: the game folder
      {"@/game/a.txt", "@/game/a.txt"},
      {"@/cwd/a.txt", "@/game/a.txt"},
      {"@/save/slot.dat", "@/save/slot.dat"},
      {"../x.txt", ""},
      {"/etc/passwd", ""},
      {"@/outside/x.txt", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fs_.MapToBundle(Expand(t_, c.name)), Expand(t_, c.expected)) << c.name;
  // With the current folder inside the game folder, a relative name stays there.
  t_.roots().current = t_.Root("game");
  t_.Apply();
  EXPECT_EQ(fs_.MapToBundle("data/l.txt"), t_.Root("game/data/l.txt"));
}

TEST_F(FileSystemTest, AllowListsPrefixAtASeparatorExactWithoutCase) {
  AllowedPath_Add(AllowList::kWrite, (t_.Root("outside") + "/").c_str(), true);
  AllowedPath_Add(AllowList::kWrite, t_.Root("Data/X.txt").c_str(), false);
  AllowedPath_Add(AllowList::kRead, t_.Root("outside").c_str(), true);
  EXPECT_EQ(fs_.MapToSaveArea(t_.Root("outside/x.txt")), t_.Root("outside/x.txt"));
  EXPECT_EQ(fs_.MapToSaveArea(t_.Root("outsider/x.txt")), "");
  EXPECT_EQ(fs_.MapToSaveArea(t_.Root("data/x.TXT")), t_.Root("data/x.TXT"));
  EXPECT_EQ(fs_.MapToSaveArea(t_.Root("data/y.txt")), "");
  EXPECT_EQ(fs_.MapToBundle(t_.Root("outside/r.txt")), t_.Root("outside/r.txt"));
  EXPECT_FALSE(fs_.IsPathPrefixAllowed(AllowList::kWrite, t_.Root("Data/X.txt")));
  // A path in the game folder that is also allowed is still redirected.
  AllowedPath_Add(AllowList::kWrite, t_.Root("game").c_str(), true);
  EXPECT_EQ(fs_.MapToSaveArea(t_.Root("game/a.txt")), t_.Root("save/a.txt"));
}

TEST_F(FileSystemTest, EmptyFoldersMatchNothing) {
  t_.roots().save.clear();
  t_.roots().working.clear();
  t_.Apply();
  for (const char* name : {"a.txt", "saves/b.txt", "/", "/etc/x"}) EXPECT_EQ(fs_.MapToSaveArea(name), "") << name;
  EXPECT_FALSE(LoadSave_WriteFile("a.txt", "x", 1));
  // Without a working folder, only the current folder leads into the bundle.
  EXPECT_EQ(fs_.MapToBundle(t_.Root("outside/a.txt")), "");
}

TEST_F(FileSystemTest, SandboxOffRefusesNothingButNeverClimbsOutOfTheBase) {
  t_.roots().sandbox_off = true;
  t_.Apply();
  EXPECT_EQ(fs_.MapToSaveArea("a.txt"), t_.Root("save/a.txt"));
  EXPECT_EQ(fs_.MapToSaveArea(t_.Root("game/a.txt")), t_.Root("game/a.txt"));
  EXPECT_EQ(fs_.MapToSaveArea(t_.Root("outside/a.txt")), t_.Root("outside/a.txt"));
  for (const char* name : {"../a.txt", "..\\a.txt", "x/../../a.txt"}) {
    EXPECT_EQ(fs_.MapToSaveArea(name), "") << name;
    EXPECT_EQ(fs_.MapToBundle(name), "") << name;
  }
}

TEST_F(FileSystemTest, NamesLongerThanThePathLimitAreRefused) {
  std::string deep;
  while (deep.size() < 5000) deep += "abcdefgh/";
  EXPECT_EQ(fs_.MapToSaveArea(deep + "x"), "");
  EXPECT_EQ(fs_.MapToBundle(deep + "x"), "");
  EXPECT_FALSE(LoadSave_WriteFile((deep + "x").c_str(), "x", 1));
}

// A symbolic link inside the save area that leads out of it is refused by
// every operation, with the kernel's confined lookup and with the walk that
// replaces it.
TEST_F(FileSystemTest, SymlinksOutOfTheSaveAreaAreRefused) {
  IoRoots::Write(t_.Root("outside/secret.txt"), "secret");
  ASSERT_EQ(symlink(t_.Root("outside").c_str(), t_.Root("save/link").c_str()), 0);
  ASSERT_EQ(symlink(t_.Root("outside/secret.txt").c_str(), t_.Root("save/file_link").c_str()), 0);
  for (bool openat2 : {true, false}) {
    pal::Beneath_UseOpenat2ForTests(openat2);
    const std::string through = fs_.MapToSaveArea("link/secret.txt");
    ASSERT_EQ(through, t_.Root("save/link/secret.txt"));  // the text lies inside
    std::string bytes;
    EXPECT_FALSE(fs_.ReadFile(through, &bytes)) << openat2;
    EXPECT_FALSE(fs_.ReadFile(fs_.MapToSaveArea("file_link"), &bytes)) << openat2;
    EXPECT_FALSE(fs_.FileExists(through)) << openat2;
    EXPECT_FALSE(LoadSave_FileExists(through.c_str())) << openat2;
    EXPECT_FALSE(fs_.WriteFile(fs_.MapToSaveArea("link/new.txt"), "x", 1)) << openat2;
    EXPECT_FALSE(fs_.DeleteFile(through)) << openat2;
    EXPECT_FALSE(fs_.MakeDirectories(fs_.MapToSaveArea("link/sub"))) << openat2;
    EXPECT_FALSE(fs_.Rename(through, fs_.MapToSaveArea("stolen.txt"))) << openat2;
  }
  pal::Beneath_UseOpenat2ForTests(true);
  EXPECT_EQ(IoRoots::Read(t_.Root("outside/secret.txt")), "secret");
  EXPECT_FALSE(std::filesystem::exists(t_.Root("outside/new.txt")));
  EXPECT_FALSE(std::filesystem::exists(t_.Root("outside/sub")));
  // Deleting the tree that holds the link removes the link, not its target.
  EXPECT_TRUE(fs_.MakeDirectories(fs_.MapToSaveArea("tree/inner")));
  ASSERT_EQ(symlink(t_.Root("outside").c_str(), t_.Root("save/tree/inner/out").c_str()), 0);
  EXPECT_TRUE(fs_.DeleteTree(fs_.MapToSaveArea("tree")));
  EXPECT_EQ(IoRoots::Read(t_.Root("outside/secret.txt")), "secret");
}

// Folders made one by one beneath a root: a chain deeper than any real tree
// is made whole, what is there already is kept, and a link or a file on the
// way stops the walk without anything made beyond it.
TEST_F(FileSystemTest, MakeDirectoriesBeneathARootFollowsNoLink) {
  const std::string save = t_.Root("save");
  ASSERT_EQ(symlink(t_.Root("outside").c_str(), t_.Root("save/out").c_str()), 0);
  ASSERT_EQ(symlink("kept", t_.Root("save/in").c_str()), 0);  // a link that stays inside
  IoRoots::Write(t_.Root("save/file"), "f");
  std::string deep = "deep";
  for (int i = 0; i < 1500; ++i) deep += "/d";
  const struct {
    std::string rel;
    int error;
  } cases[] = {
      {"kept/a/b", 0},    {"kept/a/b", 0},        {deep, 0},         {"out/x", ENOTDIR}, {"in/x", ENOTDIR},
      {"file/x", ENOTDIR}, {"kept/../x", EXDEV}, {"/abs", EXDEV},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pal::Beneath_MakeDirectories({save, c.rel}), c.error) << c.rel.substr(0, 40);
  }
  EXPECT_EQ(pal::Beneath_MakeDirectories({"", "kept"}), EXDEV);
  EXPECT_TRUE(std::filesystem::is_directory(t_.Root("save/kept/a/b")));
  EXPECT_TRUE(std::filesystem::is_directory(save + "/" + deep));
  EXPECT_TRUE(std::filesystem::is_empty(t_.Root("outside")));
  EXPECT_FALSE(std::filesystem::exists(t_.Root("save/x")));
  EXPECT_EQ(IoRoots::Read(t_.Root("save/file")), "f");
}

TEST_F(FileSystemTest, WriteCreatesTheFoldersAndTheSaveAreaItself) {
  std::filesystem::remove_all(t_.Root("save"));
  EXPECT_TRUE(LoadSave_WriteFile("saves/deep/first.txt", "abc", 3));
  EXPECT_EQ(IoRoots::Read(t_.Root("save/saves/deep/first.txt")), "abc");
  EXPECT_TRUE(LoadSave_DeleteFile("saves/deep/first.txt"));
  EXPECT_FALSE(LoadSave_DeleteFile("saves/deep/first.txt"));
  EXPECT_FALSE(LoadSave_DeleteFile("saves/deep"));  // a folder is no file
}

TEST_F(FileSystemTest, TwoThreadsMapAtOnceAndGetTheirOwnResults) {
  auto run = [this](const std::string& prefix, bool* ok) {
    for (int i = 0; i < 2000; ++i) {
      const std::string name = prefix + std::to_string(i) + ".dat";
      if (fs_.MapToSaveArea(name) != t_.Root("save/" + name) || fs_.MapToBundle(name) != t_.Root("game/" + name)) {
        *ok = false;
        return;
      }
    }
  };
  bool ok_a = true;
  bool ok_b = true;
  std::thread a(run, "alpha/", &ok_a);
  std::thread b(run, "beta/gamma/", &ok_b);
  a.join();
  b.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
}

}  // namespace
