// The handlers of the asset built-in family (registered by
// Resource_InitFunctions in asset/resource_functions.cpp).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

#define ASSET_HANDLER(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

// Lookup.
ASSET_HANDLER(F_AssetGetIndex);
ASSET_HANDLER(F_AssetGetType);
ASSET_HANDLER(F_AssetGetIds);

// Tags.
ASSET_HANDLER(F_TagGetAssetIds);
ASSET_HANDLER(F_TagGetAssets);
ASSET_HANDLER(F_AssetGetTags);
ASSET_HANDLER(F_AssetAddTags);
ASSET_HANDLER(F_AssetRemoveTags);
ASSET_HANDLER(F_AssetHasTags);
ASSET_HANDLER(F_AssetHasAnyTag);
ASSET_HANDLER(F_AssetClearTags);
