// Calls: the call instruction and the native entries for calling functions.
//
// A built-in or extension function runs at once on the native stack and its
// result replaces the arguments on the interpreter stack. A script or a
// bytecode method does not recurse: DoCallScript pushes a VMCallFrame under
// the arguments and switches the context to the callee, whose return (DoRet,
// DoExit) later puts the result in place of the arguments.
//
// Stack at a call (argument count n in the immediate): argument 0 at the
// stack pointer, argument n - 1 highest, each a 16-byte value. call.i takes
// the function id from its operand; call.v finds the callee value on top and
// the self value for the call below it, then the arguments.
//
// The handlers themselves (DoCall, DoCallBuiltin, DoCallScriptIndex) are
// declared with the others in handlers.h.
#pragma once

#include <cstdint>

#include "value/builtin_table.h"
#include "value/rvalue.h"

class CScript;
class CScriptObject;
struct VMExecContext;

// Pushes the callee's frame below the n arguments at `args` and switches the
// context to script s; returns the new stack pointer (the frame's address).
// Arguments below the callee's declared count are padded with undefined (the
// arguments move down). A null script raises "call to non-existent script\n"
// and a script without bytecode leaves its arguments released and one
// undefined in their place; both return the stack pointer to continue with.
// `locals`, when given, is the callee's locals struct (borrowed).
uint8_t* DoCallScript(CScript* script, int32_t argc, uint8_t* args, VMExecContext* ctx,
                      CScriptObject* locals);

// Calls a method or function value from native code with an array of
// pointers to the argument values. The result is released first and receives
// the callee's result.
RValue* VM_CallMethod(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
                      const RValue* callee, RValue** args);

// True for a method object value, or a number, int32, int64, bool or script
// reference whose integer names an existing built-in or script.
bool VM_IsCallable(const RValue* value);

// The function value for a function index: a method over the built-in's
// handler (named after it), or a method over script index - 100000 (named
// after the script; a constructor when its code index has the top bit). False
// (v untouched) when the index names neither.
bool VM_MakeFunctionMethod(int32_t function_index, RValue* v);

// Native callers that hold arrays of pointers to argument values:
// built-in `index` (arguments copied, result cleared to undefined, the running
// built-in recorded around the call); false when no such built-in.
bool VM_CallBuiltinByIndex(int32_t index, CScriptObject* self, CScriptObject* other,
                           RValue* result, int32_t argc, RValue** args);
// Extension function number (above 500000).
bool VM_CallExtension(int32_t number, CScriptObject* self, CScriptObject* other,
                      RValue* result, int32_t argc, RValue** args);
// Script function id: its compiled routine, or its bytecode through
// VM_Execute. False when no such script.
bool VM_CallScriptById(int32_t function_id, CScriptObject* self, CScriptObject* other,
                       RValue* result, int32_t argc, RValue** args);

// A built-in handler that runs a script with arguments of its own call
// (script_execute) asks the running loop to make that call instead: the
// script entered, as a direct call of it with args[first] .. args[argc - 1]
// would be, in the loop that runs the built-in's call, with no interpreter
// entry of its own. Taken (true) only when `handler` runs for the loop's
// call.i of a built-in whose handler it is, with `args` that call's
// arguments on the interpreter stack; no debugger, profiler, trace, listing
// or execution switch is on; and the script has bytecode, no compiled
// routine and no static struct. The handler then returns at once, leaving
// *result alone: when it is back the loop releases args[0] .. args[first -
// 1] and enters the script with the caller's self and other, and its
// return value (undefined when it ends without one) replaces the call's
// arguments. False: nothing changed, and the handler runs the script
// itself (Script_Perform).
bool VM_EnterScriptFromBuiltin(BuiltinHandler handler, const RValue* args, int32_t script_number,
                               int32_t first);

// Names the handler of the built-in that, for a first argument that is a
// whole number equal to a script's function id (100000 + its number),
// calls that script with its other arguments, the caller's self and other,
// and gives its result (script_execute). The interpreter's loop makes such
// a call of a bytecode script itself, as a direct call of the script,
// without running the handler. Null: none. The engine sets it at start-up.
void VM_SetScriptCallBuiltin(BuiltinHandler handler);
BuiltinHandler VM_ScriptCallBuiltin();

// The tolerant-reference switch (debug_event "VMBadRefsIgnore" sets it,
// "VMBadRefsCrash" clears it): while set, calling a value that is no function
// reports nothing.
bool VM_TolerantReferences();
void VM_SetTolerantReferences(bool on);

namespace vm {
// The tag of script references (ref values naming a script).
constexpr uint32_t kScriptRefTag = 0x01000006u;
}  // namespace vm
