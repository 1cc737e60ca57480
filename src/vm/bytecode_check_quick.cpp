// The bytecode check's quick pass (see below and bytecode_check_internal.h).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "vm/bytecode.h"
#include "vm/bytecode_check_internal.h"
#include "vm/bytecode_check_rows.h"

namespace vm::bytecode_check {

// One pass over the entry in address order that decodes each instruction
// from its row and, from the entry offset on, steps the stack by the same
// row effects the ordered walk takes. It says only "sound": whatever it
// does not settle by a row (a fault, an effect left to the exact step, a
// join of other kinds, a jump back to items on the stack) sends the entry
// to the full check, which then has the word and the message. So an entry
// it passes is one the full check passes. Every test here is one the
// ordered walk's row effects make (QuickEffect), taken in another order:
// the pass only ever answers "sound" or "the full check decides", so the
// order of its tests does not matter.

namespace {

// Per word of the entry (Scratch::quick_marks), for the pass of the number
// in the mark's top bits (Scratch::quick_pass; the marks of other passes
// are no instruction starts, so that they need not be cleared between
// entries): how the pass found control at an instruction start there: not
// at all, or with n items on the stack (kQuickEmpty + n).
constexpr uint32_t kQuickNotWalked = 1;
constexpr uint32_t kQuickEmpty = 2;  // walked with nothing on the stack
constexpr uint32_t kPassShift = 21;
static_assert(kMaxItems + kQuickEmpty < (uint32_t{1} << kPassShift));
constexpr uint32_t kMostPasses = (uint32_t{1} << (32 - kPassShift)) - 1;

// This pass's mark `mark`.
inline uint32_t PassMark(const Scratch& x, uint32_t mark) {
  return (x.quick_pass << kPassShift) + mark;
}

// The mark of word o / 4 (o a word's start), by its byte offset.
inline void SetMark(uint32_t* marks, uint32_t o, uint32_t mark) {
  __builtin_memcpy(reinterpret_cast<uint8_t*>(marks) + o, &mark, 4);
}

// The pass keeps only the kinds of the stack's items, a byte each (it never
// needs a constant's value: an effect that would is left to the full check).
// Below the stack's bottom lie bytes of no kind, so that reading the top two
// of a shorter stack finds a kind that matches no row's.
constexpr size_t kBelowBottom = 2;
constexpr uint8_t kNoKind = 0xEE;

// The quick pass's rows: one per top half of an instruction word (opcode,
// type 2, type 1), made from the opcode's row the first time a word with
// that top half is met, so that one load decodes an instruction and the
// common effects are a test of the top two kinds and a store.
//
// The rows the walk's own loop takes (RunCommon) each have an action of
// one instruction length, so that the loop knows the next instruction's
// address as soon as it has the row's action (the action's branch is
// foreseen; a length taken from the word would hold every instruction's
// decode back until the one before it is decoded).
enum QuickAction : uint8_t {
  Q_UNMADE,     // (the row is not made yet)
  // The walk's own loop:
  Q_STEP4,      // no operand: take `pops` items of the kinds in `need`, push the mode's
  Q_STEP8,      // result (or leave the mode to the exact step)
  Q_STEP12,
  Q_PUSH4,      // a Q_STEP that takes nothing and pushes `result[0]` whatever the mode
  Q_PUSH8,
  Q_PUSH12,
  Q_UNARY4,     // a Q_STEP that takes the top (of `top_kind`) and pushes the mode's result
  Q_BINARY4,    // a Q_STEP that takes the top two and pushes the mode's result
  Q_DROP4,      // a Q_STEP that takes the top (of `top_kind`) and pushes nothing
  Q_CONTROL4,   // a Q_STEP that ends control or branches (`control`)
  Q_STRING8,    // push.s: the string's id, then a Q_PUSH
  Q_VAR8,       // push.v, pop.v.T, pop.i.T: the reference, then the step of its index form
  Q_PUSHVAR8,   // a Q_VAR8 whose form 0 takes nothing and pushes a variable (push.v)
  Q_POPVAR8,    // a Q_VAR8 whose form 0 takes the top (of `top_kind`) and pushes nothing
  Q_CALL8,      // call.i: the function, then argc variables in, a variable out
  // The caller's (QuickOther):
  Q_BAD,        // the row does not pass the fields: the full check decides
  Q_EXACT,      // the fields pass, the effect is the exact step's
  Q_OPERAND,    // another operand to check, then a step
  Q_PUSHV,      // pushv: the scope in the immediate, a variable out
  Q_POPV,       // popv: the scope in the immediate, then a step
  Q_CALLV,      // the function, the instance and argc variables in, a variable out
  kQuickActions
};

// What MakeRowEffect finds a row of the walk's own loop to be, before its
// length and form are taken in (MakeQuickRow).
constexpr QuickAction Q_STEP = static_cast<QuickAction>(kQuickActions + 0);
constexpr QuickAction Q_CONTROL = static_cast<QuickAction>(kQuickActions + 1);
constexpr QuickAction Q_STRING = static_cast<QuickAction>(kQuickActions + 2);
constexpr QuickAction Q_VAR = static_cast<QuickAction>(kQuickActions + 3);
constexpr QuickAction Q_CALL = static_cast<QuickAction>(kQuickActions + 4);

enum QuickControl : uint8_t {
  QC_ENDS = 1,    // control does not fall through
  QC_JUMPS = 2,   // control goes to the branch target
  QC_BRANCH = 4,  // (decode) the target is checked
  QC_POPENV = 8,  // (decode) a branch unless it is the early-leave form
};

// A result of no kind: the exact step decides.
constexpr uint8_t kExactResult = 0xFF;

struct alignas(32) QuickRow {
  std::atomic<uint8_t> action{Q_UNMADE};  // (stored last, once the rest is made)
  uint8_t length = 0;
  uint8_t operand = OPD_NONE;
  uint8_t control = 0;
  uint8_t pushes = 0;
  uint8_t top_kind = 0;  // Q_UNARY4, Q_DROP4, Q_POPVAR8: the kind of the item taken
  // The step of each form ([1]: Q_VAR with an index): the items taken, and
  // their kinds (the top's in the high byte, the one below in the low) in
  // the bytes of `mask`.
  uint8_t pops[2] = {};
  uint16_t need[2] = {};
  uint16_t mask[2] = {};
  uint8_t result[16] = {};  // by the word's mode: the kind pushed, or kExactResult
};
static_assert(sizeof(QuickRow) == 32);

// Makes row `top` but for its action, which it returns (one of the
// caller's, or one of the bases above).
uint8_t MakeRowEffect(uint32_t top, QuickRow& q) {
  const uint32_t word = top << 16;
  const Row& r = RowOf(word);
  const uint32_t t1 = Instr_Type1(word);
  const uint32_t t2 = Instr_Type2(word);
  const Kind kind1 = kKindOfType[t1];
  const Kind kind2 = kKindOfType[t2];
  q.length = r.length;
  q.operand = r.operand;
  if ((r.flags & R_BRANCH) != 0) q.control |= QC_BRANCH;
  if ((r.flags & R_POPENV) != 0) q.control |= QC_POPENV;
  if (((r.type2_ok >> t2) & 1u) == 0) return Q_BAD;
  // Form f takes `pops` items: the top of kind `top_kind`, the one below
  // of `below_kind`.
  auto takes = [&q](int f, uint8_t pops, Kind top_kind, Kind below_kind) {
    q.pops[f] = pops;
    q.need[f] = static_cast<uint16_t>((pops >= 1 ? top_kind << 8 : 0) | (pops >= 2 ? below_kind : 0));
    q.mask[f] = static_cast<uint16_t>(pops >= 2 ? 0xFFFF : pops == 1 ? 0xFF00 : 0);
  };
  // The result of each mode (K_NONE: the exact step).
  auto by_mode = [&q](auto result_of) {
    q.pushes = 1;
    for (uint32_t m = 0; m < 16; ++m) {
      const Kind k = result_of(m);
      q.result[m] = k == K_NONE ? kExactResult : static_cast<uint8_t>(k);
    }
  };
  auto pushes = [&](Kind k) { by_mode([k](uint32_t) { return k; }); };
  // A step, with or without an operand to check first.
  auto step = [&q]() -> uint8_t { return q.operand != OPD_NONE ? Q_OPERAND : Q_STEP; };
  switch (r.action) {
    case A_NONE:
      return step();
    case A_PUSH:
      pushes(kKindOfType[r.type]);
      if (q.operand == OPD_STRING) return Q_STRING;
      return step();
    case A_PUSH_CONST:
      pushes(K_INT);
      return step();
    case A_BINARY:
      takes(0, 2, kind1, kind2);
      by_mode([&](uint32_t m) {
        if (((r.dynamic >> m) & 1u) != 0 || t1 == TYPE_VARIABLE || t2 == TYPE_VARIABLE) {
          return K_VAR;
        }
        if (t1 == t2 && (t1 == TYPE_DOUBLE || t1 == TYPE_INT || t1 == TYPE_LONG)) return kind1;
        return K_NONE;
      });
      return step();
    case A_SET:
      takes(0, 2, kind1, kind2);
      by_mode([](uint32_t m) { return m == 0 ? K_NONE : K_INT; });
      return step();
    case A_CONV:
      takes(0, 1, kind1, K_NONE);
      by_mode([&](uint32_t m) {
        if ((m & 1u) != 0) return K_INT;
        return (m & 2u) != 0 ? K_VAR : kind2;
      });
      return step();
    case A_NEGNOT:
      takes(0, 1, kind1, K_NONE);
      by_mode([&](uint32_t m) {
        if (m == 1 && Instr_Opcode(word) == OP_NOT) return K_INT;
        if (m == 1 || m == 2) return K_VAR;
        return t1 == TYPE_STRING ? K_NONE : kind1;
      });
      return step();
    case A_POPZ:
      takes(0, t1 <= TYPE_STRING ? 1 : 0, kind1, K_NONE);
      return step();
    case A_RET:
    case A_EXIT:
    case A_B:
    case A_BTBF:
      if (r.action == A_RET && t1 != TYPE_IMMEDIATE && kind1 != K_NONE) takes(0, 1, kind1, K_NONE);
      if (r.action == A_BTBF) takes(0, 1, K_INT, K_NONE);
      q.control |= r.action == A_B ? QC_ENDS | QC_JUMPS
                   : r.action == A_BTBF ? QC_JUMPS
                                        : QC_ENDS;
      return q.operand == OPD_NONE ? Q_CONTROL : Q_EXACT;
    case A_PUSH_VAR:
      pushes(K_VAR);
      takes(1, 1, K_INT, K_NONE);
      return Q_VAR;
    case A_POP_VAR:
    case A_POP_INT:
    case A_POPV: {
      if (t2 == TYPE_NONE) return Q_EXACT;  // a delete
      const bool value = kind2 != K_NONE;
      takes(0, value ? 1 : 0, kind2, K_NONE);
      if (r.action == A_POPV) return Q_POPV;
      // pop.v takes the index first, pop.i the value.
      if (!value) {
        takes(1, 1, K_INT, K_NONE);
      } else if (r.action == A_POP_VAR) {
        takes(1, 2, K_INT, kind2);
      } else {
        takes(1, 2, kind2, K_INT);
      }
      return Q_VAR;
    }
    case A_PUSHV:
      pushes(K_VAR);
      return Q_PUSHV;
    case A_CALL:
      return q.operand == OPD_FUNCTION ? Q_CALL : Q_EXACT;
    case A_CALLV:
      return q.operand == OPD_NONE ? Q_CALLV : Q_EXACT;
    default:
      return Q_EXACT;
  }
}

// Makes row `top` but for its action, which it returns.
uint8_t MakeQuickRow(uint32_t top, QuickRow& q) {
  const uint8_t base = MakeRowEffect(top, q);
  // The lengths the loop's actions are of (no other comes of these rows,
  // but should one, the full check decides).
  auto of_length = [&q](uint32_t length, QuickAction action) {
    return q.length == length ? action : Q_EXACT;
  };
  switch (base) {
    case Q_STEP: {
      bool same = q.result[0] != kExactResult;
      for (uint32_t m = 1; m < 16; ++m) same = same && q.result[m] == q.result[0];
      if (q.pops[0] == 0 && q.pushes == 1 && same) {
        if (q.length == 4) return Q_PUSH4;
        return q.length == 8 ? Q_PUSH8 : of_length(12, Q_PUSH12);
      }
      q.top_kind = static_cast<uint8_t>(q.need[0] >> 8);
      if (q.length == 4 && q.pops[0] == 1 && q.pushes == 1) return Q_UNARY4;
      if (q.length == 4 && q.pops[0] == 2 && q.pushes == 1) return Q_BINARY4;
      if (q.length == 4 && q.pops[0] == 1 && q.pushes == 0) return Q_DROP4;
      if (q.length == 4) return Q_STEP4;
      return q.length == 8 ? Q_STEP8 : of_length(12, Q_STEP12);
    }
    case Q_CONTROL:
      return of_length(4, Q_CONTROL4);
    case Q_STRING: {
      bool pushes_string = q.pops[0] == 0 && q.pushes == 1;
      for (uint32_t m = 0; m < 16; ++m) pushes_string = pushes_string && q.result[m] == K_STR;
      return pushes_string ? of_length(8, Q_STRING8) : Q_EXACT;
    }
    case Q_VAR:
      q.top_kind = static_cast<uint8_t>(q.need[0] >> 8);
      if (q.pops[0] == 0 && q.pushes == 1) return of_length(8, Q_PUSHVAR8);
      if (q.pops[0] == 1 && q.pushes == 0) return of_length(8, Q_POPVAR8);
      return of_length(8, Q_VAR8);
    case Q_CALL:
      return of_length(8, Q_CALL8);
    default:
      return base;
  }
}

// The rows, shared by every thread: each made once, under the lock, its
// action stored last.
QuickRow g_quick_rows[65536];
std::mutex g_quick_rows_lock;

[[gnu::noinline]] void MakeAndKeep(uint32_t top) {
  QuickRow& q = g_quick_rows[top];
  std::lock_guard<std::mutex> hold(g_quick_rows_lock);
  if (q.action.load(std::memory_order_relaxed) == Q_UNMADE) {
    const uint8_t action = MakeQuickRow(top, q);
    q.action.store(action, std::memory_order_release);
  }
}

// The row of a word, by its top half, and its action.
struct RowOfWord {
  const QuickRow& q;
  uint8_t action;
};
inline RowOfWord QuickRowOf(uint32_t word) {
  const uint32_t top = word >> 16;
  const QuickRow& q = g_quick_rows[top];
  uint8_t action = q.action.load(std::memory_order_acquire);
  if (action == Q_UNMADE) [[unlikely]] {
    MakeAndKeep(top);
    action = q.action.load(std::memory_order_acquire);
  }
  return RowOfWord{q, action};
}

inline uint32_t OperandBits(const uint8_t* at) {
  uint32_t bits;
  __builtin_memcpy(&bits, at, 4);
  return bits;
}

bool OperandInRange(uint8_t operand, uint32_t word, const uint8_t* at,
                    const BytecodeLimits& limits) {
  const uint32_t bits = OperandBits(at);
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

inline bool PlainImmediateScope(uint32_t word) {
  const int32_t scope = Instr_Immediate(word);
  return scope != SCOPE_STACKTOP && scope != SCOPE_ELEMENT;
}

constexpr size_t kNotSettled = ~size_t{0};

// Whether the top items of the kinds [kinds, kinds + n) are the ones form
// f of a row's step takes.
// (Two loads of a byte each: a load of both would wait for the byte just
// stored.)
[[gnu::always_inline]] inline bool TopsFit(const QuickRow& q, int f, const uint8_t* kinds,
                                           size_t n) {
  const uint8_t* const above = kinds + n;  // (below the bottom: kNoKind)
  const uint32_t top = (uint32_t{above[-1]} << 8) | above[-2];
  return (top & q.mask[f]) == q.need[f];
}

// Form f of a row's step on items that fit it, pushing `result` when the
// row pushes: the new count.
[[gnu::always_inline]] inline size_t Apply(const QuickRow& q, int f, uint8_t result,
                                           uint8_t* kinds, size_t n) {
  n -= q.pops[f];
  kinds[n] = result;
  return n + q.pushes;
}

// Form f of a row's step: the new count, or kNotSettled.
[[gnu::always_inline]] inline size_t Take(const QuickRow& q, int f, uint8_t result, uint8_t* kinds,
                                          size_t n) {
  return TopsFit(q, f, kinds, n) ? Apply(q, f, result, kinds, n) : kNotSettled;
}

// The result of a word's mode: a kind, or kExactResult.
[[gnu::always_inline]] inline uint8_t ModeResult(const QuickRow& q, uint32_t word) {
  return q.result[(word >> 8) & 15u];
}

// A row's step in the word's mode: the new count, or kNotSettled.
[[gnu::always_inline]] inline size_t Step(const QuickRow& q, uint32_t word, uint8_t* kinds,
                                          size_t n) {
  const uint8_t result = ModeResult(q, word);
  return result == kExactResult ? kNotSettled : Take(q, 0, result, kinds, n);
}

// The rows the walk's own loop leaves (an operand of another kind, a
// scope in the immediate, the exact step): the fields by the row, then
// the effect. The new count, or kNotSettled.
[[gnu::noinline]] size_t QuickOther(const QuickRow& q, uint8_t action, uint32_t word,
                                    const uint8_t* operand, uint8_t* kinds, size_t n,
                                    const BytecodeLimits& limits) {
  if (action == Q_BAD) return kNotSettled;
  if (q.operand != OPD_NONE && !OperandInRange(q.operand, word, operand, limits)) {
    return kNotSettled;
  }
  switch (action) {
    case Q_OPERAND:
      return Step(q, word, kinds, n);
    case Q_PUSHV:
    case Q_POPV:
      return PlainImmediateScope(word) ? Take(q, 0, K_VAR, kinds, n) : kNotSettled;
    case Q_CALLV: {
      const size_t count = (word & 0xFFFFu) + 2;
      if (n < count) return kNotSettled;
      for (size_t i = n - count; i < n; ++i) {
        if (kinds[i] != K_VAR) return kNotSettled;
      }
      kinds[n - count] = K_VAR;
      return n - count + 1;
    }
    default:
      return kNotSettled;
  }
}

// The fields of an instruction by its row alone, as the walk's loop tests
// them (for the code the walk does not reach).
bool FieldsPass(const QuickRow& q, uint8_t action, uint32_t word, uint32_t o, uint32_t end,
                const uint8_t* code, const BytecodeLimits& limits) {
  return action != Q_BAD && uint64_t{o} + q.length <= end &&
         (q.operand == OPD_NONE || OperandInRange(q.operand, word, code + o + 4, limits));
}

constexpr uint64_t kWorkNotSettled = ~uint64_t{0};
constexpr uint32_t kNoTarget = ~uint32_t{0};

// A branch target met for the first time: its record, and its place among
// the targets ahead (a heap, the nearest first), so that the walk's loop
// runs up to the nearest and tests no word of its own for a target.
// (The heap kept by hand: most of the time it holds one target or none.)
inline uint32_t NewTarget(Scratch& x, uint32_t target, QuickJoin made = {}) {
  uint32_t& slot = x.quick_join[target / 4];
  if (slot == 0) {
    made.target = target;
    x.quick_joins.push_back(made);
    slot = static_cast<uint32_t>(x.quick_joins.size());
    std::vector<uint32_t>& heap = x.quick_ahead;
    heap.push_back(target);
    size_t i = heap.size() - 1;
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (heap[parent] < target) break;
      heap[i] = heap[parent];
      i = parent;
    }
    heap[i] = target;
  }
  return slot;
}

// The nearest target ahead, or kNoTarget.
inline uint32_t NearestTarget(const Scratch& x) {
  return x.quick_ahead.empty() ? kNoTarget : x.quick_ahead.front();
}

// Control reaches target o (the nearest): it is no longer ahead.
inline void PassTarget(Scratch& x) {
  std::vector<uint32_t>& heap = x.quick_ahead;
  const uint32_t last = heap.back();
  heap.pop_back();
  const size_t size = heap.size();
  if (size == 0) return;
  size_t i = 0;
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= size) break;
    if (child + 1 < size && heap[child + 1] < heap[child]) ++child;
    if (last < heap[child]) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = last;
}

// Another way into `target` (a word past the branch): the state kept (the
// first way) or held against the one kept. The work done so far, or
// kWorkNotSettled when the kinds differ (the full check decides).
inline uint64_t QuickJoinInto(Scratch& x, uint32_t target, const uint8_t* kinds, size_t n,
                              uint64_t work) {
  // Near the walk's bound nothing more is held here (the full check decides).
  if (work + n > kMaxWork) return kWorkNotSettled;
  const uint32_t kept = static_cast<uint32_t>(x.quick_arena.size());
  if (x.quick_join[target / 4] == 0) {  // the first way in: a new target ahead, this state held
    NewTarget(x, target, QuickJoin{target, kept, static_cast<uint32_t>(n), true});
    if (n != 0) x.quick_arena.insert(x.quick_arena.end(), kinds, kinds + n);
    return work + n;
  }
  QuickJoin& r = x.quick_joins[x.quick_join[target / 4] - 1];
  if (!r.state) {
    r.state = true;
    r.first = kept;
    r.count = static_cast<uint32_t>(n);
    if (n != 0) x.quick_arena.insert(x.quick_arena.end(), kinds, kinds + n);
    return work + n;
  }
  const bool same =
      r.count == n && (n == 0 || std::memcmp(x.quick_arena.data() + r.first, kinds, n) == 0);
  return same ? work + r.count : kWorkNotSettled;
}

// A branch outside the walked code: its target is checked as the decode
// checks it (inside the entry; an instruction start, known at once for a
// jump back and at the end of the pass for a jump forward).
[[gnu::noinline]] bool QuickTargetOnly(Scratch& x, uint32_t o, uint32_t word, uint32_t end) {
  const int64_t target = int64_t{o} + 4 * int64_t{Instr_BranchWords(word)};
  if (target < 0 || target > int64_t{end}) return false;
  const uint32_t t = static_cast<uint32_t>(target);
  if (t <= o) return (x.quick_marks[t / 4] >> kPassShift) == x.quick_pass;
  if (t == end) return true;
  NewTarget(x, t);
  return true;
}

// The bounds a variable reference is held to, as VariableInRange takes
// them.
struct VarLimits {
  int32_t named;
  int32_t builtin;
  int32_t other;  // the larger of the built-in variables and the globals
};

// A push.v / pop reference (never pushbltn) whose scope is in the
// instruction: its id in range and its index form (0 or 1), or -1 when the
// row cannot settle it (as VariableInRange and PlainScope).
[[gnu::always_inline]] inline int VarForm(uint32_t word, uint32_t bits, const VarLimits& v) {
  if ((bits & VARREF_SCOPE_IMM) == 0) return -1;
  // A scope past the id (100000 on) is none of the ones tested here.
  const int32_t scope = (bits & VARREF_PLUS_ID) != 0 ? 0 : Instr_Immediate(word);
  if (scope == SCOPE_STACKTOP || scope == SCOPE_ELEMENT) return -1;
  const int32_t id = static_cast<int32_t>(bits & VARREF_ID_MASK);
  if (id >= kScriptIdBase) {
    if (id - kScriptIdBase >= v.named) return -1;
  } else if (scope != SCOPE_ARGUMENT_SLOT && id >= (scope == SCOPE_BUILTIN ? v.builtin : v.other)) {
    return -1;
  }
  return static_cast<int>(((bits >> 31) ^ 1u) | ((bits >> 28) & 1u));  // an index taken
}

// The bounds the walk's own loop holds operands to.
struct RunLimits {
  uint32_t strings;  // (0 for none or fewer)
  VarLimits var;
  BytecodeLimits limits;
};

// Where the walk of an entry stands.
struct WalkAt {
  uint32_t o;
  uint32_t ahead;  // the nearest branch target ahead, or kNoTarget
  size_t n;        // the items on the stack
  uint64_t work;   // stack items copied, as the ordered walk counts them
  // What the walk's own loop needs only now and then (kept here, not in
  // its registers).
  uint32_t end;
  Scratch* x;
  const RunLimits* run;
};

// A walked branch at o, after its step: the state held at a target ahead,
// or a jump back between empty stacks. The work, or kWorkNotSettled.
[[gnu::always_inline]] inline uint64_t Branches(Scratch& x, uint32_t o, uint32_t word,
                                                uint32_t end, const uint32_t* marks,
                                                const uint8_t* kinds, size_t n, uint64_t work) {
  work += n;
  const int64_t target = int64_t{o} + 4 * int64_t{Instr_BranchWords(word)};
  if (target > int64_t{o}) {
    if (target > int64_t{end}) return kWorkNotSettled;
    if (target < int64_t{end}) return QuickJoinInto(x, static_cast<uint32_t>(target), kinds, n, work);
    return work;
  }
  // A jump back is settled here only between empty stacks.
  if (target < 0 || marks[static_cast<size_t>(target) / 4] != PassMark(x, kQuickEmpty) || n != 0) {
    return kWorkNotSettled;
  }
  return work;
}

enum RunEnd : uint8_t {
  kRunNotSettled,  // the full check decides
  kRunLeft,        // at the end, or at a row the run leaves
  kRunEnded,       // control does not go on after the instruction before `o`
};

// Control falls into target o (the nearest ahead, before the end): it is
// no longer ahead, and the state held there (when a walked branch led
// there) must be the one control brings, as QuickJoinInto holds it. False
// when the full check decides.
[[gnu::noinline]] bool FallInto(uint32_t o, const uint8_t* kinds, size_t n, WalkAt& at) {
  Scratch& x = *at.x;
  PassTarget(x);
  at.ahead = NearestTarget(x);
  const QuickJoin& held = x.quick_joins[x.quick_join[o / 4] - 1];
  if (!held.state) return true;
  if (at.work + n > kMaxWork || held.count != n) return false;
  const uint8_t* const kept = x.quick_arena.data() + held.first;
  for (size_t i = 0; i < n; ++i) {
    if (kept[i] != kinds[i]) return false;
  }
  at.work += n;
  return true;
}

// A walked branch at o, after its step (Branches): false when the full
// check decides.
[[gnu::noinline]] bool BranchFrom(uint32_t o, uint32_t word, const uint8_t* kinds, size_t n,
                                  WalkAt& at) {
  Scratch& x = *at.x;
  at.work = Branches(x, o, word, at.end, x.quick_marks.data(), kinds, n, at.work);
  at.ahead = NearestTarget(x);
  return at.work != kWorkNotSettled;
}

// The walk from `at` up to the end, each instruction by its row: a step,
// push.s, push.v and pop, call.i, a branch or the end of control; a branch
// target on the way is joined when control falls into it. It leaves every
// other row (and one not made yet) to the caller.
//
// Each row's action is of one instruction length, and each ends in a
// dispatch of its own, so that the next instruction is decoded while this
// one's tests are still being made.
[[gnu::noinline]] RunEnd RunCommon(const uint8_t* code, uint32_t* marks, uint8_t* kinds,
                                   WalkAt& at) {
  static const void* const kCases[kQuickActions] = {
      &&leave,     &&step4,    &&step8,   &&step12,  &&push4,  &&push8,  &&push12,
      &&unary4,    &&binary4,  &&drop4,   &&control4, &&string8, &&var8,  &&pushvar8,
      &&popvar8,   &&call8,    &&leave,   &&leave,   &&leave,   &&leave,  &&leave,
      &&leave};
  static_assert(kQuickActions == 22);
  const uint8_t* const rows = reinterpret_cast<const uint8_t*>(g_quick_rows);
  // The count of the stack's items is kept as this pass's mark of a walked
  // instruction with that many items (m), the kinds' buffer shifted by as
  // much (k): k[m - 1] is the top item's kind.
  const uint32_t walked = PassMark(*at.x, kQuickEmpty);
  uint8_t* const k = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(kinds) - walked);
  uint32_t o = at.o;
  size_t m = walked + at.n;
  uint32_t stop = at.ahead < at.end ? at.ahead : at.end;
  uint32_t word = 0;
  const QuickRow* q = nullptr;
  // The instruction at o, if control reaches it.
#define QUICK_NEXT()                                                                \
  do {                                                                            \
    if (o >= stop) goto boundary;                                                 \
    __builtin_memcpy(&word, code + o, 4);                                         \
    q = reinterpret_cast<const QuickRow*>(rows + ((word >> 11) & ~uint32_t{31})); \
    goto* kCases[q->action.load(std::memory_order_acquire)];                      \
  } while (false)
  // The instruction at o is walked, `length` bytes long: o is then the next
  // one's offset (and the instruction's operand at code + o - length + 4).
#define QUICK_WALKED(length)                                   \
  SetMark(marks, o, static_cast<uint32_t>(m));               \
  o += (length)
  // The same for an instruction whose operand is read: it must lie inside
  // the entry (and over no target ahead, or the walk would not go on).
#define QUICK_WALKED_OPERAND(length) \
  QUICK_WALKED(length);              \
  if (o > stop) return kRunNotSettled

  QUICK_NEXT();

step4:
  QUICK_WALKED(4);
  goto step;
step8:
  QUICK_WALKED(8);
  goto step;
step12:
  QUICK_WALKED(12);
step : {
  const uint8_t result = ModeResult(*q, word);
  if (result == kExactResult || !TopsFit(*q, 0, k, m)) return kRunNotSettled;
  m = Apply(*q, 0, result, k, m);
  QUICK_NEXT();
}
push4:
  QUICK_WALKED(4);
  k[m++] = q->result[0];
  QUICK_NEXT();
push8:
  QUICK_WALKED(8);
  k[m++] = q->result[0];
  QUICK_NEXT();
push12:
  QUICK_WALKED(12);
  k[m++] = q->result[0];
  QUICK_NEXT();
unary4 : {
  QUICK_WALKED(4);
  const uint8_t result = ModeResult(*q, word);
  // (Below the bottom: kNoKind, no row's kind.)
  if (result == kExactResult || k[m - 1] != q->top_kind) return kRunNotSettled;
  k[m - 1] = result;
  QUICK_NEXT();
}
binary4 : {
  QUICK_WALKED(4);
  const uint8_t result = ModeResult(*q, word);
  // (The two kinds a byte each: see TopsFit.)
  if (result == kExactResult || ((uint32_t{k[m - 1]} << 8) | k[m - 2]) != q->need[0]) {
    return kRunNotSettled;
  }
  k[m - 2] = result;
  --m;
  QUICK_NEXT();
}
drop4:
  QUICK_WALKED(4);
  if (k[m - 1] != q->top_kind) return kRunNotSettled;
  --m;
  QUICK_NEXT();
string8:
  QUICK_WALKED_OPERAND(8);
  if (OperandBits(code + o - 4) >= at.run->strings) return kRunNotSettled;
  k[m++] = K_STR;
  QUICK_NEXT();
var8 : {
  QUICK_WALKED_OPERAND(8);
  const int form = VarForm(word, OperandBits(code + o - 4), at.run->var);
  if (form < 0 || !TopsFit(*q, form, k, m)) return kRunNotSettled;
  m = Apply(*q, form, K_VAR, k, m);
  QUICK_NEXT();
}
pushvar8 : {
  QUICK_WALKED_OPERAND(8);
  const int form = VarForm(word, OperandBits(code + o - 4), at.run->var);
  if (form == 0) {
    k[m++] = K_VAR;
    QUICK_NEXT();
  }
  // With an index: an int in, the variable out.
  if (form < 0 || k[m - 1] != K_INT) return kRunNotSettled;
  k[m - 1] = K_VAR;
  QUICK_NEXT();
}
popvar8 : {
  QUICK_WALKED_OPERAND(8);
  const int form = VarForm(word, OperandBits(code + o - 4), at.run->var);
  if (form == 0) {
    if (k[m - 1] != q->top_kind) return kRunNotSettled;
    --m;
    QUICK_NEXT();
  }
  if (form < 0 || !TopsFit(*q, form, k, m)) return kRunNotSettled;
  m = Apply(*q, form, K_VAR, k, m);
  QUICK_NEXT();
}
call8 : {
  QUICK_WALKED_OPERAND(8);
  const size_t count = word & 0xFFFFu;
  if (!FunctionInRange(static_cast<int32_t>(OperandBits(code + o - 4)), at.run->limits) ||
      m - walked < count) {
    return kRunNotSettled;
  }
  for (size_t i = m - count; i < m; ++i) {
    if (k[i] != K_VAR) return kRunNotSettled;
  }
  k[m - count] = K_VAR;
  m = m - count + 1;
  QUICK_NEXT();
}
control4:
  QUICK_WALKED(4);
  if (!TopsFit(*q, 0, k, m)) return kRunNotSettled;
  m = Apply(*q, 0, K_INT, k, m);
  if ((q->control & QC_JUMPS) != 0) {
    if (!BranchFrom(o - 4, word, kinds, m - walked, at)) return kRunNotSettled;
    stop = at.ahead < at.end ? at.ahead : at.end;
  }
  if ((q->control & QC_ENDS) != 0) {
    if (o > at.end) return kRunNotSettled;
    at.o = o;
    at.n = m - walked;
    return kRunEnded;
  }
  QUICK_NEXT();

boundary:
  // An instruction that runs past the end or over a target ahead is no
  // sound code (the full check says why).
  if (o > stop) return kRunNotSettled;
  if (o < at.end) {
    // Control falls into the nearest target ahead.
    if (!FallInto(o, kinds, m - walked, at)) return kRunNotSettled;
    stop = at.ahead < at.end ? at.ahead : at.end;
    QUICK_NEXT();
  }
leave:
  // (At the end, or at a row of the caller's or one not made yet.)
#undef QUICK_NEXT
#undef QUICK_WALKED
#undef QUICK_WALKED_OPERAND
  at.o = o;
  at.n = m - walked;
  return kRunLeft;
}

bool QuickWalk(const uint8_t* code, uint32_t end, uint32_t entry, const BytecodeLimits& limits_in,
               Scratch& x) {
  const BytecodeLimits limits = limits_in;
  const RunLimits run{
      limits.strings > 0 ? static_cast<uint32_t>(limits.strings) : 0,
      VarLimits{limits.named_variables, limits.builtin_variables,
                limits.builtin_variables > limits.globals ? limits.builtin_variables
                                                          : limits.globals},
      limits};
  uint32_t* const marks = x.quick_marks.data();
  const uint32_t* const join = x.quick_join.data();
  uint8_t* const kinds = x.quick_kinds.data() + kBelowBottom;
  size_t n = 0;
  uint64_t work = 0;      // stack items copied, as the ordered walk counts them
  uint32_t unwalked = 0;  // branches outside the walked code
  uint32_t o = 0;
  uint32_t ahead = kNoTarget;  // the nearest branch target ahead
  // An instruction control does not reach on the walk: decoded only.
  auto not_walked = [&](uint32_t word, const QuickRow& q) {
    SetMark(marks, o, PassMark(x, kQuickNotWalked));
    if ((q.control & QC_BRANCH) != 0 || ((q.control & QC_POPENV) != 0 && !IsLeaveForm(word))) {
      ++unwalked;
      if (!QuickTargetOnly(x, o, word, end)) return false;
      ahead = NearestTarget(x);
    }
    return true;
  };
  // The code before the entry offset (branches there lead nowhere walked).
  while (o < entry && o < end) {
    uint32_t word;
    __builtin_memcpy(&word, code + o, 4);
    const RowOfWord row = QuickRowOf(word);
    if (!FieldsPass(row.q, row.action, word, o, end, code, limits)) return false;
    if (o >= ahead) {
      if (o > ahead) return false;  // a target inside an instruction
      PassTarget(x);
      ahead = NearestTarget(x);
    }
    if (!not_walked(word, row.q)) return false;
    o += row.q.length;
  }
  if (o != entry) return false;  // the entry offset is no instruction start
  // From the entry on: the walked code in the first loop, then code
  // control does not reach in the second, up to a branch target a walked
  // branch led to, where the walk goes on with the state held there.
  bool falls_in = true;  // control falls into o from the instruction before
  for (;;) {
    for (;;) {
      if (o >= ahead && o < end) {
        if (o > ahead) return false;  // a target inside an instruction
        PassTarget(x);
        ahead = NearestTarget(x);
        const QuickJoin& held = x.quick_joins[join[o / 4] - 1];
        if (held.state && falls_in) {
          // The state held is the one control brings (or the full check
          // decides), as QuickJoinInto holds it.
          if (work + n > kMaxWork || held.count != n ||
              (n != 0 && std::memcmp(x.quick_arena.data() + held.first, kinds, n) != 0)) {
            return false;
          }
          work += n;
        } else if (held.state) {
          n = held.count;
          if (n != 0) std::memcpy(kinds, x.quick_arena.data() + held.first, n);
        }
        falls_in = true;
      }
      // Up to the end, the end of control or a row the run leaves.
      WalkAt at{o, ahead, n, work, end, &x, &run};
      const RunEnd ran = RunCommon(code, marks, kinds, at);
      o = at.o;
      ahead = at.ahead;
      n = at.n;
      work = at.work;
      if (ran == kRunNotSettled) return false;
      if (ran == kRunEnded) goto control_ends;
      if (o < end && o < ahead) {
        // An instruction the common run leaves: one whose row is not made
        // yet (made here; the run then takes it), or a row of another kind.
        uint32_t word;
        __builtin_memcpy(&word, code + o, 4);
        const QuickRow& q = g_quick_rows[word >> 16];
        const uint8_t action = q.action.load(std::memory_order_acquire);
        if (action == Q_UNMADE) {
          MakeAndKeep(word >> 16);
          continue;
        }
        SetMark(marks, o, PassMark(x, kQuickEmpty) + static_cast<uint32_t>(n));
        const uint32_t next = o + q.length;  // (o < end <= 2^22: no wrap)
        if (next > end) return false;
        n = QuickOther(q, action, word, code + o + 4, kinds, n, limits);
        if (n == kNotSettled) return false;
        o = next;
      }
      if (o >= end) break;
    }
  control_ends:
    while (o < end) {
      uint32_t word;
      __builtin_memcpy(&word, code + o, 4);
      const RowOfWord row = QuickRowOf(word);
      if (!FieldsPass(row.q, row.action, word, o, end, code, limits)) return false;
      if (o >= ahead) {
        if (o > ahead) return false;  // a target inside an instruction
        if (x.quick_joins[join[o / 4] - 1].state) break;  // (its join is taken above)
        PassTarget(x);
        ahead = NearestTarget(x);
      }
      if (!not_walked(word, row.q)) return false;
      o += row.q.length;
    }
    if (o >= end) break;
    falls_in = false;
  }
  if (!x.quick_ahead.empty()) return false;  // a target inside the last instruction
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
  if (x.quick_marks.size() < words) x.quick_marks.resize(words, 0);
  if (++x.quick_pass > kMostPasses) {
    std::fill(x.quick_marks.begin(), x.quick_marks.end(), 0);
    x.quick_pass = 1;
  }
  if (x.quick_join.size() < words) x.quick_join.resize(words, 0);
  if (x.quick_kinds.size() < kBelowBottom + words + 1) {
    x.quick_kinds.resize(kBelowBottom + words + 1);
    std::fill_n(x.quick_kinds.begin(), kBelowBottom, kNoKind);
  }
  x.quick_joins.clear();
  x.quick_arena.clear();
  x.quick_ahead.clear();
  const bool sound = QuickWalk(code, end, entry, limits, x);
  for (const QuickJoin& j : x.quick_joins) x.quick_join[j.target / 4] = 0;
  return sound;
}

}  // namespace vm::bytecode_check
