#include "vm/value_services.h"

#include <cstring>

#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/script_object.h"
#include "value/value_hooks.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "vm/debug_link.h"
#include "vm/interpreter.h"
#include "vm/script.h"

namespace {

// Bits of a code object's argument flags that keep a call's locals alive
// after the call.
constexpr uint32_t kKeepLocalsFlags = 3;

// One run of a method's bytecode with its own "Locals" struct. Cleans up on
// every way out, a native exception included.
class ScriptRun {
 public:
  // An accessor run keeps its locals only for flag 2; a plain call for
  // either of flags 1 and 2.
  ScriptRun(const CMethod* method, CCode* code, bool accessor) : code_(code), accessor_(accessor) {
    locals_ = Locals_Create(CodeLoad_State().locals_slot_count);
    if (locals_ != nullptr) {
      if (CScriptObject* statics = method->StaticStruct()) locals_->m_prev = statics;
    }
    profiling_ = Profiler_IsRecording();
    if (profiling_) Profiler_BeginSample(1, code->m_codeIndex);
  }
  ~ScriptRun() {
    if (profiling_) Profiler_EndSample();
    // A padded array left here means the run did not finish normally: the
    // caller's values in it are still the caller's, the rest undefined.
    if (padded_ != nullptr) MemoryManager::Free(padded_);
    const uint32_t keep = code_->m_argFlags & (accessor_ ? CODE_ARGFLAG_KEEP_LOCALS : kKeepLocalsFlags);
    if (locals_ != nullptr && keep == 0) {
      GC_RemoveFromRememberedSets(locals_);
      ScriptObject_Free(locals_, false);
    }
  }
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  // Runs the code with the arguments, padded with undefined up to `length`.
  void Run(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc, RValue* args,
           int32_t length) {
    if (length > argc) {
      padded_ = static_cast<RValue*>(MemoryManager::Alloc(sizeof(RValue) * static_cast<size_t>(length),
                                                          __FILE__, __LINE__, true));
    }
    if (padded_ == nullptr) {
      VM_Execute(code_, self, other, result, locals_, argc, args);
      return;
    }
    if (argc > 0) std::memcpy(padded_, args, sizeof(RValue) * static_cast<size_t>(argc));
    for (int32_t i = argc; i < length; ++i) RValue_SetUndefined(&padded_[i]);
    VM_Execute(code_, self, other, result, locals_, length, padded_);
    // The run wrote the final argument values back into the padded array: the
    // caller's part goes back to the caller (who owns those values), the
    // padding is released.
    if (argc > 0) std::memcpy(args, padded_, sizeof(RValue) * static_cast<size_t>(argc));
    for (int32_t i = argc; i < length; ++i) {
      if (RValue_IsRefKind(padded_[i].kind)) RValue_Free(&padded_[i]);
    }
    MemoryManager::Free(padded_);
    padded_ = nullptr;
  }

 private:
  CCode* code_;
  bool accessor_;
  bool profiling_ = false;
  CScriptObject* locals_ = nullptr;
  RValue* padded_ = nullptr;
};

inline CCode* ScriptCode(const CMethod* method) {
  return method->m_script != nullptr ? method->m_script->m_code : nullptr;
}

}  // namespace

CScriptObject* VM_FunctionStatics(int32_t number) {
  // The game's script at that number, when it has a code object.
  if (CScript* script = Script_Get(number); script != nullptr && script->m_code != nullptr) {
    return CCode_GetStaticStruct(script->m_code);
  }
  for (CCode* code = Code_ListHead(); code != nullptr; code = code->m_next) {
    if (code->m_codeIndex == number) return CCode_GetStaticStruct(code);
  }
  return nullptr;
}

bool VM_RoutineScript(const void* routine, RoutineScript* out) {
  CScript* script = Script_FindByFunction(routine);
  if (script == nullptr) return false;
  out->name = script->m_name;
  out->constructor = script->m_codeIndex < 0;
  out->statics = nullptr;
  if (script->m_code != nullptr) {
    const bool fresh = script->m_code->m_staticStruct == nullptr;
    CScriptObject* statics = CCode_GetStaticStruct(script->m_code);
    if (statics != nullptr && fresh) statics->m_className = script->m_name;
    out->statics = statics;
  }
  return true;
}

bool VM_MethodHasCode(const CMethod* method) { return ScriptCode(method) != nullptr; }

void VM_RunMethodCode(const CMethod* method, CScriptObject* self, CScriptObject* other,
                      RValue* result, int32_t argc, RValue* args, int32_t length, bool accessor) {
  ScriptRun run(method, ScriptCode(method), accessor);
  if (accessor) {
    WriteTargetScope target(self);
    run.Run(self, other, result, argc, args, length);
    return;
  }
  run.Run(self, other, result, argc, args, length);
}
