// The interpreter's module state (one owner for the current context, the
// argument globals and the switches).
#include "vm/interpreter.h"

namespace vm {

InterpreterState g_interp;

void Interpreter_ResetState() {
  // The execution switch is the code table's (Code_TableReset turns it on).
  const bool execution_off = g_interp.execution_off;
  g_interp = InterpreterState{};
  g_interp.execution_off = execution_off;
}

}  // namespace vm

void VM_SetTrace(bool on) { vm::g_interp.trace = on; }
void VM_SetListing(bool on) { vm::g_interp.listing = on; }
