// Struct member names, counts, removal, iteration and static structs.
#include "builtins/struct_functions.h"

#include <vector>

#include "builtins/variable_functions.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_cell_pool.h"
#include "vm/variable_names.h"

namespace {

// Prototype chains are short; the bound only stops a chain that loops.
constexpr int kMaxChain = 100000;

// Names given to ids without a name begin with this and are left out.
inline bool IsListedName(const char* name) {
  return name != nullptr && !(name[0] == '<' && name[1] == 'u');
}

// Releases the values of a callback's argument list and its result however
// the call ends (a script exception unwinds through here).
struct CallValues {
  RValue args[2];
  RValue result;
  CallValues() {
    RValue_SetUndefined(&args[0]);
    RValue_SetUndefined(&args[1]);
    RValue_SetUndefined(&result);
  }
  ~CallValues() {
    VarAccess_Release(&args[0]);
    VarAccess_Release(&args[1]);
    VarAccess_Release(&result);
  }
  CallValues(const CallValues&) = delete;
  CallValues& operator=(const CallValues&) = delete;
};

}  // namespace

void F_VariableStructGetNames(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                              RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CScriptObject* obj = VarAccess_FirstTarget(&args[0], self, other);
  RefArray* array = Array_Create();
  if (array == nullptr) return;
  Array_StampCreator(array);
  RValue_SetArray(result, array);
  if (obj == nullptr || obj->m_slotMap == nullptr) return;
  const CSlotMap* map = obj->m_slotMap;
  std::vector<const char*> names;
  names.reserve(map->count);
  for (uint32_t i = 0; i < map->SlotCount(); ++i) {
    if (!map->IsUsedAt(i)) continue;
    const char* name = Variable_GetName(map->KeyAt(i));
    if (IsListedName(name)) names.push_back(name);
  }
  if (names.empty() || !Array_Resize(array, static_cast<int32_t>(names.size()))) return;
  for (size_t i = 0; i < names.size(); ++i) {
    RValue* slot = Array_ElementAt(array, static_cast<int32_t>(i));
    slot->flags = 0;
    RValue_InitString(slot, names[i]);
  }
}

void F_VariableStructNamesCount(RValue* result, CScriptObject* self, CScriptObject* other,
                                int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CScriptObject* obj = VarAccess_FirstTarget(&args[0], self, other);
  if (obj == nullptr) {
    RValue_SetReal(result, -1.0);
    return;
  }
  RValue_SetReal(result, obj->m_slotMap != nullptr ? static_cast<double>(obj->m_slotMap->count) : 0.0);
}

void F_VariableStructRemove(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // The name first: its toString is script code, which may change or end
  // what the target designates.
  const char* name = VarAccess_NameArg(args, 1);
  if (name == nullptr) return;
  CScriptObject* obj = VarAccess_FirstTarget(&args[0], self, other);
  const int32_t id = VarAccess_FindId(name);
  if (obj == nullptr || id < 0 || obj->m_slotMap == nullptr) return;
  CSlotMap* map = obj->m_slotMap;
  int32_t index = map->FindIndex(id);
  if (index < 0) {
    const int32_t mapped = Variable_FindIdByName(name);
    if (mapped >= 0 && mapped != id) index = map->FindIndex(mapped);
  }
  if (index < 0) return;
  RValue* cell = map->ValueAt(static_cast<uint32_t>(index));
  map->DeleteAt(index);
  VarAccess_Release(cell);
  ValueCell_Release(cell, nullptr);
}

void F_StructForeach(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  if (args[0].kind != VALUE_OBJECT) {
    Error_Raise("struct_foreach :: argument 0 should be of type struct");
    return;
  }
  CScriptObject* obj = args[0].pObj;
  const RValue* callee = ZZGetMethod(args, 1, self, other);
  if (obj == nullptr || callee == nullptr) return;
  CScriptObject* method = RValue_GetKind(callee) == VALUE_OBJECT ? callee->pObj : nullptr;
  if (method == nullptr || method->m_objectKind != OBJECT_KIND_METHOD) return;
  if (obj->m_slotMap == nullptr) return;

  // The ids present when the walk begins, in cell order. Each is looked up
  // again before its turn: members the callback removed are skipped, members
  // it added are not visited, and no cell address is kept across a call. A
  // callback that threw to a handler outside the walk ends it: no more
  // script code runs here.
  std::vector<int32_t> ids;
  ids.reserve(obj->m_slotMap->count);
  for (uint32_t i = 0; i < obj->m_slotMap->SlotCount(); ++i) {
    if (obj->m_slotMap->IsUsedAt(i)) ids.push_back(obj->m_slotMap->KeyAt(i));
  }
  for (const int32_t id : ids) {
    const RValue* cell = obj->FindSlot(id);
    if (cell == nullptr || RValue_GetKind(cell) == VALUE_UNSET) continue;
    CallValues call;
    RValue_InitString(&call.args[0], Variable_GetName(id));
    call.args[0].flags = 0;
    {
      WriteTargetScope target(nullptr);
      RValue_Copy(&call.args[1], cell);
    }
    if (JS_Call(self, other, &call.result, method, 2, call.args) == JS_STATUS_THROWN) return;
  }
}

void F_StaticGet(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CScriptObject* statics = nullptr;
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr &&
      args[0].pObj->m_objectKind != OBJECT_KIND_INSTANCE) {
    statics = args[0].pObj->m_prototype;
  } else {
    statics = Function_GetStaticStruct(ZZGetInt32(args, 0));
  }
  if (statics != nullptr) RValue_SetObject(result, statics);
}

void F_StaticSet(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  CScriptObject* target = ZZGetStruct(args, 0);
  CScriptObject* statics = ZZGetStruct(args, 1);
  if (target == nullptr) return;
  int depth = 0;
  for (CScriptObject* p = statics; p != nullptr; p = p->m_prototype, ++depth) {
    if (p == target || depth >= kMaxChain) {
      Error_Raise("static_set :: infinite loop detected, unable to set");
      return;
    }
  }
  target->m_prototype = statics;
  if (statics != nullptr) GC_WriteBarrier(target, statics);
}
