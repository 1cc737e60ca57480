// A new plain script struct (the shared struct prototype, no members yet)
// in a value, for built-ins that answer with a struct.
#pragma once

#include "value/rvalue.h"

class CScriptObject;

// The value becomes the struct; its object, or null (the value undefined)
// when none could be made.
CScriptObject* Struct_NewPlain(RValue* v);
