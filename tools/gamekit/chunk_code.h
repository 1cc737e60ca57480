// gamekit's builders of the code chunks: CODE (bytecode from assembly
// listings, with the occurrence chains of every variable and function
// reference), VARI, FUNC (with the local-name tables), SCPT, GLOB and KZEN.
//
// A CodeSet assembles listings as they are added (string constants are
// pooled in the writer's STRG pool then, so add code before the STRG chunk
// is written). Names in variable references and "call.i NAME argc" are not
// resolved: the CODE chunk holds chains, and the VARI and FUNC records name
// the first occurrence, as a data file does. The loader resolves them.
//
// New format (bytecode version 15 and higher): VARI records of 20 bytes
// whose chain starts at the instruction word, operand words holding
// (kind bits 28-31) | 28-bit distance; FUNC records whose chain runs over
// the operand words, each holding the whole distance; code entries of the
// newer layout (several entries may share one block). Old format: VARI and
// FUNC records of 12 bytes, chains from instruction to instruction, and
// code entries {name, length, bytecode} in the old opcode numbering.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gamekit/assembler.h"
#include "gamekit/data_writer.h"

namespace gamekit {

// A further code entry inside a block (a function defined in a script).
struct SubEntryDesc {
  std::string name;
  std::string label;  // where it starts executing
  uint16_t locals = 0;
  uint16_t args = 0;
  uint16_t arg_flags = 0;  // bits 13-15 of the argument word, as 0-7
};

// A block of bytecode and its first code entry (entry offset 0).
struct CodeBlockDesc {
  std::string name;
  std::string listing;
  int32_t locals = -1;  // -1: the number of local names the listing uses
  uint16_t args = 0;
  uint16_t arg_flags = 0;
  std::vector<SubEntryDesc> entries;
};

// The VARI header words; -1 takes the number of variable records.
struct VariCounts {
  int32_t globals = -1;
  int32_t instance_vars = -1;
  int32_t locals = 8;
};

class CodeSet {
 public:
  CodeSet(DataWriter& w, bool new_format);

  // Assembles a block; returns the code index of its first entry. Throws
  // AsmError (bad listing) or WriterError (duplicate name, old format with
  // sub entries).
  int32_t Add(const CodeBlockDesc& block);
  // The code index of an entry name; -1 when none.
  int32_t IndexOf(const std::string& entry_name) const;
  int32_t EntryCount() const { return static_cast<int32_t>(entries_.size()); }
  const AsmResult& Block(int32_t block) const { return blocks_.at(block).asm_result; }
  // Variable and function names in first-reference order.
  const std::vector<std::string>& VariableNames() const { return var_names_; }
  const std::vector<std::string>& FunctionNames() const { return func_names_; }

  // The chunks. WriteCode first (VARI and FUNC records point into it).
  void WriteCode();
  void WriteVari(const VariCounts& counts = {});
  void WriteFunc();
  // A label at the instruction of block `block` at byte `offset` (after
  // WriteCode): "code:<block>" + offset.
  uint32_t InstructionOffset(int32_t block, int32_t offset) const;

  // AsmContext of the assembly (placeholders; the names are recorded).
 private:
  struct BlockData {
    std::string name;
    AsmResult asm_result;
    uint32_t file_offset = 0;  // of the first bytecode word, after WriteCode
  };
  struct Entry {
    std::string name;
    int32_t block = 0;
    int32_t start = 0;
    uint16_t locals = 0, args = 0, arg_flags = 0;
  };
  struct Occurrence {
    int32_t block;
    int32_t offset;  // byte offset of the instruction in its block
  };
  DataWriter& w_;
  bool new_format_;
  bool code_written_ = false;
  std::vector<BlockData> blocks_;
  std::vector<Entry> entries_;
  std::vector<std::string> var_names_, func_names_;
  std::map<std::string, std::vector<Occurrence>> var_refs_, func_refs_;
};

// SCPT: a list of records {u32 name, u32 code index (bit 31: owns a static
// struct)}; a negative code index leaves the slot empty (offset 0).
struct ScriptDesc {
  std::string name;
  int32_t code_index = -1;
  bool static_mark = false;
};
void WriteScpt(DataWriter& w, const std::vector<ScriptDesc>& scripts);

// GLOB / KZEN: u32 count, count u32 code indices.
void WriteCodeIndexList(DataWriter& w, const char* id, const std::vector<int32_t>& code_indices);

// The old opcode numbering of a current instruction word (the inverse of the
// loader's upgrade table); throws WriterError for opcodes the old numbering
// does not have.
uint32_t Bytecode_DowngradeWord(uint32_t word);

}  // namespace gamekit
