// CPath: the control points, their polyline and its sampling.
#include "world/path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ds/ds_store.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "sprite/graphic_world_rows.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"

namespace {

// The batch's line strip and the 16-byte vertex layout of untextured lines.
constexpr int32_t kLineStrip = 3;
constexpr uint32_t kLineFormat = 16;
// A strip of more vertices (a path over four million pixels long) is not
// drawn: its memory would dwarf anything a frame's batch holds.
constexpr int32_t kMaxDrawVertices = 1 << 20;

// A new array of `capacity` entries holding the first `keep` of the old one
// (the old array is freed).
template <typename T>
T* Regrow(T* old, int32_t keep, int32_t capacity) {
  T* grown = capacity > 0 ? new T[static_cast<size_t>(capacity)]() : nullptr;
  if (old != nullptr && grown != nullptr && keep > 0) {
    std::copy(old, old + std::min(keep, capacity), grown);
  }
  delete[] old;
  return grown;
}

PathControlPoint Mid(const PathControlPoint& a, const PathControlPoint& b) {
  return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f};
}

float SquaredDistance(const PathControlPoint& a, const PathControlPoint& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}

}  // namespace

CPath::~CPath() {
  delete[] m_pControl;
  delete[] m_pComputed;
}

void CPath::SetKind(int32_t kind) {
  m_kind = static_cast<uint32_t>(kind) <= 1u ? kind : 0;
  Compute();
}

void CPath::SetClosed(bool closed) {
  m_closed = closed;
  Compute();
}

void CPath::SetPrecision(int32_t precision) {
  m_precision = std::clamp(precision, 0, 8);
  Compute();
}

void CPath::ReserveControl(int32_t capacity) {
  m_pControl = Regrow(m_pControl, m_controlCount, capacity);
  m_controlCapacity = capacity;
}

int32_t CPath::AddPoint(float x, float y, float speed) {
  InsertPoint(m_controlCount, x, y, speed);
  return m_controlCount - 1;
}

void CPath::InsertPoint(int32_t index, float x, float y, float speed) {
  if (index < 0 || index > m_controlCount) return;
  if (m_controlCount + 1 > m_controlCapacity) {
    // The count + 5, or half as much again once that is more: a path built
    // point by point would otherwise be copied once every five points.
    const int64_t stepped = int64_t{m_controlCount} + 5;
    const int64_t grown = int64_t{m_controlCapacity} + m_controlCapacity / 2;
    ReserveControl(static_cast<int32_t>(std::min<int64_t>(std::max(stepped, grown), INT32_MAX)));
  }
  for (int32_t i = m_controlCount; i > index; --i) m_pControl[i] = m_pControl[i - 1];
  m_pControl[index] = {x, y, speed};
  const int32_t before = m_controlCount;
  ++m_controlCount;
  if (index < before) {
    Compute();
    return;
  }
  // A point at the end leaves the polyline's stable head as it is: only the
  // segments that reach the old last point (and a closed path's way back to
  // its start) are made again, so a path built point by point costs its
  // length, not the square of it.
  ComputeFrom(m_computedStable, m_kind != 1 ? before : std::max(before - 2, 0));
}

void CPath::ChangePoint(int32_t index, float x, float y, float speed) {
  if (index < 0 || index >= m_controlCount) return;
  m_pControl[index] = {x, y, speed};
  Compute();
}

void CPath::DeletePoint(int32_t index) {
  if (index < 0 || index >= m_controlCount) return;
  for (int32_t i = index; i + 1 < m_controlCount; ++i) m_pControl[i] = m_pControl[i + 1];
  --m_controlCount;
  Compute();
}

void CPath::Clear() {
  delete[] m_pControl;
  delete[] m_pComputed;
  m_pControl = nullptr;
  m_pComputed = nullptr;
  m_controlCapacity = 0;
  m_computedCapacity = 0;
  m_controlCount = 0;
  m_computedCount = 0;
  m_computedStable = 0;
  m_length = 0.0f;
}

void CPath::ReplacePoints(int32_t kind, bool closed, const PathControlPoint* points, int32_t count) {
  Replace(kind == 1 ? 1 : 0, closed, m_precision, points, std::max(count, 0));
}

const PathControlPoint* CPath::GetControlPoint(int32_t index) const {
  return index >= 0 && index < m_controlCount ? &m_pControl[index] : nullptr;
}

const PathComputedPoint* CPath::GetComputedPoint(int32_t index) const {
  return index >= 0 && index < m_computedCount ? &m_pComputed[index] : nullptr;
}

void CPath::Assign(const CPath& other) {
  if (&other == this) return;
  Replace(other.m_kind, other.m_closed, other.m_precision, other.m_pControl, other.m_controlCount);
}

void CPath::Append(const CPath* other) {
  if (other == nullptr || other->m_controlCount == 0) return;
  // Appending a path to itself copies the points as they were.
  const int32_t added = other->m_controlCount;
  std::vector<PathControlPoint> points(other->m_pControl, other->m_pControl + added);
  if (m_controlCount + added > m_controlCapacity) ReserveControl(m_controlCount + added);
  std::copy(points.begin(), points.end(), m_pControl + m_controlCount);
  m_controlCount += added;
  Compute();
}

void CPath::LoadFromRecord(const PathRecord& record) {
  const int32_t count = record.points != nullptr ? std::max(record.count, 0) : 0;
  Replace(record.kind, record.closed, record.precision, record.points, count);
}

void CPath::Replace(int32_t kind, bool closed, int32_t precision, const PathControlPoint* points, int32_t count) {
  m_kind = kind;
  m_closed = closed;
  m_precision = precision;
  delete[] m_pControl;
  m_pControl = nullptr;
  m_controlCount = 0;
  m_controlCapacity = 0;
  ReserveControl(count);
  if (count > 0) std::copy(points, points + count, m_pControl);
  m_controlCount = count;
  Compute();
}

// ---- The polyline -----------------------------------------------------------------

void CPath::PushComputed(float x, float y, float speed) {
  if (m_computedCount + 1 > m_computedCapacity) {
    // The new count + 10, or half as much again once that is more: a
    // polyline of a million points (a long planned path, a big smooth one)
    // would otherwise be copied over a hundred thousand times as it grows.
    const int64_t stepped = int64_t{m_computedCount} + 1 + 10;
    const int64_t grown = int64_t{m_computedCapacity} + m_computedCapacity / 2;
    m_computedCapacity = static_cast<int32_t>(std::min<int64_t>(std::max(stepped, grown), INT32_MAX));
    m_pComputed = Regrow(m_pComputed, m_computedCount, m_computedCapacity);
  }
  m_pComputed[m_computedCount++] = {x, y, speed, 0.0f};
}

// The quadratic curve from s to e with control k: its half-way points,
// depth levels deep, where the control is more than 4 pixels from an end.
// The end points are never pushed here.
void CPath::Subdivide(int32_t depth, const PathControlPoint& s, const PathControlPoint& k,
                      const PathControlPoint& e) {
  if (depth <= 0) return;
  const PathControlPoint m = {(s.x + 2.0f * k.x + e.x) / 4.0f, (s.y + 2.0f * k.y + e.y) / 4.0f,
                              (s.speed + 2.0f * k.speed + e.speed) / 4.0f};
  if (SquaredDistance(k, s) > 16.0f) Subdivide(depth - 1, s, Mid(s, k), m);
  PushComputed(m.x, m.y, m.speed);
  if (SquaredDistance(k, e) > 16.0f) Subdivide(depth - 1, m, Mid(k, e), e);
}

void CPath::Compute() { ComputeFrom(0, 0); }

void CPath::ComputeFrom(int32_t keep, int32_t from) {
  m_computedCount = keep;
  m_computedStable = 0;
  const int32_t n = m_controlCount;
  // A precision read from the game data is kept as given; the curve never
  // goes deeper than the setter allows, so bad data cannot run away.
  const int32_t depth = std::clamp(m_precision, 0, 8);
  if (m_kind != 1) {
    for (int32_t i = from; i < n; ++i) PushComputed(m_pControl[i].x, m_pControl[i].y, m_pControl[i].speed);
    m_computedStable = m_computedCount;
    if (m_closed && n > 0) PushComputed(m_pControl[0].x, m_pControl[0].y, m_pControl[0].speed);
  } else if (n > 0) {
    if (!m_closed && keep == 0) PushComputed(m_pControl[0].x, m_pControl[0].y, m_pControl[0].speed);
    const int32_t last = m_closed ? n - 1 : n - 3;
    for (int32_t i = from; i <= last; ++i) {
      // A closed curve's last two segments bend towards its first points.
      if (i == n - 2) m_computedStable = m_computedCount;
      const PathControlPoint& u = m_pControl[i % n];
      const PathControlPoint& v = m_pControl[(i + 1) % n];
      const PathControlPoint& w = m_pControl[(i + 2) % n];
      Subdivide(depth, Mid(u, v), v, Mid(v, w));
    }
    if (m_closed) {
      if (m_computedCount > 0) {
        const PathComputedPoint first = m_pComputed[0];
        PushComputed(first.x, first.y, first.speed);
      }
    } else {
      m_computedStable = m_computedCount;
      PushComputed(m_pControl[n - 1].x, m_pControl[n - 1].y, m_pControl[n - 1].speed);
    }
  }
  for (int32_t i = keep; i < m_computedCount; ++i) {
    if (i == 0) {
      m_pComputed[0].length = 0.0f;
      continue;
    }
    const double dx = static_cast<double>(m_pComputed[i].x) - m_pComputed[i - 1].x;
    const double dy = static_cast<double>(m_pComputed[i].y) - m_pComputed[i - 1].y;
    m_pComputed[i].length = static_cast<float>(m_pComputed[i - 1].length + std::sqrt(dx * dx + dy * dy));
  }
  m_length = m_computedCount > 0 ? m_pComputed[m_computedCount - 1].length : 0.0f;
}

void CPath::GetPosition(float position, float* x, float* y, float* speed) const {
  float ox = 0.0f, oy = 0.0f, os = 100.0f;
  const int32_t n = m_computedCount;
  if (n > 0) {
    const PathComputedPoint* p = m_pComputed;
    if (n == 1 || m_length == 0.0f) {
      ox = p[0].x, oy = p[0].y, os = p[0].speed;
    } else {
      position = std::clamp(position, 0.0f, 1.0f);
      if (position == 0.0f) {
        ox = p[0].x, oy = p[0].y, os = p[0].speed;
      } else if (position == 1.0f) {
        ox = p[n - 1].x, oy = p[n - 1].y, os = p[n - 1].speed;
      } else {
        const float l = m_length * position;
        // The segment: the first i in 0 .. n - 3 with l < length[i + 1],
        // else n - 2. The lengths never fall (a NaN length makes every later
        // one and the path's length NaN, and then l is NaN and no i
        // qualifies), so a binary search finds the same i as a scan, in
        // steps a drawing of a million vertices can afford for each.
        const PathComputedPoint* after = std::upper_bound(
            p + 1, p + n - 1, l, [](float length, const PathComputedPoint& q) { return length < q.length; });
        const int32_t a = static_cast<int32_t>(after - p) - 1;
        const float span = p[a + 1].length - p[a].length;
        if (span == 0.0f) {
          ox = p[a].x, oy = p[a].y, os = p[a].speed;
        } else {
          const float t = (l - p[a].length) / span;
          ox = p[a].x + (p[a + 1].x - p[a].x) * t;
          oy = p[a].y + (p[a + 1].y - p[a].y) * t;
          os = p[a].speed + (p[a + 1].speed - p[a].speed) * t;
        }
      }
    }
  }
  if (x != nullptr) *x = ox;
  if (y != nullptr) *y = oy;
  if (speed != nullptr) *speed = os;
}

float CPath::GetX(float position) const {
  float x = 0.0f;
  GetPosition(position, &x, nullptr, nullptr);
  return x;
}

float CPath::GetY(float position) const {
  float y = 0.0f;
  GetPosition(position, nullptr, &y, nullptr);
  return y;
}

float CPath::GetSpeed(float position) const {
  float speed = 0.0f;
  GetPosition(position, nullptr, nullptr, &speed);
  return speed;
}

// ---- Transforms -------------------------------------------------------------------

void CPath::GetCentre(float* x, float* y) const {
  if (m_controlCount == 0) {
    *x = 0.0f;
    *y = 0.0f;
    return;
  }
  float min_x = 100000000.0f, min_y = 100000000.0f;
  float max_x = -100000000.0f, max_y = -100000000.0f;
  for (int32_t i = 0; i < m_controlCount; ++i) {
    min_x = std::min(min_x, m_pControl[i].x);
    max_x = std::max(max_x, m_pControl[i].x);
    min_y = std::min(min_y, m_pControl[i].y);
    max_y = std::max(max_y, m_pControl[i].y);
  }
  *x = (min_x + max_x) / 2.0f;
  *y = (min_y + max_y) / 2.0f;
}

void CPath::Shift(float dx, float dy) {
  for (int32_t i = 0; i < m_controlCount; ++i) {
    m_pControl[i].x += dx;
    m_pControl[i].y += dy;
  }
  Compute();
}

void CPath::Reverse() {
  if (m_controlCount >= 2) std::reverse(m_pControl, m_pControl + m_controlCount);
  Compute();
}

template <typename Change>
void CPath::TransformAboutCentre(Change change) {
  float cx = 0.0f, cy = 0.0f;
  GetCentre(&cx, &cy);
  for (int32_t i = 0; i < m_controlCount; ++i) {
    PathControlPoint& p = m_pControl[i];
    p.x -= cx;
    p.y -= cy;
    change(p);
    p.x += cx;
    p.y += cy;
  }
  Compute();
}

void CPath::Mirror() {
  TransformAboutCentre([](PathControlPoint& p) { p.x = -p.x; });
}

void CPath::Flip() {
  TransformAboutCentre([](PathControlPoint& p) { p.y = -p.y; });
}

void CPath::Rotate(float angle_degrees) {
  const double a = static_cast<double>(angle_degrees) * M_PI / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  TransformAboutCentre([c, s](PathControlPoint& p) {
    const double x = p.x;
    const double y = p.y;
    p.x = static_cast<float>(c * x + s * y);
    p.y = static_cast<float>(c * y - s * x);
  });
}

void CPath::Rescale(float xscale, float yscale) {
  TransformAboutCentre([xscale, yscale](PathControlPoint& p) {
    p.x *= xscale;
    p.y *= yscale;
  });
}

// ---- Drawing ----------------------------------------------------------------------

void CPath::Draw(float x, float y, bool absolute) const {
  float x0 = 0.0f, y0 = 0.0f;
  GetPosition(0.0f, &x0, &y0, nullptr);
  const float ox = absolute ? x : x - x0;
  const float oy = absolute ? y : y - y0;
  // Ties to even (the default rounding mode).
  const double rounded = std::nearbyint(static_cast<double>(m_length) * 0.25);
  if (!(rounded >= 1.0) || rounded > 1.0e9) return;
  int32_t c = static_cast<int32_t>(rounded);
  if (m_closed) ++c;
  if (c > kMaxDrawVertices) return;
  uint8_t* out = Graphics::AllocVerts(kLineStrip, Graphics::WhiteTexture(), kLineFormat, c);
  if (out == nullptr) return;
  const float depth = Graphics::DrawDepth();
  const uint32_t colour = GR_Draw_GetColour();
  for (int32_t k = 0; k < c; ++k) {
    float px = 0.0f, py = 0.0f;
    GetPosition(static_cast<float>(k) / static_cast<float>(c), &px, &py, nullptr);
    const Vertex16 v{px + ox, py + oy, depth, colour};
    std::memcpy(out + static_cast<size_t>(k) * sizeof v, &v, sizeof v);
  }
}

// ---- draw_path (a row of the Graphic family) ----------------------------------

void F_DrawPath(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  const int32_t index = ZZGetInt32(args, 0);
  if (Path_Get(index) == nullptr) {
    Error_Raise("Trying to drawn non-existing path.");
    return;
  }
  const bool absolute = ZZGetBool(args, 3);
  const float x = absolute ? 0.0f : ZZGetFloat(args, 1);
  const float y = absolute ? 0.0f : ZZGetFloat(args, 2);
  // Reading a struct as a number runs its valueOf, which may have deleted
  // the path or thrown to a handler outside (then nothing is drawn).
  for (int32_t i = 1; i <= 2 && !absolute; ++i) {
    if (DS_TextMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return;
  }
  if (const CPath* path = Path_Get(index)) path->Draw(x, y, absolute);
}
