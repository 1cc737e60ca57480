// gamekit's loader-state helper: builds, in memory, what the game data
// loader leaves for the interpreter, so tests can run assembled code.
//
// A LoaderState resets the engine's interpreter-side state on construction
// (name tables created, so runtime and interpreter errors are thrown as
// ZZKZLException rather than ending the process; built-in variables
// registered; the global object made), collects code blocks and strings, and
// on Commit() writes one data block holding the code chunk's entries (the
// newer layout by default), the bytecode, the string table and the
// local-name table, points the loader state at it and makes a CCode per
// entry. The destructor deletes the code objects and resets the state,
// name tables and built-in rows included (no game's names are loaded after).
//
// Variable names are resolved while assembling, as the loader resolves the
// data file's variable chunk (Variable_FindOrAddName): the operands hold
// ids, not chains.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gamekit/assembler.h"

class CCode;
class CScriptObject;

namespace gamekit {

struct LoaderOptions {
  int32_t global_count = 0;       // declared globals (slots 0 .. n-1 of the global object)
  int32_t locals_slot_count = 8;  // the variable chunk's locals slot count (above 0)
  bool newer_layout = true;       // the code-entry layout
  bool copy_on_write = true;      // the arrays' copy-on-write mode
};

// One code entry's header fields (newer layout).
struct EntryOptions {
  uint16_t locals = 0;       // number of locals
  uint16_t args = 0;         // declared argument count (bits 0-12)
  uint16_t arg_flags = 0;    // bits 13-15 of the argument word, as a 3-bit value
  bool static_mark = false;  // the top bit of the code index (owns a static struct)
};

class LoaderState : public AsmContext {
 public:
  explicit LoaderState(const LoaderOptions& options = {});
  ~LoaderState() override;
  LoaderState(const LoaderState&) = delete;
  LoaderState& operator=(const LoaderState&) = delete;

  // Declares a global variable (before any code that names it): its id is its
  // slot in the global object.
  int32_t DeclareGlobal(const std::string& name);

  // Assembles a block of bytecode; returns its number. The block's first code
  // entry (named `name`, entry offset 0) is added with it; returns that
  // entry's code index through *code_index when asked.
  int32_t AddBlock(const std::string& name, std::string_view source, const EntryOptions& entry = {},
                   int32_t* code_index = nullptr);
  // Adds a further code entry into an existing block, starting at a label.
  int32_t AddEntry(int32_t block, const std::string& name, const std::string& label,
                   const EntryOptions& entry = {});
  // Shorthand: a block with one entry; returns the entry's code index.
  int32_t AddCode(const std::string& name, std::string_view source, const EntryOptions& entry = {});

  // Writes the data block and fills the loader state; makes the code objects.
  void Commit();

  // After Commit: the code object of a code index, the block's assembly.
  CCode* Code(int32_t code_index) const;
  const AsmResult& Block(int32_t block) const { return blocks_.at(block).asm_result; }
  CScriptObject* GlobalObject() const { return global_; }
  // The data block (for tests that patch bytecode) and a block's offset in it.
  uint8_t* Data() { return data_.data(); }
  size_t DataSize() const { return data_.size(); }
  uint32_t BlockOffset(int32_t block) const { return blocks_.at(block).offset; }
  uint32_t LocalNamesOffset() const { return local_names_offset_; }

  // AsmContext.
  int32_t VariableId(const std::string& name) override;
  int32_t StringIndex(const std::string& text) override;

 private:
  struct BlockData {
    std::string name;
    AsmResult asm_result;
    uint32_t offset = 0;
  };
  struct Entry {
    std::string name;
    int32_t block = 0;
    int32_t start = 0;
    EntryOptions options;
  };

  LoaderOptions options_;
  std::vector<BlockData> blocks_;
  std::vector<Entry> entries_;
  std::vector<std::string> strings_;
  std::vector<uint8_t> data_;
  std::vector<CCode*> codes_;
  uint32_t local_names_offset_ = 0;
  CScriptObject* global_ = nullptr;
  bool committed_ = false;
};

// Resets every piece of engine state the interpreter touches (what
// LoaderState does on construction and destruction).
void ResetInterpreterState();

}  // namespace gamekit
