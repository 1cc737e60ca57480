// Throwing a script value and dispatching it to the innermost try handler of
// the running interpreter frames (the search and the unwinding walk the call
// frames, so they live with the interpreter).
#pragma once

#include <cstdint>

#include "value/exception.h"
#include "value/rvalue.h"

struct VMExecContext;

// Makes a copy of the value pending (reference taken) and dispatches it.
void JS_Throw(const RValue* value);
// Finds the innermost try handler for the pending value and unwinds to it;
// with none, rethrows an exception struct as ZZKZLException, reports other
// values through Error_Raise, or drops a value without text.
void JS_DispatchException();
// Throws a new "ReferenceError" error object with the message.
void JS_ThrowReferenceError(const char* message);
// True when some running frame has a try record with a catch or finally.
bool VM_InTryBlock();

// For the interpreter loops: the stack pointer of the handler's loop when it
// resumes (the pending value pushed at the record's position), with the
// flag cleared and the argument registers restored (context and globals).
uint8_t* Exception_ResumeAtHandler(VMExecContext* ctx);
// For the interpreter loops: a ZZKZLException caught while a try block is
// active becomes a script throw of its value.
void Exception_ThrowFromNative(const ZZKZLException& e);

