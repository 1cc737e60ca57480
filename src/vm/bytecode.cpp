// Instruction-set queries shared by the decoder, the listing and gamekit.
#include "vm/bytecode.h"

#include <cstdio>

namespace vm {

// Answers queries about instruction words from the constant tables of bytecode.h, keeping no state
// of its own. The mnemonic formatter looks up the opcode's row first, then picks a sub-operation
// name or type suffixes.
const OpcodeInfo* Opcode_Find(uint8_t opcode) {
  for (const OpcodeInfo& info : kOpcodeTable) {
    if (info.opcode == opcode) return &info;
  }
  return nullptr;
}

const char* Extended_Name(int32_t op) {
  for (const ExtendedInfo& info : kExtendedTable) {
    if (info.op == op) return info.name;
  }
  return "break";
}

char* Instr_FormatMnemonic(uint32_t word, char* out, size_t size) {
  // With no room even for the terminator, out stays untouched.
  if (size == 0) return out;
  const uint8_t opcode = Instr_Opcode(word);
  const OpcodeInfo* info = Opcode_Find(opcode);
  if (info == nullptr) {
    std::snprintf(out, size, "op%02x", opcode);
    return out;
  }
  // Taken before the suffix switch, which would list every sub-operation as plain "break".
  if (opcode == OP_EXTENDED) {
    std::snprintf(out, size, "%s", Extended_Name(Instr_Immediate(word)));
    return out;
  }
  // 0x84 has bit 7 set and bit 5 clear, so type 15 turns "push.i" into "push.i.e".
  switch (Opcode_SuffixCount(opcode)) {
    case 1:
      std::snprintf(out, size, "%s%s", info->name, kTypeSuffix[Instr_Type1(word)]);
      break;
    case 2:
      std::snprintf(out, size, "%s%s%s", info->name, kTypeSuffix[Instr_Type1(word)],
                    kTypeSuffix[Instr_Type2(word)]);
      break;
    default:
      std::snprintf(out, size, "%s", info->name);
      break;
  }
  return out;
}

}  // namespace vm

uint32_t VM_OperandSize(uint32_t type) { return vm::kOperandSize[type & 15u]; }

// A string takes 8 bytes here but 4 as an operand; type is not masked, so 16 and above give 0.
uint32_t VM_StackSlotSize(uint32_t type) {
  switch (type) {
    case vm::TYPE_DOUBLE:
    case vm::TYPE_LONG:
    case vm::TYPE_STRING:
      return 8;
    case vm::TYPE_FLOAT:
    case vm::TYPE_INT:
    case vm::TYPE_BOOL:
      return 4;
    case vm::TYPE_VARIABLE:
      return 16;
    default:
      return 0;
  }
}
