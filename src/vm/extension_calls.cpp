/*
 * Forwards extension lookups, argument counts and calls to a replaceable table of function
 * pointers; while an entry is null, its wrapper returns false and leaves the outputs untouched.
 */
#include "vm/extension_calls.h"

namespace {

ExtensionCallHooks g_hooks{};

}  // namespace

// The table is copied, and null empties it.
void VM_SetExtensionCallHooks(const ExtensionCallHooks* hooks) { g_hooks = hooks ? *hooks : ExtensionCallHooks{}; }

bool Extension_FindFunction(const char* name, int32_t* id) {
  return g_hooks.find_by_name != nullptr && g_hooks.find_by_name(name, id);
}

bool Extension_ArgCount(int32_t id, int32_t* count) {
  return g_hooks.arg_count != nullptr && g_hooks.arg_count(id, count);
}

bool Extension_Call(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc,
                    RValue* args, RValue* result) {
  return g_hooks.call != nullptr && g_hooks.call(self, other, id, argc, args, result);
}
