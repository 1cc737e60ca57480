// A temporary tree for the file tests: a save area, a game folder (the
// bundle, also the working directory), a current folder and an outside
// folder, made the engine policy's roots for the test's span.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "io/file_system.h"
#include "io/load_save.h"

namespace io_test {

namespace fs = std::filesystem;

class IoRoots {
 public:
  IoRoots() {
    std::string pattern = (fs::path(ENGINE_TEST_DATA_DIR) / "roots.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    root_ = fs::canonical(pattern).string();
    for (const char* d : {"save", "game", "cwd", "outside"}) fs::create_directories(Root(d));
    roots_.save = Root("save") + "/";
    roots_.bundle = Root("game") + "/";
    roots_.working = Root("game") + "/";
    roots_.current = Root("cwd");
    FileSystem::Engine().SetRootsOverride(roots_);
    LoadSave_ClearAllowLists();
  }
  ~IoRoots() {
    FileSystem::Engine().SetRootsOverride(std::nullopt);
    LoadSave_ClearAllowLists();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  IoRoots(const IoRoots&) = delete;
  IoRoots& operator=(const IoRoots&) = delete;

  std::string Root(const std::string& rest = "") const { return rest.empty() ? root_ : root_ + "/" + rest; }
  FileSystemRoots& roots() { return roots_; }
  void Apply() { FileSystem::Engine().SetRootsOverride(roots_); }

  static void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(missing)";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string root_;
  FileSystemRoots roots_;
};

}  // namespace io_test
