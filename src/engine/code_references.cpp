// The VARI, FUNC and GLOB readers. See code_references.h.
#include "engine/code_references.h"

#include <cstring>
#include <vector>

#include "core/console.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "gfx/surfaces.h"
#include "value/builtin_table.h"
#include "vm/code.h"
#include "vm/code_load_state.h"
#include "vm/function_numbers.h"
#include "vm/script.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t kFunctionMethodImmediate = 0xFFF5u;
constexpr uint32_t kFunctionMethodBits = 0x06000000u;

uint32_t Word(uint64_t offset) {
  uint32_t value = 0;
  CodeLoad_ReadU32(offset, &value);
  return value;
}

void StoreWord(uint64_t offset, uint32_t value) {
  std::memcpy(CodeLoad_State().base + offset, &value, sizeof value);
}

int32_t SignExtend(uint32_t value, unsigned bits) {
  const uint32_t sign = 1u << (bits - 1);
  const uint32_t masked = value & ((sign << 1) - 1u);
  return static_cast<int32_t>(masked ^ sign) - static_cast<int32_t>(sign);
}

// The record's name: a string reference that must be terminated inside the
// block.
const char* RecordName(const char* chunk, uint32_t record, uint32_t ref) {
  const char* name = ref != 0 ? CodeLoad_TextAt(ref) : nullptr;
  if (name == nullptr) {
    GameLoad_Error("%s: the name of record %u (string reference 0x%X) lies outside the data",
                   chunk, record, ref);
  }
  return name;
}

// How an occurrence chain is laid out and patched.
enum class ChainKind {
  kVariableNew,  // from the instruction; distance: low 28 bits of the operand
  kVariableOld,  // the same with 29 bits
  kFunctionNew,  // from the operand word; distance: the whole word
  kFunctionOld,  // from the instruction; distance: the whole operand word
};

// Walks `count` occurrences from `first` and writes `id` into each. Every
// step is checked against the block before its word is read or written; the
// count cannot exceed one occurrence per 8 bytes of the block.
bool PatchChain(const char* chunk, const char* name, ChainKind kind, uint32_t first,
                uint32_t count, int32_t id) {
  if (count == 0) return true;
  if (uint64_t{count} > CodeLoad_State().size / 8) {
    GameLoad_Error("%s: \"%s\" claims %u occurrences, more than the data can hold", chunk, name,
                   count);
    return false;
  }
  int64_t at = first;
  for (uint32_t n = 0; n < count; ++n) {
    const bool from_operand = kind == ChainKind::kFunctionNew;
    const int64_t operand = from_operand ? at : at + 4;
    const int64_t instruction = from_operand ? at - 4 : at;
    if (instruction < 0 || !CodeLoad_Contains(static_cast<uint64_t>(instruction), 8)) {
      GameLoad_Error("%s: occurrence %u of \"%s\" (offset %lld) lies outside the data", chunk, n,
                     name, static_cast<long long>(at));
      return false;
    }
    const uint32_t word = Word(static_cast<uint64_t>(operand));
    int64_t distance = 0;
    uint32_t patched = 0;
    switch (kind) {
      case ChainKind::kVariableNew:
        distance = SignExtend(word, 28);
        patched = (word & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu);
        break;
      case ChainKind::kVariableOld:
        distance = SignExtend(word, 29);
        patched = (word & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu);
        break;
      case ChainKind::kFunctionNew:
        distance = static_cast<int32_t>(word);
        patched = static_cast<uint32_t>(id);
        if ((Word(static_cast<uint64_t>(instruction)) & 0xFFFFu) == kFunctionMethodImmediate) {
          patched |= kFunctionMethodBits;
        }
        break;
      case ChainKind::kFunctionOld:
        distance = static_cast<int32_t>(word);
        patched = static_cast<uint32_t>(id);
        break;
    }
    StoreWord(static_cast<uint64_t>(operand), patched);
    at += distance;
  }
  return true;
}

// The names through which code can be given the application surface's id:
// the built-in variable that holds it, and the two functions that return
// the current target (which may be it). A game whose code uses any of them
// is marked (GR_ApplicationSurfaceNamedByCode).
void NoteApplicationSurfaceName(const char* name, uint32_t occurrences, bool function) {
  if (occurrences == 0) return;
  const bool names_it = function ? std::strcmp(name, "surface_get_target") == 0 ||
                                       std::strcmp(name, "surface_get_target_ext") == 0
                                 : std::strcmp(name, "application_surface") == 0;
  if (names_it) GR_ApplicationSurfaceNamedByCode = true;
}

bool CheckChunk(const char* chunk, uint32_t data_offset, uint32_t size) {
  if (!CodeLoad_Contains(data_offset, size)) {
    GameLoad_Error("%s: the chunk (offset %u, size %u) lies outside the data", chunk, data_offset,
                   size);
    return false;
  }
  return true;
}

bool UnknownVariable(const char* name) {
  GameLoad_Error("Error on load\nUnable to find variable %s\n", name);
  return false;
}

bool UnknownFunction(const char* name) {
  GameLoad_Error("Error on load\nUnable to find function %s\n", name);
  return false;
}

// Records of 12 bytes {name, occurrence count, first}, filling the chunk.
template <typename Resolve>
bool LoadOldRecords(const char* chunk, uint32_t data_offset, uint32_t size, ChainKind kind,
                    Resolve resolve) {
  if (!CheckChunk(chunk, data_offset, size)) return false;
  if (size % 12 != 0) {
    GameLoad_Error("%s: the chunk's %u bytes are not a whole number of 12-byte records", chunk,
                   size);
    return false;
  }
  for (uint32_t r = 0; r < size / 12; ++r) {
    const uint64_t record = uint64_t{data_offset} + 12ull * r;
    const char* name = RecordName(chunk, r, Word(record));
    if (name == nullptr) return false;
    int32_t id = -1;
    if (!resolve(name, &id)) return false;
    NoteApplicationSurfaceName(name, Word(record + 4), kind == ChainKind::kFunctionOld);
    if (!PatchChain(chunk, name, kind, Word(record + 8), Word(record + 4), id)) return false;
  }
  return true;
}

}  // namespace

bool VARI_Load(uint32_t data_offset, uint32_t size) {
  TraceConsole->Output("VARI_Load()\n");
  if (!CheckChunk("VARI", data_offset, size)) return false;
  if (size < 32) {
    Variable_InitTables(0, 0);
    return true;
  }
  const uint64_t base = data_offset;
  const int32_t globals = static_cast<int32_t>(Word(base));
  int32_t instance_vars = static_cast<int32_t>(Word(base + 4));
  if (instance_vars == 0) instance_vars = 2;
  const int32_t locals = static_cast<int32_t>(Word(base + 8));
  if (globals < 0 || instance_vars < 0 || locals < 0) {
    GameLoad_Error("VARI: negative variable counts (%d, %d, %d)", globals, instance_vars, locals);
    return false;
  }
  // The counts size the global object and every call's locals. Each variable
  // counted is named in the data (a text of two bytes at least), and a
  // global's slot is an id below the named variables' first.
  CodeLoadState& state = CodeLoad_State();
  const uint64_t nameable = state.size / 2;
  if (globals > VARIABLE_ID_NAMED_BASE || static_cast<uint64_t>(globals) > nameable ||
      static_cast<uint64_t>(instance_vars) > nameable || static_cast<uint64_t>(locals) > nameable) {
    GameLoad_Error("VARI: variable counts (%d, %d, %d) more than the data can name", globals, instance_vars, locals);
    return false;
  }
  state.global_count = globals;
  state.named_count = instance_vars;
  state.locals_slot_count = locals;
  Variable_SetGlobalCount(globals);
  Variable_InitTables(globals, static_cast<int32_t>((size - 12u + 19u) / 20u));

  uint32_t record = 0;
  for (uint64_t at = base + 12; at + 20 <= base + size; at += 20, ++record) {
    const uint32_t name_ref = Word(at);
    if (name_ref == 0) break;
    const char* name = RecordName("VARI", record, name_ref);
    if (name == nullptr) return false;
    const int32_t id = Variable_FindOrAddName(name);
    if (id < 0) return UnknownVariable(name);
    NoteApplicationSurfaceName(name, Word(at + 12), false);
    if (!PatchChain("VARI", name, ChainKind::kVariableNew, Word(at + 16), Word(at + 12), id)) {
      return false;
    }
  }
  return true;
}

bool VARI_LoadOld(uint32_t data_offset, uint32_t size) {
  TraceConsole->Output("VARI_Load()\n");
  if (!CheckChunk("VARI", data_offset, size)) return false;
  // A chunk below 32 bytes sizes the tables with (0, 0), as in the new
  // format; its records (at most two of 12 bytes) are still patched, because
  // an unpatched chain would leave distances where the interpreter reads ids.
  if (size < 32) Variable_InitTables(0, 0);
  CodeLoadState& state = CodeLoad_State();
  state.global_count = 0;
  state.named_count = 0;
  state.locals_slot_count = 0;
  return LoadOldRecords("VARI", data_offset, size, ChainKind::kVariableOld,
                        [](const char* name, int32_t* id) {
                          *id = Variable_Old_FindOrAdd(name);
                          return *id >= 0 || UnknownVariable(name);
                        });
}

bool VARI_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameHeader().new_format ? VARI_Load(data_offset, size) : VARI_LoadOld(data_offset, size);
}

bool FUNC_Load(uint32_t data_offset, uint32_t size) {
  if (!CheckChunk("FUNC", data_offset, size)) return false;
  if (size < 4) {
    GameLoad_Error("FUNC: the chunk is too short for its count");
    return false;
  }
  const uint64_t base = data_offset;
  const uint64_t end = base + size;
  const uint32_t count = Word(base);
  if (4 + uint64_t{count} * 12 > size) {
    GameLoad_Error("FUNC: %u records run past the end of the chunk", count);
    return false;
  }
  for (uint32_t r = 0; r < count; ++r) {
    const uint64_t record = base + 4 + 12ull * r;
    const char* name = RecordName("FUNC", r, Word(record));
    if (name == nullptr) return false;
    int32_t index = -1;
    if (!Function_FindIndex(name, &index) || index < 0) return UnknownFunction(name);
    NoteApplicationSurfaceName(name, Word(record + 4), true);
    if (!PatchChain("FUNC", name, ChainKind::kFunctionNew, Word(record + 8), Word(record + 4),
                    index)) {
      return false;
    }
  }
  const uint64_t rest = base + 4 + 12ull * count;
  if (rest < end) {
    const uint32_t after = Code_LoadLocalNames(static_cast<uint32_t>(rest));
    if (after == 0 || after > end) {
      GameLoad_Error("FUNC: the local-name tables at offset %llu do not lie inside the chunk",
                     static_cast<unsigned long long>(rest));
      return false;
    }
  }
  return true;
}

bool FUNC_LoadOld(uint32_t data_offset, uint32_t size) {
  return LoadOldRecords("FUNC", data_offset, size, ChainKind::kFunctionOld,
                        [](const char* name, int32_t* id) {
                          return (Function_FindIndex(name, id) && *id >= 0) ||
                                 UnknownFunction(name);
                        });
}

bool FUNC_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameHeader().new_format ? FUNC_Load(data_offset, size) : FUNC_LoadOld(data_offset, size);
}

bool GLOB_Load(uint32_t data_offset, uint32_t size) {
  if (!CheckChunk("GLOB", data_offset, size)) return false;
  const uint32_t count = size >= 4 ? Word(data_offset) : 0;
  if (size < 4 || 4 + uint64_t{count} * 4 > size || count > 0x7FFFFFFFu) {
    GameLoad_Error("GLOB: the list (%u entries) does not fit its %u bytes", count, size);
    return false;
  }
  std::vector<int32_t> indices(count);
  for (uint32_t i = 0; i < count; ++i) {
    indices[i] = static_cast<int32_t>(Word(uint64_t{data_offset} + 4 + 4ull * i));
  }
  Script_SetGlobalInit(indices.data(), static_cast<int32_t>(count));
  return true;
}
