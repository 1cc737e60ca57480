// The hidden built-ins the compiler of the scripting language calls for its
// constructs (struct and array literals, new, self / other / global, try
// blocks, throw, typeof, instanceof, delete, constructor inheritance), named
// between "@@" marks so that no script can name them, plus a few plain-named
// test helpers. They are ordinary records of the built-in function table.
//
// Argument orders the handlers expect: the constructor first, then its
// arguments (@@NewZAVObject@@, @@new@@); the function before the value
// (@@instanceof@@); the setter before the getter (@@NewProperty@@); name
// before value in each pair (@@NewObject@@).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// Appends the 27 records to the built-in function table, in this order:
// @@NewZAVObject@@ (0), @@NewZAVArray@@ (0), @@This@@ (0), @@Global@@ (0),
// @@try_hook@@ (2), @@try_unhook@@ (0), @@throw@@ (1), @@finish_catch@@ (0),
// @@finish_finally@@ (0), $PRINT (1), $FAIL (1), $ERROR (1), ERROR (1),
// testFailed (1), @@typeof@@ (1), @@new@@ (1), @@delete@@ (1),
// exception_unhandled_handler (1), @@instanceof@@ (2), @@Null@@ (0),
// @@NullObject@@ (0), @@Other@@ (0), @@GetInstance@@ (1), @@GlobalScope@@ (0),
// @@NewObject@@ (0), @@NewProperty@@ (0), @@CopyStatic@@ (1).
void VM_RegisterHelperFunctions();

// ---- Handlers (built-in signature) ------------------------------------------------

// Constructor call: result = a new plain "Object" struct whose prototype is
// the constructor's construction prototype (its static struct when it has
// none), on which the constructor runs with the remaining arguments.
void F_NewZAVObject(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
// Array literal of the arguments.
void F_NewZAVArray(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_This(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Global(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_Other(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_GlobalScope(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_Null(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_NullObject(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
// Writes the argument's text to the debug output console as it is.
void F_Print(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// A runtime error whose message is the argument's text ($FAIL, $ERROR, ERROR,
// testFailed).
void F_Fail(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Construction through a method's construct routine.
void F_New(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Releases the argument in place (it becomes undefined); result undefined.
void F_Delete(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// instanceof (function, value): a bool result.
void F_InstanceOf(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
// The first instance of a target (object index, instance id or scope) as a
// struct value, or a struct value with no object.
void F_GetInstance(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
// Struct literal from (name, value) pairs.
void F_NewObject(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
// Accessor object from (setter, getter).
void F_NewProperty(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
// Links a parent constructor's static struct (script index, with or without
// the 100000 offset) under self's prototype.
void F_CopyStatic(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
