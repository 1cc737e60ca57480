// The folders the engine names to the game (game_paths.h).
#include "services/game_paths.h"

#include <string>

#include "core/memory_manager.h"
#include "pal/process.h"

namespace {

// Process-wide text kept by value, apart from the working folder, which is a memory-manager copy
// owned by this record and freed whenever it is replaced or reset.
struct GamePaths {
  std::string game_file;
  char* working_directory = nullptr;  // memory-manager text; null: not set
  bool module_read = false;
  std::string module_path;
  bool module_overridden = false;
};

GamePaths& Paths() {
  static GamePaths paths;
  return paths;
}

}  // namespace

const char* GameFilePath() { return Paths().game_file.c_str(); }
void GameFilePath_Set(const char* path) { Paths().game_file = path != nullptr ? path : ""; }

const char* WorkingDirectory() { return Paths().working_directory; }
void WorkingDirectory_Set(const char* folder) {
  // The copy is made before the old text is freed, so passing the pointer WorkingDirectory()
  // returned still works.
  char* copy = folder != nullptr ? MemoryManager_StrDup(folder) : nullptr;
  MemoryManager::Free(Paths().working_directory);
  Paths().working_directory = copy;
}

const char* Win32_GetModulePath() {
  GamePaths& paths = Paths();
  if (!paths.module_read && !paths.module_overridden) {
    // Marked as read even if the lookup then fails: the system is asked once, and "" is the cached
    // answer until a reset or an override.
    paths.module_read = true;
    if (!pal::Process_GetProgramPath(&paths.module_path)) paths.module_path.clear();
  }
  return paths.module_path.c_str();
}

void Win32_SetModulePathForTests(const char* path) {
  GamePaths& paths = Paths();
  paths.module_overridden = path != nullptr;
  // With null this clears both flags, so the next Win32_GetModulePath call asks the system again.
  paths.module_read = false;
  paths.module_path = path != nullptr ? path : "";
}

void GamePaths_Reset() {
  GamePaths& paths = Paths();
  MemoryManager::Free(paths.working_directory);
  paths.working_directory = nullptr;
  paths.game_file.clear();
  paths.module_read = false;
  paths.module_overridden = false;
  paths.module_path.clear();
  Win32_ResetSavePrePend();
}
