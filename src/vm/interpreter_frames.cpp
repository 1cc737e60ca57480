// Call frames: popping a script function's frame, and the two return
// instructions.
#include <cstddef>
#include <cstring>

#include "core/memory_manager.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/debug_link.h"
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

template <typename T>
inline T FrameField(const uint8_t* frame_at, size_t offset) {
  T value;
  std::memcpy(&value, frame_at + offset, sizeof(T));
  return value;
}
#define VM_FRAME_GET(field) \
  FrameField<decltype(VMCallFrame::field)>(frame_at, offsetof(VMCallFrame, field))

// The steps of a return after the checks (shared by PopFrame and
// TryQuickReturn): the caller's registers from the frame at frame_at, the
// returning function's locals released, its arguments released and set
// undefined, and the caller's argument globals. A pc that is no instruction
// start of the caller's code is reported and ends it. Returns the address
// past the released argument area.
// kChecked: the caller checked the buffer's tables and the pc already.
template <bool kChecked>
inline uint8_t* RestoreCaller(VMExecContext* ctx, const uint8_t* frame_at, VMBuffer* buffer,
                              int32_t pc) {
  ctx->self = VM_FRAME_GET(caller_self);
  ctx->other = VM_FRAME_GET(caller_other);
  ctx->code = VM_FRAME_GET(caller_code);
  ctx->buffer = buffer;
  ctx->line_table = VM_FRAME_GET(caller_line_table);
  ctx->source = VM_FRAME_GET(caller_source);
  ctx->name = VM_FRAME_GET(caller_name);
  const int32_t frame_pos = VM_FRAME_GET(caller_frame_pos);
  ctx->frame = frame_pos < 0 ? nullptr : VM_StackAt(ctx, frame_pos);

  if (ctx->locals_borrowed == 0) ReleaseLocals(ctx->locals, false);
  ctx->locals = VM_FRAME_GET(caller_locals);
  ctx->locals_borrowed = VM_FRAME_GET(caller_locals_borrowed);

  if (!kChecked && buffer->m_handlers == nullptr) buffer->PrepareInstructions();
  ctx->bytecode = buffer->m_bytecode;
  ctx->code_length = buffer->m_size & ~3;
  ctx->handlers = buffer->m_handlers;
  ctx->index_map = buffer->m_indexMap;
  if (kChecked) {
    ctx->pc = pc;
    ctx->instruction_index = ctx->index_map[pc >> 2];
  } else if (pc < 0 || ctx->index_map == nullptr || pc > ctx->code_length || (pc & 3) != 0 ||
             ctx->index_map[pc >> 2] < 0) {
    VM_Error(ctx, "VM return to an invalid offset %d in %s", pc,
             ctx->name != nullptr ? ctx->name : "<unknown>");
    ctx->pc = ctx->code_length;
  } else {
    VM_SetPc(ctx, pc);
  }

  TryRecord* const try_record = VM_FRAME_GET(try_record);
  if (try_record != nullptr) TryRecord_FreeChain(try_record);

  // The returning function's arguments: released and set undefined.
  uint8_t* const args = const_cast<uint8_t*>(frame_at) + kVMFrameSize;
  for (int32_t i = 0; i < ctx->argc; ++i) {
    uint8_t* const at = args + 16 * i;
    if (RValue_IsRefKind(Load_KindWord(at))) {
      RValue arg = Load_Value(at);
      RValue_Free(&arg);
    }
    Store_Undefined(at);
  }
  uint8_t* const past_args = args + 16 * ctx->argc;

  const int32_t caller_argc = VM_FRAME_GET(caller_argc);
  RValue* const caller_args =
      reinterpret_cast<RValue*>(VM_StackAt(ctx, VM_FRAME_GET(caller_args_pos)));
  ctx->arguments = caller_args;
  ctx->argc = caller_argc;
  g_interp.arguments = caller_args;
  g_interp.argc = caller_argc;
  Array_State().currentArrayOwner = ctx->self;
  return past_args;
}

// Pops the frame of the running function (steps shared by DoRet and
// VM_PopCallFrame). *first is set when the frame is the first of the run (no
// caller): nothing is restored and the address past the frame is returned.
uint8_t* PopFrame(VMExecContext* ctx, bool* first) {
  ++g_interp.returns;
  --ctx->call_depth;
  if (Profiler_IsRecording()) Profiler_EndSample();

  uint8_t* const frame_at = ctx->frame;
  const uint32_t magic = VM_FRAME_GET(magic);
  if (magic != kCallFrameMagic) {
    VM_Error(ctx, "VM call frame corrupted (magic %08x) in %s", magic,
             ctx->name != nullptr ? ctx->name : "<unknown>");
    *first = true;
    return frame_at;
  }
  VMBuffer* const buffer = VM_FRAME_GET(caller_buffer);
  if (buffer == nullptr) {
    *first = true;
    return frame_at + kVMFrameSize;
  }
  *first = false;

  CScriptObject* const returning_self = ctx->self;
  if (ctx->code != nullptr && (ctx->code->m_argFlags & CODE_ARGFLAG_STATIC) != 0 &&
      returning_self != nullptr) {
    // The callee made its static struct self's static link; put the old one back.
    CScriptObject* const saved_link = VM_FRAME_GET(saved_static_link);
    returning_self->m_prototype = saved_link;
    GC_WriteBarrier(returning_self, saved_link);
  }
  return RestoreCaller<false>(ctx, frame_at, buffer, VM_FRAME_GET(caller_pc));
}

}  // namespace

uint8_t* TryQuickReturn(VMExecContext* ctx) {
  if (ctx->call_depth <= 0) return nullptr;
  const uint8_t* const frame_at = ctx->frame;
  if (VM_FRAME_GET(magic) != kCallFrameMagic) return nullptr;
  VMBuffer* const buffer = VM_FRAME_GET(caller_buffer);
  if (buffer == nullptr || buffer->m_handlers == nullptr || buffer->m_indexMap == nullptr) {
    return nullptr;
  }
  const CCode* const running = ctx->code;
  if (running != nullptr && (running->m_argFlags & CODE_ARGFLAG_STATIC) != 0 &&
      ctx->self != nullptr) {
    return nullptr;
  }
  const int32_t pc = VM_FRAME_GET(caller_pc);
  if (pc < 0 || pc > (buffer->m_size & ~3) || (pc & 3) != 0 || buffer->m_indexMap[pc >> 2] < 0 ||
      Profiler_IsRecording()) {
    return nullptr;
  }
  ++g_interp.returns;
  --ctx->call_depth;
  return RestoreCaller<true>(ctx, frame_at, buffer, pc);
}

#undef VM_FRAME_GET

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
