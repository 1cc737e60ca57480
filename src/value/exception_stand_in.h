// Script exceptions as far as the interpreter needs them today.
//
// stand-in: try records are never made (no @@try_hook@@), nothing dispatches
// a thrown value to a handler, and there is no exception struct: the native
// exception carries the error text. A ReferenceError thrown by the
// interpreter is recorded (for tests) and dropped, which is what happens to an
// error object that no try block catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "value/rvalue.h"

class CScriptObject;
struct VMExecContext;

// One active try block (linked from the call frame of the function running it).
struct TryRecord {
  TryRecord* next;
  CScriptObject* self;
  CScriptObject* other;
  int32_t stack_pos;  // distance from the start of the stack block
  int32_t catch_offset;
  int32_t finally_offset;
  int32_t argc;
  int32_t args_pos;  // distance from the start of the stack block
  int32_t write_target_depth;
};

// Frees a frame's chain of try records.
void TryRecord_FreeChain(TryRecord* head);

// The native exception that carries a script value across native frames.
// stand-in: `value` stays undefined (no exception struct yet); the runtime
// error's text travels in `message`.
class ZZKZLException : public std::exception {
 public:
  explicit ZZKZLException(const char* message);
  const char* what() const noexcept override { return message; }

  RValue value;
  char message[1024];
};

// The pending-exception state the interpreter loops test.
struct ExceptionState {
  bool pending = false;        // a value was thrown and not finished
  bool handler_found = false;  // the pending-unwind flag: a handler waits
  VMExecContext* handler_context = nullptr;
  // Resume registers for the handler's loop.
  uint8_t* resume_sp = nullptr;
  int32_t resume_argc = 0;
  RValue* resume_args = nullptr;
  int32_t resume_write_target_depth = 0;
  // Recorded ReferenceErrors (tests read them).
  int32_t reference_error_count = 0;
  char last_reference_error[256] = {};
};

namespace vm {
extern ExceptionState g_exception_state;  // owned by exception_stand_in.cpp
}

inline bool Exception_HandlerFound() { return vm::g_exception_state.handler_found; }
// True when some running frame has a try record with a catch or finally.
// stand-in: no try records exist yet, so always false.
bool VM_InTryBlock();
// Throws a "ReferenceError" with the message. stand-in: recorded and dropped.
void JS_ThrowReferenceError(const char* message);
void Exception_ResetState();
