// A private save area for one test: XDG_DATA_HOME and XDG_CONFIG_HOME point
// at a fresh temporary folder for the scope, so games run by tests in
// parallel processes never share (or delete) each other's saved files. The
// engine's cached save folder is dropped on entry and on exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/platform_services.h"
#include "support/scoped_env.h"

class ScopedSaveArea {
 public:
  ScopedSaveArea() : folder_(MakeFolder()), data_("XDG_DATA_HOME", folder_.c_str()),
                     config_("XDG_CONFIG_HOME", folder_.c_str()) {
    Win32_ResetSavePrePend();
  }
  ~ScopedSaveArea() {
    Win32_ResetSavePrePend();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  ScopedSaveArea(const ScopedSaveArea&) = delete;
  ScopedSaveArea& operator=(const ScopedSaveArea&) = delete;

  const std::string& Folder() const { return folder_; }

 private:
  static std::string MakeFolder() {
    char pattern[] = "/tmp/vesker_save_area_XXXXXX";
    return mkdtemp(pattern) != nullptr ? std::string(pattern) : std::string();
  }

  std::string folder_;
  ScopedEnvironmentVariable data_;
  ScopedEnvironmentVariable config_;
};
