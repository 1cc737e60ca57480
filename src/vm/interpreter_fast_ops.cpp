// The fast loop's op table of a prepared block.
#include "vm/interpreter_fast_ops.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/memory_manager.h"
#include "vm/bytecode.h"
#include "vm/calls_internal.h"
#include "vm/debug_support.h"
#include "vm/handlers.h"
#include "vm/interpreter_fast.h"
#include "vm/interpreter_stack.h"
#include "vm/push_pop_internal.h"

namespace vm {

namespace {

// The member op of push.v or pop.v.v of the operand: by the scope in the
// word, when the operand has the inline form.
FastOp MemberOp(uint32_t word, const uint8_t* operand, FastOp self, FastOp other, FastOp top) {
  if (operand == nullptr || !Instr_HasOperand(word) || !IsOwnMemberForm(Load_U32(operand))) {
    return FOP_HANDLER;
  }
  switch (Instr_Immediate(word)) {
    case SCOPE_SELF:
      return self;
    case SCOPE_OTHER:
      return other;
    case SCOPE_STACKTOP:
      return top;
    default:
      return FOP_HANDLER;
  }
}

}  // namespace

FastOp FastOp_For(uint32_t word, const uint8_t* operand, VMHandler handler) {
  using namespace fast;
  switch (Instr_Handler(word)) {
    case H_PUSH:
      if (handler == &Push) {
        if ((word & kVarRefMask) == kPushIntWord) return FOP_PUSH_INT;
        if ((word & kVarRefMask) == kPushDoubleWord) return FOP_PUSH_DOUBLE;
        if ((word & kVarRefMask) == kPushVariableWord) {
          return MemberOp(word, operand, FOP_PUSH_SELF_MEMBER, FOP_PUSH_OTHER_MEMBER,
                          FOP_PUSH_TOP_MEMBER);
        }
      } else if (handler == &DoPushArgument && (word & kVarRefMask) == kPushVariableWord) {
        if (Instr_Immediate(word) != SCOPE_ARGUMENT_SLOT) return FOP_PUSH_ARGUMENT;
        // The inline reads take the slot number from the operand's low byte.
        return operand != nullptr && ArgSlotInline(Load_U32(operand)) ? FOP_PUSH_ARGSLOT
                                                                       : FOP_HANDLER;
      }
      break;
    case H_PUSHLOC:
      if (handler == &DoPushLocal && (word & kVarRefMask) == kPushLocalWord) return FOP_PUSH_LOCAL;
      break;
    case H_PUSHBLTN:
      if (handler == &DoPushBuiltin && (word & kVarRefMask) == kPushBuiltinWord) {
        return FOP_PUSH_BUILTIN;
      }
      break;
    case H_PUSHI:
      if (handler == &DoPushI && (word & kOpcodeMask) == kPushImmediateWord) return FOP_PUSH_IMM;
      break;
    case H_POP:
      if (handler == &DoPopLocalFast && word == kPopLocalWord) return FOP_POP_LOCAL;
      if (handler == &Pop && (word & kCallMask) == kPopVariableWord) {
        return MemberOp(word, operand, FOP_POP_SELF_MEMBER, FOP_POP_OTHER_MEMBER, FOP_HANDLER);
      }
      break;
    case H_DUP:
      if (handler == &DoDup && word == kDupVariableWord) return FOP_DUP_VAR;
      break;
    case H_POPZ:
      if (handler == &DoPopNull && (word & kCallMask) == kPopzVariableWord) return FOP_POPZ_VAR;
      break;
    case H_CONV:
      if (handler == &DoConvIntToVar && (word & kTypedOpMask) == kConvIntToVarWord) {
        return FOP_CONV_INT_VAR;
      }
      break;
    case H_ADD:
      if (handler == &DoAdd) {
        if ((word & kTypedOpMask) == kAddIntVarWord) return FOP_ADD_INT_VAR;
        if ((word & kTypedOpMask) == kAddVarVarWord) return FOP_ADD_VAR_VAR;
      }
      break;
    case H_SUB:
      if (handler == &DoSub && (word & kTypedOpMask) == kSubIntVarWord) return FOP_SUB_INT_VAR;
      break;
    case H_SET:
      if (handler == &DoSet && (word & kSetMask) == kSetIntVarWord) return FOP_SET_INT_VAR;
      if (handler == &DoSet && (word & kSetMask) == kSetVarVarWord) return FOP_SET_VAR_VAR;
      break;
    case H_B:
      if (handler == &DoBranch && (word & kOpcodeMask) == kBranchWord) return FOP_B;
      break;
    case H_BT:
      if (handler == &DoBranchTrue && (word & kOpcodeMask) == kBranchTrueWord) return FOP_BT;
      break;
    case H_BF:
      if (handler == &DoBranchFalse && (word & kOpcodeMask) == kBranchFalseWord) return FOP_BF;
      break;
    case H_CALL:
      if (handler == &DoCallScriptIndex && (word & kCallMask) == kCallIntWord) {
        return FOP_CALL_SCRIPT;
      }
      if (handler == &DoCall && (word & kCallMask) == kCallVariableWord) return FOP_CALL_VALUE;
      if (handler == &DoCallBuiltin && (word & kCallMask) == kCallIntWord && operand != nullptr &&
          IsScriptCallBuiltin(Load_I32(operand))) {
        return FOP_CALL_BUILTIN_SCRIPT;
      }
      if (handler == &DoCallBuiltin && (word & kCallMask) == kCallIntWord) return FOP_CALL_BUILTIN;
      break;
    case H_RET:
      if (handler == &DoRet && (word & kCallMask) == kRetVariableWord) return FOP_RET_VAR;
      break;
    case H_EXIT:
      if (handler == &DoExit && (word & kOpcodeMask) == kExitWord) return FOP_EXIT;
      break;
    default:
      break;
  }
  return FOP_HANDLER;
}

namespace {

bool IsIntPush(uint8_t op) { return op == FOP_PUSH_INT || op == FOP_PUSH_IMM; }
bool IsIntOp(uint8_t op) { return op == FOP_ADD_INT_VAR || op == FOP_SUB_INT_VAR; }
bool IsTest(uint8_t op) { return op == FOP_BT || op == FOP_BF; }

}  // namespace

FastOp FastOp_ForRun(const uint8_t* ops) {
  // Each test reads an entry only when the ones before it matched ops that
  // are not FOP_END, so it never reads past the table's end.
  const uint8_t first = ops[0];
  if (first == FOP_DUP_VAR) {
    return ops[1] == FOP_PUSH_TOP_MEMBER && ops[2] == FOP_CALL_VALUE ? FOP_MEMBER_CALL
                                                                      : FastOp(first);
  }
  if (IsIntPush(first)) return ops[1] == FOP_CONV_INT_VAR ? FOP_INT_REAL : FastOp(first);
  if (first == FOP_PUSH_SELF_MEMBER) {
    if (ops[1] == FOP_PUSH_SELF_MEMBER && ops[2] == FOP_ADD_VAR_VAR &&
        ops[3] == FOP_POP_SELF_MEMBER) {
      return FOP_SELF_SUM_POP;
    }
    if (ops[1] == FOP_PUSH_BUILTIN && ops[2] == FOP_SET_VAR_VAR && IsTest(ops[3])) {
      return FOP_SELF_BOUND_BRANCH;
    }
    return FastOp(first);
  }
  if (first == FOP_PUSH_BUILTIN) {
    if (ops[1] == FOP_RET_VAR) return FOP_BUILTIN_RET;
    if (!IsIntPush(ops[1])) return FastOp(first);
    if (ops[2] == FOP_SET_INT_VAR && IsTest(ops[3])) return FOP_BUILTIN_SET_BRANCH;
    return IsIntOp(ops[2]) ? FOP_BUILTIN_INT_OP : FastOp(first);
  }
  if (first != FOP_PUSH_LOCAL && first != FOP_PUSH_ARGSLOT) return FastOp(first);
  if (first == FOP_PUSH_ARGSLOT && ops[1] == FOP_ADD_VAR_VAR) return FOP_ARGSLOT_ADD;
  if (first == FOP_PUSH_ARGSLOT && ops[1] == FOP_RET_VAR) return FOP_ARGSLOT_RET;
  if (!IsIntPush(ops[1])) return FastOp(first);
  const bool local = first == FOP_PUSH_LOCAL;
  if (ops[2] == FOP_SET_INT_VAR && IsTest(ops[3])) {
    return local ? FOP_LOCAL_SET_BRANCH : FOP_ARGSLOT_SET_BRANCH;
  }
  if (!IsIntOp(ops[2])) return FastOp(first);
  if (local && ops[3] == FOP_POP_LOCAL) return FOP_LOCAL_INT_OP_POP;
  return local ? FOP_LOCAL_INT_OP : FOP_ARGSLOT_INT_OP;
}

namespace {

// The block of a table of `count` instructions: the words (count + 1, in
// reverse order), the flag byte, the table (count + 1 entries), then, from
// the next multiple of 8, the call sites, after them the latch sites, the
// constant runs, the test sites and the sites of the member runs of self.
size_t SitesOffset(int32_t count) {
  const size_t table_end = 4 * (static_cast<size_t>(count) + 1) + 1 + static_cast<size_t>(count) + 1;
  return (table_end + 7) & ~size_t{7};
}
uint8_t* BlockOf(uint8_t* ops, int32_t count) {
  return ops - 1 - 4 * (static_cast<size_t>(count) + 1);
}
void StoreWord(uint8_t* ops, int32_t n, int32_t word) { std::memcpy(ops - 5 - 4 * n, &word, 4); }

// The local id of the push.l.v or pop.v.v whose operand is at p.
uint32_t LocalId(const uint8_t* p) { return Load_U32(p) & VARREF_ID_MASK; }

// The int of the push.i or push.i.e at p (a word the op table matched).
int32_t PushedInt(const uint8_t* p) {
  const uint32_t word = Breakpoint_RealWord(p);
  if ((word & fast::kOpcodeMask) == fast::kPushImmediateWord) return Instr_Immediate(word);
  return Load_I32(p + 4);
}

// The int the int-op run at entry n adds (its push's int, negated for a
// sub.i.v), into *added when not null: false when the run's word cannot
// hold it (IntOpWord: outside [-2^30, 2^30), or a sub.i.v of 0).
bool IntOpAdded(const uint8_t* code, const int32_t* offsets, const uint8_t* table, int32_t n,
                int32_t* added) {
  const int64_t k = PushedInt(code + offsets[n + 1]);
  const bool sub = table[n + 2] == FOP_SUB_INT_VAR;
  if (sub && k == 0) return false;
  const int64_t value = sub ? -k : k;
  if (value < -kIntOpWordLimit || value >= kIntOpWordLimit) return false;
  if (added != nullptr) *added = static_cast<int32_t>(value);
  return true;
}

// The entry the branch at entry n (offset o, its real word) goes to:
// preparation kept the branch handler, so its target is an instruction
// start or the end (whose entry is the instruction count).
int32_t BranchTarget(const int32_t* index_map, int32_t o, uint32_t word) {
  return index_map[(int64_t{o} + 4 * int64_t{Instr_BranchWords(word)}) / 4];
}

// True when the counter update at entry n (an FOP_LOCAL_INT_OP_POP of the
// table of runs) is a loop's latch (the op's comment). offsets[i] is the byte
// offset of entry i.
bool IsLatch(const uint8_t* code, const uint8_t* table, const int32_t* offsets,
             const int32_t* index_map, int32_t n) {
  if (table[n] != FOP_LOCAL_INT_OP_POP || table[n + 4] != FOP_B) return false;
  // The update writes the local it reads, in the pop's inline form.
  const uint32_t pop_bits = Load_U32(code + offsets[n + 3] + 4);
  constexpr uint32_t kForm = VARREF_NO_INDEX | VARREF_SCOPE_IMM;
  if ((pop_bits & kForm) != kForm ||
      (pop_bits & VARREF_ID_MASK) != LocalId(code + offsets[n] + 4)) {
    return false;
  }
  const int32_t b_pc = offsets[n + 4];
  const int32_t t = BranchTarget(index_map, b_pc, Breakpoint_RealWord(code + b_pc));
  return table[t] == FOP_LOCAL_SET_BRANCH &&
         Instr_Mode(Breakpoint_RealWord(code + offsets[t + 2])) - 1u < 6u;
}

// The site of the latch at entry n (IsLatch), its table at ops.
void MakeLatch(const uint8_t* code, const uint8_t* table, const int32_t* offsets,
               const int32_t* index_map, int32_t n, const uint8_t* ops, LatchSite* site) {
  const int32_t o = offsets[n];
  const int32_t b_pc = offsets[n + 4];
  const int32_t t = BranchTarget(index_map, b_pc, Breakpoint_RealWord(code + b_pc));
  const uint32_t kind = Instr_Mode(Breakpoint_RealWord(code + offsets[t + 2]));
  const int32_t branch_pc = offsets[t + 3];
  const uint32_t branch = Breakpoint_RealWord(code + branch_pc);
  const double k = PushedInt(code + offsets[n + 1]);
  site->step = table[n + 2] == FOP_ADD_INT_VAR ? k : -k;
  site->limit = PushedInt(code + offsets[t + 1]);
  site->counter = LocalId(code + o + 4);
  site->counter_entry =
      static_cast<uint32_t>(sizeof(fast::LocalCells::Entry) * (site->counter & 1u));
  site->tested = LocalId(code + offsets[t] + 4);
  site->kind = kind;
  site->taken_on = table[t + 3] == FOP_BT;
  site->same = site->tested == site->counter;
  site->b = code + b_pc;
  site->test = code + offsets[t];
  site->test_op = ops + t;
  site->branch = code + branch_pc;
  site->body = code + offsets[t + 4];
  site->body_op = ops + t + 4;
  const int32_t exit = BranchTarget(index_map, branch_pc, branch);
  site->exit = code + offsets[exit];
  site->exit_op = ops + exit;
}

// The number of FOP_INT_REAL runs one after another from entry n of the
// table of runs, at most kConstantRunMax (each run is two entries, the int
// push's and the conv.i.v's; the table ends with FOP_END).
uint32_t IntRealsAt(const uint8_t* table, int32_t count, int32_t n) {
  uint32_t pairs = 0;
  while (pairs < kConstantRunMax && n + 2 * static_cast<int32_t>(pairs) < count &&
         table[n + 2 * pairs] == FOP_INT_REAL) {
    ++pairs;
  }
  return pairs;
}

// The constant run of `pairs` FOP_INT_REAL runs from entry n.
void MakeConstantRun(const uint8_t* code, const int32_t* offsets, int32_t n, uint32_t pairs,
                     ConstantRun* run) {
  std::memset(run, 0, sizeof(*run));
  run->count = pairs;
  const int32_t end = n + 2 * static_cast<int32_t>(pairs);
  run->bytes = static_cast<uint32_t>(offsets[end] - offsets[n]);
  run->last = static_cast<uint32_t>(offsets[end - 1] - offsets[n]);
  for (uint32_t i = 0; i < pairs; ++i) run->values[i] = PushedInt(code + offsets[n + 2 * i]);
}

bool IsSetBranch(uint8_t op) {
  return op == FOP_LOCAL_SET_BRANCH || op == FOP_ARGSLOT_SET_BRANCH ||
         op == FOP_BUILTIN_SET_BRANCH;
}

// The comparison of the set.i.v of the set-and-branch run at entry n (its
// third instruction).
uint32_t SetKind(const uint8_t* code, const int32_t* offsets, int32_t n) {
  return Instr_Mode(Breakpoint_RealWord(code + offsets[n + 2]));
}

// The test site of the set-and-branch run at entry n, its table at ops.
void MakeTest(const uint8_t* code, const uint8_t* table, const int32_t* offsets,
              const int32_t* index_map, int32_t n, const uint8_t* ops, TestSite* site) {
  std::memset(site, 0, sizeof(*site));
  site->limit = PushedInt(code + offsets[n + 1]);
  site->kind = SetKind(code, offsets, n);
  site->taken_on = table[n + 3] == FOP_BT;
  const int32_t branch_pc = offsets[n + 3];
  site->branch = code + branch_pc;
  site->next = code + offsets[n + 4];
  site->next_op = ops + n + 4;
  const int32_t target = BranchTarget(index_map, branch_pc, Breakpoint_RealWord(code + branch_pc));
  site->target = code + offsets[target];
  site->target_op = ops + target;
}

}  // namespace

uint8_t* FastOps_Build(const uint8_t* code, int32_t length, const VMHandler* handlers,
                       const int32_t* index_map, int32_t count) {
  // The table and the instructions' offsets first (the end's entry at
  // `length`), the single ops, then the runs, front to back: a run's op
  // reads only the single ops after it, which are still in place (a run
  // never starts at an op it replaced).
  std::vector<uint8_t> table(static_cast<size_t>(count) + 1, FOP_HANDLER);
  std::vector<int32_t> offsets(static_cast<size_t>(count) + 1, length);
  int32_t n = 0;
  for (int32_t o = 0; o < length && n < count; ++n) {
    const uint32_t word = Breakpoint_RealWord(code + o);
    const uint8_t* const operand = o + 8 <= length ? code + o + 4 : nullptr;
    table[n] = FastOp_For(word, operand, handlers[n]);
    offsets[n] = o;
    o += static_cast<int32_t>(Instr_Length(word));
  }
  table[count] = FOP_END;
  for (n = 0; n < count; ++n) {
    table[n] = FastOp_ForRun(&table[n]);
    // A set-and-branch run whose comparison is none of the six runs its push.
    if (IsSetBranch(table[n]) && SetKind(code, offsets.data(), n) - 1u >= 6u) {
      table[n] = table[n] == FOP_LOCAL_SET_BRANCH    ? FOP_PUSH_LOCAL
                 : table[n] == FOP_ARGSLOT_SET_BRANCH ? FOP_PUSH_ARGSLOT
                                                      : FOP_PUSH_BUILTIN;
    }
    if (table[n] == FOP_SELF_BOUND_BRANCH && SetKind(code, offsets.data(), n) - 1u >= 6u) {
      table[n] = FOP_PUSH_SELF_MEMBER;
    }
    // An int-op run whose int its word cannot hold runs its push.
    if ((table[n] == FOP_ARGSLOT_INT_OP || table[n] == FOP_BUILTIN_INT_OP) &&
        !IntOpAdded(code, offsets.data(), table.data(), n, nullptr)) {
      table[n] = table[n] == FOP_ARGSLOT_INT_OP ? FOP_PUSH_ARGSLOT : FOP_PUSH_BUILTIN;
    }
  }
  // The latches, now that every run is known (the test a b goes to may lie
  // after it), and a site for each latch and call.i.
  std::vector<int32_t> latch_at;
  int32_t calls = 0;
  for (n = 0; n < count; ++n) {
    if (IsLatch(code, table.data(), offsets.data(), index_map, n)) latch_at.push_back(n);
    if (table[n] == FOP_CALL_SCRIPT) ++calls;
  }
  // The constant runs: two or more int-to-number runs one after another, cut
  // into pieces of at most kConstantRunMax.
  std::vector<std::pair<int32_t, uint32_t>> constant_at;
  for (n = 0; n < count;) {
    const uint32_t pairs = IntRealsAt(table.data(), count, n);
    if (pairs >= 2) constant_at.emplace_back(n, pairs);
    n += pairs >= 2 ? 2 * static_cast<int32_t>(pairs) : 1;
  }
  const size_t sites_at = SitesOffset(count);
  const size_t latches_at = sites_at + sizeof(CallSite) * static_cast<size_t>(calls);
  const size_t constants_at = latches_at + sizeof(LatchSite) * latch_at.size();
  const size_t tests_at = constants_at + sizeof(ConstantRun) * constant_at.size();
  std::vector<int32_t> test_at;
  std::vector<int32_t> self_at;
  for (n = 0; n < count; ++n) {
    if (IsSetBranch(table[n])) test_at.push_back(n);
    if (table[n] == FOP_SELF_SUM_POP || table[n] == FOP_SELF_BOUND_BRANCH) self_at.push_back(n);
  }
  const size_t selfs_at = tests_at + sizeof(TestSite) * test_at.size();
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(
      selfs_at + sizeof(SelfRowSite) * self_at.size(), __FILE__, __LINE__, true));
  if (block == nullptr) return nullptr;
  uint8_t* const ops = block + 4 * (static_cast<size_t>(count) + 1) + 1;
  auto* const latch_sites = reinterpret_cast<LatchSite*>(block + latches_at);
  for (size_t i = 0; i < latch_at.size(); ++i) {
    MakeLatch(code, table.data(), offsets.data(), index_map, latch_at[i], ops, &latch_sites[i]);
  }
  for (const int32_t at : latch_at) table[at] = FOP_LOOP_LATCH;
  auto* const constant_runs = reinterpret_cast<ConstantRun*>(block + constants_at);
  for (size_t i = 0; i < constant_at.size(); ++i) {
    const auto [at, pairs] = constant_at[i];
    MakeConstantRun(code, offsets.data(), at, pairs, &constant_runs[i]);
    table[at] = FOP_CONSTANT_RUN;
  }
  auto* const test_sites = reinterpret_cast<TestSite*>(block + tests_at);
  for (size_t i = 0; i < test_at.size(); ++i) {
    MakeTest(code, table.data(), offsets.data(), index_map, test_at[i], ops, &test_sites[i]);
  }
  // The sites of the member runs of self lie in their entries' order: the
  // loop finds the site of a run right after a sum (entries n + 1 .. n + 3
  // hold none) as the sum's next.
  auto* const self_sites = reinterpret_cast<SelfRowSite*>(block + selfs_at);
  for (size_t i = 0; i < self_at.size(); ++i) {
    // Zeroed by the allocation: never filled. The comparison and the
    // branch's kind are the instructions' own.
    const int32_t at = self_at[i];
    if (table[at] != FOP_SELF_BOUND_BRANCH) continue;
    self_sites[i].kind = SetKind(code, offsets.data(), at);
    self_sites[i].taken_on = table[at + 3] == FOP_BT;
    const int32_t branch_pc = offsets[at + 3];
    const int32_t target =
        BranchTarget(index_map, branch_pc, Breakpoint_RealWord(code + branch_pc));
    self_sites[i].target = code + offsets[target];
    self_sites[i].target_op = ops + target;
  }
  std::memcpy(ops, table.data(), table.size());
  const int32_t first_call = static_cast<int32_t>(block + sites_at - ops);
  const int32_t first_latch = static_cast<int32_t>(block + latches_at - ops);
  const int32_t first_constant = static_cast<int32_t>(block + constants_at - ops);
  const int32_t first_test = static_cast<int32_t>(block + tests_at - ops);
  const int32_t first_self = static_cast<int32_t>(block + selfs_at - ops);
  int32_t call = 0;
  int32_t latch = 0;
  int32_t constant = 0;
  int32_t test = 0;
  int32_t self = 0;
  for (n = 0; n < count; ++n) {
    switch (ops[n]) {
      case FOP_B:
      case FOP_BT:
      case FOP_BF: {
        const uint32_t word = Breakpoint_RealWord(code + offsets[n]);
        StoreWord(ops, n, BranchTarget(index_map, offsets[n], word) - n);
        break;
      }
      case FOP_CALL_SCRIPT: {
        StoreWord(ops, n, first_call + static_cast<int32_t>(sizeof(CallSite)) * call++);
        VMReturnPoint& back = FastOps_CallSite(ops, ops + n)->way_back;
        back.caller_ops = ops;
        back.caller_bytecode = code;
        back.return_pc = offsets[n + 1];
        back.return_index = n + 1;
        back.return_ip = code + back.return_pc;
        back.return_op = ops + back.return_index;
        break;
      }
      case FOP_LOOP_LATCH:
        StoreWord(ops, n, first_latch + static_cast<int32_t>(sizeof(LatchSite)) * latch++);
        break;
      case FOP_CONSTANT_RUN:
        StoreWord(ops, n,
                  first_constant + static_cast<int32_t>(sizeof(ConstantRun)) * constant++);
        break;
      case FOP_LOCAL_SET_BRANCH:
      case FOP_ARGSLOT_SET_BRANCH:
      case FOP_BUILTIN_SET_BRANCH:
        StoreWord(ops, n, first_test + static_cast<int32_t>(sizeof(TestSite)) * test++);
        break;
      case FOP_SELF_SUM_POP:
      case FOP_SELF_BOUND_BRANCH:
        StoreWord(ops, n, first_self + static_cast<int32_t>(sizeof(SelfRowSite)) * self++);
        break;
      case FOP_ARGSLOT_INT_OP:
      case FOP_BUILTIN_INT_OP: {
        int32_t added = 0;
        IntOpAdded(code, offsets.data(), ops, n, &added);
        const bool long_push = offsets[n + 2] - offsets[n + 1] == 8;
        StoreWord(ops, n, static_cast<int32_t>(static_cast<uint32_t>(added) * 2u) | (long_push ? 1 : 0));
        break;
      }
      default:
        break;
    }
  }
  ops[-1] = 0;
  for (n = 0; n < count; ++n) {
    switch (ops[n]) {
      case FOP_PUSH_LOCAL:
      case FOP_POP_LOCAL:
      case FOP_LOCAL_INT_OP:
      case FOP_LOCAL_INT_OP_POP:
      case FOP_LOCAL_SET_BRANCH:
      case FOP_LOOP_LATCH:
        ops[-1] = 1;
        break;
      default:
        break;
    }
  }
  return ops;
}

bool FastOps_FillSelfRow(SelfRowSite* site, const uint8_t* ip, uint8_t op) {
  site->epoch = 0;
  // A float row of an instance (IsInstanceRowId, a field); -1 for anything else.
  auto float_field = [](int32_t id) {
    return IsInstanceRowId(id) ? InstanceRow(id).float_field : -1;
  };
  const int32_t first = float_field(MemberId(ip));
  if (first < 0) return false;
  if (op == FOP_SELF_SUM_POP) {
    const int32_t second = float_field(MemberId(ip + 8));
    const int32_t stored = MemberId(ip + 20);
    const BuiltInRealSetter store =
        IsInstanceRowId(stored) ? InstanceRow(stored).real_setter : nullptr;
    if (second < 0 || store == nullptr) return false;
    site->second = second;
    site->store = store;
  } else {
    const int32_t read_id = static_cast<int32_t>(Load_U32(ip + 12) & VARREF_ID_MASK);
    if (read_id < Variable_BuiltIn_InstanceCount() || read_id >= Variable_BuiltIn_Count()) {
      return false;
    }
    const BuiltInVariable* const row = Variable_BuiltIn_Row(read_id);
    if (row->real_getter == nullptr) return false;
    site->read = row->real_getter;
    site->field = row->int_field;
  }
  site->first = first;
  site->epoch = Variable_BuiltIn_Epoch();
  return true;
}

void FastOps_Free(uint8_t* ops, int32_t count) {
  if (ops != nullptr) MemoryManager::Free(BlockOf(ops, count));
}

}  // namespace vm
