// VM_Execute and the two interpreter loops.
//
// The fast loop runs the hot instructions inline and every other one through
// its prepared handler. Everything else (stack growth, underflow, unwinding
// to a try handler, the end of a nested function) is on slow paths outside
// the per-instruction work.
#include "vm/interpreter.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "value/class_binding.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/calls_internal.h"
#include "vm/code_epoch.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "vm/debug_link.h"
#include "vm/debug_support.h"
#include "vm/handlers.h"
#include "vm/interpreter_fast.h"
#include "vm/interpreter_fast_ops.h"
#include "vm/interpreter_internal.h"
#include "vm/interpreter_stack.h"
#include "vm/script.h"
#include "vm/script_internal.h"
#include "vm/vm_error.h"
#include "vm/exception_dispatch.h"

// Inline in the loop, its only caller: the turn to the next instance is part
// of the batch's run.
[[gnu::always_inline]] inline bool VMEventRunner::NextRun(VMExecContext* ctx) {
  // Nothing for the ending run's way out to do but unlink the context, and
  // nothing changed that the next run's way in checks (what the code itself
  // decides was checked at the batch's start). Of the switches that take a
  // run off the plain path, the debugger's and the profiler's lie side by
  // side and so do the trace, listing and execution switches: the five are
  // two loads and one test.
  //
  // What is not tested again, as nothing within a run can change it at this
  // exit: the context is the current and the live one (every nested run,
  // script call and native call puts both back on each way out, a script
  // exception's too, before the loop goes on in this context); no result is
  // held (a top-level ret ends the run at the code's end, never here); and
  // the first frame has no locals (a batch's code takes none, and only a
  // call's own frame is given any). A Debug build checks the three.
  uint8_t* const frame = ctx->frame;
#ifndef NDEBUG
  if (vm::g_interp.current != ctx || vm::g_interp.live != ctx || ctx->has_result != 0 ||
      VM_FRAME_GET(frame, locals) != nullptr) {
    std::fprintf(stderr, "a batch run ends with its context unlinked, a result or locals\n");
    std::abort();
  }
#endif
  uint16_t debugger;  // Debug_AttachedOrProfiling's word
  std::memcpy(&debugger, &vm::g_debugger, sizeof(debugger));
  if (ctx->stack != stack_ || VM_FrameTryRecord(frame) != nullptr ||
      (debugger | VM_TraceListingAndNoExecution()) != 0) {
    return false;
  }
  CScriptObject* const self = batch_->next(batch_);
  if (self == nullptr) return false;
#ifndef NDEBUG
  if (self->m_objectKind != OBJECT_KIND_INSTANCE) {
    std::fprintf(stderr, "a batch's walk gives an object that is not an instance\n");
    std::abort();
  }
#endif
  vm::g_interp.known_instance = reinterpret_cast<uintptr_t>(self);
  // What Run and the loop's entry do for a new run. Of the first frame only
  // what a run may change is written again: self and other (a with block,
  // a catch), the argument count and the return state (the locals borrowed,
  // no try record or static link to undo); the code, no
  // locals, no try record and the empty way back are as the last run left
  // them.
  Error_SetPending(false);
  ++vm::g_interp.loop_runs;
  Array_State().currentArrayOwner = self;
  VM_FRAME_PUT(frame, self, self);
  VM_FRAME_PUT(frame, other, self);
  VM_FRAME_PUT(frame, argc, 0);
  VM_FRAME_PUT(frame, return_state, kFrameLocalsBorrowed);
  ctx->call_depth = 0;
  ctx->current_offset = 0;
  ctx->pc = entry_pc_;
  ctx->instruction_index = entry_index_;
  return true;
}

namespace {

// Resumes at a try handler of this context: the pending exception value is
// pushed at the saved stack position and the registers are taken back.
inline uint8_t* ResumeAtHandler(VMExecContext* ctx) { return Exception_ResumeAtHandler(ctx); }

// A script exception thrown natively inside an instruction of this loop
// (runtime errors once the game runs). Without an active try block it goes
// on outward (rethrown); otherwise it becomes a script throw: true when the
// loop goes on (at the handler, or where it was when no handler took it),
// false when the handler belongs to an outer loop and this one must end.
bool CatchNative(VMExecContext* ctx, const ZZKZLException& e, uint8_t** sp) {
  vm::g_interp.current = ctx;
  if (!VM_InTryBlock()) throw;
  Exception_ThrowFromNative(e);
  if (!Exception_HandlerFound()) return true;
  if (vm::g_exception_state.handler_context != ctx) return false;
  *sp = ResumeAtHandler(ctx);
  return true;
}

// True when the member runs' self is an instance: the batch's running run's
// own self is one without a look at its kind (g_interp.known_instance).
[[gnu::always_inline]] inline bool SelfIsInstance(const CScriptObject* self) {
  if (reinterpret_cast<uintptr_t>(self) == vm::g_interp.known_instance) [[likely]]
    return true;
  return self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE;
}

// Compare_Relation with lt, the test of most loops and recursions, taken
// first by a direct branch rather than through the jump table of the others.
inline bool LoopRelation(uint32_t kind, double d, double e) {
  if (kind == 1) [[likely]]
    return d < -e;
  return vm::Compare_Relation(kind, d, e);
}

// LoopRelation for a value against a bound (x > room_width), where gt is as
// common as lt: both by a direct branch.
inline bool BoundRelation(uint32_t kind, double d, double e) {
  if (kind == 6) return d > e;
  return LoopRelation(kind, d, e);
}

// The end of the loop: the result of a top-level ret, the argument count,
// the owned locals.
void FinishLoop(VMExecContext* ctx, uint8_t* sp, RValue* result, int32_t saved_argc,
                bool release_locals) {
  if (vm::g_interp.live != nullptr) {
    VM_SetArgc(vm::g_interp.live, saved_argc);
  } else {
    vm::g_interp.argc = saved_argc;
  }
  if (ctx->has_result) {
    if (result != nullptr) {
      if (RValue_IsRefKind(result->kind)) RValue_Free(result);
      std::memcpy(result, sp, sizeof(RValue));
    } else {
      // Nobody takes the returned value: its reference is dropped here.
      RValue value = vm::Load_Value(sp);
      if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
    }
    ctx->has_result = 0;
  }
  if (release_locals && VM_LocalsBorrowed(ctx) == 0 && VM_Locals(ctx) != nullptr) {
    vm::ReleaseLocals(VM_Locals(ctx), true);
    VM_SetLocals(ctx, nullptr, 0);
  }
}

// The try records still hooked on the run's frames when it ends (a top-level
// try whose catch path never unhooks, frames an exception leaves behind):
// popping a frame frees its chain, but the run's first frame is never popped.
void FreeTryRecordChains(VMExecContext* ctx) {
  uint8_t* at = ctx->frame;
  for (int32_t guard = 0; at != nullptr && guard <= std::max(ctx->call_depth, 0); ++guard) {
    VMCallFrame frame = VM_ReadFrame(at);
    if (VM_FrameTryRecord(frame) != nullptr) {
      TryRecord_FreeChain(frame.try_record);
      frame.try_record = nullptr;
      VM_WriteFrame(at, frame);
    }
    at = VM_CallerFrame(at, frame);
  }
}

// FreeTryRecordChains, whose walk of a run back at its first frame reads that
// frame alone: nothing to do there without a try record.
inline void FreeTryRecords(VMExecContext* ctx) {
  if (ctx->call_depth <= 0 && VM_FrameTryRecord(ctx->frame) == nullptr) return;
  FreeTryRecordChains(ctx);
}

// The argument areas of the calls the run still has open when a native
// exception leaves it: their returns, which would have released the
// references the arguments hold, never come. The run's first frame is left
// alone (its arguments are a copy of the caller's array, owned there).
// Releasing sets each argument undefined, so an area released before (an
// abandoned call) is released again harmlessly.
void AbandonOpenCalls(VMExecContext* ctx) {
  uint8_t* at = ctx->frame;
  for (int32_t depth = ctx->call_depth; depth > 0 && at != nullptr; --depth) {
    const VMCallFrame frame = VM_ReadFrame(at);
    if (frame.caller_frame_offset == 0) return;
    vm::ReleaseArguments(at + kVMFrameSize, frame.argc);
    at = VM_CallerFrame(at, frame);
  }
}

// The instructions of one loop entry, until the code ends or a try handler
// of an outer loop takes over. *spp is the stack pointer before the
// instruction whose handler is running, so that a native exception leaving a
// handler finds the stack as it was; on return it is the final stack pointer.
//
// The fast form keeps the position in registers: ip (the instruction to
// run), op (its entry in the block's op table, interpreter_fast_ops.h) and
// the stack bounds. The hot instructions run inline (interpreter_fast.h) and
// touch no context field; each ends with its own dispatch of the next one
// (threaded through a table of label addresses, a GNU extension both our
// compilers have), so every one of them gets a branch-predictor entry of its
// own. Every other instruction goes through its handler with the context
// brought up to date first (current_offset, pc and the instruction index, as
// the handlers and the error reports read them), and the registers are
// loaded back from the context after it: a handler may branch, call, return,
// grow the stack or resume at a try handler.
//
// Before each instruction but the first after the code's end the stack
// pointer is checked against the running function's part of the stack with
// the reserve below it (one unsigned comparison against the registers):
// outside it the stack grows or the underflow is reported.
//
// The debug form runs every instruction through its handler: the debugger
// check before it may replace the word by the stop word, and the handler
// comes from the fixed table by the word now in the bytecode, so that a
// patched break word runs.
template <bool kDebug>
void RunCode(VMExecContext* ctx, uint8_t** spp) {
  using namespace vm;
  uint8_t* sp = *spp;
  const uint8_t* code;          // the running code's bytecode
  const uint8_t* ops;           // and its op table
  const uint8_t* ip;            // the instruction to run
  const uint8_t* op;            // its op
  const uint8_t* at = nullptr;  // the inline instruction that ran last
  uintptr_t low;                // the lowest stack pointer with the reserve below it
  uintptr_t span;               // from low to the running function's frame
  uint32_t word;
  int32_t pushed_int;    // the int of an int push
  uint32_t push_length;  // and that push's length
  bool relation;         // a set's result
  double tested;         // the number a set-and-branch run compares
  RValue returned;       // the value of a ret or exit
  double added;          // the sum of an add.v.v of two numbers
  CCode* entered_code;   // the callee a call enters at `entered`
  CScriptObject* member_object;  // the instance of a built-in member read or write
  int32_t member_scope;          // and the scope in its word
  RValue* member_property;       // the class property of a member read or write (push_class_property)
  OwnEntry member_own;           // what the inline member read or write found in the own slot map
  uint8_t* member_slot;          // and the slot its read stores into
  SelfRowSite* self_site;        // the site of a member run of self
  // Cells of the running function's locals found by the inline forms; every
  // way into `load`, and the call and return switches, forget them (the rule
  // is at fast::LocalCells).
  fast::LocalCells cells;
  cells.Forget();
  // The debug form's dispatches on the op table before its next poll.
  [[maybe_unused]] int32_t debug_countdown = kDebugPollInstructions;

  // The label of each op, set by name so that the table cannot drift from
  // the op order. The addresses are this function's own and the same on every
  // entry: the table is filled once, on the first entry of each form (a
  // function-local static, so the first entries of two threads cannot race),
  // and every later entry only reads it.
  struct LabelTable {
    const void* at[FOP_COUNT];
  };
  static const LabelTable kLabels = ({
    LabelTable t{};
    t.at[FOP_HANDLER] = &&op_handler;
    t.at[FOP_END] = &&op_end;
    t.at[FOP_PUSH_DOUBLE] = &&op_push_double;
    t.at[FOP_PUSH_INT] = &&op_push_int;
    t.at[FOP_PUSH_IMM] = &&op_push_imm;
    t.at[FOP_PUSH_LOCAL] = &&op_push_local;
    t.at[FOP_PUSH_BUILTIN] = &&op_push_bltn;
    t.at[FOP_PUSH_ARGUMENT] = &&op_push_arg;
    t.at[FOP_PUSH_ARGSLOT] = &&op_push_argslot;
    t.at[FOP_POP_LOCAL] = &&op_pop_local;
    t.at[FOP_CONV_INT_VAR] = &&op_conv_int_var;
    t.at[FOP_ADD_VAR_VAR] = &&op_add_var_var;
    t.at[FOP_ADD_INT_VAR] = &&op_add_int_var;
    t.at[FOP_SUB_INT_VAR] = &&op_sub_int_var;
    t.at[FOP_SET_INT_VAR] = &&op_set_int_var;
    t.at[FOP_SET_VAR_VAR] = &&op_set_var_var;
    t.at[FOP_B] = &&op_b;
    t.at[FOP_BT] = &&op_bt;
    t.at[FOP_BF] = &&op_bf;
    t.at[FOP_CALL_SCRIPT] = &&op_call_script;
    t.at[FOP_RET_VAR] = &&op_ret_var;
    t.at[FOP_CALL_VALUE] = &&op_call_value;
    t.at[FOP_EXIT] = &&op_exit;
    t.at[FOP_PUSH_SELF_MEMBER] = &&op_push_self_member;
    t.at[FOP_PUSH_OTHER_MEMBER] = &&op_push_other_member;
    t.at[FOP_PUSH_TOP_MEMBER] = &&op_push_top_member;
    t.at[FOP_POP_SELF_MEMBER] = &&op_pop_self_member;
    t.at[FOP_POP_OTHER_MEMBER] = &&op_pop_other_member;
    t.at[FOP_POPZ_VAR] = &&op_popz_var;
    t.at[FOP_DUP_VAR] = &&op_dup_var;
    t.at[FOP_INT_REAL] = &&op_int_real;
    t.at[FOP_LOCAL_INT_OP] = &&op_local_int_op;
    t.at[FOP_ARGSLOT_INT_OP] = &&op_argslot_int_op;
    t.at[FOP_LOCAL_INT_OP_POP] = &&op_local_int_op_pop;
    t.at[FOP_LOCAL_SET_BRANCH] = &&op_local_set_branch;
    t.at[FOP_ARGSLOT_SET_BRANCH] = &&op_argslot_set_branch;
    t.at[FOP_ARGSLOT_ADD] = &&op_argslot_add;
    t.at[FOP_ARGSLOT_RET] = &&op_argslot_ret;
    t.at[FOP_MEMBER_CALL] = &&op_member_call;
    t.at[FOP_BUILTIN_INT_OP] = &&op_builtin_int_op;
    t.at[FOP_BUILTIN_SET_BRANCH] = &&op_builtin_set_branch;
    t.at[FOP_BUILTIN_RET] = &&op_builtin_ret;
    t.at[FOP_LOOP_LATCH] = &&op_loop_latch;
    t.at[FOP_CONSTANT_RUN] = &&op_constant_run;
    t.at[FOP_SELF_SUM_POP] = &&op_self_sum_pop;
    t.at[FOP_SELF_BOUND_BRANCH] = &&op_self_bound_branch;
    t.at[FOP_CALL_BUILTIN_SCRIPT] = &&op_call_builtin_script;
    t.at[FOP_CALL_BUILTIN] = &&op_call_builtin;
    t;
  });
  // The table's address, kept in a register: under GCC the empty asm at each
  // dispatch (LABELS_IN_REGISTER) makes the compiler hold it there rather
  // than form it again at every dispatch of a busy part of the loop. Clang
  // (14, -O1 and up) gets it wrong: its early tail duplication copies the
  // dispatch, asm and all, into the blocks before it and on some of them
  // jumps through a register that holds another value (a number just
  // stored), so the loop jumps to a wild address. Clang keeps the table's
  // address without the asm, so there it is left out.
  const void* const* labels = kLabels.at;
#if defined(__clang__)
#define LABELS_IN_REGISTER() ((void)0)
#else
#define LABELS_IN_REGISTER() asm("" : "+r"(labels))
#endif
  static_assert(FOP_CALL_BUILTIN + 1 == FOP_COUNT, "every op has its label");

// The position into the context after an inline instruction: `at` ran last
// (null: a handler ran last and left current_offset as it stands).
#define VM_STORE_POSITION()                                                   \
  do {                                                                        \
    if (at != nullptr) ctx->current_offset = static_cast<int32_t>(at - code); \
    ctx->pc = static_cast<int32_t>(ip - code);                                \
    ctx->instruction_index = static_cast<int32_t>(op - ops);                  \
  } while (false)
// The position and the stack a handler of the instruction at ip (`len`
// bytes) is given, for inline work that may report an error as the handler
// would.
#define VM_STORE_HANDLER_POSITION(len)                                    \
  do {                                                                    \
    ctx->current_offset = static_cast<int32_t>(ip - code);                \
    ctx->instruction_index = static_cast<int32_t>(op - ops) + 1;          \
    ctx->pc = static_cast<int32_t>(ip - code) + (len);                    \
    *spp = sp;                                                            \
  } while (false)
// The next instruction, after the stack test.
#define VM_DISPATCH()                                              \
  do {                                                             \
    if (reinterpret_cast<uintptr_t>(sp) - low > span) [[unlikely]] \
      goto stack_inline;                                           \
    VM_DEBUG_COUNT();                                              \
    LABELS_IN_REGISTER();                                          \
    goto* labels[*op];                                             \
  } while (false)
// The debug form on the op table counts its dispatches to the next poll.
#define VM_DEBUG_COUNT()                                                   \
  do {                                                                     \
    if constexpr (kDebug) {                                                \
      if (--debug_countdown < 0) [[unlikely]]                              \
        goto debug_poll;                                                   \
    }                                                                      \
  } while (false)
// The next instruction after one that left the stack pointer where the test
// before it found it in range: no second test.
#define VM_DISPATCH_UNMOVED() \
  do {                        \
    VM_DEBUG_COUNT();         \
    LABELS_IN_REGISTER();     \
    goto* labels[*op];        \
  } while (false)
// The inline instruction at ip, `len` bytes, is done.
#define VM_NEXT(len) \
  do {               \
    at = ip;         \
    ip += (len);     \
    ++op;            \
    VM_DISPATCH();   \
  } while (false)
// An inline branch to the target of the branch word at ip (op its entry).
// Preparation checked the target of every branch it kept the branch handler
// for: an instruction start or the end (the FOP_END entry); the word beside
// the branch's entry holds the distance to the target's entry.
#define VM_JUMP()                        \
  do {                                   \
    at = ip;                             \
    ip += 4 * Instr_BranchWords(word);   \
    op += FastOps_Word(ops, op);         \
    VM_DISPATCH();                       \
  } while (false)
// VM_JUMP with the stack pointer unmoved since the test before the branch.
#define VM_JUMP_UNMOVED()                \
  do {                                   \
    at = ip;                             \
    ip += 4 * Instr_BranchWords(word);   \
    op += FastOps_Word(ops, op);         \
    VM_DISPATCH_UNMOVED();               \
  } while (false)

// The branch after a fused comparison of self's float row with a built-in's
// number (`difference` = field - bound, not NaN): the comparison `kind` is
// taken, then the branch whose entry lies `branch_ops` entries on, its word
// 12 bytes past the bound's read instruction `read`, is followed or passed.
#define VM_BOUND_BRANCH(kind, difference, read, branch_ops)            \
  do {                                                                 \
    relation = BoundRelation((kind), (difference), Compare_Epsilon()); \
    ip = (read) + 12;                                                  \
    op += (branch_ops);                                                \
    at = ip;                                                           \
    if (relation == (*op == FOP_BT)) {                                 \
      word = Load_U32(ip);                                             \
      VM_JUMP_UNMOVED();                                               \
    }                                                                  \
    ip += 4;                                                           \
    ++op;                                                              \
    VM_DISPATCH_UNMOVED();                                             \
  } while (false)

reload:
  // The state after a handler (or at the loop's entry): the context is current.
  if (ctx->pc >= VM_CodeLength(ctx)) goto end_of_code;
  if (!StackInRange(ctx, sp)) [[unlikely]] {
    *spp = sp;
    sp = StackOutOfRange(sp, ctx);
    if (ctx->pc >= VM_CodeLength(ctx)) goto end_of_code;
  }
load:
  at = nullptr;
  cells.Forget();
  code = VM_Bytecode(ctx);
  ip = code + ctx->pc;
  low = reinterpret_cast<uintptr_t>(ctx->stack) + kVMStackReserve;
  span = reinterpret_cast<uintptr_t>(ctx->frame) - low;
  ops = VM_Buffer(ctx)->m_fastOps;
  if (ops == nullptr || (kDebug && VM_DebugEveryInstruction())) [[unlikely]] {
    // Without an op table (or while the debugger checks before each
    // instruction) every instruction takes its handler.
    ops = nullptr;
    op = nullptr;
    goto op_handler;
  }
  op = ops + ctx->instruction_index;
  LABELS_IN_REGISTER();
  goto* labels[*op];

debug_poll: __attribute__((unused));
  // The debug form's poll on the op table: the instruction at ip has not run
  // yet; the tick may have set a step, a pause or breakpoints, which `load`
  // looks at.
  if constexpr (kDebug) {
    VM_STORE_POSITION();
    *spp = sp;
    debug_countdown = kDebugPollInstructions;
    VM_DebugPoll(ctx);
    g_interp.current = ctx;
    goto load;
  }

stack_inline:
  if (*op == FOP_END) goto op_end;  // no test after the last instruction
  VM_STORE_POSITION();
  *spp = sp;
  sp = StackOutOfRange(sp, ctx);
  if (ctx->pc >= VM_CodeLength(ctx)) goto end_of_code;
  goto load;

op_end:
  VM_STORE_POSITION();
  goto end_of_code;

  // ---- The inline forms ----

op_push_int:
  pushed_int = Load_I32(ip + 4);
  push_length = 8;
  goto int_pushed;

op_push_imm:
  pushed_int = Instr_Immediate(Load_U32(ip));
  push_length = 4;
  goto int_pushed;

int_pushed: {
  // The instruction at ip (push_length bytes) pushes pushed_int. With an
  // add.i.v, sub.i.v or set.i.v of a number next, the two run at once: the
  // stack test before the second passes and the int is consumed at once.
  uint8_t* const below = sp;  // the item under the int
  const uint8_t next = op[1];
  if (static_cast<uint32_t>(next - FOP_ADD_INT_VAR) <= FOP_SET_INT_VAR - FOP_ADD_INT_VAR &&
      reinterpret_cast<uintptr_t>(below - 4) - low <= span && Load_Kind(below) == VALUE_REAL) {
    const double left = Load_F64(below);
    const uint8_t* const second = ip + push_length;
    if (next != FOP_SET_INT_VAR) {
      Store_Real(below, next == FOP_ADD_INT_VAR ? left + pushed_int : left - pushed_int);
      ip = second;
      ++op;
      VM_NEXT(4);
    }
    const uint32_t kind = Instr_Mode(Load_U32(second));
    if (kind - 1u < 6u) {
      relation = LoopRelation(kind, left - pushed_int, Compare_Epsilon());
      sp = below + 12;
      ip = second;
      ++op;
      goto bool_pushed;
    }
  }
  sp = below - 4;
  Store_I32(sp, pushed_int);
  VM_NEXT(push_length);
}

op_set_int_var: {
  const uint32_t kind = Instr_Mode(Load_U32(ip));
  if (kind - 1u >= 6u || !fast::NumberOverInt(sp)) goto op_handler;
  relation = LoopRelation(kind, Load_F64(sp + 4) - Load_I32(sp), Compare_Epsilon());
  sp += 16;
  goto bool_pushed;
}

op_set_var_var: {
  // Two numbers: their difference against the epsilon, as TypedSet compares
  // them; a NaN difference (a NaN, or infinities, whose rules TypedSet
  // applies) and every other pair through the handler.
  const uint32_t kind = Instr_Mode(Load_U32(ip));
  if (kind - 1u >= 6u || Load_Kind(sp) != VALUE_REAL || Load_Kind(sp + 16) != VALUE_REAL) {
    goto op_handler;
  }
  const double difference = Load_F64(sp + 16) - Load_F64(sp);
  if (difference != difference) goto op_handler;
  relation = LoopRelation(kind, difference, Compare_Epsilon());
  sp += 28;
  goto bool_pushed;
}

bool_pushed: {
  // The set at ip left `relation`. With a bt or bf next (past its stack
  // test), the branch is taken at once.
  Store_I32(sp, relation ? 1 : 0);
  const uint8_t next = op[1];
  if ((next == FOP_BF || next == FOP_BT) && reinterpret_cast<uintptr_t>(sp) - low <= span &&
      fast::CountBranch()) {
    ip += 4;
    ++op;
    sp += 4;
    if (relation == (next == FOP_BT)) {
      word = Load_U32(ip);
      VM_JUMP();
    }
    VM_NEXT(4);
  }
  VM_NEXT(4);
}

op_push_double:
  sp -= 8;
  std::memcpy(sp, ip + 4, 8);
  VM_NEXT(12);

op_push_local:
  if (fast::PushLocal(ip, sp, ctx, cells)) goto var_pushed;
  goto op_handler;

op_push_bltn:
  if (fast::PushBuiltin(ip, sp)) goto var_pushed;
  {
    // A row that acts on no instance (room_width, current_time ...): its
    // getter, as DoPushBuiltin's general form runs it (a real 0 first, the
    // flags cleared after), with the position stored as for the handler, as
    // the getter may report an error. Instance rows and ids past the table
    // through the handler.
    const int32_t id = static_cast<int32_t>(Load_U32(ip + 4) & VARREF_ID_MASK);
    if (id < Variable_BuiltIn_InstanceCount() || id >= Variable_BuiltIn_Count()) goto op_handler;
    if (const BuiltInRealGetter read = Variable_BuiltIn_Row(id)->real_getter) {
      // A row whose getter only reads a number: the read, which reports
      // nothing and runs no code.
      sp -= 16;
      Store_Real(sp, read());
      goto var_pushed;
    }
    VM_STORE_HANDLER_POSITION(8);
    RValue result;
    RValue_SetReal(&result, 0.0);
    const BuiltInVariable* const row = Variable_BuiltIn_Row(id);
    if (row != nullptr && row->getter != nullptr) row->getter(nullptr, kNoIndex, &result);
    result.flags = 0;
    sp -= 16;
    Store_Value(sp, result);
    if (Exception_HandlerFound()) [[unlikely]] goto after_handler;
    cells.Forget();
    goto var_pushed;
  }

op_push_arg:
  if (fast::PushArgument(Load_U32(ip), ip, sp, ctx)) goto var_pushed;
  goto op_handler;

op_push_argslot:
  if (fast::PushArgumentSlot(ip, sp, ctx)) goto var_pushed;
  goto op_handler;

var_pushed: {
  // The 8-byte push at ip left a value. With an int push next (past its
  // stack test), that one runs at once.
  const uint8_t next = op[1];
  if (static_cast<uint32_t>(next - FOP_PUSH_INT) <= FOP_PUSH_IMM - FOP_PUSH_INT &&
      reinterpret_cast<uintptr_t>(sp) - low <= span) {
    at = ip;
    ip += 8;
    ++op;
    if (next == FOP_PUSH_IMM) goto op_push_imm;
    goto op_push_int;
  }
  VM_NEXT(8);
}

op_pop_local:
  if (fast::PopLocal(ip, sp, ctx, cells)) VM_NEXT(8);
  goto op_handler;

  // The member forms: the op table checked the operand's form and the scope
  // (PushOwnMember, PopOwnMember).
op_push_self_member:
  member_object = VM_Self(ctx);
  if (IsInstanceBuiltIn(member_object, MemberId(ip))) {
    member_scope = SCOPE_SELF;
    goto push_builtin_member;
  }
  if (op[1] == FOP_ARGSLOT_ADD && op[3] == FOP_POP_SELF_MEMBER) [[unlikely]] {
    // self.x = self.x + a (push.v self.x, push.v argslot, add.v.v, pop.v.v
    // self.x): the read finds the cell the store goes into, so the four run
    // here on that one cell when each would run inline one after another.
    if (RValue* const cell = MemberUpdateCell(member_object, MemberId(ip), ip + 20)) {
      if (const RValue* const arg = fast::RealArgumentSlot(ip + 8, ctx);
          arg != nullptr && reinterpret_cast<uintptr_t>(sp - 16) - low <= span &&
          reinterpret_cast<uintptr_t>(sp) - low <= span) {
        Variable_SetNoInstance(false);
        Array_ClearIndexError();
        // The item the four would leave below the stack pointer is not
        // written: nothing reads below it, and the next push writes it.
        const double sum = cell->val + arg->val;
        cell->val = sum;
        cell->flags = 0;
        at = ip + 20;
        ip += 28;
        op += 4;
        VM_DISPATCH_UNMOVED();
      }
    }
  }
  member_own = OwnEntry::kUnknown;
  if (uint8_t* const pushed = PushMemberCell(member_object, MemberId(ip), sp - 16, &member_own)) {
    sp = pushed;
    VM_NEXT(8);
  }
  if (uint8_t* const pushed =
          PushCachedClassProperty(member_object, MemberId(ip), ip, sp - 16, member_own)) {
    sp = pushed;
    VM_NEXT(8);
  }
  member_property = MemberPropertyAfter(member_object, MemberId(ip), member_own);
  if (member_property != nullptr) {
    member_scope = SCOPE_SELF;
    member_slot = sp - 16;
    goto push_class_property;
  }
  goto op_handler;

op_push_other_member:
  member_object = VM_Other(ctx);
  if (IsInstanceBuiltIn(member_object, MemberId(ip))) {
    member_scope = SCOPE_OTHER;
    goto push_builtin_member;
  }
  member_own = OwnEntry::kUnknown;
  if (uint8_t* const pushed = PushMemberCell(member_object, MemberId(ip), sp - 16, &member_own)) {
    sp = pushed;
    VM_NEXT(8);
  }
  if (uint8_t* const pushed =
          PushCachedClassProperty(member_object, MemberId(ip), ip, sp - 16, member_own)) {
    sp = pushed;
    VM_NEXT(8);
  }
  member_property = MemberPropertyAfter(member_object, MemberId(ip), member_own);
  if (member_property != nullptr) {
    member_scope = SCOPE_OTHER;
    member_slot = sp - 16;
    goto push_class_property;
  }
  goto op_handler;

push_class_property:
  // A member that member_object's class gives through a property object of
  // its direct prototype (ClassBinding_MemberProperty, member_property): the
  // handler's read of it, with the position stored as for the handler, as
  // the getter may report an error. A native number read reports nothing
  // and runs no code: it runs here first.
  if (uint8_t* const pushed = PushNativeClassProperty(member_object, member_property, member_slot)) {
    ClassPropertyCache_Fill(member_object, MemberId(ip), ip, member_property);
    sp = pushed;
    VM_NEXT(8);
  }
  VM_STORE_HANDLER_POSITION(8);
  sp = PushClassPropertyMember(member_object, member_property, MemberId(ip), member_scope,
                               member_slot, ctx);
  // A report that ends the running code (an error hook, suppressed errors)
  // moves its position: then on as after the handler. Otherwise the locals'
  // cells found stay: the property's routine is native, and code it runs
  // runs in a loop of its own, which neither changes this function's locals
  // struct nor shares this loop's cells.
  if (Exception_HandlerFound() || ctx->pc != static_cast<int32_t>(ip - code) + 8) [[unlikely]]
    goto after_handler;
  VM_NEXT(8);

pop_class_property:
  // The store into such a member, as push_class_property.
  if (uint8_t* const popped = PopNativeClassProperty(member_object, member_property, sp)) {
    ClassPropertyCache_Fill(member_object, MemberId(ip), ip, member_property);
    sp = popped;
    VM_NEXT(8);
  }
  VM_STORE_HANDLER_POSITION(8);
  sp = PopClassPropertyMember(member_object, member_property, MemberId(ip), member_scope, sp, ctx);
  if (Exception_HandlerFound() || ctx->pc != static_cast<int32_t>(ip - code) + 8) [[unlikely]]
    goto after_handler;
  VM_NEXT(8);

push_builtin_member:
  // A built-in variable of an instance (member_object, in member_scope):
  // the row's getter as the handler's read runs it. The position is stored
  // as for a handler first, as the row may report an error; the registers
  // stay, as a row changes neither the stack nor the running code.
  {
    // A float field's row (x, hspeed ...): the field widened here, which is
    // all its getter does for an instance; it reports nothing and runs no
    // code.
    const BuiltInVariable* const row = &InstanceRow(MemberId(ip));
    if (row->float_field >= 0) [[likely]] {
      Variable_SetNoInstance(false);
      Array_ClearIndexError();
      float field;
      std::memcpy(&field, reinterpret_cast<const uint8_t*>(member_object) + row->float_field,
                  sizeof(field));
      if (op[1] == FOP_PUSH_SELF_MEMBER && op[2] == FOP_ADD_VAR_VAR &&
          op[3] == FOP_POP_SELF_MEMBER && member_scope == SCOPE_SELF) {
        // self.a = self.b + self.c of float rows (push.v self.b, push.v
        // self.c, add.v.v, pop.v.v self.a): the second read and the add run
        // here and the sum goes straight to the store, where the three would
        // each be dispatched in turn; the store is the pop's own.
        // The second read's instance is the first's (an instance, as every
        // way here found): only its row is left to check.
        const int32_t second_id = MemberId(ip + 8);
        const BuiltInVariable* const second =
            IsInstanceRowId(second_id) ? &InstanceRow(second_id) : nullptr;
        if (second != nullptr && second->float_field >= 0 &&
            reinterpret_cast<uintptr_t>(sp - 32) - low <= span) {
          float addend;
          std::memcpy(&addend,
                      reinterpret_cast<const uint8_t*>(member_object) + second->float_field,
                      sizeof(addend));
          const double sum = static_cast<double>(field) + static_cast<double>(addend);
          at = ip + 16;
          ip += 20;
          op += 3;
          // The store's instance is the one read: only its row is left to
          // check (op_pop_self_member's test with the instance's part known).
          const int32_t store_id = MemberId(ip);
          if (IsInstanceRowId(store_id) && !Rollback_ManagedGame) {
            const BuiltInVariable* const store = &InstanceRow(store_id);
            if (store->real_setter != nullptr) [[likely]] {
              // A row with a store of reals takes the sum at once, as
              // pop_builtin_member would hand it on (the read cleared the
              // index error, and nothing since sets it). The item the
              // three would leave below the stack pointer is not written:
              // nothing reads below it, and the next push writes it.
              store->real_setter(Variable_BuiltIn_Self(member_object), sum);
              goto builtin_member_stored;
            }
            sp -= 16;
            Store_Real(sp, sum);
            goto pop_builtin_member;
          }
          sp -= 16;
          Store_Real(sp, sum);
          goto op_pop_self_member;
        }
      }
      if (op[1] == FOP_PUSH_BUILTIN && op[2] == FOP_SET_VAR_VAR &&
          (op[3] == FOP_BF || op[3] == FOP_BT)) {
        // self.x > room_width and the branch on it (push.v self.x, push.b.v
        // of a row that acts on no instance, set.v.v, bt or bf): the row's
        // getter runs as op_push_bltn runs it, and when it gives a number
        // the comparison and the branch follow at once, on the float and
        // that number in registers. Anything else (an argument row, a value
        // of another type, a NaN difference, a comparison kind the loop does
        // not run, the branch that pumps the messages) goes on at the set
        // with both items pushed, as one-by-one running leaves them.
        const uint8_t* const read = ip + 8;
        const int32_t read_id = static_cast<int32_t>(Load_U32(read + 4) & VARREF_ID_MASK);
        if (read_id >= Variable_BuiltIn_InstanceCount() && read_id < Variable_BuiltIn_Count() &&
            reinterpret_cast<uintptr_t>(sp - 32) - low <= span) [[likely]] {
          const BuiltInVariable* const read_row = Variable_BuiltIn_Row(read_id);
          const uint32_t kind = Instr_Mode(Load_U32(read + 8));
          RValue result;
          if (read_row->real_getter != nullptr) [[likely]] {
            // A row whose getter only reads a number (room_width): the
            // read, which reports nothing and runs no code, so the float
            // need not be on the stack while it runs.
            const double bound = read_row->real_getter();
            const double difference = static_cast<double>(field) - bound;
            if (kind - 1u < 6u && difference == difference && fast::CountBranch()) [[likely]] {
              VM_BOUND_BRANCH(kind, difference, read, 3);
            }
            sp -= 16;
            Store_Real(sp, static_cast<double>(field));
            at = ip;
            ip = read;
            ++op;
            RValue_SetReal(&result, bound);
          } else if (ArgumentRowSlot(read_id) == nullptr) {
            sp -= 16;
            Store_Real(sp, static_cast<double>(field));
            at = ip;
            ip = read;
            ++op;
            VM_STORE_HANDLER_POSITION(8);
            RValue_SetReal(&result, 0.0);
            if (read_row->getter != nullptr) read_row->getter(nullptr, kNoIndex, &result);
            result.flags = 0;
            if (Exception_HandlerFound()) [[unlikely]] {
              sp -= 16;
              Store_Value(sp, result);
              goto after_handler;
            }
            cells.Forget();
            if ((result.kind & KIND_MASK) == VALUE_REAL && kind - 1u < 6u) [[likely]] {
              const double difference = static_cast<double>(field) - result.val;
              if (difference == difference && fast::CountBranch()) [[likely]] {
                sp += 16;
                VM_BOUND_BRANCH(kind, difference, read, 2);
              }
            }
          } else {
            goto float_field_pushed;
          }
          sp -= 16;
          Store_Value(sp, result);
          VM_NEXT(8);
        }
      }
    float_field_pushed:
      sp -= 16;
      Store_Real(sp, static_cast<double>(field));
      VM_NEXT(8);
    }
  }
  VM_STORE_HANDLER_POSITION(8);
  {
    // The plain case in place: a row with a getter that gives a value, with
    // no write target to hide; every other case (and a failed read's report)
    // through PushBuiltInMember.
    const int32_t id = MemberId(ip);
    const BuiltInVariable* const row = Variable_BuiltIn_Row(id);
    if (row != nullptr && row->getter != nullptr && GC_TopWriteTargetIsNull()) [[likely]] {
      Variable_SetNoInstance(false);
      Array_ClearIndexError();
      RValue result;
      RValue_SetUnset(&result);
      const bool ok = row->getter(Variable_BuiltIn_Self(member_object), kNoIndex, &result);
      if (ok && (result.kind & KIND_MASK) != VALUE_UNSET) [[likely]] {
        sp -= 16;
        Store_Fields(sp, result.v64, 0, result.kind);
        if (Exception_HandlerFound()) [[unlikely]] goto after_handler;
        cells.Forget();
        VM_NEXT(8);
      }
      sp = PushMemberReadFailed(result, ok, id, member_scope, sp - 16, ctx);
    } else {
      sp = PushBuiltInMember(member_object, id, member_scope, sp - 16, ctx);
    }
  }
  if (Exception_HandlerFound()) [[unlikely]] goto after_handler;
  cells.Forget();
  VM_NEXT(8);

pop_builtin_member:
  // The store into a built-in variable of an instance, as push_builtin_member.
  {
    // A real into a row with a store of reals (x, hspeed ...): that store on
    // the number, which is what the row's setter does with it. It reports
    // nothing and runs no code, so neither the position nor the locals'
    // cells need what a handler would need.
    const BuiltInVariable* const row = &InstanceRow(MemberId(ip));
    if (row->real_setter != nullptr && Load_Kind(sp) == VALUE_REAL) [[likely]] {
      Array_ClearIndexError();
      row->real_setter(Variable_BuiltIn_Self(member_object), Load_F64(sp));
      sp += 16;
      goto builtin_member_stored;
    }
  }
  VM_STORE_HANDLER_POSITION(8);
  {
    // The plain case in place: a settable row with a setter, a value that
    // holds no reference; every other case through PopBuiltInMember.
    const int32_t id = MemberId(ip);
    const BuiltInVariable* const row = Variable_BuiltIn_Row(id);
    RValue value = Load_Value(sp);
    if (row != nullptr && row->settable && row->setter != nullptr &&
        !RValue_IsRefKind(value.kind)) [[likely]] {
      Array_ClearIndexError();
      const bool ok = row->setter(Variable_BuiltIn_Self(member_object), kNoIndex, &value);
      if (!ok || Array_State().indexError) [[unlikely]]
        PopBuiltInMemberFailed(ok, id, member_scope, ctx);
      // What the setter left in the value is released, as the general store does.
      if (RValue_IsRefKind(value.kind)) [[unlikely]]
        RValue_Free(&value);
      sp += 16;
    } else {
      sp = PopBuiltInMember(member_object, id, member_scope, sp, ctx);
    }
  }
  if (Exception_HandlerFound()) [[unlikely]] goto after_handler;
  cells.Forget();
builtin_member_stored:
  if (op[1] == FOP_SELF_BOUND_BRANCH && member_scope == SCOPE_SELF &&
      reinterpret_cast<uintptr_t>(sp) - low <= span) {
    // The same for a read that starts a test of self's row (self.x = ...;
    // if (self.x > room_width)).
    at = ip;
    ip += 8;
    ++op;
    goto self_bound_instance;
  }
  if (op[1] == FOP_PUSH_SELF_MEMBER && member_scope == SCOPE_SELF &&
      reinterpret_cast<uintptr_t>(sp) - low <= span) {
    // A read of self after the store into self's row (self.x = ...; then
    // self.x read again): self is the instance the store found (a setter
    // changes no frame), so the read's instance test is its row's alone.
    at = ip;
    ip += 8;
    ++op;
    if (IsInstanceRowId(MemberId(ip))) goto push_builtin_member;
    goto op_push_self_member;
  }
  VM_NEXT(8);

  // The member runs of self (interpreter_fast_ops.h): the op table found the
  // run's ops and its site what the rows give, so only what the values
  // decide is tested here. Whatever the run does not cover goes to its first
  // instruction's op (push.v self.x), which tests the rows and the ops after
  // it again and runs them as it always does.
op_self_sum_pop: {
  // self.a = self.b + self.c of float rows, a's row with a store of reals:
  // push_builtin_member's run of the four, without its tests of the ops
  // and the rows.
  member_object = VM_Self(ctx);
  SelfRowSite* const site = FastOps_SelfRow(ops, op);
  if (site->epoch != Variable_BuiltIn_Epoch() &&
      !FastOps_FillSelfRow(site, ip, FOP_SELF_SUM_POP)) [[unlikely]] {
    goto op_push_self_member;
  }
  if (!SelfIsInstance(member_object) || Rollback_ManagedGame ||
      reinterpret_cast<uintptr_t>(sp - 32) - low > span) [[unlikely]] {
    goto op_push_self_member;
  }
  member_scope = SCOPE_SELF;
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  float field;
  float addend;
  std::memcpy(&field, reinterpret_cast<const uint8_t*>(member_object) + site->first,
              sizeof(field));
  std::memcpy(&addend, reinterpret_cast<const uint8_t*>(member_object) + site->second,
              sizeof(addend));
  // The item the four would leave below the stack pointer is not written:
  // nothing reads below it, and the next push writes it. The position moves
  // on after the store (the store reads none of it, and the registers that
  // hold it outlive the call).
  site->store(Variable_BuiltIn_Self(member_object),
              static_cast<double>(field) + static_cast<double>(addend));
  at = ip + 16;
  ip += 20;
  op += 3;
  if (op[1] == FOP_SELF_BOUND_BRANCH) {
    // A test of self's row next (self.x = self.x + self.hspeed; if (self.x
    // > room_width)): the stack pointer is where the tests above found it
    // in range, and its site is the next one (the sites lie in their
    // entries' order); filled at this site's epoch, the current one, it is
    // ready, and the flags the run clears are clear (a store of reals
    // touches neither).
    at = ip;
    ip += 8;
    ++op;
    self_site = site + 1;
    if (self_site->epoch == site->epoch) [[likely]] goto self_bound_ready;
    goto self_bound_site_found;
  }
  goto builtin_member_stored;
}

op_self_bound_branch:
  member_object = VM_Self(ctx);
  if (!SelfIsInstance(member_object)) goto op_push_self_member;
self_bound_instance: {
  // self.x > room_width and the branch on it, of a float row and a row
  // whose getter only reads a number: push_builtin_member's run of the
  // four, without its tests of the ops, the rows and the set's word (the
  // site holds the comparison and the branch's kind). A read of that kind
  // reports nothing and runs no code, so the first op may read it again
  // when the run does not go on. member_object is self, an instance.
  if (reinterpret_cast<uintptr_t>(sp - 32) - low > span) [[unlikely]] goto op_push_self_member;
  self_site = FastOps_SelfRow(ops, op);
self_bound_site_found:
  if (self_site->epoch != Variable_BuiltIn_Epoch() &&
      !FastOps_FillSelfRow(self_site, ip, FOP_SELF_BOUND_BRANCH)) [[unlikely]] {
    goto op_push_self_member;
  }
  member_scope = SCOPE_SELF;
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
self_bound_ready:
  const SelfRowSite* const site = self_site;
  float field;
  std::memcpy(&field, reinterpret_cast<const uint8_t*>(member_object) + site->first,
              sizeof(field));
  double bound;
  if (site->field.pointer_at != nullptr) [[likely]] {
    // The read spelled out: the int field of the object the global points
    // at (the pointer copied as bytes: the global has its own type).
    const uint8_t* object;
    std::memcpy(&object, site->field.pointer_at, sizeof(object));
    if (object != nullptr) [[likely]] {
      bound = static_cast<double>(Load_I32(object + site->field.offset));
    } else {
      bound = site->field.absent;
    }
  } else {
    bound = site->read();
  }
  const double difference = static_cast<double>(field) - bound;
  if (difference != difference || !fast::CountBranch()) goto op_push_self_member;
  relation = BoundRelation(site->kind, difference, Compare_Epsilon());
  at = ip + 20;
  if (relation == site->taken_on) {
    ip = site->target;
    op = site->target_op;
    VM_DISPATCH_UNMOVED();
  }
  ip += 24;
  op += 4;
  VM_DISPATCH_UNMOVED();
}

op_push_top_member:
  // The target a struct value (it owns no reference to release).
  if (Load_KindWord(sp) == VALUE_OBJECT) {
    member_object = static_cast<CScriptObject*>(Load_Ptr(sp));
    member_own = OwnEntry::kUnknown;
    if (uint8_t* const pushed = PushMemberCell(member_object, MemberId(ip), sp, &member_own)) {
      sp = pushed;
      VM_NEXT(8);
    }
    if (uint8_t* const pushed = PushCachedClassProperty(member_object, MemberId(ip), ip, sp, member_own)) {
      sp = pushed;
      VM_NEXT(8);
    }
    member_property = MemberPropertyAfter(member_object, MemberId(ip), member_own);
    if (member_property != nullptr) {
      member_scope = SCOPE_STACKTOP;
      member_slot = sp;
      goto push_class_property;
    }
  }
  goto op_handler;

op_pop_self_member:
  member_object = VM_Self(ctx);
  if (IsInstanceBuiltIn(member_object, MemberId(ip)) && !Rollback_ManagedGame) {
    member_scope = SCOPE_SELF;
    goto pop_builtin_member;
  }
  member_own = OwnEntry::kUnknown;
  if (uint8_t* const popped = PopMemberCell(member_object, MemberId(ip), sp, &member_own)) {
    sp = popped;
    VM_NEXT(8);
  }
  if (uint8_t* const popped = PopCachedClassProperty(member_object, MemberId(ip), ip, sp, member_own)) {
    sp = popped;
    VM_NEXT(8);
  }
  member_property = MemberPropertyAfter(member_object, MemberId(ip), member_own);
  if (member_property != nullptr) {
    member_scope = SCOPE_SELF;
    goto pop_class_property;
  }
  goto op_handler;

op_pop_other_member:
  member_object = VM_Other(ctx);
  if (IsInstanceBuiltIn(member_object, MemberId(ip)) && !Rollback_ManagedGame) {
    member_scope = SCOPE_OTHER;
    goto pop_builtin_member;
  }
  member_own = OwnEntry::kUnknown;
  if (uint8_t* const popped = PopMemberCell(member_object, MemberId(ip), sp, &member_own)) {
    sp = popped;
    VM_NEXT(8);
  }
  if (uint8_t* const popped = PopCachedClassProperty(member_object, MemberId(ip), ip, sp, member_own)) {
    sp = popped;
    VM_NEXT(8);
  }
  member_property = MemberPropertyAfter(member_object, MemberId(ip), member_own);
  if (member_property != nullptr) {
    member_scope = SCOPE_OTHER;
    goto pop_class_property;
  }
  goto op_handler;

op_popz_var:
  if (fast::PopDiscard(sp)) VM_NEXT(4);
  goto op_handler;

op_dup_var:
  // dup.v 0: the top item copied (its reference taken) when it lies in the
  // running function's part of the stack and the copy has room below it.
  if (reinterpret_cast<uintptr_t>(sp + 16) - low <= span &&
      reinterpret_cast<uintptr_t>(sp - 16) - low <= span) {
    const uint32_t kind = Load_KindWord(sp);
    if (RValue_IsRefKind(kind) && !fast::BarrierFreeStruct(kind)) [[unlikely]] {
      const RValue item = Load_Value(sp);
      RValue copy;
      RValue_Copy(&copy, &item);
      sp -= 16;
      Store_Value(sp, copy);
      VM_NEXT(4);
    }
    // A plain copy, field by field: the push before it mostly wrote the
    // flags and the kind as two 4-byte words, and one read of both (which
    // the compiler would make of the two reads, the empty asm stops it)
    // would wait for both writes to reach the cache.
    const int64_t payload = Load_Payload(sp);
    uint32_t flags = Load_Flags(sp);
    asm("" : "+r"(flags));
    sp -= 16;
    Store_Fields(sp, payload, flags, kind);
    VM_NEXT(4);
  }
  goto op_handler;

  // ---- The runs (interpreter_fast_ops.h) ----
  // Each takes its values first and changes nothing until every check has
  // passed; otherwise it runs its first instruction's op. `at` ends on the
  // run's last instruction, as if the instructions had run one by one.

op_int_real: {
  uint32_t length;
  const int32_t value = fast::IntPushValue(ip, &length);
  sp -= 16;
  Store_Real(sp, static_cast<double>(value));
  at = ip + length;
  ip = at + 4;
  op += 2;
  VM_DISPATCH();
}

op_constant_run: {
  // The numbers of the run's int pushes, each converted, pushed at once when
  // the last of them lies in the running function's part of the stack (so
  // does every stack pointer between, as the test before each one would
  // find); otherwise the first pair runs alone and the test after it grows
  // the stack.
  const ConstantRun* const run = FastOps_ConstantRun(ops, op);
  const uint32_t n = run->count;
  uint8_t* const top = sp - 16 * static_cast<size_t>(n);
  if (reinterpret_cast<uintptr_t>(top) - low > span) [[unlikely]]
    goto op_int_real;
  for (uint32_t i = 0; i < n; ++i) {
    sp -= 16;
    Store_Real(sp, run->values[i]);
  }
  at = ip + run->last;
  ip += run->bytes;
  op += 2 * n;
  VM_DISPATCH_UNMOVED();
}

op_local_int_op: {
  const RValue* const slot = fast::RealLocal(ip, ctx, cells);
  if (slot == nullptr) goto op_push_local;
  uint32_t length;
  const int32_t value = fast::IntPushValue(ip + 8, &length);
  at = ip + 8 + length;
  sp -= 16;
  Store_Real(sp, op[2] == FOP_ADD_INT_VAR ? slot->val + value : slot->val - value);
  ip = at + 4;
  op += 3;
  VM_DISPATCH();
}

// The two int-op runs of an argument take the int (negated for sub.i.v) and
// the push's length from the entry's word.
op_builtin_int_op: {
  const RValue* const arg = fast::RealBuiltinArgument(ip);
  if (arg == nullptr) goto op_push_bltn;
  const int32_t decoded = FastOps_Word(ops, op);
  at = ip + 8 + IntOpWordPushLength(decoded);
  sp -= 16;
  Store_Real(sp, arg->val + static_cast<double>(IntOpWordAdded(decoded)));
  ip = at + 4;
  op += 3;
  VM_DISPATCH();
}

op_argslot_int_op: {
  const RValue* const arg = fast::RealArgumentSlot(ip, ctx);
  if (arg == nullptr) goto op_push_argslot;
  const int32_t decoded = FastOps_Word(ops, op);
  at = ip + 8 + IntOpWordPushLength(decoded);
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  sp -= 16;
  Store_Real(sp, arg->val + static_cast<double>(IntOpWordAdded(decoded)));
  ip = at + 4;
  op += 3;
  VM_DISPATCH();
}

op_local_int_op_pop: {
  const RValue* const slot = fast::RealLocal(ip, ctx, cells);
  if (slot == nullptr) goto op_push_local;
  uint32_t length;
  const int32_t value = fast::IntPushValue(ip + 8, &length);
  const uint8_t* const pop = ip + 8 + length + 4;
  // i = i + 1: the local read is the one written, whose cell RealLocal has
  // just found (and left in the cache PlainLocalTarget would look in).
  RValue* const target = fast::PlainLocalTarget(pop, ctx, cells, ip, slot);
  if (target == nullptr) goto op_push_local;
  const double result = op[2] == FOP_ADD_INT_VAR ? slot->val + value : slot->val - value;
  std::memcpy(&target->v64, &result, sizeof(result));
  target->flags = 0;
  target->kind = VALUE_REAL;
  at = pop;
  ip = pop + 8;
  op += 4;
  // A counter update mostly ends a loop's body: its b back to the test is
  // reached by a direct jump.
  if (*op == FOP_B) goto op_b;
  VM_DISPATCH_UNMOVED();
}

op_local_set_branch: {
  const RValue* const slot = fast::RealLocal(ip, ctx, cells);
  if (slot == nullptr || !fast::CountBranch()) goto op_push_local;
  tested = slot->val;
  goto site_tested;
}

op_loop_latch: {
  // The counter update, the b and the loop test of one turn, from what the
  // table decoded (LatchSite). The update runs when op_local_int_op_pop
  // would store it inline (the local a number, in a struct with slots);
  // otherwise that op runs. After the update, a b that pumps the messages
  // goes to op_b, and a test that cannot run inline is dispatched at its
  // own entry, so everything not run here runs one by one.
  const LatchSite* const latch = FastOps_Latch(ops, op);
  const auto& entry = *reinterpret_cast<const fast::LocalCells::Entry*>(
      reinterpret_cast<const uint8_t*>(cells.entries) + latch->counter_entry);
  // The counter's cell: a cached cell is never null (StoreLocalCell).
  RValue* cell = entry.cell;
  if (entry.id != latch->counter) [[unlikely]] {
    cell = fast::StoreLocalCell(cells, ctx, latch->counter);
    if (cell == nullptr) goto op_local_int_op_pop;
  }
  if ((cell->kind & KIND_MASK) != VALUE_REAL) [[unlikely]]
    goto op_local_int_op_pop;
  const double counted = cell->val + latch->step;
  std::memcpy(&cell->v64, &counted, sizeof(counted));
  cell->flags = 0;
  cell->kind = VALUE_REAL;
  // The b and the test's branch count as two branches; when either is the
  // one that pumps the messages, or the tested local is not a number, the
  // loop goes on at that branch (its handler pumps) or at the test.
  const uint32_t branches = g_interp.branches;
  double tested = counted;
  if (!latch->same) {
    const RValue* const slot = fast::LocalCell(cells, ctx, latch->tested);
    if (slot == nullptr || (slot->kind & KIND_MASK) != VALUE_REAL) [[unlikely]]
      goto latch_test;
    tested = slot->val;
  }
  if (((branches + 2) & 4095u) < 2) [[unlikely]] {
  latch_test:
    if (((branches + 1) & 4095u) == 0) {
      ip = latch->b;
      at = ip - 8;
      op += 4;
      goto op_b;
    }
    g_interp.branches = branches + 1;
    at = latch->b;
    ip = latch->test;
    op = latch->test_op;
    VM_DISPATCH_UNMOVED();
  }
  g_interp.branches = branches + 2;
  relation = LoopRelation(latch->kind, tested - latch->limit, Compare_Epsilon());
  at = latch->branch;
  if (relation == latch->taken_on) {
    ip = latch->exit;
    op = latch->exit_op;
  } else {
    ip = latch->body;
    op = latch->body_op;
  }
  VM_DISPATCH_UNMOVED();
}

op_builtin_set_branch: {
  const RValue* const arg = fast::RealBuiltinArgument(ip);
  if (arg == nullptr || !fast::CountBranch()) goto op_push_bltn;
  tested = arg->val;
  goto site_tested;
}

op_argslot_set_branch: {
  const RValue* const arg = fast::RealArgumentSlot(ip, ctx);
  if (arg == nullptr || !fast::CountBranch()) goto op_push_argslot;
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  tested = arg->val;
  goto site_tested;
}

site_tested: {
  // The set and the bt or bf of a set-and-branch run, its branch already
  // counted, on the number `tested` its push read: the int, the comparison
  // and both ways on are the run's TestSite (the run leaves the stack as it
  // found it).
  const TestSite* const site = FastOps_Test(ops, op);
  relation = LoopRelation(site->kind, tested - site->limit, Compare_Epsilon());
  at = site->branch;
  if (relation == site->taken_on) {
    ip = site->target;
    op = site->target_op;
  } else {
    ip = site->next;
    op = site->next_op;
  }
  VM_DISPATCH_UNMOVED();
}

op_argslot_add: {
  // The number on top (an item of the running function's part of the
  // stack) plus the argument.
  const RValue* const arg = fast::RealArgumentSlot(ip, ctx);
  if (arg == nullptr || reinterpret_cast<uintptr_t>(sp + 16) - low > span ||
      Load_Kind(sp) != VALUE_REAL) {
    goto op_push_argslot;
  }
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  // The sum stays at hand for the runs of the same kind after it, and for a
  // ret.v after them, which would otherwise each read it back from the item
  // just written (sum = a + b + c + d adds up one argument after another):
  // running them here is what dispatching each in turn would run.
  // The adds after the first leave the two flags as the first set them, and
  // the item holds the sum once the run stops (nothing reads it before).
  double sum = Load_F64(sp) + arg->val;
  at = ip + 8;
  ip += 12;
  op += 2;
  while (*op == FOP_ARGSLOT_ADD) {
    const RValue* const next = fast::RealArgumentSlot(ip, ctx);
    if (next == nullptr) break;
    sum += next->val;
    at = ip + 8;
    ip += 12;
    op += 2;
  }
  Store_Real(sp, sum);
  if (*op == FOP_RET_VAR) {
    returned = fast::RealValue(sum);
    goto quick_return;
  }
  if (*op == FOP_POP_SELF_MEMBER) {
    // self.x = self.x + a: the store of op_pop_self_member, of the sum.
    int64_t payload;
    std::memcpy(&payload, &sum, sizeof(sum));
    if (uint8_t* const popped =
            PopMemberFields(VM_Self(ctx), MemberId(ip), sp, payload, 0, VALUE_REAL)) {
      sp = popped;
      VM_NEXT(8);
    }
    goto op_handler;
  }
  VM_DISPATCH_UNMOVED();
}

op_conv_int_var: {
  const int32_t i = Load_I32(sp);
  sp -= 12;
  Store_Real(sp, static_cast<double>(i));
  VM_NEXT(4);
}

op_add_int_var:
  if (fast::AddIntToNumber(sp)) VM_NEXT(4);
  goto op_handler;

op_add_var_var:
  if (Load_Kind(sp) == VALUE_REAL && Load_Kind(sp + 16) == VALUE_REAL) {
    added = Load_F64(sp + 16) + Load_F64(sp);
    goto numbers_added;
  }
  goto op_handler;

numbers_added:
  // The add.v.v at ip of two numbers, their sum `added`; with a ret.v next
  // (past its stack test) the sum is returned at once rather than read back
  // from the item just written.
  sp += 16;
  Store_Real(sp, added);
  if (op[1] == FOP_RET_VAR && reinterpret_cast<uintptr_t>(sp) - low <= span) {
    at = ip;
    ip += 4;
    ++op;
    returned = fast::RealValue(added);
    goto quick_return;
  }
  VM_NEXT(4);

op_sub_int_var:
  if (fast::SubIntFromNumber(sp)) VM_NEXT(4);
  goto op_handler;

op_b:
  if (fast::CountBranch()) {
    word = Load_U32(ip);
    VM_JUMP_UNMOVED();
  }
  goto op_handler;

op_bt:
  if (fast::CountBranch()) {
    const int32_t value = Load_I32(sp);
    sp += 4;
    if (value != 0) {
      word = Load_U32(ip);
      VM_JUMP();
    }
    VM_NEXT(4);
  }
  goto op_handler;

op_bf:
  if (fast::CountBranch()) {
    const int32_t value = Load_I32(sp);
    sp += 4;
    if (value == 0) {
      word = Load_U32(ip);
      VM_JUMP();
    }
    VM_NEXT(4);
  }
  goto op_handler;

op_call_script: {
  // A script by id: pushed and entered here when nothing special is due,
  // with what the call site found about the callee at the last call (found
  // again once the code epoch moved). The caller's position lives on in the
  // callee's frame (its return pc). This is TryQuickScriptCall and
  // `entered` over the call site.
  // One test of the site: its epoch is the current one only when it was
  // filled at this epoch with a callee (a site filled without one, or not
  // at this epoch, is seen to on the slow path).
  word = Load_U32(ip);
  CallSite* const site = FastOps_CallSite(ops, op);
  if (site->epoch != Code_Epoch()) [[unlikely]] {
    if (site->filled != Code_Epoch())
      CallSite_Fill(site, Load_I32(ip + 4), static_cast<int32_t>(word & 0xFFFFu));
    if (site->code == nullptr) goto call_script_general;
  }
  CCode* const callee = site->code;
  // (A trace switched on moved the epoch: the site was filled again, with
  // no callee while the trace is on.)
  if (sp - ctx->stack < int64_t{kVMFrameSize} + kVMStackReserve) [[unlikely]]
    goto call_script_general;
  CScriptObject* const self = VM_Self(ctx);
  CScriptObject* locals = nullptr;
  int32_t borrowed = 1;
  // One test for the callee's locals struct and local forms (fib's and a
  // method's calls have neither).
  if (!site->plain) {
    // The caller's local cells are forgotten before the frame is written
    // (nothing reads them in between).
    if (site->local_cells) cells.Forget();
    if (!site->no_locals) {
      *spp = sp;  // the stack as it is, should the allocation throw
      locals = Locals_Create(static_cast<int32_t>(site->locals_count));
      borrowed = 0;
    }
  }
  // The way back is the site's (the instruction after the call, in this
  // table and bytecode): the frame links to it rather than holding it.
  sp -= kVMFrameSize;
  WriteSiteCallFrame(sp, ctx, callee, self, locals, borrowed, static_cast<int32_t>(word & 0xFFFFu),
                     &site->way_back);
  Array_State().currentArrayOwner = self;
  ++ctx->call_depth;
  // The callee's profile sample, as the general call opens it.
  if (Profiler_IsRecording()) [[unlikely]]
    Profiler_BeginSample(1, callee->m_codeIndex);
  // The loop's registers switch to the callee (see `entered`).
  ops = site->ops;
  code = site->bytecode;
  ip = code + site->entry_offset;
  op = ops + site->entry_index;
  span = reinterpret_cast<uintptr_t>(sp) - low;
  at = nullptr;
  VM_DEBUG_COUNT();
  LABELS_IN_REGISTER();
  goto* labels[*op];
}

call_script_general: {
  // The call without its site: an extension, a callee the inline call
  // cannot enter, or something due (a trace line, a profiler sample, stack
  // growth).
  const int32_t id = Load_I32(ip + 4);
  if (id >= kExtensionIdBase) goto op_handler;
  *spp = sp;
  uint8_t* const frame =
      TryQuickScriptCall(Script_ForCall(id), static_cast<int32_t>(word & 0xFFFFu), sp,
                         static_cast<int32_t>(ip + 8 - code), static_cast<int32_t>(op - ops) + 1,
                         ctx);
  if (frame == nullptr) goto op_handler;
  StoreCallerTables(frame, ops, code);
  sp = frame;
  entered_code = VM_FRAME_GET(sp, code);
  goto entered;
}

op_call_builtin_script: {
  // The built-in that calls the script its first argument names, for a
  // whole number naming a script the quick call can enter: the script
  // entered here with the other arguments (the number's slot goes under its
  // frame), when nothing special is due; anything else runs the built-in.
  word = Load_U32(ip);
  *spp = sp;
  uint8_t* const frame = TryScriptCallBuiltin(Load_I32(ip + 4), static_cast<int32_t>(word & 0xFFFFu),
                                              sp, static_cast<int32_t>(ip + 8 - code),
                                              static_cast<int32_t>(op - ops) + 1, ctx);
  if (frame == nullptr) goto op_handler;
  StoreCallerTables(frame, ops, code);
  sp = frame;
  entered_code = VM_FRAME_GET(sp, code);
  goto entered;
}

op_call_builtin: {
  // A built-in called by its index: the call its handler makes, with the
  // position stored as for the handler. The debug form takes the handler
  // (its check before each handled instruction). When the built-in raised
  // no exception a try handler took, handed back no script to enter (which
  // switches to the script's frame) and made no report that moved the
  // position, the loop goes on at the next instruction with its registers
  // as they are: nothing it called ran on this run's stack, which holds its
  // place. Its locals' cells are forgotten (the built-in may have changed
  // the struct).
  if constexpr (kDebug) goto op_handler;
  word = Load_U32(ip);
  VM_STORE_HANDLER_POSITION(8);
  sp = CallBuiltin(Load_I32(ip + 4), static_cast<int32_t>(word & 0xFFFFu), sp, ctx);
  if (Exception_HandlerFound() || ctx->pc != static_cast<int32_t>(ip - code) + 8 ||
      reinterpret_cast<uintptr_t>(ctx->frame) - low != span) [[unlikely]]
    goto after_handler;
  cells.Forget();
  VM_NEXT(8);
}

op_call_value: {
  // A method value called with its self value below it: pushed and entered
  // here when nothing special is due.
  word = Load_U32(ip);
  *spp = sp;
  uint8_t* const frame = TryQuickMethodCall(static_cast<int32_t>(word & 0xFFFFu), sp,
                                            static_cast<int32_t>(ip + 4 - code), 0, ctx,
                                            &entered_code);
  if (frame == nullptr) goto op_handler;
  // The caller's instruction to come back to, stored here where the loop
  // holds it (fewer registers live through the call's checks).
  VM_FRAME_PUT(frame, return_index, static_cast<int32_t>(op - ops) + 1);
  StoreCallerTables(frame, ops, code);
  sp = frame;
  goto entered;
}

op_member_call: {
  // dup.v 0, push.v stacktop.x, call.v n: the member x of the struct value
  // on top called on that value (as the three would run one by one: dup's
  // copy needs no barrier, the member read is push.v stacktop.x's, into the
  // copy's slot, and call.v finds the member's value above the struct).
  // When the call runs inline, the copy and the member's value lie where
  // the callee's frame goes, so only the read's slot is written. Anything
  // else runs the three ops one by one (the read's slot lies below the stack
  // pointer: nothing has changed). The method is taken from the member's
  // cell (it is no property: a method object is none), and the copy of it
  // goes to the callee's slot only where the call may throw before its frame
  // covers that slot (the callee's locals made). The struct's slot must lie
  // in the running function's part of the stack; the callee's slot below it
  // does when the inline call finds room for the frame, and nothing else
  // here writes it.
  if (Load_KindWord(sp) == VALUE_OBJECT && fast::BarrierFreeStruct(VALUE_OBJECT) &&
      reinterpret_cast<uintptr_t>(sp + 16) - low <= span) {
    CScriptObject* const holder = static_cast<CScriptObject*>(Load_Ptr(sp));
    uint8_t* const callee_at = sp - 16;
    const RValue* const cell = MemberMethodCell(holder, MemberId(ip + 4));
    if (cell != nullptr) {
      CScriptObject* const method = cell->pObj;
      ClearReadFlags();
      word = Load_U32(ip + 12);
      *spp = callee_at;  // the stack as call.v finds it
      uint8_t* const frame = TryQuickMethodEntry(
          method, VALUE_OBJECT, holder,
          static_cast<int32_t>(word & 0xFFFFu), sp + 16, static_cast<int32_t>(ip + 16 - code),
          static_cast<int32_t>(op - ops) + 3, ctx, &entered_code, cell);
      if (frame != nullptr) {
        StoreCallerTables(frame, ops, code);
        sp = frame;
        goto entered;
      }
    }
  }
  goto op_dup_var;
}

entered: {
  // The callee's frame is the stack pointer, with the reserve below it; the
  // loop's registers switch to the callee here (the stack block stays). The
  // caller's local cells stay when the callee has no local forms: then only
  // a handler (through `load`) or a callee of its own that has them can
  // touch them, and each of those forgets them.
  // The callee (entered_code, as the call has it at hand rather than read
  // back from the frame it has just written) enters at its code's entry, its
  // quick-call index.
  const CCode* const callee = entered_code;
  const VMBuffer* const buffer = callee->m_buffer;
  ops = buffer->m_fastOps;
  if (ops == nullptr) [[unlikely]] {
    ctx->pc = static_cast<int32_t>(callee->m_entryOffset);
    ctx->instruction_index = callee->m_callIndex;
    goto load;
  }
  if (FastOps_UseLocalCells(ops)) cells.Forget();
  code = buffer->m_bytecode;
  ip = code + callee->m_entryOffset;
  op = ops + callee->m_callIndex;
  span = reinterpret_cast<uintptr_t>(sp) - low;
  at = nullptr;
  VM_DEBUG_COUNT();
  LABELS_IN_REGISTER();
  goto* labels[*op];
}

op_exit:
  if (ctx->call_depth <= 0) {
    if (ctx == g_interp.batch_context && g_interp.batch_runner->NextRun(ctx)) {
      // The batch's next run, from the code's entry in this loop: the same
      // code, stack and first frame, so only the position and the stack
      // pointer start again. The local cells are empty here: only a frame
      // with locals fills them, the first frame of a batch's run has none,
      // and every callee that may have filled them forgets them on its way
      // back (as does every way into `load`). A Debug build checks it.
      sp = ctx->frame;
#ifndef NDEBUG
      if (cells.entries[0].id != fast::LocalCells::kNone ||
          cells.entries[1].id != fast::LocalCells::kNone) {
        std::fprintf(stderr, "a batch run ends with local cells held\n");
        std::abort();
      }
#endif
      if constexpr (kDebug) goto load;
      at = nullptr;
      ip = code + ctx->pc;
      op = ops + ctx->instruction_index;
      span = reinterpret_cast<uintptr_t>(sp) - low;
      LABELS_IN_REGISTER();
      goto* labels[*op];
    }
    // exit of the run's own code: the run ends here, as DoExit ends it (the
    // position as the handler's, then the code's end).
    ctx->current_offset = static_cast<int32_t>(ip - code);
    VM_SetPc(ctx, VM_CodeLength(ctx));
    *spp = sp;
    return;
  }
  // exit into a caller of this run: the function's result is undefined.
  returned.v64 = 0;
  returned.flags = 0;
  returned.kind = VALUE_UNDEFINED;
  goto quick_return;

op_ret_var:
  returned = Load_Value(sp);
  goto quick_return;

op_argslot_ret: {
  // The argument as the returned value: a return that does not happen here
  // runs the push at ip through its handler, and the ret after it.
  const uint32_t id = fast::ArgSlotId(ip);
  if (id >= static_cast<uint32_t>(VM_Argc(ctx))) goto op_push_argslot;
  returned = *(VM_Arguments(ctx) + id);
  if (!IsPlainValue(returned.kind)) goto op_push_argslot;
  Variable_SetNoInstance(false);
  Array_ClearIndexError();
  goto quick_return;
}

op_builtin_ret: {
  // As op_argslot_ret, for push.b.v argument0 .. argument15.
  const RValue* const arg =
      ArgumentRowSlot(static_cast<int32_t>(Load_U32(ip + 4) & VARREF_ID_MASK));
  if (arg == nullptr || !IsPlainValue(arg->kind)) goto op_push_bltn;
  returned = *arg;
  goto quick_return;
}

quick_return: {
  // ret.v or exit into a caller of this run (the value `returned`): popped
  // here when nothing special is due (no static link to put back).
  if (ctx->call_depth <= 0) goto op_handler;
  uint8_t* const frame_at = ctx->frame;
  const int32_t state = VM_FRAME_GET(frame_at, return_state);
  // The caller's tables and position, as the call left them in the frame or
  // at its call site, and whether the state asks for a release. The usual
  // return of an inline call.i (the frame linked to its site, its locals
  // borrowed, nothing else to undo) is one test of the state.
  const uint8_t* caller_ops;
  const uint8_t* caller_bytecode;
  const uint8_t* return_ip;
  const uint8_t* return_op;
  bool state_release = false;
  if (state == (kFrameLocalsBorrowed | kFrameSiteReturn)) [[likely]] {
    const VMReturnPoint* const back = VM_FrameReturnPoint(frame_at);
    caller_ops = back->caller_ops;
    caller_bytecode = back->caller_bytecode;
    return_ip = back->return_ip;
    return_op = back->return_op;
  } else if ((state & (kFrameStaticLink | kFrameSiteReturn)) != 0) [[unlikely]] {
    if ((state & kFrameStaticLink) != 0) goto op_handler;
    const VMReturnPoint* const back = VM_FrameReturnPoint(frame_at);
    caller_ops = back->caller_ops;
    caller_bytecode = back->caller_bytecode;
    return_ip = back->return_ip;
    return_op = back->return_op;
    state_release = true;  // the locals owned, or try records
  } else {
    // A frame holding its way back (a method's call, a handler's).
    state_release = state != kFrameLocalsBorrowed;
    caller_ops = VM_FRAME_GET(frame_at, caller_ops);
    caller_bytecode = VM_FRAME_GET(frame_at, caller_bytecode);
    // As addresses: a caller without code (null tables) gives positions
    // nothing reads (the return goes to `load`).
    return_ip = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(caller_bytecode) +
                                                 VM_FRAME_GET(frame_at, return_pc));
    return_op = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(caller_ops) +
                                                 VM_FRAME_GET(frame_at, return_index));
  }
  const RValue value = returned;
  ++g_interp.returns;
  --ctx->call_depth;
  // The returning frame's profile sample, as the general return closes it.
  if (Profiler_IsRecording()) [[unlikely]]
    Profiler_EndSample();
  // The context's pc and instruction index are left to the loop, which
  // stores them before anything that reads them; a release (which may run
  // code, or throw) stores them first (RestoreCaller).
  // The result replaces the arguments, inside the caller's part of the stack.
  // The local cells are the caller's again unless the returning function
  // had local forms (see `entered`) or a release ran code.
  if (FastOps_UseLocalCells(ops)) cells.Forget();
  bool released = false;
  uint8_t* caller_frame;
  sp = RestoreCaller<true>(ctx, frame_at, &released, spp, sp, state_release, &caller_frame) - 16;
  if (released) [[unlikely]] {
    Store_Value(sp, value);
    cells.Forget();
    // A dispose method run by the locals' release may have thrown.
    if (Exception_HandlerFound()) goto after_handler;
  }
  // The loop's registers switch back to the caller here.
  ops = caller_ops;
  if (ops == nullptr) [[unlikely]] {
    Store_Value(sp, value);
    ctx->pc = VM_FrameReturnPc(frame_at);
    ctx->instruction_index = VM_FrameReturnIndex(frame_at);
    goto load;
  }
  code = caller_bytecode;
  ip = return_ip;
  op = return_op;
  span = reinterpret_cast<uintptr_t>(caller_frame) - low;
  // The value goes on at once into a popz.v or an add.v.v after the call,
  // as they would take it (the stack test before them passes: the value's
  // slot was the callee's last argument, in the caller's part), rather than
  // being written and read back (a popz.v leaves nothing of it; the add
  // writes its sum in the value's place).
  if (*op == FOP_POPZ_VAR && fast::DiscardsInline(value.kind)) {
    at = ip;
    ip += 4;
    ++op;
    sp += 16;
    VM_DISPATCH();
  }
  if (*op == FOP_ADD_VAR_VAR && (value.kind & KIND_MASK) == VALUE_REAL &&
      Load_Kind(sp + 16) == VALUE_REAL) {
    added = Load_F64(sp + 16) + value.val;
    goto numbers_added;
  }
  Store_Value(sp, value);
  at = nullptr;
  VM_DEBUG_COUNT();
  LABELS_IN_REGISTER();
  goto* labels[*op];
}

op_handler:
  // Through the prepared handler.
  {
    const int32_t pc = static_cast<int32_t>(ip - code);
    const int32_t index = op != nullptr ? static_cast<int32_t>(op - ops) : ctx->instruction_index;
    VMHandler handler = VM_Handlers(ctx)[index];
    word = Load_U32(ip);
    ctx->current_offset = pc;
    ctx->instruction_index = index + 1;
    if constexpr (kDebug) {
      ctx->pc = pc;
      word = VM_DebugBeforeInstruction(ctx, word);
      if (handler != DoMalformed) handler = kHandlerTable[Instr_Handler(word)];
      g_interp.current = ctx;
    }
    ctx->pc = pc + static_cast<int32_t>(Instr_Length(word));
    *spp = sp;
    sp = handler(word, sp, ip + 4, ctx);
    if constexpr (kDebug) g_interp.current = ctx;
  }
after_handler:
  if (Exception_HandlerFound()) [[unlikely]] {
    if (g_exception_state.handler_context != ctx) {
      *spp = sp;
      return;
    }
    sp = ResumeAtHandler(ctx);
  }
  goto reload;

end_of_code:
  *spp = sp;
  if (ctx->call_depth <= 0) return;
  // A nested function ran off its end: it returns the number 0; a script
  // entered for a built-in's call returns undefined, as a run of its own
  // that ends so gives nothing.
  {
    const bool for_builtin = EnteredForBuiltin(ctx->frame);
    sp = VM_PopCallFrame(sp, ctx);
    sp -= 16;
    if (for_builtin) {
      Store_Undefined(sp);
    } else {
      Store_Real(sp, 0.0);
    }
  }
  goto reload;

#undef VM_STORE_POSITION
#undef VM_STORE_HANDLER_POSITION
#undef VM_DISPATCH
#undef VM_NEXT
#undef VM_JUMP
#undef VM_JUMP_UNMOVED
#undef VM_BOUND_BRANCH
#undef VM_DISPATCH_UNMOVED
#undef LABELS_IN_REGISTER
}

// The loop shared by the fast and the debug form. kDebug is a compile-time
// switch, so the fast form carries none of the debug form's work.
template <bool kDebug>
void ExecLoop(VMExecContext* ctx, RValue* result, bool release_locals) {
  ++vm::g_interp.loop_runs;
  uint8_t* sp = ctx->frame;
  const int32_t saved_argc = VM_ArgumentCount();
  vm::g_interp.current = ctx;

  for (;;) {
    try {
      RunCode<kDebug>(ctx, &sp);
      break;
    } catch (const ZZKZLException& e) {
      if (!CatchNative(ctx, e, &sp)) break;
    }
  }
  FinishLoop(ctx, sp, result, saved_argc, release_locals);
}

}  // namespace

void VM_ExecLoop(VMExecContext* ctx, RValue* result) { ExecLoop<false>(ctx, result, true); }

void VM_ExecLoopDebug(VMExecContext* ctx, RValue* result, bool release_locals) {
  ExecLoop<true>(ctx, result, release_locals && VM_LocalsBorrowed(ctx) != 0);
}

namespace {

// The run's first frame, written field by field at frame_at: no caller to
// return to, no try record, the argument count m; the locals given (borrowed),
// none for code no instruction of which can reach a locals struct (as a
// function flagged to run without locals), else a new struct the run owns.
void WriteFirstFrame(uint8_t* frame_at, CCode* code, CScriptObject* self, CScriptObject* other,
                     int32_t m, CScriptObject* locals) {
  int32_t borrowed = 1;
  if (locals == nullptr && (code->m_buffer->m_reachesLocals || code->m_localsCount != 0)) {
    locals = Locals_Create(CodeLoad_State().locals_slot_count);
    borrowed = 0;
  }
  VM_FRAME_PUT(frame_at, code, code);
  VM_FRAME_PUT(frame_at, self, self);
  VM_FRAME_PUT(frame_at, other, other);
  VM_FRAME_PUT(frame_at, locals, locals);
  VM_FRAME_PUT(frame_at, try_record, static_cast<TryRecord*>(nullptr));
  VM_FRAME_PUT(frame_at, saved_static_link, static_cast<CScriptObject*>(nullptr));
  VM_FRAME_PUT(frame_at, caller_ops, static_cast<const uint8_t*>(nullptr));
  VM_FRAME_PUT(frame_at, caller_bytecode, static_cast<const uint8_t*>(nullptr));
  VM_FRAME_PUT(frame_at, return_pc, 0);
  VM_FRAME_PUT(frame_at, return_index, 0);
  VM_FRAME_PUT(frame_at, argc, m);
  VM_FRAME_PUT(frame_at, caller_frame_offset, 0);
  VM_FRAME_PUT(frame_at, return_state, borrowed != 0 ? kFrameLocalsBorrowed : 0);
}

// The context of a run (its first frame written at `frame`) made current:
// linked below the context current before it, its running function's
// arguments the ones read. Unlink puts both back.
class RunLink {
 public:
  RunLink(VMExecContext* ctx, uint8_t* stack, int32_t stack_size, uint8_t* frame)
      : outer_(vm::g_interp.current), saved_live_(vm::g_interp.live) {
    ctx->stack = stack;
    ctx->stack_size = stack_size;
    ctx->frame = frame;
    ctx->pc = 0;
    ctx->instruction_index = 0;
    ctx->call_depth = 0;
    ctx->current_offset = 0;
    ctx->has_result = 0;
    if (outer_ != nullptr) outer_->inner = ctx;
    ctx->outer = outer_;
    ctx->inner = nullptr;
    vm::g_interp.current = ctx;
    vm::g_interp.live = ctx;
  }
  void Unlink() const {
    if (outer_ != nullptr) outer_->inner = nullptr;
    vm::g_interp.current = outer_;
  }
  void RestoreLive() const { vm::g_interp.live = saved_live_; }

 private:
  VMExecContext* outer_;
  VMExecContext* saved_live_;
};

// The run from the code's entry: the pc set there (an entry offset that is
// no instruction is reported and the run ends at once), then the loop.
// Inline in both entries, so that an event runner's run reaches the loop
// with no call between.
[[gnu::always_inline]] inline void RunFromEntry(VMExecContext* ctx, RValue* result) {
  const uint32_t entry = VM_Code(ctx)->m_entryOffset;
  if (entry > static_cast<uint32_t>(VM_CodeLength(ctx)) || (entry & 3u) != 0 ||
      VM_IndexMap(ctx)[entry >> 2] < 0) {
    VM_Error(ctx, "Code %s has no instruction at its entry offset %u",
             VM_CodeName(ctx) != nullptr ? VM_CodeName(ctx) : "<unknown>", entry);
    ctx->pc = VM_CodeLength(ctx);
  } else {
    VM_SetPc(ctx, static_cast<int32_t>(entry));
  }
  if (Debug_State().attached) {  // Debug_IsAttached
    VM_ExecLoopDebug(ctx, result, false);
  } else {
    VM_ExecLoop(ctx, result);
  }
}

// The running function's locals when the run ends, read from its frame
// before the stack goes: released when the run owns them.
void ReleaseRunLocals(CScriptObject* locals, bool owned) {
  if (owned && locals != nullptr) vm::ReleaseLocals(locals, false);
}

}  // namespace

void VM_Execute(CCode* code, CScriptObject* self, CScriptObject* other, RValue* result,
                CScriptObject* locals, int32_t argc, RValue* args) {
  if (!VMStackPool_Created()) [[unlikely]]
    VMStackPool_Create();
  if (code == nullptr || code->m_buffer == nullptr) return;
  VMBuffer* const buffer = code->m_buffer;
  if (vm::g_interp.trace) {
    DebugOutputConsole.Output("script = %s\n", code->m_name != nullptr ? code->m_name : "");
  }
  if (buffer->m_handlers == nullptr) buffer->PrepareInstructions();
  if (vm::g_interp.listing) VM_ListCode(code);
  if (buffer->m_handlers == nullptr) return;  // no bytecode (or no memory for its tables)
  if (args == nullptr || argc < 0) argc = 0;

  // The stack: the argument area of m values 16 bytes below the top, the
  // first frame directly below it. A code entry with more arguments than a
  // pool stack holds gets a block of its own.
  const int32_t m = std::max(argc, code->m_argCount);
  const int64_t needed = 16 + 16 * int64_t{m} + kVMFrameSize + 2 * kVMStackReserve;
  int32_t stack_size = kVMStackSize;
  uint8_t* stack = nullptr;
  if (needed <= kVMStackSize) {
    stack = VMStackPool_AllocCached();
  } else if (needed < 0x40000000) {
    stack_size = static_cast<int32_t>((needed + kVMStackGrowth - 1) & ~int64_t{kVMStackGrowth - 1});
    stack = static_cast<uint8_t*>(
        MemoryManager::Alloc(static_cast<size_t>(stack_size), __FILE__, __LINE__, true));
  }
  if (stack == nullptr) {
    VM_Error(nullptr, "Unable to allocate an interpreter stack for %s",
             code->m_name != nullptr ? code->m_name : "<unknown>");
    return;
  }
  uint8_t* const area = stack + stack_size - 16 - 16 * m;
  if (argc > 0) std::memcpy(area, args, 16u * static_cast<size_t>(argc));
  for (int32_t i = argc; i < m; ++i) vm::Store_Undefined(area + 16 * i);

  Array_State().currentArrayOwner = self;

  uint8_t* const frame_at = area - kVMFrameSize;
  WriteFirstFrame(frame_at, code, self, other, m, locals);

  VMExecContext ctx;
  // The running function's arguments are read from the context until the
  // run ends.
  const RunLink link(&ctx, stack, stack_size, frame_at);

  // Every way out of the run unlinks the context, restores the argument
  // globals and gives the stack back; the arguments are copied back to the
  // caller only when no exception is on its way out.
  auto leave = [&](bool copy_back) {
    FreeTryRecords(&ctx);
    link.Unlink();
    if (copy_back && argc > 0) {
      std::memcpy(args, VM_Arguments(&ctx), 16u * static_cast<size_t>(argc));
    }
    CScriptObject* const run_locals = VM_Locals(&ctx);
    const bool owned = VM_LocalsBorrowed(&ctx) == 0;
    ctx.frame = ctx.own_frame;
    // The pool's stack, not grown away from during the run, becomes the
    // thread's spare again; a grown or own block goes its usual way.
    if (ctx.stack == stack && stack_size == kVMStackSize) {
      VMStackPool_FreeCached(ctx.stack);
    } else {
      VM_ReleaseStackBlock(ctx.stack);
    }
    link.RestoreLive();
    ReleaseRunLocals(run_locals, owned);
  };

  try {
    RunFromEntry(&ctx, result);
  } catch (...) {
    AbandonOpenCalls(&ctx);
    leave(false);
    throw;
  }
  leave(!vm::g_exception_state.pending);
}

VMEventRunner::~VMEventRunner() {
  if (stack_ != nullptr) VMStackPool_FreeCached(stack_);
}

void VMEventRunner::Run(CCode* code, CScriptObject* self, CScriptObject* other, RValue* result,
                        VMEventBatch* batch) {
  // Code_ExecuteReport's way to a run of bytecode: the execution switch, the
  // error-pending flag cleared, the code's kind; a compiled routine, a
  // constant or a profile sample to take go its own way.
  if (!Code_ExecutionEnabled()) return;
  Error_SetPending(false);
  if (code == nullptr) return;
  if ((code->m_kind != 1 && code->m_kind != 2) || code->m_native != nullptr ||
      Profiler_IsRecording()) [[unlikely]] {
    Code_ExecuteReport(self, other, code, result, 0);
    return;
  }
  const VMBuffer* const buffer = code->m_buffer;
  if (buffer == nullptr || buffer->m_size <= 0) return;
  RValue* const args = VM_ArgumentPointer();
  const int32_t argc = VM_ArgumentCount();
  // What VM_Execute does before it takes a stack, with nothing to do here:
  // the pool made, the code prepared, no trace line or listing to write, no
  // arguments to lay out.
  if (buffer->m_handlers == nullptr || VM_TraceOrListing() ||
      code->m_argCount > 0 || (args != nullptr && argc > 0)) [[unlikely]] {
    VM_Execute(code, self, other, result, nullptr, argc, args);
    return;
  }
  if (stack_ == nullptr) [[unlikely]] {
    // The pool exists once the code's first run (through VM_Execute) made it.
    if (!VMStackPool_Created()) VMStackPool_Create();
    stack_ = VMStackPool_AllocCached();
    if (stack_ == nullptr) {
      VM_Execute(code, self, other, result, nullptr, argc, args);  // which reports it
      return;
    }
  }
  uint8_t* const stack = stack_;
  Array_State().currentArrayOwner = self;
  uint8_t* const frame_at = stack + kVMStackSize - 16 - kVMFrameSize;
  WriteFirstFrame(frame_at, code, self, other, 0, nullptr);
  VMExecContext* const ctx = &ctx_;
  const RunLink link(ctx, stack, kVMStackSize, frame_at);
  // A batch's runs go on from this one's exit (NextRun).
  VMExecContext* const outer_batch_context = vm::g_interp.batch_context;
  VMEventRunner* const outer_batch_runner = vm::g_interp.batch_runner;
  const uintptr_t outer_known_instance = vm::g_interp.known_instance;
  VMEventBatch* const outer_batch = batch_;
  // What a batch's runs share is checked once here: the code takes no
  // locals (it is prepared, so that stays) and its entry's position.
  const bool batched = batch != nullptr && !buffer->m_reachesLocals && code->m_localsCount == 0;
  batch_ = batched ? batch : nullptr;
  if (batched) {
    entry_pc_ = static_cast<int32_t>(code->m_entryOffset);
    entry_index_ = buffer->m_indexMap[entry_pc_ >> 2];
  }
  vm::g_interp.batch_context = batched ? ctx : nullptr;
  vm::g_interp.batch_runner = this;
  // The batch's first self is the pass's own instance; checked here once,
  // as Run takes any object.
  if (batched && self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE) {
    vm::g_interp.known_instance = reinterpret_cast<uintptr_t>(self);
  }
  // VM_Execute's way out, the arguments aside (there are none); the stack
  // stays for the next run unless the run grew it away (growth gave the
  // block back), when the grown one goes.
  auto leave = [&] {
    vm::g_interp.batch_context = outer_batch_context;
    vm::g_interp.batch_runner = outer_batch_runner;
    vm::g_interp.known_instance = outer_known_instance;
    batch_ = outer_batch;
    FreeTryRecords(ctx);
    link.Unlink();
    CScriptObject* const run_locals = VM_Locals(ctx);
    const bool owned = VM_LocalsBorrowed(ctx) == 0;
    ctx->frame = ctx->own_frame;
    if (ctx->stack != stack) {
      VM_ReleaseStackBlock(ctx->stack);
      stack_ = nullptr;
    }
    link.RestoreLive();
    ReleaseRunLocals(run_locals, owned);
  };
  try {
    RunFromEntry(ctx, result);
  } catch (...) {
    AbandonOpenCalls(ctx);
    leave();
    throw;
  }
  leave();
}
