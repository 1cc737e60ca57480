// The instruction handlers and the fixed 32-entry table by handler number.
//
// Every handler has the VMHandler signature (code.h): it receives the
// instruction word, the stack pointer, the address of the word after the
// instruction word and the execution context, and returns the new stack
// pointer. Handlers that change the flow (branches, returns) set pc and the
// instruction index together (VM_SetPc).
#pragma once

#include <cstdint>

#include "vm/code.h"

// The function type of a handler; `VMHandlerFn Name;` declares one.
using VMHandlerFn = uint8_t*(uint32_t word, uint8_t* sp, const uint8_t* operand,
                             VMExecContext* ctx);

// Push and pop (push_constant.cpp, push_variable.cpp, push_short.cpp, pop.cpp).
VMHandlerFn Push;
VMHandlerFn DoPushLocal;
VMHandlerFn DoPushGlobal;
VMHandlerFn DoPushBuiltin;
VMHandlerFn DoPushI;
// push.v of argument0 .. argument15 (built-in scope) or of an argument slot,
// without an index: the plain value is copied; anything else goes to Push.
VMHandlerFn DoPushArgument;
VMHandlerFn Pop;
VMHandlerFn DoPopNull;
VMHandlerFn DoPopLocalFast;

// Returns (interpreter_frames.cpp).
VMHandlerFn DoRet;
VMHandlerFn DoExit;

// Branches (branch.cpp).
VMHandlerFn DoBranch;
VMHandlerFn DoBranchTrue;
VMHandlerFn DoBranchFalse;

// Operators: typed mode by the stated stack types, dynamic mode by the mode
// field (typed_ops.cpp: add, sub and set with their fast forms, and the fast
// int-to-variable conversion; ops_*.cpp: the rest).
VMHandlerFn DoConv;
VMHandlerFn DoConvIntToVar;
VMHandlerFn DoAdd;
VMHandlerFn DoSub;
VMHandlerFn DoSet;
VMHandlerFn DoMul;
VMHandlerFn DoDiv;
VMHandlerFn DoRem;
VMHandlerFn DoMod;
VMHandlerFn DoAnd;
VMHandlerFn DoOr;
VMHandlerFn DoXor;
VMHandlerFn DoNeg;
VMHandlerFn DoNot;
VMHandlerFn DoShl;
VMHandlerFn DoShr;

// Calls (calls.cpp): the generic call handler and the two fast forms that
// preparation picks for calls by constant id.
VMHandlerFn DoCall;
VMHandlerFn DoCallBuiltin;
VMHandlerFn DoCallScriptIndex;

// dup (dup.cpp), with-blocks (with_block.cpp) and every word with opcode
// byte 0xFF, the extended instructions and the breakpoint (extended.cpp).
VMHandlerFn DoDup;
VMHandlerFn DoPushEnv;
VMHandlerFn DoPopEnv;
VMHandlerFn DoBreak;

namespace vm {

// The handler of an instruction that preparation found malformed (its
// operand or branch target lies outside the code): raises the interpreter
// error and ends the code.
VMHandlerFn DoMalformed;

// The fixed table by handler number (bits 24-28 of the word).
extern const VMHandler kHandlerTable[32];

}  // namespace vm

// Turns the typed stack item at sp into a value: 0 double, 1 float, 2 int, 3
// int64 (as a double), 4 bool, 5 the 16 bytes, 6 string (the reference moves),
// 9 undefined. Returns the stack pointer past the item (unchanged for a type
// that takes no room; dest is then left alone, except for 9).
uint8_t* VM_PopToValue(RValue* dest, uint32_t type, uint8_t* sp);

// For native callers: reads variable `id` of a target (-3 all, an object
// index, an instance id) with Variable_GetFromTarget and reports a failed
// read as a runtime error. Returns whether the read succeeded.
bool VM_GetTargetVariable(int32_t target, int32_t id, int32_t array_index, RValue* result);
