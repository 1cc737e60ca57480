// The value-type built-ins: the is_* tests, typeof, instanceof and
// is_instanceof. They read one or two argument values, never change them and
// give a bool or string result (or leave the result undefined).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// The number ZZGetReal gives for the value, with error reporting switched off
// for the call: the suppression and pending flags are saved and restored, so
// a value that cannot be converted gives 0 and leaves no error behind.
double RValue_ToRealQuiet(const RValue* v);

// One argument each; the result is a bool.
void F_IsReal(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IsNumeric(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IsBool(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IsArray(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IsString(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IsPtr(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IsUndefined(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_IsInt32(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_IsInt64(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// A struct value holding an object that is not an instance.
void F_IsStruct(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// A struct value holding a method object.
void F_IsMethod(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// VM_IsCallable.
void F_IsCallable(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
// A ref value (any tag).
void F_IsHandle(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Strings: no text, or a text String_ParseNumber cannot read; arrays,
// undefined and structs: true; others: the quiet number is a NaN.
void F_IsNaN(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// The quiet number is an infinity of either sign.
void F_IsInfinity(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);

// A new string with the kind's name (RValue_KindName); unset raises
// "typeof : argument is unset".
void F_Typeof(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// The class name of a struct value's object ("struct" for struct literals,
// "instance", "accessor", "function", "weakref", "global", "<unknown>"), or
// undefined. Exactly one argument, else "too many arguments to instanceof".
void F_Instanceof(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
// (value, constructor): whether the value's prototype chain (plain structs),
// object definition (instances) or kind name (accessor, function, weakref)
// matches the name of the constructor (a method, a built-in index or a
// script index / code index).
void F_IsInstanceof(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
