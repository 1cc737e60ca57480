// json_encode, json_decode, json_stringify, json_parse and load_csv.
#include "io/json_builtins.h"

#include <json-c/json.h>

#include <string>

#include "io/csv_load.h"
#include "ds/ds_map.h"
#include "ds/ds_store.h"
#include "io/json.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"

namespace {

// The kind is tested before pRefString is read, and the pointer before the text, so false covers
// other kinds, a missing string and an empty one.
bool HasText(const RValue* v) {
  return RValue_GetKind(v) == VALUE_STRING && v->pRefString != nullptr && *RValue_GetStringOrEmpty(v) != 0;
}

void SetText(RValue* result, const std::string& text) {
  RValue_SetUndefined(result);
  RValue_SetString(result, text.c_str());
}

}  // namespace

void F_JsonEncode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Set first so that a missing argument, an index out of range or a destroyed map all return the
  // empty text.
  SetText(result, "");
  if (argc < 1) return;
  const int32_t index = ZZGetInt32Saturated(args, 0);
  const bool pretty = argc >= 2 && ZZGetBool(args, 1);
  if (!DS_Maps().InRange(index)) return;
  std::string text;
  {
    DsLockGuard lock;
    // Looked up under the lock and tested again, since the range test above ran without it. The
    // lock is held until the text is complete.
    const CDsMap* map = DS_Maps().Get(index);
    if (map == nullptr) return;
    json_object* tree = Json_FromDSMap(map);
    text = Json_ToText(tree, pretty);
    json_object_put(tree);
  }
  RValue_SetString(result, text.c_str());
}

void F_JsonDecode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetDsRef(result, DS_KIND_MAP, -1);
  if (argc < 1 || !HasText(&args[0])) return;
  const char* text = RValue_GetStringOrEmpty(&args[0]);
  json_object* root = Json_Parse(text);
  // Anything but an object is wrapped so that a map can still be made: [1,2] becomes
  // {"default":[1,2]}, and text that does not parse, such as abc, becomes {"default":"abc"}.
  if (root == nullptr || json_object_get_type(root) != json_type_object) {
    json_object* wrapper = json_object_new_object();
    // The wrapper takes over root, so the single json_object_put below releases both.
    json_object_object_add(wrapper, "default", root != nullptr ? root : json_object_new_string(text));
    root = wrapper;
  }
  const int32_t index = Json_NewDsMap(root);
  json_object_put(root);
  RValue_SetDsRef(result, DS_KIND_MAP, index);
}

void F_JsonStringify(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (argc < 1) {
    Error_Raise("json_stringify expects a parameter");
    return;
  }
  const bool pretty = argc >= 2 && ZZGetBool(args, 1);
  // A value with no JSON form gives a null tree, which Json_ToText turns into "null".
  json_object* tree = Json_FromValue(&args[0]);
  const std::string text = Json_ToText(tree, pretty);
  json_object_put(tree);
  RValue_SetString(result, text.c_str());
}

void F_JsonParse(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
    Error_Raise("json_parse : expects a string argument");
    return;
  }
  // An empty string is not an error: the result stays undefined.
  if (!HasText(&args[0])) return;
  json_object* tree = Json_Parse(RValue_GetStringOrEmpty(&args[0]));
  if (tree == nullptr) {
    Error_Raise("JSON parse error");
    return;
  }
  Json_ToValue(result, tree);
  json_object_put(tree);
}

void F_LoadCsv(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Stays the result when the argument check below raises an error.
  RValue_SetReal(result, -1);
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
    Error_Raise("load_csv - parameter should be a filename");
    return;
  }
  RValue_SetReal(result, CSV_Load(RValue_GetStringOrEmpty(&args[0])));
}
