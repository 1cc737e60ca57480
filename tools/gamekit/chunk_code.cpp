/*
 * Collects assembled code blocks and writes them as the CODE, VARI and FUNC chunks, in a newer
 * layout where entries can share a block or an older one with one entry per block. Adding a block
 * assembles it and records where each variable and function name occurs. Writing CODE fixes the
 * file offsets and links the occurrences of each name into a chain of distances held in the
 * operands; VARI and FUNC then store each chain's length and start. So all code must be added
 * before CODE is written, and CODE must come before the other two. Two separate functions write
 * script records and plain lists of code indices.
 */
#include "gamekit/chunk_code.h"

#include <algorithm>
#include <cstdio>

#include "vm/bytecode.h"

namespace gamekit {
namespace {

using namespace vm;

// Names are recorded by the assembler; the operands get placeholders that
// the chains overwrite.
class ChainContext : public AsmContext {
 public:
  explicit ChainContext(DataWriter& w) : w_(w) {}
  int32_t VariableId(const std::string&) override { return 0; }
  // Strings have no chain: their operand is final as soon as the listing is assembled.
  int32_t StringIndex(const std::string& text) override { return w_.StringIndex(text); }
  // Returns 0 and not -1, which would mean that the name resolves nowhere.
  int32_t FunctionId(const std::string&) override { return 0; }

 private:
  DataWriter& w_;
};

std::string BlockLabel(int32_t block) { return "code:block" + std::to_string(block); }
std::string EntryLabel(int32_t entry) { return "code:entry" + std::to_string(entry); }

// Keeps the order of first use, which becomes the order of the VARI and FUNC records.
void AddName(std::vector<std::string>& order, const std::string& name) {
  if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
}

}  // namespace

// Renumbers the low five bits of the opcode byte; the top three bits and the rest of the word
// stay. The single newer comparison opcode, 21, splits into 17 to 22 by its kind in bits 8 to 15,
// which is why its neighbours shift down by 4 or up by 1. For example, 0x15220300 has kind 3 and
// becomes 0x13220300. Opcodes 1 to 4 and 30 have no counterpart and throw.
uint32_t Bytecode_DowngradeWord(uint32_t word) {
  const uint32_t op5 = (word >> 24) & 31u;
  uint32_t old = 0;
  if (op5 == 0) {
    old = 0;
  } else if (op5 >= 5 && op5 <= 20) {
    old = op5 - 4;
  } else if (op5 == 21) {
    const uint32_t kind = (word >> 8) & 0xFFu;
    if (kind < 1 || kind > 6) throw WriterError("gamekit: comparison kind has no old opcode");
    old = 16 + kind;
  } else if (op5 >= 22 && op5 <= 29) {
    old = op5 + 1;
  } else if (op5 == 31) {
    old = 31;
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "gamekit: opcode 0x%02X has no old numbering", word >> 24);
    throw WriterError(text);
  }
  return (word & ~(31u << 24)) | (old << 24);
}

CodeSet::CodeSet(DataWriter& w, bool new_format) : w_(w), new_format_(new_format) {}

// Returns the index of the block's main entry. Its sub-entries take the indices right after it, so
// a block with two of them added first gives entries 0, 1 and 2.
int32_t CodeSet::Add(const CodeBlockDesc& desc) {
  if (code_written_) throw WriterError("gamekit: code added after the CODE chunk");
  if (IndexOf(desc.name) >= 0) throw WriterError("gamekit: code entry '" + desc.name + "' twice");
  if (!new_format_ && !desc.entries.empty()) {
    throw WriterError("gamekit: old-format code entries cannot share a block ('" + desc.name + "')");
  }
  ChainContext context(w_);
  BlockData block;
  block.name = desc.name;
  try {
    block.asm_result = Assemble(desc.listing, context);
  } catch (const AsmError& e) {
    // The assembler's message names only the line, so the code entry's name is put in front.
    throw AsmError("code '" + desc.name + "': " + e.what());
  }
  const int32_t number = static_cast<int32_t>(blocks_.size());
  Entry first;
  first.name = desc.name;
  first.block = number;
  // A negative count asks for the number of local names that the assembler saw in the listing.
  first.locals = static_cast<uint16_t>(desc.locals >= 0 ? desc.locals
                                                        : static_cast<int32_t>(block.asm_result.locals.size()));
  first.args = desc.args;
  first.arg_flags = desc.arg_flags;
  std::vector<Entry> more;
  for (const SubEntryDesc& sub : desc.entries) {
    if (IndexOf(sub.name) >= 0 || sub.name == desc.name) {
      throw WriterError("gamekit: code entry '" + sub.name + "' twice");
    }
    Entry e;
    e.name = sub.name;
    e.block = number;
    e.start = block.asm_result.Label(sub.label);
    e.locals = sub.locals;
    e.args = sub.args;
    e.arg_flags = sub.arg_flags;
    more.push_back(e);
  }
  for (const AsmReference& r : block.asm_result.variable_refs) {
    if (!new_format_) {
      // The operand is the word after the instruction: byte offset 8 is word 2, so its operand is
      // word 3. The older layout uses bit 28 as part of the chain distance, so a write-reference
      // mark there would be overwritten.
      const uint32_t operand = block.asm_result.words.at(static_cast<size_t>(r.offset / 4 + 1));
      if ((operand & VARREF_WRITE_REF) != 0) {
        throw WriterError("gamekit: old-format variable references have no write-reference bit");
      }
    }
    AddName(var_names_, r.name);
    // Blocks are laid out in the order added and the references come in instruction order, so each
    // list runs in ascending file offsets, and the chain distances are never negative.
    var_refs_[r.name].push_back({number, r.offset});
  }
  for (const AsmReference& r : block.asm_result.function_refs) {
    AddName(func_names_, r.name);
    func_refs_[r.name].push_back({number, r.offset});
  }
  blocks_.push_back(std::move(block));
  entries_.push_back(first);
  const int32_t index = static_cast<int32_t>(entries_.size() - 1);
  for (const Entry& e : more) entries_.push_back(e);
  return index;
}

int32_t CodeSet::IndexOf(const std::string& entry_name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == entry_name) return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t CodeSet::InstructionOffset(int32_t block, int32_t offset) const {
  if (!code_written_) throw WriterError("gamekit: instruction offsets before the CODE chunk");
  return blocks_.at(static_cast<size_t>(block)).file_offset + static_cast<uint32_t>(offset);
}

void CodeSet::WriteCode() {
  if (code_written_) throw WriterError("gamekit: CODE written twice");
  const uint32_t n = static_cast<uint32_t>(entries_.size());
  const uint32_t data = w_.BeginChunk("CODE");
  // Layout first: the table, then (newer layout) the blocks and the entry
  // headers, or (older layout) one {name, length, bytecode} per entry.
  uint32_t at = data + 4 + 4 * n;
  for (BlockData& b : blocks_) {
    if (!new_format_) at += 8;
    b.file_offset = at;
    at += static_cast<uint32_t>(b.asm_result.words.size() * 4);
  }
  // Set before the chains are built, because InstructionOffset refuses to answer until the layout
  // is known.
  code_written_ = true;

  // The occurrence chains, written into copies of the words.
  std::vector<std::vector<uint32_t>> words;
  for (const BlockData& b : blocks_) words.push_back(b.asm_result.words);
  auto operand = [&](const Occurrence& o) -> uint32_t& {
    return words.at(static_cast<size_t>(o.block)).at(static_cast<size_t>(o.offset / 4 + 1));
  };
  for (const auto& [name, list] : var_refs_) {
    for (size_t k = 0; k < list.size(); ++k) {
      const uint32_t here = InstructionOffset(list[k].block, list[k].offset);
      // Each operand holds the distance to the next use of the name, and the last holds 0. Uses at
      // 100, 140 and 200 give 40, 60 and 0.
      const uint32_t next = k + 1 < list.size() ? InstructionOffset(list[k + 1].block, list[k + 1].offset) : here;
      const uint32_t distance = next - here;
      uint32_t& word = operand(list[k]);
      // Only the low 28 bits, or 29 in the older layout, take the distance; the flag bits above
      // them come from the assembler and must survive.
      word = new_format_ ? (word & 0xF0000000u) | (distance & 0x0FFFFFFFu)
                         : (word & 0xE0000000u) | (distance & 0x1FFFFFFFu);
    }
  }
  for (const auto& [name, list] : func_refs_) {
    for (size_t k = 0; k < list.size(); ++k) {
      const uint32_t here = InstructionOffset(list[k].block, list[k].offset);
      const uint32_t next = k + 1 < list.size() ? InstructionOffset(list[k + 1].block, list[k + 1].offset) : here;
      operand(list[k]) = next - here;  // operand to operand, or instruction to instruction
    }
  }
  // Runs on the copies, so the assembled blocks keep the newer numbering. The length is taken
  // before the word is renumbered, and stepping by it leaves operand words alone, which could
  // otherwise be mistaken for opcodes.
  if (!new_format_) {
    for (auto& block_words : words) {
      for (size_t i = 0; i < block_words.size();) {
        const uint32_t len = Instr_Length(block_words[i]) / 4;
        block_words[i] = Bytecode_DowngradeWord(block_words[i]);
        i += len;
      }
    }
  }

  w_.U32(n);
  if (new_format_) {
    for (uint32_t i = 0; i < n; ++i) w_.Ref(EntryLabel(static_cast<int32_t>(i)));
    for (size_t b = 0; b < blocks_.size(); ++b) {
      w_.Label(BlockLabel(static_cast<int32_t>(b)));
      for (uint32_t word : words[b]) w_.U32(word);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const Entry& e = entries_[i];
      const BlockData& b = blocks_[static_cast<size_t>(e.block)];
      w_.Label(EntryLabel(static_cast<int32_t>(i)));
      w_.StringRef(e.name);
      w_.U32(static_cast<uint32_t>(b.asm_result.words.size() * 4));
      w_.U16(e.locals);
      // The argument count takes the low 13 bits and the flags the top 3: 2 arguments with flags 1
      // give 0x2002.
      w_.U16(static_cast<uint16_t>((e.args & 0x1FFFu) | ((e.arg_flags & 7u) << 13)));
      // The distance runs from this word's own position back to the block, so it is negative: a
      // block at 100 seen from 160 gives -60. The 64-bit operands keep the subtraction from
      // wrapping as unsigned.
      w_.I32(static_cast<int32_t>(int64_t{b.file_offset} - int64_t{w_.Offset()}));
      w_.U32(static_cast<uint32_t>(e.start));
    }
  } else {
    // One entry per block: the table's offsets lead to the entries.
    for (size_t b = 0; b < blocks_.size(); ++b) w_.Ref(BlockLabel(static_cast<int32_t>(b)), -8);
    for (size_t b = 0; b < blocks_.size(); ++b) {
      w_.StringRef(blocks_[b].name);
      w_.U32(static_cast<uint32_t>(words[b].size() * 4));
      w_.Label(BlockLabel(static_cast<int32_t>(b)));
      for (uint32_t word : words[b]) w_.U32(word);
    }
  }
  w_.EndChunk();
}

// A negative globals or instance_vars count is replaced by the number of variable records. The
// older layout has no counts at all, only the records.
void CodeSet::WriteVari(const VariCounts& counts) {
  if (!code_written_) throw WriterError("gamekit: VARI before CODE");
  const int32_t records = static_cast<int32_t>(var_names_.size());
  w_.BeginChunk("VARI");
  if (new_format_) {
    w_.I32(counts.globals >= 0 ? counts.globals : records);
    w_.I32(counts.instance_vars >= 0 ? counts.instance_vars : records);
    w_.I32(counts.locals);
  }
  int32_t serial = 0;
  for (const std::string& name : var_names_) {
    const std::vector<Occurrence>& list = var_refs_.at(name);
    w_.StringRef(name);
    if (new_format_) {
      w_.I32(-1);  // instance kind (not read)
      w_.I32(serial);  // its own numbering (not read)
    }
    w_.U32(static_cast<uint32_t>(list.size()));
    // The first occurrence is the head of the chain. It always exists, since a name is listed only
    // together with a use.
    w_.Ref(BlockLabel(list[0].block), list[0].offset);
    ++serial;
  }
  w_.EndChunk();
}

void CodeSet::WriteFunc() {
  if (!code_written_) throw WriterError("gamekit: FUNC before CODE");
  w_.BeginChunk("FUNC");
  if (new_format_) w_.U32(static_cast<uint32_t>(func_names_.size()));
  for (const std::string& name : func_names_) {
    const std::vector<Occurrence>& list = func_refs_.at(name);
    w_.StringRef(name);
    w_.U32(static_cast<uint32_t>(list.size()));
    // Newer layout: the chain starts at the operand word.
    w_.Ref(BlockLabel(list[0].block), list[0].offset + (new_format_ ? 4 : 0));
  }
  if (new_format_) {
    // The local-name tables, one per block.
    w_.U32(static_cast<uint32_t>(blocks_.size()));
    for (const BlockData& b : blocks_) {
      // Counts the names found in the listing, which can differ from the entry's own count when
      // the description set one.
      w_.U32(static_cast<uint32_t>(b.asm_result.locals.size()));
      w_.StringRef(b.name);
      for (size_t i = 0; i < b.asm_result.locals.size(); ++i) {
        w_.U32(static_cast<uint32_t>(i));
        w_.StringRef(b.asm_result.locals[i]);
      }
    }
  }
  w_.EndChunk();
}

// A script with a negative code index is an empty slot. Its label is left empty, and the second
// loop uses that to skip its record.
void WriteScpt(DataWriter& w, const std::vector<ScriptDesc>& scripts) {
  w.BeginChunk("SCPT");
  w.U32(static_cast<uint32_t>(scripts.size()));
  std::vector<std::string> labels;
  for (const ScriptDesc& s : scripts) {
    if (s.code_index < 0) {
      labels.emplace_back();
      w.U32(0);
    } else {
      labels.push_back(w.NewLabel("scpt"));
      w.Ref(labels.back());
    }
  }
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (labels[i].empty()) continue;
    w.Label(labels[i]);
    w.StringRef(scripts[i].name);
    // A code index that gets here is not negative, so bit 31 is free for the mark: index 5 becomes
    // 0x80000005.
    w.U32(static_cast<uint32_t>(scripts[i].code_index) | (scripts[i].static_mark ? 0x80000000u : 0u));
  }
  w.EndChunk();
}

void WriteCodeIndexList(DataWriter& w, const char* id, const std::vector<int32_t>& code_indices) {
  w.BeginChunk(id);
  w.U32(static_cast<uint32_t>(code_indices.size()));
  for (int32_t i : code_indices) w.I32(i);
  w.EndChunk();
}

}  // namespace gamekit
