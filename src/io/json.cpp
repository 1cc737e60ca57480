/*
 * Converts script values, ds_maps and ds_lists to json-c trees and text, and builds script values
 * or ds containers from parsed text. Writing recurses from Json_FromValue through ValueToJson into
 * the list, map, array and struct writers, with a per-thread path of open containers that stops
 * cycles and excessive depth. Reading starts at Json_Parse, whose tree goes either to Json_ToValue
 * for structs and arrays or to Json_NewDsMap for maps and lists. Both writing and container
 * building take the ds lock again while already holding it, so that lock must allow re-entry by
 * its own thread.
 */
#include "io/json.h"

#include <json-c/json.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/memory_manager.h"
#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_store.h"
#include "io/json_internal.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/held_value.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

// The containers now being converted on this thread, outermost first. One list per thread keeps
// conversions on different threads from seeing each other's entries as cycles.
thread_local std::vector<const void*> t_path;

// ---- Script values to JSON ------------------------------------------------------------

json_object* ListToJson(const CDsList* list) {
  JsonPathScope scope(list);
  if (!scope.Entered()) return nullptr;
  JsonTree a(json_object_new_array());
  // A value's conversion (a struct's property getter) runs script code that
  // may change or destroy the list: its values are taken (held) as they
  // stand before any of them is converted, and no more code runs once some
  // threw to a handler outside.
  const size_t count = static_cast<size_t>(list->Count());
  const std::unique_ptr<HeldValue[]> values(new HeldValue[count]);
  for (size_t i = 0; i < count; ++i) values[i].Set(&list->Slots()[i]);
  for (size_t i = 0; i < count && !Exception_HandlerFound(); ++i) {
    // The array takes over the new child, so it is not released here. A null child is stored as
    // JSON null.
    json_object_array_add(a.get(), Json_FromValue(values[i].Get()));
  }
  return a.release();
}

// Puts the map on the path before converting it. Json_FromDSMap does not do so itself, so nested
// maps have to come through here for a cycle to be noticed.
json_object* MapToJson(const CDsMap* map) {
  JsonPathScope scope(map);
  if (!scope.Entered()) return nullptr;
  return Json_FromDSMap(map);
}

// The container index of a marked value: a ref must carry the tag; anything
// else is read as an integer. -1 after a wrong tag (raised).
int32_t MarkedIndex(const RValue* v, uint32_t tag, const char* kind_name) {
  RValue plain = *v;
  // The ds mark bits sit in kind beside the value's real kind. They are stripped from a copy,
  // leaving the caller's value marked.
  plain.kind &= KIND_MASK;
  if (RValue_GetKind(&plain) == VALUE_REF) {
    if (RValue_RefTag(&plain) != tag) {
      const char* name = Builtin_CurrentName();
      Error_Raise("%s argument %d incorrect type (%s) expecting a %s", name != nullptr ? name : "Unknown Function", 1,
                  Ref_TypeName(RValue_RefTag(&plain)), kind_name);
      return -1;
    }
    return RValue_RefIndex(&plain);
  }
  return RValue_ToInt32(&plain);
}

json_object* NumberToJson(double d) {
  if (std::isnan(d)) return json_object_new_string(kJsonNanMarker);
  if (std::isinf(d)) return json_object_new_string(d > 0 ? kJsonInfinityMarker : kJsonNegInfinityMarker);
  return json_object_new_double(d);
}

json_object* Int64ToJson(int64_t i) {
  // Integers in this range are written as JSON integers. 2147483647 already falls to the double
  // branch below, as does any larger value that a double holds exactly.
  if (i >= -2147483647LL && i <= 2147483646LL) return json_object_new_int64(i);
  const double d = static_cast<double>(i);
  // 2^63 does not convert back; everything else that is exact does.
  if (d < 9223372036854775808.0 && static_cast<int64_t>(d) == i) return json_object_new_double(d);
  char text[48];
  std::snprintf(text, sizeof(text), "@i64@%" PRIx64 "$i64$", static_cast<uint64_t>(i));
  return json_object_new_string(text);
}

json_object* ArrayToJson(RefArray* array) {
  if (array == nullptr) return nullptr;
  JsonPathScope scope(array);
  if (!scope.Entered()) return nullptr;
  JsonTree a(json_object_new_array());
  // The length is read anew on each round, since converting an element can run script code that
  // changes the array.
  for (int32_t i = 0; i < Array_Length(array); ++i) {
    json_object_array_add(a.get(), Json_FromValue(Array_ElementAt(array, i)));
  }
  return a.release();
}

// The marks are tested before the kind: a marked value is otherwise a plain number or ref, and a
// map with index 7 would be written as 7. An index whose container no longer exists gives null.
json_object* ValueToJson(const RValue* v) {
  if ((v->kind & DS_MARK_MAP) != 0) {
    const int32_t index = MarkedIndex(v, DS_TAG_MAP, "ds_map");
    const CDsMap* map = DS_Maps().Get(index);
    return map != nullptr ? MapToJson(map) : nullptr;
  }
  if ((v->kind & DS_MARK_LIST) != 0) {
    const int32_t index = MarkedIndex(v, DS_TAG_LIST, "ds_list");
    const CDsList* list = DS_Lists().Get(index);
    return list != nullptr ? ListToJson(list) : nullptr;
  }
  switch (RValue_GetKind(v)) {
    case VALUE_INT32:
    case VALUE_REF: return json_object_new_int(v->v32);
    case VALUE_REAL: return NumberToJson(v->val);
    case VALUE_STRING: return json_object_new_string(RValue_GetStringOrEmpty(v));
    case VALUE_ARRAY: return ArrayToJson(v->pRefArray);
    case VALUE_PTR: {
      // A null pointer becomes JSON null, which Json_ToValue turns back into a null pointer.
      if (v->ptr == nullptr) return nullptr;
      char text[32];
      std::snprintf(text, sizeof(text), "%p", v->ptr);
      return json_object_new_string(text);
    }
    case VALUE_OBJECT: return Json_FromStruct(v->pObj);
    case VALUE_INT64: return Int64ToJson(v->v64);
    // NaN counts as true.
    case VALUE_BOOL: return json_object_new_boolean(v->val != 0.0 || std::isnan(v->val) ? 1 : 0);
    default: return nullptr;
  }
}

// Returns new text that the caller releases with MemoryManager::Free. A key that is not a string
// is converted from an unmarked copy, and for a struct that can run script code.
char* KeyText(const RValue* key) {
  if (RValue_GetKind(key) == VALUE_STRING && key->pRefString != nullptr) {
    return MemoryManager_StrDup(RValue_GetStringOrEmpty(key));
  }
  RValue plain = *key;
  plain.kind &= KIND_MASK;
  return RValue_ToNewText(&plain);
}

// ---- JSON to script values ---------------------------------------------------------------

void SetFromInteger(RValue* out, json_object* j) {
  const int64_t i = json_object_get_int64(j);  // json-c clamps values beyond int64
  // Values within 32 bits become reals, so 5 reads as 5.0, while 2147483648 and also -2147483648
  // stay int64.
  if (i > 2147483647LL || i < -2147483647LL) RValue_SetInt64(out, i);
  else RValue_SetReal(out, static_cast<double>(i));
}

void SetFromString(RValue* out, const char* text) {
  if (!Json_ReadMarker(text, out)) RValue_SetString(out, text);
}

void ToStruct(RValue* out, json_object* object) {
  RValue_NewStruct(out);
  Struct_InitPlain(out);
  CScriptObject* obj = out->pObj;
  obj->m_className = "___struct___";
  json_object_object_foreach(object, key, child) {
    RValue member;
    Json_ToValue(&member, child);
    obj->SetMemberValue(key, &member, 0);
    if (RValue_IsRefKind(member.kind)) RValue_Free(&member);
  }
}

void ToArray(RValue* out, json_object* array) {
  RefArray* a = Array_Create();
  // out must hold the array before the loop, because Array_SetElement reaches it through out.
  RValue_SetArray(out, a);
  const size_t n = json_object_array_length(array);
  // Element indices are int32_t, so a longer array is left empty, like one with no elements.
  if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return;
  // From the last index down, so the array is sized once.
  for (size_t k = n; k-- > 0;) {
    RValue element;
    Json_ToValue(&element, json_object_array_get_idx(array, k));
    Array_SetElement(out, &element, nullptr, static_cast<int32_t>(k));
    if (RValue_IsRefKind(element.kind)) RValue_Free(&element);
  }
}

// ---- JSON to containers (ds lock held) -------------------------------------------------------

void ToDsValue(RValue* out, json_object* j) {
  switch (json_object_get_type(j)) {
    case json_type_boolean: RValue_SetReal(out, json_object_get_boolean(j) ? 1.0 : 0.0); return;
    case json_type_double: RValue_SetReal(out, json_object_get_double(j)); return;
    case json_type_int: {
      const int64_t i = json_object_get_int64(j);
      // The clamp comes before the conversion to a real: 3000000000 is stored as 2147483647.
      RValue_SetReal(out, static_cast<double>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX)));
      return;
    }
    // Marker strings are decoded here too, so NaN, the infinities and large int64 values come back
    // as numbers inside containers.
    case json_type_string: SetFromString(out, json_object_get_string(j)); return;
    default: RValue_SetUndefined(out); return;
  }
}

// Declared early because lists and maps nest in each other, so their builders call one another.
int32_t NewDsList(json_object* array);

// A nested container as a marked number; undefined when it could not be made.
void SetMarked(RValue* out, int32_t index, uint32_t mark) {
  // out stays as the caller prepared it, so callers set it to undefined first.
  if (index < 0) return;
  RValue_SetReal(out, index);
  out->kind |= mark;
}

void FillDsMap(json_object* object, CDsMap* map) {
  json_object_object_foreach(object, key, child) {
    RValue k;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, key);
    RValue v;
    RValue_SetUndefined(&v);
    switch (json_object_get_type(child)) {
      case json_type_null: RValue_SetPtr(&v, nullptr); break;
      case json_type_object: SetMarked(&v, Json_NewDsMap(child), DS_MARK_MAP); break;
      case json_type_array: SetMarked(&v, NewDsList(child), DS_MARK_LIST); break;
      default: ToDsValue(&v, child); break;
    }
    map->Add(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
  }
}

void FillDsList(json_object* array, CDsList* list) {
  const size_t n = json_object_array_length(array);
  for (size_t i = 0; i < n; ++i) {
    json_object* child = json_object_array_get_idx(array, i);
    RValue v;
    RValue_SetUndefined(&v);
    switch (json_object_get_type(child)) {
      case json_type_null: break;
      case json_type_object: SetMarked(&v, Json_NewDsMap(child), DS_MARK_MAP); break;
      case json_type_array: SetMarked(&v, NewDsList(child), DS_MARK_LIST); break;
      default: ToDsValue(&v, child); break;
    }
    list->Add(&v);
    RValue_Free(&v);
  }
}

// The list has its index before its children are built, whereas Json_NewDsMap registers a map only
// once it is filled.
int32_t NewDsList(json_object* array) {
  const int32_t index = DS_CreateList();
  CDsList* list = DS_GetList(index);
  if (list == nullptr) return -1;
  FillDsList(array, list);
  return index;
}

}  // namespace

// ---- The conversion path -----------------------------------------------------------------------

bool JsonPath_Enter(const void* container) {
  if (container == nullptr || t_path.size() >= static_cast<size_t>(kJsonMaxDepth)) return false;
  if (std::find(t_path.begin(), t_path.end(), container) != t_path.end()) return false;
  t_path.push_back(container);
  return true;
}

// Defined here rather than in the header, which only declares json_object and does not include
// json-c.
void JsonPut::operator()(json_object* tree) const { json_object_put(tree); }

// Call this only after a JsonPath_Enter that returned true. When a list directly holds itself, the
// refused inner entry leaves the same pointer on top, and a Leave for it would remove the outer
// entry.
void JsonPath_Leave(const void* container) {
  if (!t_path.empty() && t_path.back() == container) t_path.pop_back();
}

// ---- Writing -------------------------------------------------------------------------------------

json_object* Json_FromValue(const RValue* value) {
  if (value == nullptr) return nullptr;
  DsLockGuard lock;
  return ValueToJson(value);
}

json_object* Json_FromDSMap(const CDsMap* map) {
  JsonTree o(json_object_new_object());
  if (map == nullptr) return o.release();
  // A struct key's toString and a value's conversion run script code that may
  // change or destroy the map: its keys and values are taken (held) as they
  // stand before any of them is converted.
  const size_t count = static_cast<size_t>(map->Count());
  // Two slots per entry, the key at an even position and its value right after it. The fill loop
  // is bounded by this size as well as by the end of the hash.
  const std::unique_ptr<HeldValue[]> entries(new HeldValue[2 * count]);
  size_t taken = 0;
  for (const CDsMapNode* n = map->Hash().First(); n != nullptr && taken < 2 * count; n = map->Hash().Next(n)) {
    entries[taken++].Set(&n->entry.key);
    entries[taken++].Set(&n->entry.value);
  }
  // Once such code threw to a handler outside no more of it runs.
  for (size_t i = 0; i < taken && !Exception_HandlerFound(); i += 2) {
    const std::unique_ptr<char, void (*)(void*)> key(KeyText(entries[i].Get()), MemoryManager::Free);
    // Making the key text may itself have thrown, in which case the value is neither converted nor
    // added.
    if (Exception_HandlerFound()) break;
    // The object copies the key and takes over the value. Keys of different kinds with the same
    // text share one member, and the later one replaces the earlier.
    json_object_object_add(o.get(), key.get(), Json_FromValue(entries[i + 1].Get()));
  }
  return o.release();
}

std::string Json_ToText(json_object* tree, bool pretty) {
  if (tree == nullptr) return "null";
  // The text belongs to the tree, so it is copied into the returned string before any caller
  // releases the tree.
  const char* text = json_object_to_json_string_ext(tree, pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
  return text != nullptr ? text : "";
}

std::string Json_DSMapToText(const CDsMap* map) {
  if (map == nullptr) return "{ }";
  // Unlike json_encode, the stored text counts the map itself as on the
  // path: a mark that leads back to it is null rather than a second copy.
  JsonPathScope on_path(map);
  json_object* o = Json_FromDSMap(map);
  std::string text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_SPACED);
  json_object_put(o);
  return text;
}

// ---- Reading -------------------------------------------------------------------------------------

json_object* Json_Parse(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  // json-c takes the length as an int, and one more is added below for the terminating zero.
  if (length >= static_cast<size_t>(INT32_MAX)) return nullptr;
  // json-c's depth counts one more than the levels it lets through.
  json_tokener* tok = json_tokener_new_ex(kJsonMaxDepth + 1);
  if (tok == nullptr) return nullptr;
  // The terminating zero is part of the text, so a bare number at the end
  // completes.
  json_object* root = json_tokener_parse_ex(tok, text, static_cast<int>(length + 1));
  bool complete = json_tokener_get_error(tok) == json_tokener_success;
  // Checks what follows the parsed value: for {"a":1} x the parser stops at 7, the blank passes
  // and the x makes the text invalid. After a parse error the loop starts at length and does
  // nothing.
  for (size_t i = complete ? json_tokener_get_parse_end(tok) : length; i < length; ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      complete = false;
      break;
    }
  }
  json_tokener_free(tok);
  if (!complete) {
    // A tree may exist even though the text after it was bad, so it is released here; null is
    // accepted.
    json_object_put(root);
    return nullptr;
  }
  return root;
}

bool Json_ReadMarker(const char* text, RValue* out) {
  if (text == nullptr || text[0] != '@') return false;
  const size_t n = std::strlen(text);
  // The prefix and suffix take 10 bytes, so at least one byte must lie between them. "@i64@$i64$"
  // is therefore no marker and stays a string.
  if (n > 10 && std::strncmp(text, "@i64@", 5) == 0 && std::strcmp(text + n - 5, "$i64$") == 0) {
    // Up to 16 hex digits; anything else reads as 0.
    uint64_t u = 0;
    const size_t digits = n - 10;
    bool ok = digits <= 16;
    for (size_t i = 5; ok && i < n - 5; ++i) {
      const char c = text[i];
      if (!IsHexDigit(c)) {
        ok = false;
        break;
      }
      // Setting bit 0x20 folds 'A'..'F' to lower case. "1f" gives 1, then 16 | 15 = 31. With at
      // most 16 digits no bit is shifted out.
      u = (u << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    RValue_SetInt64(out, ok ? static_cast<int64_t>(u) : 0);
    return true;
  }
  if (std::strcmp(text, kJsonNanMarker) == 0) {
    RValue_SetReal(out, std::numeric_limits<double>::quiet_NaN());
    return true;
  }
  if (std::strcmp(text, kJsonInfinityMarker) == 0) {
    RValue_SetReal(out, std::numeric_limits<double>::infinity());
    return true;
  }
  if (std::strcmp(text, kJsonNegInfinityMarker) == 0) {
    RValue_SetReal(out, -std::numeric_limits<double>::infinity());
    return true;
  }
  return false;
}

// Recurses through ToStruct and ToArray with no depth check of its own; trees from Json_Parse are
// already limited by kJsonMaxDepth. A null tree has the type json_type_null, so it gives a null
// pointer.
void Json_ToValue(RValue* out, json_object* tree) {
  RValue_SetUndefined(out);
  switch (json_object_get_type(tree)) {
    case json_type_null: RValue_SetPtr(out, nullptr); return;
    case json_type_boolean: RValue_SetReal(out, json_object_get_boolean(tree) ? 1.0 : 0.0); return;
    case json_type_double: RValue_SetReal(out, json_object_get_double(tree)); return;
    case json_type_int: SetFromInteger(out, tree); return;
    case json_type_object: ToStruct(out, tree); return;
    case json_type_array: ToArray(out, tree); return;
    case json_type_string: SetFromString(out, json_object_get_string(tree)); return;
  }
}

int32_t Json_NewDsMap(json_object* object) {
  // json-c reports a null pointer as json_type_null, so null also returns -1.
  if (json_object_get_type(object) != json_type_object) return -1;
  DsLockGuard lock;
  auto* map = new CDsMap();
  FillDsMap(object, map);
  // Registered last, so the index exists only once the map and everything nested in it are
  // complete.
  return DS_RegisterMap(map);
}

int32_t Json_DecodeToDSMap(const char* text) {
  json_object* root = Json_Parse(text);
  if (root == nullptr) return -1;
  const int32_t index = Json_NewDsMap(root);
  json_object_put(root);
  return index;
}
