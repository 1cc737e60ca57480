#include "engine/code_check.h"

#include <cstring>

#include "services/game_load_error.h"
#include "vm/bytecode.h"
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

// Every push.s of the bytecode names a string-table entry.
bool CheckStringPushes(int32_t index, const char* name, const uint8_t* code, uint32_t length) {
  const int32_t strings = CodeLoad_State().string_count;
  const uint32_t end = length & ~3u;
  for (uint32_t o = 0; o < end;) {
    uint32_t word = 0;
    std::memcpy(&word, code + o, 4);
    const uint32_t size = vm::Instr_Length(word);
    if (!vm::Instr_IsBranchForm(word) && vm::Instr_HasOperand(word) &&
        vm::Instr_Handler(word) == vm::H_PUSH && vm::Instr_Type1(word) == vm::TYPE_STRING &&
        o + size <= end) {
      int32_t string = 0;
      std::memcpy(&string, code + o + 4, 4);
      if (string < 0 || string >= strings) {
        GameLoad_Error("CODE: %s (entry %d) pushes string %d at offset %u; the file has %d strings",
                       name, index, string, o, strings);
        return false;
      }
    }
    o += size;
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
    if (!CodeLoad_CodeEntryOffset(i, &entry) || !CodeLoad_ReadU32(entry, &name_ref) ||
        !EntryBytecode(entry, &start, &length)) {
      GameLoad_Error("CODE: entry %d does not lie inside the file", i);
      return false;
    }
    const char* name = name_ref != 0 ? CodeLoad_TextAt(name_ref) : "<unnamed>";
    if (name == nullptr) {
      GameLoad_Error("CODE: the name of entry %d (at %u) does not lie inside the file", i,
                     name_ref);
      return false;
    }
    // Bytecode outside the file is never run (its code object gets none).
    if (length > 0x7FFFFFFFu || !CodeLoad_Contains(start, length)) continue;
    if (!CheckStringPushes(i, name, s.base + start, length)) return false;
  }
  return true;
}
