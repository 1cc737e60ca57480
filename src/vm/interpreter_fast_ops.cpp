// The fast loop's op table of a prepared block.
#include "vm/interpreter_fast_ops.h"

#include <cstring>

#include "core/memory_manager.h"
#include "vm/bytecode.h"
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
        return Instr_Immediate(word) == SCOPE_ARGUMENT_SLOT ? FOP_PUSH_ARGSLOT : FOP_PUSH_ARGUMENT;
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
// the next multiple of 8, the call sites.
size_t SitesOffset(int32_t count) {
  const size_t table_end = 4 * (static_cast<size_t>(count) + 1) + 1 + static_cast<size_t>(count) + 1;
  return (table_end + 7) & ~size_t{7};
}
uint8_t* BlockOf(uint8_t* ops, int32_t count) {
  return ops - 1 - 4 * (static_cast<size_t>(count) + 1);
}
void StoreWord(uint8_t* ops, int32_t n, int32_t word) { std::memcpy(ops - 5 - 4 * n, &word, 4); }

}  // namespace

uint8_t* FastOps_Build(const uint8_t* code, int32_t length, const VMHandler* handlers,
                       const int32_t* index_map, int32_t count) {
  // The call sites first: one for each call.i the loop runs inline.
  int32_t sites = 0;
  {
    int32_t n = 0;
    for (int32_t o = 0; o < length && n < count; ++n) {
      const uint32_t word = Breakpoint_RealWord(code + o);
      const uint8_t* const operand = o + 8 <= length ? code + o + 4 : nullptr;
      if (FastOp_For(word, operand, handlers[n]) == FOP_CALL_SCRIPT) ++sites;
      o += static_cast<int32_t>(Instr_Length(word));
    }
  }
  const size_t sites_at = SitesOffset(count);
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(
      sites_at + sizeof(CallSite) * static_cast<size_t>(sites), __FILE__, __LINE__, true));
  if (block == nullptr) return nullptr;
  uint8_t* const ops = block + 4 * (static_cast<size_t>(count) + 1) + 1;
  const int32_t first_site = static_cast<int32_t>(block + sites_at - ops);
  int32_t site = 0;
  int32_t n = 0;
  for (int32_t o = 0; o < length && n < count; ++n) {
    const uint32_t word = Breakpoint_RealWord(code + o);
    const uint8_t* const operand = o + 8 <= length ? code + o + 4 : nullptr;
    const FastOp single = FastOp_For(word, operand, handlers[n]);
    ops[n] = single;
    if (single == FOP_B || single == FOP_BT || single == FOP_BF) {
      // The branch handler was kept, so its target is an instruction start
      // or the end (whose entry is the instruction count).
      const int64_t target = int64_t{o} + 4 * int64_t{Instr_BranchWords(word)};
      StoreWord(ops, n, index_map[target / 4] - n);
    } else if (single == FOP_CALL_SCRIPT && site < sites) {
      StoreWord(ops, n, first_site + static_cast<int32_t>(sizeof(CallSite)) * site);
      ++site;
    }
    o += static_cast<int32_t>(Instr_Length(word));
  }
  for (; n < count; ++n) ops[n] = FOP_HANDLER;
  ops[count] = FOP_END;
  // The runs, front to back: a run's op reads only the single ops after it,
  // which are still in place (a run never starts at an op it replaced).
  for (n = 0; n < count; ++n) ops[n] = FastOp_ForRun(ops + n);
  ops[-1] = 0;
  for (n = 0; n < count; ++n) {
    switch (ops[n]) {
      case FOP_PUSH_LOCAL:
      case FOP_POP_LOCAL:
      case FOP_LOCAL_INT_OP:
      case FOP_LOCAL_INT_OP_POP:
      case FOP_LOCAL_SET_BRANCH:
        ops[-1] = 1;
        break;
      default:
        break;
    }
  }
  return ops;
}

void FastOps_Free(uint8_t* ops, int32_t count) {
  if (ops != nullptr) MemoryManager::Free(BlockOf(ops, count));
}

}  // namespace vm
