// The tag built-ins: tag_get_asset_ids, tag_get_assets, asset_get_tags,
// asset_add_tags, asset_remove_tags, asset_has_tags, asset_has_any_tag and
// asset_clear_tags.
#include <vector>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "asset/tag_manager.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

// One row for each built-in whose first argument is an asset. CountOk and ResolveAsset work from
// the row, so those built-ins share one path. Every row keeps max_args at type_position + 1,
// because the type is the last argument; a new row has to hold to that.
struct TagBuiltin {
  const char* count_message;  // wrong argument count
  const char* type_message;   // no type argument where one is needed
  const char* reader_name;    // the name the tags reader prints
  int32_t min_args, max_args;
  int32_t type_position;      // 0-based position of the optional type argument
};

constexpr TagBuiltin kGetTags{"tag_get_assets() - wrong number of arguments",
                              "asset_get_tags() - asset type argument is required", "asset_get_tags", 1, 2, 1};
// Here args[1] is the tags argument, a position AssetAndTags relies on, so the optional type moves
// to args[2].
constexpr TagBuiltin kAddTags{"asset_add_tags() - wrong number of arguments",
                              "asset_add_tags() - asset type argument is required", "asset_add_tags", 2, 3, 2};
constexpr TagBuiltin kRemoveTags{"asset_remove_tags() - wrong number of arguments",
                                 "asset_remove_tags() - asset type argument is required", "asset_remove_tags", 2, 3,
                                 2};
constexpr TagBuiltin kHasTags{"asset_has_tag() - wrong number of arguments",
                              "asset_has_tag() - asset type argument is required", "asset_has_tag", 2, 3, 2};
constexpr TagBuiltin kHasAnyTag{"asset_has_any_tag() - wrong number of arguments",
                                "asset_has_any_tag() - asset type argument is required", "asset_has_tag", 2, 3, 2};
constexpr TagBuiltin kClearTags{"asset_clear_tags() - wrong number of arguments",
                                "asset_clear_tags() - asset type argument is required", "asset_clear_tags", 1, 2, 1};

// Has to pass before args is read: ResolveAsset takes args[0] without looking at argc, and
// min_args of at least 1 is what makes that element exist.
bool CountOk(const TagBuiltin& b, int32_t argc) {
  if (argc >= b.min_args && argc <= b.max_args) return true;
  Error_Raise("%s", b.count_message);
  return false;
}

// The asset operand: false (after the type message) when the type cannot be
// known.
bool ResolveAsset(const TagBuiltin& b, int32_t argc, const RValue* args, int32_t* index, int32_t* type) {
  // With type_position 2, an argc of 2 means args[2] was not passed and an argc of 3 means it was.
  const bool has_type = argc > b.type_position;
  const uint32_t kind = RValue_GetKind(args[0]);
  // A name finds its own type, so a type argument passed beside it is ignored. The type starts at
  // -1, which the manager's key check refuses, so a lookup that sets no type leads to no entry.
  if (kind == VALUE_STRING) {
    *type = -1;
    *index = Asset_FindByName(ZZGetString(args, 0), type);
    return true;
  }
  // A reference takes this path only when no type was passed; with one, it is read as a number
  // below like any other kind. The type is the low byte of the tag, so it cannot leave the 0..255
  // that a key holds.
  if (!has_type) {
    // A reference carries its type in its tag; any other kind needs the
    // type argument.
    if (kind == VALUE_REF && (RValue_RefTag(&args[0]) & kAssetRefBit) != 0) {
      *index = RValue_RefIndex(&args[0]);
      *type = static_cast<int32_t>(RValue_RefTag(&args[0]) & 0xFFu);
      return true;
    }
    Error_Raise("%s", b.type_message);
    return false;
  }
  *index = ZZGetInt32(args, 0);
  *type = ZZGetInt32(args, b.type_position);
  // Nothing is range-checked here: the manager finds no entry for an index or type that its key
  // cannot hold, and adds none.
  return true;
}

// Called before the argument checks, so that each early return still hands the script an array.
void SetEmptyArray(RValue* result) { RValue_SetArray(result, Array_Create()); }

void SetStrings(RValue* result, const std::vector<const char*>& texts) {
  RefArray* array = Array_Create();
  RValue_SetArray(result, array);
  // The result already holds the new array at this point, so no texts or a failed resize leave it
  // as an array without strings.
  if (texts.empty() || !Array_Resize(array, static_cast<int32_t>(texts.size()))) return;
  for (size_t i = 0; i < texts.size(); ++i) RValue_SetString(&array->pElements[i], texts[i]);
}

// The operand and the tags of asset_add/remove/has(_any)_tags; false when
// the built-in keeps its default.
bool AssetAndTags(const TagBuiltin& b, int32_t argc, const RValue* args, int32_t* index, int32_t* type,
                  std::vector<const char*>* tags) {
  if (!CountOk(b, argc)) return false;
  // The operand comes before the tags for the reason given in F_TagGetAssetIds: turning it into a
  // number may run script code, which could free texts already collected.
  if (!ResolveAsset(b, argc, args, index, type)) return false;
  return Tags_ReadArgument(args, 1, b.reader_name, tags);
}

}  // namespace

void F_TagGetAssetIds(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetEmptyArray(result);
  if (argc != 2) {
    Error_Raise("tag_get_asset_ids() - wrong number of arguments");
    return;
  }
  // The type before the tags: reading a struct as a number runs its valueOf,
  // which may change the array and free the texts the tags point at (or
  // throw to a handler outside, and then nothing is looked up).
  const int32_t type = ZZGetInt32(args, 1);
  if (RValue_GetKind(&args[1]) == VALUE_OBJECT && Exception_HandlerFound()) return;
  std::vector<const char*> tags;
  if (!Tags_ReadArgument(args, 0, "tag_get_asset_ids", &tags)) return;
  std::vector<TaggedAsset> found;
  // The manager overwrites the tags vector with canonical texts, so its contents are no longer the
  // script's own list after this call.
  TagManager_GetAssets(tags.data(), static_cast<int32_t>(tags.size()), type, &found);
  // Fills the array set at the start instead of making a second one; nothing found leaves it
  // empty.
  if (found.empty() || !Array_Resize(result->pRefArray, static_cast<int32_t>(found.size()))) return;
  for (size_t i = 0; i < found.size(); ++i) AssetRef_Set(&result->pRefArray->pElements[i], found[i].type, found[i].index);
}

void F_TagGetAssets(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetEmptyArray(result);
  if (argc != 1) {
    Error_Raise("tag_get_assets() - wrong number of arguments");
    return;
  }
  std::vector<const char*> tags;
  if (!Tags_ReadArgument(args, 0, "tag_get_assets", &tags)) return;
  std::vector<const char*> names;
  // Looks through assets of every type, which is why this built-in takes no type argument.
  TagManager_GetAssetNames(tags.data(), static_cast<int32_t>(tags.size()), &names);
  SetStrings(result, names);
}

void F_AssetGetTags(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetEmptyArray(result);
  int32_t index = -1, type = -1;
  if (!CountOk(kGetTags, argc) || !ResolveAsset(kGetTags, argc, args, &index, &type)) return;
  const TagList* list = TagManager_FindTags(index, type);
  // An asset whose tags were cleared or all removed keeps an entry with count 0, so both cases
  // have to end in the empty array.
  if (list == nullptr || list->count == 0) return;
  SetStrings(result, std::vector<const char*>(list->tags, list->tags + list->count));
}

void F_AssetAddTags(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The default goes in first, so a wrong count, an unknown type or an unreadable tags argument
  // gives 0.
  RValue_SetReal(result, 0.0);
  int32_t index = -1, type = -1;
  std::vector<const char*> tags;
  if (!AssetAndTags(kAddTags, argc, args, &index, &type, &tags)) return;
  // Gives 1 when at least one tag was new to the asset: with "a" present, adding "a" and "b" gives
  // 1, and doing so again gives 0.
  RValue_SetReal(result, TagManager_AddTags(index, type, tags.data(), static_cast<int32_t>(tags.size())) ? 1.0 : 0.0);
}

void F_AssetRemoveTags(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  int32_t index = -1, type = -1;
  std::vector<const char*> tags;
  if (!AssetAndTags(kRemoveTags, argc, args, &index, &type, &tags)) return;
  // Gives 1 if any of the tags was taken off; the others may have been absent.
  RValue_SetReal(result,
                 TagManager_RemoveTags(index, type, tags.data(), static_cast<int32_t>(tags.size())) ? 1.0 : 0.0);
}

void F_AssetHasTags(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  int32_t index = -1, type = -1;
  std::vector<const char*> tags;
  if (!AssetAndTags(kHasTags, argc, args, &index, &type, &tags)) return;
  // The final true asks for all the tags; F_AssetHasAnyTag makes the same call with false, where
  // one match is enough.
  RValue_SetReal(result,
                 TagManager_HasTags(index, type, tags.data(), static_cast<int32_t>(tags.size()), true) ? 1.0 : 0.0);
}

void F_AssetHasAnyTag(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  int32_t index = -1, type = -1;
  std::vector<const char*> tags;
  if (!AssetAndTags(kHasAnyTag, argc, args, &index, &type, &tags)) return;
  RValue_SetReal(result,
                 TagManager_HasTags(index, type, tags.data(), static_cast<int32_t>(tags.size()), false) ? 1.0 : 0.0);
}

void F_AssetClearTags(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  int32_t index = -1, type = -1;
  if (!CountOk(kClearTags, argc) || !ResolveAsset(kClearTags, argc, args, &index, &type)) return;
  // Gives 1 when the asset has an entry, even one whose list was already empty.
  RValue_SetReal(result, TagManager_ClearTags(index, type) ? 1.0 : 0.0);
}
