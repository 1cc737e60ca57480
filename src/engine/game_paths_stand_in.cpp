// stand-in: see game_paths_stand_in.h.
#include "engine/game_paths_stand_in.h"

#include <string>

#include "core/memory_manager.h"
#include "core/platform_helpers.h"
#include "engine/engine_globals.h"
#include "pal/process.h"

namespace {

// An override and the path read from the process share module_path; the two flags tell which one
// it holds.
struct GamePaths {
  std::string game_file;
  char* working_directory = nullptr;  // memory-manager text; null: not set
  bool module_read = false;
  std::string module_path;
  bool module_overridden = false;
  std::string save_prefix;
};

GamePaths& Paths() {
  static GamePaths paths;
  return paths;
}

// The user's data folder without a trailing separator; "" when unknown.
std::string UserDataFolder() {
  std::string folder;
  if (char* xdg = Platform_GetEnvironmentVariable("XDG_DATA_HOME")) {
    folder = xdg;
    // The variable's text is handed over to this function, so it is freed once folder holds its
    // own copy.
    MemoryManager::Free(xdg);
  }
  if (folder.empty()) {
    if (char* home = Platform_GetEnvironmentVariable("HOME")) {
      // An empty HOME counts as unknown; without the test it would yield "/.local/share" at the
      // file system root.
      if (*home != '\0') folder = std::string(home) + "/.local/share";
      MemoryManager::Free(home);
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

const char* GameFilePath() { return Paths().game_file.c_str(); }
void GameFilePath_Set(const char* path) { Paths().game_file = path != nullptr ? path : ""; }

const char* WorkingDirectory() { return Paths().working_directory; }
void WorkingDirectory_Set(const char* folder) {
  // Copies before freeing, so passing the pointer that WorkingDirectory returned still works. Null
  // leaves the directory unset.
  char* copy = folder != nullptr ? MemoryManager_StrDup(folder) : nullptr;
  MemoryManager::Free(Paths().working_directory);
  Paths().working_directory = copy;
}

const char* Win32_GetModulePath() {
  GamePaths& paths = Paths();
  if (!paths.module_read && !paths.module_overridden) {
    // Set before the attempt, so a failed query is not repeated and later calls return "" as well.
    paths.module_read = true;
    if (!pal::Process_GetProgramPath(&paths.module_path)) paths.module_path.clear();
  }
  return paths.module_path.c_str();
}

void Win32_SetModulePathForTests(const char* path) {
  GamePaths& paths = Paths();
  paths.module_overridden = path != nullptr;
  // A null path ends the override, and the cleared flag makes the next Win32_GetModulePath ask the
  // process again.
  paths.module_read = false;
  paths.module_path = path != nullptr ? path : "";
}

// Rebuilt on every call, so a changed environment or Run_GameName takes effect. The returned text
// is valid only until the next call or reset. With XDG_DATA_HOME "/data/" and game name "demo" the
// result is "/data/demo/".
const char* Win32_GetSavePrePend() {
  GamePaths& paths = Paths();
  paths.save_prefix = UserDataFolder();
  paths.save_prefix += '/';
  paths.save_prefix += Run_GameName;
  paths.save_prefix += '/';
  return paths.save_prefix.c_str();
}

void GamePaths_Reset() {
  GamePaths& paths = Paths();
  MemoryManager::Free(paths.working_directory);
  paths.working_directory = nullptr;
  paths.game_file.clear();
  paths.module_read = false;
  paths.module_overridden = false;
  paths.module_path.clear();
  paths.save_prefix.clear();
}
