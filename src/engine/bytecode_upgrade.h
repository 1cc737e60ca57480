// The old-format bytecode rewrite: files of bytecode version 14 and below use
// an older opcode numbering; at load every instruction word is renumbered in
// place to the interpreter's numbering.
//
// The five opcode bits 24 to 28 go through a 32-entry table, bits 29 to 31
// are kept; old opcodes 17 to 22 all become the comparison (21) with the
// comparison kind (old opcode byte - 16) in bits 8 to 15. An instruction is 4
// bytes plus its operand (8 bytes for types 0 and 3, 4 for 1, 2, 4, 5, 6,
// none for other types, when bit 30 is set); the walk uses the word as stored
// in the file.
#pragma once

#include <cstdint>

// The new opcode number (0 .. 31) of an old five-bit opcode (0 .. 31).
uint8_t Bytecode_NewOpcode(uint32_t old_opcode);
// An old instruction word in the new numbering (the operand bits unchanged).
uint32_t Bytecode_UpgradeWord(uint32_t word);
// The length in bytes of the instruction whose word this is (4 + operand).
uint32_t Bytecode_InstructionLength(uint32_t word);

// The offset after the instruction at `offset` of `code`.
uint32_t Bytecode_NextInstruction(const uint8_t* code, uint32_t offset);
// Rewrites the instruction word at `offset` of `code` in place and returns
// the offset of the next instruction.
uint32_t Bytecode_UpgradeInstruction(uint8_t* code, uint32_t offset);
// Rewrites every instruction of [code, code + length). False (words after the
// fault untouched) when the last instruction runs past the end.
bool Bytecode_UpgradeRange(uint8_t* code, uint32_t length);

// The dispatcher's CODE step: for old-format files (header bytecode version
// 14 and below) every entry {u32 name, u32 length, bytecode} of the CODE list
// is rewritten; new-format files are left as they are. False, through
// GameLoad_Error, when the list, an entry or its bytecode lies outside the
// block or an instruction runs past its entry.
bool Bytecode_UpgradeAll(uint32_t data_offset, uint32_t size);
