// The static struct of a function index, cached by index.
#include "core/hash_map.h"
#include "value/code_execute.h"
#include "value/object_prototype.h"
#include "vm/code.h"
#include "vm/script.h"

namespace {

constexpr int32_t kFunctionIndexBase = 100000;

// Function index - 100000 -> static struct (null cached too).
using StaticStructMap = CHashMap<int32_t, CScriptObject*, IntKeyHash>;
StaticStructMap* s_statics = nullptr;

CScriptObject* Lookup(int32_t key) {
  // The game's script at that number, when it has a code object.
  if (CScript* script = Script_Get(key); script != nullptr && script->m_code != nullptr) {
    return CCode_GetStaticStruct(script->m_code);
  }
  for (CCode* code = Code_ListHead(); code != nullptr; code = code->m_next) {
    if (code->m_codeIndex == key) return CCode_GetStaticStruct(code);
  }
  return nullptr;
}

}  // namespace

CScriptObject* Function_GetStaticStruct(int32_t function_index) {
  if (function_index < kFunctionIndexBase) return nullptr;
  if (s_statics == nullptr) s_statics = new StaticStructMap(8);
  const int32_t key = function_index - kFunctionIndexBase;
  if (const auto* hit = s_statics->Find(key)) return hit->value;
  CScriptObject* result = Lookup(key);
  s_statics->Insert(key, result);
  return result;
}

void Function_ForgetStaticStructs() {
  delete s_statics;
  s_statics = nullptr;
}
