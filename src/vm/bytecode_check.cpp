// The load-time bytecode check. See bytecode_check.h.
#include "vm/bytecode_check.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "value/builtin_table.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/code_load_state.h"
#include "vm/script.h"
#include "vm/variable_names.h"
#include "vm/with_block.h"

namespace vm {

namespace {

std::atomic<bool> g_check_enabled{true};

// Bounds of the walk, so that hostile code cannot make the load itself take
// unbounded time or memory: the items the stack may hold (16 MB of
// variables; no compiled code comes near), and the items copied at branches,
// joins and dup over one entry.
constexpr size_t kMaxItems = size_t{1} << 20;
constexpr uint64_t kMaxWork = uint64_t{1} << 24;

// What a stack item is, as far as the handlers that read it care: the width
// and whether it holds a reference the reader releases.
enum Kind : uint8_t {
  K_INT,   // 4 bytes: int, bool, float, a pushed immediate
  K_NUM,   // 8 bytes: double, long
  K_STR,   // 8 bytes: a string record the stack owns
  K_VAR,   // 16 bytes: a variable
  K_WITH,  // a with-block frame (its size known only at run time)
};

struct Item {
  uint8_t kind = K_INT;
  uint8_t type = TYPE_INT;  // the type that made it, for the messages
  bool constant = false;    // an int of known value (push.i, push.e)
  int32_t value = 0;
};

struct State {
  bool unknown = false;  // the depth or a kind is known only at run time
  std::vector<Item> items;
};

// The state held at a branch target by the walk in address order: its items
// in the scratch arena.
struct JoinRecord {
  uint32_t first = 0;
  uint32_t count = 0;
  bool unknown = false;
};

uint32_t Width(uint8_t kind) {
  switch (kind) {
    case K_INT:
      return 4;
    case K_NUM:
    case K_STR:
      return 8;
    case K_VAR:
      return 16;
    default:
      return kWithFrameSingle;
  }
}

uint64_t Depth(const State& s) {
  uint64_t d = 0;
  for (const Item& item : s.items) d += Width(item.kind);
  return d;
}

bool SameShape(const State& a, const State& b) {
  if (a.items.size() != b.items.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (a.items[i].kind != b.items[i].kind) return false;
  }
  return true;
}

// The kind a type's value has on the stack; false for types that occupy no
// stack space.
bool KindOfType(uint32_t type, uint8_t* kind) {
  switch (type) {
    case TYPE_DOUBLE:
    case TYPE_LONG:
      *kind = K_NUM;
      return true;
    case TYPE_FLOAT:
    case TYPE_INT:
    case TYPE_BOOL:
    case TYPE_IMMEDIATE:
      *kind = K_INT;
      return true;
    case TYPE_VARIABLE:
      *kind = K_VAR;
      return true;
    case TYPE_STRING:
    case TYPE_DSTRING:
      *kind = K_STR;
      return true;
    default:
      return false;
  }
}

const char* ItemName(const Item& item) {
  if (item.kind == K_WITH) return "a with-block frame";
  switch (item.type) {
    case TYPE_DOUBLE:
      return "a double";
    case TYPE_FLOAT:
      return "a float";
    case TYPE_LONG:
      return "a long";
    case TYPE_BOOL:
      return "a bool";
    case TYPE_VARIABLE:
      return "a variable";
    case TYPE_STRING:
    case TYPE_DSTRING:
      return "a string";
    default:
      return "an int";
  }
}

const char* KindName(uint8_t kind) {
  switch (kind) {
    case K_INT:
      return "an int";
    case K_NUM:
      return "a double or long";
    case K_STR:
      return "a string";
    case K_VAR:
      return "a variable";
    default:
      return "a with-block frame";
  }
}

// Row of each opcode byte in the opcode table (null: no opcode).
struct OpcodeIndex {
  const OpcodeInfo* rows[256] = {};
  OpcodeIndex() {
    for (const OpcodeInfo& info : kOpcodeTable) rows[info.opcode] = &info;
  }
};
const OpcodeIndex kOpcodes;

bool IsLeaveForm(uint32_t word) { return ((word >> 16) & 0xFFu) == kPopEnvLeaveMark; }

bool IsBranch(uint32_t word) {
  switch (Instr_Handler(word)) {
    case H_B:
    case H_BT:
    case H_BF:
    case H_PUSHENV:
      return true;
    case H_POPENV:
      return !IsLeaveForm(word);
    default:
      return false;
  }
}

// The buffers of one check, kept per thread between entries so that a load
// of many entries allocates them once.
struct Scratch {
  std::vector<uint8_t> start;
  std::vector<uint8_t> target;
  std::vector<uint32_t> branches;
  std::vector<uint32_t> starts;  // the offsets of the instructions, in order
  std::vector<uint32_t> join;  // per word: 1 + index into joins, or 0
  std::vector<JoinRecord> joins;
  std::vector<Item> arena;     // the items of the joins' states
  State state;
  State jump_state;
};

class Checker {
 public:
  Checker(const uint8_t* code, uint32_t length, const BytecodeLimits& limits, BytecodeFault* fault,
          Scratch& scratch)
      : code_(code), end_(length & ~3u), limits_(limits), fault_(fault), x_(scratch),
        start_(scratch.start), target_(scratch.target), branches_(scratch.branches),
        starts_(scratch.starts) {}

  bool Run(uint32_t entry);

 private:
  uint32_t Word(uint32_t o) const {
    uint32_t w = 0;
    std::memcpy(&w, code_ + o, 4);
    return w;
  }
  bool IsStart(uint64_t o) const { return o == end_ || (o < end_ && start_[o / 4] != 0); }

  [[gnu::format(printf, 3, 4)]] bool Fail(uint32_t offset, const char* fmt, ...) {
    fault_->offset = offset;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(fault_->message, sizeof fault_->message, fmt, args);
    va_end(args);
    return false;
  }

  bool Decode();
  bool CheckFields(uint32_t o, uint32_t word);
  bool CheckVariable(uint32_t o, uint32_t word, uint32_t bits);
  bool CheckFunction(uint32_t o, int32_t id, const char* what);
  bool Walk(uint32_t entry);
  bool WalkInOrder(uint32_t entry, bool* redo);
  bool Record(uint32_t target, const State& s);
  bool MergeForward(uint32_t target, const State& s, bool falls_in = false);
  bool MergeHere(uint32_t o, uint32_t j, State& s);
  void Load(uint32_t j, State& s) const;
  bool Step(uint32_t o, uint32_t word, State& s, bool* falls, bool* jumps, State* jump_state);

  // Stack helpers (no-ops on an unknown state).
  bool Take(uint32_t o, uint32_t word, State& s, uint8_t kind, const char* what);
  bool TakeType(uint32_t o, uint32_t word, State& s, uint32_t type, const char* what);
  bool Peek(uint32_t o, uint32_t word, const State& s, uint8_t kind, const char* what);
  static void Push(State& s, uint8_t kind, uint8_t type) {
    if (!s.unknown) s.items.push_back(Item{kind, type, false, 0});
  }
  static void PushType(State& s, uint32_t type) {
    uint8_t kind = K_INT;
    if (KindOfType(type, &kind)) Push(s, kind, static_cast<uint8_t>(type));
  }
  bool VarRefPops(uint32_t o, uint32_t word, State& s, int32_t* scope);
  bool TargetPops(uint32_t o, uint32_t word, State& s, int32_t scope);
  bool Dup(uint32_t o, uint32_t word, State& s, bool* ends);
  bool Arrive(uint32_t o, State& s, bool* go_on);

  const char* Mnemonic(uint32_t word) { return Instr_FormatMnemonic(word, mnemonic_, sizeof mnemonic_); }

  const uint8_t* code_;
  uint32_t end_;
  const BytecodeLimits& limits_;
  BytecodeFault* fault_;
  Scratch& x_;
  std::vector<uint8_t>& start_;      // per word: an instruction starts here
  std::vector<uint8_t>& target_;     // per word: a branch lands here
  std::vector<uint32_t>& branches_;  // offsets of the branch instructions
  std::vector<uint32_t>& starts_;    // offsets of every instruction
  std::unordered_map<uint32_t, State> joins_;
  std::vector<std::pair<uint32_t, State>> pending_;
  uint64_t work_ = 0;  // stack items copied (joins, branches, dup)
  char mnemonic_[32] = {};
};

bool Checker::Run(uint32_t entry) {
  if (!Decode()) return false;
  if (entry > end_ || !IsStart(entry)) {
    return Fail(entry, "the entry offset %u is not an instruction start", entry);
  }
  bool redo = false;
  if (!WalkInOrder(entry, &redo)) return false;
  if (!redo) return true;
  // A loop whose way back brings a state of other kinds, or code reached
  // only by a jump back: the general walk settles it.
  work_ = 0;
  joins_.clear();
  pending_.clear();
  return Walk(entry);
}

// The linear pass: every word an opcode with valid fields, wholly inside the
// block; then every branch target an instruction start.
bool Checker::Decode() {
  start_.assign(end_ / 4 + 1, 0);
  target_.assign(end_ / 4 + 1, 0);
  branches_.clear();
  starts_.clear();
  for (uint32_t o = 0; o < end_;) {
    const uint32_t word = Word(o);
    if (kOpcodes.rows[Instr_Opcode(word)] == nullptr) {
      return Fail(o, "unknown opcode 0x%02X (word 0x%08X)", Instr_Opcode(word), word);
    }
    const uint32_t length = Instr_Length(word);
    if (uint64_t{o} + length > end_) {
      return Fail(o, "%s needs %u bytes; the entry ends after %u", Mnemonic(word), length,
                  end_ - o);
    }
    if (!CheckFields(o, word)) return false;
    start_[o / 4] = 1;
    starts_.push_back(o);
    if (IsBranch(word)) branches_.push_back(o);
    o += length;
  }
  for (const uint32_t o : branches_) {
    const uint32_t word = Word(o);
    {
      const int64_t target = int64_t{o} + 4 * int64_t{Instr_BranchWords(word)};
      if (target < 0 || target > int64_t{end_}) {
        return Fail(o, "%s jumps to offset %lld, outside the entry (%u bytes)", Mnemonic(word),
                    static_cast<long long>(target), end_);
      }
      if (!IsStart(static_cast<uint64_t>(target))) {
        return Fail(o, "%s jumps to offset %lld, inside an instruction", Mnemonic(word),
                    static_cast<long long>(target));
      }
      target_[static_cast<size_t>(target) / 4] = 1;
    }
  }
  return true;
}

bool Checker::CheckFields(uint32_t o, uint32_t word) {
  const uint8_t opcode = Instr_Opcode(word);
  if (Instr_IsBranchForm(word)) return true;  // bits 0-22 are the offset
  const uint32_t t1 = Instr_Type1(word);
  const uint32_t t2 = Instr_Type2(word);
  auto bad = [&]() { return Fail(o, "%s has an invalid type field (word 0x%08X)", Mnemonic(word), word); };
  if ((t1 >= 10 && t1 <= 14) || (t2 >= 10 && t2 <= 14)) return bad();
  const uint32_t operand = o + 4;
  switch (opcode) {
    case OP_PUSH:
      if (t1 == TYPE_STRING) {
        int32_t index = 0;
        std::memcpy(&index, code_ + operand, 4);
        if (index < 0 || index >= limits_.strings) {
          return Fail(o, "push.s names string %d; the file has %d", index, limits_.strings);
        }
      } else if (t1 == TYPE_DSTRING && limits_.debug_strings >= 0) {
        int32_t index = 0;
        std::memcpy(&index, code_ + operand, 4);
        if (index < 0 || index >= limits_.debug_strings) {
          return Fail(o, "push.ds names string %d; the table has %d", index, limits_.debug_strings);
        }
      } else if (t1 == TYPE_VARIABLE) {
        uint32_t bits = 0;
        std::memcpy(&bits, code_ + operand, 4);
        return CheckVariable(o, word, bits);
      }
      return true;
    case OP_PUSHV:
      if (t1 != TYPE_VARIABLE) return Fail(o, "%s has no operand to push", Mnemonic(word));
      return true;
    case OP_PUSHLOC:
    case OP_PUSHGLB:
    case OP_PUSHBLTN: {
      if (t1 != TYPE_VARIABLE) return bad();
      uint32_t bits = 0;
      std::memcpy(&bits, code_ + operand, 4);
      return CheckVariable(o, word, bits);
    }
    case OP_POP:
    case OP_POPV: {
      if (t1 == TYPE_IMMEDIATE) return true;  // the swap form
      if (t1 != TYPE_INT && t1 != TYPE_VARIABLE) return bad();
      const bool value_type = t2 <= TYPE_STRING && t2 != TYPE_FLOAT;
      const bool empty_type = (t2 == TYPE_NONE || t2 == TYPE_UNDEFINED) && t1 == TYPE_VARIABLE;
      if (!value_type && !empty_type) return bad();
      if (opcode == OP_POPV) return true;
      uint32_t bits = 0;
      std::memcpy(&bits, code_ + operand, 4);
      return CheckVariable(o, word, bits);
    }
    case OP_CONV:
    case OP_MUL:
    case OP_DIV:
    case OP_REM:
    case OP_MOD:
    case OP_ADD:
    case OP_SUB:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_NEG:
    case OP_NOT:
    case OP_SHL:
    case OP_SHR:
    case OP_SET:
      if (t1 > TYPE_STRING || t2 > TYPE_STRING) return bad();
      return true;
    case OP_CALLV:
      if (t1 != TYPE_VARIABLE) return bad();
      return true;
    case OP_CALL: {
      if (t1 != TYPE_INT) return bad();
      int32_t id = 0;
      std::memcpy(&id, code_ + operand, 4);
      return CheckFunction(o, id, "call.i calls");
    }
    case OP_EXTENDED:
      if (Instr_Immediate(word) == EXT_PUSHREF) {
        if (Instr_OperandSize(word) < 4) return Fail(o, "pushref has no operand");
        uint32_t bits = 0;
        std::memcpy(&bits, code_ + operand, 4);
        // A reference tagged as a script names a function id.
        if ((bits >> 24) == (0x06000000u >> 24)) {
          return CheckFunction(o, static_cast<int32_t>(bits & 0xFFFFFFu), "pushref names");
        }
      }
      return true;
    default:
      return true;
  }
}

bool Checker::CheckVariable(uint32_t o, uint32_t word, uint32_t bits) {
  const int32_t id = static_cast<int32_t>(bits & VARREF_ID_MASK);
  int32_t scope = Instr_Immediate(word);
  if ((bits & VARREF_PLUS_ID) != 0) scope += 100000;
  const bool immediate_scope = (bits & VARREF_SCOPE_IMM) != 0;
  if (id >= kScriptIdBase) {
    if (id - kScriptIdBase < limits_.named_variables) return true;
    return Fail(o, "%s names variable %d; the game has %d named variables", Mnemonic(word), id,
                limits_.named_variables);
  }
  // Argument slots carry a slot and a depth, not a variable.
  if (immediate_scope && scope == SCOPE_ARGUMENT_SLOT) return true;
  const int32_t bound = limits_.builtin_variables > limits_.globals ? limits_.builtin_variables
                                                                    : limits_.globals;
  const bool builtin = Instr_Opcode(word) == OP_PUSHBLTN || (immediate_scope && scope == SCOPE_BUILTIN);
  const int32_t limit = builtin ? limits_.builtin_variables : bound;
  if (id < limit) return true;
  return Fail(o, "%s names variable %d; the game has %d %s", Mnemonic(word), id, limit,
              builtin ? "built-in variables" : "built-in variables and global slots");
}

bool Checker::CheckFunction(uint32_t o, int32_t id, const char* what) {
  if (id >= 0 && id < limits_.builtin_functions) return true;
  if (id >= kScriptIdBase && id - kScriptIdBase < limits_.scripts) return true;
  if (id == kScriptIdFromStack || id >= kExtensionIdBase) return true;  // checked when called
  return Fail(o, "%s function %d; the game has %d built-in functions and %d scripts", what, id,
              limits_.builtin_functions, limits_.scripts);
}

bool Checker::Take(uint32_t o, uint32_t word, State& s, uint8_t kind, const char* what) {
  if (s.unknown) return true;
  if (s.items.empty()) {
    return Fail(o, "stack underflow: %s takes %s (%s) from an empty stack", Mnemonic(word),
                KindName(kind), what);
  }
  const Item top = s.items.back();
  if (top.kind != kind) {
    return Fail(o, "%s takes %s (%s) where the stack holds %s", Mnemonic(word), KindName(kind),
                what, ItemName(top));
  }
  s.items.pop_back();
  return true;
}

bool Checker::TakeType(uint32_t o, uint32_t word, State& s, uint32_t type, const char* what) {
  uint8_t kind = K_INT;
  if (!KindOfType(type, &kind)) return true;  // no stack space
  return Take(o, word, s, kind, what);
}

bool Checker::Peek(uint32_t o, uint32_t word, const State& s, uint8_t kind, const char* what) {
  if (s.unknown) return true;
  if (s.items.empty()) {
    return Fail(o, "stack underflow: %s reads %s (%s) on an empty stack", Mnemonic(word),
                KindName(kind), what);
  }
  if (s.items.back().kind != kind) {
    return Fail(o, "%s reads %s (%s) where the stack holds %s", Mnemonic(word), KindName(kind),
                what, ItemName(s.items.back()));
  }
  return true;
}

// The index and scope a variable reference takes from the stack. A scope
// that is no pushed constant makes the rest of the path unknown (a scope on
// the stack may take a further value).
bool Checker::VarRefPops(uint32_t o, uint32_t word, State& s, int32_t* scope) {
  *scope = Instr_Immediate(word);
  if (!Instr_HasOperand(word)) return true;
  uint32_t bits = 0;
  std::memcpy(&bits, code_ + o + 4, 4);
  const bool no_index = (bits & VARREF_NO_INDEX) != 0;
  const bool write_ref = (bits & VARREF_WRITE_REF) != 0;
  if ((!no_index || write_ref) && !Take(o, word, s, K_INT, "the array index")) return false;
  if ((bits & VARREF_SCOPE_IMM) == 0) {
    const bool known = !s.unknown && !s.items.empty() && s.items.back().kind == K_INT &&
                       s.items.back().constant;
    const int32_t value = known ? s.items.back().value : 0;
    if (!Take(o, word, s, K_INT, "the scope")) return false;
    if (!known) {
      s.unknown = true;
      s.items.clear();
    }
    *scope = value;
  }
  if ((bits & VARREF_PLUS_ID) != 0) *scope += 100000;
  return true;
}

// The instance or container a stack scope takes.
bool Checker::TargetPops(uint32_t o, uint32_t word, State& s, int32_t scope) {
  if (scope == SCOPE_STACKTOP) return Take(o, word, s, K_VAR, "the target");
  if (scope == SCOPE_ELEMENT) {
    return Take(o, word, s, K_VAR, "the container") && Take(o, word, s, K_VAR, "the key");
  }
  return true;
}

bool Checker::Dup(uint32_t o, uint32_t word, State& s, bool* ends) {
  const uint32_t type = (word >> 16) & 0xFFu;
  if (type > TYPE_STRING || s.unknown) return true;
  const int32_t imm = static_cast<int32_t>(word & 0xFFFFu);
  if ((imm & 0x8000) != 0) {
    uint32_t unit = 0;
    if (type == TYPE_INT) unit = 4;
    if (type == TYPE_VARIABLE) unit = 16;
    if (unit == 0) {
      *ends = true;  // the handler raises the script error
      return true;
    }
    const uint64_t top = uint64_t{unit} * static_cast<uint32_t>(imm & 0x7FF);
    const uint64_t below = uint64_t{unit} * static_cast<uint32_t>((imm >> 11) & 0xF);
    if (top + below > Depth(s)) {
      return Fail(o, "stack underflow: %s exchanges %llu bytes; the stack holds %llu",
                  Mnemonic(word), static_cast<unsigned long long>(top + below),
                  static_cast<unsigned long long>(Depth(s)));
    }
    // Whole items only; else the rest of the path is left to the run time.
    size_t n = s.items.size();
    uint64_t sum = 0;
    size_t top_items = 0;
    while (sum < top && n > 0) sum += Width(s.items[--n].kind), ++top_items;
    const bool top_whole = sum == top;
    size_t below_items = 0;
    while (sum < top + below && n > 0) sum += Width(s.items[--n].kind), ++below_items;
    bool plain = true;
    for (size_t i = n; i < s.items.size(); ++i) plain = plain && s.items[i].kind != K_WITH;
    if (!top_whole || sum != top + below || !plain) {
      s.unknown = true;
      s.items.clear();
      return true;
    }
    work_ += top_items + below_items;
    std::vector<Item> group(s.items.end() - static_cast<ptrdiff_t>(top_items), s.items.end());
    s.items.resize(s.items.size() - top_items);
    s.items.insert(s.items.end() - static_cast<ptrdiff_t>(below_items), group.begin(), group.end());
    return true;
  }
  uint8_t kind = K_INT;
  KindOfType(type, &kind);
  const size_t count = static_cast<size_t>(imm & 0x7FFF) + 1;
  if (count > s.items.size()) {
    return Fail(o, "stack underflow: %s copies %zu items; the stack holds %zu", Mnemonic(word),
                count, s.items.size());
  }
  const size_t first = s.items.size() - count;
  for (size_t i = first; i < s.items.size(); ++i) {
    if (s.items[i].kind != kind) {
      return Fail(o, "%s copies %s where the stack holds %s", Mnemonic(word), KindName(kind),
                  ItemName(s.items[i]));
    }
  }
  work_ += count;
  if (s.items.size() + count > kMaxItems) {
    return Fail(o, "%s grows the stack past %zu items", Mnemonic(word), kMaxItems);
  }
  for (size_t i = 0; i < count; ++i) s.items.push_back(s.items[first + i]);
  return true;
}

// One instruction's effect on the stack and where control goes.
bool Checker::Step(uint32_t o, uint32_t word, State& s, bool* falls, bool* jumps,
                   State* jump_state) {
  *falls = true;
  *jumps = false;
  const uint8_t opcode = Instr_Opcode(word);
  const uint32_t t1 = Instr_Type1(word);
  const uint32_t t2 = Instr_Type2(word);
  const uint32_t mode = Instr_Mode(word);
  auto unknown = [&s]() {
    s.unknown = true;
    s.items.clear();
  };
  switch (opcode) {
    case OP_PUSH:
    case OP_PUSHV:
      if (t1 == TYPE_VARIABLE) {
        int32_t scope = 0;
        if (!VarRefPops(o, word, s, &scope) || !TargetPops(o, word, s, scope)) return false;
        Push(s, K_VAR, TYPE_VARIABLE);
      } else if (t1 == TYPE_IMMEDIATE) {
        if (!s.unknown) s.items.push_back(Item{K_INT, TYPE_IMMEDIATE, true, Instr_Immediate(word)});
      } else {
        PushType(s, t1);
      }
      return true;
    case OP_PUSHLOC:
    case OP_PUSHGLB:
    case OP_PUSHBLTN:
      Push(s, K_VAR, TYPE_VARIABLE);
      return true;
    case OP_PUSHI:
      if (!s.unknown) s.items.push_back(Item{K_INT, TYPE_INT, true, Instr_Immediate(word)});
      return true;
    case OP_POP:
    case OP_POPV: {
      if (t1 == TYPE_IMMEDIATE) {
        const int32_t imm = Instr_Immediate(word);
        if ((imm & 0xFFFF) != 0) unknown();  // a swap: items move by run-time widths
        return true;
      }
      int32_t scope = 0;
      if (t1 == TYPE_INT && !TakeType(o, word, s, t2, "the value")) return false;
      if (!VarRefPops(o, word, s, &scope) || !TargetPops(o, word, s, scope)) return false;
      if (t1 == TYPE_VARIABLE && !TakeType(o, word, s, t2, "the value")) return false;
      if (t2 == TYPE_NONE) unknown();  // a delete may leave its answer
      return true;
    }
    case OP_DUP: {
      bool ends = false;
      if (!Dup(o, word, s, &ends)) return false;
      if (ends) *falls = false;
      return true;
    }
    case OP_CONV:
      if (!TakeType(o, word, s, t1, "the value converted")) return false;
      // The dynamic forms: a truth value (mode bit 0) or a number variable.
      if ((mode & 1u) != 0) {
        Push(s, K_INT, TYPE_BOOL);
      } else if ((mode & 2u) != 0) {
        Push(s, K_VAR, TYPE_VARIABLE);
      } else {
        PushType(s, t2);
      }
      return true;
    case OP_NEG:
    case OP_NOT:
      if (!TakeType(o, word, s, t1, "the operand")) return false;
      if (mode == 1 && opcode == OP_NOT) {
        Push(s, K_INT, TYPE_BOOL);  // the logical not of the dynamic form
      } else if (mode == 1 || mode == 2) {
        Push(s, K_VAR, TYPE_VARIABLE);
      } else if (t1 == TYPE_STRING) {
        unknown();
      } else {
        PushType(s, t1);
      }
      return true;
    case OP_SET:
      if (mode == 0) {
        *falls = false;  // the handler raises the script error
        return true;
      }
      if (!TakeType(o, word, s, t1, "the right operand") ||
          !TakeType(o, word, s, t2, "the left operand")) {
        return false;
      }
      Push(s, K_INT, TYPE_BOOL);
      return true;
    case OP_MUL:
    case OP_DIV:
    case OP_REM:
    case OP_MOD:
    case OP_ADD:
    case OP_SUB:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_SHL:
    case OP_SHR: {
      if (!TakeType(o, word, s, t1, "the right operand") ||
          !TakeType(o, word, s, t2, "the left operand")) {
        return false;
      }
      // The dynamic forms leave a number variable.
      const bool dynamic =
          (opcode == OP_ADD && (mode == 1 || mode == 2)) ||
          ((opcode == OP_SUB || opcode == OP_MUL || opcode == OP_DIV || opcode == OP_MOD) &&
           mode == 1) ||
          ((opcode == OP_AND || opcode == OP_OR || opcode == OP_XOR || opcode == OP_SHL ||
            opcode == OP_SHR) &&
           mode != 0);
      if (dynamic || t1 == TYPE_VARIABLE || t2 == TYPE_VARIABLE) {
        Push(s, K_VAR, TYPE_VARIABLE);
      } else if (t1 == t2 && (t1 == TYPE_DOUBLE || t1 == TYPE_INT || t1 == TYPE_LONG)) {
        PushType(s, t1);
      } else {
        unknown();
      }
      return true;
    }
    case OP_CALL:
    case OP_CALLV: {
      const uint32_t argc = word & 0xFFFFu;
      if (opcode == OP_CALLV && (!Take(o, word, s, K_VAR, "the function called") ||
                                 !Take(o, word, s, K_VAR, "the instance it runs on"))) {
        return false;
      }
      for (uint32_t i = 0; i < argc && !s.unknown; ++i) {
        if (!Take(o, word, s, K_VAR, "an argument")) return false;
      }
      Push(s, K_VAR, TYPE_VARIABLE);
      return true;
    }
    case OP_RET:
      *falls = false;
      return t1 == TYPE_IMMEDIATE || TakeType(o, word, s, t1, "the value returned");
    case OP_EXIT:
      *falls = false;
      return true;
    case OP_POPZ:
      if (t1 <= TYPE_STRING) return TakeType(o, word, s, t1, "the value discarded");
      return true;
    case OP_B:
      *falls = false;
      *jumps = true;
      *jump_state = s;
      work_ += s.items.size();
      return true;
    case OP_BT:
    case OP_BF:
      if (!Take(o, word, s, K_INT, "the condition")) return false;
      *jumps = true;
      *jump_state = s;
      work_ += s.items.size();
      return true;
    case OP_PUSHENV:
      if ((word & kPushEnvStructFlag) != 0) {
        if (!Take(o, word, s, K_VAR, "the struct")) return false;
      } else {
        const bool known = !s.unknown && !s.items.empty() && s.items.back().kind == K_INT &&
                           s.items.back().constant;
        const int32_t target = known ? s.items.back().value : 0;
        if (!Take(o, word, s, K_INT, "the target")) return false;
        if (!known) {
          unknown();
        } else if (target == SCOPE_STACKTOP && !Take(o, word, s, K_VAR, "the target value")) {
          return false;
        }
      }
      Push(s, K_WITH, TYPE_NONE);
      *jumps = true;  // nothing to iterate: on to the popenv, frame and all
      *jump_state = s;
      work_ += s.items.size();
      return true;
    case OP_POPENV:
      if (IsLeaveForm(word)) return Take(o, word, s, K_WITH, "the with-block frame");
      if (!Peek(o, word, s, K_WITH, "the with-block frame")) return false;
      *jumps = true;
      *jump_state = s;
      work_ += s.items.size();
      if (!s.unknown) s.items.pop_back();
      return true;
    case OP_EXTENDED:
      switch (Instr_Immediate(word)) {
        case EXT_CHKINDEX:
          return Peek(o, word, s, K_INT, "the index");
        case EXT_PUSHAF:
        case EXT_PUSHAC:
          if (!Take(o, word, s, K_INT, "the index") || !Take(o, word, s, K_VAR, "the array")) {
            return false;
          }
          Push(s, K_VAR, TYPE_VARIABLE);
          return true;
        case EXT_POPAF:
          return Take(o, word, s, K_INT, "the index") && Take(o, word, s, K_VAR, "the array") &&
                 Take(o, word, s, K_VAR, "the value");
        case EXT_SETOWNER:
          return Take(o, word, s, K_INT, "the owner");
        case EXT_ISSTATICOK:
          Push(s, K_INT, TYPE_INT);
          return true;
        case EXT_ISNULLISH:
          if (!Peek(o, word, s, K_VAR, "the value tested")) return false;
          Push(s, K_INT, TYPE_INT);
          return true;
        case EXT_PUSHREF:
          Push(s, K_VAR, TYPE_VARIABLE);
          return true;
        case EXT_SETSTATIC:
        case EXT_SAVEAREF:
        case EXT_RESTOREAREF:
        case EXT_BREAKPOINT:
          return true;
        default:
          *falls = false;  // a break code: the handler raises the script error
          return true;
      }
    default:
      return true;
  }
}

// Control reaches o with state s. At a branch target the states of every way
// in are joined: the first is kept; a later one with another depth is a
// fault; one that differs only in kinds, or an unknown one, makes the join
// unknown. go_on is false when the join holds nothing new.
bool Checker::Arrive(uint32_t o, State& s, bool* go_on) {
  *go_on = true;
  if (o >= end_ || target_[o / 4] == 0) return true;
  auto found = joins_.find(o);
  if (found == joins_.end()) {
    joins_.emplace(o, s);
    work_ += s.items.size();
    return true;
  }
  State& held = found->second;
  if (held.unknown) {
    *go_on = false;
    return true;
  }
  if (s.unknown) {
    held.unknown = true;
    held.items.clear();
    return true;
  }
  work_ += held.items.size();
  if (SameShape(held, s)) {
    *go_on = false;
    return true;
  }
  const uint64_t a = Depth(held);
  const uint64_t b = Depth(s);
  if (a != b) {
    return Fail(o, "the stack holds %llu bytes on one way here and %llu on another",
                static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  }
  held.unknown = true;
  held.items.clear();
  s = held;
  return true;
}

// The walk in address order: compiled code branches forward except at the
// end of a loop, so one pass from the entry sees every way into a branch
// target before the target itself, holding each target's state in the
// scratch arena. A jump back must bring the state already held at its
// target (or one of another depth, a fault); anything else sets redo for
// the general walk.
bool Checker::Record(uint32_t target, const State& s) {
  JoinRecord r;
  r.first = static_cast<uint32_t>(x_.arena.size());
  r.count = static_cast<uint32_t>(s.items.size());
  r.unknown = s.unknown;
  x_.arena.insert(x_.arena.end(), s.items.begin(), s.items.end());
  work_ += s.items.size();
  x_.joins.push_back(r);
  x_.join[target / 4] = static_cast<uint32_t>(x_.joins.size());
  return true;
}

void Checker::Load(uint32_t j, State& s) const {
  const JoinRecord& r = x_.joins[j];
  s.unknown = r.unknown;
  s.items.assign(x_.arena.begin() + r.first, x_.arena.begin() + r.first + r.count);
}

uint64_t ItemsDepth(const Item* items, uint32_t n) {
  uint64_t d = 0;
  for (uint32_t i = 0; i < n; ++i) d += Width(items[i].kind);
  return d;
}

// Another way into the target of a forward branch: joined into the held
// state. Items of one shape whose constants differ are no longer constants;
// kinds that differ at one depth make the state unknown.
bool Checker::MergeForward(uint32_t target, const State& s, bool falls_in) {
  const uint32_t j = x_.join[target / 4];
  if (j == 0) return Record(target, s);
  JoinRecord& r = x_.joins[j - 1];
  if (r.unknown) return true;
  if (s.unknown) {
    r.unknown = true;
    r.count = 0;
    return true;
  }
  work_ += r.count;
  Item* held = x_.arena.data() + r.first;
  bool same = r.count == s.items.size();
  for (uint32_t i = 0; same && i < r.count; ++i) same = held[i].kind == s.items[i].kind;
  if (same) {
    for (uint32_t i = 0; i < r.count; ++i) {
      if (held[i].constant && (!s.items[i].constant || s.items[i].value != held[i].value)) {
        held[i].constant = false;
      }
    }
    return true;
  }
  // The way that falls in is named first, as the path walked first.
  uint64_t a = ItemsDepth(held, r.count);
  uint64_t b = Depth(s);
  if (falls_in) std::swap(a, b);
  if (a != b) {
    return Fail(target, "the stack holds %llu bytes on one way here and %llu on another",
                static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  }
  r.unknown = true;
  r.count = 0;
  return true;
}

// Control falls into a branch target that holds a state: the two joined,
// and the walk goes on from the joined state.
bool Checker::MergeHere(uint32_t o, uint32_t j, State& s) {
  if (!MergeForward(o, s, true)) return false;
  Load(j, s);
  return true;
}

bool Checker::WalkInOrder(uint32_t entry, bool* redo) {
  *redo = false;
  x_.join.assign(end_ / 4 + 1, 0);
  x_.joins.clear();
  x_.arena.clear();
  State& s = x_.state;
  State& jump_state = x_.jump_state;
  s.unknown = false;
  s.items.clear();
  bool live = true;
  // The instructions are taken from the list the decode made: their loads
  // do not wait on one another.
  const size_t count = starts_.size();
  size_t i = static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), entry) -
                                 starts_.begin());
  for (; i < count; ++i) {
    const uint32_t o = starts_[i];
    const uint32_t word = Word(o);
    if (target_[o / 4] != 0) {
      const uint32_t j = x_.join[o / 4];
      if (j != 0) {
        if (live) {
          if (!MergeHere(o, j - 1, s)) return false;
        } else {
          Load(j - 1, s);
          live = true;
        }
      } else if (live) {
        Record(o, s);
      }
    }
    if (!live) continue;
    bool falls = true;
    bool jumps = false;
    if (!Step(o, word, s, &falls, &jumps, &jump_state)) return false;
    if (s.items.size() > kMaxItems) {
      return Fail(o, "%s grows the stack past %zu items", Mnemonic(word), kMaxItems);
    }
    if (work_ > kMaxWork) {
      return Fail(o, "the stack is too deep at too many branches to check (%llu items copied)",
                  static_cast<unsigned long long>(work_));
    }
    if (jumps) {
      const uint32_t target =
          static_cast<uint32_t>(int64_t{o} + 4 * int64_t{Instr_BranchWords(word)});
      if (target > o) {
        if (target < end_ && !MergeForward(target, jump_state)) return false;
      } else {
        const uint32_t j = target < entry ? 0 : x_.join[target / 4];
        if (j == 0) {
          *redo = true;  // reached only by this jump back
          return true;
        }
        const JoinRecord& r = x_.joins[j - 1];
        if (!r.unknown) {
          const Item* held = x_.arena.data() + r.first;
          bool same = !jump_state.unknown && r.count == jump_state.items.size();
          for (uint32_t i = 0; same && i < r.count; ++i) {
            same = held[i].kind == jump_state.items[i].kind &&
                   (!held[i].constant ||
                    (jump_state.items[i].constant && jump_state.items[i].value == held[i].value));
          }
          if (!same) {
            if (!jump_state.unknown) {
              const uint64_t a = ItemsDepth(held, r.count);
              const uint64_t b = Depth(jump_state);
              if (a != b) {
                return Fail(target,
                            "the stack holds %llu bytes on one way here and %llu on another",
                            static_cast<unsigned long long>(a),
                            static_cast<unsigned long long>(b));
              }
            }
            *redo = true;
            return true;
          }
        }
      }
    }
    if (!falls) live = false;
  }
  return true;
}

bool Checker::Walk(uint32_t entry) {
  pending_.emplace_back(entry, State{});
  while (!pending_.empty()) {
    uint32_t o = pending_.back().first;
    State s = std::move(pending_.back().second);
    pending_.pop_back();
    bool go_on = true;
    if (!Arrive(o, s, &go_on)) return false;
    while (go_on && o < end_) {
      const uint32_t word = Word(o);
      bool falls = true;
      bool jumps = false;
      State jump_state;
      if (!Step(o, word, s, &falls, &jumps, &jump_state)) return false;
      if (s.items.size() > kMaxItems) {
        return Fail(o, "%s grows the stack past %zu items", Mnemonic(word), kMaxItems);
      }
      if (work_ > kMaxWork) {
        return Fail(o, "the stack is too deep at too many branches to check (%llu items copied)",
                    static_cast<unsigned long long>(work_));
      }
      if (jumps) {
        const uint32_t target = static_cast<uint32_t>(int64_t{o} + 4 * int64_t{Instr_BranchWords(word)});
        pending_.emplace_back(target, std::move(jump_state));
      }
      if (!falls) break;
      o += Instr_Length(word);
      if (o < end_ && target_[o / 4] != 0 && !Arrive(o, s, &go_on)) return false;
    }
  }
  return true;
}

}  // namespace

bool Bytecode_Check(const uint8_t* code, uint32_t length, uint32_t entry,
                    const BytecodeLimits& limits, BytecodeFault* fault) {
  thread_local Scratch scratch;
  Checker checker(code, length, limits, fault, scratch);
  return checker.Run(entry);
}

BytecodeLimits Bytecode_LoadedLimits() {
  const CodeLoadState& s = CodeLoad_State();
  BytecodeLimits limits;
  limits.strings = s.string_count;
  limits.builtin_functions = BuiltinFunction_Count();
  limits.scripts = Script_Count();
  limits.builtin_variables = Variable_BuiltIn_Count();
  limits.globals = s.global_count > Variable_GlobalNameCount() ? s.global_count
                                                                : Variable_GlobalNameCount();
  limits.named_variables = Variable_NamedCount();
  return limits;
}

bool Bytecode_CheckEnabled() { return g_check_enabled.load(std::memory_order_relaxed); }
void Bytecode_SetCheckEnabled(bool enabled) {
  g_check_enabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace vm
