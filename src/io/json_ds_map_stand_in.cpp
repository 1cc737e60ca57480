/*
 * Converts between ds_maps and json-c trees in both directions. Going out, Encoder walks a map and
 * follows the marked values into nested maps and lists, while kinds it has no case for detour
 * through a JsonValue tree that FromJsonValue copies. Coming in, the text is parsed in full first,
 * and then MakeMap, MakeList and MakeValue call each other down the tree and register a container
 * for each object or array they build. The encoding side relies on the caller's ds lock, whereas
 * Json_DecodeToDSMap takes the lock itself.
 */
#include "io/json_ds_map_stand_in.h"

#include <json-c/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_store.h"
#include "io/json_stand_in.h"
#include "value/convert.h"
#include "value/ref_string.h"

namespace {

// ---- Script values to json-c --------------------------------------------------

json_object* FromJsonValue(const JsonValue* v) {
  if (v == nullptr) return nullptr;
  switch (Json_Kind(v)) {
    case JSON_NULL: return nullptr;
    case JSON_BOOL: return json_object_new_boolean(Json_Bool(v) ? 1 : 0);
    case JSON_NUMBER: {
      const double d = Json_Number(v);
      // JSON has no form for NaN or infinity, and a null pointer is json-c's own null.
      return std::isfinite(d) ? json_object_new_double(d) : nullptr;
    }
    case JSON_STRING: return json_object_new_string(Json_String(v));
    case JSON_ARRAY: {
      json_object* a = json_object_new_array();
      // The array takes over each child, so releasing the root later releases the whole tree.
      for (size_t i = 0; i < Json_ArrayCount(v); ++i) json_object_array_add(a, FromJsonValue(Json_ArrayAt(v, i)));
      return a;
    }
    case JSON_OBJECT: {
      json_object* o = json_object_new_object();
      for (size_t i = 0; i < Json_ObjectCount(v); ++i) {
        const char* key = Json_ObjectKey(v, i);
        json_object_object_add(o, key, FromJsonValue(Json_ObjectGet(v, key)));
      }
      return o;
    }
  }
  return nullptr;
}

class Encoder {
 public:
  json_object* Map(const CDsMap* map) {
    // The outermost map enters with an empty path, so 64 containers can nest and the 65th becomes
    // null.
    if (map == nullptr || OnPath(map) || m_path.size() >= static_cast<size_t>(kJsonDsMaxDepth)) return nullptr;
    m_path.push_back(map);
    json_object* o = json_object_new_object();
    for (const CDsMapNode* n = map->Hash().First(); n != nullptr; n = map->Hash().Next(n)) {
      char* key = KeyText(&n->entry.key);
      // json-c copies the key, which lets the text be freed right after. If two keys give the same
      // text, the later one in hash order replaces the earlier.
      json_object_object_add(o, key, Value(&n->entry.value));
      MemoryManager::Free(key);
    }
    m_path.pop_back();
    return o;
  }

 private:
  json_object* List(const CDsList* list) {
    if (list == nullptr || OnPath(list) || m_path.size() >= static_cast<size_t>(kJsonDsMaxDepth)) return nullptr;
    m_path.push_back(list);
    json_object* a = json_object_new_array();
    for (int32_t i = 0; i < list->Count(); ++i) json_object_array_add(a, Value(&list->Slots()[i]));
    m_path.pop_back();
    return a;
  }

  json_object* Value(const RValue* v) {
    // Marks are tested before the kind, because a marked value would otherwise be written as its
    // bare index number.
    if ((v->kind & DS_MARK_MAP) != 0) return Map(DS_Maps().Get(RValue_ToInt32(v)));
    if ((v->kind & DS_MARK_LIST) != 0) return List(DS_Lists().Get(RValue_ToInt32(v)));
    switch (RValue_GetKind(v)) {
      case VALUE_REAL: return std::isfinite(v->val) ? json_object_new_double(v->val) : nullptr;
      case VALUE_INT32: return json_object_new_int(v->v32);
      case VALUE_INT64: return json_object_new_int64(v->v64);
      case VALUE_BOOL: return json_object_new_boolean(v->val != 0.0 ? 1 : 0);
      case VALUE_STRING: return json_object_new_string(RValue_GetStringOrEmpty(v));
      case VALUE_UNDEFINED:
      case VALUE_NULL:
      case VALUE_UNSET: return nullptr;
      default: break;
    }
    JsonValue* tree = Json_FromValue(v);
    json_object* o = FromJsonValue(tree);
    Json_Free(tree);
    return o;
  }

  // The caller frees the text with MemoryManager::Free. The local copy drops the mark bits before
  // conversion and is not freed, since it only borrows what the key holds.
  static char* KeyText(const RValue* key) {
    if (RValue_GetKind(key) == VALUE_STRING) return MemoryManager_StrDup(RValue_GetStringOrEmpty(key));
    RValue plain = *key;
    plain.kind &= KIND_MASK;
    return RValue_ToNewText(&plain);
  }

  // Maps and lists share one path, so a map that contains itself by way of a list is caught too.
  bool OnPath(const void* c) const { return std::find(m_path.begin(), m_path.end(), c) != m_path.end(); }

  std::vector<const void*> m_path;
};

// ---- json-c to containers (the ds lock is held) -------------------------------------------

void MakeValue(RValue* out, json_object* j, int32_t depth);

// The map is registered only once filled, so containers nested in it are registered before it.
int32_t MakeMap(json_object* j, int32_t depth) {
  auto* map = new CDsMap();
  json_object_object_foreach(j, key, child) {
    RValue k;
    RValue_SetUndefined(&k);
    RValue_SetString(&k, key);
    RValue v;
    MakeValue(&v, child, depth + 1);
    map->Set(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
  }
  return DS_RegisterMap(map);
}

int32_t MakeList(json_object* j, int32_t depth) {
  const int32_t index = DS_CreateList();
  CDsList* list = DS_GetList(index);
  if (list == nullptr) return -1;
  const size_t n = json_object_array_length(j);
  for (size_t i = 0; i < n; ++i) {
    RValue v;
    MakeValue(&v, json_object_array_get_idx(j, i), depth + 1);
    list->Add(&v);
    RValue_Free(&v);
  }
  return index;
}

void MakeValue(RValue* out, json_object* j, int32_t depth) {
  RValue_SetUndefined(out);
  // The top-level object has depth 0 and its values depth 1; a value at depth 65 stays undefined.
  if (depth > kJsonDsMaxDepth) return;
  switch (json_object_get_type(j)) {
    case json_type_null: return;
    case json_type_boolean: RValue_SetBool(out, json_object_get_boolean(j) != 0); return;
    case json_type_double: RValue_SetReal(out, json_object_get_double(j)); return;
    case json_type_int: {
      const int64_t i = json_object_get_int64(j);
      constexpr int64_t kExact = int64_t{1} << 53;
      // Doubles hold every integer up to 2^53 exactly. 9007199254740993 would round to
      // 9007199254740992, so it stays an int64.
      if (i >= -kExact && i <= kExact) RValue_SetReal(out, static_cast<double>(i));
      else RValue_SetInt64(out, i);
      return;
    }
    case json_type_string: RValue_SetString(out, json_object_get_string(j)); return;
    case json_type_object: {
      const int32_t index = MakeMap(j, depth);
      if (index < 0) return;
      RValue_SetReal(out, index);
      // The value remains a real holding the index; the mark is what lets Encoder::Value find the
      // map again.
      out->kind |= DS_MARK_MAP;
      return;
    }
    case json_type_array: {
      const int32_t index = MakeList(j, depth);
      if (index < 0) return;
      RValue_SetReal(out, index);
      out->kind |= DS_MARK_LIST;
      return;
    }
  }
}

}  // namespace

json_object* Json_FromDSMap(const CDsMap* map) {
  Encoder encoder;
  json_object* o = encoder.Map(map);
  return o != nullptr ? o : json_object_new_object();
}

std::string Json_DSMapToText(const CDsMap* map) {
  if (map == nullptr) return "{ }";
  json_object* o = Json_FromDSMap(map);
  // The text belongs to the json-c object, so it must be copied into the string before the object
  // is released.
  std::string text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_SPACED);
  json_object_put(o);
  return text;
}

int32_t Json_DecodeToDSMap(const char* text) {
  if (text == nullptr) return -1;
  json_tokener* tok = json_tokener_new_ex(kJsonDsMaxDepth + 1);
  if (tok == nullptr) return -1;
  const size_t length = std::strlen(text);
  json_object* root = json_tokener_parse_ex(tok, text, static_cast<int>(length < INT32_MAX ? length : INT32_MAX));
  // Text that stops early, such as an unclosed object, leaves the tokener waiting for more, which
  // is not success either.
  bool complete = json_tokener_get_error(tok) == json_tokener_success;
  // Only white space may follow the object.
  for (size_t i = json_tokener_get_parse_end(tok); complete && i < length; ++i) {
    const char c = text[i];
    complete = c == ' ' || c == '\t' || c == '\r' || c == '\n';
  }
  json_tokener_free(tok);
  if (root == nullptr || !complete || json_object_get_type(root) != json_type_object) {
    json_object_put(root);
    return -1;
  }
  int32_t index = -1;
  {
    // Parsing is finished by now, so the lock is held only while containers are made.
    DsLockGuard lock;
    index = MakeMap(root, 0);
  }
  json_object_put(root);
  return index;
}
