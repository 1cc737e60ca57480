// The bytecode check's own types, shared by its two files: the exact
// per-instruction checks with their messages (bytecode_check.cpp) and the
// table-driven passes over an entry (bytecode_check_walk.cpp).
//
// The passes decide each instruction from one row of the opcode table (its
// type-2 values that pass, the operand to range-check, its stack effect);
// whenever a row's quick answer is not a plain yes (a fault, or an effect
// the row does not describe) the exact check of that one instruction runs
// on the same state and has the last word, so the two ways never differ.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vm/bytecode.h"
#include "vm/bytecode_check.h"
#include "vm/with_block.h"

namespace vm::bytecode_check {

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
  K_NONE,  // (types that occupy no stack space)
};

// The kind of each type's value on the stack (K_NONE: no stack space).
inline constexpr Kind kKindOfType[16] = {K_NUM,  K_INT,  K_INT,  K_NUM,  K_INT,  K_VAR,
                                            K_STR,  K_STR,  K_NONE, K_NONE, K_NONE, K_NONE,
                                            K_NONE, K_NONE, K_NONE, K_INT};

struct Item {
  Kind kind = K_INT;
  DataType type = TYPE_INT;  // the type that made it, for the messages
  bool constant = false;    // an int of known value (push.i, push.e)
  int32_t value = 0;
};

// The items of a state, top last: a buffer that only grows, so that the
// walk's steps reserve room once and then store items without a test each.
class ItemStack {
 public:
  ItemStack() = default;
  ItemStack(const ItemStack& other) { assign(other.begin(), other.end()); }
  ItemStack& operator=(const ItemStack& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  ItemStack(ItemStack&&) noexcept = default;
  ItemStack& operator=(ItemStack&&) noexcept = default;

  size_t size() const { return size_; }
  size_t capacity() const { return buf_.size(); }
  bool empty() const { return size_ == 0; }
  Item* data() { return buf_.data(); }
  const Item* data() const { return buf_.data(); }
  Item* begin() { return data(); }
  Item* end() { return data() + size_; }
  const Item* begin() const { return data(); }
  const Item* end() const { return data() + size_; }
  Item& operator[](size_t i) { return buf_[i]; }
  const Item& operator[](size_t i) const { return buf_[i]; }
  Item& back() { return buf_[size_ - 1]; }
  const Item& back() const { return buf_[size_ - 1]; }

  void clear() { size_ = 0; }
  void pop_back() { --size_; }
  void push_back(Item item) {  // by value: it may be one of ours
    if (size_ == buf_.size()) Grow(size_ + 1);
    buf_[size_++] = item;
  }
  void resize(size_t n) {
    if (n > buf_.size()) Grow(n);
    for (size_t i = size_; i < n; ++i) buf_[i] = Item{};
    size_ = n;
  }
  void assign(const Item* first, const Item* last) {
    const size_t n = static_cast<size_t>(last - first);
    if (n > buf_.size()) Grow(n);
    std::copy(first, last, buf_.data());
    size_ = n;
  }
  // Items [first, last) (not our own) placed before position `at`.
  void insert(size_t at, const Item* first, const Item* last) {
    const size_t n = static_cast<size_t>(last - first);
    if (size_ + n > buf_.size()) Grow(size_ + n);
    std::copy_backward(buf_.data() + at, buf_.data() + size_, buf_.data() + size_ + n);
    std::copy(first, last, buf_.data() + at);
    size_ += n;
  }
  // Room for `extra` more items; the buffer's start.
  Item* Reserve(size_t extra) {
    if (size_ + extra > buf_.size()) Grow(size_ + extra);
    return buf_.data();
  }
  void SetSize(size_t n) { size_ = n; }

 private:
  void Grow(size_t n) { buf_.resize(n > buf_.size() * 2 + 16 ? n : buf_.size() * 2 + 16); }

  std::vector<Item> buf_;
  size_t size_ = 0;
};

struct State {
  bool unknown = false;  // the depth or a kind is known only at run time
  ItemStack items;
};

// The state held at a branch target by the walk in address order: its items
// in the scratch arena.
struct JoinRecord {
  uint32_t first = 0;
  uint32_t count = 0;
  bool unknown = false;
};

// A branch target met by the quick pass: the state of the ways in, when a
// walked branch led there.
struct QuickJoin {
  uint32_t target = 0;
  uint32_t first = 0;  // its items' kinds in the quick arena
  uint32_t count = 0;
  bool state = false;
};

// The buffers of one check, kept per thread between entries so that a load
// of many entries allocates them once.
struct Scratch {
  std::vector<uint8_t> marks;
  std::vector<uint32_t> branches;  // (grown only; the check keeps its count)
  std::vector<uint32_t> starts;    // the offsets of the instructions, in order (likewise)
  std::vector<uint32_t> join;    // per word: 1 + index into joins, or 0
  std::vector<JoinRecord> joins;
  std::vector<Item> arena;  // the items of the joins' states
  State state;
  State jump_state;
  // The quick pass's own: per word, 1 + index into quick_joins, or 0 (all 0
  // between entries); how a pass found control at each word; the kinds of
  // the stack's items, and of the joins'.
  std::vector<uint32_t> quick_join;
  std::vector<QuickJoin> quick_joins;
  std::vector<uint32_t> quick_marks;
  uint32_t quick_pass = 0;  // the pass whose marks are in quick_marks
  std::vector<uint8_t> quick_kinds;
  std::vector<uint8_t> quick_arena;
  std::vector<uint32_t> quick_ahead;  // the targets not reached yet (a heap)
};

// The quick pass over an entry (bytecode_check_quick.cpp): true when the
// entry is sound by its rows alone; false leaves the verdict to the full
// check. It never passes an entry the full check refuses.
bool QuickPass(const uint8_t* code, uint32_t length, uint32_t entry, const BytecodeLimits& limits,
               Scratch& x);

// The full check alone, and the quick pass alone (for the tools and tests
// that hold the two against each other).
bool CheckFull(const uint8_t* code, uint32_t length, uint32_t entry, const BytecodeLimits& limits,
               BytecodeFault* fault);
bool CheckQuick(const uint8_t* code, uint32_t length, uint32_t entry,
                const BytecodeLimits& limits);

// The operators and conv, set: two type fields of values, no operand.
constexpr bool IsOperator(uint32_t opcode) {
  return (opcode >= OP_CONV && opcode <= OP_SET);
}

// The marks of a word of the entry.
constexpr uint8_t kStartMark = 1;   // an instruction starts here
constexpr uint8_t kTargetMark = 2;  // a branch lands here

class Checker {
 public:
  Checker(const uint8_t* code, uint32_t length, const BytecodeLimits& limits, BytecodeFault* fault,
          Scratch& scratch)
      : code_(code), end_(length & ~3u), limits_(limits), fault_(fault), x_(scratch),
        marks_(scratch.marks), branches_(scratch.branches),
        starts_(scratch.starts) {}

  bool Run(uint32_t entry);

 private:
  uint32_t Word(uint32_t o) const {
    uint32_t w;
    __builtin_memcpy(&w, code_ + o, 4);
    return w;
  }
  // An instruction starts at o (or o is the end); o is a word's start.
  bool IsStart(uint64_t o) const {
    return o % 4 == 0 && (o == end_ || (o < end_ && (marks_[o / 4] & kStartMark) != 0));
  }

  [[gnu::format(printf, 3, 4)]] bool Fail(uint32_t offset, const char* fmt, ...);

  // The linear pass (table-driven) and the exact check of one instruction
  // it falls back on.
  bool Decode();
  bool CheckInstruction(uint32_t o, uint32_t word);
  bool CheckFields(uint32_t o, uint32_t word);
  bool CheckVariable(uint32_t o, uint32_t word, uint32_t bits);
  bool CheckFunction(uint32_t o, int32_t id, const char* what);

  // The walks: in address order (table-driven steps), and the general one
  // for what that cannot settle.
  bool Walk(uint32_t entry);
  bool WalkInOrder(uint32_t entry, bool* redo);
  bool Record(uint32_t target, const State& s);
  bool MergeForward(uint32_t target, const State& s, bool falls_in = false);
  bool MergeHere(uint32_t o, uint32_t j, State& s);
  void Load(uint32_t j, State& s) const;
  bool Arrive(uint32_t o, State& s, bool* go_on);

  // The exact effect of one instruction on the stack, with its messages.
  bool Step(uint32_t o, uint32_t word, State& s, bool* falls, bool* jumps, State* jump_state);

  // Stack helpers (no-ops on an unknown state).
  bool Take(uint32_t o, uint32_t word, State& s, Kind kind, const char* what);
  bool TakeType(uint32_t o, uint32_t word, State& s, uint32_t type, const char* what);
  bool Peek(uint32_t o, uint32_t word, const State& s, Kind kind, const char* what);
  static void Push(State& s, Kind kind, DataType type) {
    if (!s.unknown) s.items.push_back(Item{kind, type, false, 0});
  }
  static void PushType(State& s, uint32_t type) {
    const Kind kind = kKindOfType[type & 15u];
    if (kind != K_NONE) Push(s, kind, static_cast<DataType>(type));
  }
  bool VarRefPops(uint32_t o, uint32_t word, State& s, int32_t* scope);
  bool TargetPops(uint32_t o, uint32_t word, State& s, int32_t scope);
  bool Dup(uint32_t o, uint32_t word, State& s, bool* ends);

  const char* Mnemonic(uint32_t word) { return Instr_FormatMnemonic(word, mnemonic_, sizeof mnemonic_); }

  const uint8_t* code_;
  uint32_t end_;
  const BytecodeLimits& limits_;
  BytecodeFault* fault_;
  Scratch& x_;
  std::vector<uint8_t>& marks_;      // per word: kStartMark, kTargetMark
  std::vector<uint32_t>& branches_;  // offsets of the branch instructions
  std::vector<uint32_t>& starts_;    // offsets of every instruction
  std::unordered_map<uint32_t, State> joins_;
  std::vector<std::pair<uint32_t, State>> pending_;
  uint32_t starts_count_ = 0;  // instructions in starts_
  uint64_t work_ = 0;          // stack items copied (joins, branches, dup)
  char mnemonic_[32] = {};
};

// The width of an item of a kind on the stack.
inline uint32_t Width(uint8_t kind) {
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

inline uint64_t ItemsDepth(const Item* items, size_t n) {
  uint64_t d = 0;
  for (size_t i = 0; i < n; ++i) d += Width(items[i].kind);
  return d;
}

inline uint64_t Depth(const State& s) { return ItemsDepth(s.items.data(), s.items.size()); }

// Whether a variable reference names a slot the game has. *limit and
// *builtin say which bound it was held to (for the message).
inline bool VariableInRange(uint32_t word, uint32_t bits, const BytecodeLimits& limits,
                            int32_t* limit, bool* builtin) {
  const int32_t id = static_cast<int32_t>(bits & VARREF_ID_MASK);
  int32_t scope = Instr_Immediate(word);
  if ((bits & VARREF_PLUS_ID) != 0) scope += 100000;
  const bool immediate_scope = (bits & VARREF_SCOPE_IMM) != 0;
  *builtin = false;
  if (id >= kScriptIdBase) {
    *limit = limits.named_variables;
    return id - kScriptIdBase < limits.named_variables;
  }
  // Argument slots carry a slot and a depth, not a variable.
  if (immediate_scope && scope == SCOPE_ARGUMENT_SLOT) return true;
  *builtin = Instr_Opcode(word) == OP_PUSHBLTN || (immediate_scope && scope == SCOPE_BUILTIN);
  *limit = *builtin ? limits.builtin_variables
                    : (limits.builtin_variables > limits.globals ? limits.builtin_variables
                                                                 : limits.globals);
  return id < *limit;
}

// Whether a call names a function the game has (or one checked when called).
inline bool FunctionInRange(int32_t id, const BytecodeLimits& limits) {
  if (id >= 0 && id < limits.builtin_functions) return true;
  if (id >= kScriptIdBase && id - kScriptIdBase < limits.scripts) return true;
  return id == kScriptIdFromStack || id >= kExtensionIdBase;
}

// The same items, kind by kind (constants aside).
inline bool SameShape(const State& a, const State& b) {
  if (a.items.size() != b.items.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (a.items[i].kind != b.items[i].kind) return false;
  }
  return true;
}

inline bool IsLeaveForm(uint32_t word) { return ((word >> 16) & 0xFFu) == kPopEnvLeaveMark; }

}  // namespace vm::bytecode_check
