// The record the data-file loader fills (see code_load_state.h).
#include "vm/code_load_state.h"

#include <cstring>

namespace {
CodeLoadState g_code_load_state;
}

CodeLoadState& CodeLoad_State() { return g_code_load_state; }

// Assigns in place, so references from CodeLoad_State stay valid; the data block itself is not
// freed.
void CodeLoad_Reset() { g_code_load_state = CodeLoadState{}; }

bool CodeLoad_Contains(uint64_t offset, uint64_t length) {
  const CodeLoadState& s = g_code_load_state;
  // Without this test an empty range at offset 0 would pass while no block is loaded.
  if (s.base == nullptr) return false;
  // Subtracting after the first test cannot wrap, whereas offset + length could. With size 100,
  // offset 98 and length 4, 4 <= 2 fails.
  return offset <= s.size && length <= s.size - offset;
}

bool CodeLoad_ReadU32(uint64_t offset, uint32_t* out) {
  if (!CodeLoad_Contains(offset, 4)) return false;
  // Copied bytewise because file offsets need not be aligned.
  std::memcpy(out, g_code_load_state.base + offset, 4);
  return true;
}

bool CodeLoad_ReadU16(uint64_t offset, uint16_t* out) {
  if (!CodeLoad_Contains(offset, 2)) return false;
  std::memcpy(out, g_code_load_state.base + offset, 2);
  return true;
}

bool CodeLoad_ReadS32(uint64_t offset, int32_t* out) {
  if (!CodeLoad_Contains(offset, 4)) return false;
  std::memcpy(out, g_code_load_state.base + offset, 4);
  return true;
}

const char* CodeLoad_TextAt(uint64_t offset) {
  const CodeLoadState& s = g_code_load_state;
  if (!CodeLoad_Contains(offset, 1)) return nullptr;
  const char* text = reinterpret_cast<const char*>(s.base + offset);
  // The search stops at the block's end, so unterminated text gives null instead of a read past
  // it.
  if (std::memchr(text, 0, s.size - offset) == nullptr) return nullptr;
  return text;
}

bool CodeLoad_CodeEntryOffset(int32_t index, uint32_t* out) {
  const CodeLoadState& s = g_code_load_state;
  if (index < 0 || index >= s.code_count) return false;
  // Widened to 64 bits before adding, so a large table offset cannot wrap. Index 3 of a table at
  // 100 reads offset 112.
  return CodeLoad_ReadU32(uint64_t{s.code_table} + 4u * static_cast<uint64_t>(index), out);
}

bool CodeLoad_StringEntry(int32_t index, const char** text, uint32_t* length) {
  const CodeLoadState& s = g_code_load_state;
  if (index < 0 || index >= s.string_count) return false;
  uint32_t entry = 0;
  uint32_t len = 0;
  if (!CodeLoad_ReadU32(uint64_t{s.string_table} + 4u * static_cast<uint64_t>(index), &entry))
    return false;
  if (!CodeLoad_ReadU32(entry, &len)) return false;
  // Both outputs are written only after this last check, so a failure leaves them untouched.
  if (!CodeLoad_Contains(static_cast<uint64_t>(entry) + 4, len)) return false;
  *text = reinterpret_cast<const char*>(g_code_load_state.base + entry + 4);
  *length = len;
  return true;
}
