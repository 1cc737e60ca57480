// Variable access by name: the game's globals, the variables of instances and
// the members of structs, read, tested and written at run time, and the
// access by variable id ("hash").
//
// Every operation resolves the name through the variable-name tables and then
// goes through Variable_GetByIndex / Variable_SetByIndex, so built-in
// instance variables, property hooks and the write barrier behave as in
// compiled code. Reading operations never create an id; writing ones do.
//
// Target (argument 0 of the instance and struct forms): a struct value
// (instances included) is that object; anything else is read as an integer
// and designates instances the way `with` does (self -1, other -2, all -3,
// global -5, an object index, an instance id or an instance ref); the first
// live instance is used, except by the existence test, which tries them all.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// ---- Helpers shared with the struct built-ins ----------------------------------

// The id of a name for reading: the name-to-id map (negative entries count as
// absent), then the built-in variable names; -1 when the name is unknown.
int32_t VarAccess_FindId(const char* name);
// The text of the name argument at index, or null when reading it ran a
// struct's toString that threw to a handler outside: the built-in then stops
// (no member is read, written or removed).
const char* VarAccess_NameArg(const RValue* args, int index);
// The first object the target value designates, or null.
CScriptObject* VarAccess_FirstTarget(const RValue* target, CScriptObject* self, CScriptObject* other);
// Releases what a value owns and leaves it undefined.
inline void VarAccess_Release(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

// ---- Globals ---------------------------------------------------------------------

// variable_global_exists(name): bool.
void F_VariableGlobalExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                            RValue* args);
// variable_global_get(name): the value; undefined when missing or a built-in.
void F_VariableGlobalGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
// variable_global_set(name, value): built-in names are ignored.
void F_VariableGlobalSet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);

// ---- Instances and structs -----------------------------------------------------

// variable_instance_exists / variable_struct_exists / struct_exists(target, name).
void F_VariableStructExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                            RValue* args);
// variable_instance_get / variable_struct_get / struct_get(target, name).
void F_VariableStructGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
// variable_instance_set / variable_struct_set / struct_set(target, name, value).
void F_VariableStructSet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
// variable_struct_set_pre(target, name, value): returns the value written.
void F_VariableStructSetPre(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                            RValue* args);
// variable_struct_set_post(target, name, value): returns the value it held.
void F_VariableStructSetPost(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args);

// ---- Access by id ----------------------------------------------------------------

// variable_get_hash(name): the id (created when new); -1 for "@@Dispose@@".
void F_VariableGetHash(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
// struct_get_from_hash(target, id): undefined when it cannot be read.
void F_StructGetFromHash(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
// struct_set_from_hash(target, id, value).
void F_StructSetFromHash(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
