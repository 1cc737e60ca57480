/*
 * Answers point and rectangle questions with plain arithmetic on the arguments, keeping no state.
 * The triangle test for rectangles builds on the point test, then on projections onto separating
 * axes; the other tests stand alone. Edge handling differs between them, so a change to one
 * comparison alters what touching shapes report.
 */
#include "world/geometry_tests.h"

#include <algorithm>
#include <cmath>

bool Geometry_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
  const float ax = x2 - x1, ay = y2 - y1;
  const float bx = x3 - x1, by = y3 - y1;
  const float cx = px - x1, cy = py - y1;
  const float aa = ax * ax + ay * ay;
  const float ab = ax * bx + ay * by;
  const float ac = ax * cx + ay * cy;
  const float bb = bx * bx + by * by;
  const float bc = bx * cx + by * cy;
  // For (0,0), (4,0), (0,4) and the point (1,1), aa and bb are 16, ab is 0, ac and bc are 4, so
  // both weights are 64/256 = 0.25 and the point is inside. At (2,2) they sum to 1, which is
  // outside.
  const float inv = 1.0f / (aa * bb - ab * ab);
  const float u = (bb * ac - ab * bc) * inv;  // the weight of p2
  const float w = (aa * bc - ab * ac) * inv;  // the weight of p3
  // Infinite or undefined weights (no area) fail these.
  return w >= 0.0f && u >= 0.0f && u + w < 1.0f;
}

void Geometry_ProjectPolygon(const GeometryVec2* vertices, int32_t count, GeometryVec2 axis, float* out_min,
                             float* out_max) {
  // Needs at least one vertex; starting both ends from it lets the else-if below suffice.
  float lo = vertices[0].x * axis.x + vertices[0].y * axis.y;
  float hi = lo;
  for (int32_t i = 1; i < count; ++i) {
    const float d = vertices[i].x * axis.x + vertices[i].y * axis.y;
    if (d < lo) {
      lo = d;
    } else if (d > hi) {
      hi = d;
    }
  }
  *out_min = lo;
  *out_max = hi;
}

GeometryVec2 Geometry_EdgeNormal(GeometryVec2 a, GeometryVec2 b) { return {-(b.y - a.y), b.x - a.x}; }

bool Geometry_PointInRectangle(float px, float py, float x1, float y1, float x2, float y2) {
  return x1 <= px && px <= x2 && y1 <= py && py <= y2;
}

bool Geometry_PointInCircle(float px, float py, float cx, float cy, float r) {
  const float dx = px - cx;
  const float dy = py - cy;
  return r >= std::sqrt(dx * dx + dy * dy);
}

int32_t Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                      float dy2) {
  const float sl = std::min(sx1, sx2), sr = std::max(sx1, sx2), st = std::min(sy1, sy2), sb = std::max(sy1, sy2);
  const float dl = std::min(dx1, dx2), dr = std::max(dx1, dx2), dt = std::min(dy1, dy2), db = std::max(dy1, dy2);
  // Containment is tested first because a contained rectangle also passes the overlap test. Shared
  // edges count there: (0,0)-(2,2) against (2,0)-(4,2) gives 2.
  if (dl <= sl && sr <= dr && dt <= st && sb <= db) return 1;
  if (sl <= dr && dl <= sr && st <= db && dt <= sb) return 2;
  return 0;
}

int32_t Geometry_RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2,
                                     float y2, float x3, float y3) {
  const GeometryVec2 rect[4] = {{sx1, sy1}, {sx2, sy1}, {sx2, sy2}, {sx1, sy2}};
  int32_t inside = 0;
  for (const GeometryVec2& c : rect) inside += Geometry_PointInTriangle(c.x, c.y, x1, y1, x2, y2, x3, y3);
  if (inside == 4) return 1;
  // A rectangle (0,0)-(2,2) in the triangle (0,0), (4,0), (0,4) has three corners inside, as (2,2)
  // lies on the excluded edge, so the answer is 2.
  if (inside > 0) return 2;
  const GeometryVec2 tri[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
  // No corner inside does not mean apart: the triangle may lie within the rectangle or cross its
  // sides. The normals need no unit length, since both shapes are scaled alike on each axis.
  const GeometryVec2 axes[5] = {{0.0f, 1.0f},
                                {1.0f, 0.0f},
                                Geometry_EdgeNormal(tri[0], tri[1]),
                                Geometry_EdgeNormal(tri[1], tri[2]),
                                Geometry_EdgeNormal(tri[2], tri[0])};
  for (const GeometryVec2& axis : axes) {
    float tmin, tmax, rmin, rmax;
    Geometry_ProjectPolygon(tri, 3, axis, &tmin, &tmax);
    Geometry_ProjectPolygon(rect, 4, axis, &rmin, &rmax);
    // Projections that only touch separate the shapes.
    if (tmin >= rmax || rmin >= tmax) return 0;
  }
  return 2;
}

int32_t Geometry_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r) {
  // Clamping the centre to the rectangle gives its nearest point, which is the centre itself when
  // that lies inside.
  const float nx = std::min(sx2, std::max(sx1, cx));
  const float ny = std::min(sy2, std::max(sy1, cy));
  const float rr = r * r;
  const auto d2 = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
  if (rr < d2(nx, ny)) return 0;
  // A circle is convex, so four corners inside mean the whole rectangle is. For (0,0)-(4,4),
  // centre (6,2) and radius 3, the nearest distance squared is 4, within 9, but corner (0,0) has
  // 40, giving 2.
  const bool all = d2(sx1, sy1) <= rr && d2(sx2, sy1) <= rr && d2(sx2, sy2) <= rr && d2(sx1, sy2) <= rr;
  return all ? 1 : 2;
}
