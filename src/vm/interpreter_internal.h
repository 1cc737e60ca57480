// Helpers shared by the interpreter's own files (not an interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"

class CScriptObject;

namespace vm {

// Takes an owned locals struct out of the collector's sets and releases it.
void ReleaseLocals(CScriptObject* locals, bool keep_map);

// True when sp lies inside the running function's part of the stack with the
// reserve below it: the loop's one test before each instruction.
inline bool StackInRange(const VMExecContext* ctx, const uint8_t* sp) {
  return sp >= ctx->stack + kVMStackReserve && sp <= ctx->frame;
}
// The slow path of that test: grows the stack, or reports a stack pointer
// above the running function's frame (code that popped more than it pushed).
uint8_t* StackOutOfRange(uint8_t* sp, VMExecContext* ctx);

// Writes the frame of a call made from the context's running function:
// return_pc is where its code goes on after the call. The static link field
// is left alone (StoreFrameLink writes it for code with a static struct).
// kInLoop: the call comes from the loop's inline forms, whose context always
// has a running frame (a handler may be run on a context without one).
template <typename T>
inline void StoreFrameField(uint8_t* frame_at, size_t offset, const T& value) {
  std::memcpy(frame_at + offset, &value, sizeof(T));
}
#define VM_FRAME_SET(field, value) \
  StoreFrameField<decltype(VMCallFrame::field)>(frame_at, offsetof(VMCallFrame, field), value)
template <bool kInLoop = false>
inline void WriteCallFrame(uint8_t* frame_at, const VMExecContext* ctx, int32_t return_pc) {
  // Field by field, straight into the (4-byte aligned) frame.
  VM_FRAME_SET(caller_code, ctx->code);
  VM_FRAME_SET(caller_self, ctx->self);
  VM_FRAME_SET(caller_other, ctx->other);
  VM_FRAME_SET(caller_locals, ctx->locals);
  VM_FRAME_SET(try_record, static_cast<TryRecord*>(nullptr));
  VM_FRAME_SET(caller_pc, return_pc);
  VM_FRAME_SET(caller_argc, ctx->argc);
  VM_FRAME_SET(caller_frame_offset,
                kInLoop || ctx->frame != nullptr ? static_cast<int32_t>(ctx->frame - frame_at) : 0);
  VM_FRAME_SET(caller_locals_borrowed, ctx->locals_borrowed);
}
#undef VM_FRAME_SET
inline void StoreFrameLink(uint8_t* frame_at, CScriptObject* link) {
  std::memcpy(frame_at + offsetof(VMCallFrame, saved_static_link), &link, sizeof(link));
}

// The owned locals and the try records a returning function leaves (the
// rare part of a return, out of line).
void ReleaseReturnState(VMExecContext* ctx, TryRecord* try_record);

// The second half of a return, shared by every ret: the caller's registers
// from the frame at frame_at (its code, buffer and pc already switched by
// the caller of this), the returning function's locals released, its try
// records freed, its arguments released and set undefined, and the caller's
// argument count. Returns the address past the released argument area.
// kInLoop: the loop's inline return, whose caller has a frame of its own and
// which stores the returned value over the last argument at once (that slot
// is released but not set undefined); *released is set when the locals or
// try records or a referenced argument were released (a dispose method may
// have thrown).
template <typename T>
inline T LoadFrameField(const uint8_t* frame_at, size_t offset) {
  T value;
  std::memcpy(&value, frame_at + offset, sizeof(T));
  return value;
}
#define VM_FRAME_LOAD(field) \
  LoadFrameField<decltype(VMCallFrame::field)>(frame_at, offsetof(VMCallFrame, field))
template <bool kInLoop = false>
inline uint8_t* RestoreCaller(VMExecContext* ctx, uint8_t* frame_at, bool* released = nullptr) {
  // Field by field, straight from the (4-byte aligned) frame.
  ctx->self = VM_FRAME_LOAD(caller_self);
  ctx->other = VM_FRAME_LOAD(caller_other);
  const int32_t caller_frame_offset = VM_FRAME_LOAD(caller_frame_offset);
  ctx->frame = !kInLoop && caller_frame_offset == 0 ? nullptr : frame_at + caller_frame_offset;
  TryRecord* const try_record = VM_FRAME_LOAD(try_record);
  if (ctx->locals_borrowed == 0 || try_record != nullptr) [[unlikely]] {
    ReleaseReturnState(ctx, try_record);
    if constexpr (kInLoop) *released = true;
  }
  ctx->locals = VM_FRAME_LOAD(caller_locals);
  ctx->locals_borrowed = VM_FRAME_LOAD(caller_locals_borrowed);
  const int32_t caller_argc = VM_FRAME_LOAD(caller_argc);

  // The returning function's arguments: released and set undefined.
  uint8_t* const args = frame_at + kVMFrameSize;
  const int32_t argc = ctx->argc;
  const int32_t cleared = kInLoop && argc > 0 ? argc - 1 : argc;
  for (int32_t i = 0; i < cleared; ++i) {
    uint8_t* const at = args + 16 * i;
    if (RValue_IsRefKind(Load_KindWord(at))) [[unlikely]] {
      RValue arg = Load_Value(at);
      RValue_Free(&arg);
      if constexpr (kInLoop) *released = true;
    }
    Store_Undefined(at);
  }
  if constexpr (kInLoop) {
    uint8_t* const last = args + 16 * cleared;
    if (argc > 0 && RValue_IsRefKind(Load_KindWord(last))) [[unlikely]] {
      RValue arg = Load_Value(last);
      RValue_Free(&arg);
      *released = true;
    }
  }

  // The caller's arguments lie directly above its frame.
  RValue* const caller_args = kInLoop || ctx->frame != nullptr
                                  ? reinterpret_cast<RValue*>(ctx->frame + kVMFrameSize)
                                  : nullptr;
  ctx->arguments = caller_args;
  ctx->argc = caller_argc;
  Array_State().currentArrayOwner = ctx->self;
  return args + 16 * argc;
}
#undef VM_FRAME_LOAD

}  // namespace vm
