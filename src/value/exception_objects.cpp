// The objects of exceptions: the exception struct that runtime errors throw
// and the "ReferenceError" objects of the interpreter.
#include "core/memory_manager.h"
#include "value/arg_getters.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_hooks.h"

namespace {

constexpr uint32_t kAttributesHidden = RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE;  // 6

// The prototype of one exception struct.
CScriptObject* NewExceptionPrototype() {
  // Built anew for each exception struct, so a change to one prototype does not reach other
  // exceptions.
  CScriptObject* proto = ScriptObject_New(ScriptObject_DefaultSlotCount(),
                                          static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PROTOTYPE);
  proto->m_prototype = nullptr;
  proto->m_flags |= OBJFLAG_EXTENSIBLE;
  proto->m_className = "[[ZZKZLException]]";
  proto->m_getOwnProperty = JS_GetOwnProperty;
  RValue to_string;
  RValue_SetObject(&to_string, JS_NewCppFunction(JS_Object_ToString, 0));
  proto->SetMemberValue("toString", &to_string, kAttributesHidden);
  return proto;
}

}  // namespace

void JS_NewError(const char* name, RValue* out, int32_t argc, RValue* args) {
  CScriptObject* error = JS_NewObject(out);
  error->m_prototype = nullptr;
  error->m_flags |= OBJFLAG_EXTENSIBLE;
  error->m_className = "Error";
  const char* message = argc >= 1 && args != nullptr ? ZZGetString(args, 0) : "";
  error->SetMemberString("message", message);
  error->SetMemberString("name", name != nullptr ? name : "");
  // The hook hands over a text block, which is freed here once the member is set; null counts as
  // an empty call stack.
  char* callstack = Value_Hooks().call_stack_text();
  error->SetMemberString("callstack", callstack != nullptr ? callstack : "");
  MemoryManager::Free(callstack);

  // Member 0: a bare object whose "constructor" is the error object.
  CScriptObject* bare = ScriptObject_New(ScriptObject_DefaultSlotCount(),
                                         static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  CScriptObject* object_proto = JS_GetObjectPrototype();
  bare->m_prototype = object_proto;
  GC_WriteBarrier(bare, object_proto);
  // From here on error and bare refer to each other. The collector finds garbage by marking, so
  // this cycle does not keep the pair alive.
  bare->SetMemberObject("constructor", error, kAttributesHidden);
  RValue* slot = CScriptObject::GetSlotById(error, 0);
  if (slot != nullptr) {
    // The slot is overwritten by hand, so a reference it already holds has to be released first.
    if (RValue_IsRefKind(slot->kind)) RValue_Free(slot);
    RValue_SetObject(slot, bare);
    slot->flags = kAttributesHidden;
    // Slot 0 was written directly, so the collector must be told. Otherwise a collection of the
    // younger generations could overlook that an older error object refers to bare, and sweep it.
    GC_WriteBarrier(error, bare);
  }
}

void Exception_Create(RValue* out, CScriptObject* /*self*/, const char* message,
                      const char* long_message, const char* script, int32_t line, char** stack,
                      int32_t count) {
  CScriptObject* obj = JS_NewObject(nullptr);
  CScriptObject* proto = NewExceptionPrototype();
  obj->m_className = "ZZKZLException";
  obj->m_prototype = proto;
  GC_WriteBarrier(obj, proto);

  obj->SetMemberString("message", message != nullptr ? message : "");
  obj->SetMemberString("longMessage", long_message != nullptr ? long_message : "");
  obj->SetMemberString("script", script != nullptr ? script : "unknown");
  // A double holds every int32_t exactly, so no line number is rounded.
  obj->SetMemberReal("line", static_cast<double>(line));

  if (count > 0 && stack != nullptr) {
    RefArray* array = Array_Create();
    RValue trace;
    RValue_SetArray(&trace, array);
    // When the resize fails, no element is written, but the struct still gets the array and the
    // texts are still freed below.
    if (Array_Resize(array, count)) {
      // From the last text to the first, so the array is sized once.
      for (int32_t i = count - 1; i >= 0; --i) {
        RValue_SetString(&array->pElements[i], stack[i] != nullptr ? stack[i] : "");
      }
    }
    // The texts belong to this function whether or not they reached the array. Clearing each entry
    // keeps the caller from freeing a block twice.
    for (int32_t i = 0; i < count; ++i) {
      MemoryManager::Free(stack[i]);
      stack[i] = nullptr;
    }
    obj->SetMemberValue("stacktrace", &trace, 0);
  } else {
    // Without texts the member is the number 0, not an empty array, so a reader must check its
    // kind before walking it, as Exception_UnhandledReport does.
    obj->SetMemberReal("stacktrace", 0.0);
  }
  // out is written last, when all members are in place.
  RValue_SetObject(out, obj);
}
