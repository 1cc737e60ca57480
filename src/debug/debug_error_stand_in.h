// What the error path asks of the debugger link.
// stand-in: the debugger link is not built yet: it is connected only when a
// test says so (DebuggerState::connected), the error text is not sent, and
// the call-stack text of error objects is built from the running interpreter
// contexts.
#pragma once

// Debug_Connected (true while the development environment's debugger link is
// up) reads the interpreter's record of the link.
#include "vm/debug_link.h"

// Stores the error text for the debugger, puts the link into its stopped
// state and waits until the game is resumed (Debug_WaitWhilePaused).
void Debug_ReportErrorAndWait(const char* text);
// The current script call stack, one line per interpreter frame (a new
// memory-manager text owned by the caller; never null).
char* Debug_GetCallStackText();
