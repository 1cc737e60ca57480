// The call instruction by function id (built-ins, scripts, extension
// functions) and the script call that pushes a frame and switches the
// execution context to the callee.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/console.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/calls.h"
#include "vm/calls_internal.h"
#include "vm/code.h"
#include "vm/code_epoch.h"
#include "vm/code_execute.h"
#include "vm/debug_link.h"
#include "vm/debug_support.h"
#include "vm/extension_calls.h"
#include "vm/handlers.h"
#include "vm/interpreter.h"
#include "vm/interpreter_internal.h"
#include "vm/interpreter_stack.h"
#include "vm/script.h"
#include "vm/script_internal.h"
#include "vm/vm_error.h"

namespace vm {

BuiltinHandler g_script_call_builtin = nullptr;

bool IsScriptCallBuiltin(int32_t id) {
  const BuiltinFunction* const record = g_script_call_builtin != nullptr ? BuiltinFunction_Record(id) : nullptr;
  return record != nullptr && record->handler == g_script_call_builtin;
}

uint8_t* EnsureStackRoom(uint8_t* sp, int64_t bytes, VMExecContext* ctx) {
  const int32_t pos = VM_StackPos(ctx, sp);
  while (int64_t{ctx->stack_size} - pos - bytes < kVMStackReserve) {
    uint8_t* const before = ctx->stack;
    VM_GrowStack(ctx->stack, ctx);    // grows by one step (the block start has no room)
    if (ctx->stack == before) break;  // out of memory: reported by VM_GrowStack
  }
  return VM_StackAt(ctx, pos);
}

void RunBuiltin(const BuiltinFunction* record, RValue* result, CScriptObject* self,
                CScriptObject* other, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (record->handler == nullptr) return;
  BuiltinRunningScope running(record);
  WriteTargetScope no_target(nullptr);
  if (argc >= record->argCount && JS_ArgumentsAligned(args)) {
    record->handler(result, self, other, argc, args);
  } else {
    JS_RunBuiltin(record->handler, result, self, other, argc, args);  // undefined past the values
  }
}

namespace {

// The end of a call that runs nothing or reports: the arguments are
// released and one undefined takes their place.
uint8_t* ReplaceArgumentsByUndefined(uint8_t* args, int32_t n) {
  ReleaseArguments(args, n);
  uint8_t* slot = args + 16 * n - 16;
  Store_Undefined(slot);
  return slot;
}

// The script a built-in's handler handed back (VM_EnterScriptFromBuiltin),
// entered in place of the built-in's call of n arguments at sp: the
// arguments before the script's released, the script called with the
// others as a direct call of it is (the result replaces the arguments when
// it returns, in the slot the built-in's result would take).
uint8_t* EnterScriptForBuiltin(RValue* result, int32_t n, uint8_t* sp, VMExecContext* ctx) {
  CScript* const script = g_interp.entry_script;
  g_interp.entry_script = nullptr;
  const int32_t first = std::min(g_interp.entry_first, n);
  if (RValue_IsRefKind(result->kind)) RValue_Free(result);
  ReleaseArguments(sp, first);
  // As a run of the script's code would start.
  Error_SetPending(false);
  uint8_t* const args = sp + 16 * first;
  const int32_t argc = n - first;
  // The usual case without CallScript's rarer work (a trace line, a
  // profiler sample and a static struct are never due here): code prepared
  // with its quick-call entry, no padding, room for the frame.
  CCode* const code = script->m_code;
  const int32_t index = code->m_callIndex >= 0 ? code->m_callIndex : QuickCallIndex(code);
  if (index < 0 || code->m_argCount > argc ||
      args - ctx->stack < int64_t{kVMFrameSize} + kVMStackReserve) [[unlikely]] {
    return CallScript(script, argc, args, ctx, nullptr, VM_Self(ctx));
  }
  CScriptObject* const self = VM_Self(ctx);
  int32_t borrowed;
  CScriptObject* const locals = CalleeLocals(code, nullptr, &borrowed);
  uint8_t* const frame_at =
      SwitchToCallee(code, code->m_entryOffset, index, argc, args, ctx->pc,
                     VM_IndexMap(ctx)[ctx->pc >> 2], ctx, self, locals, borrowed);
  Array_State().currentArrayOwner = self;
  ++ctx->call_depth;
  return frame_at;
}

uint8_t* CallExtension(int32_t id, int32_t n, uint8_t* sp, VMExecContext* ctx) {
  RValue result;
  RValue_SetUndefined(&result);
  bool called = false;
  try {
    called = Extension_Call(VM_Self(ctx), VM_Other(ctx), id - kExtensionIdBase, n,
                            reinterpret_cast<RValue*>(sp), &result);
  } catch (...) {
    g_interp.current = ctx;
    AbandonArguments(sp, n);
    throw;
  }
  g_interp.current = ctx;
  if (!called) {
    Error_Raise("call to non-existent extension function %d", id - kExtensionIdBase);
    return ReplaceArgumentsByUndefined(sp, n);
  }
  if (Exception_HandlerFound()) {
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    AbandonArguments(sp, n);
    return sp;
  }
  ReleaseArguments(sp, n);
  uint8_t* slot = sp + 16 * n - 16;
  Store_Value(slot, result);
  return slot;
}

uint8_t* CallById(int32_t id, int32_t n, uint8_t* sp, VMExecContext* ctx) {
  if (id >= 0 && id < kScriptIdBase) return CallBuiltin(id, n, sp, ctx);
  if (id >= kExtensionIdBase) return CallExtension(id, n, sp, ctx);
  if (id < 0) {
    VM_Error(ctx, "DoCall :: call to invalid function id %d", id);
    return ReplaceArgumentsByUndefined(sp, n);
  }
  if (id == kScriptIdFromStack) {
    if (n <= 0) {
      VM_Error(ctx, "DoCall :: script call by id without the id argument");
      return ReplaceArgumentsByUndefined(sp, n);
    }
    // The script id is the top argument; the call passes the others.
    const int32_t script_id = ZZGetInt32(reinterpret_cast<const RValue*>(sp), 0);
    ReleaseArguments(sp, 1);
    sp += 16;
    --n;
    return CallScript(Script_ForCall(script_id), n, sp, ctx, nullptr, VM_Self(ctx));
  }
  return CallScript(Script_ForCall(id), n, sp, ctx, nullptr, VM_Self(ctx));
}

// The end of a built-in's call that handed back a script or raised an
// exception a try handler took: the script entered, or the result dropped
// and the arguments abandoned.
uint8_t* FinishBuiltinCall(RValue* result, int32_t n, uint8_t* sp, VMExecContext* ctx) {
  if (g_interp.entry_script != nullptr) return EnterScriptForBuiltin(result, n, sp, ctx);
  // The loop resumes at the handler; the result has no taker.
  if (RValue_IsRefKind(result->kind)) RValue_Free(result);
  AbandonArguments(sp, n);
  return sp;
}

}  // namespace

uint8_t* CallBuiltin(int32_t id, int32_t n, uint8_t* sp, VMExecContext* ctx) {
  const BuiltinFunction* const record = BuiltinFunction_Record(id);
  if (record == nullptr) [[unlikely]] {
    VM_Error(ctx, "DoCall :: call to non-existent built-in function %d", id);
    return ReplaceArgumentsByUndefined(sp, n);
  }
  const bool profiling = Profiler_IsRecording();
  if (profiling) [[unlikely]]
    Profiler_BeginSample(0, id);
  // Around the handler: the call it may hand back to the loop
  // (VM_EnterScriptFromBuiltin), the record as the running built-in and a
  // null write target; each put back after it, also when it throws.
  RValue* const args = reinterpret_cast<RValue*>(sp);
  const BuiltinFunction* const outer_record = g_interp.builtin_record;
  const RValue* const outer_args = g_interp.builtin_args;
  g_interp.builtin_record = record;
  g_interp.builtin_args = args;
  RValue result;
  RValue_SetUndefined(&result);
  if (record->handler != nullptr) [[likely]] {
    const BuiltinFunction* const outer_running = Builtin_SetRunning(record);
    GC_PushWriteTarget(nullptr);
    try {
      if (n >= record->argCount && JS_ArgumentsAligned(args)) [[likely]] {
        record->handler(&result, VM_Self(ctx), VM_Other(ctx), n, args);
      } else {
        // Compiled code passes a built-in its count; a game file's code may
        // pass fewer: the handler reads undefined past them, not the stack
        // above the arguments (other frames' values, stale cells or past the
        // stack's end). Its code may also leave a 4-byte item below the
        // arguments: they are read from aligned cells.
        JS_RunBuiltin(record->handler, &result, VM_Self(ctx), VM_Other(ctx), n, args);
      }
    } catch (...) {
      GC_PopWriteTarget();
      Builtin_SetRunning(outer_running);
      g_interp.builtin_record = outer_record;
      g_interp.builtin_args = outer_args;
      g_interp.entry_script = nullptr;
      g_interp.current = ctx;
      if (profiling) Profiler_EndSample();
      AbandonArguments(sp, n);
      throw;
    }
    GC_PopWriteTarget();
    Builtin_SetRunning(outer_running);
  }
  g_interp.builtin_record = outer_record;
  g_interp.builtin_args = outer_args;
  g_interp.current = ctx;
  if (profiling) [[unlikely]]
    Profiler_EndSample();
  if (g_interp.entry_script != nullptr || Exception_HandlerFound()) [[unlikely]]
    return FinishBuiltinCall(&result, n, sp, ctx);
  ReleaseArguments(sp, n);
  uint8_t* slot = sp + 16 * n - 16;
  Store_Value(slot, result);
  return slot;
}

// ---- The script call ------------------------------------------------------------

int32_t QuickCallIndex(CCode* code) {
  VMBuffer* const buffer = code->m_buffer;
  if (buffer == nullptr || buffer->m_handlers == nullptr) return -1;
  int32_t length;
  uint32_t entry;
  if (!EntryValid(code, buffer, &length, &entry) || (code->m_argFlags & CODE_ARGFLAG_STATIC) != 0) {
    return -1;
  }
  code->m_callIndex = buffer->m_indexMap[entry >> 2];
  return code->m_callIndex;
}

CScriptObject* QuickMethodLocals(CMethod* method, const RValue* callee_cell, uint8_t* args) {
  if (callee_cell != nullptr) Store_Fields(args - 32, callee_cell->v64, 0, callee_cell->kind);
  CScriptObject* const locals = Locals_Create(CodeLoad_State().locals_slot_count);
  if (locals == nullptr) return nullptr;
  CScriptObject* const env = method->StaticStruct();
  if (env != nullptr) {
    locals->m_prev = env;
    GC_WriteBarrier(locals, env);
  }
  return locals;
}

void CallSite_Fill(CallSite* site, int32_t id, int32_t argc) {
  site->code = nullptr;
  site->epoch = 0;
  CScript* const script = id < kExtensionIdBase ? Script_ForCall(id) : nullptr;
  CCode* const code = script != nullptr ? script->m_code : nullptr;
  // The callee's buffer is prepared here, as the call's handler would (the
  // preparation moves the epoch, so the site takes the epoch after it).
  VMBuffer* const buffer = code != nullptr ? code->m_buffer : nullptr;
  if (buffer != nullptr && buffer->m_handlers == nullptr) buffer->PrepareInstructions();
  site->filled = Code_Epoch();
  if (buffer == nullptr || code->m_argCount > argc || g_interp.trace) return;
  const int32_t index = code->m_callIndex >= 0 ? code->m_callIndex : QuickCallIndex(code);
  if (index < 0 || buffer->m_fastOps == nullptr) return;
  site->bytecode = buffer->m_bytecode;
  site->ops = buffer->m_fastOps;
  site->entry_offset = code->m_entryOffset;
  site->entry_index = index;
  site->locals_count = code->m_localsCount;
  site->no_locals = (code->m_argFlags & CODE_ARGFLAG_NO_LOCALS) != 0;
  site->local_cells = FastOps_UseLocalCells(buffer->m_fastOps);
  site->plain = site->no_locals && !site->local_cells;
  site->code = code;
  site->epoch = site->filled;
}

uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* args, VMExecContext* ctx,
                    CScriptObject* locals, CScriptObject* self) {
  if (script == nullptr) {
    VM_Error(ctx, "call to non-existent script\n");
    return ReplaceArgumentsByUndefined(args, argc);
  }
  CCode* const code = script->m_code;
  VMBuffer* const buffer = code != nullptr ? code->m_buffer : nullptr;
  if (buffer != nullptr && buffer->m_handlers == nullptr) buffer->PrepareInstructions();
  if (buffer == nullptr || buffer->m_handlers == nullptr) [[unlikely]] {
    // No bytecode: nothing is called and the call yields undefined.
    return ReplaceArgumentsByUndefined(args, argc);
  }
  int32_t length;
  uint32_t entry;
  if (!EntryValid(code, buffer, &length, &entry)) {
    VM_Error(ctx, "Code %s has no instruction at its entry offset %u",
             code->m_name != nullptr ? code->m_name : "<unknown>", entry);
    return ReplaceArgumentsByUndefined(args, argc);
  }
  if (g_interp.trace) DebugOutputConsole.Output("script call = %s\n", script->m_name);

  // Room for the padding, the frame and the callee's reserve.
  const int32_t declared = code->m_argCount;
  const int32_t pad = declared > argc ? declared - argc : 0;
  if (args - ctx->stack < int64_t{16} * pad + kVMFrameSize + kVMStackReserve) {
    args = EnsureStackRoom(args, int64_t{16} * pad + kVMFrameSize, ctx);
  }
  if (pad > 0) {
    uint8_t* const moved = args - 16 * pad;
    if (argc > 0) std::memmove(moved, args, 16u * static_cast<uint32_t>(argc));
    for (int32_t i = argc; i < declared; ++i) Store_Undefined(moved + 16 * i);
    args = moved;
    argc = declared;
  }

  int32_t borrowed;
  CScriptObject* const callee_locals = CalleeLocals(code, locals, &borrowed);
  // The caller's instruction at the return pc (none for a context made by
  // hand, whose frame is no caller's).
  const int32_t return_index =
      ctx->frame != ctx->own_frame ? VM_IndexMap(ctx)[ctx->pc >> 2] : 0;
  SwitchToCallee(code, entry, buffer->m_indexMap[entry >> 2], argc, args, ctx->pc, return_index,
                 ctx, self, callee_locals, borrowed);
  if ((code->m_argFlags & CODE_ARGFLAG_STATIC) != 0) {
    // Self's static link as it was, put back by the return.
    StoreFrameLink(args - kVMFrameSize, self != nullptr ? self->m_prototype : nullptr);
    CScriptObject* statics = CCode_GetStaticStruct(code);
    if (statics != nullptr) {
      statics->m_className = script->m_name;
      if (self != nullptr) {
        self->m_prototype = statics;
        GC_WriteBarrier(self, statics);
      }
    }
  }
  Array_State().currentArrayOwner = self;
  ++ctx->call_depth;
  if (Profiler_IsRecording()) Profiler_BeginSample(1, code->m_codeIndex);
  return args - kVMFrameSize;
}

}  // namespace vm

bool vm::EnteredForBuiltin(const uint8_t* frame_at) {
  const int32_t caller_offset = VM_FRAME_GET(frame_at, caller_frame_offset);
  if (caller_offset == 0) return false;
  const CCode* const caller = VM_FRAME_GET(frame_at + caller_offset, code);
  const VMBuffer* const buffer = caller != nullptr ? caller->m_buffer : nullptr;
  const int32_t pc = VM_FrameReturnPc(frame_at);
  if (buffer == nullptr || buffer->m_indexMap == nullptr || pc < 8 || pc > (buffer->m_size & ~3)) {
    return false;
  }
  // The instruction before the return offset, when it is eight bytes long.
  if (buffer->m_indexMap[(pc - 8) >> 2] != VM_FrameReturnIndex(frame_at) - 1) return false;
  const uint8_t* const at = buffer->m_bytecode + pc - 8;
  const uint32_t word = Breakpoint_RealWord(at);
  if (vm::Instr_Handler(word) != vm::H_CALL || vm::Instr_Type1(word) != vm::TYPE_INT ||
      !vm::Instr_HasOperand(word)) {
    return false;
  }
  const int32_t id = vm::Load_I32(at + 4);
  return id >= 0 && id < vm::kScriptIdBase;
}

void VM_SetScriptCallBuiltin(BuiltinHandler handler) { vm::g_script_call_builtin = handler; }
BuiltinHandler VM_ScriptCallBuiltin() { return vm::g_script_call_builtin; }

bool VM_EnterScriptFromBuiltin(BuiltinHandler handler, const RValue* args, int32_t script_number,
                               int32_t first) {
  using vm::g_interp;
  const BuiltinFunction* const record = g_interp.builtin_record;
  if (record == nullptr || record->handler != handler || g_interp.builtin_args != args ||
      args == nullptr || first < 0 || Debug_AttachedOrProfiling() ||
      VM_TraceListingAndNoExecution() != 0) {
    return false;
  }
  CScript* const script = script_number >= 0 ? vm::Script_ForCall(vm::kScriptIdBase + script_number) : nullptr;
  CCode* const code = script != nullptr ? script->m_code : nullptr;
  if (code == nullptr || code->m_native != nullptr || (code->m_kind != 1 && code->m_kind != 2) ||
      code->m_buffer == nullptr || code->m_buffer->m_size <= 0 ||
      (code->m_argFlags & CODE_ARGFLAG_STATIC) != 0) {
    return false;
  }
  g_interp.entry_script = script;
  g_interp.entry_first = first;
  return true;
}

uint8_t* DoCallScript(CScript* script, int32_t argc, uint8_t* args, VMExecContext* ctx,
                      CScriptObject* locals) {
  return vm::CallScript(script, argc, args, ctx, locals, VM_Self(ctx));
}

// ---- Handlers ---------------------------------------------------------------------

uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t n = static_cast<int32_t>(word & 0xFFFFu);
  switch (vm::Instr_Type1(word)) {
    case vm::TYPE_INT:
      if (!vm::Instr_HasOperand(word)) break;
      return vm::CallById(vm::Load_I32(operand), n, sp, ctx);
    case vm::TYPE_VARIABLE:
      return vm::CallValue(n, sp, ctx);
    default:
      break;
  }
  VM_Error(ctx, "DoCall :: Execution Engine type error");
  return sp;
}

uint8_t* DoCallBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  return vm::CallBuiltin(vm::Load_I32(operand), static_cast<int32_t>(word & 0xFFFFu), sp, ctx);
}

uint8_t* DoCallScriptIndex(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t id = vm::Load_I32(operand);
  const int32_t n = static_cast<int32_t>(word & 0xFFFFu);
  if (id >= vm::kExtensionIdBase) return vm::CallById(id, n, sp, ctx);
  return vm::CallScript(vm::Script_ForCall(id), n, sp, ctx, nullptr, VM_Self(ctx));
}
