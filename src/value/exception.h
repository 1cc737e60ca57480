// Script exceptions: try records, the pending exception and its dispatcher,
// the native exception that carries a script value across native frames, the
// exception struct of runtime errors, the "ReferenceError" objects of the
// interpreter and the game's unhandled-exception handler.
//
// Two ways across native frames:
// - inside the interpreter a thrown value becomes the pending value and the
//   dispatcher finds the innermost try handler; it leaves the handler-found
//   flag set, which the interpreter loops test after every instruction (and
//   JS_Call reports as status 2): the loop that owns the handler resumes
//   there, every loop in between ends, and native code in between returns
//   normally;
// - native code (every runtime error once the variable names are loaded)
//   throws ZZKZLException, which the interpreter loops turn back into a script
//   throw when a try block is active (VM_InTryBlock, vm/exception_dispatch.h).
//
// The dispatcher first searches without changing anything and unwinds the
// interpreter frames only when it found a handler. With no handler nothing is
// popped or freed, the handler-found and pending flags are clear again, and
// the value is rethrown natively (an exception struct), reported, or dropped
// (a struct without a text form).
//
// Main thread only; the state lives in exception_state.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "value/rvalue.h"

class CScriptObject;
struct VMExecContext;

// One active try block, linked from the call frame of the function that runs
// it (VMCallFrame::try_record is the head). Positions are distances from the
// top of the stack block, which stay valid when the block grows (growth keeps
// every item's distance from the top).
struct TryRecord {
  TryRecord* next;  // the frame's head before this record
  CScriptObject* self;
  CScriptObject* other;
  int32_t stack_pos;  // the stack just above the hook's arguments
  int32_t catch_offset;    // byte offset of the catch code, -1 for none
  int32_t finally_offset;  // byte offset of the finally code, -1 for none
  int32_t argc;            // the context's argument count at the hook
  int32_t args_pos;        // the context's argument pointer
  int32_t write_target_depth;  // write-target depth at the try, less the hook's own
};

// Frees a frame's chain of try records.
void TryRecord_FreeChain(TryRecord* head);

// The native exception thrown by value; carries one script value (in
// practice an exception struct). It holds no reference of its own: the
// struct is a collected object and no collection runs while it is in flight.
class ZZKZLException : public std::exception {
 public:
  // Copies the value bit for bit.
  explicit ZZKZLException(const RValue& value);
  // The exception struct's "message" (or a string value's text), cut to
  // 1,023 bytes; taken at construction.
  const char* what() const noexcept override { return message_; }

  RValue value;

 private:
  char message_[1024];
};

// The pending exception and the resume registers.
struct ExceptionState {
  RValue pending_value{{0.0}, 0, VALUE_UNDEFINED};  // the thrown value (a reference held)
  bool pending = false;        // a value was thrown and not finished
  bool handler_found = false;  // the pending-unwind flag: a handler waits
  VMExecContext* handler_context = nullptr;
  // Resume registers for the handler's loop.
  uint8_t* resume_sp = nullptr;
  int32_t resume_argc = 0;
  RValue* resume_args = nullptr;
  int32_t resume_write_target_depth = 0;
  // The game's unhandled-exception handler (undefined, or a struct value
  // holding a method).
  RValue unhandled_handler{{0.0}, 0, VALUE_UNDEFINED};
};

namespace vm {
extern ExceptionState g_exception_state;  // owned by exception_state.cpp
}

inline bool Exception_HandlerFound() { return vm::g_exception_state.handler_found; }
inline bool Exception_Pending() { return vm::g_exception_state.pending; }
inline const RValue* Exception_PendingValue() { return &vm::g_exception_state.pending_value; }

// Releases the pending value and the unhandled-exception handler and clears
// every flag (engine restart, tests).
void Exception_ResetState();

// ---- Objects -----------------------------------------------------------------

// out = a new error object: class "Error", no prototype, members "message"
// (the first argument's text, "" without arguments), "name" and "callstack",
// and under id 0 a bare object whose "constructor" is the error object.
void JS_NewError(const char* name, RValue* out, int32_t argc, RValue* args);

// out = a new exception struct (class name "ZZKZLException", its own
// "[[ZZKZLException]]" prototype with "toString") with the members "message",
// "longMessage", "script", "line" and "stacktrace" (attributes 0). Takes the
// `count` texts of `stack` (memory-manager blocks; null entries allowed),
// frees them and clears their entries. `self` is not read.
void Exception_Create(RValue* out, CScriptObject* self, const char* message,
                      const char* long_message, const char* script, int32_t line, char** stack,
                      int32_t count);
// True when the value is a struct whose class name is "ZZKZLException".
bool Exception_IsExceptionStruct(const RValue* value);

// ---- The unhandled exception ---------------------------------------------------

// Called by the outermost native handlers (event dispatch, the main-loop
// turn, game end, start-up, shutdown): runs the game's handler (its result,
// as an integer, is the exit status; later runtime errors become silent) or
// shows the report through Error_Abort as fatal (status 1); stores the status
// in Run_ExitCode and ends the process through Run_EndProcess. Returns the
// status when the process-end hook returns (tests).
int32_t Exception_Unhandled(const RValue* exception);
// The report text of an unhandled value (a new memory-manager text).
char* Exception_UnhandledReport(const RValue* exception);
