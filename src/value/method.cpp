// Method objects, the makers of method values and their "toString".
#include "value/method.h"

#include <cstring>

#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/object_prototype.h"
#include "value/object_table.h"
#include "value/property.h"
#include "value/ref_string.h"
#include "value/value_hooks.h"

namespace {

// The object a struct, accessor or array value refers to, for marking.
CScriptObject* MarkedObject(const RValue* v) {
  // Kinds other than these two give null, which the barrier and mark calls further down receive as
  // it is.
  switch (v->kind & KIND_MASK) {
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      return v->pObj;
    default:
      return nullptr;
  }
}

// Both setters go through here so that no object is stored without its barrier. The old content is
// simply overwritten: these fields hold unset or a collected object, never a counted reference.
void SetObjectValue(CMethod* method, RValue* field, CScriptObject* obj) {
  if (obj == nullptr) {
    RValue_SetUnset(field);
    return;
  }
  RValue_SetObject(field, obj);
  GC_WriteBarrier(method, obj);
}

}  // namespace

CMethod::CMethod() : CScriptObject(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET)) {
  m_objectKind = OBJECT_KIND_METHOD;
  // Both values get a valid kind before the object enters the table, because marking a method
  // reads them through QueueMethodReferences.
  RValue_SetUnset(&m_staticStruct);
  RValue_SetUnset(&m_boundSelf);
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  m_creationCycle = GC_CurrentCycle();
  m_flags = OBJFLAG_EXTENSIBLE | OBJFLAG_METHOD_OBJECT;
  GC_WidenGenerationBounds(m_generation, slot);
  // The prototype is built on the first construction; building it makes one
  // method (its "toString"), which finds the prototype already recorded.
  m_prototype = Method_GetPrototype();
  // The prototype is stored as a bare pointer, so the barrier has to be raised by hand.
  GC_WriteBarrier(this, m_prototype);
}

void CMethod::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
  delete this;
}

// ReleaseHandOff calls this for swept methods. It works out from the type record beforehand that
// it must not delete them, since the object is gone on return.
void CMethod::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void CMethod::SetBoundSelf(CScriptObject* self) { SetObjectValue(this, &m_boundSelf, self); }

CScriptObject* CMethod::BoundSelf() const {
  return (m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT ? m_boundSelf.pObj : nullptr;
}

void CMethod::SetStaticStruct(CScriptObject* statics) { SetObjectValue(this, &m_staticStruct, statics); }

CScriptObject* CMethod::StaticStruct() const {
  return (m_staticStruct.kind & KIND_MASK) == VALUE_OBJECT ? m_staticStruct.pObj : nullptr;
}

void CMethod::CopyMethodFields(const CMethod* src) {
  if (src == nullptr || src == this) return;
  m_script = src->m_script;
  m_builtin = src->m_builtin;
  m_compiled = src->m_compiled;
  // Both values are plain kinds or collected objects: a raw copy owns nothing.
  m_staticStruct = src->m_staticStruct;
  m_boundSelf = src->m_boundSelf;
  // The raw copies bypass SetObjectValue, so each reference taken over needs its own barrier here.
  GC_WriteBarrier(this, MarkedObject(&m_staticStruct));
  GC_WriteBarrier(this, MarkedObject(&m_boundSelf));
  m_constructPrototype = src->m_constructPrototype;
  GC_WriteBarrier(this, m_constructPrototype);
  m_hasInstance = src->m_hasInstance;
  m_construct = src->m_construct;
  // Only the pointer is shared, so the text must outlive both methods.
  m_name = src->m_name;
  // Only the constructor bit follows the source. With own flags 0x05 and a source lacking 0x04,
  // the result is 0x01.
  m_flags = (m_flags & ~OBJFLAG_CONSTRUCTOR) | (src->m_flags & OBJFLAG_CONSTRUCTOR);
}

void CMethod::QueueMethodReferences() {
  GC_PushMark(MarkedObject(&m_staticStruct), false);
  GC_PushMark(MarkedObject(&m_boundSelf), false);
  GC_PushMark(m_constructPrototype, false);
}

CMethod* Method_From(CScriptObject* obj) {
  if (obj == nullptr || obj->m_objectKind != OBJECT_KIND_METHOD) return nullptr;
  // Only the CMethod constructor sets the flag: an object of kind 3 made
  // otherwise is not a method object.
  if ((obj->m_flags & OBJFLAG_METHOD_OBJECT) == 0) return nullptr;
  // The cast checks nothing itself; the kind and flag tests above are what make it valid.
  return static_cast<CMethod*>(obj);
}

CMethod* Method_FromValue(const RValue* v) {
  if (v == nullptr || (v->kind & KIND_MASK) != VALUE_OBJECT) return nullptr;
  return Method_From(v->pObj);
}

// Method objects share the Function prototype of the built-in prototypes.
CScriptObject* Method_GetPrototype() { return JS_GetFunctionPrototype(); }

CMethod* RValue_NewMethod(RValue* v) {
  auto* method = new CMethod();
  RValue_SetObject(v, method);
  return method;
}

CMethod* RValue_NewFunctionMethod(RValue* v, CompiledRoutine routine, CScriptObject* self) {
  CMethod* method = RValue_NewMethod(v);
  // Bound before the early return below, so a routine without a script still gets its self.
  if (self != nullptr) method->SetBoundSelf(self);
  method->m_compiled = routine;
  RoutineScript script;
  // The null test comes first so that the hook is never asked about a null routine. Without a
  // script the method keeps just its routine and bound self, with no name or static struct.
  if (routine == nullptr || !Value_Hooks().routine_script(reinterpret_cast<const void*>(routine), &script)) {
    return method;
  }
  if (script.constructor) method->m_flags |= OBJFLAG_CONSTRUCTOR;
  method->m_name = script.name;
  if (script.statics != nullptr) method->SetStaticStruct(script.statics);
  return method;
}

CMethod* RValue_NewBuiltinMethod(RValue* v, BuiltinHandler routine, CScriptObject* self, const char* name) {
  CMethod* method = RValue_NewMethod(v);
  method->m_builtin = routine;
  method->m_name = name;
  if (self != nullptr) method->SetBoundSelf(self);
  return method;
}

void JS_Method_ToString(RValue* result, CScriptObject* method) {
  const CMethod* m = Method_From(method);
  const char* name = m != nullptr ? m->m_name : nullptr;
  // An object that is not a method ends up here too, through the null name.
  if (name == nullptr || name[0] == '\0') {
    RValue_SetString(result, "function");
    return;
  }
  const size_t length = std::strlen(name);
  // Nine characters for "function " and one for the terminator: the name "foo" needs 3 + 10 = 13
  // bytes.
  char* text = static_cast<char*>(MemoryManager::Alloc(length + 10, __FILE__, __LINE__, true));
  if (text == nullptr) {
    RValue_SetString(result, "function");
    return;
  }
  std::memcpy(text, "function ", 9);
  // The extra byte copies the name's terminator, so the text needs no separate ending.
  std::memcpy(text + 9, name, length + 1);
  RValue_SetString(result, text);
  MemoryManager::Free(text);
}

void JS_Method_ToStringHandler(RValue* result, CScriptObject* self, CScriptObject* /*other*/,
                               int32_t /*argc*/, RValue* /*args*/) {
  // A self that is not a method is accepted and gives the bare word.
  JS_Method_ToString(result, self);
}

// The next CMethod constructed asks for the prototype again; existing methods keep the pointer
// they were given.
void Method_ResetState() { JS_ForgetPrototypes(); }
