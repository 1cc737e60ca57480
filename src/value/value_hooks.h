// The services the value layer asks of the layers above it, in one record:
// the interpreter (calling function values, running a method's bytecode, the
// names of variable ids, the scripts behind function numbers and compiled
// routines), the world (an instance's id, the clean-up of an instance that
// leaves the object container), the debugger link and the input state of the
// error path.
//
// The engine fills the record at start-up from the subsystems that own the
// services (engine/layer_hooks.cpp). Until then every service answers as if
// no game were loaded: nothing can be called or run, ids have no names, no
// script exists, instances need nothing, no debugger is connected, and a
// runtime error takes the fatal abort path (Error_Abort) with its message.
//
// (The variable-name resolvers and the global object, which the interpreter's
// tables set and reset with themselves, are value_links.h's.)
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CMethod;
class CScriptObject;

// The script whose native entry a compiled routine is.
struct RoutineScript {
  const char* name = nullptr;
  // A constructor (a negative code index).
  bool constructor = false;
  // The script's static struct (created on first use and named after the
  // script), or null when the script has no code object.
  CScriptObject* statics = nullptr;
};

struct ValueHooks {
  // ---- The interpreter ----------------------------------------------------------
  // Calls a method or function value with an array of pointers to the
  // arguments; the result is released first and receives the callee's result
  // (VM_CallMethod, vm/calls.h).
  RValue* (*call_method)(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
                         const RValue* callee, RValue** args);
  // A method object value, or a number naming a built-in or a script
  // (VM_IsCallable).
  bool (*is_callable)(const RValue* value);
  // The function value of a function index (VM_MakeFunctionMethod).
  bool (*make_function_method)(int32_t function_index, RValue* v);
  // True when a script has that function number (100000 and up).
  bool (*script_exists)(int32_t function_index);
  // The name of a variable id (Variable_GetName, vm/variable_names.h); may be
  // null.
  const char* (*variable_name)(int32_t id);
  // The static struct of function number 100000 + `number`: the script's
  // when it has a code object, else that of the code with that code index;
  // null when neither exists.
  CScriptObject* (*function_statics)(int32_t number);
  // The script that has the routine as its native entry: false when none.
  bool (*routine_script)(const void* routine, RoutineScript* script);
  // True when the method runs a script's bytecode.
  bool (*method_has_code)(const CMethod* method);
  // Runs the method's bytecode with its own locals struct, the arguments
  // padded with undefined up to `length` (-1: no padding). An accessor run
  // keeps its locals by the accessor's rule and runs with self as the write
  // target.
  void (*run_method_code)(const CMethod* method, CScriptObject* self, CScriptObject* other,
                          RValue* result, int32_t argc, RValue* args, int32_t length, bool accessor);

  // ---- The world -----------------------------------------------------------------
  // The id of an instance (an object of kind OBJECT_KIND_INSTANCE).
  int32_t (*instance_id)(const CScriptObject* instance);
  // What an instance needs before it leaves the object container (its physics
  // body goes).
  void (*instance_leaving)(CScriptObject* instance);

  // ---- The error path ----------------------------------------------------------
  // Builds the full text of a runtime error (what was running, the message,
  // the call stack) and throws it as the script exception or aborts
  // (Error_ShowRuntime, vm/error_report.cpp, which reads the interpreter's
  // frames). Error_RaiseV hands every main-thread message to it.
  void (*report_runtime_error)(const char* message);
  // Clears every keyboard, mouse and virtual-key state.
  void (*clear_input)();
  // True while the development environment's debugger link is up.
  bool (*debugger_connected)();
  // Hands the error text to the debugger and waits until the game resumes.
  void (*debugger_report_error)(const char* text);
  // The current script call stack, one line per interpreter frame (a new
  // memory-manager text the caller frees), or null.
  char* (*call_stack_text)();
};

// Installs the record (copied; null, or a null entry, gives the default of
// that service).
void Value_InstallHooks(const ValueHooks* hooks);
// The record in use; every entry is set.
const ValueHooks& Value_Hooks();
