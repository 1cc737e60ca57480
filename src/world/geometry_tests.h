// Point and rectangle tests against rectangles, triangles and circles, in
// 32-bit floats, touching no instance. The rectangle tests answer 0 (apart),
// 1 (wholly inside) or 2 (they meet only partly).
#pragma once

#include <cstdint>

struct GeometryVec2 {
  float x = 0.0f;
  float y = 0.0f;
};

// Barycentric: points on the edges p1-p2 and p1-p3 are inside, points on
// p2-p3 are not; a triangle of no area contains nothing.
bool Geometry_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
// The range of the polygon's projections onto the axis.
void Geometry_ProjectPolygon(const GeometryVec2* vertices, int32_t count, GeometryVec2 axis, float* out_min,
                             float* out_max);
// (-(b.y - a.y), b.x - a.x).
GeometryVec2 Geometry_EdgeNormal(GeometryVec2 a, GeometryVec2 b);

// The corners are taken as given: x1 > x2 or y1 > y2 contains nothing.
bool Geometry_PointInRectangle(float px, float py, float x1, float y1, float x2, float y2);
bool Geometry_PointInCircle(float px, float py, float cx, float cy, float r);
// Both rectangles normalised first.
int32_t Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                      float dy2);
// The rectangle as given (corners (sx1, sy1), (sx2, sy1), (sx2, sy2), (sx1, sy2)).
int32_t Geometry_RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2,
                                     float y2, float x3, float y3);
// The rectangle as given; sx1 <= sx2 and sy1 <= sy2 are expected.
int32_t Geometry_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r);
