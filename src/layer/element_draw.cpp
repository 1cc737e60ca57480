/*
 * Draws a layer's backgrounds, sprites, legacy tiles, tile batches and tilemaps, turning each
 * record into either a sprite or tile-set call or quads written straight into the vertex batch.
 * The layer's offsets are added to the element's position, and a null layer counts as no offset.
 * Tile drawing first asks Tileset_GetDrawInfo for the texture, scales and coordinates. Its `whole`
 * flag then chooses between batched quads and one call per tile, so it must be checked before the
 * coordinates are used. The culling rectangle, draw depth, matrices and render states are shared
 * globals, and code that changes depth, matrices or states here puts them back afterwards.
 */
#include "layer/element_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/matrix.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "world/layer_records.h"
#include "sprite/background.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/error.h"
#include "world/room.h"

namespace {

constexpr int32_t kTriangleList = 4;
constexpr int32_t kTriangleStrip = 5;
constexpr int32_t kCullState = 8;
constexpr int32_t kFogState = 13;
constexpr Matrix kIdentity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// A float truncated toward zero as an int32; NaN gives 0 and values beyond
// the int32 range the nearest end.
int32_t TruncToInt(float value) {
  if (!(value == value)) return 0;
  // 2147483520 is the largest float below 2^31. INT32_MAX itself would round up to 2^31 as a
  // float, and casting that to int32 is undefined.
  return static_cast<int32_t>(std::clamp(value, -2147483520.0f, 2147483520.0f));
}

float OffsetX(const CLayer* layer) { return layer != nullptr ? layer->m_xOffset : 0.0f; }
float OffsetY(const CLayer* layer) { return layer != nullptr ? layer->m_yOffset : 0.0f; }

// Whether the rectangle from (x, y) spanning w x h (either may be negative)
// meets the culling rectangle.
bool MeetsCullRect(float x, float y, float w, float h) {
  // A negative scale makes w or h negative, so the edges are sorted first: x = 100 with w = -32
  // gives left 68 and right 100.
  const float left = std::min(x, x + w), right = std::max(x, x + w);
  const float top = std::min(y, y + h), bottom = std::max(y, y + h);
  const CullRect& c = GR_CullRect;
  // The comparisons are inclusive, so a rectangle that merely touches the culling edge is still
  // drawn.
  return left <= c.right && top <= c.bottom && right >= c.left && bottom >= c.top;
}

// A legacy tile or tile-batch record: culled, then part of frame 0.
void DrawTilePart(int32_t sprite_index, float x, float y, int32_t source_x, int32_t source_y, int32_t width,
                  int32_t height, float xscale, float yscale, uint32_t blend, float alpha) {
  CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite == nullptr) return;
  // The source size is in unscaled pixels, so it is scaled for the test: a width of 16 at xscale
  // -2 covers x - 32 to x.
  if (!MeetsCullRect(x, y, static_cast<float>(width) * xscale, static_cast<float>(height) * yscale)) return;
  sprite->DrawPart(0, static_cast<float>(source_x), static_cast<float>(source_y), static_cast<float>(width),
                   static_cast<float>(height), x, y, xscale, yscale, blend, alpha);
}

// The sprite's origin at (0, 0) while a background draws it; back on leaving
// by any path.
class OriginAtZero {
 public:
  // The sprite must not be null and must outlive this object, because the destructor writes the
  // saved origin back through the same pointer.
  explicit OriginAtZero(CSprite* sprite) : sprite_(sprite), x_(sprite->xoffset), y_(sprite->yoffset) {
    sprite_->xoffset = 0;
    sprite_->yoffset = 0;
  }
  ~OriginAtZero() {
    sprite_->xoffset = x_;
    sprite_->yoffset = y_;
  }
  OriginAtZero(const OriginAtZero&) = delete;
  OriginAtZero& operator=(const OriginAtZero&) = delete;

 private:
  CSprite* sprite_;
  int32_t x_, y_;
};

// Fills the whole target with the colour: a quad in clip space under
// identity matrices, with the render states saved around it.
void FillTarget(uint32_t colour) {
  float saved[3][16];
  Graphics::GetMatrix(0, saved[0]);
  Graphics::GetMatrix(1, saved[1]);
  Graphics::GetMatrix(2, saved[2]);
  // Read once, so that setting the identity matrices and restoring the saved ones depend on the
  // same answer.
  const bool device = Graphics::HasDevice();
  if (device) Graphics::SetMatrices(kIdentity.m, kIdentity.m, kIdentity.m);
  RenderStates().PushStates();
  RenderStates().SetRenderState(kCullState, 0);
  RenderStates().SetRenderState(kFogState, 0);
  Graphics::BackendTexture* white = Graphics::WhiteTexture();
  if (Shader_Selected() != nullptr && white != nullptr) {
    // A game shader samples stage 0, so the quad carries the white texture.
    auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(kTriangleStrip, white, 24, 4));
    if (v != nullptr) {
      // Clip space runs from -1 to 1 on both axes, so these four strip corners cover the whole
      // target whatever the view was. This layout puts texture coordinates and colour before the
      // position; the 16-byte one starts with the position.
      v[0] = {0, 0, colour, -1, -1, 1};
      v[1] = {0, 1, colour, -1, 1, 1};
      v[2] = {1, 0, colour, 1, -1, 1};
      v[3] = {1, 1, colour, 1, 1, 1};
    }
  } else {
    auto* v = reinterpret_cast<Vertex16*>(Graphics::AllocVerts(kTriangleStrip, nullptr, 16, 4));
    if (v != nullptr) {
      v[0] = {-1, -1, 1, colour};
      v[1] = {-1, 1, 1, colour};
      v[2] = {1, -1, 1, colour};
      v[3] = {1, 1, 1, colour};
    }
  }
  // The quad is only queued until this point. It has to be flushed while the identity matrices and
  // changed states are still set, or it would be drawn under the restored ones.
  Graphics::Flush();
  // SetMatrices takes its arguments in another order than GetMatrix numbers its slots: slot 2
  // first, then slots 0 and 1.
  if (device) Graphics::SetMatrices(saved[2], saved[0], saved[1]);
  RenderStates().PopStates(false);
  GR_MarkLocalCullRectStale();
}

uint32_t AlphaByte(float alpha) {
  const float a = alpha * 255.0f;
  // Written as a negated comparison so that NaN gives 0 along with zero and negative alpha.
  // Fractions are dropped: 0.5 becomes 127.5 and then 127.
  if (!(a > 0.0f)) return 0;
  if (a >= 255.0f) return 0xFF;
  return static_cast<uint32_t>(a);
}

// The tile image drawn for a tile index at a frame: the frame-table entry,
// 0 (nothing) when the entry lies outside the table.
uint32_t TileImage(const CBackground* set, uint32_t index, int32_t frame) {
  const uint64_t entries = set->FrameEntryCount();
  if (frame < 0 || frame >= set->frame_count) return 0;
  // The table holds frame_count consecutive entries per tile index: index 5 at frame 2 with 4
  // frames reads entry 22. The product is taken in 64 bits so that a large index cannot wrap round
  // to a valid entry.
  const uint64_t at = static_cast<uint64_t>(index) * static_cast<uint64_t>(set->frame_count) +
                      static_cast<uint64_t>(frame);
  return at < entries ? set->frames[at] : 0;
}

// The texture coordinates of one tile's corners (top-left, top-right,
// bottom-left, bottom-right) with the word's orientation applied.
struct TileCorners {
  float u[4], v[4];
};
enum { kTL = 0, kTR = 1, kBL = 2, kBR = 3 };

TileCorners OrientedCorners(const TilesetDrawInfo& info, uint32_t image, int32_t columns, uint32_t word) {
  // Images are numbered row by row: image 13 in a set of 5 columns is column 3, row 2. Columns
  // must be above zero here, which the public drawers check before they get this far.
  const uint32_t c = image % static_cast<uint32_t>(columns);
  const uint32_t r = image / static_cast<uint32_t>(columns);
  float left = static_cast<float>(c) * info.u_stride + info.u_base;
  float right = left + info.tile_u;
  float top = static_cast<float>(r) * info.v_stride + info.v_base;
  float bottom = top + info.tile_v;
  if ((word & kTileMirrorBit) != 0) std::swap(left, right);
  if ((word & kTileFlipBit) != 0) std::swap(top, bottom);
  TileCorners t{{left, right, left, right}, {top, top, bottom, bottom}};
  // The turn comes after mirror and flip, and the order matters: with mirror and rotate both set,
  // the top-left corner ends up with the image's original right and bottom coordinates.
  if ((word & kTileRotateBit) != 0) {
    // A quarter turn clockwise: each corner takes the coordinates of the
    // corner before it going round anticlockwise.
    const TileCorners s = t;
    const int from[4] = {kBL, kTL, kBR, kTR};  // for TL, TR, BL, BR
    for (int i = 0; i < 4; ++i) {
      t.u[i] = s.u[from[i]];
      t.v[i] = s.v[from[i]];
    }
  }
  return t;
}

// Six vertices (two triangles) of one tile from (x, y) to (x + w, y + h).
void WriteTile(Vertex24* v, const TileCorners& t, float x, float y, float w, float h, float z, uint32_t colour) {
  const float xs[4] = {x, x + w, x, x + w};
  const float ys[4] = {y, y, y + h, y + h};
  // The two triangles share the diagonal from bottom-left to top-right, so those two corners
  // appear twice.
  const int order[6] = {kTL, kTR, kBL, kBL, kTR, kBR};
  for (int i = 0; i < 6; ++i) {
    const int k = order[i];
    v[i] = {t.u[k], t.v[k], colour, xs[k], ys[k], z};
  }
}

// One tile drawn by itself through the tile set's page entry or texture,
// placed so the mirrored, flipped or turned image still covers its cell.
void DrawTileAlone(CBackground* set, const TilesetDrawInfo& info, uint32_t image, uint32_t word, float x, float y,
                   uint32_t colour, double alpha) {
  const int32_t columns = set->tile_columns;
  const float c = static_cast<float>(image % static_cast<uint32_t>(columns));
  const float r = static_cast<float>(image / static_cast<uint32_t>(columns));
  const float sx = info.page_xscale, sy = info.page_yscale;
  // The separator lies on both sides of each tile, so the step between tiles is the tile plus two
  // separators. With 16-pixel tiles, a separator of 2 and scale 1, column 3 starts at 3 * 20 + 2 =
  // 62.
  const float bx = static_cast<float>(set->tile_horizontal_separator) * sx;
  const float by = static_cast<float>(set->tile_vertical_separator) * sy;
  const float tw = static_cast<float>(set->tile_width) * sx;
  const float th = static_cast<float>(set->tile_height) * sy;
  const float mirror = (word & kTileMirrorBit) != 0 ? -1.0f : 1.0f;
  const float flip = (word & kTileFlipBit) != 0 ? -1.0f : 1.0f;
  const bool rotate = (word & kTileRotateBit) != 0;
  const float hw = static_cast<float>(set->tile_width) * 0.5f;
  const float hh = static_cast<float>(set->tile_height) * 0.5f;
  // A negative scale draws back towards the left or top from the given point, so the point moves
  // to the far edge: a mirrored tile 32 wide gets dx = 16 + 16 = 32, an unmirrored one 0.
  float dx = hw - hw * mirror;
  float dy = hh - hh * flip;
  // After a clockwise quarter turn the image's x axis points down and its y axis points left. The
  // mirror shift therefore moves to dy, and an unflipped tile starts a full tile height to the
  // right while a flipped one starts at 0. dy must be set before dx is overwritten.
  if (rotate) {
    dy = dx;
    dx = hh + hh * flip;
  }
  // The source rectangle is in page pixels, so dividing by the page scale brings the tile back to
  // its own size: 32 pixels stored as 16 are drawn at scale 2. Both page scales must be above
  // zero, which the callers check.
  set->DrawGeneral((2.0f * bx + tw) * c + bx, (2.0f * by + th) * r + by, tw, th, x + dx, y + dy, mirror / sx,
                   flip / sy, rotate ? -90.0f : 0.0f, colour, colour, colour, colour, alpha);
}

// The first and the end cell on one axis that the culling range [lo, hi]
// reaches, for cells of `size` pixels from `origin`, within [0, count].
void VisibleCells(float lo, float hi, int32_t origin, int32_t size, int32_t count, int32_t* first, int32_t* end) {
  const double s = size;
  const double a = std::trunc((static_cast<double>(lo) - origin) / s);
  // Adding one cell size makes the end exclusive, one past the cell that holds hi. For origin 0,
  // size 32 and a range of 100 to 200, a is 3 and b is 7, so cells 3 to 6 are drawn. The caller
  // guarantees a positive size.
  const double b = std::trunc((static_cast<double>(hi) - origin + s) / s);
  // NaN compares false everywhere and gives the empty range.
  *first = a > 0.0 ? (a < count ? static_cast<int32_t>(a) : count) : 0;
  *end = b > 0.0 ? (b < count ? static_cast<int32_t>(b) : count) : 0;
  // If just one edge is NaN, the other could still leave a range such as 0 to 5, so both ends are
  // reset together.
  if (!(a == a) || !(b == b)) *first = *end = 0;
}

// The batched path: the visible cells' quads straight into the vertex
// batch, reserved in blocks of at most kTilemapBlockTiles tiles.
void DrawTilemapBatched(const CBackground* set, const TilesetDrawInfo& info, const CLayerTilemapElement* map,
                        uint32_t mask, float x, float y, float depth) {
  const int32_t tw = set->tile_width, th = set->tile_height;
  if (tw <= 0 || th <= 0) return;
  const CullRect& cull = GR_CullRect;
  const int32_t X = TruncToInt(x), Y = TruncToInt(y);
  int32_t c0, c1, r0, r1;
  VisibleCells(cull.left, cull.right, X, tw, map->m_width, &c0, &c1);
  VisibleCells(cull.top, cull.bottom, Y, th, map->m_height, &r0, &r1);
  if (c0 >= c1 || r0 >= r1) return;
  Graphics::BackendTexture* texture = info.texture->backend;
  const int32_t frame = TruncToInt(map->m_frame);
  const int64_t visible = int64_t{c1 - c0} * (r1 - r0);
  // Counts cells passed over, drawn or not. The loop header advances it even on `continue`, so
  // visible - visited is the number of cells left including the current one.
  int64_t visited = 0;
  Vertex24* out = nullptr;
  int32_t left_in_block = 0;
  const float fw = static_cast<float>(tw), fh = static_cast<float>(th);
  for (int32_t r = r0; r < r1; ++r) {
    const uint32_t* row = map->m_tiles + static_cast<size_t>(r) * static_cast<size_t>(map->m_width);
    for (int32_t c = c0; c < c1; ++c, ++visited) {
      // Masking comes first, so bits that are masked off affect neither the empty test nor the
      // index nor the orientation.
      const uint32_t word = row[c] & mask;
      if (TileData_IsEmpty(word)) continue;
      const uint32_t image = TileImage(set, TileData_Index(word), frame);
      if (image == 0) continue;
      // A block is reserved only when there is a tile to write, so a view of empty cells reserves
      // nothing. Its size assumes that each remaining cell is drawn: with 3000 visible cells and
      // the first tile at cell 100, it reserves 2730, and if that block fills without gaps the
      // next one reserves 170.
      if (left_in_block == 0) {
        const int32_t tiles = static_cast<int32_t>(std::min<int64_t>(visible - visited, kTilemapBlockTiles));
        out = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(kTriangleList, texture, 24, tiles * 6));
        // Leaving here needs no clean-up, as any earlier block has been filled completely by now.
        if (out == nullptr) return;
        left_in_block = tiles;
      }
      WriteTile(out, OrientedCorners(info, image, set->tile_columns, word), static_cast<float>(c) * fw + x,
                static_cast<float>(r) * fh + y, fw, fh, depth, 0xFFFFFFFFu);
      out += 6;
      --left_in_block;
    }
  }
  // Empty cells leave the last block partly unwritten. The spare vertices are handed back, or the
  // batch would contain vertices that were never filled in. The count is in vertices, six per
  // tile.
  if (left_in_block > 0) Graphics::UnallocVerts(left_in_block * 6);
}

// The trimmed-page path: every cell (no culling) one tile at a time.
void DrawTilemapOneByOne(CBackground* set, const TilesetDrawInfo& info, const CLayerTilemapElement* map,
                         uint32_t mask, float x, float y) {
  const int32_t frame = TruncToInt(map->m_frame);
  const float fw = static_cast<float>(set->tile_width), fh = static_cast<float>(set->tile_height);
  for (int32_t r = 0; r < map->m_height; ++r) {
    const uint32_t* row = map->m_tiles + static_cast<size_t>(r) * static_cast<size_t>(map->m_width);
    for (int32_t c = 0; c < map->m_width; ++c) {
      const uint32_t word = row[c] & mask;
      if (TileData_IsEmpty(word)) continue;
      const uint32_t image = TileImage(set, TileData_Index(word), frame);
      if (image == 0) continue;
      // White at full alpha leaves the tile untinted. No depth is passed, so the caller sets the
      // global draw depth beforehand.
      DrawTileAlone(set, info, image, word, static_cast<float>(c) * fw + x, static_cast<float>(r) * fh + y,
                    0xFFFFFFFFu, 1.0);
    }
  }
}

// Sets the draw depth for a draw outside the layer pass and back after.
class DrawDepthScope {
 public:
  explicit DrawDepthScope(float depth) : saved_(Graphics::DrawDepth()) { Graphics::SetDrawDepth(depth); }
  ~DrawDepthScope() { Graphics::SetDrawDepth(saved_); }
  DrawDepthScope(const DrawDepthScope&) = delete;
  DrawDepthScope& operator=(const DrawDepthScope&) = delete;

 private:
  float saved_;
};

}  // namespace

void Layer_DrawBackground(CLayer* layer, CLayerBackgroundElement* element) {
  if (element == nullptr || element->m_background == nullptr) return;
  const LayerBackgroundDesc& d = *element->m_background;
  if (d.visible == 0) return;
  // An index that finds a sprite draws it, tiled as asked. One that finds none falls through to
  // the plain colour fill, which ignores the layer offsets, scale and tiling.
  if (CSprite* sprite = Sprite_Get(d.spriteIndex)) {
    float xscale = d.xScale, yscale = d.yScale;
    if (d.stretch != 0 && Run_Room != nullptr) {
      // Stretching replaces the descriptor's own scale: a room 1920 wide and a sprite 480 wide
      // give 4. A sprite with a zero side gets scale 0 instead of a division by zero.
      xscale = sprite->width != 0 ? static_cast<float>(Run_Room->m_width) / static_cast<float>(sprite->width) : 0;
      yscale = sprite->height != 0 ? static_cast<float>(Run_Room->m_height) / static_cast<float>(sprite->height)
                                   : 0;
    }
    if (sprite->IsNineSlice()) {
      Error_Raise("Background can't draw sprites that have nine-slice drawing enabled\n");
      return;
    }
    // The sprite object comes from the shared table, so its origin is changed only for this call.
    // The nine-slice check returns before the change is made.
    OriginAtZero origin(sprite);
    const CullRect& c = GR_CullRect;
    sprite->DrawTiled(TruncToInt(d.imageIndex), OffsetX(layer), OffsetY(layer), xscale, yscale, d.hTiled != 0,
                      d.vTiled != 0, c.left, c.top, c.right - c.left, c.bottom - c.top, d.blend, d.alpha);
    return;
  }
  // The colour's own top byte is dropped and replaced by the alpha, so an alpha of 0.5 puts 0x7F
  // there.
  FillTarget((d.blend & 0xFFFFFFu) | (AlphaByte(d.alpha) << 24));
}

void Layer_DrawSpriteElement(CLayer* layer, CLayerSpriteElement* element) {
  if (element == nullptr) return;
  CSprite* sprite = Sprite_Get(element->m_spriteIndex);
  if (sprite == nullptr) return;
  sprite->Draw(element->m_imageIndex, element->m_x + OffsetX(layer), element->m_y + OffsetY(layer),
               element->m_xScale, element->m_yScale, element->m_angle, element->m_blend, element->m_alpha);
}

void Layer_DrawTileElement(CLayer* layer, CLayerTileElement* element) {
  if (element == nullptr || element->m_visible == 0) return;
  // The layer offset is added before the call, so culling tests the place where the tile will
  // really appear.
  DrawTilePart(element->m_spriteIndex, element->m_x + OffsetX(layer), element->m_y + OffsetY(layer),
               element->m_sourceX, element->m_sourceY, element->m_width, element->m_height, element->m_xScale,
               element->m_yScale, element->m_blend, element->m_alpha);
}

void Layer_DrawTileBatch(CLayer* layer, CLayerTileBatchElement* element) {
  if (element == nullptr || element->m_tiles == nullptr || element->m_tileCount <= 0) return;
  // The records lie after the leading count; a block's record that does not
  // lie wholly inside them is skipped.
  const auto* begin = reinterpret_cast<const uint8_t*>(element->m_tiles + 1);
  // The early return guarantees a count of at least 1, so stepping back one record from the end
  // never goes before the beginning.
  const auto* end = begin + static_cast<size_t>(element->m_tileCount) * sizeof(LayerTileBatchRecord);
  for (const LayerTileBlock* block = element->m_blocksFirst; block != nullptr; block = block->m_next) {
    // The stored count is held to the block's capacity, so the loop stays inside its records
    // array.
    const int32_t count = std::clamp(block->count, 0, LayerTileBlock::kRecords);
    for (int32_t i = 0; i < count; ++i) {
      const auto* at = static_cast<const uint8_t*>(block->records[i].tile);
      // The last permitted start is one record before the end: with three 56-byte records that is
      // 112 bytes in.
      if (at == nullptr || at < begin || at > end - sizeof(LayerTileBatchRecord)) continue;
      LayerTileBatchRecord t;
      // The check above tests the range but not whether the pointer falls on a record boundary, so
      // the bytes are copied out instead of being read through a possibly misaligned pointer.
      std::memcpy(&t, at, sizeof t);
      if (t.visible == 0) continue;
      DrawTilePart(t.spriteIndex, t.x + OffsetX(layer), t.y + OffsetY(layer), t.sourceX, t.sourceY, t.width,
                   t.height, t.xScale, t.yScale, t.blend, t.alpha);
    }
  }
}

bool Tileset_GetDrawInfo(const CBackground* tile_set, TilesetDrawInfo* out) {
  if (tile_set == nullptr || out == nullptr) return false;
  *out = TilesetDrawInfo{};
  const float bx = static_cast<float>(tile_set->tile_horizontal_separator);
  const float by = static_cast<float>(tile_set->tile_vertical_separator);
  const float tw = static_cast<float>(tile_set->tile_width);
  const float th = static_cast<float>(tile_set->tile_height);
  const TPE* tpe = tile_set->tpe;
  // Without a page entry the coordinates are fractions of the set's own size. For a width of 256,
  // tiles of 16 and a separator of 2, u_base is 2/256, tile_u 16/256 and u_stride 20/256.
  if (tpe == nullptr) {
    if (tile_set->width <= 0 || tile_set->height <= 0) return false;
    if (!GR_Texture_EnsureLoaded(tile_set->texture, false, false, false, true)) return false;
    Texture* texture = GR_Texture_Get(tile_set->texture);
    if (texture == nullptr || texture->backend == nullptr) return false;
    const float W = static_cast<float>(tile_set->width), H = static_cast<float>(tile_set->height);
    out->texture = texture;
    out->u_base = bx / W;
    out->v_base = by / H;
    out->tile_u = tw / W;
    out->tile_v = th / H;
    out->u_stride = (2.0f * bx + tw) / W;
    out->v_stride = (2.0f * by + th) / H;
    out->whole = true;
    return true;
  }
  // The bounds are divisors just below, so an entry with an empty bound is refused here.
  if (tpe->boundW <= 0 || tpe->boundH <= 0) return false;
  if (!GR_Texture_EnsureLoaded(tpe->texture, false, false, false, true)) return false;
  Texture* texture = GR_Texture_Get(tpe->texture);
  if (texture == nullptr || texture->backend == nullptr) return false;
  // The page may store the image at another size than its logical one: a bound of 512 stored in
  // 256 pixels gives 0.5.
  const float sx = static_cast<float>(tpe->srcW) / static_cast<float>(tpe->boundW);
  const float sy = static_cast<float>(tpe->srcH) / static_cast<float>(tpe->boundH);
  out->texture = texture;
  out->page_xscale = sx;
  out->page_yscale = sy;
  // Only when the stored area covers the full bound does a tile's place on the page follow from
  // its column and row alone. For a trimmed entry `whole` stays false and the coordinates stay
  // zero, with just the texture and page scales filled in.
  const bool untrimmed =
      tpe->targetX == 0 && tpe->targetY == 0 && tpe->targetW == tpe->boundW && tpe->targetH == tpe->boundH;
  if (!untrimmed) return true;  // tiles one by one through the entry
  const float tx = texture->texelWidth, ty = texture->texelHeight;
  // Separators and tile sizes are scaled to page pixels and then multiplied by the texel size,
  // while srcX is already in page pixels and takes only the texel size.
  out->u_base = static_cast<float>(tpe->srcX) * tx + bx * tx * sx;
  out->v_base = static_cast<float>(tpe->srcY) * ty + by * ty * sy;
  out->tile_u = tw * tx * sx;
  out->tile_v = th * ty * sy;
  out->u_stride = 2.0f * bx * tx * sx + out->tile_u;
  out->v_stride = 2.0f * by * ty * sy + out->tile_v;
  out->whole = true;
  return true;
}

void Layer_DrawTilemap(const CLayer* layer, const CLayerTilemapElement* element, float x, float y, float depth) {
  if (element == nullptr || element->m_tiles == nullptr || element->m_width <= 0 || element->m_height <= 0) return;
  CBackground* set = Background_Get(element->m_tileSetIndex);
  // Image numbers are later divided by the column count, so a set without columns stops here.
  if (set == nullptr || set->tile_columns <= 0) return;
  TilesetDrawInfo info;
  if (!Tileset_GetDrawInfo(set, &info)) return;  // drawn once the texture has loaded
  if (layer != nullptr) {
    x = element->m_x + layer->m_xOffset;
    y = element->m_y + layer->m_yOffset;
    depth = Graphics::DrawDepth();
  }
  // An infinite or NaN position is dropped before the culling arithmetic and the vertices can use
  // it.
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // A bit has to be set in both the map's mask and the global mask to survive. With none left,
  // there is nothing in any cell to draw.
  const uint32_t mask = element->m_mask & Layer_GetTilemapGlobalMask();
  if (mask == 0) return;
  if (info.whole) {
    DrawTilemapBatched(set, info, element, mask, x, y, depth);
  } else if (info.page_xscale > 0.0f && info.page_yscale > 0.0f) {
    // The one-by-one path takes its depth from the global state. With a layer this sets the
    // current depth again, and without one it applies the caller's depth until the scope ends.
    DrawDepthScope scope(layer != nullptr ? Graphics::DrawDepth() : depth);
    DrawTilemapOneByOne(set, info, element, mask, x, y);
  }
}

void Layer_DrawTile(CBackground* tile_set, uint32_t word, int32_t frame, float x, float y, float depth) {
  if (tile_set == nullptr || tile_set->tile_columns <= 0 || tile_set->frame_count <= 0) return;
  word &= Layer_GetTilemapGlobalMask();
  if (TileData_IsEmpty(word)) return;
  int32_t k = frame % tile_set->frame_count;
  // The remainder keeps the sign of the frame, so negative ones are moved up: with 4 frames, -1
  // becomes 3, and 9 becomes 1.
  if (k < 0) k += tile_set->frame_count;
  const uint32_t image = TileImage(tile_set, TileData_Index(word), k);
  // An empty image returns before Tileset_GetDrawInfo is called, so it does not cause a texture
  // load.
  if (image == 0) return;
  TilesetDrawInfo info;
  if (!Tileset_GetDrawInfo(tile_set, &info)) return;
  const uint32_t colour = GR_MakeColourAlpha(GR_Draw_GetColour(), static_cast<uint32_t>(GR_Draw_GetAlphaByte()));
  if (info.whole) {
    auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(kTriangleList, info.texture->backend, 24, 6));
    if (v == nullptr) return;
    WriteTile(v, OrientedCorners(info, image, tile_set->tile_columns, word), x, y,
              static_cast<float>(tile_set->tile_width), static_cast<float>(tile_set->tile_height), depth, colour);
  } else if (info.page_xscale > 0.0f && info.page_yscale > 0.0f) {
    DrawDepthScope scope(depth);
    DrawTileAlone(tile_set, info, image, word, x, y, colour, GR_Draw_GetAlpha());
  }
}
