#include "vm/function_numbers.h"

#include "value/builtin_table.h"
#include "vm/bytecode.h"
#include "vm/extension_calls.h"
#include "vm/script.h"

namespace {

// Largest script number and extension id whose function number still fits a
// signed 32-bit integer.
constexpr int32_t kMaxScriptNumber = 2147383647;
constexpr int32_t kMaxExtensionId = 2146983647;

}  // namespace

int32_t BuiltinFunction_GetArgCount(int32_t number) {
  if (number < vm::kExtensionIdBase) {
    if (number >= vm::kScriptIdBase) return -1;
    const BuiltinFunction* record = BuiltinFunction_Record(number);
    return record != nullptr ? record->argCount : kBuiltinNoFunction;
  }
  int32_t count = 0;
  if (Extension_ArgCount(number - vm::kExtensionIdBase, &count)) return count;
  return kBuiltinNoFunction;
}

bool Function_FindIndex(const char* name, int32_t* number) {
  *number = -1;
  if (name == nullptr || name[0] == '\0') return false;

  const int32_t script = Script_Find(name);
  if (script >= 0 && script <= kMaxScriptNumber) {
    *number = vm::kScriptIdBase + script;
    return true;
  }
  // The first package that declares the name decides, even with an id that
  // has no function number.
  int32_t id = -1;
  if (Extension_FindFunction(name, &id) && id >= 0 && id <= kMaxExtensionId) {
    *number = vm::kExtensionIdBase + id;
    return true;
  }
  const int32_t builtin = BuiltinFunction_Find(name);
  if (builtin >= 0) {
    *number = builtin;
    return true;
  }
  return false;
}
