// The tile set built-ins that the layer registrar carries: a tile set's
// name, its description with its animated tiles, and its texture handle and
// UV rectangle. Tile sets are entries of the background table.
#include <string>
#include <vector>

#include "layer/layer_builtins.h"
#include "sprite/background_table_stand_in.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

// The member name of tile t in the frames struct: t in decimal.
std::string TileMemberName(int32_t tile) { return std::to_string(tile); }

// The frame list of tile t when it animates: the entries from its first
// until a 0 or frames-per-tile entries, unless every one is t itself.
bool AnimatedFrames(const CBackground& set, int32_t tile, std::vector<uint32_t>* out) {
  out->clear();
  const int64_t per_tile = set.framesPerTile;
  if (per_tile <= 0) return false;
  const int64_t first = static_cast<int64_t>(tile) * per_tile;
  bool animates = false;
  for (int64_t k = 0; k < per_tile; ++k) {
    const uint64_t slot = static_cast<uint64_t>(first + k);
    if (slot >= set.frames.size()) break;
    const uint32_t entry = set.frames[slot];
    if (entry == 0) break;
    if (entry != static_cast<uint32_t>(tile)) animates = true;
    out->push_back(entry);
  }
  return animates;
}

void SetArrayMember(CScriptObject* obj, const char* name, const std::vector<uint32_t>& values) {
  RefArray* array = Array_Create();
  if (array == nullptr || !Array_Resize(array, static_cast<int32_t>(values.size()))) return;
  for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&array->pElements[i], values[i]);
  RValue value;
  RValue_SetArray(&value, array);
  obj->SetMemberValue(name, &value, 0);
  RValue_Free(&value);
}

// The tile set of argument 0 for the texture built-ins; raises and gives
// null for an index that names none.
const CBackground* TextureTileSet(const RValue* args) {
  const CBackground* set = Background_Get(ZZGetInt32(args, 0));
  if (set == nullptr) Error_Raise("Trying to get texture from non-existing background.");
  return set;
}

}  // namespace

void F_TilesetGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const CBackground* set = Background_Get(ZZGetInt32(args, 0));
  RValue_SetString(result, set != nullptr ? set->name.c_str() : "<undefined>");
}

void F_TilesetGetInfo(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const CBackground* set = Background_Get(ZZGetInt32(args, 0));
  if (set == nullptr) return;
  RValue_NewStruct(result);
  Struct_InitPlain(result);
  CScriptObject* info = result->pObj;
  if (info == nullptr) {
    RValue_SetUndefined(result);
    return;
  }
  info->SetMemberReal("width", set->width);
  info->SetMemberReal("height", set->height);
  // No texture-page entries exist yet: the record's own texture id.
  info->SetMemberReal("texture", set->texture);
  info->SetMemberReal("tile_width", set->tileWidth);
  info->SetMemberReal("tile_height", set->tileHeight);
  info->SetMemberReal("tile_horizontal_separator", set->tileHSeparator);
  info->SetMemberReal("tile_vertical_separator", set->tileVSeparator);
  info->SetMemberReal("tile_columns", set->tileColumns);
  info->SetMemberReal("tile_count", set->tileCount);
  info->SetMemberReal("frame_count", set->framesPerTile);
  info->SetMemberReal("frame_length_ms", static_cast<double>(set->frameLength) / 1000.0);
  RValue frames;
  RValue_NewStruct(&frames);
  Struct_InitPlain(&frames);
  if (frames.pObj == nullptr) return;
  // Reachable through the result before the arrays are made.
  info->SetMemberValue("frames", &frames, 0);
  std::vector<uint32_t> list;
  for (int32_t tile = 0; tile < set->tileCount; ++tile) {
    if (AnimatedFrames(*set, tile, &list)) SetArrayMember(frames.pObj, TileMemberName(tile).c_str(), list);
  }
}

// stand-in: a background does not yet carry its own texture-page entry (the
// background table comes with the sprite assets); until it does, a tile
// set's handle is its own texture id and its UV rectangle is always the whole
// texture.
void F_TilesetGetTexture(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const CBackground* set = TextureTileSet(args);
  if (set == nullptr) return;
  RValue_SetPtr(result, nullptr);
  result->v64 = set->texture;
}

void F_TilesetGetUvs(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (TextureTileSet(args) == nullptr) return;
  Array_CreateReals(result, 8, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
}
