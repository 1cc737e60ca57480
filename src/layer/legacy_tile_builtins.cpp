// The legacy tile built-ins: single sprite rectangles on a layer (tile
// elements), named by their element id.
#include "core/console.h"
#include "layer/element_builtin_support.h"
#include "layer/layer_builtins.h"
#include "world/layer_ops.h"
#include "world/layer_storage.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/script_object.h"
#include "world/room.h"

namespace {

// The accessors' count message: the name in double quotes.
bool TileArgCountIs(int32_t argc, int32_t wanted, const char* name) {
  // The count must match exactly. The accessors store -1 before calling this, so that is what the
  // script gets on a mismatch.
  if (argc == wanted) return true;
  Error_Raise("\"%s\"() - wrong number of arguments", name);
  return false;
}

// The tile element argument 0 names in the target room, or null.
CLayerTileElement* TileOf(RValue* args) {
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = ZZGetInt32(args, 0);
  if (room == nullptr) return nullptr;
  CLayerElement* e = Layer_FindElementById(room, id);
  // Ids are shared by all kinds of element, so the type has to be checked before the cast; the id
  // of, say, an instance element gives null.
  if (e == nullptr || e->m_type != eLayerElementType_Tile) return nullptr;
  return static_cast<CLayerTileElement*>(e);
}

// One setter for the float fields, with the field chosen at compile time through a member pointer.
// The result is -1 on success as well. An id that names no tile changes nothing and logs nothing,
// and the new value is then not read.
template <typename T, T CLayerTileElement::*Field>
void SetTileFloat(RValue* result, int32_t argc, RValue* args, const char* name) {
  RValue_SetReal(result, -1);
  if (!TileArgCountIs(argc, 2, name)) return;
  if (CLayerTileElement* tile = TileOf(args)) tile->*Field = ZZGetFloat(args, 1);
}

// One getter for all single-value fields, with two different failure results: -1 for a wrong
// argument count and the caller's fallback when the id names no tile.
template <typename T, T CLayerTileElement::*Field>
void GetTileField(RValue* result, int32_t argc, RValue* args, const char* name, double fallback) {
  RValue_SetReal(result, -1);
  if (!TileArgCountIs(argc, 1, name)) return;
  // Stored before the lookup so that a miss leaves it in place: layer_tile_get_xscale gives 1 for
  // an unknown id, layer_tile_get_x gives 0.
  RValue_SetReal(result, fallback);
  // A double holds each of these field types exactly, including a full 32-bit blend value.
  if (const CLayerTileElement* tile = TileOf(args)) RValue_SetReal(result, static_cast<double>(tile->*Field));
}

}  // namespace

void F_LayerTileExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Failures that follow, such as an unknown layer, therefore read as "does not exist".
  RValue_SetReal(result, 0);
  if (argc != 1 && argc != 2) {
    Error_Raise("layer_tile_exists() - takes one or two parameters");
    return;
  }
  if (argc == 1) {
    const int32_t id = ZZGetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (room != nullptr && Layer_FindElementById(room, id) != nullptr) RValue_SetReal(result, 1);
    return;
  }
  // The two-argument form searches just the named layer, so a tile on another layer of the room
  // gives 0.
  const CLayer* layer = Layer_FindLayerArg(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) return;
  const int32_t id = ZZGetInt32(args, 1);
  for (const CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
    if (e->m_id == id) {
      // The first element with the id settles the answer: another type gives 0 and the search
      // ends.
      RValue_SetReal(result, e->m_type == eLayerElementType_Tile ? 1 : 0);
      return;
    }
  }
}

// Arguments are layer, x, y, sprite, source x, source y, width, height. The new element is built
// only after every argument is read and the layer confirmed, so an early return has nothing to
// undo.
void F_LayerTileCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (argc != 8) {
    Error_Raise("layer_tile_create() - wrong number of arguments");
    return;
  }
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = Layer_FindLayerArg(room, args, 0);
  if (layer == nullptr) {
    DebugOutputConsole.Output("layer_tile_create() - could not find specified layer in current room\n");
    return;
  }
  // Kept so the layer can be found again after the reads below, any of which may run script code
  // when its argument is a struct.
  const int32_t layer_id = layer->m_id;
  // The sprite is read ahead of x and y, so struct arguments run their valueOf in the order 3, 1,
  // 2, 4, 5, 6, 7.
  const int32_t sprite = ZZGetInt32(args, 3);
  const float x = ZZGetFloat(args, 1);
  const float y = ZZGetFloat(args, 2);
  const int32_t source_x = ZZGetInt32(args, 4);
  const int32_t source_y = ZZGetInt32(args, 5);
  const int32_t width = ZZGetInt32(args, 6);
  const int32_t height = ZZGetInt32(args, 7);
  // Covers arguments 1 to 7, the ones just read. The pointer it gives replaces the old one, which
  // must not be used past this point.
  if ((layer = element_builtins::LayerAfterNumbers(room, layer, layer_id, args, 1, 7)) == nullptr) {
    // Null has two causes. With an exception on its way to a handler nothing is logged; otherwise
    // the layer is gone and the script's author is told.
    if (!Exception_HandlerFound()) {
      DebugOutputConsole.Output("layer_tile_create() - could not find specified layer in current room\n");
    }
    return;
  }
  CLayerTileElement* tile = Layer_NewTileElement();
  if (tile == nullptr) return;
  // Only these fields are set here; scale, alpha and blend keep the values Layer_NewTileElement
  // gives them.
  tile->m_spriteIndex = sprite;
  tile->m_x = x;
  tile->m_y = y;
  tile->m_sourceX = source_x;
  tile->m_sourceY = source_y;
  tile->m_width = width;
  tile->m_height = height;
  // The id must be set before the insertion, since the other tile functions find the element by
  // it.
  tile->m_id = Layer_NewElementId();
  tile->m_visible = 1;
  Layer_InsertElement(room, layer, tile, false);
  // Only the running room has its elements activated at once. In any other target room the tile is
  // just stored.
  if (room == Run_Room) Layer_ActivateElement(room, layer, tile);
  // The handle that the other tile functions take as their first argument.
  RValue_SetReal(result, tile->m_id);
}

void F_LayerTileDestroy(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Error_Raise("layer_tile_destroy() - wrong number of arguments");
    return;
  }
  const int32_t id = ZZGetInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* layer = nullptr;
  // Also asks for the layer the element was found on, which the removal needs.
  CLayerElement* element = Layer_FindElementById(room, id, &layer);
  if (element == nullptr) return;
  // Falls back on the layer the element itself records when the search gave none. It must be read
  // before the removal, as the element may not be used afterwards.
  if (layer == nullptr) layer = element->m_layer;
  Layer_RemoveElement(room, layer, element, false);
  // The count is tested after the removal: a dynamic layer holding one tile goes from 1 to 0 and
  // is destroyed with it. A layer named by the room or a script stays, even when empty.
  if (layer != nullptr && layer->m_dynamic && layer->m_elements.count == 0) Layer_Destroy(room, layer->m_id);
}

// The sprite index is stored as given, with no test that such a sprite exists. The source
// rectangle is left alone, so it now applies to the new sprite.
void F_LayerTileChange(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!TileArgCountIs(argc, 2, "layer_tile_change")) return;
  if (CLayerTileElement* tile = TileOf(args)) tile->m_spriteIndex = ZZGetInt32(args, 1);
}

// The five setters from here on differ only in the field and in the name, which is used for the
// argument count message. Values are not limited to a range.
void F_LayerTileXScale(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetTileFloat<float, &CLayerTileElement::m_xScale>(r, argc, a, "layer_tile_xscale");
}
void F_LayerTileYScale(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetTileFloat<float, &CLayerTileElement::m_yScale>(r, argc, a, "layer_tile_yscale");
}
void F_LayerTileAlpha(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetTileFloat<float, &CLayerTileElement::m_alpha>(r, argc, a, "layer_tile_alpha");
}
void F_LayerTileX(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetTileFloat<float, &CLayerTileElement::m_x>(r, argc, a, "layer_tile_x");
}
void F_LayerTileY(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  SetTileFloat<float, &CLayerTileElement::m_y>(r, argc, a, "layer_tile_y");
}

// Has its own body because the field is an unsigned integer. The number passes through int32_t and
// keeps its bits: 16777215 is stored as 0x00FFFFFF and -1 as 0xFFFFFFFF.
void F_LayerTileBlend(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!TileArgCountIs(argc, 2, "layer_tile_blend")) return;
  if (CLayerTileElement* tile = TileOf(args)) tile->m_blend = static_cast<uint32_t>(ZZGetInt32(args, 1));
}

void F_LayerTileVisible(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!TileArgCountIs(argc, 2, "layer_tile_visible")) return;
  // Read as a float so that a fraction counts as visible: 0.25 gives 1, as does -1, and only zero
  // hides the tile. The field holds just 0 or 1.
  if (CLayerTileElement* tile = TileOf(args)) tile->m_visible = ZZGetFloat(args, 1) != 0.0f ? 1 : 0;
}

// Sets the source rectangle as left, top, width, height. The tile's position and scale are not
// changed.
void F_LayerTileRegion(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (argc != 5) {
    Error_Raise("layer_tile_region() - wrong number of arguments");
    return;
  }
  CLayerTileElement* tile = TileOf(args);
  if (tile == nullptr) return;
  // None of the four values is checked against the sprite's size.
  tile->m_sourceX = ZZGetInt32(args, 1);
  tile->m_sourceY = ZZGetInt32(args, 2);
  tile->m_width = ZZGetInt32(args, 3);
  tile->m_height = ZZGetInt32(args, 4);
}

// The fallback is -1, so here a missing tile and a wrong argument count look the same to the
// script.
void F_LayerTileGetSprite(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetTileField<int32_t, &CLayerTileElement::m_spriteIndex>(r, argc, a, "layer_tile_get_sprite", -1);
}
void F_LayerTileGetXScale(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  // The fallback is 1, the scale that changes nothing, so a script that multiplies by it is
  // unaffected by a missing tile.
  GetTileField<float, &CLayerTileElement::m_xScale>(r, argc, a, "layer_tile_get_xscale", 1);
}
void F_LayerTileGetYScale(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetTileField<float, &CLayerTileElement::m_yScale>(r, argc, a, "layer_tile_get_yscale", 1);
}
void F_LayerTileGetBlend(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetTileField<uint32_t, &CLayerTileElement::m_blend>(r, argc, a, "layer_tile_get_blend", 0);
}
// A missing tile reads as alpha 0, the same as a fully transparent one; layer_tile_exists tells
// them apart.
void F_LayerTileGetAlpha(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetTileField<float, &CLayerTileElement::m_alpha>(r, argc, a, "layer_tile_get_alpha", 0);
}
void F_LayerTileGetX(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetTileField<float, &CLayerTileElement::m_x>(r, argc, a, "layer_tile_get_x", 0);
}
void F_LayerTileGetY(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetTileField<float, &CLayerTileElement::m_y>(r, argc, a, "layer_tile_get_y", 0);
}
// Gives the 0 or 1 stored by layer_tile_create or layer_tile_visible, and 0 for a missing tile.
void F_LayerTileGetVisible(RValue* r, CScriptObject*, CScriptObject*, int32_t argc, RValue* a) {
  GetTileField<uint8_t, &CLayerTileElement::m_visible>(r, argc, a, "layer_tile_get_visible", 0);
}

// The result is an array on success and the number -1 otherwise, so a script has to check before
// indexing it.
void F_LayerTileGetRegion(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Error_Raise("layer_tile_get_region() - wrong number of arguments");
    return;
  }
  const CLayerTileElement* tile = TileOf(args);
  if (tile == nullptr) return;
  // Same order as the arguments of layer_tile_region: after a call with 8, 16, 32, 32 this gives
  // [8, 16, 32, 32]. The array is a copy of the values; changing it does not move the tile's
  // region.
  Array_CreateReals(result, 4, static_cast<double>(tile->m_sourceX), static_cast<double>(tile->m_sourceY),
                    static_cast<double>(tile->m_width), static_cast<double>(tile->m_height));
}
