// Throwing a script value and dispatching it to the innermost try handler.
//
// The search walks the running contexts and their call frames without
// changing anything; only when it finds a handler are the frames above it
// popped. With no handler nothing has been popped or released, so nothing
// can be released twice and the interpreter state is exactly as before the
// throw; the pending flag is cleared again so that later calls and finally
// blocks do not see a stale exception.
#include <cstring>

#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/bytecode.h"
#include "vm/exception_dispatch.h"
#include "vm/interpreter.h"
#include "vm/with_block.h"

namespace {

// Where a handler was found.
struct HandlerSearch {
  VMExecContext* ctx = nullptr;
  int32_t depth = 0;  // the call depth whose frame holds the record
  TryRecord* record = nullptr;
  int32_t offset = -1;  // the catch (or finally) offset
};

// True when the buffer has an instruction (or its end) at the offset.
bool OffsetValid(const VMBuffer* buffer, int32_t offset) {
  if (buffer == nullptr || buffer->m_indexMap == nullptr) return false;
  const int32_t length = buffer->m_size & ~3;
  return offset >= 0 && (offset & 3) == 0 && offset <= length && buffer->m_indexMap[offset >> 2] >= 0;
}

// The read-only search. In each context the frames are walked from the
// running function's towards the first frame of the run; the first frame with
// a try record decides the context: its head record's catch offset, else its
// finally offset, else the next outer context is searched.
bool FindHandler(HandlerSearch* out) {
  for (VMExecContext* ctx = VM_CurrentContext(); ctx != nullptr; ctx = ctx->outer) {
    const uint8_t* at = ctx->frame;
    const VMBuffer* buffer = nullptr;  // the code running in the frame at `at`
    int32_t depth = ctx->call_depth;
    TryRecord* head = nullptr;
    while (at != nullptr) {
      const VMCallFrame frame = VM_ReadFrame(at);
      buffer = frame.code != nullptr ? frame.code->m_buffer : nullptr;
      if (VM_FrameTryRecord(frame) != nullptr) {
        head = frame.try_record;
        break;
      }
      if (depth <= 0) break;
      at = VM_CallerFrame(at, frame);
      --depth;
    }
    if (head == nullptr) continue;
    const int32_t offset = head->catch_offset != -1 ? head->catch_offset : head->finally_offset;
    if (offset == -1 || !OffsetValid(buffer, offset)) continue;
    out->ctx = ctx;
    out->depth = depth;
    out->record = head;
    out->offset = offset;
    return true;
  }
  return false;
}

// Pops the frames above the handler: every frame of the contexts inside the
// handler's (their loops end once they see the flag), and the frames of the
// handler's context above the one that holds the record.
void UnwindTo(const HandlerSearch& found) {
  for (VMExecContext* ctx = VM_CurrentContext(); ctx != nullptr && ctx != found.ctx;
       ctx = ctx->outer) {
    while (ctx->call_depth > 0) VM_PopCallFrame(nullptr, ctx);
    ctx->pc = VM_CodeLength(ctx);
  }
  while (found.ctx->call_depth > found.depth) VM_PopCallFrame(nullptr, found.ctx);
}

// Releases a value when the scope ends (also while an exception leaves it).
struct ValueGuard {
  RValue value;
  ValueGuard() { RValue_SetUndefined(&value); }
  ~ValueGuard() {
    if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  }
  ValueGuard(const ValueGuard&) = delete;
  ValueGuard& operator=(const ValueGuard&) = delete;
};

// No-handler dispatches now converting their value to text. The conversion
// may call a struct's toString, which may throw again (even the same struct):
// past this depth a value is dropped instead of converted, so that such a
// struct cannot recurse until the stack runs out.
constexpr int32_t kMaxReportDepth = 16;
int32_t g_report_depth = 0;

struct ReportDepthScope {
  ReportDepthScope() { ++g_report_depth; }
  ~ReportDepthScope() { --g_report_depth; }
  ReportDepthScope(const ReportDepthScope&) = delete;
  ReportDepthScope& operator=(const ReportDepthScope&) = delete;
};

// The text of a struct's string member, or null.
const char* StringMember(const RValue* value, const char* name) {
  if (RValue_GetKind(value) != VALUE_OBJECT || value->pObj == nullptr) return nullptr;
  const int32_t id = Value_FindByName(name);
  const RValue* member = id >= 0 ? value->pObj->FindSlot(id) : nullptr;
  if (member == nullptr || RValue_GetKind(member) != VALUE_STRING) return nullptr;
  return RValue_GetStringOrEmpty(member);
}

}  // namespace

bool VM_InTryBlock() {
  HandlerSearch found;
  return FindHandler(&found);
}

void JS_Throw(const RValue* value) {
  ExceptionState& s = vm::g_exception_state;
  RValue copy;
  RValue_Copy(&copy, value);  // before the release: the value may be the pending one
  if (RValue_IsRefKind(s.pending_value.kind)) RValue_Free(&s.pending_value);
  s.pending_value = copy;
  s.pending = true;
  JS_DispatchException();
}

void JS_DispatchException() {
  ExceptionState& s = vm::g_exception_state;
  HandlerSearch found;
  if (FindHandler(&found)) {
    UnwindTo(found);
    VMExecContext* const ctx = found.ctx;
    const TryRecord* const record = found.record;
    VM_SetPc(ctx, found.offset);
    // The handler runs for the instance the try began with: a with block
    // (or a call made in one) between the try and the throw left its
    // instance as self and the code's self as other.
    VM_SetSelf(ctx, record->self);
    VM_SetOther(ctx, record->other);
    s.handler_found = true;
    s.handler_context = ctx;
    s.resume_sp = VM_StackAt(ctx, record->stack_pos);
    s.resume_argc = record->argc;
    s.resume_args = reinterpret_cast<RValue*>(VM_StackAt(ctx, record->args_pos));
    s.resume_write_target_depth = record->write_target_depth;
    return;
  }

  // No handler anywhere: nothing was unwound.
  s.handler_found = false;
  s.handler_context = nullptr;
  s.pending = false;
  if (Exception_IsExceptionStruct(&s.pending_value)) throw ZZKZLException(s.pending_value);

  if (g_report_depth >= kMaxReportDepth) return;
  // The value is the conversion's own: a throw inside it replaces the
  // pending value.
  ValueGuard thrown;
  RValue_Copy(&thrown.value, &s.pending_value);
  ReportDepthScope depth;
  ValueGuard text;
  RValue_SetUnset(&text.value);
  const int status = F_JS_ToString(&text.value, &thrown.value);
  // A value without a text form (an error object) is dropped without a report.
  if (status != JS_STATUS_DONE || RValue_GetKind(text.value) != VALUE_STRING) return;
  const char* shown = RValue_GetStringOrEmpty(&text.value);
  const char* callstack = StringMember(&thrown.value, "callstack");
  if (callstack != nullptr) {
    Error_Raise("Unable to find a handler for exception %s\n%s\n", shown, callstack);
  } else {
    Error_Raise("Unable to find a handler for exception %s\n", shown);
  }
}

uint8_t* Exception_ResumeAtHandler(VMExecContext* ctx) {
  ExceptionState& s = vm::g_exception_state;
  uint8_t* const sp = s.resume_sp - 16;
  // The catch code owns what it is handed: a copy with its own reference, so
  // that releasing it never takes the pending value's reference.
  RValue value;
  RValue_Copy(&value, &s.pending_value);
  std::memcpy(sp, &value, sizeof(value));
  s.handler_found = false;
  // The with frames the throw left lie below the handler's stack position
  // (or in runs that have ended): their instance arrays go now.
  VM_WithReleaseUnwound(ctx, s.resume_sp);
  // The handler's frame is the running one again (its arguments lie above it).
  VM_SetArgc(ctx, s.resume_argc);
  // Native frames that a native exception left skipped their pops.
  while (GC_WriteTargetDepth() > s.resume_write_target_depth) GC_PopWriteTarget();
  return sp;
}

void Exception_ThrowFromNative(const ZZKZLException& e) { JS_Throw(&e.value); }

void JS_ThrowReferenceError(const char* message) {
  ValueGuard text;
  RValue_SetString(&text.value, message != nullptr ? message : "");
  ValueGuard error;
  JS_NewError("ReferenceError", &error.value, 1, &text.value);
  JS_Throw(&error.value);
}
