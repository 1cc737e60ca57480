// The one entry through which events, timeline moments, room creation code,
// the game-end scripts and the global initialisation scripts run a code object,
// the global code table, class prototype objects and a code object's static
// struct.
//
// Code_Execute picks by the code object's kind: kinds 1 and 2 run their
// compiled routine or their bytecode (VM_Execute), kind 3 yields its stored
// constant. The execution switch ("-oldexec" turns it off) makes every run a
// no-op that reports success.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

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

// The execution switch: on at start; "-oldexec" turns it off.
bool Code_ExecutionEnabled();
void Code_SetExecutionEnabled(bool on);

// ---- Class prototypes ---------------------------------------------------------------

// A new class prototype: a plain object with flag 0x01, class name
// "[[Method]]", the standard get-own-property hook and the root Object
// prototype (created on first need) as its prototype; entered in the global
// object container, when one exists, so that it stays alive.
CScriptObject* Prototype_Create();
// The code object's static struct, created with Prototype_Create on first
// request and kept in the code object.
CScriptObject* CCode_GetStaticStruct(CCode* code);
// The code object's source text pointer.
const char* CCode_GetSourceText(const CCode* code);

// The "toString" of method objects: "function", or "function " + the method's
// function name when it has one. `method` may be null.
void JS_Method_ToString(RValue* result, CScriptObject* method);
// The same with the built-in handler signature (self is the method object),
// the routine of the function prototype's "toString" member.
void JS_Method_ToStringHandler(RValue* result, CScriptObject* self, CScriptObject* other,
                               int32_t argc, RValue* args);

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
bool Code_GetArgumentRelative();
void Code_SetArgumentRelative(int32_t value);
