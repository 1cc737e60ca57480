// Extension functions as the function table and the call instruction reach
// them: found by name, their declared argument count, and the call. The
// extension subsystem fills the hooks at start-up
// (Extension_InstallCallHooks, ext/extension_binding.h); until then no
// extension function exists.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

struct ExtensionCallHooks {
  // The function of that name that the first package declaring the name
  // declares: true with its id, false when no package declares it.
  bool (*find_by_name)(const char* name, int32_t* id);
  // The declared argument count (-1: any) of the first function with that
  // id: false when none has it.
  bool (*arg_count)(int32_t id, int32_t* count);
  // Calls the function declared under the id: false when none is declared or
  // it has nothing to run, true after a call.
  bool (*call)(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc, RValue* args,
               RValue* result);
};
// Installs the hooks (copied; null, or a null entry: none of that service).
void VM_SetExtensionCallHooks(const ExtensionCallHooks* hooks);

bool Extension_FindFunction(const char* name, int32_t* id);
bool Extension_ArgCount(int32_t id, int32_t* count);
bool Extension_Call(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc,
                    RValue* args, RValue* result);
