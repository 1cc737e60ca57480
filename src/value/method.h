// Method objects: the object behind every function value of the scripting
// language (object kind 3).
//
// A method runs one of three things, tried in this order by JS_Call
// (property.h): a script (bytecode, through its code object), a built-in
// routine (the built-in function signature), or a compiled entry (the
// compiled-code signature). Optionally it is bound to a self struct or
// instance, which then replaces the caller's self in every call.
//
// Life: always made with operator new and this constructor (never recycled
// through a free list); the constructor enters the object in the object table
// in the allocation generation. Marking a method also queues its static
// struct, its bound self and its construction prototype.
#pragma once

#include <cstdint>

#include "value/builtin_table.h"
#include "value/rvalue.h"
#include "value/script_object.h"

class CScript;
struct GCDeferredList;

// The instanceof test of a function object: (function object, value) ->
// 0 no, 1 yes, 2 a script exception is pending.
using HasInstanceRoutine = int32_t (*)(CScriptObject* function, const RValue* value);

class CMethod : public CScriptObject {
 public:
  // Default slot count, unset new-variable kind, object kind 3, every routine
  // and pointer null, static struct and bound self unset, prototype = the
  // shared method prototype (Method_GetPrototype); entered in the object
  // table with the allocation generation.
  CMethod();
  ~CMethod() override = default;

  // ClearWeakRefs, FreeVariables (keep map), then deletes the object.
  void Release(bool keepMap) override;
  // FreeVariables (keep map, deferred list), then deletes the object.
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  // Binds the method to an object (a struct value of it, flags 0, and the
  // write barrier from the method to the object); null unbinds (unset).
  void SetBoundSelf(CScriptObject* self);
  // The bound object, or null when the bound self is not a struct value.
  CScriptObject* BoundSelf() const;
  // The static struct (a struct value with barrier); null clears it (unset).
  void SetStaticStruct(CScriptObject* statics);
  CScriptObject* StaticStruct() const;
  // Copies every method field of another method (script, routines, static
  // struct, bound self, construction prototype, has-instance and construct
  // routines, name) and its constructor flag, with barriers.
  void CopyMethodFields(const CMethod* src);

  // Queues the static struct, bound self and construction prototype on the
  // collector's mark stack (called by CScriptObject::Mark for kind 3).
  void QueueMethodReferences();

  // ---- Fields, in declaration order ----------------------------------------
  CScript* m_script = nullptr;               // bytecode function; null for native methods
  BuiltinHandler m_builtin = nullptr;        // native routine (built-in signature)
  CompiledRoutine m_compiled = nullptr;      // compiled script entry
  RValue m_staticStruct;                     // unset, or a struct value
  RValue m_boundSelf;                        // unset, or a struct value (kind 6)
  CScriptObject* m_constructPrototype = nullptr;  // given to structs it constructs
  HasInstanceRoutine m_hasInstance = nullptr;
  BuiltinHandler m_construct = nullptr;      // called by the construction built-in
  const char* m_name = nullptr;              // not owned
};

// The method object an object is, or null when it is not one (kind 3 and
// built by the CMethod constructor).
CMethod* Method_From(CScriptObject* obj);
// The method object a value holds (a struct value of a method), or null.
CMethod* Method_FromValue(const RValue* v);

// The shared prototype of method objects: the Function prototype of the
// built-in prototypes (JS_GetFunctionPrototype, value/object_prototype.h),
// built on first call: class name "[[Method]]", object kind 29, no
// prototype, flag 0x01, the standard get-own-property hook, member
// "toString" (flags 6) = a native function that writes "function" and the
// function's name.
CScriptObject* Method_GetPrototype();

// ---- Value makers -------------------------------------------------------------

// v becomes a struct value (flags 0) of a new empty method object; the old
// content is not released. Returns the method.
CMethod* RValue_NewMethod(RValue* v);
// v becomes a struct value of a new method for a compiled routine, bound to
// self when self is not null (with the write barrier). When a script of the
// script table has that routine as its native entry, the method's static
// struct is the script's static struct (created on first use, named after the
// script) and a negative code index sets the constructor flag 0x04.
CMethod* RValue_NewFunctionMethod(RValue* v, CompiledRoutine routine, CScriptObject* self);
// v becomes a struct value of a new method over a built-in routine, bound to
// self when self is not null. `name` (static text, may be null) is the
// function's name.
CMethod* RValue_NewBuiltinMethod(RValue* v, BuiltinHandler routine, CScriptObject* self,
                                 const char* name);

// The "toString" of method objects: "function", or "function " + the method's
// function name when it has one. `method` may be null.
void JS_Method_ToString(RValue* result, CScriptObject* method);
// The same with the built-in handler signature (self is the method object),
// the routine of the function prototype's "toString" member.
void JS_Method_ToStringHandler(RValue* result, CScriptObject* self, CScriptObject* other,
                               int32_t argc, RValue* args);

// Forgets the shared prototypes (JS_ForgetPrototypes; they live in the
// object table, which the caller resets or frees separately). Tests and
// engine restarts.
void Method_ResetState();
