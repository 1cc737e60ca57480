// Services of the property model, the built-in prototypes and weak references
// that objects call.
// stand-in: the property model (JS_* protocol), the Object prototype and
// CWeakRef are not built yet; these forms do the least the object code needs.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// stand-in: the root Object prototype is built by the built-in prototypes;
// here it is whatever was set (null at start).
CScriptObject* JS_ObjectPrototype();
void JS_SetObjectPrototype(CScriptObject* proto);

// Standard get-own-property hook: raw (borrowed) copy of the member from the
// slot map, or unset.
void JS_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name);
// stand-in: removes the member from the slot map; out = bool true. No
// configurable check yet.
void JS_DeleteProperty(CScriptObject* obj, RValue* out, const char* name, bool strict);
// stand-in: stores a copy of the descriptor without attribute rules; 1.
int JS_DefineOwnProperty(CScriptObject* obj, const char* name, RValue* descriptor, bool throwFlag);
// First present member along the chain (borrowed); returns its kind, out unset
// when none.
uint32_t JS_GetProperty(CScriptObject* obj, RValue* out, const char* name);
// stand-in: calling method objects needs CMethod; calls nothing, result
// undefined, returns 0.
int JS_Call(CScriptObject* self, CScriptObject* other, RValue* result, CScriptObject* method,
            int32_t argc, RValue* args);

// stand-in: CWeakRef::ClearTarget; no weak reference class exists yet, so no
// weak referrer can be registered and this is never reached with one.
void CWeakRef_ClearTarget(CScriptObject* ref);
