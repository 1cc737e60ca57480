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
  // Every entry into a remembered set, and onto the mark stack, sets its flag
  // on the object (cleared when the object is made again): a struct with
  // neither flag is in no set and on no stack, and the search of every
  // generation's set is skipped.
  if ((locals->m_flags & (OBJFLAG_REMEMBERED | OBJFLAG_ON_MARK_STACK)) != 0) {
    GC_RemoveFromRememberedSets(locals);
  }
  ScriptObject_Free(locals, keep_map);
}

uint8_t* StackOutOfRange(uint8_t* sp, VMExecContext* ctx) {
  if (sp > ctx->frame) {
    VM_Error(ctx, "VM stack underflow: %d bytes above the frame of %s",
             static_cast<int>(sp - ctx->frame), VM_CodeName(ctx) != nullptr ? VM_CodeName(ctx) : "<unknown>");
    return ctx->frame;
  }
  return VM_GrowStack(sp, ctx);
}

namespace {

// Pops the frame of the running function (shared by DoRet, the loop's
// inline ret and VM_PopCallFrame). *first is set when the frame is the first
// of the run (no caller): nothing is restored and the address past the frame
// is returned.
uint8_t* PopFrame(VMExecContext* ctx, bool* first) {
  ++g_interp.returns;
  --ctx->call_depth;
  if (Profiler_IsRecording()) Profiler_EndSample();

  uint8_t* const frame_at = ctx->frame;
  const int32_t caller_offset = VM_FRAME_GET(frame_at, caller_frame_offset);
  if (caller_offset == 0) {
    *first = true;
    return frame_at + kVMFrameSize;
  }
  *first = false;

  CScriptObject* const returning_self = VM_Self(ctx);
  CCode* const returning_code = VM_Code(ctx);
  if (returning_code != nullptr && (returning_code->m_argFlags & CODE_ARGFLAG_STATIC) != 0 &&
      returning_self != nullptr) {
    // The callee made its static struct self's static link; put the old one back.
    CScriptObject* const saved_link = VM_FRAME_GET(frame_at, saved_static_link);
    returning_self->m_prototype = saved_link;
    GC_WriteBarrier(returning_self, saved_link);
  }
  // The caller's buffer was prepared when it ran; a return offset is always
  // the one its call stored, an instruction start or the code's end.
  CCode* const caller = VM_FRAME_GET(frame_at + caller_offset, code);
  const int32_t pc = VM_FrameReturnPc(frame_at);
  ctx->pc = pc;
  ctx->instruction_index = caller->m_buffer->m_indexMap[pc >> 2];
  return RestoreCaller(ctx, frame_at);
}

}  // namespace

void ReleaseReturnState(CScriptObject* locals, bool owned, TryRecord* try_record) {
  // The struct goes back to its free list with its (small) slot map emptied,
  // so the next call's locals come without a heap allocation.
  if (owned) ReleaseLocals(locals, true);
  if (try_record != nullptr) TryRecord_FreeChain(try_record);
}

void ReleaseInlineReturn(VMExecContext* ctx, uint8_t* frame_at, bool state, int32_t first) {
  const int32_t pc = VM_FrameReturnPc(frame_at);
  ctx->pc = pc;
  ctx->instruction_index = VM_IndexMap(ctx)[pc >> 2];
  if (state) {
    const bool owned = (VM_FRAME_GET(frame_at, return_state) & kFrameLocalsBorrowed) == 0;
    ReleaseReturnState(VM_FRAME_GET(frame_at, locals), owned,
                       VM_FrameTryRecord(frame_at));
  }
  const int32_t argc = VM_FRAME_GET(frame_at, argc);
  uint8_t* const args = frame_at + kVMFrameSize;
  for (int32_t i = first; i < argc; ++i) {
    uint8_t* const at = args + 16 * i;
    if (RValue_IsRefKind(Load_KindWord(at))) {
      RValue arg = Load_Value(at);
      RValue_Free(&arg);
    }
    // The last slot receives the returned value.
    if (i < argc - 1) Store_Undefined(at);
  }
}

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
    ctx->pc = VM_CodeLength(ctx);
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
    VM_SetPc(ctx, VM_CodeLength(ctx));
    return sp;
  }
  sp = VM_PopCallFrame(sp, ctx);
  sp -= 16;
  vm::Store_Undefined(sp);
  return sp;
}
