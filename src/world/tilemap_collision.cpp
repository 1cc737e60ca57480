#include "world/tilemap_collision.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "world/layer_ops.h"
#include "world/layer_storage.h"
#include "sprite/background.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/error.h"
#include "world/bounding_box.h"
#include "world/instance.h"

namespace {

// The tile set's frame-0 mask (null: none) and its frame size. GetMaskData
// hands out whole masks, so a pixel inside the frame is inside the mask.
struct TileSetMask {
  const uint8_t* bits = nullptr;
  int32_t width = 0;
  int32_t height = 0;

  // False outside the frame; true without mask bits inside it.
  bool Covers(int32_t px, int32_t py) const {
    if (px < 0 || py < 0 || px >= width || py >= height) return false;
    return SpriteMask_TestBit(bits, width, px, py);
  }
};

// What every test reads before it looks at a cell.
struct MapView {
  const CLayerTilemapElement* map = nullptr;
  const CBackground* set = nullptr;
  const CSprite* sprite = nullptr;  // the tile set's collision sprite
  TileSetMask mask;                 // its frame-0 mask
  int32_t columns = 0;              // tiles per row of the tile set image
  float origin_x = 0.0f;
  float origin_y = 0.0f;
  float tile_w = 0.0f;
  float tile_h = 0.0f;
  uint32_t cell_mask = 0;
  bool precise = false;
};

// The common preparation. False (after the message for a missing tile set)
// when there is nothing to test against.
bool Prepare(int64_t handle, const char* missing_set, MapView* v) {
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return false;
  const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(handle) & 0xFFFFFFFFu));
  const CLayerElement* element = Layer_FindElementById(room, id);
  if (element == nullptr || element->m_type != eLayerElementType_Tilemap || element->m_layer == nullptr) {
    return false;
  }
  const auto* map = static_cast<const CLayerTilemapElement*>(element);
  if (map->m_tiles == nullptr || map->m_width <= 0 || map->m_height <= 0) return false;
  const CBackground* set = Background_Get(map->m_tileSetIndex);
  if (set == nullptr) {
    Error_Raise("%s", missing_set);
    return false;
  }
  const CSprite* sprite = Sprite_Get(set->maskSprite);
  if (sprite == nullptr || sprite->frameCount < 1) return false;
  // A tile set without a tile size has no cells to divide the map into.
  if (set->tile_width <= 0 || set->tile_height <= 0) return false;
  v->map = map;
  v->set = set;
  v->sprite = sprite;
  v->mask.bits = sprite->GetMaskData(0);
  v->mask.width = sprite->width;
  v->mask.height = sprite->height;
  v->columns = sprite->width / set->tile_width;
  v->origin_x = map->m_x + map->m_layer->m_xOffset;
  v->origin_y = map->m_y + map->m_layer->m_yOffset;
  v->tile_w = static_cast<float>(set->tile_width);
  v->tile_h = static_cast<float>(set->tile_height);
  v->cell_mask = map->m_mask & Layer_GetTilemapGlobalMask();
  v->precise = sprite->IsPrecise();
  return true;
}

// A tile index names a tile of the set.
bool ValidTile(const CBackground* set, uint32_t index) {
  return index != 0 && static_cast<int64_t>(index) < static_cast<int64_t>(set->tile_count);
}

// One cell: its masked word and the tile it shows (0: empty).
struct Cell {
  uint32_t word = 0;
  uint32_t tile = 0;
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

Cell Resolve(const MapView& v, int32_t column, int32_t row) {
  Cell cell;
  cell.left = v.origin_x + static_cast<float>(column) * v.tile_w;
  cell.top = v.origin_y + static_cast<float>(row) * v.tile_h;
  cell.right = cell.left + v.tile_w;
  cell.bottom = cell.top + v.tile_h;
  const int64_t at = static_cast<int64_t>(row) * v.map->m_width + column;
  cell.word = v.map->m_tiles[at] & v.cell_mask;
  const uint32_t index = TileData_Index(cell.word);
  if (!ValidTile(v.set, index)) return cell;
  const int32_t per_tile = v.set->frame_count;
  if (per_tile <= 0 || v.set->FrameEntryCount() == 0) {
    // No frame table: the tile shows itself.
    cell.tile = index;
    return cell;
  }
  const float frame = std::trunc(v.map->m_frame);
  int64_t k = std::isfinite(frame) && std::fabs(frame) < 2147483648.0f ? static_cast<int64_t>(frame) : 0;
  k %= per_tile;
  if (k < 0) k += per_tile;
  const uint64_t slot = static_cast<uint64_t>(index) * static_cast<uint64_t>(per_tile) + static_cast<uint64_t>(k);
  if (slot >= v.set->FrameEntryCount()) return cell;
  const uint32_t shown = v.set->frames[slot];
  if (ValidTile(v.set, shown)) cell.tile = shown;
  return cell;
}

TileQuad CellCorners(const Cell& c) {
  TileQuad q;
  q.x[kQuadTL] = c.left;
  q.y[kQuadTL] = c.top;
  q.x[kQuadTR] = c.right;
  q.y[kQuadTR] = c.top;
  q.x[kQuadBR] = c.right;
  q.y[kQuadBR] = c.bottom;
  q.x[kQuadBL] = c.left;
  q.y[kQuadBL] = c.bottom;
  return q;
}

// The source quad of the tile a cell shows; false when the tile set image
// has no whole column of tiles (no tile lies in it).
bool SourceQuad(const MapView& v, const Cell& c, TileQuad* out) {
  if (v.columns <= 0) return false;
  const int32_t tile = static_cast<int32_t>(c.tile);
  Tilemap_TileSourceQuad(out, tile / v.columns, tile % v.columns, v.set->tile_width, v.set->tile_height, c.word);
  return true;
}

// The columns and rows of a box (any corner order), clamped to the map.
struct CellRange {
  float c1 = 0.0f, c2 = -1.0f, r1 = 0.0f, r2 = -1.0f;
  // The first column and row are the truncated starts, so a start past the
  // clamped end still finds that end's cell when both truncate to it. NaN
  // is empty too.
  bool Empty() const { return !(std::trunc(c1) <= c2 && std::trunc(r1) <= r2); }
};

// Each pair ordered, the ends clamped to the map's last column and row and
// the starts to 0.
CellRange Clamped(const MapView& v, CellRange r) {
  if (r.c1 > r.c2) std::swap(r.c1, r.c2);
  if (r.r1 > r.r2) std::swap(r.r1, r.r2);
  r.c2 = std::min(r.c2, static_cast<float>(v.map->m_width - 1));
  r.r2 = std::min(r.r2, static_cast<float>(v.map->m_height - 1));
  r.c1 = std::max(r.c1, 0.0f);
  r.r1 = std::max(r.r1, 0.0f);
  return r;
}

CellRange RangeOf(const MapView& v, float x1, float y1, float x2, float y2) {
  const float inv_w = 1.0f / v.tile_w;
  const float inv_h = 1.0f / v.tile_h;
  CellRange r;
  r.c1 = (x1 - v.origin_x) * inv_w;
  r.c2 = (x2 - v.origin_x) * inv_w;
  r.r1 = (y1 - v.origin_y) * inv_h;
  r.r2 = (y2 - v.origin_y) * inv_h;
  return Clamped(v, r);
}

// Calls test(cell) for every non-empty cell of the range, columns outside,
// rows inside; true at the first cell the test accepts.
template <typename Test>
bool AnyCell(const MapView& v, const CellRange& range, Test test) {
  if (range.Empty()) return false;
  // After the clamps the truncated starts lie in 0 .. size - 1.
  for (int32_t column = static_cast<int32_t>(range.c1); static_cast<float>(column) <= range.c2; ++column) {
    for (int32_t row = static_cast<int32_t>(range.r1); static_cast<float>(row) <= range.r2; ++row) {
      const Cell cell = Resolve(v, column, row);
      if (cell.tile != 0 && test(cell)) return true;
    }
  }
  return false;
}

bool Hit(int64_t handle, std::vector<int64_t>* hits) {
  if (hits != nullptr) hits->push_back(handle);
  return true;
}

// The cell meets the box (any corner order).
bool OverlapsBox(const Cell& c, float x1, float y1, float x2, float y2) {
  return !(std::min(x1, x2) >= c.right || c.left > std::max(x1, x2) || std::min(y1, y2) >= c.bottom ||
           c.top > std::max(y1, y2));
}

// floor and ceil as the integer tests of the ellipse take them.
double FloorOf(double v) { return std::trunc(v + 32768.0) - 32768.0; }
double CeilOf(double v) { return 32768.0 - std::trunc(32768.0 - v); }

// Some whole point of the overlap of box and cell lies in the ellipse.
bool EllipseMeetsCell(const Cell& c, float x1, float y1, float x2, float y2) {
  const double lx = std::min(x1, x2), hx = std::max(x1, x2);
  const double ly = std::min(y1, y2), hy = std::max(y1, y2);
  const double cx = (lx + hx) * 0.5, cy = (ly + hy) * 0.5;
  const double rx = (hx - lx) * 0.5, ry = (hy - ly) * 0.5;
  const double x_end = CeilOf(std::min<double>(hx, c.right));
  const double y_end = CeilOf(std::min<double>(hy, c.bottom));
  for (double px = std::trunc(FloorOf(std::max<double>(lx, c.left)) + 0.5); px <= x_end; px += 1.0) {
    for (double py = std::trunc(FloorOf(std::max<double>(ly, c.top)) + 0.5); py <= y_end; py += 1.0) {
      const double tx = rx > 0.0 ? (px - cx) / rx : (px == cx ? 0.0 : 2.0);
      const double ty = ry > 0.0 ? (py - cy) / ry : (py == cy ? 0.0 : 2.0);
      if (tx * tx + ty * ty <= 1.0) return true;
    }
  }
  return false;
}

// Puts an instance back where it was, with its box as it was, however the
// test ends (a missing tile set raises).
class PlacementRestore {
 public:
  explicit PlacementRestore(CInstance* instance)
      : instance_(instance),
        x_(instance->x),
        y_(instance->y),
        left_(instance->bbox_left),
        top_(instance->bbox_top),
        right_(instance->bbox_right),
        bottom_(instance->bbox_bottom) {}
  ~PlacementRestore() {
    instance_->SetPosition(x_, y_);
    instance_->bbox_left = left_;
    instance_->bbox_top = top_;
    instance_->bbox_right = right_;
    instance_->bbox_bottom = bottom_;
  }
  PlacementRestore(const PlacementRestore&) = delete;
  PlacementRestore& operator=(const PlacementRestore&) = delete;

 private:
  CInstance* instance_;
  float x_, y_, left_, top_, right_, bottom_;
};

}  // namespace

void Tilemap_TileSourceQuad(TileQuad* out, int32_t row, int32_t column, int32_t tile_width, int32_t tile_height,
                            uint32_t word) {
  const float x0 = static_cast<float>(column) * static_cast<float>(tile_width);
  const float y0 = static_cast<float>(row) * static_cast<float>(tile_height);
  const float x1 = x0 + static_cast<float>(tile_width);
  const float y1 = y0 + static_cast<float>(tile_height);
  TileQuad& q = *out;
  q.x[kQuadTL] = x0, q.y[kQuadTL] = y0;
  q.x[kQuadTR] = x1, q.y[kQuadTR] = y0;
  q.x[kQuadBR] = x1, q.y[kQuadBR] = y1;
  q.x[kQuadBL] = x0, q.y[kQuadBL] = y1;
  if ((word & (kTileMirrorBit | kTileFlipBit | kTileRotateBit)) == 0) return;
  const auto swap_corners = [&q](int a, int b) {
    std::swap(q.x[a], q.x[b]);
    std::swap(q.y[a], q.y[b]);
  };
  if (word & kTileMirrorBit) {
    swap_corners(kQuadTL, kQuadTR);
    swap_corners(kQuadBR, kQuadBL);
  }
  if (word & kTileFlipBit) {
    swap_corners(kQuadTL, kQuadBL);
    swap_corners(kQuadTR, kQuadBR);
  }
  // Bits 30 and 31 count quarter turns; each turn makes (TL, TR, BR, BL)
  // the former (BL, TL, TR, BR).
  for (uint32_t turns = word >> 30; turns > 0; --turns) {
    const TileQuad old = q;
    for (int corner = 0; corner < 4; ++corner) {
      q.x[corner] = old.x[(corner + 3) & 3];
      q.y[corner] = old.y[(corner + 3) & 3];
    }
  }
}

bool Tilemap_PointPlace(float x, float y, int64_t handle, std::vector<int64_t>* hits) {
  MapView v;
  if (!Prepare(handle, "Tilemap_PointPlace() - could not find tileset for this map", &v)) return false;
  const float fc = std::max(std::min((x - v.origin_x) * (1.0f / v.tile_w), static_cast<float>(v.map->m_width - 1)),
                            0.0f);
  const float fr = std::max(std::min((y - v.origin_y) * (1.0f / v.tile_h), static_cast<float>(v.map->m_height - 1)),
                            0.0f);
  if (std::isnan(fc) || std::isnan(fr)) return false;
  const Cell cell = Resolve(v, static_cast<int32_t>(fc), static_cast<int32_t>(fr));
  if (cell.tile == 0) return false;
  if (v.precise) {
    TileQuad q;
    if (!SourceQuad(v, cell, &q)) return false;
    const float fu = (x + 0.5f - cell.left) / v.tile_w;
    const float fv = (y + 0.5f - cell.top) / v.tile_h;
    const float px = std::trunc(q.x[kQuadTL] + (q.x[kQuadTR] - q.x[kQuadTL]) * fu + (q.x[kQuadBL] - q.x[kQuadTL]) * fv);
    const float py = std::trunc(q.y[kQuadTL] + (q.y[kQuadTR] - q.y[kQuadTL]) * fu + (q.y[kQuadBL] - q.y[kQuadTL]) * fv);
    if (!(px >= 0.0f && px < static_cast<float>(v.mask.width) && py >= 0.0f &&
          py < static_cast<float>(v.mask.height))) {
      return false;
    }
    if (!v.mask.Covers(static_cast<int32_t>(px), static_cast<int32_t>(py))) return false;
  }
  return Hit(handle, hits);
}

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int64_t handle, std::vector<int64_t>* hits,
                           bool precise) {
  MapView v;
  if (!Prepare(handle, "Tilemap_CollisionRect() - could not find tileset for this map", &v)) return false;
  const bool by_mask = v.precise && precise;
  const bool met = AnyCell(v, RangeOf(v, x1, y1, x2, y2), [&](const Cell& c) {
    if (!by_mask) return true;
    if (!OverlapsBox(c, x1, y1, x2, y2)) return false;
    TileQuad q;
    return SourceQuad(v, c, &q) &&
           TileMask_CollisionRect(v.mask.bits, CellCorners(c), q, std::min(x1, x2), std::min(y1, y2),
                                  std::max(x1, x2), std::max(y1, y2), v.mask.width, v.mask.height);
  });
  return met && Hit(handle, hits);
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int64_t handle,
                              std::vector<int64_t>* hits, bool precise) {
  MapView v;
  if (!Prepare(handle, "Tilemap_CollisionRect() - could not find tileset for this map", &v)) return false;
  const bool by_mask = v.precise && precise;
  const bool met = AnyCell(v, RangeOf(v, x1, y1, x2, y2), [&](const Cell& c) {
    if (!by_mask) return EllipseMeetsCell(c, x1, y1, x2, y2);
    if (!OverlapsBox(c, x1, y1, x2, y2)) return false;
    TileQuad q;
    return SourceQuad(v, c, &q) &&
           TileMask_CollisionEllipse(v.sprite, v.mask.bits, CellCorners(c), q, std::min(x1, x2), std::min(y1, y2),
                                     std::max(x1, x2), std::max(y1, y2));
  });
  return met && Hit(handle, hits);
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int64_t handle, std::vector<int64_t>* hits,
                           bool precise) {
  MapView v;
  if (!Prepare(handle, "Tilemap_CollisionLine() - could not find tileset for this map", &v)) return false;
  float xa = x1, ya = y1, xb = x2, yb = y2;
  if (xa > xb) {
    std::swap(xa, xb);
    std::swap(ya, yb);
  }
  const bool by_mask = v.precise && precise;
  const bool met = AnyCell(v, RangeOf(v, x1, y1, x2, y2), [&](const Cell& c) {
    if (!by_mask) return TileQuad_CollisionLine(CellCorners(c), xa, ya, xb, yb);
    if (!OverlapsBox(c, x1, y1, x2, y2)) return false;
    float cxa = xa, cya = ya, cxb = xb, cyb = yb;
    if (xa != xb) {
      if (c.left > cxa) {
        cya = (c.left - cxa) * (cyb - cya) / (cxb - cxa) + cya;
        cxa = c.left;
      }
      if (cxb > c.right) {
        cyb = (c.right - cxb) * (cyb - cya) / (cxb - cxa) + cyb;
        cxb = c.right;
      }
    }
    if ((c.top > cya && c.top > cyb) || (cya >= c.bottom && cyb >= c.bottom)) return false;
    TileQuad q;
    return SourceQuad(v, c, &q) && TileMask_CollisionLine(v.sprite, v.mask.bits, CellCorners(c), q, cxa, cya, cxb, cyb);
  });
  return met && Hit(handle, hits);
}

bool Tilemap_InstancePlace(CInstance* instance, float x, float y, int64_t handle, std::vector<int64_t>* hits) {
  if (instance == nullptr) return false;
  if (instance->IsBBoxDirty()) Compute_BoundingBox(instance, true);
  PlacementRestore restore(instance);
  instance->SetPosition(x, y);
  if (instance->IsBBoxDirty()) Compute_BoundingBox(instance, false);
  const CSprite* own = instance->MaskSprite();
  if (own == nullptr || own->frameCount < 1) return false;
  MapView v;
  if (!Prepare(handle, "Tilemap_InstancePlace() - could not find tileset for this map", &v)) return false;
  const float left = instance->bbox_left;
  const float top = instance->bbox_top;
  const float right = instance->bbox_right;
  const float bottom = instance->bbox_bottom;
  CellRange range;
  range.c1 = (std::max(left, v.origin_x) - v.origin_x) / v.tile_w;
  range.c2 = (std::min(right, v.origin_x + static_cast<float>(v.map->m_width) * v.tile_w) - v.origin_x) / v.tile_w;
  range.r1 = (std::max(top, v.origin_y) - v.origin_y) / v.tile_h;
  range.r2 = (std::min(bottom, v.origin_y + static_cast<float>(v.map->m_height) * v.tile_h) - v.origin_y) / v.tile_h;
  range = Clamped(v, range);
  const bool by_mask = v.precise || own->IsPrecise();
  const int32_t frame = std::isfinite(instance->image_index) && std::fabs(instance->image_index) < 2147483648.0f
                            ? static_cast<int32_t>(instance->image_index)
                            : 0;
  const SpriteBox box{left, top, right, bottom};
  // A box tile set: every pixel of the tile counts.
  const uint8_t* tile_bits = v.precise ? v.mask.bits : nullptr;
  const bool met = AnyCell(v, range, [&](const Cell& c) {
    if (!by_mask) {
      if (std::floor(std::max(left, c.left) + 0.49999f) == std::floor(std::min(right, c.right) + 0.5f)) return false;
      if (std::floor(std::max(top, c.top) + 0.49999f) == std::floor(std::min(bottom, c.bottom) + 0.5f)) return false;
      return true;
    }
    TileQuad q;
    return SourceQuad(v, c, &q) &&
           own->CollisionTile(frame, box, instance->x, instance->y, instance->image_xscale, instance->image_yscale,
                              instance->image_angle, CellCorners(c), q, tile_bits, v.mask.width, v.mask.height);
  });
  return met && Hit(handle, hits);
}

bool Tilemap_ElementPosition(int64_t handle, float* x, float* y) {
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return false;
  const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(handle) & 0xFFFFFFFFu));
  const CLayerElement* element = Layer_FindElementById(room, id);
  if (element == nullptr || element->m_type != eLayerElementType_Tilemap) return false;
  const auto* map = static_cast<const CLayerTilemapElement*>(element);
  if (map->m_tiles == nullptr) return false;
  *x = map->m_x;
  *y = map->m_y;
  return true;
}
