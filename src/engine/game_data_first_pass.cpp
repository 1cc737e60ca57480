// The first pass over the loaded block (Code_Load): strings, code entry
// table, header and built-in registration, variable names, extensions.
#include "core/console.h"
#include "engine/builtin_registration.h"
#include "engine/code_check.h"
#include "engine/code_references.h"
#include "services/game_data.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "ext/extension_binding.h"
#include "ext/extension_package.h"
#include "gfx/surfaces.h"
#include "value/builtin_table.h"
#include "vm/code_load_state.h"

namespace {

bool ReadStrings(const GameDataChunk& chunk) {
  TraceConsole->Output("ID_STRG\n");
  GameDataList list;
  if (!GameData_ReadList("STRG", chunk.data, uint64_t{chunk.data} + chunk.size, &list)) return false;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t record = GameData_ListWord(list, i);
    uint32_t length = 0;
    // {u32 length; characters; NUL}: the characters and the NUL in the file.
    if (!GameData_CheckRecord("STRG", record, 4, false)) return false;
    CodeLoad_ReadU32(record, &length);
    if (!CodeLoad_Contains(uint64_t{record} + 4, uint64_t{length} + 1) ||
        CodeLoad_State().base[uint64_t{record} + 4 + length] != 0) {
      GameLoad_Error("STRG: string %u (length %u) does not lie inside the file", i, length);
      return false;
    }
  }
  CodeLoadState& s = CodeLoad_State();
  s.string_count = static_cast<int32_t>(list.count);
  s.string_table = list.first;
  GameData_Info().strings = list;
  return true;
}

bool ReadCode(const GameDataChunk& chunk) {
  TraceConsole->Output("Code_Load()\n");
  GameDataList list;
  if (!GameData_CheckListChunk("CODE", chunk.data, chunk.size, false, 8, &list)) return false;
  if (list.count > 0x7FFFFFFFu) {
    GameLoad_Error("CODE: %u entries", list.count);
    return false;
  }
  CodeLoadState& s = CodeLoad_State();
  s.bytecode_present = true;
  s.code_count = static_cast<int32_t>(list.count);
  s.code_table = list.first;
  GameData_Info().has_code = true;
  GameData_Info().code = list;
  Code_ExpectCheck(chunk.size);
  return true;
}

bool ReadHeader(const GameDataChunk& chunk) {
  if (!GameHeader_LoadFirstPass(chunk.data, chunk.size)) return false;
  GameDataInfo& info = GameData_Info();
  info.header = chunk.data;
  info.bytecode_version = GameHeader().bytecode_version;
  info.new_format = GameHeader().new_format;
  TraceConsole->Output("InitZAVFunctions\n");
  // Registered once per engine cycle: a table that already holds the
  // families (a second load without a shutdown between) is left as it is.
  if (BuiltinFunction_Count() <= kBuiltinCameraCount) InitZAVFunctions();
  return true;
}

}  // namespace

bool Code_Load() {
  CodeLoadState& s = CodeLoad_State();
  GameDataChunkWalk walk(s.base, s.size);
  if (!walk.valid()) {
    GameLoad_Error("Error attempting to load wad file with unexpected size %d szFORM %d",
                   static_cast<int>(s.size), static_cast<int>(walk.size_word()));
    return false;
  }
  // Set again by the variable and function readers from this game's code.
  GR_ApplicationSurfaceNamedByCode = false;
  // The packages are this game's (a file without an EXTN chunk has none).
  Extension_ResetPackages();
  GameDataChunk chunk;
  while (walk.Next(&chunk)) {
    if (chunk.size == 0) continue;
    bool ok = true;
    if (chunk.id == ChunkId("STRG")) {
      ok = ReadStrings(chunk);
    } else if (chunk.id == ChunkId("CODE")) {
      ok = ReadCode(chunk);
    } else if (chunk.id == ChunkId("GEN7") || chunk.id == ChunkId("GEN8") ||
               chunk.id == ChunkId("GENL")) {
      ok = ReadHeader(chunk);
    } else if (chunk.id == ChunkId("VARI")) {
      ok = VARI_LoadChunk(chunk.data, chunk.size);
    } else if (chunk.id == ChunkId("EXTN")) {
      ok = Extension_LoadChunk(chunk.data, chunk.size);
      if (ok) Extension_DefineNative();
    }
    if (!ok) return false;
  }
  return !walk.failed();
}
