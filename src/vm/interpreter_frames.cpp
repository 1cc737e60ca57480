// Call frames: popping a script function's frame, and the two return
// instructions.
#include <cstring>

#include "core/memory_manager.h"
#include "debug/debug_stand_in.h"
#include "value/exception.h"
#include "value/gc_stand_in.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/handlers.h"
#include "vm/interpreter.h"
#include "vm/interpreter_internal.h"
#include "vm/interpreter_stack.h"
#include "vm/vm_error.h"

VMCallFrame VM_ReadFrame(const uint8_t* at) {
  VMCallFrame frame;
  std::memcpy(&frame, at, sizeof(frame));
  return frame;
}

void VM_WriteFrame(uint8_t* at, const VMCallFrame& frame) {
  std::memcpy(at, &frame, sizeof(frame));
}

namespace vm {

void ReleaseLocals(CScriptObject* locals, bool keep_map) {
  if (locals == nullptr) return;
  GC_RemoveFromRememberedSets(locals);
  ScriptObject_Free(locals, keep_map);
}

uint8_t* StackOutOfRange(uint8_t* sp, VMExecContext* ctx) {
  if (sp > ctx->frame) {
    VM_Error(ctx, "VM stack underflow: %d bytes above the frame of %s",
             static_cast<int>(sp - ctx->frame), ctx->name != nullptr ? ctx->name : "<unknown>");
    return ctx->frame;
  }
  return VM_GrowStack(sp, ctx);
}

namespace {

// Pops the frame of the running function (steps shared by DoRet and
// VM_PopCallFrame). *first is set when the frame is the first of the run (no
// caller): nothing is restored and the address past the frame is returned.
uint8_t* PopFrame(VMExecContext* ctx, bool* first) {
  ++g_interp.returns;
  --ctx->call_depth;
  if (Profiler_IsRecording()) Profiler_EndSample();

  uint8_t* const frame_at = ctx->frame;
  const VMCallFrame frame = VM_ReadFrame(frame_at);
  if (frame.magic != kCallFrameMagic) {
    VM_Error(ctx, "VM call frame corrupted (magic %08x) in %s", frame.magic,
             ctx->name != nullptr ? ctx->name : "<unknown>");
    *first = true;
    return frame_at;
  }
  if (frame.caller_buffer == nullptr) {
    *first = true;
    return frame_at + kVMFrameSize;
  }
  *first = false;

  CScriptObject* const returning_self = ctx->self;
  if (ctx->code != nullptr && (ctx->code->m_argFlags & CODE_ARGFLAG_STATIC) != 0 &&
      returning_self != nullptr) {
    // The callee made its static struct self's static link; put the old one back.
    returning_self->m_prototype = frame.saved_static_link;
    GC_WriteBarrier(returning_self, frame.saved_static_link);
  }

  ctx->self = frame.caller_self;
  ctx->other = frame.caller_other;
  ctx->code = frame.caller_code;
  ctx->buffer = frame.caller_buffer;
  ctx->line_table = frame.caller_line_table;
  ctx->source = frame.caller_source;
  ctx->name = frame.caller_name;
  ctx->frame = frame.caller_frame_pos < 0 ? nullptr : VM_StackAt(ctx, frame.caller_frame_pos);

  if (ctx->locals_borrowed == 0) ReleaseLocals(ctx->locals, false);
  ctx->locals = frame.caller_locals;
  ctx->locals_borrowed = frame.caller_locals_borrowed;

  VMBuffer* const buffer = ctx->buffer;
  if (buffer->m_handlers == nullptr) buffer->PrepareInstructions();
  ctx->bytecode = buffer->m_bytecode;
  ctx->code_length = buffer->m_size & ~3;
  ctx->handlers = buffer->m_handlers;
  ctx->index_map = buffer->m_indexMap;
  const int32_t pc = frame.caller_pc;
  if (ctx->index_map == nullptr || pc < 0 || pc > ctx->code_length || ctx->index_map[pc >> 2] < 0 ||
      (pc & 3) != 0) {
    VM_Error(ctx, "VM return to an invalid offset %d in %s", pc,
             ctx->name != nullptr ? ctx->name : "<unknown>");
    ctx->pc = ctx->code_length;
  } else {
    VM_SetPc(ctx, pc);
  }

  if (frame.try_record != nullptr) TryRecord_FreeChain(frame.try_record);

  // The returning function's arguments: released and set undefined.
  uint8_t* args = frame_at + kVMFrameSize;
  for (int32_t i = 0; i < ctx->argc; ++i) {
    RValue arg = Load_Value(args + 16 * i);
    if (RValue_IsRefKind(arg.kind)) RValue_Free(&arg);
    Store_Undefined(args + 16 * i);
  }
  uint8_t* const past_args = args + 16 * ctx->argc;

  RValue* const caller_args = reinterpret_cast<RValue*>(VM_StackAt(ctx, frame.caller_args_pos));
  ctx->arguments = caller_args;
  ctx->argc = frame.caller_argc;
  g_interp.arguments = caller_args;
  g_interp.argc = frame.caller_argc;
  Array_State().currentArrayOwner = ctx->self;
  return past_args;
}

}  // namespace
}  // namespace vm

uint8_t* VM_PopCallFrame(uint8_t* /*sp*/, VMExecContext* ctx) {
  bool first = false;
  return vm::PopFrame(ctx, &first);
}

uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  // The returned item becomes a 16-byte variable, so that the caller (or
  // VM_Execute's result) always receives a whole value.
  RValue value;
  RValue_SetUndefined(&value);
  const uint32_t type = vm::Instr_Type1(word);
  if (type == vm::TYPE_VARIABLE) {
    value = vm::Load_Value(sp);
    sp += 16;
  } else if (type != vm::TYPE_IMMEDIATE) {
    sp = VM_PopToValue(&value, type, sp);
  }

  if (ctx->call_depth <= 0) {
    ++vm::g_interp.returns;
    sp -= 16;
    vm::Store_Value(sp, value);
    ctx->has_result = 1;
    ctx->pc = ctx->code_length;
    return sp;
  }
  bool first = false;
  uint8_t* past_args = vm::PopFrame(ctx, &first);
  if (first) {
    if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
    return past_args;
  }
  uint8_t* slot = past_args - 16;
  vm::Store_Value(slot, value);
  return slot;
}

uint8_t* DoExit(uint32_t /*word*/, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if (ctx->call_depth <= 0) {
    VM_SetPc(ctx, ctx->code_length);
    return sp;
  }
  sp = VM_PopCallFrame(sp, ctx);
  sp -= 16;
  vm::Store_Undefined(sp);
  return sp;
}
