#include "core/platform_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "core/console.h"
#include "core/file_helpers.h"
#include "core/file_policy.h"
#include "core/memory_manager.h"
#include "core/run_flags.h"
#include "pal/environment.h"
#include "pal/files.h"
#include "pal/process.h"

namespace {

// Room for a folder path: the system's path limit.
constexpr size_t kPathSize = 4096;
// The temporary folder takes the next stamp while its name is taken; this
// many tries at most.
constexpr int kMaxStampTries = 1000;
constexpr unsigned kPrivateFolderMode = 0700;

// The engine folders of this run.
struct PlatformFolders {
  char temp_path[kPathSize] = {};
  bool temp_created = false;
  // Asked for by Platform_CreateTempDirectory, which takes the run's game
  // name, temporary path and stamp (the path and name are kept in
  // temp_path until the folder is made); made at the first use of the path
  // (one try).
  bool temp_wanted = false;
  bool temp_tried = false;
  int64_t temp_stamp = 0;
  size_t temp_root_length = 0;  // of the temporary path, 0 when too long
  size_t temp_name_length = 0;  // of the game name, kPathSize when too long
  bool temp_name_single = true;  // the name stays one folder name
  char cache_path[kPathSize] = {};
  bool cache_created = false;
  PlatformTimeSource time_source = nullptr;
};
PlatformFolders g_folders;
// The temporary folder is made on the first thread that asks for its path.
std::mutex g_temp_lock;

enum class TempPathResult { kOk, kTooLong };

// The system's temporary path with a trailing '/'.
TempPathResult GetTempPath(char* out, size_t size) {
  std::string path;
  if (!pal::Environment_Get("TMPDIR", &path) || path.empty()) path = "/tmp";
  path = pal::Files_NativePath(path.c_str());
  if (path.back() != '/') path += '/';
  if (path.size() + 1 > size) return TempPathResult::kTooLong;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return TempPathResult::kOk;
}

// A name that stays one folder name inside the temporary path.
bool IsSingleFolderName(const char* name) {
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

char* CopyOf(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, true));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

char* Platform_GetEnvironmentVariable(const char* name) {
  std::string value;
  if (!pal::Environment_Get(name, &value)) return nullptr;
  return CopyOf(value.c_str());
}

int64_t Platform_Time() {
  if (g_folders.time_source) return g_folders.time_source();
  return static_cast<int64_t>(std::time(nullptr));
}

bool Platform_ShellOpen(const char* file, const char* parameters, const char* folder) {
  (void)parameters;
  if (!file || !*file) return false;
  pal::SpawnOptions options;
  options.program = "xdg-open";
  options.search_path = true;
  options.argv = {"xdg-open", file};
  if (folder && *folder) options.working_folder = pal::Files_NativePath(folder);
  pal::ProcessId pid = 0;
  if (pal::Process_Spawn(options, &pid) != 0) return false;
  pal::Process_ReapInBackground(pid);
  return true;
}

namespace {

// Makes the temporary folder of the name and stamp Platform_CreateTempDirectory
// took (the next stamp while the name is taken); reports a failure.
void MakeTempDirectory() {
  if (g_folders.temp_root_length == 0) {
    DebugOutputConsole.Output("Unable to create temporary directory - buffer too short for GetTempPath() path\n");
    return;
  }
  // temp_path holds the temporary path and the game name (when it fits).
  char temp[kPathSize];
  char name[kPathSize];
  const size_t root = g_folders.temp_root_length;
  std::memcpy(temp, g_folders.temp_path, root);
  temp[root] = 0;
  const bool name_fits = g_folders.temp_name_length < kPathSize && root + g_folders.temp_name_length < kPathSize;
  char path[kPathSize];
  if (!name_fits) {
    // temp_path holds the name's path as far as it fits.
    std::memcpy(path, g_folders.temp_path, sizeof path);
    const int error = g_folders.temp_name_single ? ENAMETOOLONG : EINVAL;
    DebugOutputConsole.Output("Unable to create temporary directory %s (%u)\n", path, static_cast<unsigned>(error));
    return;
  }
  std::memcpy(name, g_folders.temp_path + root, g_folders.temp_name_length);
  name[g_folders.temp_name_length] = 0;
  int64_t stamp = g_folders.temp_stamp;
  for (int attempt = 0;; ++attempt, ++stamp) {
    int written = std::snprintf(path, sizeof path, "%s%s.%lld/", temp, name, static_cast<long long>(stamp));
    int error = 0;
    if (!g_folders.temp_name_single) {
      error = EINVAL;
    } else if (written < 0 || static_cast<size_t>(written) >= sizeof path) {
      error = ENAMETOOLONG;
    } else {
      error = pal::Files_MakeDirectory(path, kPrivateFolderMode);
      if (error == EEXIST && attempt + 1 < kMaxStampTries) continue;
    }
    if (error != 0) {
      DebugOutputConsole.Output("Unable to create temporary directory %s (%u)\n", path, static_cast<unsigned>(error));
      return;
    }
    break;
  }
  std::memcpy(g_folders.temp_path, path, std::strlen(path) + 1);
  g_folders.temp_created = true;
  FilePolicy_AllowPath(g_folders.temp_path, 1);
}

}  // namespace

void Platform_CreateTempDirectory() {
  const std::lock_guard<std::mutex> hold(g_temp_lock);
  // Once per run; a request whose make failed can be made again.
  if (g_folders.temp_created || (g_folders.temp_wanted && !g_folders.temp_tried)) return;
  const char* name = *Run_GameName ? Run_GameName : "Kestrelon";
  const size_t length = std::strlen(name);
  g_folders.temp_stamp = Platform_Time();
  g_folders.temp_root_length = 0;
  g_folders.temp_name_length = length < kPathSize ? length : kPathSize;
  g_folders.temp_name_single = IsSingleFolderName(name);
  char temp[kPathSize];
  if (GetTempPath(temp, sizeof temp) == TempPathResult::kOk) {
    const size_t root = std::strlen(temp);
    g_folders.temp_root_length = root;
    if (root + length < kPathSize) {
      std::memcpy(g_folders.temp_path, temp, root);
      std::memcpy(g_folders.temp_path + root, name, length + 1);
    } else {
      // Too long: the path as far as it fits, for the report.
      const std::string full = std::string(temp) + name + "." + std::to_string(g_folders.temp_stamp) + "/";
      const size_t kept = std::min(full.size(), sizeof g_folders.temp_path - 1);
      std::memcpy(g_folders.temp_path, full.data(), kept);
      g_folders.temp_path[kept] = 0;
    }
  }
  g_folders.temp_wanted = true;
  g_folders.temp_tried = false;
}

const char* Platform_GetTempDirectory() {
  const std::lock_guard<std::mutex> hold(g_temp_lock);
  if (!g_folders.temp_created && g_folders.temp_wanted && !g_folders.temp_tried) {
    g_folders.temp_tried = true;
    MakeTempDirectory();
  }
  return g_folders.temp_created ? g_folders.temp_path : nullptr;
}

void Platform_DeleteTempDirectory() {
  const std::lock_guard<std::mutex> hold(g_temp_lock);
  g_folders.temp_wanted = false;
  if (!g_folders.temp_created) return;
  File_DeleteTree(g_folders.temp_path);
  g_folders.temp_created = false;
}

const char* Platform_GetCacheDirectory() {
  if (g_folders.cache_created) return g_folders.cache_path;
  const char* name = Run_GameName;
  if (!*name) return nullptr;
  char temp[kPathSize];
  if (GetTempPath(temp, sizeof temp) != TempPathResult::kOk) {
    DebugOutputConsole.Output("Unable to create cache directory - buffer too short for GetTempPath() path\n");
    return nullptr;
  }
  char path[kPathSize];
  int written = std::snprintf(path, sizeof path, "%s%s/", temp, name);
  int error = 0;
  if (!IsSingleFolderName(name)) {
    error = EINVAL;
  } else if (written < 0 || static_cast<size_t>(written) >= sizeof path) {
    error = ENAMETOOLONG;
  } else {
    error = pal::Files_MakeDirectory(path, kPrivateFolderMode);
    // The cache is kept between runs, so an existing folder is the normal
    // case; but only a real folder of this user is taken, never a link or a
    // folder someone else made under the shared temporary path.
    if (error == EEXIST && pal::Files_IsOwnDirectory(path)) error = 0;
  }
  if (error != 0) {
    DebugOutputConsole.Output("Unable to create cache directory %s (%u)\n", path, static_cast<unsigned>(error));
    return nullptr;
  }
  std::memcpy(g_folders.cache_path, path, std::strlen(path) + 1);
  FilePolicy_AllowPath(g_folders.cache_path, 1);
  g_folders.cache_created = true;
  return g_folders.cache_path;
}

void Platform_SetTimeSource(PlatformTimeSource source) { g_folders.time_source = source; }

void Platform_ResetFolders() {
  const std::lock_guard<std::mutex> hold(g_temp_lock);
  g_folders.temp_path[0] = 0;
  g_folders.temp_created = false;
  g_folders.temp_wanted = false;
  g_folders.temp_tried = false;
  g_folders.cache_path[0] = 0;
  g_folders.cache_created = false;
}
