// The text form of a struct: the "toString" of the Object prototype and of
// every prototype that shares it ("{ name : value, ... }").
#include <cstring>

#include "core/memory_manager.h"
#include "value/convert.h"
#include "value/exception.h"
#include "value/held_value.h"
#include "value/object_prototype.h"
#include "value/property_call.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/string_builder.h"
#include "value/value_hooks.h"

namespace {

constexpr const char kRecursionWarning[] = "\"Warning: recursive struct found\"";
// The first size of the scratch text each value is written into.
constexpr size_t kScratchSize = 256;

inline bool IsHiddenName(const char* name) { return name != nullptr && std::strncmp(name, "@@", 2) == 0; }

inline bool IsPropertyObject(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->pObj != nullptr &&
         v->pObj->m_objectKind == OBJECT_KIND_PROPERTY;
}


// The engine text of a value, through a scratch text of 256 bytes at first.
void AppendValueText(StringBuilder* out, const RValue* v) {
  size_t capacity = kScratchSize;
  char* start = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, true));
  if (start == nullptr) capacity = 0;
  char* cursor = start;
  struct Scratch {
    char** start;
    ~Scratch() { MemoryManager::Free(*start); }
  } scratch{&start};
  RValue_ToString(&cursor, &start, &capacity, v);
  if (start != nullptr) StringBuilder_Append(out, start);
}

// ", " before every member but the first of the whole text, then "name : ".
void AppendName(StringBuilder* out, bool* first, const char* name) {
  if (!*first) StringBuilder_Append(out, ", ");
  *first = false;
  StringBuilder_Append(out, name);
  StringBuilder_Append(out, " : ");
}

// The value of a property object read with self as its self.
void AppendPropertyValue(StringBuilder* out, const RValue* property, CScriptObject* self) {
  HeldValue read;
  Property_CallGetter(property, &read.value, self, ARRAY_INDEX_NONE);
  AppendValueText(out, &read.value);
}

void AppendOwnMember(StringBuilder* out, const RValue* member, CScriptObject* self) {
  const uint32_t kind = RValue_GetKind(member);
  if (kind == VALUE_UNDEFINED) {
    StringBuilder_Append(out, "undefined");
    return;
  }
  if (kind == VALUE_OBJECT && member->pObj != nullptr) {
    if (Convert_IsBeingWritten(member->pObj)) {
      StringBuilder_Append(out, kRecursionWarning);
      return;
    }
    if (member->pObj->m_objectKind == OBJECT_KIND_PROPERTY) {
      AppendPropertyValue(out, member, self);
      return;
    }
  }
  if (kind == VALUE_ARRAY && Array_CopyOnWrite()) Array_StampCreator(member->pRefArray);
  HeldValue copy;
  RValue_Copy(&copy.value, member);
  AppendValueText(out, &copy.value);
}

// The id, name and value of entry i of an object's slot map, read afresh
// (code run for an earlier member may have changed the map). False past the
// end or for an empty entry.
bool EntryAt(const CScriptObject* obj, uint32_t i, const char** name, RValue* value) {
  const CSlotMap* map = obj->m_slotMap;
  if (map == nullptr || i >= map->SlotCount() || !map->IsUsedAt(i)) return false;
  const RValue* cell = map->ValueAt(i);
  if (cell == nullptr) return false;
  *value = *cell;
  *name = Value_Hooks().variable_name(map->KeyAt(i));
  return true;
}

uint32_t SlotCountOf(const CScriptObject* obj) {
  return obj->m_slotMap != nullptr ? obj->m_slotMap->SlotCount() : 0;
}

}  // namespace

void JS_Object_ToString(RValue* result, CScriptObject* self, CScriptObject* /*other*/, int32_t /*argc*/,
                        RValue* /*args*/) {
  StringBuilder text;
  StringBuilderScope free_text(&text);
  StringBuilder_Reserve(&text, 4 - 1);
  StringBuilder_Append(&text, "{ ");
  bool first = true;

  if (self != nullptr) {
    // Own members, in slot-map order.
    for (uint32_t i = 0; i < SlotCountOf(self); ++i) {
      const char* name = nullptr;
      RValue member;
      if (!EntryAt(self, i, &name, &member)) continue;
      if (RValue_GetKind(&member) == VALUE_UNSET || IsHiddenName(name)) continue;
      AppendName(&text, &first, name);
      AppendOwnMember(&text, &member, self);
      // A member's "toString" threw to a handler outside: no more script
      // code runs for the rest.
      if (Exception_HandlerFound()) break;
    }
    // Property objects the prototypes define.
    for (CScriptObject* proto = self->m_prototype; proto != nullptr && !Exception_HandlerFound();
         proto = proto->m_prototype) {
      for (uint32_t i = 0; i < SlotCountOf(proto); ++i) {
        const char* name = nullptr;
        RValue member;
        if (!EntryAt(proto, i, &name, &member)) continue;
        if (!IsPropertyObject(&member) || IsHiddenName(name)) continue;
        AppendName(&text, &first, name);
        if (Convert_IsBeingWritten(member.pObj)) {
          StringBuilder_Append(&text, kRecursionWarning);
        } else {
          AppendPropertyValue(&text, &member, self);
        }
        if (Exception_HandlerFound()) break;
      }
    }
  }
  StringBuilder_Append(&text, " }");
  RValue_SetString(result, StringBuilder_Text(&text));
}
