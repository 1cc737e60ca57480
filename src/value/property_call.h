// Calling the routines of a property object (internal to element access and
// member lookup).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// Runs the getter with the index (as an int64 argument) into result. The
// target is the bound self, else self; a class prototype target reads
// nothing. Reports "Unable to get property" or "Dynamically bound property
// called with NULL self".
void Property_CallGetter(const RValue* property, RValue* result, CScriptObject* self, int32_t index);
// Runs the setter with (value, index). Reports "Unable to set property" or the
// NULL-self error.
void Property_CallSetter(const RValue* property, const RValue* value, CScriptObject* self, int32_t index);
