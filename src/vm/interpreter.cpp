// VM_Execute and the two interpreter loops.
//
// The fast loop calls each instruction's prepared handler; it decodes only
// the operand size. Everything else (stack growth, underflow, unwinding to a
// try handler, the end of a nested function) is on slow paths outside the
// per-instruction work.
#include "vm/interpreter.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "debug/debug_stand_in.h"
#include "engine/code_load_state.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/handlers.h"
#include "vm/interpreter_internal.h"
#include "vm/interpreter_stack.h"
#include "vm/vm_error.h"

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

// The end of the loop: the result of a top-level ret, the argument count,
// the owned locals.
void FinishLoop(VMExecContext* ctx, uint8_t* sp, RValue* result, int32_t saved_argc,
                bool release_locals) {
  vm::g_interp.argc = saved_argc;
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
  if (release_locals && ctx->locals_borrowed == 0 && ctx->locals != nullptr) {
    vm::ReleaseLocals(ctx->locals, true);
    ctx->locals = nullptr;
  }
}

// The try records still hooked on the run's frames when it ends (a top-level
// try whose catch path never unhooks, frames an exception leaves behind):
// popping a frame frees its chain, but the run's first frame is never popped.
void FreeTryRecords(VMExecContext* ctx) {
  uint8_t* at = ctx->frame;
  for (int32_t guard = 0; at != nullptr && guard <= std::max(ctx->call_depth, 0); ++guard) {
    VMCallFrame frame = VM_ReadFrame(at);
    if (frame.magic != vm::kCallFrameMagic) return;
    if (frame.try_record != nullptr) {
      TryRecord_FreeChain(frame.try_record);
      frame.try_record = nullptr;
      VM_WriteFrame(at, frame);
    }
    at = frame.caller_frame_pos < 0 ? nullptr : VM_StackAt(ctx, frame.caller_frame_pos);
  }
}

// The loop shared by the fast and the debug form. kDebug is a compile-time
// switch, so the fast form carries none of the debug form's work.
// stand-in: the debugger's polling, single-step and pause checks come with
// the debugger link; until then the debug form only dispatches through the
// fixed table by the word now in the bytecode, so a patched break word runs.
template <bool kDebug>
void ExecLoop(VMExecContext* ctx, RValue* result, bool release_locals) {
  ++vm::g_interp.loop_runs;
  uint8_t* sp = ctx->frame;
  const int32_t saved_argc = vm::g_interp.argc;
  vm::g_interp.current = ctx;

  for (;;) {
    try {
      for (;;) {
        while (ctx->pc < ctx->code_length) {
          if (!vm::StackInRange(ctx, sp)) [[unlikely]] {
            sp = vm::StackOutOfRange(sp, ctx);
            if (ctx->pc >= ctx->code_length) break;
          }
          const int32_t pc = ctx->pc;
          const uint8_t* at = ctx->bytecode + pc;
          const uint32_t word = vm::Load_U32(at);
          ctx->current_offset = pc;
          ctx->pc = pc + static_cast<int32_t>(vm::Instr_Length(word));
          VMHandler handler = ctx->handlers[ctx->instruction_index++];
          if constexpr (kDebug) {
            if (handler != vm::DoMalformed) handler = vm::kHandlerTable[vm::Instr_Handler(word)];
            vm::g_interp.current = ctx;
          }
          sp = handler(word, sp, at + 4, ctx);
          if constexpr (kDebug) vm::g_interp.current = ctx;
          if (Exception_HandlerFound()) [[unlikely]] {
            if (vm::g_exception_state.handler_context != ctx) goto done;
            sp = ResumeAtHandler(ctx);
          }
        }
        if (ctx->call_depth <= 0) break;
        // A nested function ran off its end: it returns the number 0.
        sp = VM_PopCallFrame(sp, ctx);
        sp -= 16;
        vm::Store_Real(sp, 0.0);
      }
      break;
    } catch (const ZZKZLException& e) {
      if (!CatchNative(ctx, e, &sp)) goto done;
    }
  }
done:
  FinishLoop(ctx, sp, result, saved_argc, release_locals);
}

}  // namespace

void VM_ExecLoop(VMExecContext* ctx, RValue* result) { ExecLoop<false>(ctx, result, true); }

void VM_ExecLoopDebug(VMExecContext* ctx, RValue* result, bool release_locals) {
  ExecLoop<true>(ctx, result, release_locals && ctx->locals_borrowed != 0);
}

void VM_Execute(CCode* code, CScriptObject* self, CScriptObject* other, RValue* result,
                CScriptObject* locals, int32_t argc, RValue* args) {
  VMStackPool_Create();
  if (code == nullptr || code->m_buffer == nullptr) return;
  VMBuffer* const buffer = code->m_buffer;
  if (vm::g_interp.trace) {
    DebugOutputConsole.Output("script = %s\n", code->m_name != nullptr ? code->m_name : "");
  }
  // stand-in: the listing switch has nothing to list with until the bytecode
  // listing is built.
  buffer->PrepareInstructions();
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
    stack = VMStackPool_Alloc();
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

  RValue* const saved_args = vm::g_interp.arguments;
  const int32_t saved_argc = vm::g_interp.argc;
  vm::g_interp.arguments = reinterpret_cast<RValue*>(area);
  vm::g_interp.argc = m;
  Array_State().currentArrayOwner = self;

  uint8_t* const frame_at = area - kVMFrameSize;
  VMCallFrame frame{};
  frame.magic = vm::kCallFrameMagic;
  frame.caller_frame_pos = -1;
  frame.caller_argc = m;
  frame.caller_args_pos = static_cast<int32_t>(area - stack);
  VM_WriteFrame(frame_at, frame);

  VMExecContext ctx;
  ctx.self = self;
  ctx.other = other;
  ctx.stack = stack;
  ctx.stack_size = stack_size;
  ctx.bytecode = buffer->m_bytecode;
  ctx.code = code;
  ctx.buffer = buffer;
  ctx.code_length = buffer->m_size & ~3;
  ctx.line_table = code->m_lineTable;
  ctx.source = code->m_source;
  ctx.name = code->m_name;
  ctx.arguments = reinterpret_cast<RValue*>(area);
  ctx.argc = m;
  ctx.frame = frame_at;
  ctx.call_depth = 0;
  ctx.handlers = buffer->m_handlers;
  ctx.index_map = buffer->m_indexMap;

  VMExecContext* const outer = vm::g_interp.current;
  if (outer != nullptr) outer->inner = &ctx;
  ctx.outer = outer;
  ctx.inner = nullptr;
  vm::g_interp.current = &ctx;

  if (locals != nullptr) {
    ctx.locals = locals;
    ctx.locals_borrowed = 1;
  } else {
    ctx.locals = Locals_Create(CodeLoad_State().locals_slot_count);
    ctx.locals_borrowed = 0;
  }

  // Every way out of the run unlinks the context, restores the argument
  // globals and gives the stack back; the arguments are copied back to the
  // caller only when no exception is on its way out.
  auto leave = [&](bool copy_back) {
    FreeTryRecords(&ctx);
    if (outer != nullptr) outer->inner = nullptr;
    vm::g_interp.current = outer;
    if (copy_back && argc > 0) {
      std::memcpy(args, vm::g_interp.arguments, 16u * static_cast<size_t>(argc));
    }
    VM_ReleaseStackBlock(ctx.stack);
    vm::g_interp.arguments = saved_args;
    vm::g_interp.argc = saved_argc;
    if (ctx.locals_borrowed == 0 && ctx.locals != nullptr) {
      vm::ReleaseLocals(ctx.locals, false);
      ctx.locals = nullptr;
    }
  };

  try {
    const uint32_t entry = code->m_entryOffset;
    if (entry > static_cast<uint32_t>(ctx.code_length) || (entry & 3u) != 0 ||
        ctx.index_map[entry >> 2] < 0) {
      VM_Error(&ctx, "Code %s has no instruction at its entry offset %u",
               ctx.name != nullptr ? ctx.name : "<unknown>", entry);
      ctx.pc = ctx.code_length;
    } else {
      VM_SetPc(&ctx, static_cast<int32_t>(entry));
    }
    if (Debug_IsAttached()) {
      VM_ExecLoopDebug(&ctx, result, false);
    } else {
      VM_ExecLoop(&ctx, result);
    }
  } catch (...) {
    leave(false);
    throw;
  }
  leave(!vm::g_exception_state.pending);
}
