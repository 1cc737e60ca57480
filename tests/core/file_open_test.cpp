// Reading a whole file: the block holds the file's bytes and a zero after
// them, and a read that comes up short of the length the stream gave leaves
// zeros, never stale memory, up to that length.
#include "core/file_open.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/memory_manager.h"

namespace {

// A stream whose end lies at kClaimed bytes but that gives only kHeld bytes
// of 'x' before its reads come up empty (a file cut short while it is read).
constexpr size_t kClaimed = 4096, kHeld = 10;
struct ShortStream {
  off64_t at = 0;
};

ssize_t ShortRead(void* cookie, char* out, size_t size) {
  auto* s = static_cast<ShortStream*>(cookie);
  const size_t left = s->at < static_cast<off64_t>(kHeld) ? kHeld - static_cast<size_t>(s->at) : 0;
  const size_t n = std::min(size, left);
  std::memset(out, 'x', n);
  s->at += static_cast<off64_t>(n);
  return static_cast<ssize_t>(n);
}

int ShortSeek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<ShortStream*>(cookie);
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : static_cast<off64_t>(kClaimed);
  s->at = base + *offset;
  *offset = s->at;
  return 0;
}

int ShortClose(void* cookie) {
  delete static_cast<ShortStream*>(cookie);
  return 0;
}

FILE* OpenShort(const char*, const char*) {
  return fopencookie(new ShortStream, "rb", cookie_io_functions_t{ShortRead, nullptr, ShortSeek, ShortClose});
}

class ReadFileTest : public ::testing::Test {
 protected:
  void TearDown() override { LoadSave_SetOpener(nullptr); }
};

TEST_F(ReadFileTest, TheBlockHoldsTheFileAndAZeroAfterIt) {
  // In a folder of this run's own: copies of the binary run side by side.
  std::string folder = (std::filesystem::temp_directory_path() / "file_open_test_XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder;
  const std::filesystem::path path = std::filesystem::path(folder) / "whole.bin";
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + i % 251);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Twice: the second block may be given the memory the first one held.
  for (int round = 0; round < 2; ++round) {
    size_t size = 0;
    char* data = LoadSave_ReadFile(path.c_str(), &size);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(std::memcmp(data, bytes.data(), size), 0);
    EXPECT_EQ(data[size], 0);
    std::memset(data, 0x5A, size + 1);
    MemoryManager::Free(data);
  }
  std::filesystem::remove_all(folder);
  size_t size = 7;
  EXPECT_EQ(LoadSave_ReadFile((path.string() + ".missing").c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(ReadFileTest, AShortReadLeavesZerosUpToTheLengthTheStreamGave) {
  LoadSave_SetOpener(OpenShort);
  for (int round = 0; round < 2; ++round) {
    size_t size = 0;
    char* data = LoadSave_ReadFile("short", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, kHeld);
    EXPECT_TRUE(std::all_of(data, data + kHeld, [](char c) { return c == 'x'; }));
    EXPECT_TRUE(std::all_of(data + kHeld, data + kClaimed + 1, [](char c) { return c == 0; })) << "round " << round;
    std::memset(data, 0x5A, kClaimed + 1);  // stale bytes for the next round's block
    MemoryManager::Free(data);
  }
}

}  // namespace
