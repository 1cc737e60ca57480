// Struct built-ins: member names and counts, removal of members, iteration
// over a struct's members with a callback, and the static struct (prototype)
// of structs and functions.
//
// Names, counts, removal and struct_foreach walk the target's member map in
// its cell order (the table's order, not the order of creation). Targets are
// read as by the variable built-ins (builtins/variable_functions.h).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// variable_instance_get_names / variable_struct_get_names / struct_get_names
// (target): a new array of the member names; empty when the target
// designates nothing.
void F_VariableStructGetNames(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                              RValue* args);
// variable_instance_names_count / variable_struct_names_count /
// struct_names_count(target): the member count; -1 when the target designates
// nothing.
void F_VariableStructNamesCount(RValue* result, CScriptObject* self, CScriptObject* other,
                                int32_t argc, RValue* args);
// variable_struct_remove / struct_remove(target, name).
void F_VariableStructRemove(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                            RValue* args);
// struct_foreach(struct, function): calls function(name, value) once for
// every member the struct had when the walk began and still has when its turn
// comes. The callback gets its own copies of the name and value, so it may add
// or remove members of the walked struct freely.
void F_StructForeach(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
// static_get(struct or function): the static struct; undefined when none.
void F_StaticGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// static_set(struct, static struct): refuses a chain that leads back to the
// struct ("static_set :: infinite loop detected, unable to set").
void F_StaticSet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
