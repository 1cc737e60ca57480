#include "engine/code_check.h"

#include <cstring>

#include "services/game_load_error.h"
#include "vm/bytecode.h"
#include "vm/bytecode_check.h"
#include "vm/code_load_state.h"

namespace {

// The bytecode of an entry: its start and length, the way the code objects
// read them. False when the header itself does not lie inside the file.
bool EntryBytecode(uint32_t entry, uint64_t* start, uint32_t* length) {
  const CodeLoadState& s = CodeLoad_State();
  if (!CodeLoad_ReadU32(uint64_t{entry} + 4, length)) return false;
  *start = uint64_t{entry} + 8;
  if (s.newer_layout) {
    int32_t relative = 0;
    if (!CodeLoad_Contains(uint64_t{entry} + 8, 12) ||
        !CodeLoad_ReadS32(uint64_t{entry} + 12, &relative)) {
      return false;
    }
    *start = static_cast<uint64_t>(static_cast<int64_t>(entry) + 12 + relative);
  }
  return true;
}

// Code entry i: its record, name reference and bytecode span; false after
// the load error when the entry does not lie inside the file.
bool ReadEntry(int32_t i, uint32_t* entry, uint32_t* name_ref, uint64_t* start, uint32_t* length) {
  if (!CodeLoad_CodeEntryOffset(i, entry) || !CodeLoad_ReadU32(*entry, name_ref) ||
      !EntryBytecode(*entry, start, length)) {
    GameLoad_Error("CODE: entry %d does not lie inside the file", i);
    return false;
  }
  return true;
}

}  // namespace

bool Code_CheckEntries() {
  const CodeLoadState& s = CodeLoad_State();
  if (s.compiled_code) return true;
  for (int32_t i = 0; i < s.code_count; ++i) {
    uint32_t entry = 0;
    uint32_t name_ref = 0;
    uint64_t start = 0;
    uint32_t length = 0;
    if (!ReadEntry(i, &entry, &name_ref, &start, &length)) return false;
    const char* name = name_ref != 0 ? CodeLoad_TextAt(name_ref) : "<unnamed>";
    if (name == nullptr) {
      GameLoad_Error("CODE: the name of entry %d (at %u) does not lie inside the file", i,
                     name_ref);
      return false;
    }
  }
  return true;
}

bool Code_CheckBytecode() {
  const CodeLoadState& s = CodeLoad_State();
  if (s.compiled_code || !vm::Bytecode_CheckEnabled()) return true;
  const vm::BytecodeLimits limits = vm::Bytecode_LoadedLimits();
  for (int32_t i = 0; i < s.code_count; ++i) {
    uint32_t entry = 0;
    uint32_t name_ref = 0;
    uint64_t start = 0;
    uint32_t length = 0;
    if (!ReadEntry(i, &entry, &name_ref, &start, &length)) return false;
    if (length > 0x7FFFFFFFu || !CodeLoad_Contains(start, length)) continue;
    uint32_t offset = 0;
    if (s.newer_layout && !CodeLoad_ReadU32(uint64_t{entry} + 16, &offset)) offset = 0;
    vm::BytecodeFault fault;
    if (!vm::Bytecode_Check(s.base + start, length, offset, limits, &fault)) {
      const char* name = name_ref != 0 ? CodeLoad_TextAt(name_ref) : nullptr;
      GameLoad_Error("CODE: code entry %s, offset %u: %s", name != nullptr ? name : "<unnamed>",
                     fault.offset, fault.message);
      return false;
    }
  }
  return true;
}
