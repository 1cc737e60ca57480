// The method built-ins: making method values from function indices and
// methods (bound to an instance or a struct, unbound ones cached), asking a
// method for its function index and its bound self, calling a function with
// the elements of an array, the weak-reference built-ins and the placeholder
// zzAsm.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// The function index of a method value: a built-in method gives the index of
// the last built-in with its routine, a script method 100000 + the last
// script number that runs it; -1 when nothing matches or v is no method.
int32_t Method_GetFunctionIndex(const RValue* v);

// method(self, function): self is undefined, a struct or an instance id;
// function a method value or a function index.
void F_Method(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
              RValue* args);
// method_get_index(m): the function index, or undefined for a non-method.
void F_MethodGetIndex(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);
// method_get_self(m): the bound instance's id, the bound struct, or undefined.
void F_MethodGetSelf(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
// method_call(function, array, [offset], [length]).
void F_MethodCall(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
// weak_ref_create(struct).
void F_WeakRefCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
// weak_ref_alive(weak reference): bool, or undefined for anything else.
void F_WeakRefAlive(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
// weak_ref_any_alive(array, [offset], [length]).
void F_WeakRefAnyAlive(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
// zzAsm(text): reads its argument and does nothing else.
void F_ZzAsm(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
             RValue* args);
