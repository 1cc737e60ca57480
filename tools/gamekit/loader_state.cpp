#include "gamekit/loader_state.h"

#include <algorithm>
#include <cstring>

#include "debug/debugger.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/object_prototype.h"
#include "value/object_set.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "vm/debug_support.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instance.h"

namespace gamekit {
namespace {

// Little-endian writes into the growing data block.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& data) : data_(data) {}
  uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }
  void Align4() {
    while (data_.size() % 4 != 0) data_.push_back(0);
  }
  uint32_t Reserve(size_t n) {
    const uint32_t at = Size();
    for (size_t i = 0; i < n; ++i) data_.push_back(0);
    return at;
  }
  void Put32(uint32_t at, uint32_t v) { std::memcpy(data_.data() + at, &v, 4); }
  void Put16(uint32_t at, uint16_t v) { std::memcpy(data_.data() + at, &v, 2); }
  uint32_t Append32(uint32_t v) {
    const uint32_t at = Reserve(4);
    Put32(at, v);
    return at;
  }
  uint32_t AppendText(const std::string& text) {
    const uint32_t at = Size();
    data_.insert(data_.end(), text.begin(), text.end());
    data_.push_back(0);
    return at;
  }
  uint32_t AppendWords(const std::vector<uint32_t>& words) {
    Align4();
    const uint32_t at = Reserve(words.size() * 4);
    if (!words.empty()) std::memcpy(data_.data() + at, words.data(), words.size() * 4);
    return at;
  }

 private:
  std::vector<uint8_t>& data_;
};

}  // namespace

void ResetInterpreterState() {
  // The breakpoints and cached source lines name code that goes below.
  DebugSupport_ResetState();
  Debug_ResetState();
  // The built-in prototypes and the static structs of the old game are
  // forgotten, as at game end.
  JS_ForgetPrototypes();
  // Scripts and the code table own code objects: they go before the list.
  Script_ResetState();
  Code_TableReset();
  Code_ResetState();
  CodeLoad_Reset();
  vm::Interpreter_ResetState();
  Exception_ResetState();
  Error_ResetState();
  Array_ResetState();
  GC_ResetWriteTargets();
  World_Reset();
}

LoaderState::LoaderState(const LoaderOptions& options) : options_(options) {
  ResetInterpreterState();
  // The name tables exist from here on: errors are thrown, never a dialog.
  Variable_ResetForTests(options.global_count, 0);
  Variable_SetNewerLayout(options.newer_layout);
  Array_SetCopyOnWrite(options.copy_on_write);
  const int32_t slots = std::max(options.global_count, ScriptObject_DefaultSlotCount());
  // The global object is the collector's as a game's is: made in the oldest
  // generation and entered in its remembered set, so that no collection a
  // test runs sweeps it (this state frees it itself) and what it holds is
  // kept through the write barrier.
  const int32_t generation = GC_AllocGeneration();
  GC_SetAllocGeneration(kGCOldestGeneration);
  global_ = ScriptObject_New(slots, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  GC_SetAllocGeneration(generation);
  global_->m_prototype = JS_ObjectPrototype();
  global_->m_flags |= OBJFLAG_REMEMBERED;
  ObjectSet_Insert(GC_RememberedSet(kGCOldestGeneration), global_, global_);
  Variable_SetGlobalObject(global_);
  Variable_SetGlobalCount(options.global_count);
}

LoaderState::~LoaderState() {
  ResetInterpreterState();
  Variable_SetGlobalObject(nullptr);
  if (global_ != nullptr) {
    GC_RemoveFromRememberedSets(global_);
    ScriptObject_Free(global_, false);
  }
  // The names and built-in rows go with the game: the tables are back at
  // their start values, so a runtime error takes the no-game path again.
  Variable_ResetState();
  Variable_BuiltIn_Reset();
  Variable_FreeTables();
  Variable_InitStartTables();
}

int32_t LoaderState::DeclareGlobal(const std::string& name) {
  return Variable_AddGlobalName(name.c_str());
}

int32_t LoaderState::VariableId(const std::string& name) {
  return Variable_FindOrAddName(name.c_str());
}

int32_t LoaderState::StringIndex(const std::string& text) {
  auto it = std::find(strings_.begin(), strings_.end(), text);
  if (it != strings_.end()) return static_cast<int32_t>(it - strings_.begin());
  strings_.push_back(text);
  return static_cast<int32_t>(strings_.size() - 1);
}

int32_t LoaderState::AddBlock(const std::string& name, std::string_view source,
                              const EntryOptions& entry, int32_t* code_index) {
  if (committed_) throw AsmError("gamekit: AddBlock after Commit");
  BlockData block;
  block.name = name;
  block.asm_result = Assemble(source, *this);
  blocks_.push_back(std::move(block));
  const int32_t number = static_cast<int32_t>(blocks_.size() - 1);
  entries_.push_back({name, number, 0, entry});
  if (code_index != nullptr) *code_index = static_cast<int32_t>(entries_.size() - 1);
  return number;
}

int32_t LoaderState::AddEntry(int32_t block, const std::string& name, const std::string& label,
                              const EntryOptions& entry) {
  if (committed_) throw AsmError("gamekit: AddEntry after Commit");
  const int32_t start = blocks_.at(block).asm_result.Label(label);
  entries_.push_back({name, block, start, entry});
  return static_cast<int32_t>(entries_.size() - 1);
}

int32_t LoaderState::AddCode(const std::string& name, std::string_view source,
                             const EntryOptions& entry) {
  int32_t index = 0;
  AddBlock(name, source, entry, &index);
  return index;
}

void LoaderState::Commit() {
  if (committed_) return;
  committed_ = true;
  data_.clear();
  Writer w(data_);
  w.Reserve(16);  // offset 0 stands for "no name": nothing real lives there

  const uint32_t count = static_cast<uint32_t>(entries_.size());
  const uint32_t code_table = w.Reserve(4 * count);
  std::vector<uint32_t> name_offsets;
  for (const Entry& e : entries_) name_offsets.push_back(w.AppendText(e.name));

  if (options_.newer_layout) {
    for (BlockData& b : blocks_) b.offset = w.AppendWords(b.asm_result.words);
    w.Align4();
    for (uint32_t i = 0; i < count; ++i) {
      const Entry& e = entries_[i];
      const BlockData& b = blocks_[e.block];
      const uint32_t at = w.Reserve(20);
      w.Put32(code_table + 4 * i, at);
      w.Put32(at, name_offsets[i]);
      w.Put32(at + 4, static_cast<uint32_t>(b.asm_result.ByteLength()));
      const uint16_t locals = e.options.locals != 0
                                  ? e.options.locals
                                  : static_cast<uint16_t>(b.asm_result.locals.size());
      w.Put16(at + 8, locals);
      w.Put16(at + 10,
              static_cast<uint16_t>((e.options.args & 0x1FFF) | ((e.options.arg_flags & 7) << 13)));
      w.Put32(at + 12, static_cast<uint32_t>(static_cast<int64_t>(b.offset) - (at + 12)));
      w.Put32(at + 16, static_cast<uint32_t>(e.start));
    }
  } else {
    // The older layout has the bytecode right after the 8-byte header, so
    // every entry carries its own copy of its block and starts at offset 0.
    for (uint32_t i = 0; i < count; ++i) {
      const Entry& e = entries_[i];
      BlockData& b = blocks_[e.block];
      if (e.start != 0) throw AsmError("gamekit: the older layout has no entry offsets");
      w.Align4();
      const uint32_t at = w.Reserve(8);
      w.Put32(code_table + 4 * i, at);
      w.Put32(at, name_offsets[i]);
      w.Put32(at + 4, static_cast<uint32_t>(b.asm_result.ByteLength()));
      b.offset = w.AppendWords(b.asm_result.words);
    }
  }

  // String table: offsets, then {u32 length, text, zero}.
  w.Align4();
  const uint32_t string_table = w.Reserve(4 * strings_.size());
  for (size_t i = 0; i < strings_.size(); ++i) {
    w.Align4();
    const uint32_t at = w.Append32(static_cast<uint32_t>(strings_[i].size()));
    w.AppendText(strings_[i]);
    w.Put32(string_table + 4 * static_cast<uint32_t>(i), at);
  }

  // Local-name table: per entry its block's local names.
  std::vector<std::vector<uint32_t>> local_offsets(blocks_.size());
  for (size_t b = 0; b < blocks_.size(); ++b) {
    for (const std::string& local : blocks_[b].asm_result.locals) {
      local_offsets[b].push_back(w.AppendText(local));
    }
  }
  w.Align4();
  local_names_offset_ = w.Append32(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::vector<uint32_t>& names = local_offsets[entries_[i].block];
    w.Append32(static_cast<uint32_t>(names.size()));
    w.Append32(name_offsets[i]);
    for (uint32_t offset : names) {
      w.Append32(0);
      w.Append32(offset);
    }
  }

  CodeLoadState& s = CodeLoad_State();
  s = CodeLoadState{};
  s.bytecode_present = true;
  s.newer_layout = options_.newer_layout;
  s.base = data_.data();
  s.size = data_.size();
  s.code_count = static_cast<int32_t>(count);
  s.code_table = code_table;
  s.string_count = static_cast<int32_t>(strings_.size());
  s.string_table = string_table;
  s.global_count = options_.global_count;
  s.named_count = Variable_NamedCount();
  s.locals_slot_count = options_.locals_slot_count;
  Code_LoadLocalNames(local_names_offset_);

  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t mark = entries_[i].options.static_mark ? 0x80000000u : 0u;
    codes_.push_back(new CCode(static_cast<int32_t>(i | mark)));
  }
}

CCode* LoaderState::Code(int32_t code_index) const {
  if (code_index < 0 || code_index >= static_cast<int32_t>(codes_.size())) {
    throw AsmError("gamekit: no code index " + std::to_string(code_index));
  }
  return codes_[code_index];
}

}  // namespace gamekit
