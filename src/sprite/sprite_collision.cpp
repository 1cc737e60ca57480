// The per-pixel collision tests: sprite against sprite (with exclusive or
// inclusive boxes), against a rectangle, an ellipse and a segment, against
// one tile cell, and a rectangle, an ellipse or a segment against a tile
// cell's mask. Masks are read only for local points inside the frame.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <vector>

#include "sprite/sprite.h"
#include "vm/compare_epsilon.h"
#include "vm/debug_link.h"

namespace {

constexpr float kPi = 3.1415927f;
// The profiler's sample of the precise tests (kind 6, name index 3).
constexpr int32_t kSampleKind = 6;
constexpr int32_t kSampleIndex = 3;
// Whole-pixel loop ends are kept inside this range.
constexpr double kCoordLimit = 2147483647.0;

class PreciseSample {
 public:
  PreciseSample() : open_(Profiler_IsRecording()) {
    if (open_) Profiler_BeginSample(kSampleKind, kSampleIndex);
  }
  ~PreciseSample() {
    if (open_) Profiler_EndSample();
  }
  PreciseSample(const PreciseSample&) = delete;
  PreciseSample& operator=(const PreciseSample&) = delete;

 private:
  bool open_;
};

// The floor and ceiling of the pixel-centre ranges: exact above -32768
// (floor) and below 32768 (ceiling), as the collision code has always
// taken them.
float FloorOf(float v) { return std::trunc(v + 32768.0f) - 32768.0f; }
float CeilOf(float v) { return 32768.0f - std::trunc(32768.0f - v); }

// A whole-number float as a loop bound; false when not finite.
bool ToBound(double v, int64_t* out) {
  if (!std::isfinite(v)) return false;
  *out = static_cast<int64_t>(std::clamp(v, -kCoordLimit, kCoordLimit));
  return true;
}

// A coordinate truncated toward zero (the inclusive loops); false when not
// finite.
bool Truncated(float v, int64_t* out) { return ToBound(std::trunc(static_cast<double>(v)), out); }

// Rounded to the nearest integer, ties to even, kept in range.
int64_t Nearest(float v) {
  const double r = std::nearbyint(static_cast<double>(v));
  if (!(r > -kCoordLimit)) return static_cast<int64_t>(-kCoordLimit);  // NaN too
  return static_cast<int64_t>(std::min(r, kCoordLimit));
}

bool Rotated(float angle) {
  const double e = vm::Compare_Epsilon();
  return static_cast<double>(angle) > e || static_cast<double>(angle) < -e;
}

bool Bit(const uint8_t* mask, size_t stride, int32_t x, int32_t y) {
  return (mask[static_cast<size_t>(y) * stride + (static_cast<size_t>(x) >> 3)] & (0x80u >> (x & 7))) != 0;
}

// A sprite placed by an instance transform, for the tests that walk pixel
// centres against its local box.
struct Placed {
  const uint8_t* mask = nullptr;
  size_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;  // local box, right and bottom exclusive
  float x = 0.0f, y = 0.0f;
  float inv_x = 1.0f, inv_y = 1.0f;
  float ox = 0.0f, oy = 0.0f;
  float s = 0.0f, c = 1.0f;
  bool rotated = false;

  void Local(float X, float Y, float* lx, float* ly) const {
    const float dx = X - x;
    const float dy = Y - y;
    if (rotated) {
      *lx = (dy * s + dx * c) * inv_x + ox;
      *ly = (dy * c - dx * s) * inv_y + oy;
    } else {
      *lx = dx * inv_x + ox;
      *ly = dy * inv_y + oy;
    }
  }
  bool InBoxX(float lx) const { return lx >= left && lx < right; }
  bool InBoxY(float ly) const { return ly >= top && ly < bottom; }
  bool InFrameX(float lx) const { return lx >= 0.0f && lx < static_cast<float>(width); }
  bool InFrameY(float ly) const { return ly >= 0.0f && ly < static_cast<float>(height); }
  bool Solid(float lx, float ly) const {
    if (!InBoxX(lx) || !InBoxY(ly)) return false;
    if (mask == nullptr) return true;
    if (!InFrameX(lx) || !InFrameY(ly)) return false;
    return Bit(mask, stride, static_cast<int32_t>(lx), static_cast<int32_t>(ly));
  }
  bool SolidAt(float X, float Y) const {
    float lx, ly;
    Local(X, Y, &lx, &ly);
    return Solid(lx, ly);
  }
};

Placed Place(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale, float angle) {
  Placed p;
  p.mask = sprite->GetMaskData(frame);
  p.stride = static_cast<size_t>(sprite->MaskStride());
  p.width = sprite->width;
  p.height = sprite->height;
  p.left = sprite->bbox_left;
  p.top = sprite->bbox_top;
  p.right = sprite->bbox_right + 1.0f;
  p.bottom = sprite->bbox_bottom + 1.0f;
  if (sprite->collisionKind == SPRITE_COLLISION_PRECISE) {
    p.left = std::max(p.left, 0.0f);
    p.top = std::max(p.top, 0.0f);
    p.right = std::min(p.right, static_cast<float>(sprite->width));
    p.bottom = std::min(p.bottom, static_cast<float>(sprite->height));
  }
  p.x = x;
  p.y = y;
  p.inv_x = 1.0f / xscale;
  p.inv_y = 1.0f / yscale;
  p.ox = static_cast<float>(sprite->xoffset);
  p.oy = static_cast<float>(sprite->yoffset);
  p.rotated = Rotated(angle);
  if (p.rotated) {
    const float a = -angle * kPi / 180.0f;
    p.s = std::sin(a);
    p.c = std::cos(a);
  }
  return p;
}

// The pixel-centre range from floor(lo) + 0.5 while below ceil(hi): the
// whole numbers first .. last - 1 (a centre is the number + 0.5).
struct CentreRange {
  int64_t first = 0;
  int64_t last = 0;
  bool Empty() const { return first >= last; }
  int64_t Count() const { return Empty() ? 0 : last - first; }
};

CentreRange Centres(float lo, float hi) {
  CentreRange r;
  if (!ToBound(FloorOf(lo), &r.first) || !ToBound(CeilOf(hi), &r.last)) r.first = r.last = 0;
  return r;
}

float Centre(int64_t i) { return static_cast<float>(i) + 0.5f; }

// ---- Cells ------------------------------------------------------------------------
// A sprite scaled far up covers many room pixels with one mask cell. Along
// an axis the cell a room coordinate reads is monotonic in it, so the room
// coordinates split into runs over which every side reads the same cell;
// the tests of such a sprite visit those runs (bounded by the frames'
// sizes) in place of every room pixel of the overlap (bounded only by the
// scale).

// The keys of the coordinates before and after a sprite's cells: with them
// a side's key is monotonic in the room coordinate.
constexpr int32_t kBeforeCells = -2;
constexpr int32_t kAfterCells = std::numeric_limits<int32_t>::max();

bool InCells(int32_t key) { return key != kBeforeCells && key != kAfterCells; }

// The key of a local coordinate against the cells [lo, hi), 0 <= lo.
int32_t CellKey(float l, float lo, float hi) {
  if (!(l >= lo)) return kBeforeCells;  // NaN too
  if (!(l < hi)) return kAfterCells;
  return static_cast<int32_t>(l);
}

// Whole room coordinates [first, last] over which both sides read the same
// cells a and b.
struct CellRun {
  int64_t first;
  int64_t last;
  int32_t a;
  int32_t b;
};

// The first coordinate in (s, end] whose monotonic key differs from the
// key at s, end + 1 when there is none.
template <typename Key>
int64_t NextChange(const Key& key, int64_t s, int64_t end) {
  const int32_t k = key(s);
  int64_t lo = s;  // key(lo) == k
  int64_t hi = s;
  for (int64_t step = 1;; step *= 2) {
    if (lo >= end) return end + 1;
    hi = end - lo <= step ? end : lo + step;
    if (key(hi) != k) break;
    lo = hi;
  }
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (key(mid) == k) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

// The runs of [first, last] where both keys name cells.
template <typename KeyA, typename KeyB>
void CellRuns(int64_t first, int64_t last, const KeyA& key_a, const KeyB& key_b, std::vector<CellRun>* out) {
  out->clear();
  for (int64_t s = first; s <= last;) {
    const int64_t e = std::min(NextChange(key_a, s, last), NextChange(key_b, s, last));
    const int32_t a = key_a(s);
    const int32_t b = key_b(s);
    if (InCells(a) && InCells(b)) out->push_back(CellRun{s, e - 1, a, b});
    s = e;
  }
}

// Whether a walk of `count` room coordinates over an axis of `cells` cells
// is better done by runs.
bool WalkByRuns(int64_t count, int64_t cells) { return count > 4 * cells + 64; }

// The key of an unrotated placed sprite along one axis at a pixel centre:
// the cell AxisIndex reads (0 for every cell without a mask).
int32_t AxisKey(const Placed& p, bool x_axis, float v) {
  float lx, ly;
  p.Local(x_axis ? v : p.x, x_axis ? p.y : v, &lx, &ly);
  const float l = x_axis ? lx : ly;
  const float lo = x_axis ? p.left : p.top;
  const float hi = x_axis ? p.right : p.bottom;
  if (p.mask == nullptr) {
    // The box alone, which may reach past the frame.
    if (!(l >= lo)) return kBeforeCells;
    return l < hi ? 0 : kAfterCells;
  }
  return CellKey(l, std::max(lo, 0.0f), std::min(hi, static_cast<float>(x_axis ? p.width : p.height)));
}

// One axis of an unrotated placed sprite at a pixel centre: the local
// column (or row), -1 where the centre lies outside the local box (or, with
// a mask, outside the frame). An unrotated sprite's local x depends on X
// alone and its local y on Y alone.
inline int32_t AxisIndex(const Placed& p, bool x_axis, float v) {
  float lx, ly;
  p.Local(x_axis ? v : p.x, x_axis ? p.y : v, &lx, &ly);
  const float l = x_axis ? lx : ly;
  if (!(x_axis ? p.InBoxX(l) : p.InBoxY(l))) return -1;
  if (p.mask == nullptr) return 0;
  if (!(x_axis ? p.InFrameX(l) : p.InFrameY(l))) return -1;
  return static_cast<int32_t>(l);
}

// The rows of an unrotated sprite at unit y scale and a whole-pixel y, all
// coordinates below 2^21: there the local y of row centre j + 0.5 is
// exactly j + 0.5 + (yoffset - y), so the valid rows are the whole numbers
// [first, last) and row j reads mask row j + delta. False outside that case.
bool ExactRows(const Placed& p, const CentreRange& rows, int64_t* first, int64_t* last, int64_t* delta) {
  constexpr double kExact = 2097152.0;  // 2^21
  const double y = p.y;
  if (p.inv_y != 1.0f || y != std::trunc(y) || !(std::fabs(y) < kExact) || std::fabs(p.oy) >= kExact ||
      std::llabs(rows.first) >= static_cast<int64_t>(kExact) || std::llabs(rows.last) >= static_cast<int64_t>(kExact)) {
    return false;
  }
  const double d = static_cast<double>(p.oy) - y;
  double lo = p.top;
  double hi = p.bottom;
  if (p.mask != nullptr) {
    lo = std::max(lo, 0.0);
    hi = std::min(hi, static_cast<double>(p.height));
  }
  // top <= j + 0.5 + d < bottom.
  const double a = std::ceil(lo - 0.5 - d);
  const double b = std::ceil(hi - 0.5 - d);
  if (!(a <= b)) {
    *first = *last = 0;  // NaN too
  } else {
    *first = static_cast<int64_t>(std::clamp(a, -kExact, kExact));
    *last = static_cast<int64_t>(std::clamp(b, -kExact, kExact));
  }
  *delta = static_cast<int64_t>(d);
  return true;
}

// The local columns of a range of pixel centres.
void AxisTable(const Placed& p, const CentreRange& range, std::vector<int32_t>* out) {
  out->resize(static_cast<size_t>(range.Count()));
  for (int64_t i = range.first; i < range.last; ++i) {
    (*out)[static_cast<size_t>(i - range.first)] = AxisIndex(p, true, Centre(i));
  }
}

// The valid entries of an axis table form one run (the local coordinate is
// monotonic in the room coordinate); [lo, hi), empty when lo >= hi.
void ValidRun(const std::vector<int32_t>& t, size_t* lo, size_t* hi) {
  size_t a = 0;
  while (a < t.size() && t[a] < 0) ++a;
  size_t b = a;
  while (b < t.size() && t[b] >= 0) ++b;
  *lo = a;
  *hi = b;
}

// The columns step one mask pixel per room pixel, left to right.
bool Contiguous(const std::vector<int32_t>& t, size_t lo, size_t hi) {
  for (size_t i = lo; i < hi; ++i) {
    if (t[i] != t[lo] + static_cast<int32_t>(i - lo)) return false;
  }
  return true;
}

// Eight bits of a mask row from bit `pos` on (most significant first); bits
// past the row read 0, a null row reads all set.
uint32_t Bits8(const uint8_t* row, size_t stride, size_t pos) {
  if (row == nullptr) return 0xFFu;
  const size_t b = pos >> 3;
  const uint32_t sh = static_cast<uint32_t>(pos & 7);
  const uint32_t hi = row[b];
  const uint32_t lo = b + 1 < stride ? row[b + 1] : 0u;
  return (((hi << 8) | lo) << sh >> 8) & 0xFFu;
}

// Two unrotated sprites scaled far up: the runs of equal cells on both axes.
bool UnrotatedOverlapByRuns(const Placed& a, const Placed& b, const CentreRange& cols, const CentreRange& rows) {
  thread_local std::vector<CellRun> col_runs, row_runs;
  CellRuns(
      cols.first, cols.last - 1, [&a](int64_t i) { return AxisKey(a, true, Centre(i)); },
      [&b](int64_t i) { return AxisKey(b, true, Centre(i)); }, &col_runs);
  if (col_runs.empty()) return false;
  CellRuns(
      rows.first, rows.last - 1, [&a](int64_t j) { return AxisKey(a, false, Centre(j)); },
      [&b](int64_t j) { return AxisKey(b, false, Centre(j)); }, &row_runs);
  for (const CellRun& r : row_runs) {
    for (const CellRun& c : col_runs) {
      if ((a.mask == nullptr || Bit(a.mask, a.stride, c.a, r.a)) &&
          (b.mask == nullptr || Bit(b.mask, b.stride, c.b, r.b))) {
        return true;
      }
    }
  }
  return false;
}

// Two unrotated sprites: the axis tables once, then the rows; where both
// sprites step one mask pixel per column the rows are compared eight
// pixels at a time.
bool UnrotatedOverlap(const Placed& a, const Placed& b, const CentreRange& cols, const CentreRange& rows) {
  if (WalkByRuns(cols.Count(), static_cast<int64_t>(a.width) + b.width) ||
      WalkByRuns(rows.Count(), static_cast<int64_t>(a.height) + b.height)) {
    return UnrotatedOverlapByRuns(a, b, cols, rows);
  }
  // The column tables are kept between tests (main thread; no allocation
  // once they have grown).
  thread_local std::vector<int32_t> col_a, col_b;
  AxisTable(a, cols, &col_a);
  AxisTable(b, cols, &col_b);
  size_t lo_a, hi_a, lo_b, hi_b;
  ValidRun(col_a, &lo_a, &hi_a);
  ValidRun(col_b, &lo_b, &hi_b);
  const size_t lo = std::max(lo_a, lo_b);
  const size_t hi = std::min(hi_a, hi_b);
  if (lo >= hi) return false;
  const bool bytewise = (a.mask == nullptr || Contiguous(col_a, lo, hi)) &&
                        (b.mask == nullptr || Contiguous(col_b, lo, hi));
  const size_t n = hi - lo;
  const size_t pa = a.mask != nullptr ? static_cast<size_t>(col_a[lo]) : 0;
  const size_t pb = b.mask != nullptr ? static_cast<size_t>(col_b[lo]) : 0;
  // The rows where both sprites are valid form one run too: rows before it
  // are skipped, the first row after it ends the walk. At unit y scale on
  // whole pixels the run and the mask rows follow in whole numbers.
  int64_t first_a, last_a, delta_a, first_b, last_b, delta_b;
  const bool exact = ExactRows(a, rows, &first_a, &last_a, &delta_a) && ExactRows(b, rows, &first_b, &last_b, &delta_b);
  int64_t j0 = rows.first, j1 = rows.last;
  if (exact) {
    j0 = std::max({j0, first_a, first_b});
    j1 = std::min({j1, last_a, last_b});
  }
  bool in_run = false;
  for (int64_t j = j0; j < j1; ++j) {
    int32_t ra, rb;
    if (exact) {
      ra = a.mask != nullptr ? static_cast<int32_t>(j + delta_a) : 0;
      rb = b.mask != nullptr ? static_cast<int32_t>(j + delta_b) : 0;
    } else {
      const float Y = Centre(j);
      ra = AxisIndex(a, false, Y);
      rb = ra < 0 ? -1 : AxisIndex(b, false, Y);
      if (rb < 0) {
        if (in_run) break;
        continue;
      }
      in_run = true;
    }
    const uint8_t* line_a = a.mask != nullptr ? a.mask + static_cast<size_t>(ra) * a.stride : nullptr;
    const uint8_t* line_b = b.mask != nullptr ? b.mask + static_cast<size_t>(rb) * b.stride : nullptr;
    if (line_a == nullptr && line_b == nullptr) return true;
    if (bytewise) {
      for (size_t k = 0; k < n; k += 8) {
        uint32_t both = Bits8(line_a, a.stride, pa + k) & Bits8(line_b, b.stride, pb + k);
        if (n - k < 8) both &= 0xFFu << (8 - (n - k));
        if ((both & 0xFFu) != 0) return true;
      }
      continue;
    }
    for (size_t i = lo; i < hi; ++i) {
      const bool sa = line_a == nullptr || (line_a[static_cast<size_t>(col_a[i]) >> 3] & (0x80u >> (col_a[i] & 7)));
      if (!sa) continue;
      if (line_b == nullptr || (line_b[static_cast<size_t>(col_b[i]) >> 3] & (0x80u >> (col_b[i] & 7)))) {
        return true;
      }
    }
  }
  return false;
}

// The tile side of the tile tests: a room point mapped onto the tile set's
// mask through the cell's two quads.
struct TileSide {
  const uint8_t* mask = nullptr;
  size_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  float q0x = 0.0f, q0y = 0.0f;
  float m0x = 0.0f, m0y = 0.0f;
  float du_dx = 0.0f, dv_dx = 0.0f, du_dy = 0.0f, dv_dy = 0.0f;
  float min_u = 0.0f, max_u = 0.0f, min_v = 0.0f, max_v = 0.0f;

  // Inside the mask quad's bounds and, with a mask, on a set bit (read only
  // inside the tile set's frame).
  bool Hit(float X, float Y, bool test_bit) const {
    const float u = m0x + (X - q0x) * du_dx + (Y - q0y) * du_dy;
    const float v = m0y + (Y - q0y) * dv_dy + (X - q0x) * dv_dx;
    if (!(u >= min_u && u < max_u && v >= min_v && v < max_v)) return false;
    if (mask == nullptr || !test_bit) return true;
    if (!(u >= 0.0f && u < static_cast<float>(width) && v >= 0.0f && v < static_cast<float>(height))) return false;
    return Bit(mask, stride, static_cast<int32_t>(u), static_cast<int32_t>(v));
  }
};

TileSide MakeTileSide(const uint8_t* mask, int32_t width, int32_t height, const TileQuad& q, const TileQuad& m) {
  TileSide t;
  t.mask = width > 0 && height > 0 ? mask : nullptr;
  t.width = width;
  t.height = height;
  t.stride = width > 0 ? static_cast<size_t>((width + 7) >> 3) : 0;
  t.q0x = q.x[0];
  t.q0y = q.y[0];
  t.m0x = m.x[0];
  t.m0y = m.y[0];
  t.du_dx = (m.x[1] - m.x[0]) / (q.x[1] - q.x[0]);
  t.dv_dx = (m.y[1] - m.y[0]) / (q.x[1] - q.x[0]);
  t.du_dy = (m.x[3] - m.x[0]) / (q.y[3] - q.y[0]);
  t.dv_dy = (m.y[3] - m.y[0]) / (q.y[3] - q.y[0]);
  t.min_u = std::min({m.x[0], m.x[1], m.x[2]});
  t.max_u = std::max({m.x[0], m.x[1], m.x[2]});
  t.min_v = std::min({m.y[0], m.y[1], m.y[2]});
  t.max_v = std::max({m.y[0], m.y[1], m.y[2]});
  return t;
}

// The whole-number local point of the rectangle, ellipse and segment tests
// (the instance position is a whole pixel): the unit-scale form, or the
// general transform about the pixel's corner.
struct WholePlaced {
  const uint8_t* mask = nullptr;
  size_t stride = 0;
  int32_t width = 0, height = 0;
  int64_t x = 0, y = 0, ox = 0, oy = 0;
  float xscale = 1.0f, yscale = 1.0f, s = 0.0f, c = 1.0f;
  bool unit = false;

  bool Hit(float X, float Y) const {
    float lx, ly;
    if (unit) {
      lx = static_cast<float>(static_cast<int64_t>(X) - x + ox);
      ly = static_cast<float>(static_cast<int64_t>(Y) - y + oy);
    } else {
      const float dx = X - (static_cast<float>(x) - 0.5f);
      const float dy = Y - (static_cast<float>(y) - 0.5f);
      lx = std::floor((dy * s + dx * c) / xscale + static_cast<float>(ox));
      ly = std::floor((dy * c - dx * s) / yscale + static_cast<float>(oy));
    }
    if (!(lx >= 0.0f && lx < static_cast<float>(width) && ly >= 0.0f && ly < static_cast<float>(height))) {
      return false;
    }
    return Bit(mask, stride, static_cast<int32_t>(lx), static_cast<int32_t>(ly));
  }

  // Unturned and scaled: the local column depends on X alone and the row
  // on Y alone (the general form of Hit with the other coordinate's term
  // zero), so the tests can walk runs of equal cells.
  bool Separable() const { return !unit && s == 0.0f; }
  int32_t ColumnKey(float X) const {
    const float dx = X - (static_cast<float>(x) - 0.5f);
    return CellKey(std::floor(dx * c / xscale + static_cast<float>(ox)), 0.0f, static_cast<float>(width));
  }
  int32_t RowKey(float Y) const {
    const float dy = Y - (static_cast<float>(y) - 0.5f);
    return CellKey(std::floor(dy * c / yscale + static_cast<float>(oy)), 0.0f, static_cast<float>(height));
  }
  bool CellSet(const CellRun& column, const CellRun& row) const { return Bit(mask, stride, column.a, row.a); }
};

// The column and row runs of a separable placed sprite over a whole-number
// span; false when they cannot overlap.
bool WholeRuns(const WholePlaced& p, int64_t x0, int64_t x1, int64_t y0, int64_t y1, std::vector<CellRun>* cols,
               std::vector<CellRun>* rows) {
  const auto any = [](int64_t) { return 0; };
  CellRuns(x0, x1, [&p](int64_t X) { return p.ColumnKey(static_cast<float>(X)); }, any, cols);
  if (cols->empty()) return false;
  CellRuns(y0, y1, [&p](int64_t Y) { return p.RowKey(static_cast<float>(Y)); }, any, rows);
  return !rows->empty();
}

bool WholeWalkByRuns(const WholePlaced& p, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  return p.Separable() && (WalkByRuns(x1 - x0 + 1, p.width) || WalkByRuns(y1 - y0 + 1, p.height));
}

WholePlaced PlaceWhole(const CSprite* sprite, const uint8_t* mask, int32_t x, int32_t y, float xscale, float yscale,
                       float angle, bool allow_unit) {
  WholePlaced p;
  p.mask = mask;
  p.stride = static_cast<size_t>(sprite->MaskStride());
  p.width = sprite->width;
  p.height = sprite->height;
  p.x = x;
  p.y = y;
  p.ox = sprite->xoffset;
  p.oy = sprite->yoffset;
  p.xscale = xscale;
  p.yscale = yscale;
  p.unit = allow_unit && xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
  const float a = -angle * kPi / 180.0f;
  p.s = std::sin(a);
  p.c = std::cos(a);
  return p;
}

// The whole numbers (int)max(a, b) .. (int)min(c, d) of the inclusive
// loops; false when an end is not finite.
bool WholeSpan(float lo, float hi, int64_t* first, int64_t* last) {
  return Truncated(lo, first) && Truncated(hi, last);
}

}  // namespace

bool CSprite::PreciseCollision(int32_t frame_a, const SpriteBox& box_a, float xa, float ya, float xscale_a,
                               float yscale_a, float angle_a, const CSprite* b, int32_t frame_b,
                               const SpriteBox& box_b, float xb, float yb, float xscale_b, float yscale_b,
                               float angle_b) const {
  PreciseSample sample;
  if (b == nullptr || xscale_a == 0.0f || yscale_a == 0.0f || xscale_b == 0.0f || yscale_b == 0.0f) return false;
  const CentreRange cols = Centres(std::max(box_a.left, box_b.left), std::min(box_a.right, box_b.right));
  const CentreRange rows = Centres(std::max(box_a.top, box_b.top), std::min(box_a.bottom, box_b.bottom));
  if (cols.Empty() || rows.Empty()) return false;
  const Placed pa = Place(this, frame_a, xa, ya, xscale_a, yscale_a, angle_a);
  const Placed pb = Place(b, frame_b, xb, yb, xscale_b, yscale_b, angle_b);
  if (!pa.rotated && !pb.rotated) return UnrotatedOverlap(pa, pb, cols, rows);
  for (int64_t j = rows.first; j < rows.last; ++j) {
    const float Y = Centre(j);
    for (int64_t i = cols.first; i < cols.last; ++i) {
      const float X = Centre(i);
      if (pa.SolidAt(X, Y) && pb.SolidAt(X, Y)) return true;
    }
  }
  return false;
}

bool CSprite::PreciseCollisionInclusive(int32_t frame_a, const SpriteBox& box_a, float xa, float ya,
                                        float xscale_a, float yscale_a, float angle_a, const CSprite* b,
                                        int32_t frame_b, const SpriteBox& box_b, float xb, float yb,
                                        float xscale_b, float yscale_b, float angle_b) const {
  PreciseSample sample;
  if (b == nullptr || frameCount <= 0 || b->frameCount <= 0) return false;
  if (xscale_a == 0.0f || yscale_a == 0.0f || xscale_b == 0.0f || yscale_b == 0.0f) return false;
  int64_t x0, x1, y0, y1;
  if (!WholeSpan(std::max(box_a.left, box_b.left), std::min(box_a.right, box_b.right), &x0, &x1) ||
      !WholeSpan(std::max(box_a.top, box_b.top), std::min(box_a.bottom, box_b.bottom), &y0, &y1)) {
    return false;
  }
  if (x0 > x1 || y0 > y1) return false;
  const double e = vm::Compare_Epsilon();
  const float lo = static_cast<float>(1.0 - e);
  const float hi = static_cast<float>(1.0 + e);
  const auto unit_scale = [lo, hi](float v) { return v >= lo && v <= hi; };
  const bool unit = unit_scale(xscale_a) && unit_scale(yscale_a) && unit_scale(xscale_b) && unit_scale(yscale_b) &&
                    !Rotated(angle_a) && !Rotated(angle_b);
  struct Side {
    const CSprite* sprite;
    const uint8_t* mask;
    size_t stride;
    int64_t rx, ry;  // the rounded position of the unit-scale form
    Placed placed;   // the general form (position moved on mirrored axes)
    bool Hit(int64_t X, int64_t Y, bool unit) const {
      int64_t cx, cy;
      if (unit) {
        cx = X - rx + sprite->xoffset;
        cy = Y - ry + sprite->yoffset;
        if (cx < 0 || cy < 0 || cx >= sprite->width || cy >= sprite->height) return false;
      } else {
        float lx, ly;
        placed.Local(static_cast<float>(X), static_cast<float>(Y), &lx, &ly);
        if (!(lx >= 0.0f && ly >= 0.0f && lx < static_cast<float>(sprite->width) &&
              ly < static_cast<float>(sprite->height))) {
          return false;
        }
        cx = static_cast<int64_t>(lx);
        cy = static_cast<int64_t>(ly);
      }
      return mask == nullptr || Bit(mask, stride, static_cast<int32_t>(cx), static_cast<int32_t>(cy));
    }
  };
  const auto make = [](const CSprite* s, int32_t frame, float x, float y, float xs, float ys, float angle) {
    Side side{s, s->GetMaskData(frame), static_cast<size_t>(s->MaskStride()), Nearest(x), Nearest(y), {}};
    side.placed = Place(s, frame, xs < 0.0f ? x - 1.0f : x, ys < 0.0f ? y - 1.0f : y, xs, ys, angle);
    return side;
  };
  const Side sa = make(this, frame_a, xa, ya, xscale_a, yscale_a, angle_a);
  const Side sb = make(b, frame_b, xb, yb, xscale_b, yscale_b, angle_b);
  if (!unit && !sa.placed.rotated && !sb.placed.rotated &&
      (WalkByRuns(x1 - x0 + 1, static_cast<int64_t>(width) + b->width) ||
       WalkByRuns(y1 - y0 + 1, static_cast<int64_t>(height) + b->height))) {
    // Scaled far up: the runs of equal cells (Hit's general form, which
    // reads the frame only).
    const auto key = [](const Side& side, bool x_axis, int64_t v) {
      float lx, ly;
      const float p = static_cast<float>(v);
      side.placed.Local(x_axis ? p : side.placed.x, x_axis ? side.placed.y : p, &lx, &ly);
      return x_axis ? CellKey(lx, 0.0f, static_cast<float>(side.sprite->width))
                    : CellKey(ly, 0.0f, static_cast<float>(side.sprite->height));
    };
    thread_local std::vector<CellRun> col_runs, row_runs;
    CellRuns(
        x0, x1, [&](int64_t X) { return key(sa, true, X); }, [&](int64_t X) { return key(sb, true, X); },
        &col_runs);
    if (col_runs.empty()) return false;
    CellRuns(
        y0, y1, [&](int64_t Y) { return key(sa, false, Y); }, [&](int64_t Y) { return key(sb, false, Y); },
        &row_runs);
    for (const CellRun& r : row_runs) {
      for (const CellRun& c : col_runs) {
        if ((sa.mask == nullptr || Bit(sa.mask, sa.stride, c.a, r.a)) &&
            (sb.mask == nullptr || Bit(sb.mask, sb.stride, c.b, r.b))) {
          return true;
        }
      }
    }
    return false;
  }
  for (int64_t Y = y0; Y <= y1; ++Y) {
    for (int64_t X = x0; X <= x1; ++X) {
      if (sa.Hit(X, Y, unit) && sb.Hit(X, Y, unit)) return true;
    }
  }
  return false;
}

bool CSprite::CollisionRectangle(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, float xscale,
                                 float yscale, float angle, const SpriteBox& rect) const {
  const uint8_t* mask = GetMaskData(frame);
  if (mask == nullptr) return true;
  if (frameCount <= 0) return false;
  int64_t x0, x1, y0, y1;
  if (!WholeSpan(std::max(box.left, rect.left), std::min(box.right, rect.right), &x0, &x1) ||
      !WholeSpan(std::max(box.top, rect.top), std::min(box.bottom, rect.bottom), &y0, &y1)) {
    return false;
  }
  const WholePlaced p = PlaceWhole(this, mask, x, y, xscale, yscale, angle, true);
  if (WholeWalkByRuns(p, x0, x1, y0, y1)) {
    thread_local std::vector<CellRun> cols, rows;
    if (!WholeRuns(p, x0, x1, y0, y1, &cols, &rows)) return false;
    for (const CellRun& r : rows) {
      for (const CellRun& c : cols) {
        if (p.CellSet(c, r)) return true;
      }
    }
    return false;
  }
  for (int64_t Y = y0; Y <= y1; ++Y) {
    for (int64_t X = x0; X <= x1; ++X) {
      if (p.Hit(static_cast<float>(X), static_cast<float>(Y))) return true;
    }
  }
  return false;
}

bool CSprite::CollisionEllipse(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, float xscale,
                               float yscale, float angle, const SpriteBox& rect) const {
  const uint8_t* mask = GetMaskData(frame);
  if (mask == nullptr) return true;
  if (frameCount <= 0) return false;
  int64_t x0, x1, y0, y1;
  if (!WholeSpan(std::max(box.left, rect.left), std::min(box.right, rect.right), &x0, &x1) ||
      !WholeSpan(std::max(box.top, rect.top), std::min(box.bottom, rect.bottom), &y0, &y1)) {
    return false;
  }
  const double cx = (static_cast<double>(rect.left) + rect.right) / 2.0;
  const double cy = (static_cast<double>(rect.top) + rect.bottom) / 2.0;
  const double rx = (static_cast<double>(rect.right) - rect.left) / 2.0;
  const double ry = (static_cast<double>(rect.bottom) - rect.top) / 2.0;
  const WholePlaced p = PlaceWhole(this, mask, x, y, xscale, yscale, angle, true);
  if (WholeWalkByRuns(p, x0, x1, y0, y1)) {
    // A run's point nearest the centre decides whether any of its points
    // lies inside.
    const auto nearest = [](double centre, const CellRun& run) {
      return std::clamp(std::nearbyint(centre), static_cast<double>(run.first), static_cast<double>(run.last));
    };
    thread_local std::vector<CellRun> cols, rows;
    if (!WholeRuns(p, x0, x1, y0, y1, &cols, &rows)) return false;
    for (const CellRun& r : rows) {
      const double ty = (nearest(cy, r) - cy) / ry;
      for (const CellRun& c : cols) {
        const double tx = (nearest(cx, c) - cx) / rx;
        if (tx * tx + ty * ty <= 1.0 && p.CellSet(c, r)) return true;
      }
    }
    return false;
  }
  for (int64_t Y = y0; Y <= y1; ++Y) {
    const double ty = (static_cast<double>(Y) - cy) / ry;
    for (int64_t X = x0; X <= x1; ++X) {
      const double tx = (static_cast<double>(X) - cx) / rx;
      if (!(tx * tx + ty * ty <= 1.0)) continue;
      if (p.Hit(static_cast<float>(X), static_cast<float>(Y))) return true;
    }
  }
  return false;
}

bool CSprite::CollisionLine(int32_t frame, const SpriteBox& box, int32_t x, int32_t y, float xscale, float yscale,
                            float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  const uint8_t* mask = GetMaskData(frame);
  if (mask == nullptr) return true;
  if (frameCount < 1) return false;
  if (x1 == x2 || y1 == y2) {
    const SpriteBox rect{static_cast<float>(std::min(x1, x2)), static_cast<float>(std::min(y1, y2)),
                         static_cast<float>(std::max(x1, x2)), static_cast<float>(std::max(y1, y2))};
    return CollisionRectangle(frame, box, x, y, xscale, yscale, angle, rect);
  }
  const WholePlaced p = PlaceWhole(this, mask, x, y, xscale, yscale, angle, false);
  const int64_t w = static_cast<int64_t>(x2) - x1;
  const int64_t h = static_cast<int64_t>(y2) - y1;
  if (std::llabs(w) < std::llabs(h)) {
    // Along y: from the end with the smaller y.
    const bool first_up = y1 < y2;
    const float xa = static_cast<float>(first_up ? x1 : x2);
    const float ya = static_cast<float>(first_up ? y1 : y2);
    const float xb = static_cast<float>(first_up ? x2 : x1);
    const float yb = static_cast<float>(first_up ? y2 : y1);
    const float slope = (xb - xa) / (yb - ya);
    int64_t r0, r1;
    if (!WholeSpan(std::max(box.top, ya), std::min(box.bottom, yb), &r0, &r1)) return false;
    if (p.Separable() && WalkByRuns(r1 - r0 + 1, static_cast<int64_t>(width) + height)) {
      // Both cells are monotonic along the walk: one test per run.
      thread_local std::vector<CellRun> runs;
      CellRuns(
          r0, r1, [&](int64_t Y) { return p.ColumnKey((static_cast<float>(Y) - ya) * slope + xa); },
          [&p](int64_t Y) { return p.RowKey(static_cast<float>(Y)); }, &runs);
      for (const CellRun& run : runs) {
        if (Bit(mask, p.stride, run.a, run.b)) return true;
      }
      return false;
    }
    for (int64_t Y = r0; Y <= r1; ++Y) {
      const float fy = static_cast<float>(Y);
      if (p.Hit((fy - ya) * slope + xa, fy)) return true;
    }
    return false;
  }
  const float xa = static_cast<float>(x1);
  const float ya = static_cast<float>(y1);
  const float xb = static_cast<float>(x2);
  const float yb = static_cast<float>(y2);
  const float slope = (yb - ya) / (xb - xa);
  int64_t c0, c1;
  if (!WholeSpan(std::max(box.left, std::min(xa, xb)), std::min(box.right, std::max(xa, xb)), &c0, &c1)) {
    return false;
  }
  if (p.Separable() && WalkByRuns(c1 - c0 + 1, static_cast<int64_t>(width) + height)) {
    thread_local std::vector<CellRun> runs;
    CellRuns(
        c0, c1, [&p](int64_t X) { return p.ColumnKey(static_cast<float>(X)); },
        [&](int64_t X) { return p.RowKey((static_cast<float>(X) - xa) * slope + ya); }, &runs);
    for (const CellRun& run : runs) {
      if (Bit(mask, p.stride, run.a, run.b)) return true;
    }
    return false;
  }
  for (int64_t X = c0; X <= c1; ++X) {
    const float fx = static_cast<float>(X);
    if (p.Hit(fx, (fx - xa) * slope + ya)) return true;
  }
  return false;
}

bool CSprite::CollisionTile(int32_t frame, const SpriteBox& box, float x, float y, float xscale, float yscale,
                            float angle, const TileQuad& room, const TileQuad& mask, const uint8_t* tile_mask,
                            int32_t tile_width, int32_t tile_height) const {
  PreciseSample sample;
  const CentreRange cols = Centres(std::max(box.left, room.x[kQuadTL]), std::min(box.right, room.x[kQuadBR]));
  const CentreRange rows = Centres(std::max(box.top, room.y[kQuadTL]), std::min(box.bottom, room.y[kQuadBR]));
  if (cols.Empty() || rows.Empty()) return false;
  const Placed p = Place(this, frame, x, y, xscale, yscale, angle);
  const TileSide t = MakeTileSide(tile_mask, tile_width, tile_height, room, mask);
  for (int64_t i = cols.first; i < cols.last; ++i) {
    const float X = Centre(i);
    for (int64_t j = rows.first; j < rows.last; ++j) {
      const float Y = Centre(j);
      if (p.SolidAt(X, Y) && t.Hit(X, Y, true)) return true;
    }
  }
  return false;
}

bool TileMask_CollisionRect(const uint8_t* tile_mask, const TileQuad& room, const TileQuad& mask, float left,
                            float top, float right, float bottom, int32_t tile_width, int32_t tile_height) {
  PreciseSample sample;
  const CentreRange cols = Centres(std::max(left, room.x[kQuadTL]), std::min(right, room.x[kQuadBR]));
  const CentreRange rows = Centres(std::max(top, room.y[kQuadTL]), std::min(bottom, room.y[kQuadBR]));
  if (cols.Empty() || rows.Empty()) return false;
  if (tile_mask == nullptr) return true;
  const TileSide t = MakeTileSide(tile_mask, tile_width, tile_height, room, mask);
  for (int64_t i = cols.first; i < cols.last; ++i) {
    for (int64_t j = rows.first; j < rows.last; ++j) {
      if (t.Hit(Centre(i), Centre(j), true)) return true;
    }
  }
  return false;
}

bool TileMask_CollisionEllipse(const CSprite* tile_sprite, const uint8_t* tile_mask, const TileQuad& room,
                               const TileQuad& mask, float left, float top, float right, float bottom) {
  PreciseSample sample;
  if (tile_sprite == nullptr) return false;
  // Whole numbers from (int)(floor + 0.5) up to and including the ceiling.
  int64_t x0, x1, y0, y1;
  if (!Truncated(FloorOf(std::max(left, room.x[kQuadTL])) + 0.5f, &x0) ||
      !ToBound(CeilOf(std::min(right, room.x[kQuadBR])), &x1) ||
      !Truncated(FloorOf(std::max(top, room.y[kQuadTL])) + 0.5f, &y0) ||
      !ToBound(CeilOf(std::min(bottom, room.y[kQuadBR])), &y1)) {
    return false;
  }
  const double cx = (static_cast<double>(left) + right) / 2.0;
  const double cy = (static_cast<double>(top) + bottom) / 2.0;
  const double rx = (static_cast<double>(right) - left) / 2.0;
  const double ry = (static_cast<double>(bottom) - top) / 2.0;
  const TileSide t = MakeTileSide(tile_mask, tile_sprite->width, tile_sprite->height, room, mask);
  for (int64_t X = x0; X <= x1; ++X) {
    const double tx = (static_cast<double>(X) - cx) / rx;
    for (int64_t Y = y0; Y <= y1; ++Y) {
      const double ty = (static_cast<double>(Y) - cy) / ry;
      if (!(tx * tx + ty * ty <= 1.0)) continue;
      if (t.Hit(static_cast<float>(X), static_cast<float>(Y), true)) return true;
    }
  }
  return false;
}

namespace {

// The segment walk of the tile line tests (x1 <= x2): a column walk along
// x when the segment is at least as wide as it is tall, else a row walk
// along y. Calls hit(x, y, column_walk, first) and stops at the first true.
template <typename Hit>
bool WalkLine(const TileQuad& q, float x1, float y1, float x2, float y2, Hit hit) {
  if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
    int64_t i0, i1;
    if (!Truncated(std::max(q.x[kQuadTL], x1), &i0) || !Truncated(std::min(q.x[kQuadTR], x2), &i1)) return false;
    if (i0 > i1) return false;
    float Y = (static_cast<float>(i0) - x1) / (x2 - x1) * (y2 - y1) + y1;
    const float step = (y1 - y2) / (x1 - x2);
    for (int64_t i = i0; i <= i1; ++i, Y += step) {
      if (hit(static_cast<float>(i), Y, true, static_cast<float>(i0))) return true;
    }
    return false;
  }
  if (y1 > y2) {
    // The new first point takes the whole parts of the old second one.
    const float ox = x1, oy = y1;
    x1 = std::trunc(x2);
    y1 = std::trunc(y2);
    x2 = ox;
    y2 = oy;
  }
  int64_t i0, i1;
  if (!Truncated(std::max(q.y[kQuadTL], y1), &i0) || !Truncated(std::min(q.y[kQuadBR], y2), &i1)) return false;
  if (i0 > i1) return false;
  float X = (static_cast<float>(i0) - y1) / (y2 - y1) * (x2 - x1) + x1;
  const float step = (x2 - x1) / (y2 - y1);
  for (int64_t i = i0; i <= i1; ++i, X += step) {
    if (hit(X, static_cast<float>(i), false, static_cast<float>(i0))) return true;
  }
  return false;
}

}  // namespace

bool TileMask_CollisionLine(const CSprite* tile_sprite, const uint8_t* tile_mask, const TileQuad& room,
                            const TileQuad& mask, float x1, float y1, float x2, float y2) {
  if (tile_sprite == nullptr) return false;
  const TileSide t = MakeTileSide(tile_mask, tile_sprite->width, tile_sprite->height, room, mask);
  if (x1 == x2 && y1 == y2) return t.Hit(x2, y2, true);
  return WalkLine(room, x1, y1, x2, y2, [&t](float X, float Y, bool, float) { return t.Hit(X, Y, true); });
}

bool TileQuad_CollisionLine(const TileQuad& room, float x1, float y1, float x2, float y2) {
  const float left = room.x[kQuadTL], right = room.x[kQuadTR];
  const float top = room.y[kQuadTL], bottom = room.y[kQuadBR];
  if (x1 == x2 && y1 == y2) return x1 >= left && x1 < right && y2 >= top && y2 < bottom;
  return WalkLine(room, x1, y1, x2, y2, [&](float X, float Y, bool column_walk, float first) {
    if (column_walk) return first >= left && first < right && Y >= top && Y < bottom;
    return first >= top && first < bottom && X >= left && X < right;
  });
}
