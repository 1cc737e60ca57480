// The hidden built-ins of try blocks and throw, and the game's
// unhandled-exception handler built-in. The compiled code calls them by name:
// "@@try_hook@@" (catch offset, finally offset) at try entry,
// "@@try_unhook@@" when the protected code ends, "@@throw@@" (value),
// "@@finish_catch@@" at the end of catch code and "@@finish_finally@@" at the
// end of finally code (its result: the value still pending, if any).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

void F_TryHook(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_TryUnhook(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
void F_Throw(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_FinishCatch(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_FinishFinally(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
// exception_unhandled_handler(function, script index or undefined): installs
// the game's handler; the result is the previous one.
void F_ExceptionUnhandledHandler(RValue* result, CScriptObject* self, CScriptObject* other,
                                 int32_t argc, RValue* args);

// Appends the six records above to the built-in function table (tests that
// need only these; start-up registers them with every other helper through
// VM_RegisterHelperFunctions, vm/helper_functions.h), in the order of the
// helper registration: "@@try_hook@@" (2), "@@try_unhook@@" (0),
// "@@throw@@" (1), "@@finish_catch@@" (0), "@@finish_finally@@" (0), then
// "exception_unhandled_handler" (1).
void TryBuiltins_Register();
