// The interpreter's side of the value layer's hooks (value/value_hooks.h):
// the static struct of a function number, the script behind a compiled
// routine, and the run of a method's bytecode. The engine puts these, with
// VM_CallMethod, VM_IsCallable, VM_MakeFunctionMethod and Variable_GetName,
// into the value layer's record at start-up.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CMethod;
class CScriptObject;
struct RoutineScript;

// The static struct of function number 100000 + `number`: the game's script
// at that number when it has a code object, else the code object with that
// code index; null when neither exists.
CScriptObject* VM_FunctionStatics(int32_t number);
// The script whose native entry the routine is: its name, a negative code
// index as the constructor flag, and its code object's static struct
// (created on first use and then named after the script). False when no
// script has it.
bool VM_RoutineScript(const void* routine, RoutineScript* script);
// True when the method's script has a code object.
bool VM_MethodHasCode(const CMethod* method);
// One run of the method's bytecode with its own "Locals" struct (its prev
// link the method's static struct), the arguments padded with undefined up
// to `length`. An accessor run has self as the write target and keeps its
// locals only for code argument flag 2; a plain call for either of flags 1
// and 2.
void VM_RunMethodCode(const CMethod* method, CScriptObject* self, CScriptObject* other,
                      RValue* result, int32_t argc, RValue* args, int32_t length, bool accessor);
