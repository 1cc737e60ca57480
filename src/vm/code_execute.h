// The one entry through which events, timeline moments, room creation code,
// the game-end scripts and the global initialisation scripts run a code object,
// the global code table and a code object's static struct.
//
// Code_Execute picks by the code object's kind: kinds 1 and 2 run their
// compiled routine or their bytecode (VM_Execute), kind 3 yields its stored
// constant. The execution switch ("-oldexec" turns it off) makes every run a
// no-op that reports success.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "vm/interpreter.h"

class CCode;
class CScriptObject;

// ---- Running code ---------------------------------------------------------------

// Runs the code (see above); `option` has no effect. Always true.
bool Code_Execute(CScriptObject* self, CScriptObject* other, CCode* code, RValue* result,
                  int32_t option);
// Code_Execute; a false result raises the last compile-error text and clears
// the error-pending flag.
bool Code_ExecuteReport(CScriptObject* self, CScriptObject* other, CCode* code, RValue* result,
                        int32_t option);
// Code_Execute; a false result makes the result the string "ERROR".
bool Code_ExecuteOrError(CScriptObject* self, CScriptObject* other, CCode* code,
                         RValue* result, int32_t option);

// The execution switch: on at start; "-oldexec" turns it off. (Inline: an
// event runner reads it at every event. It lies among the interpreter's
// switches, vm::InterpreterState::execution_off.)
inline bool Code_ExecutionEnabled() { return !vm::g_interp.execution_off; }
inline void Code_SetExecutionEnabled(bool on) { vm::g_interp.execution_off = !on; }

// ---- Static structs ---------------------------------------------------------------

// The code object's static struct, created with Prototype_Create
// (value/object_prototype.h) on first
// request and kept in the code object.
CScriptObject* CCode_GetStaticStruct(CCode* code);
// The code object's source text pointer.
const char* CCode_GetSourceText(const CCode* code);

// ---- The global code table --------------------------------------------------------

// Appends a slot holding a new CCode for `code_index` (when the game data
// carries bytecode or compiled code and the index is not -1; else null);
// returns the slot number, or 0 when the table cannot grow.
int32_t Code_Register(int32_t code_index);
// The code object in a slot, or null outside 0 .. count - 1.
CCode* Code_Get(int32_t slot);
int32_t Code_TableCount();
// Deletes the table's code objects and frees it; the execution switch is
// on again and argument_relative clear (restart, tests).
void Code_TableReset();

// ---- argument_relative ---------------------------------------------------------------

// Whether the argument_relative flag is 1; set it to (value == 1). The event
// dispatcher clears it while an event runs and restores it afterwards.
// (Inline: the dispatcher saves, clears and restores it around every event.)
namespace vm {
extern bool g_argument_relative;  // code_execute.cpp
}  // namespace vm
inline bool Code_GetArgumentRelative() { return vm::g_argument_relative; }
inline void Code_SetArgumentRelative(int32_t value) { vm::g_argument_relative = value == 1; }
