// Finding and reading the game data file and its ".zzdebug" companion, the
// loader's record, and freeing it all again.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_helpers.h"
#include "core/file_open.h"
#include "core/memory_manager.h"
#include "core/message_box.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_data.h"
#include "engine/game_data_internal.h"
#include "services/game_load_error.h"
#include "services/game_paths.h"
#include "engine/options_ini.h"
#include "debug/debug_overlay.h"
#include "gfx/surfaces.h"
#include "io/load_save.h"
#include "vm/code_load_state.h"

namespace {

// The loader's one state: the record and the debug tables it hands to the
// interpreter through CodeLoad_State().
struct GameDataState {
  GameDataInfo info;
  std::vector<const char*> debug_sources;
  std::vector<int32_t> debug_index;
  std::vector<const uint8_t*> debug_line_tables;
  std::vector<const char*> feature_names;
};
GameDataState g_data;

std::string PathText(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

// The program directory (the folder of the data file, with its separator);
// only the first call of a run takes effect.
void InitProgramDirectory(const std::string& path) {
  if (WorkingDirectory() != nullptr) return;
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return;
  WorkingDirectory_Set(path.substr(0, cut + 1).c_str());
}

uint32_t DebugU32(uint64_t offset, bool* ok) {
  const GameDataInfo& info = g_data.info;
  uint32_t v = 0;
  if (info.debug_block == nullptr || offset > info.debug_size || info.debug_size - offset < 4) {
    *ok = false;
    return 0;
  }
  std::memcpy(&v, info.debug_block + offset, 4);
  return v;
}

// A {u32 count; count words} table of the debug block; false when it does not
// fit the chunk.
bool DebugTable(uint64_t offset, uint64_t end, uint32_t* count, uint32_t* first) {
  bool ok = true;
  const uint32_t n = DebugU32(offset, &ok);
  if (!ok || offset + 4 > end || uint64_t{n} * 4 > end - offset - 4) return false;
  *count = n;
  *first = static_cast<uint32_t>(offset + 4);
  return true;
}

// Walks the companion's chunks and records its tables; a table that does not
// fit is left out (a failed debug file is ignored).
void ReadDebugTables() {
  GameDataInfo& info = g_data.info;
  GameDataChunkWalk walk(info.debug_block, info.debug_size);
  if (!walk.valid()) return;
  GameDataChunk chunk;
  while (walk.Next(&chunk)) {
    TraceConsole->Output("Process Chunk: %s   %d\n", ChunkId_Name(chunk.id).text,
                         static_cast<int>(chunk.size));
    const uint64_t end = uint64_t{chunk.data} + chunk.size;
    if (chunk.id == ChunkId("DBGI")) {
      uint32_t n = 0, first = 0, m = 0, second = 0;
      if (DebugTable(chunk.data, end, &n, &first) &&
          DebugTable(uint64_t{first} + 4 * uint64_t{n}, end, &m, &second)) {
        info.debug_index_count = n;
        info.debug_index_first = first;
        info.debug_record_count = m;
        info.debug_record_first = second;
      }
    } else if (chunk.id == ChunkId("SCPT")) {
      DebugTable(chunk.data, end, &info.debug_scpt_count, &info.debug_scpt_first);
    } else if (chunk.id == ChunkId("INST")) {
      DebugTable(chunk.data, end, &info.debug_inst_count, &info.debug_inst_first);
    }
  }
}

// Builds the per-code-entry tables the code objects read (source texts,
// debug indices, line tables), every one checked against the debug block.
void PublishDebugTables() {
  GameDataInfo& info = g_data.info;
  CodeLoadState& s = CodeLoad_State();
  bool ok = true;
  g_data.debug_sources.assign(info.debug_scpt_count, nullptr);
  for (uint32_t i = 0; i < info.debug_scpt_count; ++i) {
    ok = true;
    const uint32_t record = DebugU32(uint64_t{info.debug_scpt_first} + 4 * uint64_t{i}, &ok);
    const uint32_t text = record != 0 ? DebugU32(record, &ok) : 0;
    if (ok && text != 0 && text < info.debug_size) {
      g_data.debug_sources[i] = reinterpret_cast<const char*>(info.debug_block + text);
    }
  }
  g_data.debug_index.assign(info.debug_index_count, -1);
  for (uint32_t i = 0; i < info.debug_index_count; ++i) {
    ok = true;
    const uint32_t d = DebugU32(uint64_t{info.debug_index_first} + 4 * uint64_t{i}, &ok);
    if (ok && d < info.debug_record_count) g_data.debug_index[i] = static_cast<int32_t>(d);
  }
  g_data.debug_line_tables.assign(info.debug_record_count, nullptr);
  for (uint32_t d = 0; d < info.debug_record_count; ++d) {
    g_data.debug_line_tables[d] = DebugInfo_Record(d);
  }
  s.sources = g_data.debug_sources.empty() ? nullptr : g_data.debug_sources.data();
  s.source_count = static_cast<int32_t>(g_data.debug_sources.size());
  s.debug_index = g_data.debug_index.empty() ? nullptr : g_data.debug_index.data();
  s.debug_index_count = static_cast<int32_t>(g_data.debug_index.size());
  s.line_tables = g_data.debug_line_tables.empty() ? nullptr : g_data.debug_line_tables.data();
  s.line_table_count = static_cast<int32_t>(g_data.debug_line_tables.size());
}

void LoadDebugCompanion(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return;
  const std::string name = path.substr(0, dot) + ".zzdebug";
  char* mapped = LoadSave_MapToBundle(name.c_str());
  if (mapped != nullptr && LoadSave_FileExists(mapped)) {
    size_t size = 0;
    char* block = LoadSave_ReadFile(mapped, &size);
    if (block != nullptr) {
      g_data.info.debug_block = reinterpret_cast<uint8_t*>(block);
      g_data.info.debug_size = size;
      ReadDebugTables();
    }
  }
  MemoryManager::Free(mapped);
}

void LoadSettingsFile(const std::string& path) {
  const size_t cut = path.find_last_of('/') != std::string::npos ? path.find_last_of('/')
                                                                  : path.find_last_of('\\');
  if (cut != std::string::npos) {
    const std::string ini = path.substr(0, cut) + "/options.ini";
    TraceConsole->Output("Checking if INIFile exists at %s\n", ini.c_str());
    if (File_Exists(ini.c_str())) {
      TraceConsole->Output("INIFile %s Exists, loading....\n", ini.c_str());
      OptionsIni_LoadFile(ini.c_str());
    }
  }
  OptionsIni_Read();
  // An options file that turns debugging on shows the overlay from the start;
  // so do "-debug" and "-audiodebug" (the windows their masks name).
  if (OptionsIni_Settings().debug_overlay_flags != 0)
    DebugOverlay_State().visible_mask = OptionsIni_Settings().debug_overlay_flags;
  const EngineSettings& command_line = Engine_Settings();
  if (command_line.debug_category_mask != 0) {
    DebugOverlay_State().visible_mask = command_line.debug_category_mask;
    DebugOverlay_State().collapsed_mask = command_line.debug_category_mask_secondary;
  }
}

// The size of a game data file the loader reads at most: 2^31 bytes.
constexpr uint64_t kGameDataMaxFileSize = uint64_t{1} << 31;

// The container's size-word check on the file itself, before it is read
// whole: the word behind the magic must be the file's size less 8, and the
// file no larger than the cap. False (reported as the loader reports a bad
// size word) otherwise; true when the file does not open (the read says so).
bool FileSizeWordHolds(const char* path) {
  std::FILE* f = LoadSave_fopen_utf8(path, "rb");
  if (f == nullptr) return true;
  uint8_t head[8] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  int64_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  std::fclose(f);
  if (size < 0) return true;
  uint32_t word = 0;
  if (got == sizeof head) std::memcpy(&word, head + 4, 4);
  const bool holds = got == sizeof head && static_cast<uint64_t>(size) <= kGameDataMaxFileSize &&
                     uint64_t{word} == static_cast<uint64_t>(size) - 8;
  if (!holds) {
    GameLoad_Error("Error attempting to load wad file with unexpected size %lld szFORM %d",
                   static_cast<long long>(size), static_cast<int>(word));
  }
  return holds;
}

bool FailNoGame(const std::string& path) {
  char text[1024];
  std::snprintf(text, sizeof text, "Unable to find game!!: %s", path.c_str());
  DebugOutputConsole.Output("%s\n", text);
  if (!Run_Headless) ShowMessageBox(text);
  return false;
}

}  // namespace

GameDataInfo& GameData_Info() { return g_data.info; }

bool VeskerLoadGame() {
  std::string path = Engine_Settings().game_file;
  TraceConsole->Output("VeskerLoadGame: %s\n", path.c_str());
  if (path.empty()) {
    if (Run_Headless) return false;
    char* chosen = GameFile_Choose();
    if (chosen == nullptr) return false;
    path = chosen;
    MemoryManager::Free(chosen);
    TraceConsole->Output("VeskerLoadGame() - %s\n", path.c_str());
  }
  return VeskerLoadGame_FromPath(path.c_str());
}

bool VeskerLoadGame_FromPath(const char* path_text) {
  GameData_Free();
  const std::string path = PathText(path_text);
  InitProgramDirectory(path);
  char* bundle = LoadSave_MapToBundle(path.c_str());
  char* save = nullptr;
  const bool in_bundle = bundle != nullptr && LoadSave_FileExists(bundle);
  if (!in_bundle) {
    save = LoadSave_MapToSaveArea(path.c_str());
    TraceConsole->Output("not in bundle\n");
  }
  GameData_Info().in_bundle = in_bundle;
  GameData_Info().file_path = path;
  GameFilePath_Set(path.c_str());
  Engine_Settings().game_file = path;
  TraceConsole->Output("ZZG Game launching. Game file: %s\n", path.c_str());

  LoadSettingsFile(path);
  LoadDebugCompanion(path);

  const char* read_path = in_bundle ? bundle : save;
  TraceConsole->Output("Reading File %s\n", read_path != nullptr ? read_path : "");
  if (read_path != nullptr && !FileSizeWordHolds(read_path)) {
    MemoryManager::Free(bundle);
    MemoryManager::Free(save);
    DebugOutputConsole.Output("Failed to load the game\n");
    return false;
  }
  size_t size = 0;
  char* block = read_path != nullptr ? LoadSave_ReadFile(read_path, &size) : nullptr;
  MemoryManager::Free(bundle);
  MemoryManager::Free(save);
  if (block == nullptr) {
    TraceConsole->Output("FAILED to load File %s\n", path.c_str());
    return FailNoGame(path);
  }
  TraceConsole->Output("Loaded File %s(%d)\n", path.c_str(), static_cast<int>(size));
  GameData_AdoptBlock(reinterpret_cast<uint8_t*>(block), size);
  return true;
}

void GameData_SetBlock(const uint8_t* data, size_t size) {
  uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(size + 1, __FILE__, __LINE__, true));
  if (size > 0) std::memcpy(block, data, size);
  block[size] = 0;
  GameData_AdoptBlock(block, size);
}

void GameData_AdoptBlock(uint8_t* block, size_t size) {
  CodeLoadState& s = CodeLoad_State();
  if (s.base != nullptr) MemoryManager::Free(s.base);
  s = CodeLoadState{};
  s.base = block;
  s.size = size;
  g_data.info.end_of_data = block + size;
  g_data.info.memory_figure = size + 128;
  if (g_data.info.debug_block != nullptr) PublishDebugTables();
}

bool GameData_InBlock(const void* p) {
  const CodeLoadState& s = CodeLoad_State();
  const uint8_t* q = static_cast<const uint8_t*>(p);
  return s.base != nullptr && q >= s.base && q <= s.base + s.size;
}

const uint8_t* DebugInfo_Record(uint32_t d) {
  const GameDataInfo& info = g_data.info;
  if (d >= info.debug_record_count) return nullptr;
  bool ok = true;
  const uint32_t record = DebugU32(uint64_t{info.debug_record_first} + 4 * uint64_t{d}, &ok);
  if (!ok || record == 0) return nullptr;
  const uint32_t n = DebugU32(record, &ok);
  if (!ok || uint64_t{n} * 4 > info.debug_size - record - 4) return nullptr;
  return info.debug_block + record;
}

const uint8_t* DebugInfo_Find(int32_t code_index) {
  const GameDataInfo& info = g_data.info;
  if (code_index < 0 || static_cast<uint32_t>(code_index) >= info.debug_index_count) return nullptr;
  bool ok = true;
  const uint32_t d =
      DebugU32(uint64_t{info.debug_index_first} + 4 * static_cast<uint64_t>(code_index), &ok);
  return ok ? DebugInfo_Record(d) : nullptr;
}

bool GameData_SetFeatures(uint32_t data_offset, uint32_t size) {
  GameDataList list;
  if (!GameData_ReadList("FEAT", data_offset, uint64_t{data_offset} + size, &list)) return false;
  std::vector<const char*> names(list.count, nullptr);
  for (uint32_t i = 0; i < list.count; ++i) {
    if (!GameData_ReadString("FEAT", GameData_ListWord(list, i), &names[i])) return false;
  }
  g_data.feature_names = std::move(names);
  g_data.info.features = list;
  return true;
}

bool Feature_Has(const char* name) {
  if (name == nullptr) return false;
  for (const char* feature : g_data.feature_names) {
    if (feature != nullptr && std::strcmp(feature, name) == 0) return true;
  }
  return false;
}

void GameData_FreeAssets();

void GameData_Free() {
  GameData_FreeAssets();
  CodeLoadState& s = CodeLoad_State();
  if (s.base != nullptr) MemoryManager::Free(s.base);
  CodeLoad_Reset();
  GR_ApplicationSurfaceNamedByCode = false;
  MemoryManager::Free(g_data.info.debug_block);
  delete[] g_data.info.texture_ids;
  delete[] g_data.info.embedded_images;
  g_data = GameDataState{};
}
