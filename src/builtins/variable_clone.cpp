// Deep copies of arrays and structs for variable_clone.
#include "builtins/variable_clone.h"

#include <unordered_map>
#include <vector>

#include "builtins/variable_functions.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "vm/variables.h"

namespace {

inline bool IsMethodValue(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->pObj != nullptr &&
         v->pObj->m_objectKind == OBJECT_KIND_METHOD;
}

// One clone: the copies made so far, keyed by the source array record or
// struct object (arrays and structs compare by identity). Copies are
// collected objects, so the map owns no reference; it lives for one clone.
class Cloner {
 public:
  void Clone(const RValue* source, double depth, RValue* out) {
    switch (RValue_GetKind(source)) {
      case VALUE_REAL:
      case VALUE_STRING:
      case VALUE_UNDEFINED:
      case VALUE_INT32:
      case VALUE_INT64:
      case VALUE_BOOL:
      case VALUE_REF:
      case VALUE_NULL:
        RValue_Copy(out, source);
        return;
      case VALUE_PTR:
        RValue_Copy(out, source);
        // Only one holder may delete an owned pointee: the copy never does.
        out->flags &= ~static_cast<uint32_t>(RVFLAG_OWNED_PTR);
        return;
      case VALUE_ARRAY:
        CloneArray(source, depth, out);
        return;
      case VALUE_OBJECT:
        CloneStruct(source, depth, out);
        return;
      default:
        // vec3, vec4, vec44, accessor, iterator, unset: no copy.
        return;
    }
  }

 private:
  // The copy made earlier in this clone, or null.
  const RValue* Found(const void* key) const {
    auto it = copies_.find(key);
    return it != copies_.end() ? &it->second : nullptr;
  }

  void CloneArray(const RValue* source, double depth, RValue* out) {
    RefArray* from = source->pRefArray;
    if (depth <= 0 || from == nullptr) {
      RValue_Copy(out, source);
      return;
    }
    if (const RValue* earlier = Found(from)) {
      RValue_Copy(out, earlier);
      return;
    }
    RefArray* to = Array_Create();
    if (to == nullptr) return;
    Array_StampCreator(to);
    RValue copy;
    RValue_SetArray(&copy, to);
    copies_.emplace(from, copy);
    const int32_t length = from->length;
    if (length > 0 && Array_Resize(to, length)) {
      // Last to first, as the engine has always filled copies.
      for (int32_t i = length - 1; i >= 0; --i) {
        if (i >= from->length || i >= to->length) continue;
        const RValue* element = &from->pElements[i];
        RValue* slot = &to->pElements[i];
        if (IsMethodValue(element)) {
          WriteTargetScope target(to->pOwner);
          RValue_Copy(slot, element);
          continue;
        }
        RValue cloned;
        RValue_SetUnset(&cloned);
        Clone(element, depth - 1, &cloned);
        WriteTargetScope target(to->pOwner);
        RValue_Copy(slot, &cloned);
        VarAccess_Release(&cloned);
      }
    }
    RValue_Copy(out, &copy);
  }

  void CloneStruct(const RValue* source, double depth, RValue* out) {
    CScriptObject* from = source->pObj;
    // Methods are shared, like the methods held by arrays.
    if (from == nullptr || from->m_objectKind == OBJECT_KIND_METHOD) {
      RValue_Copy(out, source);
      return;
    }
    if (from->m_objectKind == OBJECT_KIND_PROTOTYPE) {
      Error_Raise("Unable to clone a static structure");
      return;
    }
    if (depth <= 0) {
      RValue_Copy(out, source);
      return;
    }
    if (const RValue* earlier = Found(from)) {
      RValue_Copy(out, earlier);
      return;
    }
    RValue copy;
    RValue_NewStruct(&copy);
    Struct_InitPlain(&copy);
    CScriptObject* to = copy.pObj;
    if (to == nullptr) return;
    to->m_className = from->m_className;
    to->m_prototype = from->m_prototype;
    if (to->m_prototype != nullptr) GC_WriteBarrier(to, to->m_prototype);
    copies_.emplace(from, copy);

    if (from->m_slotMap != nullptr) {
      // The member ids first: the source is only read, but cell order must
      // not depend on anything done while the members are copied.
      std::vector<int32_t> ids;
      ids.reserve(from->m_slotMap->count);
      for (uint32_t i = 0; i < from->m_slotMap->SlotCount(); ++i) {
        if (from->m_slotMap->IsUsedAt(i)) ids.push_back(from->m_slotMap->KeyAt(i));
      }
      for (const int32_t id : ids) {
        const auto* entry = from->m_slotMap->Find(id);
        if (entry == nullptr) continue;
        RValue* member = entry->value;
        // A member that holds nothing is no member: nothing to copy.
        if (RValue_GetKind(member) == VALUE_UNSET) continue;
        if (IsMethodValue(member)) {
          CopyMethodMember(from, to, id, member);
          continue;
        }
        RValue cloned;
        RValue_SetUnset(&cloned);
        Clone(member, depth - 1, &cloned);
        if (RValue_GetKind(&cloned) != VALUE_UNSET) {
          Variable_SetByIndex(to, id, ARRAY_INDEX_NONE, &cloned);
        }
        VarAccess_Release(&cloned);
      }
    }
    RValue_Copy(out, &copy);
  }

  // A method bound to the struct being copied is re-bound to the copy; any
  // other method is shared.
  static void CopyMethodMember(CScriptObject* from, CScriptObject* to, int32_t id, RValue* member) {
    CMethod* method = Method_FromValue(member);
    if (method == nullptr || method->BoundSelf() != from) {
      Variable_SetByIndex(to, id, ARRAY_INDEX_NONE, member);
      return;
    }
    RValue rebound;
    CMethod* copy = RValue_NewMethod(&rebound);
    copy->CopyMethodFields(method);
    copy->m_className = method->m_className;
    copy->SetBoundSelf(to);
    Variable_SetByIndex(to, id, ARRAY_INDEX_NONE, &rebound);
  }

  std::unordered_map<const void*, RValue> copies_;
};

}  // namespace

void Variable_CloneValue(const RValue* source, double depth, RValue* out) {
  Cloner cloner;
  cloner.Clone(source, depth, out);
}

void F_VariableClone(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  double depth = kVariableCloneDefaultDepth;
  if (argc >= 2) {
    depth = ZZGetReal(args, 1);
    if (!(depth > 0)) depth = 0;  // NaN too
    if (depth > kVariableCloneMaxDepth) depth = kVariableCloneMaxDepth;
  }
  if (RValue_GetKind(&args[0]) == VALUE_UNSET) {
    Error_Raise("HASH argument is unset");
    return;
  }
  Variable_CloneValue(&args[0], depth, result);
}
