/*
 * Builds textured quads as 24-byte vertices in the graphics batch, from a whole texture named by
 * id or from a page entry with its trimming. Most draws resolve the texture, work out the colours,
 * place the corners and pass them to Emit, which reserves room and writes two triangles. Texture
 * coordinates are pixel positions multiplied by the texture's texel size. Tiled draws and
 * GR_TPE_DrawPart write their vertices themselves. The camera flag is the one variable kept here
 * between calls, but some draws also correct a zero size in the entry or texture record they are
 * given.
 */
#include "gfx/textured_quads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "gfx/textured_quads_inline.h"
#include "gfx/view_area.h"

using namespace textured_quads_internal;

namespace {

// Read by GR_TPE_DrawTiled: in a new-format game a camera that is not 2-D turns a tiled draw into
// a single quad.
bool s_active_camera_2d = true;

// The layout puts the texture coordinates and colour before the position, the reverse of the
// parameter order. The depth is read for each vertex here, where Emit takes one z for the whole
// quad.
void PutVertex(Vertex24* v, float x, float y, float u, float t, uint32_t colour) {
  const Vertex24 w{u, t, colour, x, y, Graphics::DrawDepth()};
  std::memcpy(v, &w, sizeof w);
}

// The quad written straight into the batch.
[[gnu::always_inline]] inline bool Emit(Graphics::BackendTexture* texture, const Quad& q, float uL, float vT,
                                        float uR, float vB, const uint32_t c[4], float z) {
  // Copied before room is reserved, as c may be the pointer GR_Draw_GetQuadColours returned and
  // need not then outlast AllocVerts.
  const uint32_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
  auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(4, texture, 24, 6));
  if (v == nullptr) return false;
  Write(v, q, uL, vT, uR, vB, c0, c1, c2, c3, z);
  return true;
}

// The alpha byte truncated and limited to 0..255 (not a number gives 0).
uint32_t SingleColour(uint32_t colour, double alpha) { return (colour & 0xFFFFFFu) | (GR_AlphaToByte(alpha) << 24); }

// Rounds where SingleColour truncates: an alpha of 0.5 is 127.5 and gives 128 here, not 127. The
// upper limit keeps the value within the byte that callers shift to the top of the colour.
uint32_t RoundedAlphaByte(double alpha) {
  const double x = alpha * 255.0;
  if (!(x > 0.0)) return 0;  // not a number too: a clamp would pass it on to the rounding
  return static_cast<uint32_t>(std::lround(std::min(x, 255.0)));
}

// The texture family's record: null (nothing drawn) when not ready.
Texture* ReadyTexture(int32_t id) {
  if (!GR_Texture_EnsureLoaded(id, false, false, false, true)) return nullptr;
  return GR_Texture_GetForDraw(id);
}

// Unlike ReadyTexture this does not insist that the texture is loaded first; a null entry gives
// null, so callers need only one test.
Texture* PageTexture(const TPE* tpe) {
  if (tpe == nullptr) return nullptr;
  return GR_Texture_GetForDraw(tpe->texture);
}

// Changes the entry itself, so the size of 1 stays for later draws. AppendEntryQuad turns down a
// zero target size; once the general path has been through here, the same entry can qualify for
// the common case.
void FixZeroTarget(TPE* tpe) {
  if (tpe->targetW == 0) tpe->targetW = 1;
  if (tpe->targetH == 0) tpe->targetH = 1;
}

}  // namespace

void GR_SetActiveCameraIs2D(bool is_2d) { s_active_camera_2d = is_2d; }

bool GR_Texture_EmitQuad(Graphics::BackendTexture* texture, const float corners[8], float uL, float vT, float uR,
                         float vB, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) {
  // The x, y pairs are regrouped into the two arrays of Quad; the four colours follow the same
  // corner order, TL, TR, BR, BL.
  Quad q;
  for (int i = 0; i < 4; ++i) {
    q.x[i] = corners[2 * i];
    q.y[i] = corners[2 * i + 1];
  }
  const uint32_t c[4] = {c1, c2, c3, c4};
  Emit(texture, q, uL, vT, uR, vB, c, Graphics::DrawDepth());
  return true;
}

bool GR_Texture_Draw(int32_t id, float x, float y) {
  Texture* t = ReadyTexture(id);
  if (t == nullptr) return false;
  const float w = t->width, h = t->height;
  const Quad q = Place(x, y, 0, 0, w, h, 0, 1);
  // White at the current draw alpha. The byte is divided back to 0..1 because
  // GR_Draw_GetQuadColours takes a real alpha.
  const uint32_t* c = GR_Draw_GetQuadColours(0xFFFFFF, GR_Draw_GetAlphaByte() / 255.0);
  return Emit(t->backend, q, 0, 0, w * t->texelWidth, h * t->texelHeight, c, Graphics::DrawDepth());
}

bool GR_TPE_Draw(TPE* tpe, float x, float y) {
  Texture* t = PageTexture(tpe);
  if (t == nullptr) return false;
  FixZeroTarget(tpe);
  // The target offset puts the trimmed image where it sat in its untrimmed frame. The quad takes
  // the target size and the texture coordinates take the source size, so an entry stored 16 wide
  // with a target 32 wide is stretched back to 32.
  const Quad q = Place(x + tpe->targetX, y + tpe->targetY, 0, 0, tpe->targetW, tpe->targetH, 0, 1);
  const uint32_t* c = GR_Draw_GetQuadColours(0xFFFFFF, GR_Draw_GetAlphaByte() / 255.0);
  return Emit(t->backend, q, tpe->srcX * t->texelWidth, tpe->srcY * t->texelHeight,
              (tpe->srcX + tpe->srcW) * t->texelWidth, (tpe->srcY + tpe->srcH) * t->texelHeight, c,
              Graphics::DrawDepth());
}

bool GR_Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                        float angle, uint32_t colour, double alpha) {
  Texture* t = ReadyTexture(id);
  if (t == nullptr) return false;
  // A record without a size is given 8 by 8, written into the record and so kept. With texels of
  // 1/8 the coordinates below still run from 0 to 1, as 8 * 0.125 is 1.
  if (t->width == 0 || t->height == 0) {
    t->width = t->height = 8;
    t->backendWidth = t->backendHeight = 8;
    t->texelWidth = t->texelHeight = 0.125f;
  }
  const float w = t->width, h = t->height;
  // Offsets of the left and top edges from the anchor, about which Place rotates. An origin of 16
  // on a texture 32 wide at scale 2 gives L = -32 and a right edge at +32.
  const float L = -xorigin * xscale, T = -yorigin * yscale;
  const Quad q = Place(x, y, L, T, L + w * xscale, T + h * yscale, angle, 0.001f);
  const uint32_t word = SingleColour(colour, alpha);
  const uint32_t c[4] = {word, word, word, word};
  return Emit(t->backend, q, 0, 0, w * t->texelWidth, h * t->texelHeight, c, Graphics::DrawDepth());
}

namespace {
// Every case of GR_TPE_DrawExt.
[[gnu::noinline]] bool TPEDrawExtGeneral(TPE* tpe, float xorigin, float yorigin, float x, float y, float xscale,
                                         float yscale, float angle, uint32_t colour, double alpha) {
  Texture* t = PageTexture(tpe);
  if (t == nullptr) return false;
  const float z = Graphics::DrawDepth();
  const uint32_t* c = GR_Draw_GetQuadColours(colour, alpha);
  // Has to come before PlaceEntry, which reads the target size.
  FixZeroTarget(tpe);
  const EntryQuad e = PlaceEntry(tpe, t, xorigin, yorigin, x, y, xscale, yscale, angle);
  return Emit(t->backend, e.q, e.uL, e.vT, e.uR, e.vB, c, z);
}
}  // namespace

// Sprite drawing's path. Its common case (AppendEntryQuad, which sprite
// drawing also writes inline) is decided before anything is written, and
// every other case is one tail call to the general path: the common case
// then makes no call and needs no stack frame, and its corners stay in
// registers through to the batch.
bool GR_TPE_DrawExt(TPE* tpe, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                    float angle, uint32_t colour, double alpha) {
  // A false answer means nothing was written, so going on to the general path cannot draw the quad
  // twice.
  if (AppendEntryQuad(tpe, xorigin, yorigin, x, y, xscale, yscale, angle, colour, alpha)) [[likely]]
    return true;
  return TPEDrawExtGeneral(tpe, xorigin, yorigin, x, y, xscale, yscale, angle, colour, alpha);
}

bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t colour, double alpha) {
  Texture* t = ReadyTexture(id);
  if (t == nullptr) return false;
  // The part's own top left corner is the anchor, as no origin is taken. The part is not clipped
  // to the texture: a rectangle past its edge gives coordinates outside 0..1.
  const Quad q = Place(x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f);
  const uint32_t word = SingleColour(colour, alpha);
  const uint32_t c[4] = {word, word, word, word};
  return Emit(t->backend, q, left * t->texelWidth, top * t->texelHeight, (left + width) * t->texelWidth,
              (top + height) * t->texelHeight, c, Graphics::DrawDepth());
}

namespace {
// The left and top clip of a part against the entry's trimmed border.
void ClipLeftTop(const TPE* tpe, float angle, float xscale, float yscale, float left, float top, float* width,
                 float* height, float* x, float* y, float* l, float* t) {
  // The size and position are adjusted in place, while l and t come out as the part's start within
  // the target image, 0 or more. Under Place's rotation the local x axis points along (c, -s) and
  // the y axis along (s, c), which explains the signs below.
  const float s = std::sin(angle), c = std::cos(angle);
  // The part starts in the trimmed border, where there are no pixels, so that strip is cut off and
  // the start moves along by as much. With targetX 10, left 4, width 20, angle 0 and xscale 2, d
  // is 6, the width becomes 14, x moves by 12 and l is 0. A left of 14 would only set l to 4.
  if (tpe->targetX > left) {
    const float d = tpe->targetX - left;
    *width -= d;
    *x += d * c * xscale;
    *y -= d * s * yscale;
    *l = 0;
  } else {
    *l = left - tpe->targetX;
  }
  // The same for the top edge, worked on the x and y the left clip has already moved.
  if (tpe->targetY > top) {
    const float d = tpe->targetY - top;
    *height -= d;
    *x += d * s * xscale;
    *y += d * c * yscale;
    *t = 0;
  } else {
    *t = top - tpe->targetY;
  }
}
}  // namespace

bool GR_TPE_DrawPart(TPE* tpe, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, uint32_t colour, double alpha) {
  Texture* tex = PageTexture(tpe);
  if (tex == nullptr) return false;
  const uint32_t* c = GR_Draw_GetQuadColours(colour, alpha);
  float l, t;
  ClipLeftTop(tpe, angle, xscale, yscale, left, top, &width, &height, &x, &y, &l, &t);
  // The right and bottom limits need l and t, so they follow ClipLeftTop. With targetW 32, l 10
  // and width 30, the width becomes 22.
  if (l + width > tpe->targetW) width = tpe->targetW - l;
  if (t + height > tpe->targetH) height = tpe->targetH - t;
  // A part lying wholly in the border or past the image ends here, having nothing to draw.
  if (width <= 0 || height <= 0) return true;
  const Quad q = Place(x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f);
  // Clipping was done in target pixels, and these ratios convert to page pixels. A srcW of 16 for
  // a targetW of 32 gives 0.5, so an l of 10 reads from 5 pixels into the source.
  const float sx = tpe->targetW != 0 ? static_cast<float>(tpe->srcW) / tpe->targetW : 1.0f;
  const float sy = tpe->targetH != 0 ? static_cast<float>(tpe->srcH) / tpe->targetH : 1.0f;
  const float uL = (tpe->srcX + l * sx) * tex->texelWidth, vT = (tpe->srcY + t * sy) * tex->texelHeight;
  const float uR = (tpe->srcX + l * sx + width * sx) * tex->texelWidth;
  const float vB = (tpe->srcY + t * sy + height * sy) * tex->texelHeight;
  // Written here and not through Emit because the quad is split along TR-BL, while Write splits it
  // along TL-BR. With four different corner colours the choice of diagonal changes how they blend.
  auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(4, tex->backend, 24, 6));
  if (v == nullptr) return false;
  // Triangles TL-TR-BL and TR-BR-BL.
  PutVertex(v + 0, q.x[0], q.y[0], uL, vT, c[0]);
  PutVertex(v + 1, q.x[1], q.y[1], uR, vT, c[1]);
  PutVertex(v + 2, q.x[3], q.y[3], uL, vB, c[3]);
  PutVertex(v + 3, q.x[1], q.y[1], uR, vT, c[1]);
  PutVertex(v + 4, q.x[2], q.y[2], uR, vB, c[2]);
  PutVertex(v + 5, q.x[3], q.y[3], uL, vB, c[3]);
  return true;
}

bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, double alpha) {
  Texture* t = ReadyTexture(id);
  if (t == nullptr) return false;
  // The rotation threshold is ten times smaller than in GR_Texture_DrawPart: an angle of 0.0005
  // turns the quad here and is ignored there.
  const Quad q = Place(x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f);
  const uint32_t c[4] = {SingleColour(c1, alpha), SingleColour(c2, alpha), SingleColour(c3, alpha),
                         SingleColour(c4, alpha)};
  return Emit(t->backend, q, left * t->texelWidth, top * t->texelHeight, (left + width) * t->texelWidth,
              (top + height) * t->texelHeight, c, Graphics::DrawDepth());
}

bool GR_TPE_DrawGeneral(TPE* tpe, float left, float top, float width, float height, float x, float y, float xscale,
                        float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        double alpha) {
  Texture* tex = PageTexture(tpe);
  if (tex == nullptr) return false;
  const uint32_t a = RoundedAlphaByte(alpha) << 24;
  uint32_t c[4] = {(c1 & 0xFFFFFFu) | a, (c2 & 0xFFFFFFu) | a, (c3 & 0xFFFFFFu) | a, (c4 & 0xFFFFFFu) | a};
  // Writes each corner's number, 0 to 3, into two bits of its colour: bit 0 takes the low bit and
  // bit 16 the high one. Corner 2 therefore has bit 0 cleared and bit 16 set. The other bits keep
  // the caller's colour.
  if (GR_Draw_GetCornerIdMode()) {
    c[0] &= ~0x10001u;
    c[1] = (c[1] | 1u) & ~0x10000u;
    c[2] = (c[2] & ~1u) | 0x10000u;
    c[3] |= 0x10001u;
  }
  float l, t;
  ClipLeftTop(tpe, angle, xscale, yscale, left, top, &width, &height, &x, &y, &l, &t);
  const float w = std::min<float>(tpe->targetW, width), h = std::min<float>(tpe->targetH, height);
  const Quad q = Place(x, y, 0, 0, w * xscale, h * yscale, angle, 0.0001f);
  float corners[8];
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = q.x[i];
    corners[2 * i + 1] = q.y[i];
  }
  return GR_Texture_EmitQuad(tex->backend, corners, (tpe->srcX + l) * tex->texelWidth,
                             (tpe->srcY + t) * tex->texelHeight, (tpe->srcX + l + w) * tex->texelWidth,
                             (tpe->srcY + t + h) * tex->texelHeight, c[0], c[1], c[2], c[3]);
}

namespace {
// The first tile's start on one axis: with tiling, at or left of the region
// start and aligned to the step (the last start whose tile still reaches the
// region, found by arithmetic: a tiny step never walks there tile by tile).
double TileStart(float pos, bool tile, double step, float region) {
  // Rounded first, so that tiles begin on whole pixels.
  double s = std::nearbyint(static_cast<double>(pos));
  if (!tile) return s;
  // Brings the start to above -step and at most 0, keeping its alignment. The step must be
  // positive, which the caller checks beforehand.
  s = std::fmod(s, step);
  if (s > 0) s -= step;
  // With pos 70, step 32 and region 100, s is 6 and then -26. The quotient 126 / 32 rounds up to
  // 4, so three steps are added and s is 70, whose tile ends at 102, just inside the region.
  if (region > s + step) s += (std::ceil((region - s) / step) - 1) * step;
  return s;
}

// Tells once for the draw that it stopped at the bound.
void ReportTileBound() {
  DebugOutputConsole.Output("Tiled draw stopped after %d tiles\n", kTiledDrawMaxTiles);
}
}  // namespace

bool GR_Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                          bool tile_x, bool tile_y, float region_x, float region_y, float region_w,
                          float region_h, uint32_t colour, double alpha) {
  Texture* t = ReadyTexture(id);
  if (t == nullptr) return false;
  const float w = t->width, h = t->height;
  // Whole-pixel steps, as the tiles are placed on whole pixels.
  const double step_x = std::trunc(static_cast<double>(w) * xscale);
  const double step_y = std::trunc(static_cast<double>(h) * yscale);
  // The negated tests also refuse not-a-number. A tile under one pixel, such as width 8 at scale
  // 0.1, truncates to a step of 0 and is refused, as the loops below would never advance.
  if (!(step_x > 0) || !(step_y > 0) || !std::isfinite(step_x) || !std::isfinite(step_y)) return false;
  // Exchanges the lowest and third bytes of the colour, which SingleColour leaves in place:
  // 0x112233 becomes 0x332211 below the alpha byte.
  const uint32_t word = (RoundedAlphaByte(alpha) << 24) | ((colour >> 16) & 0xFF) | (colour & 0xFF00) |
                        ((colour & 0xFF) << 16);
  // Corners use the full scaled size and only the step is truncated, so tiles 10.5 pixels wide are
  // set 10 apart and overlap slightly.
  const float L = -xorigin * xscale, R = L + w * xscale, T = -yorigin * yscale, B = T + h * yscale;
  const float U = w * t->texelWidth, V = h * t->texelHeight;
  double sx = TileStart(x, tile_x, step_x, region_x);
  // The outer loop tests at its end, so the first column has to be tested here.
  if (region_x + region_w <= sx) return true;
  int32_t tiles = 0;
  do {
    // Worked out afresh for each column, as the inner loop moves sy down to the region's end.
    double sy = TileStart(y, tile_y, step_y, region_y);
    while (region_y + region_h > sy) {
      // One count covers both axes. It is tested before the increment, so exactly
      // kTiledDrawMaxTiles tiles go out before the draw stops.
      if (tiles == kTiledDrawMaxTiles) {
        ReportTileBound();
        return true;
      }
      ++tiles;
      auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(6, t->backend, 24, 4));
      if (v == nullptr) return true;
      const float fx = static_cast<float>(sx), fy = static_cast<float>(sy);
      // Four vertices round the outline from the top left, not the six of two separate triangles.
      PutVertex(v + 0, fx + L, fy + T, 0, 0, word);
      PutVertex(v + 1, fx + R, fy + T, U, 0, word);
      PutVertex(v + 2, fx + R, fy + B, U, V, word);
      PutVertex(v + 3, fx + L, fy + B, 0, V, word);
      if (!tile_y) break;
      sy += step_y;
    }
    if (!tile_x) break;
    sx += step_x;
  } while (region_x + region_w > sx);
  return true;
}

bool GR_TPE_DrawTiled(TPE* tpe, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                      bool tile_x, bool tile_y, float, float, float, float, uint32_t colour, double alpha) {
  // Refuses a scale close to zero before it becomes a step that the code below divides by.
  if (std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f) return false;
  Texture* tex = PageTexture(tpe);
  if (tex == nullptr) return false;
  if ((!tile_x && !tile_y) || (Graphics::NewFormatGame() && !s_active_camera_2d))
    return GR_TPE_DrawExt(tpe, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
  const CullRect& cull = GR_CullRect;
  // Steps use the bounding size, trimmed border included, so neighbouring frames meet as if
  // untrimmed. The absolute value keeps the steps positive for a mirrored image.
  const float step_x = tpe->boundW * std::fabs(xscale), step_y = tpe->boundH * std::fabs(yscale);
  if (step_x <= 0 || step_y <= 0) return true;
  float span_x = step_x, span_y = step_y, x0 = x, y0 = y;
  if (tile_x) {
    // Whole steps across the rectangle and two more. For 0..100 with a step of 32 this is 6.09
    // steps, or six columns. An x of 70 starts them at 6 - 32 = -26, so they reach 166.
    span_x = ((cull.right - cull.left + step_x - 1) / step_x + 2) * step_x;
    // fmod keeps the sign of its first operand, so the start can fall anywhere up to two steps
    // before the left edge.
    x0 = std::fmod(x - cull.left, step_x) + cull.left - step_x;
  }
  if (tile_y) {
    span_y = ((cull.bottom - cull.top + step_y - 1) / step_y + 2) * step_y;
    y0 = std::fmod(y - cull.top, step_y) + cull.top - step_y;
  }
  // The tiles that cover the culling rectangle, counted in double precision
  // (a tiny scale gives more than an int32 holds), at most the bound a call.
  const double cols_wide = std::floor(static_cast<double>(span_x) / step_x);
  const double rows_wide = std::floor(static_cast<double>(span_y) / step_y);
  if (!(rows_wide > 0) || !(cols_wide > 0)) return true;
  const bool bounded = cols_wide * rows_wide > kTiledDrawMaxTiles;
  // Each count is limited before the cast, so it fits an int32 however small the step is.
  const auto cols = static_cast<int32_t>(std::min<double>(cols_wide, kTiledDrawMaxTiles));
  const auto rows = static_cast<int32_t>(std::min<double>(rows_wide, kTiledDrawMaxTiles));
  const uint32_t* cc = GR_Draw_GetQuadColours(colour, alpha);
  const uint32_t c1 = cc[0], c2 = cc[1], c3 = cc[2], c4 = cc[3];
  const float W = tpe->targetW * xscale, H = tpe->targetH * yscale;
  const float uL = tpe->srcX * tex->texelWidth, vT = tpe->srcY * tex->texelHeight;
  const float uR = (tpe->srcX + tpe->srcW) * tex->texelWidth, vB = (tpe->srcY + tpe->srcH) * tex->texelHeight;
  // The product is taken in 64 bits, since two counts at the limit would overflow an int32. From
  // here on the count is in vertices, six to a tile.
  int64_t remaining = std::min<int64_t>(static_cast<int64_t>(rows) * cols, kTiledDrawMaxTiles) * 6;
  if (bounded) ReportTileBound();
  int32_t r = 0, k = 0;
  while (remaining > 0) {
    // Reserves at most 16384 vertices at a time, cut to whole tiles: 16384 leaves 4 over, so a
    // full run is 16380 vertices or 2730 tiles.
    int64_t run = std::min<int64_t>(remaining, 16384);
    if (run > 6) run -= run % 6;
    auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(4, tex->backend, 24, static_cast<int32_t>(run)));
    if (v == nullptr) return true;
    for (int64_t i = 0; i < run; i += 6, v += 6) {
      // Worked out from the column number and not by adding steps up, so rounding errors do not
      // accumulate along a row. W and H keep the sign of the scale, so a mirrored tile extends
      // left or up from this point.
      const float X0 = tpe->targetX * std::fabs(xscale) + x0 + static_cast<float>(k) * step_x;
      const float Y0 = tpe->targetY * std::fabs(yscale) + y0 + static_cast<float>(r) * step_y;
      const float X1 = X0 + W, Y1 = Y0 + H;
      PutVertex(v + 0, X0, Y1, uL, vB, c1);
      PutVertex(v + 1, X0, Y0, uL, vT, c2);
      PutVertex(v + 2, X1, Y0, uR, vT, c3);
      PutVertex(v + 3, X1, Y0, uR, vT, c3);
      PutVertex(v + 4, X1, Y1, uR, vB, c4);
      PutVertex(v + 5, X0, Y1, uL, vB, c1);
      // k and r carry over from one run to the next, so a run may end in the middle of a row.
      if (++k == cols) {
        k = 0;
        ++r;
      }
    }
    remaining -= run;
  }
  return true;
}
