#include "core/file_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "pal/console_output.h"

namespace {

namespace fs = std::filesystem;

// Takes a memory-manager text and frees it.
std::string Take(char* text) {
  if (!text) return "(null)";
  std::string copy = text;
  MemoryManager::Free(text);
  return copy;
}

TEST(FilePathPiecesTest, ExtractName) {
  const std::pair<const char*, const char*> cases[] = {
      {"dir/sub\\file.txt", "file.txt"}, {"file", "file"}, {"dir/", ""}, {"dir\\", ""},
      {"", ""},                          {"\\x", "x"},     {"/a/b.c", "b.c"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(Take(File_ExtractName(path)), name) << path;
  EXPECT_EQ(Take(File_ExtractName(nullptr)), "");
}

TEST(FilePathPiecesTest, ExtractExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.b\\c", ".b\\c"}, {"name", ""}, {"x.tar.gz", ".gz"}, {"dir/file.txt", ".txt"}, {".", "."}, {"", ""}};
  for (const auto& [path, extension] : cases) EXPECT_EQ(Take(File_ExtractExtension(path)), extension) << path;
  EXPECT_EQ(Take(File_ExtractExtension(nullptr)), "");
}

TEST(FilePathPiecesTest, ExtractDrive) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\games\\x", "C:"}, {"d:", "d:"}, {"/usr/x", ""}, {"C", ""}, {"", ""}, {"ab:c", ""}};
  for (const auto& [path, drive] : cases) EXPECT_EQ(Take(File_ExtractDrive(path)), drive) << path;
  EXPECT_EQ(Take(File_ExtractDrive(nullptr)), "");
}

TEST(FilePathPiecesTest, ExtractPath) {
  struct Case {
    const char* path;
    const char* without;
    const char* with;
  };
  const Case cases[] = {{"dir\\file", "dir", "dir\\"},   {"a/b\\c", "a/b", "a/b\\"},   {"a\\b/c", "a\\b", "a\\b/"},
                        {"file", "", ""},                {"/file", "", "/"},           {"dir/", "dir", "dir/"},
                        {"", "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(Take(File_ExtractPath(c.path, false)), c.without) << c.path;
    EXPECT_EQ(Take(File_ExtractPath(c.path, true)), c.with) << c.path;
  }
  EXPECT_EQ(Take(File_ExtractPath(nullptr, true)), "");
}

TEST(FilePathPiecesTest, HasSeparatorAt) {
  struct Case {
    const char* path;
    int index;
    bool expected;
  };
  const Case cases[] = {{"a\\b", 1, true}, {"a/b", 1, true}, {"\\a", 0, false}, {"a\\", 1, true},
                        {"ab", 1, false},  {"ab", 2, false}, {"ab", 50, false}, {"a\\b", -1, false}};
  for (const Case& c : cases) EXPECT_EQ(File_HasSeparatorAt(c.path, c.index), c.expected) << c.path << " " << c.index;
  EXPECT_FALSE(File_HasSeparatorAt(nullptr, 1));
}

TEST(FilePathPiecesTest, RemoveTrailingSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\", "\\"}, {"/", "/"}, {"a\\", "a"}, {"a/", "a"}, {"a//", "a/"}, {"a", "a"}, {"", ""}};
  for (const auto& [in, out] : cases) {
    std::string text = in;
    File_RemoveTrailingSeparator(text.data());
    EXPECT_STREQ(text.c_str(), out) << in;
  }
  File_RemoveTrailingSeparator(nullptr);
}

TEST(FilePathPiecesTest, DotEntries) {
  EXPECT_TRUE(File_IsDotEntry("."));
  EXPECT_TRUE(File_IsDotEntry(".."));
  EXPECT_FALSE(File_IsDotEntry("..."));
  EXPECT_FALSE(File_IsDotEntry(".a"));
  EXPECT_FALSE(File_IsDotEntry(""));
  EXPECT_FALSE(File_IsDotEntry(nullptr));
}

// A fresh folder per test, removed afterwards, with the console's standard
// output captured.
class FileFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Console_Reset();
    previous_ = pal::InstallConsoleOutput(&out_);
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "files.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    pal::InstallConsoleOutput(previous_);
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  std::string At(const std::string& relative) const { return (root_ / relative).string(); }
  void WriteFile(const std::string& relative, const char* text) { std::ofstream(At(relative)) << text; }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
  fs::path root_;
};

TEST_F(FileFolderTest, ExistenceTellsFilesFromFolders) {
  WriteFile("file.txt", "x");
  fs::create_directory(At("folder"));
  EXPECT_TRUE(File_Exists(At("file.txt").c_str()));
  EXPECT_FALSE(File_DirectoryExists(At("file.txt").c_str()));
  EXPECT_FALSE(File_Exists(At("folder").c_str()));
  EXPECT_TRUE(File_DirectoryExists(At("folder").c_str()));
  EXPECT_FALSE(File_Exists(At("missing").c_str()));
  EXPECT_FALSE(File_DirectoryExists(At("missing").c_str()));
  EXPECT_FALSE(File_Exists("/dev/null"));  // a device
  EXPECT_FALSE(File_Exists(nullptr));
  EXPECT_FALSE(File_DirectoryExists(""));
  // Backslashes separate too.
  fs::create_directory(At("folder/inner"));
  WriteFile("folder/inner/f", "x");
  EXPECT_TRUE(File_Exists((root_.string() + "\\folder\\inner\\f").c_str()));
}

TEST_F(FileFolderTest, CreateDirectoryRecursiveMakesEveryLevel) {
  const std::string deep = At("a/b\\c/d");
  EXPECT_TRUE(File_CreateDirectoryRecursive(deep.c_str()));
  EXPECT_TRUE(fs::is_directory(At("a/b/c/d")));

  // An existing folder: true, and nothing in it is touched.
  WriteFile("a/b/c/d/keep", "k");
  EXPECT_TRUE(File_CreateDirectoryRecursive(At("a/b/c/d").c_str()));
  EXPECT_TRUE(fs::exists(At("a/b/c/d/keep")));
  EXPECT_TRUE(File_CreateDirectoryRecursive(At("a/b/").c_str()));
  EXPECT_EQ(out_.Stdout(), "");

  EXPECT_FALSE(File_CreateDirectoryRecursive(nullptr));
  EXPECT_FALSE(File_CreateDirectoryRecursive(""));
}

TEST_F(FileFolderTest, CreateDirectoryRecursiveReportsTheLevelThatFails) {
  WriteFile("blocker", "a file where a folder should go");
  const std::string blocked = At("blocker");
  EXPECT_FALSE(File_CreateDirectoryRecursive((blocked + "/x/y").c_str()));
  EXPECT_EQ(out_.Stdout(), "Error creating directory " + blocked + "\n");
  EXPECT_FALSE(fs::exists(blocked + "/x"));
}

TEST_F(FileFolderTest, CreateDirectoryCreatesOneLevel) {
  EXPECT_NE(File_CreateDirectory(At("one").c_str()), 0);
  EXPECT_EQ(File_CreateDirectory(At("one").c_str()), 0);  // exists
  EXPECT_EQ(File_CreateDirectory(At("two/three").c_str()), 0);
}

TEST_F(FileFolderTest, DeleteTreeRemovesNestedFoldersAndReadOnlyEntries) {
  fs::create_directories(At("tree/a/b/c"));
  fs::create_directories(At("tree/empty"));
  WriteFile("tree/top.txt", "1");
  WriteFile("tree/a/b/c/deep.txt", "2");
  WriteFile("tree/a/readonly.txt", "3");
  WriteFile("tree/.hidden", "4");
  fs::permissions(At("tree/a/readonly.txt"), fs::perms::owner_read);
  fs::permissions(At("tree/a/b"), fs::perms::owner_read | fs::perms::owner_exec);

  // A link to a folder outside the tree is removed, and what it points to
  // stays.
  fs::create_directories(At("outside"));
  WriteFile("outside/precious.txt", "keep");
  fs::create_directory_symlink(At("outside"), At("tree/a/link"));
  fs::create_symlink(At("outside/precious.txt"), At("tree/file_link"));

  EXPECT_NE(File_DeleteTree(At("tree").c_str()), 0);
  EXPECT_FALSE(fs::exists(At("tree")));
  EXPECT_TRUE(fs::exists(At("outside/precious.txt")));
}

TEST_F(FileFolderTest, DeleteTreeFailuresAndRefusals) {
  EXPECT_EQ(File_DeleteTree(At("missing").c_str()), 0);
  WriteFile("file", "x");
  EXPECT_EQ(File_DeleteTree(At("file").c_str()), 0);
  EXPECT_TRUE(fs::exists(At("file")));
  EXPECT_EQ(File_DeleteTree(nullptr), 0);
  File_DeleteDirectory(nullptr);

  // A link to a folder is not a folder of the tree: nothing is followed.
  fs::create_directories(At("target"));
  WriteFile("target/t", "x");
  fs::create_directory_symlink(At("target"), At("link"));
  EXPECT_EQ(File_DeleteTree(At("link").c_str()), 0);
  EXPECT_TRUE(fs::exists(At("target/t")));

  // "x/.." would empty the parent without being able to remove it.
  fs::create_directories(At("p/x"));
  WriteFile("p/keep", "x");
  EXPECT_EQ(File_DeleteTree(At("p/x/..").c_str()), 0);
  EXPECT_TRUE(fs::exists(At("p/keep")));
  EXPECT_EQ(File_DeleteTree("/"), 0);
}

TEST_F(FileFolderTest, DeleteDirectoryAcceptsBackslashesAndATrailingSeparator) {
  fs::create_directories(At("d/e"));
  WriteFile("d/e/f", "x");
  File_DeleteDirectory((root_.string() + "\\d\\").c_str());
  EXPECT_FALSE(fs::exists(At("d")));
}

TEST_F(FileFolderTest, RenameDoesNotReplaceAnExistingTarget) {
  WriteFile("old.txt", "old");
  EXPECT_EQ(File_Rename(At("old.txt").c_str(), At("new.txt").c_str()), 0);
  EXPECT_FALSE(fs::exists(At("old.txt")));
  EXPECT_TRUE(fs::exists(At("new.txt")));

  WriteFile("other.txt", "other");
  EXPECT_NE(File_Rename(At("other.txt").c_str(), At("new.txt").c_str()), 0);
  std::ifstream kept(At("new.txt"));
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "old");
  EXPECT_TRUE(fs::exists(At("other.txt")));

  EXPECT_NE(File_Rename(At("missing").c_str(), At("x").c_str()), 0);
  fs::create_directory(At("folder"));
  EXPECT_EQ(File_Rename(At("folder").c_str(), At("renamed").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(At("renamed")));
}

TEST_F(FileFolderTest, CurrentDirectory) {
  EXPECT_EQ(Take(File_GetCurrentDirectory()), fs::current_path().string());
}

}  // namespace
