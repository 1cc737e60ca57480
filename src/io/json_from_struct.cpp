// The JSON form of a struct: its members and those of its prototype chain.
#include <json-c/json.h>

#include "io/json.h"
#include "io/json_internal.h"

#include "value/object_prototype.h"
#include "value/property_call.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "vm/variable_names.h"

namespace {

// The marker member that "setstatic" leaves in a function's static struct.
constexpr int32_t kStaticMarkerId = 99999;

bool IsMethodValue(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD;
}

// The value of one member as the JSON form takes it: a property object's
// value read with the starting struct as self, an array stamped with the
// current array owner, anything else copied.
struct MemberValue {
  RValue value;
  MemberValue(const RValue* member, CScriptObject* self) {
    RValue_SetUndefined(&value);
    if (RValue_GetKind(member) == VALUE_OBJECT && member->pObj != nullptr &&
        member->pObj->m_objectKind == OBJECT_KIND_PROPERTY) {
      Property_CallGetter(member, &value, self, ARRAY_INDEX_NONE);
      return;
    }
    if (RValue_GetKind(member) == VALUE_ARRAY && Array_CopyOnWrite()) Array_StampCreator(member->pRefArray);
    RValue_Copy(&value, member);
  }
  ~MemberValue() {
    if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  }
  MemberValue(const MemberValue&) = delete;
  MemberValue& operator=(const MemberValue&) = delete;
};

}  // namespace

json_object* Json_FromStruct(CScriptObject* obj) {
  if (obj == nullptr) return nullptr;
  JsonPathScope on_path(obj);
  if (!on_path.Entered()) return nullptr;
  JsonTree result(json_object_new_object());
  for (CScriptObject* o = obj; o != nullptr; o = o->m_prototype) {
    for (uint32_t i = 0; o->m_slotMap != nullptr && i < o->m_slotMap->SlotCount(); ++i) {
      // Read afresh: a property getter may have changed the map.
      const CSlotMap* map = o->m_slotMap;
      if (!map->IsUsedAt(i) || map->ValueAt(i) == nullptr) continue;
      const int32_t id = map->KeyAt(i);
      const RValue member = *map->ValueAt(i);
      if (RValue_GetKind(&member) == VALUE_UNSET || IsMethodValue(&member) || id == kStaticMarkerId) continue;
      const char* name = Variable_GetName(id);
      if (name == nullptr || json_object_object_get_ex(result.get(), name, nullptr)) continue;
      MemberValue value(&member, obj);
      json_object_object_add(result.get(), name, Json_FromValue(&value.value));
    }
  }
  return result.release();
}
