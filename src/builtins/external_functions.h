// The external-call built-ins: a game binds a function of a native library by
// name (external_define), calls it with script values (external_call) and
// releases the library (external_free). The function table, the library
// lookup and the typed calls belong to the native-function table
// (ext/native_functions.h). None of the three works in live-wallpaper mode.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// external_define(library, function, convention, result kind, n, kind 1, ...,
// kind n): the function id. The calling convention is read and not used (one
// convention serves on this platform). Kind 1 is a text, any other kind a
// number; result kind 1 a text. Raises "Wrong number of arguments to
// external_define()", "DLL functions can have at most 16 arguments", "DLL
// functions with more than 4 arguments cannot have string arguments" and,
// when the library or the function cannot be bound, "Error defining an
// external function." (the result is then -1).
void F_ExternalDefine(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);
// external_call(id, arguments...): the function's result; -1 for a negative
// id, without a call.
void F_ExternalCall(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
// external_free(library): releases the library defined under that name.
void F_ExternalFree(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
