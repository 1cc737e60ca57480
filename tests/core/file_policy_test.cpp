// The save-area policy as the platform core's readers see it: the defaults
// without the files subsystem, and a stream that follows an installed policy
// (save area first, then the bundle).
#include "core/file_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/stream.h"
#include "engine/layer_hooks.h"

namespace {

namespace fs = std::filesystem;

std::string g_save;
std::string g_bundle;
std::vector<std::string> g_allowed;

char* IntoSave(const char* name) { return MemoryManager_StrDup((g_save + "/" + name).c_str()); }
char* IntoBundle(const char* name) { return MemoryManager_StrDup((g_bundle + "/" + name).c_str()); }
void RecordAllow(const char* path, int flag) { g_allowed.push_back(std::string(path) + ":" + std::to_string(flag)); }

std::string Mapped(char* (*map)(const char*), const char* name) {
  char* path = map(name);
  std::string text = path ? path : "(null)";
  MemoryManager::Free(path);
  return text;
}

class FilePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per test: CTest runs the cases side by side.
    const fs::path root = fs::path(ENGINE_TEST_DATA_DIR) / "file_policy" /
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root);
    g_save = (root / "save").string();
    g_bundle = (root / "bundle").string();
    fs::create_directories(g_save);
    fs::create_directories(g_bundle);
    g_allowed.clear();
  }
  // The engine's own policy again (the files subsystem's).
  void TearDown() override { Engine_InstallLayerHooks(); }

  static void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::string Loaded(const char* name) {
    CStream stream(0);
    if (!stream.LoadFromFile(name, 0)) return "(not loaded)";
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    stream.ReadBytes(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
};

TEST_F(FilePolicyTest, WithoutAPolicyANameMapsToItselfAndNothingIsAllowed) {
  FilePolicy_Install(nullptr);
  EXPECT_EQ(Mapped(FilePolicy_MapToSaveArea, "saves/slot1.dat"), "saves/slot1.dat");
  EXPECT_EQ(Mapped(FilePolicy_MapToBundle, "saves/slot1.dat"), "saves/slot1.dat");
  EXPECT_EQ(Mapped(FilePolicy_MapToSaveArea, nullptr), "");
  FilePolicy_AllowPath("/tmp/somewhere", 1);
  EXPECT_TRUE(g_allowed.empty());
}

TEST_F(FilePolicyTest, StreamsLoadFromTheSaveAreaFirstThenTheBundle) {
  const FilePolicy policy{IntoSave, IntoBundle, RecordAllow};
  FilePolicy_Install(&policy);
  EXPECT_EQ(Loaded("level.bin"), "(not loaded)");
  Write(g_bundle + "/level.bin", "from the bundle");
  EXPECT_EQ(Loaded("level.bin"), "from the bundle");
  Write(g_save + "/level.bin", "saved");
  EXPECT_EQ(Loaded("level.bin"), "saved");
  FilePolicy_AllowPath("/tmp/cache/", 1);
  EXPECT_EQ(g_allowed, (std::vector<std::string>{"/tmp/cache/:1"}));
}

TEST_F(FilePolicyTest, MissingEntriesKeepTheirDefaults) {
  const FilePolicy policy{nullptr, IntoBundle, nullptr};
  FilePolicy_Install(&policy);
  EXPECT_EQ(Mapped(FilePolicy_MapToSaveArea, "a.txt"), "a.txt");
  EXPECT_EQ(Mapped(FilePolicy_MapToBundle, "a.txt"), g_bundle + "/a.txt");
  FilePolicy_AllowPath("/x", 2);
  EXPECT_TRUE(g_allowed.empty());
}

}  // namespace
