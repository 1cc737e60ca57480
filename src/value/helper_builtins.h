// What the hidden built-ins (vm/helper_functions.h) and the try built-ins
// share: the method value of a function index and the global scope struct.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// The method value of a function index as the "method" built-in makes it
// (called with undefined and the index, on self and other); without that
// built-in registered the interpreter's own maker does the same. False (out
// untouched) when the index names no built-in and no script.
bool Helper_MakeMethodValue(int32_t function_index, RValue* out, CScriptObject* self,
                            CScriptObject* other);

// The global scope struct: the global struct itself unless the game loader
// set another one.
CScriptObject* Helper_GlobalScope();
void Helper_SetGlobalScope(CScriptObject* scope);
