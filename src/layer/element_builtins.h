// The handlers of the layer element built-ins: background and sprite
// elements and the activation of a layer's instances (element_builtins.cpp),
// tilemaps and tile words (tilemap_builtins.cpp), sequence elements
// (sequence_element_builtins.cpp). Layer_InitFunctions registers them.
//
// Every handler checks the argument count it is given before it reads an
// argument, sets its default result first and acts on the room
// Layer_GetTargetRoom names. A missing layer or element leaves the default;
// only the creators raise an error for a missing layer.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CLayer;
class CScriptObject;
struct CRoom;
struct CLayerTilemapElement;

#define LAYER_ELEMENT_BUILTIN(name) \
  void F_##name(RValue* result, [[maybe_unused]] CScriptObject* self, [[maybe_unused]] CScriptObject* other, \
                int32_t argc, RValue* args)

// ---- Background elements ----------------------------------------------------------
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetId);
LAYER_ELEMENT_BUILTIN(LayerBackgroundExists);
LAYER_ELEMENT_BUILTIN(LayerBackgroundCreate);
LAYER_ELEMENT_BUILTIN(LayerBackgroundDestroy);
LAYER_ELEMENT_BUILTIN(LayerBackgroundVisible);
LAYER_ELEMENT_BUILTIN(LayerBackgroundHTiled);
LAYER_ELEMENT_BUILTIN(LayerBackgroundVTiled);
LAYER_ELEMENT_BUILTIN(LayerBackgroundXScale);
LAYER_ELEMENT_BUILTIN(LayerBackgroundYScale);
LAYER_ELEMENT_BUILTIN(LayerBackgroundStretch);
LAYER_ELEMENT_BUILTIN(LayerBackgroundBlend);
LAYER_ELEMENT_BUILTIN(LayerBackgroundAlpha);
LAYER_ELEMENT_BUILTIN(LayerBackgroundIndex);
LAYER_ELEMENT_BUILTIN(LayerBackgroundSpeed);
// layer_background_sprite and layer_background_change.
LAYER_ELEMENT_BUILTIN(LayerBackgroundSprite);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetVisible);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetSprite);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetHTiled);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetVTiled);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetXScale);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetYScale);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetStretch);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetBlend);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetAlpha);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetIndex);
LAYER_ELEMENT_BUILTIN(LayerBackgroundGetSpeed);

// ---- Sprite elements --------------------------------------------------------------
LAYER_ELEMENT_BUILTIN(LayerSpriteGetId);
LAYER_ELEMENT_BUILTIN(LayerSpriteExists);
LAYER_ELEMENT_BUILTIN(LayerSpriteCreate);
LAYER_ELEMENT_BUILTIN(LayerSpriteDestroy);
LAYER_ELEMENT_BUILTIN(LayerSpriteChange);
LAYER_ELEMENT_BUILTIN(LayerSpriteIndex);
LAYER_ELEMENT_BUILTIN(LayerSpriteSpeed);
LAYER_ELEMENT_BUILTIN(LayerSpriteXScale);
LAYER_ELEMENT_BUILTIN(LayerSpriteYScale);
LAYER_ELEMENT_BUILTIN(LayerSpriteAngle);
LAYER_ELEMENT_BUILTIN(LayerSpriteBlend);
LAYER_ELEMENT_BUILTIN(LayerSpriteAlpha);
LAYER_ELEMENT_BUILTIN(LayerSpriteX);
LAYER_ELEMENT_BUILTIN(LayerSpriteY);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetSprite);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetIndex);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetSpeed);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetXScale);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetYScale);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetAngle);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetBlend);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetAlpha);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetX);
LAYER_ELEMENT_BUILTIN(LayerSpriteGetY);
LAYER_ELEMENT_BUILTIN(InstanceActivateLayer);
LAYER_ELEMENT_BUILTIN(InstanceDeactivateLayer);

// ---- Tilemaps ---------------------------------------------------------------------
// Largest tilemap, in cells; a size whose product (computed in 64 bits)
// exceeds it is refused.
constexpr uint64_t kTilemapMaxCells = uint64_t{1} << 26;
// Resizes the cells (sizes below 1 become 1; rows and columns kept where
// both sizes have them). False, with nothing changed, when the new size is
// refused or memory runs out.
bool Tilemap_Resize(CLayerTilemapElement* map, int32_t width, int32_t height);

LAYER_ELEMENT_BUILTIN(LayerTilemapGetId);
LAYER_ELEMENT_BUILTIN(LayerTilemapExists);
LAYER_ELEMENT_BUILTIN(LayerTilemapCreate);
LAYER_ELEMENT_BUILTIN(LayerTilemapDestroy);
LAYER_ELEMENT_BUILTIN(TilemapTileset);
LAYER_ELEMENT_BUILTIN(TilemapX);
LAYER_ELEMENT_BUILTIN(TilemapY);
LAYER_ELEMENT_BUILTIN(TilemapSet);
LAYER_ELEMENT_BUILTIN(TilemapSetAtPixel);
LAYER_ELEMENT_BUILTIN(TilemapGetTileset);
LAYER_ELEMENT_BUILTIN(TilemapGetTileWidth);
LAYER_ELEMENT_BUILTIN(TilemapGetTileHeight);
LAYER_ELEMENT_BUILTIN(TilemapGetWidth);
LAYER_ELEMENT_BUILTIN(TilemapGetHeight);
LAYER_ELEMENT_BUILTIN(TilemapSetWidth);
LAYER_ELEMENT_BUILTIN(TilemapSetHeight);
LAYER_ELEMENT_BUILTIN(TilemapGetX);
LAYER_ELEMENT_BUILTIN(TilemapGetY);
LAYER_ELEMENT_BUILTIN(TilemapGet);
LAYER_ELEMENT_BUILTIN(TilemapGetAtPixel);
LAYER_ELEMENT_BUILTIN(TilemapGetCellXAtPixel);
LAYER_ELEMENT_BUILTIN(TilemapGetCellYAtPixel);
LAYER_ELEMENT_BUILTIN(TilemapClear);
LAYER_ELEMENT_BUILTIN(DrawTilemap);
LAYER_ELEMENT_BUILTIN(DrawTile);
LAYER_ELEMENT_BUILTIN(TilemapSetGlobalMask);
LAYER_ELEMENT_BUILTIN(TilemapGetGlobalMask);
LAYER_ELEMENT_BUILTIN(TilemapSetMask);
LAYER_ELEMENT_BUILTIN(TilemapGetMask);
LAYER_ELEMENT_BUILTIN(TilemapGetFrame);
LAYER_ELEMENT_BUILTIN(TileSetEmpty);
LAYER_ELEMENT_BUILTIN(TileSetIndex);
LAYER_ELEMENT_BUILTIN(TileSetFlip);
LAYER_ELEMENT_BUILTIN(TileSetMirror);
LAYER_ELEMENT_BUILTIN(TileSetRotate);
LAYER_ELEMENT_BUILTIN(TileGetEmpty);
LAYER_ELEMENT_BUILTIN(TileGetIndex);
LAYER_ELEMENT_BUILTIN(TileGetFlip);
LAYER_ELEMENT_BUILTIN(TileGetMirror);
LAYER_ELEMENT_BUILTIN(TileGetRotate);

// ---- Sequence elements ------------------------------------------------------------
LAYER_ELEMENT_BUILTIN(LayerInstanceGetInstance);
LAYER_ELEMENT_BUILTIN(LayerSequenceCreate);
LAYER_ELEMENT_BUILTIN(LayerSequenceDestroy);
LAYER_ELEMENT_BUILTIN(LayerSequenceExists);
LAYER_ELEMENT_BUILTIN(LayerSequenceX);
LAYER_ELEMENT_BUILTIN(LayerSequenceY);
LAYER_ELEMENT_BUILTIN(LayerSequenceAngle);
LAYER_ELEMENT_BUILTIN(LayerSequenceXScale);
LAYER_ELEMENT_BUILTIN(LayerSequenceYScale);
LAYER_ELEMENT_BUILTIN(LayerSequenceHeadPos);
LAYER_ELEMENT_BUILTIN(LayerSequenceHeadDir);
LAYER_ELEMENT_BUILTIN(LayerSequencePause);
LAYER_ELEMENT_BUILTIN(LayerSequencePlay);
LAYER_ELEMENT_BUILTIN(LayerSequenceSpeedScale);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetX);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetY);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetAngle);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetXScale);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetYScale);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetHeadPos);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetHeadDir);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetSequence);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetInstance);
LAYER_ELEMENT_BUILTIN(LayerSequenceIsPaused);
LAYER_ELEMENT_BUILTIN(LayerSequenceIsFinished);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetSpeedScale);
LAYER_ELEMENT_BUILTIN(LayerSequenceGetLength);
LAYER_ELEMENT_BUILTIN(SequenceInstanceExists);
