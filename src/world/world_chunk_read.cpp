/*
 * Reads words at absolute file offsets and reports a failed read through GameLoad_Error, so
 * callers need just pass the false on. ReadActionCode builds on these reads, following an action
 * list to its first action and that action's code index, and leaves the new CCode to the caller.
 */
#include "world/world_chunk_read.h"

#include "services/game_load_error.h"
#include "vm/code.h"
#include "vm/code_load_state.h"

namespace world_chunk {

bool ReadU32(const char* what, uint64_t offset, uint32_t* out) {
  if (CodeLoad_ReadU32(offset, out)) return true;
  GameLoad_Error("%s: a record at offset %llu does not lie inside the file", what,
                 static_cast<unsigned long long>(offset));
  return false;
}

// On failure *out keeps its old value.
bool ReadS32(const char* what, uint64_t offset, int32_t* out) {
  uint32_t word = 0;
  if (!ReadU32(what, offset, &word)) return false;
  *out = static_cast<int32_t>(word);
  return true;
}

bool ReadActionCode(const char* what, uint32_t action_list, CCode** code) {
  *code = nullptr;
  uint32_t count = 0;
  if (!ReadU32(what, action_list, &count)) return false;
  if (count == 0) return true;
  uint32_t action = 0;
  int32_t index = -1;
  // For a list at 1000 the action offset is read at 1004; if that is 2000, the index is read at
  // 2032. Widening to 64 bits first keeps the sums from wrapping.
  if (!ReadU32(what, uint64_t{action_list} + 4, &action) || !ReadS32(what, uint64_t{action} + 32, &index)) {
    return false;
  }
  if (index == -1) return true;
  const CodeLoadState& load = CodeLoad_State();
  // When the game carries no code, the index is accepted without a range check.
  if (!load.bytecode_present && !load.compiled_code) return true;
  const int32_t entries = load.compiled_code ? load.routine_count : load.code_count;
  if (index < 0 || index >= entries) {
    GameLoad_Error("%s: code entry %d does not exist (%d entries)", what, index, entries);
    return false;
  }
  *code = new CCode(index);
  return true;
}

}  // namespace world_chunk
