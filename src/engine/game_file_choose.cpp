// The open-file dialog of the loader: without a window system the path is
// asked for on the terminal (all files, the file must exist).
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "services/game_data.h"
#include "pal/file_prompt.h"

char* GameFile_Choose() {
  if (!pal::Terminal_IsInteractive()) return nullptr;
  const std::string path = pal::PromptForExistingFile(stdin, stderr, "Game data file to run: ");
  if (path.empty()) return nullptr;
  return MemoryManager_StrDup(path.c_str());
}
