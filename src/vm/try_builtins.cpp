#include "vm/try_builtins.h"

#include "core/memory_manager.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/helper_builtins.h"
#include "value/object_container.h"
#include "value/property.h"
#include "vm/calls.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "vm/exception_dispatch.h"

namespace {

inline bool InStack(const VMExecContext* ctx, const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  return p >= ctx->stack && p <= ctx->stack + ctx->stack_size;
}

bool IsNumberKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

}  // namespace

void F_TryHook(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc,
               RValue* args) {
  VMExecContext* ctx = VM_CurrentContext();
  if (ctx == nullptr || ctx->frame == nullptr || args == nullptr) return;
  // The stack just above the hook's arguments: where the catch code gets the
  // exception value. Arguments that are not on this run's stack (a native
  // caller's copy) give no try block.
  RValue* above = args + (argc > 0 ? argc : 0);
  if (!InStack(ctx, above) || !InStack(ctx, VM_Arguments(ctx))) return;
  const int32_t catch_offset = argc >= 1 ? ZZGetInt32(args, 0) : -1;
  const int32_t finally_offset = argc >= 2 ? ZZGetInt32(args, 1) : -1;
  auto* record = static_cast<TryRecord*>(
      MemoryManager::Alloc(sizeof(TryRecord), __FILE__, __LINE__, true));
  if (record == nullptr) return;
  VMCallFrame frame = VM_ReadFrame(ctx->frame);
  record->next = VM_FrameTryRecord(frame);
  record->self = VM_Self(ctx);
  record->other = VM_Other(ctx);
  record->stack_pos = VM_StackPos(ctx, above);
  record->catch_offset = catch_offset;
  record->finally_offset = finally_offset;
  record->argc = VM_Argc(ctx);
  record->args_pos = VM_StackPos(ctx, VM_Arguments(ctx));
  // The call of the hook itself pushed one (null) write target.
  const int depth = GC_WriteTargetDepth() - 1;
  record->write_target_depth = depth > 0 ? depth : 0;
  frame.try_record = record;
  frame.return_state |= kFrameTryRecords;
  VM_WriteFrame(ctx->frame, frame);
}

void F_TryUnhook(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/,
                 int32_t /*argc*/, RValue* /*args*/) {
  VMExecContext* ctx = VM_CurrentContext();
  if (ctx == nullptr || ctx->frame == nullptr) return;
  VMCallFrame frame = VM_ReadFrame(ctx->frame);
  TryRecord* record = VM_FrameTryRecord(frame);
  if (record == nullptr) return;
  // Self and other go back into the frame with the new head: the frame is
  // written whole, so setting them on the context first would be undone
  // by this write (a throw out of a with block left them as the block's).
  frame.self = record->self;
  frame.other = record->other;
  frame.try_record = record->next;
  VM_WriteFrame(ctx->frame, frame);
  MemoryManager::Free(record);
}

void F_Throw(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc,
             RValue* args) {
  // The argument moves into the throw: the interpreter does not release the
  // arguments of a call that found a handler.
  struct Moved {
    RValue value;
    ~Moved() {
      if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
    }
  } moved;
  RValue_SetUndefined(&moved.value);
  if (argc >= 1 && args != nullptr) {
    moved.value = args[0];
    RValue_SetUndefined(&args[0]);
  }
  JS_Throw(&moved.value);
}

void F_FinishCatch(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/,
                   int32_t /*argc*/, RValue* /*args*/) {
  ExceptionState& s = vm::g_exception_state;
  s.pending = false;
  s.handler_context = nullptr;
}

void F_FinishFinally(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/,
                     int32_t /*argc*/, RValue* /*args*/) {
  ExceptionState& s = vm::g_exception_state;
  if (!s.pending) return;
  JS_DispatchException();
  RValue_Copy(result, &s.pending_value);
}

void F_ExceptionUnhandledHandler(RValue* result, CScriptObject* self, CScriptObject* other,
                                 int32_t argc, RValue* args) {
  ExceptionState& s = vm::g_exception_state;
  RValue undefined;
  RValue_SetUndefined(&undefined);
  const RValue* given = argc >= 1 && args != nullptr ? &args[0] : &undefined;

  RValue fresh;  // the new handler (a reference of its own)
  RValue_SetUndefined(&fresh);
  const uint32_t kind = RValue_GetKind(given);
  if (IsNumberKind(kind)) {
    const int32_t index = RValue_ToInt32(given);
    const bool valid = index >= 0 && (index < BuiltinFunction_Count() ||
                                      (index >= 100000 && Script_Exists(index)));
    if (!valid || !Helper_MakeMethodValue(index, &fresh, self, other)) {
      Error_Raise("attempting to call invalid function with script index %d", index);
      RValue_Copy(result, &s.unhandled_handler);
      return;
    }
  } else if (kind != VALUE_UNDEFINED) {
    if (!JS_IsCallable(given)) {
      Error_Raise("argument needs to be callable");
      RValue_Copy(result, &s.unhandled_handler);
      return;
    }
    RValue_Copy(&fresh, given);
  }
  // The object container keeps a struct handler alive for the collector.
  if (RValue_GetKind(&s.unhandled_handler) == VALUE_OBJECT) ObjectContainer_Remove(s.unhandled_handler.pObj);
  if (RValue_GetKind(&fresh) == VALUE_OBJECT) ObjectContainer_Add(fresh.pObj);
  *result = s.unhandled_handler;  // the old handler's reference moves to the result
  s.unhandled_handler = fresh;
}

void TryBuiltins_Register() {
  BuiltinFunction_Add("@@try_hook@@", F_TryHook, 2);
  BuiltinFunction_Add("@@try_unhook@@", F_TryUnhook, 0);
  BuiltinFunction_Add("@@throw@@", F_Throw, 1);
  BuiltinFunction_Add("@@finish_catch@@", F_FinishCatch, 0);
  BuiltinFunction_Add("@@finish_finally@@", F_FinishFinally, 0);
  BuiltinFunction_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1);
}
