// The member protocol of script structs: the internal methods of ECMAScript
// 5.1 (section 8.12) on top of the variable slots of CScriptObject, and the
// three ways native code invokes a method object (plain, getter, setter).
//
// Member attributes are the flag bits of the member's RValue: 0x01
// enumerable, 0x02 configurable, 0x04 writable; an ordinary store creates a
// member with all three (7).
//
// A member is absent when the get-own-property hook leaves its result unset.
// A member holding undefined is present for JS_GetProperty / JS_HasProperty,
// but JS_CanPut and JS_DefineOwnProperty treat it as absent.
//
// An accessor member is a struct value whose object has object kind 2 (an
// accessor object: member 0 the getter, member 1 the setter, each a method
// object pointer stored with kind 11 or 6, undefined or unset). Every other
// member is a data member.
//
// Hook lookup: an object's effective hook of a sort is the hook of the first
// object of its prototype chain (itself first) that has one; it is always
// called with the object the lookup started from.
//
// Results of the get-own-property hook and of JS_GetProperty are borrowed:
// raw copies of the member (no string reference taken, no barrier).
//
// Status codes of calls and conversions: 0 done, 1 failed, 2 a script
// exception was thrown and its handler is being resumed (a caller that gets 2
// returns 2 at once without a result).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "value/builtin_table.h"
#include "value/convert.h"  // JS_STATUS_* and JS_HINT_*
#include "value/rvalue.h"
#include "value/script_object.h"

// The attributes an ordinary store gives a new member.
constexpr uint32_t JS_ATTRIBUTES_ALL = RVFLAG_ENUMERABLE | RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE;

// ---- Standard hooks -------------------------------------------------------------

// Get-own-property hook: out = raw copy of the member from the slot map, or
// unset (also when the object keeps its members in direct slots only). The
// name is registered as a variable name when it is new.
void JS_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name);
// Define-own-property hook (ECMAScript 5.1 8.12.9 on the attribute bits; the
// descriptor is the value with its flags as attributes). 1 done; refused: 0,
// or 2 with the throw flag. Refusals report nothing.
int JS_DefineOwnProperty(CScriptObject* obj, const char* name, RValue* descriptor, bool throwFlag);
// Delete-property hook: out = bool. Unknown or unset member: true. A member
// without the configurable bit: false (strict: reported first). Otherwise the
// member is released and becomes unset: true.
void JS_DeleteProperty(CScriptObject* obj, RValue* out, const char* name, bool strict);
// Installs the three standard hooks on an object.
void JS_InstallStandardHooks(CScriptObject* obj);

// The effective hooks (null when no object of the chain has one).
GetOwnPropertyHook JS_EffectiveGetOwnProperty(const CScriptObject* obj);
DefineOwnPropertyHook JS_EffectiveDefineOwnProperty(const CScriptObject* obj);
DeletePropertyHook JS_EffectiveDeleteProperty(const CScriptObject* obj);

// ---- Protocol ---------------------------------------------------------------------

// First present member along the chain (raw copy); returns its kind (the
// kind word), out unset when none.
uint32_t JS_GetProperty(CScriptObject* obj, RValue* out, const char* name);
// True when the object or a prototype has the member.
bool JS_HasProperty(CScriptObject* obj, const char* name);
// Whether a store of the member is allowed.
bool JS_CanPut(CScriptObject* obj, const char* name);
// Stores a member when JS_CanPut allows it (silently nothing otherwise): an
// accessor along the chain gets its setter called, else the value is defined
// with attributes 7 (new member) or the member's own attributes.
void JS_PutProperty(CScriptObject* obj, const RValue* value, const char* name);
// Same kind and same value: numbers as doubles (NaN never the same), int32
// and ref values by their low 32 bits, int64 by value, strings by text,
// undefined and null always, structs by identity; every other kind (bool
// included) never.
bool JS_SameValue(const RValue* a, const RValue* b);
// A struct value holding a method object. Kinds outside the plain ones and
// struct report "unhandled type for JS_IsCallable %d".
bool JS_IsCallable(const RValue* v);
// Accessor member: a struct value whose object has object kind 2.
bool JS_IsAccessorMember(const RValue* v);

// ---- Calls --------------------------------------------------------------------------

// Runs a built-in's handler as the interpreter's calls let it read its
// arguments: whatever the count, it reads the arguments it takes. With fewer
// than 16 it is handed 16 cells, the values (moved in, and back to args
// afterwards with what the handler left in them) and then undefined; with
// more, arguments off an RValue's alignment are moved the same way into
// aligned storage.
inline bool JS_ArgumentsAligned(const RValue* args) {
  return (reinterpret_cast<uintptr_t>(args) & (alignof(RValue) - 1)) == 0;
}
void JS_RunBuiltin(BuiltinHandler handler, RValue* result, CScriptObject* self, CScriptObject* other,
                   int32_t argc, RValue* args);

// Runs the method object (anything else: nothing happens, 0). A bound self
// replaces self. A script method is padded with undefined up to its numeric
// "length" member. Returns 2 when an exception handler was found during the
// call, else 0. The result must hold nothing on entry (its old content is
// not released).
int32_t JS_Call(CScriptObject* self, CScriptObject* other, RValue* result, CScriptObject* method,
                int32_t argc, RValue* args);
// JS_Call with other = self when the callee is a struct value holding a
// method object; 1 (nothing called) otherwise.
int32_t JS_CallMethodValue(CScriptObject* self, RValue* result, const RValue* callee, int32_t argc,
                           RValue* args);
// Runs the accessor's getter (slot 0) with no arguments; a getter slot
// holding unset makes the result undefined. 2 when an exception handler was
// found during the call, else 0.
int32_t JS_CallGetter(CScriptObject* self, RValue* result, const RValue* accessor);
// Runs the accessor's setter (slot 1) with the one value. 2 / 0 as above.
int32_t JS_CallSetter(CScriptObject* self, const RValue* value, const RValue* accessor);

// The struct branch of the primitive conversion (ECMAScript 8.12.8): string
// hint tries "toString" then "valueOf" (1 when both fail); number hint tries
// "valueOf" only and gives NaN when it fails. out holds nothing on entry; it
// receives a copy (reference taken) of the primitive. Status 0, 1 or 2.
int32_t JS_DefaultValue(CScriptObject* obj, RValue* out, int32_t hint);

// ---- Accessor objects ---------------------------------------------------------------

// A new accessor object (object kind 2, 2 slots): member 0 the getter's
// method object, member 1 the setter's, each with kind 11 (null when the side
// has no method), with barriers.
CScriptObject* Accessor_Create(CScriptObject* getter, CScriptObject* setter);
// v becomes a struct value of a new accessor object.
void RValue_NewAccessor(RValue* v, CScriptObject* getter, CScriptObject* setter);

// The "[[Call_Cpp_Builtin]]" routine of a native getter or setter method:
// (self, 0, value) — the getter writes its result into value, the setter
// reads the new value from it.
using CppAccessorRoutine = void (*)(CScriptObject* self, int32_t unused, RValue* value);

// ---- Slot maps ------------------------------------------------------------------------

// The value of an id in a slot map, or null.
RValue* VarMap_Find(const CSlotMap* map, int32_t id);

