// The layer built-ins: finding, creating and destroying layers, instances on
// them, their visibility, offsets, speeds, scripts and shader; the target
// room, layer lists, re-depthing, element queries and forced draw depth; and
// the legacy tile built-ins. Every handler acts on Layer_GetTargetRoom()
// (world/layer_ops.h), checks the argument count it receives before reading
// any argument, and reports a missing layer or element at most as a line on
// the debug console, returning its default result.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CLayer;
class CScriptObject;
struct CRoom;

// The layer an argument names: a string value by name (ASCII case ignored,
// first from the lowest depth; unnamed layers passed over), any other value
// as a layer id. The argument is read before the room is tested, so the
// getter's own type errors are raised even without a room. Null for no room,
// no text or no match.
CLayer* Layer_FindLayerArg(CRoom* room, const RValue* args, int index);

#define LAYER_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

// ---- Layers ------------------------------------------------------------------------
LAYER_BUILTIN(F_LayerGetId);
LAYER_BUILTIN(F_LayerGetIdAtDepth);
LAYER_BUILTIN(F_LayerGetDepth);
LAYER_BUILTIN(F_LayerCreate);
LAYER_BUILTIN(F_LayerDestroy);
LAYER_BUILTIN(F_LayerDestroyInstances);
LAYER_BUILTIN(F_LayerAddInstance);
LAYER_BUILTIN(F_LayerHasInstance);
LAYER_BUILTIN(F_LayerSetVisible);
LAYER_BUILTIN(F_LayerGetVisible);
LAYER_BUILTIN(F_LayerExists);
LAYER_BUILTIN(F_LayerX);
LAYER_BUILTIN(F_LayerY);
LAYER_BUILTIN(F_LayerGetX);
LAYER_BUILTIN(F_LayerGetY);
LAYER_BUILTIN(F_LayerHSpeed);
LAYER_BUILTIN(F_LayerVSpeed);
LAYER_BUILTIN(F_LayerGetHSpeed);
LAYER_BUILTIN(F_LayerGetVSpeed);
LAYER_BUILTIN(F_LayerScriptBegin);
LAYER_BUILTIN(F_LayerScriptEnd);
LAYER_BUILTIN(F_LayerShader);
LAYER_BUILTIN(F_LayerGetScriptBegin);
LAYER_BUILTIN(F_LayerGetScriptEnd);
LAYER_BUILTIN(F_LayerGetShader);

// ---- Target room, lists, depth and elements ----------------------------------------
LAYER_BUILTIN(F_LayerSetTargetRoom);
LAYER_BUILTIN(F_LayerGetTargetRoom);
LAYER_BUILTIN(F_LayerResetTargetRoom);
LAYER_BUILTIN(F_LayerGetAll);
LAYER_BUILTIN(F_LayerGetAllElements);
LAYER_BUILTIN(F_LayerGetName);
LAYER_BUILTIN(F_LayerDepth);
LAYER_BUILTIN(F_LayerGetElementLayer);
LAYER_BUILTIN(F_LayerGetElementType);
LAYER_BUILTIN(F_LayerElementMove);
LAYER_BUILTIN(F_LayerForceDrawDepth);
LAYER_BUILTIN(F_LayerIsDrawDepthForced);
LAYER_BUILTIN(F_LayerGetForcedDepth);

// ---- Legacy tiles --------------------------------------------------------------------
LAYER_BUILTIN(F_LayerTileExists);
LAYER_BUILTIN(F_LayerTileCreate);
LAYER_BUILTIN(F_LayerTileDestroy);
LAYER_BUILTIN(F_LayerTileChange);
LAYER_BUILTIN(F_LayerTileXScale);
LAYER_BUILTIN(F_LayerTileYScale);
LAYER_BUILTIN(F_LayerTileBlend);
LAYER_BUILTIN(F_LayerTileAlpha);
LAYER_BUILTIN(F_LayerTileX);
LAYER_BUILTIN(F_LayerTileY);
LAYER_BUILTIN(F_LayerTileRegion);
LAYER_BUILTIN(F_LayerTileVisible);
LAYER_BUILTIN(F_LayerTileGetSprite);
LAYER_BUILTIN(F_LayerTileGetXScale);
LAYER_BUILTIN(F_LayerTileGetYScale);
LAYER_BUILTIN(F_LayerTileGetBlend);
LAYER_BUILTIN(F_LayerTileGetAlpha);
LAYER_BUILTIN(F_LayerTileGetX);
LAYER_BUILTIN(F_LayerTileGetY);
LAYER_BUILTIN(F_LayerTileGetRegion);
LAYER_BUILTIN(F_LayerTileGetVisible);

// ---- Tile sets -----------------------------------------------------------------
LAYER_BUILTIN(F_TilesetGetTexture);
LAYER_BUILTIN(F_TilesetGetUvs);
LAYER_BUILTIN(F_TilesetGetName);
LAYER_BUILTIN(F_TilesetGetInfo);

#undef LAYER_BUILTIN
