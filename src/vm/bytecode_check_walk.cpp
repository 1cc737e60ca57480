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
#include "vm/bytecode_check_rows.h"
#include "vm/with_block.h"

namespace vm::bytecode_check {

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

}  // namespace vm::bytecode_check
