// The static struct of a function index, cached by index (the interpreter
// finds it: ValueHooks::function_statics).
#include "core/hash_map.h"
#include "value/object_prototype.h"
#include "value/value_hooks.h"

namespace {

constexpr int32_t kFunctionIndexBase = 100000;

// Function index - 100000 -> static struct (null cached too).
using StaticStructMap = CHashMap<int32_t, CScriptObject*, IntKeyHash>;
StaticStructMap* s_statics = nullptr;

}  // namespace

CScriptObject* Function_GetStaticStruct(int32_t function_index) {
  if (function_index < kFunctionIndexBase) return nullptr;
  if (s_statics == nullptr) s_statics = new StaticStructMap(8);
  const int32_t key = function_index - kFunctionIndexBase;
  if (const auto* hit = s_statics->Find(key)) return hit->value;
  CScriptObject* result = Value_Hooks().function_statics(key);
  s_statics->Insert(key, result);
  return result;
}

void Function_ForgetStaticStructs() {
  delete s_statics;
  s_statics = nullptr;
}
