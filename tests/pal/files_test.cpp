/*
 * Exercises the pal::Files calls on real files, folders and links. Each test that needs them
 * builds them below a fresh temporary folder, which the fixture removes afterwards. Failures are
 * checked as errno values, with 0 for success.
 */
#include "pal/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class PalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "palfiles.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and root_ is taken only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form reports failure without throwing, so cleaning up cannot end the test
    // run.
    fs::remove_all(root_, ignored);
  }
  std::string At(const char* relative) const { return (root_ / relative).string(); }

  fs::path root_;
};

TEST_F(PalFilesTest, Kinds) {
  std::ofstream(At("file")) << "x";
  fs::create_directory(At("dir"));
  fs::create_symlink(At("file"), At("link"));
  fs::create_symlink(At("nothing"), At("dangling"));
  EXPECT_EQ(pal::Files_Kind(At("file").c_str()), pal::FileKind::kFile);
  EXPECT_EQ(pal::Files_Kind(At("dir").c_str()), pal::FileKind::kDirectory);
  // Links are followed: one to a file counts as a file, and one whose target is absent counts as
  // missing.
  EXPECT_EQ(pal::Files_Kind(At("link").c_str()), pal::FileKind::kFile);
  EXPECT_EQ(pal::Files_Kind(At("dangling").c_str()), pal::FileKind::kMissing);
  EXPECT_EQ(pal::Files_Kind("/dev/null"), pal::FileKind::kDevice);
  EXPECT_EQ(pal::Files_Kind(nullptr), pal::FileKind::kMissing);
  // A backslash is accepted as a separator.
  EXPECT_EQ(pal::Files_Kind((root_.string() + "\\dir").c_str()), pal::FileKind::kDirectory);
}

TEST_F(PalFilesTest, MakeDirectoryAndOwnership) {
  EXPECT_EQ(pal::Files_MakeDirectory(At("new").c_str(), 0700), 0);
  EXPECT_EQ(pal::Files_MakeDirectory(At("new").c_str()), EEXIST);
  // Only the last part of a path is created; the absent parent "a" is an error.
  EXPECT_EQ(pal::Files_MakeDirectory(At("a/b").c_str()), ENOENT);
  EXPECT_EQ(pal::Files_MakeDirectory(""), ENOENT);
  EXPECT_TRUE(pal::Files_IsOwnDirectory(At("new").c_str()));
  EXPECT_TRUE(pal::Files_IsOwnDirectory((At("new") + "/").c_str()));
  fs::create_directory_symlink(At("new"), At("link"));
  // Files_IsOwnDirectory does not follow the link, though its target passed the same check just
  // above.
  EXPECT_FALSE(pal::Files_IsOwnDirectory(At("link").c_str()));
  EXPECT_FALSE(pal::Files_IsOwnDirectory(At("missing").c_str()));
}

TEST_F(PalFilesTest, RenameKeepsAnExistingTarget) {
  std::ofstream(At("a")) << "a";
  std::ofstream(At("b")) << "b";
  EXPECT_EQ(pal::Files_Rename(At("a").c_str(), At("b").c_str()), EEXIST);
  // This succeeds only because the refused rename above left "a" in place. Once moved, "a" is
  // gone, so the next rename gets ENOENT.
  EXPECT_EQ(pal::Files_Rename(At("a").c_str(), At("c").c_str()), 0);
  EXPECT_EQ(pal::Files_Rename(At("a").c_str(), At("d").c_str()), ENOENT);
  EXPECT_EQ(pal::Files_Rename(nullptr, At("d").c_str()), ENOENT);
}

TEST_F(PalFilesTest, DeleteTreeOfAWideFolder) {
  // Enough entries that the folder is read in several batches while it is
  // being emptied.
  fs::create_directory(At("wide"));
  for (int i = 0; i < 3000; ++i) {
    std::ofstream(At("wide") + "/entry_with_a_long_name_" + std::to_string(i)) << i;
  }
  EXPECT_TRUE(pal::Files_DeleteTree(At("wide").c_str()));
  EXPECT_FALSE(fs::exists(At("wide")));
}

TEST_F(PalFilesTest, CurrentDirectoryAndNames) {
  std::string cwd;
  ASSERT_TRUE(pal::Files_GetCurrentDirectory(&cwd));
  EXPECT_EQ(cwd, fs::current_path().string());
  EXPECT_FALSE(pal::Files_GetCurrentDirectory(nullptr));
  EXPECT_EQ(pal::Files_NativePath("a\\b/c\\"), "a/b/c/");
  EXPECT_EQ(pal::Files_NativePath(nullptr), "");
}

}  // namespace
