// The interpreter's module state (one owner for the current context, the
// argument globals and the switches).
#include "vm/interpreter.h"

#include "vm/code_epoch.h"

namespace vm {

InterpreterState g_interp;

void Interpreter_ResetState() {
  // The execution switch is the code table's (Code_TableReset turns it on).
  const bool execution_off = g_interp.execution_off;
  g_interp = InterpreterState{};
  g_interp.execution_off = execution_off;
}

}  // namespace vm

// The loop's call sites take a callee only while no trace is on (a traced
// call takes the general path, which writes its line): a switch moves the
// code epoch, so every site is filled again.
void VM_SetTrace(bool on) {
  if (vm::g_interp.trace != on) Code_NoteChange();
  vm::g_interp.trace = on;
}
void VM_SetListing(bool on) { vm::g_interp.listing = on; }
