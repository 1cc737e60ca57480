// The old-format opcode renumbering. See bytecode_upgrade.h.
#include "engine/bytecode_upgrade.h"

#include <cstring>

#include "services/game_header.h"
#include "services/game_load_error.h"
#include "vm/bytecode.h"
#include "vm/code_load_state.h"

namespace {

// Turns old-format bytecode into the current opcode numbering, in place. Bytecode_UpgradeAll goes
// through the CODE list twice: the first pass only measures instructions against each entry's
// length, the second hands each entry to Bytecode_UpgradeRange. That steps from word to word, and
// Bytecode_UpgradeWord maps each through the table. A rewrite must happen once only, since the
// table applied again would move an opcode on (1 to 5, then 5 to 9).
constexpr uint8_t kNewOpcode[32] = {
    0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31,
};
constexpr uint32_t kComparisonOpcode = 21;
constexpr uint32_t kOperandFlag = 0x40000000u;

// Copying through memcpy allows a word at any alignment.
uint32_t Load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

uint8_t Bytecode_NewOpcode(uint32_t old_opcode) { return kNewOpcode[old_opcode & 31u]; }

uint32_t Bytecode_UpgradeWord(uint32_t word) {
  const uint32_t opcode_byte = word >> 24;
  const uint32_t renumbered = Bytecode_NewOpcode(opcode_byte & 31u);
  uint32_t out = (word & 0xE0FFFFFFu) | (renumbered << 24);
  if (renumbered == kComparisonOpcode) {
    // The six old comparisons share one opcode, so the kind must be kept here: 0x13000000 (old
    // opcode 19) becomes 0x15000300, kind 3.
    out = (out & 0xFFFF00FFu) | (((opcode_byte - 16u) & 0xFFu) << 8);
  }
  return out;
}

uint32_t Bytecode_InstructionLength(uint32_t word) {
  // Reads only bit 30 and bits 16 to 19, which the renumbering keeps, so a word gives the same
  // length before and after its rewrite.
  if ((word & kOperandFlag) == 0) return 4;
  return 4 + VM_OperandSize((word >> 16) & 0xFu);
}

uint32_t Bytecode_NextInstruction(const uint8_t* code, uint32_t offset) {
  return offset + Bytecode_InstructionLength(Load(code + offset));
}

uint32_t Bytecode_UpgradeInstruction(uint8_t* code, uint32_t offset) {
  const uint32_t word = Load(code + offset);
  Store(code + offset, Bytecode_UpgradeWord(word));
  return offset + Bytecode_InstructionLength(word);
}

bool Bytecode_UpgradeRange(uint8_t* code, uint32_t length) {
  // 64 bits wide, so that the sums below cannot wrap when length is near the 32-bit limit.
  uint64_t at = 0;
  while (at < length) {
    if (at + 4 > length) return false;
    const uint32_t word = Load(code + at);
    if (at + Bytecode_InstructionLength(word) > length) return false;
    at = Bytecode_UpgradeInstruction(code, static_cast<uint32_t>(at));
  }
  return true;
}

bool Bytecode_UpgradeAll(uint32_t data_offset, uint32_t size) {
  if (GameHeader().bytecode_version >= kBytecodeVersionNewFormat) return true;
  if (!CodeLoad_Contains(data_offset, size) || size < 4) {
    GameLoad_Error("CODE: the chunk (offset %u, size %u) lies outside the data or is too short",
                   data_offset, size);
    return false;
  }
  uint32_t count = 0;
  CodeLoad_ReadU32(data_offset, &count);
  // In 32 bits a count of 0x40000000 would multiply to 0 and pass.
  if (4 + uint64_t{count} * 4 > size) {
    GameLoad_Error("CODE: %u entries run past the end of the chunk", count);
    return false;
  }
  // Every entry is checked before any bytecode is rewritten, so a corrupt
  // list leaves the block as it was.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t entry = 0;
      CodeLoad_ReadU32(uint64_t{data_offset} + 4 + 4ull * i, &entry);
      if (entry == 0) continue;
      uint32_t length = 0;
      if (!CodeLoad_ReadU32(uint64_t{entry} + 4, &length) ||
          !CodeLoad_Contains(uint64_t{entry} + 8, length)) {
        GameLoad_Error("CODE: entry %u (offset 0x%X) or its bytecode lies outside the data", i,
                       entry);
        return false;
      }
      uint8_t* code = CodeLoad_State().base + entry + 8;
      if (pass == 0) {
        uint64_t at = 0;
        while (at < length) {
          // With fewer than 4 bytes left no word is read; the step of 4 then overshoots and is
          // reported, as at 8 of 10 bytes.
          const uint32_t word = at + 4 <= length ? Load(code + at) : 0;
          const uint64_t next = at + (at + 4 <= length ? Bytecode_InstructionLength(word) : 4);
          if (next > length) {
            GameLoad_Error("CODE: entry %u: the instruction at +%u runs past its %u bytes", i,
                           static_cast<uint32_t>(at), length);
            return false;
          }
          at = next;
        }
      } else {
        // The result can be ignored because pass 0 has already walked these same lengths.
        Bytecode_UpgradeRange(code, length);
      }
    }
  }
  return true;
}
