// stand-in: see tile_mask_stand_in.h.
#include "sprite/tile_mask_stand_in.h"

#include <algorithm>
#include <cmath>

namespace {

// Axis-aligned bounds of a cell, with left <= right and top <= bottom whichever way the quad runs.
struct CellBox {
  double left, top, right, bottom;
};

// Two opposite corners are enough for an upright cell; min and max put them in order when it is
// mirrored.
CellBox BoxOf(const TileQuad& cell) {
  return {std::min(cell.x[kQuadTL], cell.x[kQuadBR]), std::min(cell.y[kQuadTL], cell.y[kQuadBR]),
          std::max(cell.x[kQuadTL], cell.x[kQuadBR]), std::max(cell.y[kQuadTL], cell.y[kQuadBR])};
}

bool InCell(const CellBox& b, double x, double y) {
  // Right and bottom are exclusive, so a point on the edge shared by two neighbouring cells
  // belongs to just one of them.
  return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
}

// (d / r)^2, with a zero radius admitting only the centre line.
double EllipseTerm(double d, double r) {
  if (r > 0.0) return (d / r) * (d / r);
  // 2.0 is above the limit of 1 that the caller tests the sum against, so one such term alone
  // rejects the point.
  return d == 0.0 ? 0.0 : 2.0;
}

// Calls visit(x, y) for the pixel centres of the whole pixels that the
// span [lo, hi] touches inside the cell, rows inside columns; stops at the
// first true.
template <typename Visit>
bool ForCentres(const CellBox& cell, double x_lo, double x_hi, double y_lo, double y_hi, Visit visit) {
  // Clipping to the cell first bounds the loops by the cell's size, however large the shape is.
  x_lo = std::max(x_lo, cell.left);
  x_hi = std::min(x_hi, cell.right);
  y_lo = std::max(y_lo, cell.top);
  y_hi = std::min(y_hi, cell.bottom);
  if (!(x_lo <= x_hi && y_lo <= y_hi)) return false;  // also NaN
  // The upper end is inclusive: a span from 3.2 to 5.0 visits the centres 3.5, 4.5 and 5.5.
  for (double i = std::floor(x_lo); i <= x_hi; i += 1.0) {
    const double cx = i + 0.5;
    // Needed for cells with fractional edges, where the first or last pixel touches the cell but
    // has its centre outside.
    if (cx < cell.left || cx >= cell.right) continue;
    for (double j = std::floor(y_lo); j <= y_hi; j += 1.0) {
      const double cy = j + 0.5;
      if (cy < cell.top || cy >= cell.bottom) continue;
      if (visit(cx, cy)) return true;
    }
  }
  return false;
}

// The samples of a segment walk: its clipped start, every whole coordinate
// of the major axis between, and its clipped end; stops at the first true.
template <typename Visit>
bool WalkSegment(const CellBox& cell, double x1, double y1, double x2, double y2, Visit visit) {
  const double dx = x2 - x1;
  const double dy = y2 - y1;
  // A segment of no length is tested as one point; the interpolation below would divide zero by
  // zero.
  if (dx == 0.0 && dy == 0.0) return InCell(cell, x1, y1) && visit(x1, y1);
  // Stepping along the longer axis keeps the slope at 1 or less, so the other coordinate moves by
  // at most one pixel between samples.
  const bool along_x = std::fabs(dx) >= std::fabs(dy);
  const double a1 = along_x ? x1 : y1;
  const double a2 = along_x ? x2 : y2;
  // Only the major axis is clipped here; InCell rejects samples that leave the cell on the other
  // axis.
  const double lo = std::max(std::min(a1, a2), along_x ? cell.left : cell.top);
  const double hi = std::min(std::max(a1, a2), along_x ? cell.right : cell.bottom);
  if (!(lo <= hi)) return false;
  const auto sample = [&](double a) {
    const double x = along_x ? a : x1 + (a - y1) * dx / dy;
    const double y = along_x ? y1 + (a - x1) * dy / dx : a;
    return InCell(cell, x, y) && visit(x, y);
  };
  if (sample(lo)) return true;
  // Starts at the first whole coordinate after lo, as lo itself has been sampled. From (1.5, 2) to
  // (4.5, 3.5) the samples are at x = 1.5, 2, 3, 4 and 4.5, with y = 2.75 at x = 3.
  for (double a = std::floor(lo) + 1.0; a < hi; a += 1.0) {
    if (sample(a)) return true;
  }
  // Skipped when the clipped range is one point. If hi is the cell's right or bottom edge, InCell
  // turns the sample down.
  return hi != lo && sample(hi);
}

}  // namespace

bool TileMask::Covers(int32_t px, int32_t py) const {
  if (px < 0 || py < 0 || px >= width || py >= height) return false;
  // A mask without bits is solid: each pixel inside width and height is covered.
  if (bits == nullptr) return true;
  // One bit per pixel, highest bit first, with rows padded to whole bytes. At width 10 a row takes
  // 2 bytes, so pixel (9, 3) is in byte 3 x 2 + 1 = 7, at shift 7 - 1 = 6.
  const size_t row_bytes = (static_cast<size_t>(width) + 7) >> 3;
  const size_t byte = static_cast<size_t>(py) * row_bytes + (static_cast<size_t>(px) >> 3);
  // Pixels past the end of the data count as not covered.
  if (byte >= size) return false;
  return (bits[byte] >> (7 - (px & 7))) & 1u;
}

bool TileMask_CoversCellPoint(const TileMask& mask, const TileQuad& cell, const TileQuad& source, double x,
                              double y) {
  const double cell_w = cell.x[kQuadTR] - cell.x[kQuadTL];
  const double cell_h = cell.y[kQuadBL] - cell.y[kQuadTL];
  // A cell without width or height covers nothing, and would divide by zero below.
  if (cell_w == 0.0 || cell_h == 0.0) return false;
  const double fu = (x - cell.x[kQuadTL]) / cell_w;
  const double fv = (y - cell.y[kQuadTL]) / cell_h;
  // The position inside the cell, as fractions along its top and left edges, is carried over to
  // the same edges of the source quad, so mirrored or turned tiles need no case of their own. At x
  // = 8.5 in a cell from 0 to 32, a source from 64 to 80 gives 68.25; mirrored, from 80 to 64, it
  // gives 75.75.
  const double sx = source.x[kQuadTL] + (source.x[kQuadTR] - source.x[kQuadTL]) * fu +
                    (source.x[kQuadBL] - source.x[kQuadTL]) * fv;
  const double sy = source.y[kQuadTL] + (source.y[kQuadTR] - source.y[kQuadTL]) * fu +
                    (source.y[kQuadBL] - source.y[kQuadTL]) * fv;
  // Taken over all four corners because mirroring or turning can make any of them the smallest.
  const double min_x = std::min({source.x[0], source.x[1], source.x[2], source.x[3]});
  const double max_x = std::max({source.x[0], source.x[1], source.x[2], source.x[3]});
  const double min_y = std::min({source.y[0], source.y[1], source.y[2], source.y[3]});
  const double max_y = std::max({source.y[0], source.y[1], source.y[2], source.y[3]});
  const double px = std::floor(sx);
  const double py = std::floor(sy);
  // Keeps a point on the far edge from reading the neighbouring tile's pixels on the same page.
  if (!(px >= min_x && px < max_x && py >= min_y && py < max_y)) return false;
  // Must come before the casts: converting a double that does not fit int32_t is undefined, and
  // Covers can only check after the conversion.
  if (!(px >= 0.0 && px < mask.width && py >= 0.0 && py < mask.height)) return false;
  return mask.Covers(static_cast<int32_t>(px), static_cast<int32_t>(py));
}

bool Mask_RectangleOnTile(const TileMask& mask, const TileQuad& cell, const TileQuad& source, float x1, float y1,
                          float x2, float y2) {
  // Answers for a solid tile without comparing the rectangle with the cell, so the caller has to
  // know already that they overlap.
  if (mask.bits == nullptr) return true;
  return ForCentres(BoxOf(cell), std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2),
                    [&](double x, double y) { return TileMask_CoversCellPoint(mask, cell, source, x, y); });
}

bool Mask_EllipseOnTile(const TileMask& mask, const TileQuad& cell, const TileQuad& source, float x1, float y1,
                        float x2, float y2) {
  // Worked out in double, so large float coordinates lose no precision in the sum.
  const double cx = (static_cast<double>(x1) + x2) * 0.5;
  const double cy = (static_cast<double>(y1) + y2) * 0.5;
  const double rx = std::fabs(static_cast<double>(x2) - x1) * 0.5;
  const double ry = std::fabs(static_cast<double>(y2) - y1) * 0.5;
  return ForCentres(BoxOf(cell), std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2),
                    [&](double x, double y) {
                      // Drops the corners of the bounding box: for x 0 to 10 and y 0 to 6, the
                      // centre (9.5, 5.5) gives 0.81 + 0.69 = 1.5 and is outside.
                      if (EllipseTerm(x - cx, rx) + EllipseTerm(y - cy, ry) > 1.0) return false;
                      return TileMask_CoversCellPoint(mask, cell, source, x, y);
                    });
}

bool Mask_SegmentOnCell(const TileQuad& cell, float x1, float y1, float x2, float y2) {
  // The visitor accepts every sample, so the first one inside the cell decides and no mask is
  // read.
  return WalkSegment(BoxOf(cell), x1, y1, x2, y2, [](double, double) { return true; });
}

bool Mask_SegmentOnTile(const TileMask& mask, const TileQuad& cell, const TileQuad& source, float x1, float y1,
                        float x2, float y2) {
  return WalkSegment(BoxOf(cell), x1, y1, x2, y2,
                     [&](double x, double y) { return TileMask_CoversCellPoint(mask, cell, source, x, y); });
}

bool Mask_InstanceOnTile(const CSprite* sprite, const SpritePlacement& placement, bool instance_precise,
                         const TileQuad& cell, const TileQuad& source, const TileMask& tile_mask) {
  if (sprite == nullptr) return false;
  // Taking 0.5 off the far edges keeps the inclusive loop from going one pixel too far: a box from
  // 10 to 14 visits pixels 10 to 13.
  const SpriteBox& box = placement.box;
  // The box's right and bottom edges are exclusive: the last pixel is the
  // one before them.
  return ForCentres(BoxOf(cell), std::min(box.left, box.right), std::max(box.left, box.right) - 0.5,
                    std::min(box.top, box.bottom), std::max(box.top, box.bottom) - 0.5,
                    [&](double x, double y) {
                      // For a precise instance its own mask must cover the pixel as well, asked at
                      // the whole coordinates and not at the centre. Otherwise its whole box
                      // counts as solid.
                      if (instance_precise &&
                          !Sprite_MaskCoversPoint(sprite, placement.frame, placement.x, placement.y,
                                                  placement.xscale, placement.yscale, placement.angle,
                                                  std::floor(x), std::floor(y))) {
                        return false;
                      }
                      return TileMask_CoversCellPoint(tile_mask, cell, source, x, y);
                    });
}
