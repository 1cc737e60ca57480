// Nine-slice settings of a bitmap sprite: four border widths cut each frame
// into a 3 x 3 grid whose corners keep their size when the sprite is drawn
// larger or smaller, whose edges stretch or repeat along one axis and whose
// centre stretches or repeats along both.
//
// The settings are a collected script object (object kind 20, class
// "NineSlice") that scripts read and change through six properties: "left",
// "top", "right", "bottom", "enabled" and "tilemode". A sprite that uses
// settings holds them through its anchor object (CSprite::nineSliceObject),
// which sits in the game's object container and marks the settings, so a
// struct the game no longer references stays alive while a sprite uses it.
//
// Drawing a frame that tiles (any mode but stretch) builds its triangles
// once per (size, frame, sprite) and keeps them here; a change of a border
// or a tile mode marks them for rebuilding.
#pragma once

#include <cstdint>
#include <vector>

#include "value/script_object.h"

class CSprite;
struct GCDeferredList;

// Tile modes of the four edges and the centre.
enum : int32_t {
  NINESLICE_TILE_STRETCH = 0,
  NINESLICE_TILE_REPEAT = 1,
  NINESLICE_TILE_MIRROR = 2,
  NINESLICE_TILE_ONCE = 3,
  NINESLICE_TILE_HIDE = 4,
};
constexpr int32_t kNineSliceTileModes = 5;
// The object kind of the settings.
constexpr int32_t kNineSliceObjectKind = 20;

class NineSlice : public CScriptObject {
 public:
  // All fields at their start values; entered in the object table in the
  // allocation generation and bound to its class.
  NineSlice();
  ~NineSlice() override;

  // Frees the variables (no deferred list / with it), then deletes itself.
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  // Draws one frame of a bitmap sprite at (x, y) with the signed size width x
  // height (negative mirrors), turned by angle degrees about the origin,
  // with a script colour and an alpha 0..1. ignore_origin draws the frame's
  // top-left corner at (x, y).
  void Draw(float x, float y, float width, float height, float angle, uint32_t colour, double alpha,
            int32_t frame, CSprite* sprite, bool ignore_origin);

  // Any mode but stretch among the five.
  bool Tiles() const;

  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;   // measured from the frame's right edge
  int32_t bottom = 0;  // measured from the frame's bottom edge
  bool enabled = false;
  // Region 0 left edge, 1 top edge, 2 right edge, 3 bottom edge, 4 centre.
  int32_t tilemode[kNineSliceTileModes] = {0, 0, 0, 0, 0};

  // ---- The geometry cache of the tiled draw.
  struct Point {
    float x, y;
  };
  bool cacheDirty = true;
  float cacheWidth = 0.0f;   // the signed draw size of the build
  float cacheHeight = 0.0f;
  int32_t cacheSprite = 0;   // `index` of the sprite of the build
  int32_t cacheFrame = 0;
  float cacheOriginX = 0.0f;  // the scaled origin offsets of the last draw
  float cacheOriginY = 0.0f;
  // One entry per vertex (two triangles per quad), frame-local positions
  // (mirrored) and texture coordinates.
  std::vector<Point> cachePositions;
  std::vector<Point> cacheUVs;
  int32_t CacheCount() const { return static_cast<int32_t>(cachePositions.size()); }

 private:
  void RebuildCache(float width, float height, int32_t frame, const CSprite* sprite);
};
