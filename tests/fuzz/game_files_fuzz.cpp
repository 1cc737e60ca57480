// libFuzzer target of the files the loader reads beside a game: its debug
// companion (<game>.zzdebug: the index, line tables and sources of its code)
// and options.ini (the settings read before the game starts). A game (the
// data file GAME_FILES_FUZZ_GAME names) is copied into a fresh save area
// once; every input is written there as one of the two files, the game is
// loaded from its path by both passes, and what the companion gave is read
// back: each code's line table and source for every instruction offset, and
// the records DebugInfo_Find hands out. Input: byte 0 picks the file (even:
// the companion, odd: options.ini), the rest is the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/memory_manager.h"
#include "core/run_flags.h"
#include "engine/static_init.h"
#include "engine/vesker_startup.h"
#include "services/game_data.h"
#include "support/fuzz_save_area.h"
#include "value/error.h"
#include "vm/code.h"
#include "vm/code_load_state.h"
#include "vm/debug_support_lines.h"
#include "vm/interpreter.h"

namespace {

std::string g_game;       // the game's path in the save area
std::string g_companion;  // its debug companion's
std::string g_options;    // the options file's

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return out.good();
}

void Setup() {
  StaticInit_Run();
  Error_SetShowDialogs(false);
  // The loader's console lines would drown the fuzzer's own report (stderr).
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  const char* path = std::getenv("GAME_FILES_FUZZ_GAME");
  if (path == nullptr || path[0] == '\0') {
    std::fprintf(stderr, "game_files_fuzz: GAME_FILES_FUZZ_GAME names no game\n");
    std::abort();
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> game((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string area = FuzzSaveArea("game_files_fuzz");
  g_game = area + "/game.win";
  g_companion = area + "/game.zzdebug";
  g_options = area + "/options.ini";
  if (game.empty() || !WriteFile(g_game, game.data(), game.size())) {
    std::fprintf(stderr, "game_files_fuzz: cannot copy %s\n", path);
    std::abort();
  }
}

// Every pair and source line of each code's table, as an error report or a
// call stack asks for them.
void ReadLineTables() {
  for (const CCode* code = Code_ListHead(); code != nullptr; code = code->m_next) {
    if (code->m_lineTable == nullptr) continue;
    const int32_t size = code->m_buffer != nullptr ? code->m_buffer->m_size : 0;
    for (int32_t offset = -1; offset <= size && offset < 4096; ++offset) {
      CodeLinePair pair{};
      const bool found = Code_FindLinePair(code->m_lineTable, offset, &pair);
      char* name = nullptr;
      Code_FindSourceLine(found ? &pair : nullptr, code->m_source, &name);
      MemoryManager::Free(name);
      Error_GetSourceLine(found ? &pair : nullptr, code->m_source);
    }
  }
  const CodeLoadState& s = CodeLoad_State();
  for (int32_t i = -1; i <= s.debug_index_count && i < 4096; ++i) {
    if (const uint8_t* record = DebugInfo_Find(i)) {
      uint32_t words = 0;
      std::memcpy(&words, record, 4);
      uint32_t sum = 0;
      for (uint32_t w = 0; w < words; ++w) sum += record[4 + 4 * static_cast<size_t>(w)];
      (void)sum;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;
  const bool options = (data[0] & 1) != 0;
  std::error_code ignored;
  std::filesystem::remove(options ? g_companion : g_options, ignored);
  if (!WriteFile(options ? g_options : g_companion, data + 1, size - 1)) std::abort();
  Vesker_ResetEngine();
  Run_Headless = true;
  if (VeskerLoadGame_FromPath(g_game.c_str()) && Code_Load() &&
      LoadGameData(CodeLoad_State().base, CodeLoad_State().size)) {
    ReadLineTables();
  }
  GameData_Free();
  VM_SetTrace(false);  // an options file's Trace key outlives the engine's reset
  return 0;
}
