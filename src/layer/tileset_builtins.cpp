// The tile set built-ins that the layer registrar carries: a tile set's
// name, its description with its animated tiles, and its texture handle and
// UV rectangle. Tile sets are entries of the background table.
#include <string>
#include <vector>

#include "gfx/texture_table.h"
#include "gfx/texture_uvs.h"
#include "layer/layer_builtins.h"
#include "sprite/background.h"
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
  const int64_t per_tile = set.frame_count;
  if (per_tile <= 0) return false;
  const int64_t first = static_cast<int64_t>(tile) * per_tile;
  bool animates = false;
  for (int64_t k = 0; k < per_tile; ++k) {
    const uint64_t slot = static_cast<uint64_t>(first + k);
    if (slot >= set.FrameEntryCount()) break;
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
  RValue_SetString(result, Background_GetName(ZZGetInt32(args, 0)));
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
  info->SetMemberReal("texture", set->tpe != nullptr ? set->tpe->texture : set->texture);
  info->SetMemberReal("tile_width", set->tile_width);
  info->SetMemberReal("tile_height", set->tile_height);
  info->SetMemberReal("tile_horizontal_separator", set->tile_horizontal_separator);
  info->SetMemberReal("tile_vertical_separator", set->tile_vertical_separator);
  info->SetMemberReal("tile_columns", set->tile_columns);
  info->SetMemberReal("tile_count", set->tile_count);
  info->SetMemberReal("frame_count", set->frame_count);
  info->SetMemberReal("frame_length_ms", static_cast<double>(set->frameLength) / 1000.0);
  RValue frames;
  RValue_NewStruct(&frames);
  Struct_InitPlain(&frames);
  if (frames.pObj == nullptr) return;
  // Reachable through the result before the arrays are made.
  info->SetMemberValue("frames", &frames, 0);
  // Without a frame table no tile animates: a data file may declare any
  // number of tiles (up to 2^31 - 1) with no frames, and a table's size is
  // bounded by the file.
  if (set->FrameEntryCount() == 0) return;
  std::vector<uint32_t> list;
  for (int32_t tile = 0; tile < set->tile_count; ++tile) {
    if (AnimatedFrames(*set, tile, &list)) SetArrayMember(frames.pObj, TileMemberName(tile).c_str(), list);
  }
}

// The handle is the tile set's page entry when it has one, else its own
// texture index.
void F_TilesetGetTexture(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const CBackground* set = TextureTileSet(args);
  if (set == nullptr) return;
  RValue_SetPtr(result, nullptr);
  result->v64 = set->GetTexture();
}

// The entry's rectangle on its page (the page's reciprocal size first, in
// single precision) and its trimming; the whole texture, untrimmed, when the
// handle is no page entry or the page has no record.
void F_TilesetGetUvs(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const CBackground* set = TextureTileSet(args);
  if (set == nullptr) return;
  const bool is_entry = set->tpe != nullptr && TextureHandle_IsPageEntry(set->GetTexture());
  TextureUVs_SetResult(result, is_entry ? set->tpe : nullptr);
}
