// The pixel tests of a tile's collision mask: a rectangle, an ellipse, a
// segment or a placed instance against one tilemap cell, each sample mapped
// from the cell into the tile's place on the tile set's mask.
//
// stand-in: the sprite subsystem's own tile mask tests are not built; these
// follow their published contract, sampling whole pixels one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sprite/sprite_precise_stand_in.h"


// A tile set's collision mask: rows of bits, most significant bit first,
// (width + 7) / 8 bytes a row. Null bits: no mask, every pixel counts as set.
struct TileMask {
  const uint8_t* bits = nullptr;
  size_t size = 0;
  int32_t width = 0;
  int32_t height = 0;

  // The bit of pixel (px, py); false outside the mask's width and height
  // (and outside its bytes); true without mask bits inside them.
  bool Covers(int32_t px, int32_t py) const;
};

// The mask pixel under a room point of a cell: the point is placed in the
// cell (linear along its edges) and carried to the same place of the
// source quad. False when the pixel lies outside the quad's bounds or the
// mask, or its bit is clear.
bool TileMask_CoversCellPoint(const TileMask& mask, const TileQuad& cell, const TileQuad& source, double x,
                              double y);

// The pixel centres of the part of the rectangle inside the cell: true at
// the first that lands on a set bit (at once without mask bits).
bool Mask_RectangleOnTile(const TileMask& mask, const TileQuad& cell, const TileQuad& source, float x1, float y1,
                          float x2, float y2);
// As the rectangle, counting only centres inside the ellipse of the box.
bool Mask_EllipseOnTile(const TileMask& mask, const TileQuad& cell, const TileQuad& source, float x1, float y1,
                        float x2, float y2);
// Walks the segment along its major axis in whole units (its end points
// included) and answers whether a sample lies in the cell (left and top
// inclusive, right and bottom exclusive). A zero-length segment tests its
// point.
bool Mask_SegmentOnCell(const TileQuad& cell, float x1, float y1, float x2, float y2);
// The same walk; a sample inside the cell must land on a set bit.
bool Mask_SegmentOnTile(const TileMask& mask, const TileQuad& cell, const TileQuad& source, float x1, float y1,
                        float x2, float y2);
// The whole pixels shared by the instance's box and the cell: true at the
// first that is set both in the instance's mask (placed by its transform;
// counted as set when `instance_precise` is false) and in the tile's mask.
bool Mask_InstanceOnTile(const CSprite* sprite, const SpritePlacement& placement, bool instance_precise,
                         const TileQuad& cell, const TileQuad& source, const TileMask& tile_mask);
