// A folder of the bench's own for the files it writes (data files, scenes,
// archives): made fresh under $TMPDIR (or /tmp) with a unique name, so two
// runs of one bench side by side never share or delete each other's files,
// and removed with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix) {
    std::error_code ec;
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string pattern = (base / (std::string(prefix) + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& Path() const { return path_; }
  bool Ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

}  // namespace bench
