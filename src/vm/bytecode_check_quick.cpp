// The bytecode check's quick pass (see below and bytecode_check_internal.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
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
  uint64_t work = 0;      // stack items copied, as the ordered walk counts them
  uint32_t unwalked = 0;  // branches outside the walked code
  size_t arrived = 0;     // branch targets found at instruction starts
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
      marks[w] = n != 0 ? kQuickHeld : kQuickEmpty;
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
