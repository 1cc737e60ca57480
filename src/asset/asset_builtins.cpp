// asset_get_index, asset_get_type and asset_get_ids.
#include <vector>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "value/arg_getters.h"
#include "value/ref_array.h"

void F_AssetGetIndex(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Set first, so a missing argument or an unknown name leaves -1 as the answer.
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Asset_RefFromName(ZZGetString(args, 0), result);
}

void F_AssetGetType(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (RValue_GetKind(args[0]) == VALUE_REF) {
    // The index is not checked: a deleted asset's reference keeps its type.
    const uint32_t tag = RValue_RefTag(&args[0]);
    // The low byte of the tag is the asset type. A reference without the asset bit keeps the -1
    // set above.
    if ((tag & kAssetRefBit) != 0) RValue_SetReal(result, static_cast<double>(tag & 0xFFu));
    return;
  }
  int32_t type = -1;
  // The returned index is not needed: type is written only on a match, so an unknown name gives
  // -1.
  Asset_FindByName(ZZGetString(args, 0), &type);
  RValue_SetReal(result, type);
}

void F_AssetGetIds(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefArray* array = Array_Create();
  // The array becomes the result before any check, so a missing argument, a bad type or a type
  // without assets returns an empty array.
  RValue_SetArray(result, array);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t type = ZZGetInt32(args, 0);
  if (type < 0 || type >= kAssetTypeCount) return;
  std::vector<int32_t> ids;
  Asset_ListIds(type, &ids);
  if (ids.empty() || !Array_Resize(array, static_cast<int32_t>(ids.size()))) return;
  for (size_t i = 0; i < ids.size(); ++i) AssetRef_Set(&array->pElements[i], type, ids[i]);
}
