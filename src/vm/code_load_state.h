// The state the game data loader leaves for the interpreter: where the loaded
// data file lies, the code chunk's entry table, the string table, the variable
// chunk's header values, the layout flags and the debug data.
//
// The engine's loader (services/game_data.h: VeskerLoadGame, Code_Load) fills it
// from a data file; tests and tools/gamekit may also fill it directly.
//
// Offsets are byte offsets into the data block [base, base + size). Nothing
// here is trusted: readers go through CodeLoad_ReadU32 and friends, which
// check every offset against the block.
#pragma once

#include <cstddef>
#include <cstdint>

// A compiled routine of the compiled-code form of a game: {name, routine}.
struct CompiledRoutineRecord {
  const char* name;
  void* routine;
};

struct CodeLoadState {
  // A code chunk was found / the program runs compiled routines.
  bool bytecode_present = false;
  bool compiled_code = false;
  const CompiledRoutineRecord* routines = nullptr;
  int32_t routine_count = 0;

  // The newer code-entry layout (locals count, argument word, relative
  // bytecode offset and entry offset in every entry header).
  bool newer_layout = true;

  // The loaded data block (writable: the loader patches operands into it and
  // the debugger patches breakpoints).
  uint8_t* base = nullptr;
  size_t size = 0;

  // Code chunk: count and the offset of a table of count u32 file offsets.
  int32_t code_count = 0;
  uint32_t code_table = 0;

  // String table: count and the offset of a table of count u32 file offsets,
  // each leading to {u32 length, text}.
  int32_t string_count = 0;
  uint32_t string_table = 0;

  // Variable chunk header values.
  int32_t global_count = 0;
  int32_t named_count = 0;
  int32_t locals_slot_count = 0;

  // The header version flag (major version above 1).
  bool header_version_flag = true;

  // Debug data. sources[i]: the source text of code index i (null: none).
  // debug_index[i]: the debug index of code index i; line_tables[d]: a line
  // table {u32 word count n, n/2 pairs {s32 offset, s32 position}} or null.
  const char* const* sources = nullptr;
  int32_t source_count = 0;
  const int32_t* debug_index = nullptr;
  int32_t debug_index_count = 0;
  const uint8_t* const* line_tables = nullptr;
  int32_t line_table_count = 0;

  // The debugger's expression string table (type 7 constants).
  const char* const* debug_strings = nullptr;
  int32_t debug_string_count = 0;
};

// The process's one record.
CodeLoadState& CodeLoad_State();
// Back to the empty state (no data, no code).
void CodeLoad_Reset();

// Checked reads of the loaded block: false (and *out untouched) when the bytes
// do not lie inside it.
bool CodeLoad_ReadU32(uint64_t offset, uint32_t* out);
bool CodeLoad_ReadU16(uint64_t offset, uint16_t* out);
bool CodeLoad_ReadS32(uint64_t offset, int32_t* out);
// True when [offset, offset + length) lies inside the block.
bool CodeLoad_Contains(uint64_t offset, uint64_t length);
// The zero-terminated text at an offset, or null when the offset is outside
// the block or no terminator follows inside it.
const char* CodeLoad_TextAt(uint64_t offset);
// The file offset of code entry i, or false.
bool CodeLoad_CodeEntryOffset(int32_t index, uint32_t* out);
// String-table entry i: its text (not necessarily terminated) and length, or
// false when the entry does not lie inside the block.
bool CodeLoad_StringEntry(int32_t index, const char** text, uint32_t* length);
