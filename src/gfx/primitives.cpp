/*
 * Turns shape calls into coloured vertices in the back end's batch, and collects script-built
 * primitives until they are ended. A shape call takes its colours from the shared draw state or
 * its arguments, works out its corners, reserves room with Alloc16 or Alloc24 and fills it with
 * Put16 or Put24; when a reservation gives null the call stops there. Script primitives go another
 * way: a begin call empties the builder, vertex calls append to its fixed list, and
 * GR_Draw_PrimitiveEnd copies the usable vertices to the batch in one block. Ellipses and rounded
 * rectangles read cosine and sine tables, which have to be built for the current precision before
 * they draw.
 */
#include "gfx/primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "value/error.h"

namespace {

// The top byte of colour equals alpha at all times: both setters restamp it, so code that reads
// colour directly needs no further alpha step.
struct DrawState {
  uint32_t colour = 0xFF000000u;
  int32_t alpha = 255;
  int32_t precision = 0;
  // 65 entries because the precision goes up to 64 and entry n is stored as well; it is the full
  // turn, which lets a ring close without wrapping the index.
  float cosine[65] = {};
  float sine[65] = {};
};
DrawState s_draw;

// An alias of the object the header's inline CachedWhite reads, so a change made through this name
// is seen there at once.
primitives_internal::QuadColourState& s_quad = primitives_internal::g_quadColours;

// What has been collected since the last begin call. The entry_ and page_ fields count only while
// has_entry is set; they then serve to map texture coordinates onto the page.
struct PrimitiveBuilder {
  int32_t kind = 0;
  Vertex24 list[kPrimitiveListSize] = {};
  int32_t count = 0;
  int32_t texture = -1;
  bool has_entry = false;
  float entry_target_w = 0, entry_target_h = 0, entry_src_x = 0, entry_src_y = 0;
  float page_w = 0, page_h = 0;
};
PrimitiveBuilder s_builder;

void BuildCircleTables(int32_t n);
// The precision early start-up sets.
[[maybe_unused]] const bool s_tables_built = (BuildCircleTables(24), true);

// Replaces the colour's top byte with the draw alpha, whatever the caller had there: with alpha
// 128, 0xFF0000FF becomes 0x800000FF.
uint32_t WithDrawAlpha(uint32_t colour) {
  return (static_cast<uint32_t>(s_draw.alpha) << 24) | (colour & 0xFFFFFFu);
}

Graphics::BackendTexture* White() { return Graphics::WhiteTexture(); }

// The types used by the shapes here are 1 for points, 2 for separate lines, 3 for a joined line
// and 4 for separate triangles. The count is in vertices, not primitives.
Vertex16* Alloc16(int32_t type, int32_t count) {
  return reinterpret_cast<Vertex16*>(Graphics::AllocVerts(type, White(), 16, count));
}
Vertex24* Alloc24(int32_t type, int32_t count) {
  return reinterpret_cast<Vertex24*>(Graphics::AllocVerts(type, White(), 24, count));
}

// The vertex takes the draw depth in force at this moment. It is built whole and copied as bytes,
// so the batch memory need not already hold a Vertex16.
void Put16(Vertex16* v, float x, float y, uint32_t colour) {
  const Vertex16 w{x, y, Graphics::DrawDepth(), colour};
  std::memcpy(v, &w, sizeof w);
}
// The texture coordinates come last here but first in the struct. Plain shapes leave them at 0.
void Put24(Vertex24* v, float x, float y, uint32_t colour, float u = 0, float t = 0) {
  const Vertex24 w{u, t, colour, x, y, Graphics::DrawDepth()};
  std::memcpy(v, &w, sizeof w);
}

// Entry i is the angle 2 pi i / n, so with n = 24 entry 6 is a quarter turn (cosine about 0, sine
// 1). n must lie in 1 to 64: the loop includes n itself and the arrays end at index 64.
void BuildCircleTables(int32_t n) {
  s_draw.precision = n;
  for (int32_t i = 0; i <= n; ++i) {
    const float a = static_cast<float>(2 * i) * 3.1415927f / static_cast<float>(n);
    s_draw.cosine[i] = std::cos(a);
    s_draw.sine[i] = std::sin(a);
  }
}

float LineLength(float x1, float y1, float x2, float y2) {
  return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

}  // namespace

uint32_t GR_AlphaToByte(double alpha) {
  if (!(alpha > 0.0)) return 0;  // NaN too: it has no byte
  // Limiting before the multiplication keeps infinity and huge values within the cast's range:
  // they give 255, while 0.5 gives 127.5 and is cut to 127.
  return static_cast<uint32_t>(std::min(alpha, 1.0) * 255.0);
}

void GR_Draw_SetColour(uint32_t colour) { s_draw.colour = WithDrawAlpha(colour); }
// The stored colour is restamped too, since ellipses, rounded rectangles and builder vertices use
// it as it stands.
void GR_Draw_SetAlpha(double alpha) {
  s_draw.alpha = static_cast<int32_t>(GR_AlphaToByte(alpha));
  s_draw.colour = WithDrawAlpha(s_draw.colour);
}
uint32_t GR_Draw_GetColour() { return s_draw.colour; }
// Gives the alpha back as stored in a byte, so a value set as 0.5 reads as 127/255, about 0.498.
float GR_Draw_GetAlpha() { return static_cast<float>(s_draw.alpha) / 255.0f; }
int32_t GR_Draw_GetAlphaByte() { return s_draw.alpha; }
void GR_Draw_SetCornerIdMode(bool on) { s_quad.corner_ids = on; }
bool GR_Draw_GetCornerIdMode() { return s_quad.corner_ids; }

// Blends the three low bytes one by one, t = 0 giving c1 and t = 1 giving c2. The top byte of the
// result is 0, so the alpha has to be added by whoever draws with it.
uint32_t GR_Draw_MergeColour(uint32_t c1, uint32_t c2, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const double a = static_cast<double>((c1 >> shift) & 0xFF), b = static_cast<double>((c2 >> shift) & 0xFF);
    // Rounded rather than cut: blending 0 and 100 at t = 0.256 gives 25.6 and so 26.
    const auto v = static_cast<int64_t>(std::nearbyint(a * (1.0 - t) + b * t));
    out |= (static_cast<uint32_t>(v) & 0xFF) << shift;
  }
  return out;
}

namespace primitives_internal {
// Constant-initialised, so the inline reader in the header finds valid words even when start-up
// code of another file calls it first.
constinit QuadColourState g_quadColours;

const uint32_t* QuadColoursSlow(uint32_t colour, double alpha) {
  const uint32_t a = GR_AlphaToByte(alpha);  // not a number and huge alphas included
  // Hides the corner number 0 to 3 in the lowest bits of two colour bytes: bit 0 carries its low
  // bit and bit 16 its high bit. 0xFF204060 becomes 0xFF204060, 0xFF204061, 0xFF214060 and
  // 0xFF214061, at a cost of at most one step in either byte.
  auto code = [](uint32_t word, uint32_t out[4]) {
    const uint32_t base = word & 0xFFFEFFFEu;
    out[0] = base;
    out[1] = base | 1u;
    out[2] = base | 0x10000u;
    out[3] = word | 0x10001u;
  };
  if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
    // Has to stay the same test as in CachedWhite: with a wider tolerance here, the inline path
    // would refuse an alpha that this one then declines to rebuild.
    if (std::fabs(alpha - static_cast<double>(s_quad.last_alpha)) > 0.0001) {
      s_quad.last_alpha = static_cast<float>(alpha);
      const uint32_t word = (a << 24) | 0xFFFFFFu;
      // Both sets are rebuilt together, so switching the corner-id mode later needs no refresh.
      for (uint32_t& w : s_quad.plain) w = word;
      code(word, s_quad.coded);
    }
    return s_quad.corner_ids ? s_quad.coded : s_quad.plain;
  }
  const uint32_t word = (a << 24) | (colour & 0xFFFFFFu);
  if (s_quad.corner_ids) {
    code(word, s_quad.other);
  } else {
    for (uint32_t& w : s_quad.other) w = word;
  }
  return s_quad.other;
}
}  // namespace primitives_internal

void GR_Draw_SetCirclePrecision(int32_t n) {
  // Kept in 4 to 64 and rounded down to a multiple of 4, because rounded rectangles split the
  // table into four equal quarters: 30 becomes 28, 3 becomes 4 and 100 becomes 64.
  n = n < 4 ? 4 : (n > 64 ? 64 : n & ~3);
  BuildCircleTables(n);
}
int32_t GR_Draw_GetCirclePrecision() { return s_draw.precision; }
// The limit is the size of the array, not the precision; an index outside the array gives 0.
float GR_Draw_CircleCos(int32_t i) { return i >= 0 && i <= 64 ? s_draw.cosine[i] : 0.0f; }
float GR_Draw_CircleSin(int32_t i) { return i >= 0 && i <= 64 ? s_draw.sine[i] : 0.0f; }

void GR_Draw_Clear(uint32_t colour) {
  // What is already batched goes out first, so that shapes drawn before the clear do not appear on
  // top of it.
  Graphics::Flush();
  Graphics::Clear(colour, 1.0f, 0, 7);
}
void GR_Draw_ClearAlpha(uint32_t colour, double alpha) {
  // The alpha argument takes the place of the colour's own top byte; the draw alpha plays no part.
  GR_Draw_Clear((colour & 0xFFFFFFu) | (GR_AlphaToByte(alpha) << 24));
}

void GR_Draw_Point(float x, float y) { GR_Draw_PointColour(x, y, s_draw.colour); }
void GR_Draw_PointColour(float x, float y, uint32_t colour) {
  colour = WithDrawAlpha(colour);
  // Both coordinates move by 1, as they do for lines and triangles, so shapes given the same
  // coordinates meet.
  if (Vertex16* v = Alloc16(1, 1)) Put16(v, x + 1, y + 1, colour);
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) {
  GR_Draw_LineColour(x1, y1, x2, y2, s_draw.colour, s_draw.colour);
}
void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
  // Changes nothing for the draw colour, which already carries the draw alpha; for a caller's own
  // colour it replaces the top byte.
  c1 = WithDrawAlpha(c1);
  c2 = WithDrawAlpha(c2);
  Vertex16* v = Alloc16(2, 2);
  if (v == nullptr) return;
  Put16(v, x1 + 1, y1 + 1, c1);
  Put16(v + 1, x2 + 1, y2 + 1, c2);
}

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
  GR_Draw_LineWidthColour(x1, y1, x2, y2, width, s_draw.colour, s_draw.colour);
}
void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
  const float len = LineLength(x1, y1, x2, y2);
  // A line without length has no direction, and the offsets below would divide by zero.
  if (len == 0) return;
  c1 = WithDrawAlpha(c1);
  c2 = WithDrawAlpha(c2);
  const float h = width * 0.5f;
  // The offset is at right angles to the line and half the width long. From (0,0) to (10,0) with
  // width 4 it is (0,2), so the strip covers x 1 to 11 and y -1 to 3.
  const float ox = -(y2 - y1) * h / len, oy = (x2 - x1) * h / len;
  const float sx = x1 + 1, sy = y1 + 1, ex = x2 + 1, ey = y2 + 1;
  Vertex16* v = Alloc16(4, 6);
  if (v == nullptr) return;
  // Two triangles share the diagonal from the start's plus side to the end's minus side; c1 stays
  // at the start and c2 at the end.
  Put16(v + 0, sx + ox, sy + oy, c1);
  Put16(v + 1, ex + ox, ey + oy, c2);
  Put16(v + 2, ex - ox, ey - oy, c2);
  Put16(v + 3, ex - ox, ey - oy, c2);
  Put16(v + 4, sx - ox, sy - oy, c1);
  Put16(v + 5, sx + ox, sy + oy, c1);
}

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
  GR_Draw_TriangleColour(x1, y1, x2, y2, x3, y3, s_draw.colour, s_draw.colour, s_draw.colour, outline);
}
void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                            uint32_t c3, bool outline) {
  c1 = WithDrawAlpha(c1);
  c2 = WithDrawAlpha(c2);
  c3 = WithDrawAlpha(c3);
  // The outline is a joined line of four vertices, the fourth repeating the first to close it; the
  // filled form is one triangle of three.
  Vertex24* v = outline ? Alloc24(3, 4) : Alloc24(4, 3);
  if (v == nullptr) return;
  Put24(v + 0, x1 + 1, y1 + 1, c1);
  Put24(v + 1, x2 + 1, y2 + 1, c2);
  Put24(v + 2, x3 + 1, y3 + 1, c3);
  if (outline) Put24(v + 3, x1 + 1, y1 + 1, c1);
}

void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline) {
  const uint32_t c = s_draw.colour;
  GR_Draw_RectangleColour(x1, y1, x2, y2, c, c, c, c, outline);
}
void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, bool outline) {
  // The far edges grow by 1 so that x2 and y2 themselves are covered: 0 to 9 spans 0 to 10.
  float left = x1, top = y1, right = x2 + 1, bottom = y2 + 1;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // A far edge on a whole number is pushed out by 0.01 and a fractional one is left alone, so 0 to
  // 9 ends at 10.01 and 0 to 9.5 at 10.5.
  if (right == std::floor(right)) right += 0.01f;
  if (bottom == std::floor(bottom)) bottom += 0.01f;
  // Corners run top left, top right, bottom right, bottom left, and c1 to c4 follow that order.
  // The colours belong to the sorted corners, so they do not move when the caller swaps the ends.
  const float xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
  const uint32_t cs[4] = {WithDrawAlpha(c1), WithDrawAlpha(c2), WithDrawAlpha(c3), WithDrawAlpha(c4)};
  if (outline) {
    static const int kStrip[5] = {0, 1, 2, 3, 0};
    Vertex24* v = Alloc24(3, 5);
    if (v == nullptr) return;
    for (int i = 0; i < 5; ++i) Put24(v + i, xs[kStrip[i]], ys[kStrip[i]], cs[kStrip[i]]);
    // The four corners are added again as points. If this second reservation fails, the closed
    // line already written stays.
    Vertex24* p = Alloc24(1, 4);
    if (p == nullptr) return;
    for (int i = 0; i < 4; ++i) Put24(p + i, xs[i], ys[i], cs[i]);
    return;
  }
  // Two triangles that share the diagonal from top left to bottom right.
  static const int kList[6] = {0, 1, 2, 2, 3, 0};
  Vertex24* v = Alloc24(4, 6);
  if (v == nullptr) return;
  for (int i = 0; i < 6; ++i) Put24(v + i, xs[kList[i]], ys[kList[i]], cs[kList[i]]);
}

// Uses both colours exactly as given, top byte included, so callers stamp the alpha beforehand.
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
  const int32_t n = s_draw.precision;
  // The precision is 0 until the tables are first built, and there is no ring to draw then.
  if (n < 4) return;
  // The centre moves by 1 and the radii do not: a circle at 10 with radius 5 arrives as 5 to 15
  // and gives centre 11, radius 5.
  const float cx = (x1 + 1 + x2 + 1) / 2, cy = (y1 + 1 + y2 + 1) / 2;
  const float rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
  auto ex = [&](int32_t i) { return cx + rx * s_draw.cosine[i]; };
  auto ey = [&](int32_t i) { return cy + ry * s_draw.sine[i]; };
  if (outline) {
    // One vertex more than the precision, as entry n brings the line back to its start.
    Vertex16* v = Alloc16(3, n + 1);
    if (v == nullptr) return;
    for (int32_t i = 0; i <= n; ++i) Put16(v + i, ex(i), ey(i), edge);
    return;
  }
  // One separate triangle per step, each starting at the centre: 24 steps take 72 vertices. The
  // last step reads entry n.
  Vertex16* v = Alloc16(4, 3 * n);
  if (v == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    Put16(v + 3 * i, cx, cy, centre);
    Put16(v + 3 * i + 1, ex(i), ey(i), edge);
    Put16(v + 3 * i + 2, ex(i + 1), ey(i + 1), edge);
  }
}
void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline) {
  GR_Draw_Ellipse(x1, y1, x2, y2, WithDrawAlpha(c1), WithDrawAlpha(c2), outline);
}
void GR_Draw_Circle(float x, float y, float r, bool outline) {
  GR_Draw_Ellipse(x - r, y - r, x + r, y + r, s_draw.colour, s_draw.colour, outline);
}
void GR_Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline) {
  GR_Draw_Ellipse(x - r, y - r, x + r, y + r, WithDrawAlpha(c1), WithDrawAlpha(c2), outline);
}

namespace {
// Sorts the corners and pushes whole far edges out by 0.01 before the general form adds 1 to all
// sides: 0 to 9 is drawn from 1 to 10.01.
void RoundRectWrapper(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre, uint32_t edge,
                      bool outline) {
  const float left = std::min(x1, x2), top = std::min(y1, y2);
  float right = std::max(x1, x2), bottom = std::max(y1, y2);
  if (right == std::floor(right)) right += 0.01f;
  if (bottom == std::floor(bottom)) bottom += 0.01f;
  GR_Draw_RoundRectGeneral(left, top, right, bottom, cw, ch, centre, edge, outline);
}
}  // namespace

void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cw, float ch, bool outline) {
  RoundRectWrapper(x1, y1, x2, y2, cw, ch, s_draw.colour, s_draw.colour, outline);
}
void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t c1, uint32_t c2,
                             bool outline) {
  RoundRectWrapper(x1, y1, x2, y2, cw, ch, WithDrawAlpha(c1), WithDrawAlpha(c2), outline);
}

void GR_Draw_RoundRectGeneral(float x1, float y1, float x2, float y2, float corner_w, float corner_h,
                              uint32_t centre, uint32_t edge, bool outline) {
  const int32_t n = s_draw.precision;
  if (n < 4) return;
  x1 += 1;
  y1 += 1;
  x2 += 1;
  y2 += 1;
  const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  // A corner is never larger than the box. When both corner sizes reach the box size, dx and dy
  // are 0 and the shape is a plain ellipse.
  const float cw = std::min(w, corner_w), ch = std::min(h, corner_h);
  // Distance from the box centre to each corner's centre: with width 100 and corner width 20 it is
  // 40, and the corner's own radius of 10 reaches the edge at 50.
  const float dx = w / 2 - cw / 2, dy = h / 2 - ch / 2;
  const int32_t q = n / 4;
  // The edge points: each quarter of the table around its corner centre,
  // the joining entries used twice, then the first point again (n + 5 of
  // them, n at most 64).
  float px[64 + 5], py[64 + 5];
  int32_t points = 0;
  auto quarter = [&](int32_t from, int32_t to, float ccx, float ccy) {
    for (int32_t i = from; i <= to; ++i) {
      px[points] = ccx + cw / 2 * s_draw.cosine[i];
      py[points] = ccy + ch / 2 * s_draw.sine[i];
      ++points;
    }
  };
  // Neighbouring quarters share a table entry but not a centre, so joining the last point of one
  // to the first of the next draws the straight side between them.
  quarter(0, q, cx + dx, cy + dy);
  quarter(q, 2 * q, cx - dx, cy + dy);
  quarter(2 * q, 3 * q, cx - dx, cy - dy);
  quarter(3 * q, n, cx + dx, cy - dy);
  px[points] = px[0];
  py[points] = py[0];
  ++points;
  if (outline) {
    Vertex24* v = Alloc24(3, points);
    if (v == nullptr) return;
    for (int32_t i = 0; i < points; ++i) Put24(v + i, px[i], py[i], edge);
    return;
  }
  // One triangle per edge step, the straight sides included: precision 24 gives 29 points, 28
  // triangles and 84 vertices.
  Vertex24* v = Alloc24(4, 3 * (points - 1));
  if (v == nullptr) return;
  for (int32_t i = 0; i + 1 < points; ++i) {
    Put24(v + 3 * i, cx, cy, centre);
    Put24(v + 3 * i + 1, px[i], py[i], edge);
    Put24(v + 3 * i + 2, px[i + 1], py[i + 1], edge);
  }
}

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
  const float len = LineLength(x1, y1, x2, y2);
  if (len == 0) return;
  // The head is never longer than the line itself.
  const float s = std::min(len, size);
  // (ax, ay) is the stretch of line the head covers; the wings stand a third of it to either side.
  // From (0,0) to (30,0) with size 9 they lie at (21,3) and (21,-3), before the triangle's shift
  // by 1.
  const float ax = (x2 - x1) * s / len, ay = (y2 - y1) * s / len;
  GR_Draw_Line(x1, y1, x2, y2);
  GR_Draw_Triangle(x2 - ax - ay / 3, y2 - ay + ax / 3, x2, y2, x2 - ax + ay / 3, y2 - ay - ax / 3, false);
}

void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up) {
  const uint32_t light = 0xFFFFFF, dark = 0x808080;
  const uint32_t ul = up ? light : dark, lr = up ? dark : light;
  // Two triangles split the box along a diagonal into a light and a dark half. The face goes on
  // last, inset by 2, and leaves only the rim of them visible.
  GR_Draw_TriangleColour(x1, y1, x2, y1, x1, y2, ul, ul, ul, false);
  GR_Draw_TriangleColour(x1, y2, x2, y1, x2, y2, lr, lr, lr, false);
  const uint32_t c = s_draw.colour;
  GR_Draw_RectangleColour(x1 + 2, y1 + 2, x2 - 2, y2 - 2, c, c, c, c, false);
}

void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t min_colour,
                       uint32_t mid_colour, uint32_t max_colour, int32_t direction, bool show_back,
                       bool show_border) {
  // Needs no alpha of its own, as the rectangle call stamps the draw alpha on it.
  const uint32_t black = 0;
  if (show_back) {
    const uint32_t b = back;
    GR_Draw_RectangleColour(x1, y1, x2, y2, b, b, b, b, false);
    if (show_border) GR_Draw_RectangleColour(x1, y1, x2, y2, black, black, black, black, true);
  }
  // Not a number shows nothing, as 0 does.
  const float r = amount > 0.0f ? std::min(amount, 100.0f) : 0.0f;
  // An empty bar still shows the background and its border, which are already drawn.
  if (r == 0) return;
  const float f = r / 100.0f;
  // The side that stays fixed is the right for 1, the top for 2, the bottom for 3 and otherwise
  // the left. With x from 0 to 200 and amount 25, the default covers 0 to 50 and direction 1
  // covers 150 to 200.
  switch (direction) {
    case 1: x1 = x2 - (x2 - x1) * f; break;
    case 2: y2 = y1 + (y2 - y1) * f; break;
    case 3: y1 = y2 - (y2 - y1) * f; break;
    default: x2 = x1 + (x2 - x1) * f; break;
  }
  // The colour runs from min to mid over the lower half and from mid to max over the upper: 25 is
  // halfway in the first, 75 halfway in the second, and 50 is exactly mid.
  const uint32_t c = (r > 50 ? GR_Draw_MergeColour(mid_colour, max_colour, (r - 50) / 50.0)
                                          : GR_Draw_MergeColour(min_colour, mid_colour, r / 50.0));
  GR_Draw_RectangleColour(x1, y1, x2, y2, c, c, c, c, false);
  // This border goes round the filled part only.
  if (show_border) GR_Draw_RectangleColour(x1, y1, x2, y2, black, black, black, black, true);
}

// ------------------------------------------------------ primitive builder
void GR_Draw_PrimitiveBegin(int32_t kind) {
  s_builder.kind = kind;
  s_builder.count = 0;
  s_builder.has_entry = false;
  s_builder.texture = -1;
}

// A texture id the table accepts, -1 for none, or a page entry's reference
// (a number above 16384, looked up in the registry of valid entries, never
// dereferenced as it is). Anything else raises "Illegal texture supplied.".
void GR_Draw_PrimitiveBeginTexture(int32_t kind, int64_t texture) {
  GR_Draw_PrimitiveBegin(kind);
  const auto id = static_cast<int32_t>(texture);
  s_builder.texture = id;
  // The range test is on the 64-bit number, since the narrowed id could hit a real texture by
  // accident: 0x100000005 would narrow to 5.
  if (texture >= 0 && texture <= 0x7FFFFFFF && GR_Texture_EnsureLoaded(id, false, false, false, true)) return;
  if (texture == -1) return;
  const uint8_t* entry = texture > 16384 ? TexturePages_Find(static_cast<uint64_t>(texture)) : nullptr;
  TPE tpe;
  if (entry == nullptr || !TexturePages_Read(entry, &tpe)) {
    // Cleared before the error is raised, so the builder never keeps the refused id; vertices
    // added afterwards are untextured.
    s_builder.texture = -1;
    Error_Raise("Illegal texture supplied.");
    return;
  }
  s_builder.texture = tpe.texture;
  s_builder.has_entry = true;
  s_builder.entry_target_w = tpe.targetW;
  s_builder.entry_target_h = tpe.targetH;
  s_builder.entry_src_x = tpe.srcX;
  s_builder.entry_src_y = tpe.srcY;
  // The page size turns page pixels into fractions in GR_Draw_MapTexCoord. Without a record it is
  // 0, and the coordinates then pass through unchanged.
  const Texture* record = GR_Texture_Get(tpe.texture, false, false, false, true);
  s_builder.page_w = record != nullptr ? record->backendWidth : 0.0f;
  s_builder.page_h = record != nullptr ? record->backendHeight : 0.0f;
}

namespace {
void AddVertex(float x, float y, float u, float v, uint32_t colour) {
  // Vertices beyond the list's size are dropped silently. Colour and depth are fixed when a vertex
  // is added, so later changes to the draw state do not touch it.
  if (s_builder.count > kPrimitiveListSize - 1) return;
  Put24(&s_builder.list[s_builder.count], x, y, colour, u, v);
  ++s_builder.count;
}
}  // namespace

void GR_Draw_Vertex(float x, float y) { AddVertex(x, y, 0, 0, s_draw.colour); }
void GR_Draw_VertexColour(float x, float y, uint32_t colour, double alpha) {
  // Uses the alpha argument, not the draw alpha.
  AddVertex(x, y, 0, 0, (GR_AlphaToByte(alpha) << 24) | (colour & 0xFFFFFFu));
}
void GR_Draw_VertexTexture(float x, float y, float u, float v) {
  float uv[2];
  GR_Draw_MapTexCoord(uv, u, v);
  AddVertex(x, y, uv[0], uv[1], s_draw.colour);
}
void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha) {
  float uv[2];
  GR_Draw_MapTexCoord(uv, u, v);
  AddVertex(x, y, uv[0], uv[1], (GR_AlphaToByte(alpha) << 24) | (colour & 0xFFFFFFu));
}

void GR_Draw_MapTexCoord(float out[2], float u, float v) {
  if (!s_builder.has_entry || s_builder.page_w == 0 || s_builder.page_h == 0) {
    out[0] = u;
    out[1] = v;
    return;
  }
  // Scales 0 to 1 to the entry's size, shifts to its place and divides by the page size: size 64
  // at 128 on a page of 512 turns 0.5 into 160/512 = 0.3125.
  out[0] = (s_builder.entry_target_w * u + s_builder.entry_src_x) / s_builder.page_w;
  out[1] = (s_builder.entry_target_h * v + s_builder.entry_src_y) / s_builder.page_h;
}

int32_t GR_Draw_PrimitiveCount() { return s_builder.count; }

// Only the vertices of whole primitives go to the batch: lists append to
// what is already batched, so a left-over vertex of a line or triangle list
// would pair up with the next draw's vertices.
void GR_Draw_PrimitiveEnd() {
  const int32_t n = s_builder.count;
  // whole counts complete primitives and copied the vertices they use. Seven vertices of kind 4
  // give 2 and 6, with one left out; of kind 5 they give 5 and 7.
  int32_t whole, copied;
  switch (s_builder.kind) {
    case 1: whole = copied = n; break;
    case 2: whole = n / 2; copied = 2 * whole; break;
    case 3: whole = n - 1; copied = n; break;
    case 4: whole = n / 3; copied = 3 * whole; break;
    case 5:
    case 6: whole = n - 2; copied = n; break;
    default: return;
  }
  // Too few vertices make this zero or negative, as an empty list of kind 5 does with -2.
  if (whole <= 0) return;
  const Texture* record = s_builder.texture != -1 ? GR_Texture_Get(s_builder.texture, false, false, false, true) : nullptr;
  // Without a texture null is passed here, where the shapes above pass the white texture.
  Graphics::BackendTexture* backend = record != nullptr ? record->backend : nullptr;
  auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(s_builder.kind, backend, 24, copied));
  // The builder is not emptied, so the count can still be read until the next begin call.
  if (v != nullptr) std::memcpy(v, s_builder.list, sizeof(Vertex24) * static_cast<size_t>(copied));
}

void Primitives_Reset() {
  s_draw = DrawState{};
  s_quad = primitives_internal::QuadColourState{};
  s_builder = PrimitiveBuilder{};
  // Has to come after the draw state is replaced, which sets the precision to 0 and clears both
  // tables.
  BuildCircleTables(24);
}
