// The built-in prototypes every struct of the property model starts from:
// the root "Object" prototype with its "toString", plain "Object" structs,
// the Function prototype shared by every method object, native "Function"
// objects, the instanceof test, the text form of a struct (its JSON form is
// the files subsystem's: io/json.h), class prototypes and the static
// struct that belongs to a function index.
//
// The Object, struct and Function prototypes are one global object each,
// created on first need and kept until the collector forgets the globals at
// game end (JS_ForgetPrototypes). Both are collected objects: whenever the
// game's object container exists they are entered in it, so they stay alive
// however a collection runs. Every getter below that hands a prototype out
// re-enters it in a container that was created after the prototype.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "value/builtin_table.h"
#include "value/rvalue.h"

class CMethod;
class CScriptObject;

// ---- The Object prototype ------------------------------------------------------

// A new Object prototype: default slot count, unset new-variable kind, no
// prototype, flag 0x01, class name "Object", object kind 29, the three
// standard hooks, member "toString" = a native "Function" of
// JS_Object_ToString (argument count 0, attributes 6). The caller stores it.
CScriptObject* JS_CreateObjectPrototype();
// The global Object prototype, or null when none was created yet.
CScriptObject* JS_ObjectPrototype();
// The global Object prototype, created (and stored) on first need.
CScriptObject* JS_GetObjectPrototype();
// Replaces the global Object prototype (null forgets it; the object itself
// is left to the collector).
void JS_SetObjectPrototype(CScriptObject* proto);

// out becomes a struct value holding a new plain "Object" struct (prototype
// the Object prototype, flag 0x01, class "Object", object kind 0, the three
// standard hooks); out's old content is not released. Returns the object.
CScriptObject* JS_NewObject(RValue* out);

// ---- The shared struct prototype ----------------------------------------------

// The prototype of the plain script structs that Struct_InitPlain sets up:
// class name "___struct___", object kind 29, no prototype, flag 0x01, the
// get-own-property hook, member "toString" = a native "Function" of
// JS_Object_ToString (attributes 6). Null until first needed.
CScriptObject* JS_StructPrototype();
// The same, created (and stored) on first need.
CScriptObject* JS_GetStructPrototype();

// ---- The Function prototype ----------------------------------------------------

// The prototype of every method object (script functions, native functions,
// methods made from built-ins): class name "[[Method]]", object kind 29, no
// prototype, flag 0x01, the get-own-property hook, member "toString" = a
// native "Function" over JS_Method_ToString (argument count 0, attributes 6).
// Null until it is first needed.
CScriptObject* JS_FunctionPrototype();
// The same, created (and stored) on first need.
CScriptObject* JS_GetFunctionPrototype();

// A new native "Function": a method object whose prototype is the Function
// prototype, flag 0x01, class name "Function", the three standard hooks, the
// given routine as its built-in routine, JS_FunctionHasInstance as its
// has-instance routine and a member "length" = argc (a number, attributes 0).
CMethod* JS_NewCppFunction(BuiltinHandler routine, int32_t argc);

// The instanceof test of native functions: 0 when the value is not a struct
// or the function's prototype member (its member with variable id 0) is not
// on the value's prototype chain; 1 when it is; 2 when that member is not a
// struct.
int32_t JS_FunctionHasInstance(CScriptObject* function, const RValue* value);

// ---- Text form ------------------------------------------------------------------

// The "toString" of structs (built-in routine form): result = a new string
// "{ name : value, ... }" of self's own members (hidden "@@" members left
// out) followed by the property objects its prototypes define; a struct
// already being written on the current path shows the quoted text
// "Warning: recursive struct found". Null self gives "{  }".
void JS_Object_ToString(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);

// ---- Class prototypes ------------------------------------------------------------

// A new class prototype: a plain object with flag 0x01, class name
// "[[Method]]", the standard get-own-property hook and the root Object
// prototype (created on first need) as its prototype; entered in the global
// object container, when one exists, so that it stays alive.
CScriptObject* Prototype_Create();

// The shared prototype of every instance: a class prototype made once with
// Prototype_Create and named "[[Instance]]", kept like the prototypes above
// (in the game's container whenever one exists) until JS_ForgetPrototypes.
CScriptObject* JS_GetInstancePrototype();
// The same without creating it (null before the first instance).
CScriptObject* JS_InstancePrototype();

// ---- Static structs by function index -------------------------------------------

// The static struct of a function index (100000 + n), created when needed and
// cached (a miss is cached as null); null below 100000.
CScriptObject* Function_GetStaticStruct(int32_t function_index);
// Empties and frees the map (the structs are left to their code objects).
void Function_ForgetStaticStructs();

// ---- Life ----------------------------------------------------------------------------

// Forgets the Object, struct and Function prototypes and the class
// prototypes of BindClass (the objects are left to the collector) and
// empties the static-struct map: the collector's game-end step, and the reset
// of tests and restarts when the object table is emptied. The next need
// builds each prototype afresh (and enters it in the new game's container).
void JS_ForgetPrototypes();
// Called as any object is freed or deleted: a prototype freed while no container
// kept it (a collection with no game container) is forgotten, so the next
// need builds it afresh instead of handing out the deleted one.
void JS_PrototypeDeleted(const CScriptObject* obj);
