// The passes of the bytecode check over one entry: the linear decode and
// the walk of the stack in address order, each instruction taken from its
// row of the opcode table; the general walk for what the ordered one cannot
// settle.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "vm/bytecode.h"
#include "vm/bytecode_check_internal.h"
#include "vm/with_block.h"

namespace vm::bytecode_check {

namespace {

// What the linear pass range-checks in an instruction's operand.
enum OperandCheck : uint8_t { OPD_NONE, OPD_STRING, OPD_DSTRING, OPD_VARREF, OPD_FUNCTION };

// An instruction's effect on the stack as the ordered walk takes it from its
// row; A_EXACT leaves it to the exact step.
enum Action : uint8_t {
  A_EXACT,
  A_NONE,        // no effect
  A_PUSH,        // push an item of the row's type
  A_PUSH_CONST,  // push the immediate as an int of known value
  A_PUSH_VAR,    // push.v: index by the reference's bits, then the variable
  A_PUSHV,       // pushv: the scope in the immediate
  A_POP_VAR,     // pop.v.T: index, then the value of type 2
  A_POP_INT,     // pop.i.T: the value of type 2, then the index
  A_POPV,        // popv: the value of type 2
  A_BINARY,      // the right operand (type 1), the left (type 2); the result
  A_SET,         // a comparison: two operands, a bool
  A_CONV,        // type 1 in, type 2 (or the dynamic form's result) out
  A_NEGNOT,      // type 1 in and out (or the dynamic form's result)
  A_CALL,        // argc variables in, a variable out
  A_CALLV,       // the function, the instance and argc variables in
  A_RET,         // the value of type 1 (none for .e); control ends
  A_EXIT,        // control ends
  A_POPZ,        // the value of type 1 dropped
  A_B,           // control goes to the target only
  A_BTBF,        // an int condition in; control goes on and to the target
};

enum RowFlags : uint8_t {
  R_BRANCH = 1,  // the target is checked and marked
  R_POPENV = 2,  // a branch unless it is the early-leave form
};

// One row per opcode byte and type 1.
struct Row {
  uint16_t type2_ok = 0;  // bit t: the fields pass with type 2 = t (0: the exact check decides)
  uint16_t dynamic = 0;   // bit m: mode m is the operator's dynamic form (a variable result)
  uint8_t operand = OPD_NONE;
  uint8_t action = A_EXACT;
  DataType type = TYPE_DOUBLE;  // A_PUSH, A_PUSH_CONST: the type of the item pushed
  uint8_t flags = 0;
  uint8_t length = 4;  // the instruction's bytes (the operand bit is in the opcode byte)
};

constexpr uint16_t kAnyType2 = 0x83FF;        // every type 2 but 10-14
constexpr uint16_t kValueTypes = 0x007F;      // double .. string
constexpr uint16_t kStoredTypes = 0x007D;     // those a store takes (no float)
constexpr uint16_t kEmptyStoreTypes = 0x0300;  // none, undefined: a variable store only

constexpr Row MakeRow(const bool (&known)[256], uint32_t opcode, uint32_t t1) {
  Row r;
  r.length = static_cast<uint8_t>(4 + ((opcode & 0x40u) != 0 ? kOperandSize[t1] : 0));
  if (!known[opcode]) return r;
  if ((opcode & 0x20u) != 0) {  // the branch form: bits 0-22 are the offset
    r.type2_ok = 0xFFFF;
    if (opcode == OP_B) r.action = A_B;
    if (opcode == OP_BT || opcode == OP_BF) r.action = A_BTBF;
    if (opcode == OP_B || opcode == OP_BT || opcode == OP_BF || opcode == OP_PUSHENV) {
      r.flags = R_BRANCH;
    }
    if (opcode == OP_POPENV) r.flags = R_POPENV;
    return r;
  }
  if (t1 >= 10 && t1 <= 14) return r;
  const Kind kind1 = kKindOfType[t1];
  uint16_t ok = kAnyType2;
  switch (opcode) {
    case OP_PUSH:
      if (t1 == TYPE_STRING) r.operand = OPD_STRING;
      if (t1 == TYPE_DSTRING) r.operand = OPD_DSTRING;
      if (t1 == TYPE_VARIABLE) {
        r.operand = OPD_VARREF;
        r.action = A_PUSH_VAR;
      } else if (t1 == TYPE_IMMEDIATE) {
        r.action = A_PUSH_CONST;
        r.type = TYPE_IMMEDIATE;
      } else if (kind1 != K_NONE) {
        r.action = A_PUSH;
        r.type = static_cast<DataType>(t1);
      } else {
        r.action = A_NONE;
      }
      break;
    case OP_PUSHV:
      if (t1 != TYPE_VARIABLE) return r;
      r.action = A_PUSHV;
      break;
    case OP_PUSHLOC:
    case OP_PUSHGLB:
    case OP_PUSHBLTN:
      if (t1 != TYPE_VARIABLE) return r;
      r.operand = OPD_VARREF;
      r.action = A_PUSH;
      r.type = TYPE_VARIABLE;
      break;
    case OP_PUSHI:
      r.action = A_PUSH_CONST;
      r.type = TYPE_INT;
      break;
    case OP_POP:
    case OP_POPV:
      if (t1 == TYPE_IMMEDIATE) break;  // the swap form
      if (t1 != TYPE_INT && t1 != TYPE_VARIABLE) return r;
      ok = t1 == TYPE_VARIABLE ? kStoredTypes | kEmptyStoreTypes : kStoredTypes;
      if (opcode == OP_POPV) {
        r.action = A_POPV;
      } else {
        r.operand = OPD_VARREF;
        r.action = t1 == TYPE_VARIABLE ? A_POP_VAR : A_POP_INT;
      }
      break;
    default:
      if (!IsOperator(opcode)) break;  // dup: the exact step
      if (t1 > TYPE_STRING) return r;
      ok = kValueTypes;
      r.action = A_BINARY;
      if (opcode == OP_CONV) r.action = A_CONV;
      if (opcode == OP_NEG || opcode == OP_NOT) r.action = A_NEGNOT;
      if (opcode == OP_SET) r.action = A_SET;
      if (opcode == OP_ADD) r.dynamic = 0x0006;  // modes 1 and 2
      if (opcode == OP_SUB || opcode == OP_MUL || opcode == OP_DIV || opcode == OP_MOD) {
        r.dynamic = 0x0002;  // mode 1
      }
      if (opcode == OP_AND || opcode == OP_OR || opcode == OP_XOR || opcode == OP_SHL ||
          opcode == OP_SHR) {
        r.dynamic = 0xFFFE;  // any mode but 0
      }
      break;
    case OP_CALLV:
      if (t1 != TYPE_VARIABLE) return r;
      r.action = A_CALLV;
      break;
    case OP_CALL:
      if (t1 != TYPE_INT) return r;
      r.operand = OPD_FUNCTION;
      r.action = A_CALL;
      break;
    case OP_RET:
      r.action = A_RET;
      break;
    case OP_EXIT:
      r.action = A_EXIT;
      break;
    case OP_POPZ:
      r.action = A_POPZ;
      break;
  }
  r.type2_ok = ok;
  return r;
}

struct RowTable {
  Row rows[256 * 16] = {};
  constexpr RowTable() {
    bool known[256] = {};
    for (const OpcodeInfo& info : kOpcodeTable) known[info.opcode] = true;
    for (uint32_t opcode = 0; opcode < 256; ++opcode) {
      for (uint32_t t1 = 0; t1 < 16; ++t1) rows[opcode * 16 + t1] = MakeRow(known, opcode, t1);
    }
  }
};
constexpr RowTable kRows;

// The row of a word: its opcode byte and type 1.
inline const Row& RowOf(uint32_t word) {
  return kRows.rows[((word >> 20) & 0xFF0u) | ((word >> 16) & 0xFu)];
}

constexpr Item kVariableItem{K_VAR, TYPE_VARIABLE, false, 0};

// A reference whose scope is in the instruction and takes nothing from the
// stack beyond the index; *index: an index is taken.
inline bool PlainScope(uint32_t word, uint32_t bits, bool* index) {
  if ((bits & VARREF_SCOPE_IMM) == 0) return false;
  int32_t scope = Instr_Immediate(word);
  if ((bits & VARREF_PLUS_ID) != 0) scope += 100000;
  *index = (bits & VARREF_NO_INDEX) == 0 || (bits & VARREF_WRITE_REF) != 0;
  return scope != SCOPE_STACKTOP && scope != SCOPE_ELEMENT;
}

}  // namespace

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
// block; then every branch target an instruction start. The row answers for
// the common case; any doubt goes to the exact check of the instruction.
bool Checker::Decode() {
  const uint32_t end = end_;
  const uint32_t words = end / 4 + 1;
  marks_.assign(words, 0);
  // The lists only grow: an entry has at most one instruction a word.
  if (starts_.size() < words) starts_.resize(words);
  if (branches_.size() < words) branches_.resize(words);
  if (x_.join.size() < words) x_.join.resize(words);
  // Locals, so that the stores into the byte map leave them in registers.
  const uint8_t* const code = code_;
  uint8_t* const start = marks_.data();
  uint32_t* const starts = starts_.data();
  uint32_t* const branches = branches_.data();
  const BytecodeLimits limits = limits_;
  uint32_t count = 0;
  uint32_t branch_count = 0;
  for (uint32_t o = 0; o < end;) {
    uint32_t word;
    __builtin_memcpy(&word, code + o, 4);
    const Row& r = RowOf(word);
    const uint32_t length = Instr_Length(word);
    bool ok = ((r.type2_ok >> Instr_Type2(word)) & 1u) != 0 && uint64_t{o} + length <= end;
    if (ok && r.operand != OPD_NONE) {
      uint32_t bits;
      __builtin_memcpy(&bits, code + o + 4, 4);
      const int32_t value = static_cast<int32_t>(bits);
      int32_t limit = 0;
      bool builtin = false;
      switch (r.operand) {
        case OPD_STRING:
          ok = value >= 0 && value < limits.strings;
          break;
        case OPD_DSTRING:
          ok = limits.debug_strings < 0 || (value >= 0 && value < limits.debug_strings);
          break;
        case OPD_VARREF:
          ok = VariableInRange(word, bits, limits, &limit, &builtin);
          break;
        default:
          ok = FunctionInRange(value, limits);
          break;
      }
    }
    if (!ok && !CheckInstruction(o, word)) return false;
    start[o / 4] = kStartMark;
    starts[count++] = o;
    if ((r.flags & R_BRANCH) != 0 || ((r.flags & R_POPENV) != 0 && !IsLeaveForm(word))) {
      branches[branch_count++] = o;
    }
    o += length;
  }
  starts_count_ = count;
  for (uint32_t b = 0; b < branch_count; ++b) {
    const uint32_t o = branches[b];
    const uint32_t word = Word(o);
    const int64_t target = int64_t{o} + 4 * int64_t{Instr_BranchWords(word)};
    if (target < 0 || target > int64_t{end}) {
      return Fail(o, "%s jumps to offset %lld, outside the entry (%u bytes)", Mnemonic(word),
                  static_cast<long long>(target), end);
    }
    if (!IsStart(static_cast<uint64_t>(target))) {
      return Fail(o, "%s jumps to offset %lld, inside an instruction", Mnemonic(word),
                  static_cast<long long>(target));
    }
    marks_[static_cast<size_t>(target) / 4] |= kTargetMark;
    x_.join[static_cast<size_t>(target) / 4] = 0;  // the only words the walk's joins use
  }
  return true;
}

// Control reaches o with state s. At a branch target the states of every way
// in are joined: the first is kept; a later one with another depth is a
// fault; one that differs only in kinds, or an unknown one, makes the join
// unknown. go_on is false when the join holds nothing new.
bool Checker::Arrive(uint32_t o, State& s, bool* go_on) {
  *go_on = true;
  if (o >= end_ || (marks_[o / 4] & kTargetMark) == 0) return true;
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
  s.items.assign(x_.arena.data() + r.first, x_.arena.data() + r.first + r.count);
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

// One instruction's effect as its row gives it, on the stack
// [items, items + n) (with room for one more item): false, with nothing
// changed, when the exact step must decide (a fault, a scope or a form the
// row does not describe). Only ways through the exact step that cannot fail
// are taken here, each condition it would test tested first; the state's
// being unknown is never changed here. A jump's state is the stack as left.
[[gnu::always_inline]] static inline bool QuickEffect(const Row& r, uint32_t word, const uint8_t* operand,
                                               Item* items, size_t& n, bool known, bool& falls,
                                               bool& jumps) {
  const uint32_t t1 = Instr_Type1(word);
  const uint32_t t2 = Instr_Type2(word);
  // The top `count` items are of `kind`.
  auto tops_are = [&](size_t count, Kind kind) {
    if (n < count) return false;
    for (size_t i = n - count; i < n; ++i) {
      if (items[i].kind != kind) return false;
    }
    return true;
  };
  auto operand_bits = [&] {
    uint32_t bits;
    __builtin_memcpy(&bits, operand, 4);
    return bits;
  };
  switch (r.action) {
    case A_NONE:
      return true;
    case A_PUSH:
      if (known) items[n++] = Item{kKindOfType[r.type], r.type, false, 0};
      return true;
    case A_PUSH_CONST:
      if (known) items[n++] = Item{K_INT, r.type, true, Instr_Immediate(word)};
      return true;
    case A_PUSH_VAR: {
      bool index = false;
      if (!PlainScope(word, operand_bits(), &index)) return false;
      if (known) {
        if (index && !tops_are(1, K_INT)) return false;
        if (index) --n;
        items[n++] = kVariableItem;
      }
      return true;
    }
    case A_PUSHV: {
      const int32_t scope = Instr_Immediate(word);
      if (scope == SCOPE_STACKTOP || scope == SCOPE_ELEMENT) return false;
      if (known) items[n++] = kVariableItem;
      return true;
    }
    case A_POP_VAR:
    case A_POP_INT:
    case A_POPV: {
      if (t2 == TYPE_NONE) return false;  // a delete: the exact step
      bool index = false;
      if (r.action == A_POPV) {
        const int32_t scope = Instr_Immediate(word);
        if (scope == SCOPE_STACKTOP || scope == SCOPE_ELEMENT) return false;
      } else if (!PlainScope(word, operand_bits(), &index)) {
        return false;
      }
      if (!known) return true;
      const Kind value = kKindOfType[t2];
      const size_t values = value != K_NONE ? 1 : 0;
      const size_t count = values + (index ? 1 : 0);
      if (n < count) return false;
      // pop.v takes the index first, pop.i the value.
      const bool index_on_top = r.action == A_POP_VAR;
      if (index && items[index_on_top ? n - 1 : n - count].kind != K_INT) return false;
      if (values != 0 && items[index_on_top ? n - count : n - 1].kind != value) return false;
      n -= count;
      return true;
    }
    case A_BINARY:
    case A_SET: {
      Item result{K_INT, TYPE_BOOL, false, 0};
      if (r.action == A_SET) {
        if (Instr_Mode(word) == 0) return false;  // the handler raises the error
      } else if (((r.dynamic >> Instr_Mode(word)) & 1u) != 0 || t1 == TYPE_VARIABLE ||
                 t2 == TYPE_VARIABLE) {
        result = kVariableItem;
      } else if (t1 == t2 && (t1 == TYPE_DOUBLE || t1 == TYPE_INT || t1 == TYPE_LONG)) {
        result = Item{kKindOfType[t1], static_cast<DataType>(t1), false, 0};
      } else {
        return false;
      }
      if (!known) return true;
      if (n < 2 || items[n - 1].kind != kKindOfType[t1] || items[n - 2].kind != kKindOfType[t2]) {
        return false;
      }
      items[n - 2] = result;
      --n;
      return true;
    }
    case A_CONV:
    case A_NEGNOT: {
      const uint32_t mode = Instr_Mode(word);
      Item result{K_INT, TYPE_BOOL, false, 0};
      if (r.action == A_CONV) {
        if ((mode & 1u) == 0) {
          result = (mode & 2u) != 0 ? kVariableItem
                                    : Item{kKindOfType[t2], static_cast<DataType>(t2), false, 0};
        }
      } else if (!(mode == 1 && Instr_Opcode(word) == OP_NOT)) {
        if (mode == 1 || mode == 2) {
          result = kVariableItem;
        } else if (t1 == TYPE_STRING) {
          return false;
        } else {
          result = Item{kKindOfType[t1], static_cast<DataType>(t1), false, 0};
        }
      }
      if (!known) return true;
      if (!tops_are(1, kKindOfType[t1])) return false;
      items[n - 1] = result;
      return true;
    }
    case A_CALL:
    case A_CALLV: {
      if (!known) return true;
      const size_t count = (word & 0xFFFFu) + (r.action == A_CALLV ? 2 : 0);
      if (!tops_are(count, K_VAR)) return false;
      n -= count;
      items[n++] = kVariableItem;
      return true;
    }
    case A_RET:
    case A_POPZ: {
      const Kind kind = kKindOfType[t1];
      const bool takes = r.action == A_RET ? t1 != TYPE_IMMEDIATE && kind != K_NONE
                                           : t1 <= TYPE_STRING;
      if (takes && known) {
        if (!tops_are(1, kind)) return false;
        --n;
      }
      if (r.action == A_RET) falls = false;
      return true;
    }
    case A_EXIT:
      falls = false;
      return true;
    case A_B:
      falls = false;
      jumps = true;
      return true;
    case A_BTBF:
      if (known) {
        if (!tops_are(1, K_INT)) return false;
        --n;
      }
      jumps = true;
      return true;
    default:
      return false;
  }
}

bool Checker::WalkInOrder(uint32_t entry, bool* redo) {
  *redo = false;
  // (x_.join is cleared at the branch targets by the decode.)
  x_.joins.clear();
  x_.arena.clear();
  State& s = x_.state;
  State& jump_state = x_.jump_state;
  s.unknown = false;
  s.items.clear();
  bool live = true;
  // The stack as locals between the calls that read the state (joins, the
  // exact step), which are given it whole.
  Item* items = s.items.Reserve(1);
  size_t room = s.items.capacity();
  size_t n = 0;
  bool known = true;
  auto reload = [&] {
    items = s.items.Reserve(1);
    room = s.items.capacity();
    n = s.items.size();
    known = !s.unknown;
  };
  // The instructions are taken from the list the decode made: their loads
  // do not wait on one another.
  const size_t count = starts_count_;
  const uint32_t* const starts = starts_.data();
  const uint8_t* const marks = marks_.data();
  const uint8_t* const code = code_;
  size_t i = static_cast<size_t>(std::lower_bound(starts, starts + count, entry) - starts);
  for (; i < count; ++i) {
    const uint32_t o = starts[i];
    uint32_t word;
    __builtin_memcpy(&word, code + o, 4);
    if ((marks[o / 4] & kTargetMark) != 0) {
      const uint32_t j = x_.join[o / 4];
      if (j != 0) {
        if (live) {
          if (!MergeHere(o, j - 1, s)) return false;
        } else {
          Load(j - 1, s);
          live = true;
        }
        reload();
      } else if (live) {
        Record(o, s);
      }
    }
    if (!live) continue;
    bool falls = true;
    bool jumps = false;
    // The state a jump takes: the stack as the row's step leaves it, or the
    // exact step's own.
    const State* jumped = &s;
    if (QuickEffect(RowOf(word), word, code + o + 4, items, n, known, falls, jumps)) {
      s.items.SetSize(n);
      if (jumps) work_ += n;
      if (n == room) reload();
    } else {
      bool step_falls = true;
      bool step_jumps = false;
      if (!Step(o, word, s, &step_falls, &step_jumps, &jump_state)) return false;
      falls = step_falls;
      jumps = step_jumps;
      jumped = &jump_state;
      reload();
    }
    if (n > kMaxItems) {
      return Fail(o, "%s grows the stack past %zu items", Mnemonic(word), kMaxItems);
    }
    if (work_ > kMaxWork) {
      return Fail(o, "the stack is too deep at too many branches to check (%llu items copied)",
                  static_cast<unsigned long long>(work_));
    }
    if (jumps) {
      const State& taken = *jumped;
      const uint32_t target =
          static_cast<uint32_t>(int64_t{o} + 4 * int64_t{Instr_BranchWords(word)});
      if (target > o) {
        if (target < end_ && !MergeForward(target, taken)) return false;
      } else {
        const uint32_t j = target < entry ? 0 : x_.join[target / 4];
        if (j == 0) {
          *redo = true;  // reached only by this jump back
          return true;
        }
        const JoinRecord& r = x_.joins[j - 1];
        if (!r.unknown) {
          const Item* held = x_.arena.data() + r.first;
          bool same = !taken.unknown && r.count == taken.items.size();
          for (uint32_t k = 0; same && k < r.count; ++k) {
            same = held[k].kind == taken.items[k].kind &&
                   (!held[k].constant ||
                    (taken.items[k].constant && taken.items[k].value == held[k].value));
          }
          if (!same) {
            if (!taken.unknown) {
              const uint64_t a = ItemsDepth(held, r.count);
              const uint64_t b = Depth(taken);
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
      if (o < end_ && (marks_[o / 4] & kTargetMark) != 0 && !Arrive(o, s, &go_on)) return false;
    }
  }
  return true;
}

// --- The quick pass -------------------------------------------------------
//
// One pass over the entry in address order that decodes each instruction
// from its row and, from the entry offset on, steps the stack by the same
// row effects the ordered walk takes. It says only "sound": whatever it
// does not settle by a row (a fault, an effect left to the exact step, a
// join of other kinds, a jump back to items on the stack) sends the entry
// to the full check, which then has the word and the message. So an entry
// it passes is one the full check passes.

namespace {

// Per word of the entry: 0 for no instruction start; else how the pass
// found control there.
constexpr uint8_t kQuickNotWalked = 1;
constexpr uint8_t kQuickEmpty = 2;  // walked with nothing on the stack
constexpr uint8_t kQuickHeld = 3;   // walked with items on the stack

inline bool OperandInRange(uint8_t operand, uint32_t word, const uint8_t* at,
                           const BytecodeLimits& limits) {
  uint32_t bits;
  __builtin_memcpy(&bits, at, 4);
  const int32_t value = static_cast<int32_t>(bits);
  switch (operand) {
    case OPD_STRING:
      return value >= 0 && value < limits.strings;
    case OPD_DSTRING:
      return limits.debug_strings < 0 || (value >= 0 && value < limits.debug_strings);
    case OPD_VARREF: {
      int32_t limit = 0;
      bool builtin = false;
      return VariableInRange(word, bits, limits, &limit, &builtin);
    }
    default:
      return FunctionInRange(value, limits);
  }
}

// Another way into `target` (a word past the branch): the state kept (the
// first way) or joined into the one held. False: the kinds differ (the full
// check decides).
[[gnu::noinline]] bool QuickJoinInto(Scratch& x, uint32_t target, const Item* items, size_t n,
                                     uint64_t& work) {
  // Near the walk's bound nothing more is held here (the full check decides).
  if (work + n > kMaxWork) return false;
  uint32_t& slot = x.quick_join[target / 4];
  if (slot == 0) {
    x.quick_joins.push_back(QuickJoin{target, 0, 0, false});
    slot = static_cast<uint32_t>(x.quick_joins.size());
  }
  QuickJoin& r = x.quick_joins[slot - 1];
  if (!r.state) {
    r.state = true;
    r.first = static_cast<uint32_t>(x.arena.size());
    r.count = static_cast<uint32_t>(n);
    x.arena.insert(x.arena.end(), items, items + n);
    work += n;
    return true;
  }
  work += r.count;
  if (r.count != n) return false;
  Item* held = x.arena.data() + r.first;
  for (size_t i = 0; i < n; ++i) {
    if (held[i].kind != items[i].kind) return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (held[i].constant && (!items[i].constant || items[i].value != held[i].value)) {
      held[i].constant = false;
    }
  }
  return true;
}

// A branch outside the walked code: its target is checked as the decode
// checks it (inside the entry; an instruction start, known at once for a
// jump back and at the end of the pass for a jump forward).
[[gnu::noinline]] bool QuickTargetOnly(Scratch& x, uint32_t o, uint32_t word, uint32_t end) {
  const int64_t target = int64_t{o} + 4 * int64_t{Instr_BranchWords(word)};
  if (target < 0 || target > int64_t{end}) return false;
  const uint32_t t = static_cast<uint32_t>(target);
  if (t <= o) return x.marks[t / 4] != 0;
  if (t == end) return true;
  uint32_t& slot = x.quick_join[t / 4];
  if (slot == 0) {
    x.quick_joins.push_back(QuickJoin{t, 0, 0, false});
    slot = static_cast<uint32_t>(x.quick_joins.size());
  }
  return true;
}

bool QuickWalk(const uint8_t* code, uint32_t end, uint32_t entry, const BytecodeLimits& limits_in,
               Scratch& x) {
  const BytecodeLimits limits = limits_in;
  uint8_t* const marks = x.marks.data();
  const uint32_t* const join = x.quick_join.data();
  Item* const items = x.quick_items.data();
  size_t n = 0;
  uint64_t work = 0;       // stack items copied, as the ordered walk counts them
  uint32_t unwalked = 0;   // branches outside the walked code
  size_t arrived = 0;      // branch targets found at instruction starts
  uint32_t o = 0;
  // The fields of the instruction at o, by its row alone.
  auto fields_pass = [&](uint32_t word, const Row& r) {
    return ((r.type2_ok >> Instr_Type2(word)) & 1u) != 0 && uint64_t{o} + r.length <= end &&
           (r.operand == OPD_NONE || OperandInRange(r.operand, word, code + o + 4, limits));
  };
  // An instruction control does not reach on the walk: decoded only.
  auto not_walked = [&](uint32_t word, const Row& r) {
    marks[o / 4] = kQuickNotWalked;
    if ((r.flags & R_BRANCH) != 0 || ((r.flags & R_POPENV) != 0 && !IsLeaveForm(word))) {
      ++unwalked;
      return QuickTargetOnly(x, o, word, end);
    }
    return true;
  };
  // The code before the entry offset (branches there lead nowhere walked).
  while (o < entry && o < end) {
    uint32_t word;
    __builtin_memcpy(&word, code + o, 4);
    const Row& r = RowOf(word);
    if (!fields_pass(word, r)) return false;
    if (join[o / 4] != 0) ++arrived;
    if (!not_walked(word, r)) return false;
    o += r.length;
  }
  if (o != entry) return false;  // the entry offset is no instruction start
  // From the entry on: the walked code in the first loop, then code
  // control does not reach in the second, up to a branch target a walked
  // branch led to, where the walk goes on with the state held there.
  bool falls_in = true;  // control falls into o from the instruction before
  for (;;) {
    while (o < end) {
      uint32_t word;
      __builtin_memcpy(&word, code + o, 4);
      const Row& r = RowOf(word);
      if (!fields_pass(word, r)) return false;
      const uint32_t w = o / 4;
      if (join[w] != 0) [[unlikely]] {
        ++arrived;
        const QuickJoin& held = x.quick_joins[join[w] - 1];
        if (held.state) {
          if (falls_in && !QuickJoinInto(x, o, items, n, work)) return false;
          n = held.count;
          std::copy(x.arena.data() + held.first, x.arena.data() + held.first + n, items);
        }
        falls_in = true;
      }
      marks[w] = static_cast<uint8_t>(kQuickEmpty + (n != 0 ? 1 : 0));
      bool falls = true;
      bool jumps = false;
      if (!QuickEffect(r, word, code + o + 4, items, n, true, falls, jumps)) return false;
      if (jumps) [[unlikely]] {
        work += n;
        const int64_t target = int64_t{o} + 4 * int64_t{Instr_BranchWords(word)};
        if (target > int64_t{o}) {
          if (target > int64_t{end}) return false;
          if (target < int64_t{end} &&
              !QuickJoinInto(x, static_cast<uint32_t>(target), items, n, work)) {
            return false;
          }
        } else if (target < 0 || marks[static_cast<size_t>(target) / 4] != kQuickEmpty || n != 0) {
          return false;  // a jump back is settled here only between empty stacks
        }
      }
      o += r.length;
      if (!falls) break;
    }
    while (o < end) {
      uint32_t word;
      __builtin_memcpy(&word, code + o, 4);
      const Row& r = RowOf(word);
      if (!fields_pass(word, r)) return false;
      const uint32_t j = join[o / 4];
      if (j != 0 && x.quick_joins[j - 1].state) break;  // (its join is taken above)
      if (j != 0) ++arrived;
      if (!not_walked(word, r)) return false;
      o += r.length;
    }
    if (o >= end) break;
    falls_in = false;
  }
  if (arrived != x.quick_joins.size()) return false;  // a target inside an instruction
  // The ordered walk also keeps the state at every branch target it walks
  // through (at most an item a word of the entry each): the targets of the
  // branches outside the walked code are the ones not counted above (a jump
  // back walked here lands where the stack is empty).
  return work + uint64_t{unwalked} * (end / 4 + 1) <= kMaxWork;
}

}  // namespace

bool QuickPass(const uint8_t* code, uint32_t length, uint32_t entry, const BytecodeLimits& limits,
               Scratch& x) {
  const uint32_t end = length & ~3u;
  if (entry > end) return false;
  const size_t words = end / 4 + 1;
  // The stack grows by an item an instruction at most: room for one a word
  // and the walk needs no test of its own (nor can it pass the walk's
  // bound).
  if (words > kMaxItems) return false;
  x.marks.assign(words, 0);
  if (x.quick_join.size() < words) x.quick_join.resize(words, 0);
  if (x.quick_items.size() < words + 1) x.quick_items.resize(words + 1);
  x.quick_joins.clear();
  x.arena.clear();
  const bool sound = QuickWalk(code, end, entry, limits, x);
  for (const QuickJoin& j : x.quick_joins) x.quick_join[j.target / 4] = 0;
  return sound;
}

}  // namespace vm::bytecode_check
