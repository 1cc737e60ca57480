// Preparing the script table (binding scripts to code, the function
// prototype, the global initialisation code) and running a script for the
// engine's callers.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/run_flags.h"
#include "value/error.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/bytecode.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "vm/debug_link.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "vm/script_internal.h"

namespace {

using vm::Script_State;
using vm::ScriptState;

// Binds one script; false after reporting a script that has no code.
bool BindScript(int32_t number, CScript* script) {
  const CodeLoadState& load = CodeLoad_State();
  const int32_t index = script->m_codeIndex & 0x7FFFFFFF;
  if (load.compiled_code) {
    script->m_native =
        (load.routines != nullptr && index < load.routine_count) ? &load.routines[index] : nullptr;
    return true;
  }
  if (!load.bytecode_present) {
    const char* name = Script_State().names[number];
    if (name == nullptr) name = "";
    const char* error = Error_LastCompileError();
    const size_t size = (std::strlen(name) + std::strlen(error)) * 2 + 68;
    std::vector<char> text(size);
    std::snprintf(text.data(), size, "COMPILATION ERROR in Script: %s\n%s", name, error);
    Error_Raise("%s", text.data());
    return false;
  }
  delete script->m_code;
  script->m_code = new CCode(script->m_codeIndex);
  return true;
}

void RunGlobalInit() {
  ScriptState& s = Script_State();
  for (int32_t i = 0; i < s.global_codes_count; ++i) delete s.global_codes[i];
  MemoryManager::Free(s.global_codes);
  s.global_codes = nullptr;
  s.global_codes_count = 0;
  if (s.global_init_count <= 0) return;
  s.global_codes = static_cast<CCode**>(MemoryManager::Alloc(
      sizeof(CCode*) * static_cast<size_t>(s.global_init_count), __FILE__, __LINE__, true));
  if (s.global_codes == nullptr) return;
  s.global_codes_count = s.global_init_count;

  CScriptObject* const global = Value_GlobalObject();
  for (int32_t i = 0; i < s.global_init_count; ++i) {
    if (Run_PendingRoomChange == kRoomChangeEndGame) break;
    CCode* code = new CCode(s.global_init[i]);
    s.global_codes[i] = code;
    RValue scratch;
    RValue_SetUndefined(&scratch);
    Code_Execute(global, global, code, &scratch, 0);
    if (RValue_IsRefKind(scratch.kind)) RValue_Free(&scratch);
  }
}

}  // namespace

bool Script_Prepare() {
  ScriptState& s = Script_State();
  // The prototype of function values (the built-in Function prototype), made
  // on the first call.
  JS_GetFunctionPrototype();

  for (int32_t i = 0; i < s.count; ++i) {
    CScript* script = s.scripts[i];
    if (script == nullptr) continue;
    if (!BindScript(i, script)) return false;
  }
  // Told at start-up to wait for the debugger: the link is polled until it
  // withdraws the request and the debugger is connected.
  if (Debug_WaitRequest()) {
    DebugOutputConsole.Output("Waiting for debugger to connect...\n");
    // Each turn of the link's wait pumps the window and waits on the link;
    // the link ends the wait when the window closes or after its bound.
    while (Debug_WaitRequest() || !Debug_Connected()) {
      Debug_Tick();
      if (Debug_State().on_wait_turn != nullptr && !Debug_State().on_wait_turn()) break;
    }
  }
  RunGlobalInit();
  return true;
}

bool Script_Perform(int32_t number, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* result, const ScriptArgumentList* list) {
  vm::InterpreterState& interp = vm::g_interp;
  RValue* const saved_args = interp.arguments;
  const int32_t saved_argc = interp.argc;

  CScript* script = Script_Get(number >= vm::kScriptIdBase ? number - vm::kScriptIdBase : number);
  if (script == nullptr) return false;
  CCode* const code = script->m_code;
  if (code != nullptr &&
      (code->m_native != nullptr || code->m_buffer == nullptr || code->m_buffer->m_size <= 0)) {
    return true;
  }
  if (argc < 0) argc = 0;
  RValue* const args = list != nullptr ? list->args : nullptr;
  if (args == nullptr) argc = 0;

  // Restores the argument globals, and where the running function's
  // arguments are read, on every way out (a script exception too).
  struct Restore {
    RValue* args;
    int32_t argc;
    VMExecContext* live;
    ~Restore() {
      vm::g_interp.arguments = args;
      vm::g_interp.argc = argc;
      vm::g_interp.live = live;
    }
  } restore{saved_args, saved_argc, interp.live};
  interp.arguments = args;
  interp.argc = argc;
  interp.live = nullptr;

  if (code == nullptr) {
    if (script->m_native == nullptr || script->m_native->routine == nullptr) return true;
    std::vector<RValue*> pointers(static_cast<size_t>(argc));
    for (int32_t i = 0; i < argc; ++i) pointers[static_cast<size_t>(i)] = &args[i];
    const auto routine = reinterpret_cast<CompiledRoutine>(script->m_native->routine);
    routine(self, other, result, argc, pointers.data());
    return true;
  }
  Code_Execute(self, other, code, result, self != nullptr ? 1 : 0);
  // The call consumes its arguments.
  for (int32_t i = 0; i < argc; ++i) {
    if (RValue_IsRefKind(args[i].kind)) RValue_Free(&args[i]);
    RValue_SetUndefined(&args[i]);
  }
  return true;
}
