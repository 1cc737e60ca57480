// The interpreter's fatal error.
//
// VM_Error formats the message (1,024 bytes at most) and reports it as the
// runtime error reporter does: once the game's variable names are loaded
// (Variable_NameMapExists) the error is thrown as ZZKZLException, which the
// script may catch and which otherwise leaves VM_Execute; before that the
// report is fatal and the process ends with exit status -1.
//
// Tests never end the process: tools/gamekit's loader-state helper creates the
// name tables, so every interpreter error reaches the test as a
// ZZKZLException carrying the text. A test that wants to see the instruction
// finish after an error installs a recording hook (VM_SetErrorHook): the hook
// receives the text, and when it returns the running code ends at once (pc =
// code length, call depth 0), as when errors are suppressed; every handler
// still returns a consistent stack pointer.
#pragma once

struct VMExecContext;

void VM_Error(VMExecContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives the formatted message in place of the report; may throw.
using VMErrorHook = void (*)(VMExecContext* ctx, const char* message);
// Installs a hook (null: none); returns the previous one.
VMErrorHook VM_SetErrorHook(VMErrorHook hook);
