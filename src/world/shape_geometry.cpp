// The separating-axis tests of oriented quads.
#include "world/shape_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

struct Span {
  double min = 0.0;
  double max = 0.0;
};

// The unit normal (-dy, dx) / length of the edge from a to b; false for an
// edge of no length (it gives no axis).
bool EdgeNormal(ShapePoint a, ShapePoint b, ShapePoint* normal) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  // Written as a negation so that a NaN length is refused along with 0.
  if (!(length > 0.0)) return false;
  normal->x = -dy / length;
  normal->y = dx / length;
  return true;
}

// With a unit axis this is a position in real distance along the axis, which the ellipse test
// relies on when it adds a radius.
double Dot(ShapePoint axis, ShapePoint p) { return axis.x * p.x + axis.y * p.y; }

// Needs at least one point, since points[0] seeds both ends of the span.
Span Project(ShapePoint axis, const ShapePoint* points, int count) {
  Span span;
  span.min = span.max = Dot(axis, points[0]);
  for (int i = 1; i < count; ++i) {
    const double d = Dot(axis, points[i]);
    span.min = std::min(span.min, d);
    span.max = std::max(span.max, d);
  }
  return span;
}

// Touching spans are apart.
bool Apart(Span a, Span b) { return a.max <= b.min || b.max <= a.min; }

// True when the axis of edge (from, to) of q separates the point sets.
bool SeparatedOnEdge(const ShapeQuad& q, int from, int to, const ShapePoint* points, int count) {
  ShapePoint axis;
  if (!EdgeNormal(q.corner[from], q.corner[to], &axis)) return false;
  return Apart(Project(axis, q.corner, 4), Project(axis, points, count));
}

}  // namespace

ShapeQuad ShapeQuad_FromRectangle(double x1, double y1, double x2, double y2) {
  ShapeQuad q;
  q.corner[0] = {x1, y1};
  q.corner[1] = {x2, y1};
  q.corner[2] = {x1, y2};
  q.corner[3] = {x2, y2};
  return q;
}

// The first axis that holds the two shapes apart settles the answer. Touching does not count as
// overlap: spans 0 to 10 and 10 to 20 are apart.
bool QuadOverlapsQuad(const ShapeQuad& a, const ShapeQuad& b) {
  if (SeparatedOnEdge(a, 0, 1, b.corner, 4) || SeparatedOnEdge(a, 1, 2, b.corner, 4)) return false;
  if (SeparatedOnEdge(b, 0, 1, a.corner, 4) || SeparatedOnEdge(b, 1, 2, a.corner, 4)) return false;
  return true;
}

bool QuadContainsPoint(const ShapeQuad& q, ShapePoint p) {
  for (int edge = 0; edge < 2; ++edge) {
    ShapePoint axis;
    if (!EdgeNormal(q.corner[edge], q.corner[edge + 1], &axis)) continue;
    const Span span = Project(axis, q.corner, 4);
    const double d = Dot(axis, p);
    // The border is outside: for a span of 0 to 10 the values 0 and 10 are refused and 9.9 passes.
    if (d >= span.max || d <= span.min) return false;
  }
  return true;
}

bool QuadOverlapsSegment(const ShapeQuad& q, ShapePoint a, ShapePoint b) {
  const ShapePoint segment[2] = {a, b};
  if (SeparatedOnEdge(q, 0, 1, segment, 2) || SeparatedOnEdge(q, 1, 2, segment, 2)) return false;
  ShapePoint axis;
  // On its own normal the segment projects to a single value, so this catches a quad lying wholly
  // to one side of the line. A segment of no length has no normal and skips the test.
  if (EdgeNormal(a, b, &axis) && Apart(Project(axis, q.corner, 4), Project(axis, segment, 2))) return false;
  return true;
}

bool QuadOverlapsEllipse(const ShapeQuad& q, ShapePoint centre, double rx, double ry) {
  // Handled first because rx divides below. With both radii 0 the segment shrinks to the centre
  // point.
  if (rx == 0.0 || ry == 0.0) {
    // A flat ellipse is the segment across it.
    const ShapePoint a = {centre.x - std::fabs(rx), centre.y - std::fabs(ry)};
    const ShapePoint b = {centre.x + std::fabs(rx), centre.y + std::fabs(ry)};
    return QuadOverlapsSegment(q, a, b);
  }
  // Scaling x by k turns the ellipse into a circle of radius |ry|. With rx 20 and ry 10, k is 0.5:
  // a centre at x 100 moves to 50 and a corner at 120 to 60.
  const double k = std::fabs(ry / rx);
  const double radius = std::fabs(ry);
  ShapeQuad squeezed = q;
  for (ShapePoint& corner : squeezed.corner) corner.x *= k;
  const ShapePoint c = {centre.x * k, centre.y};
  for (int edge = 0; edge < 2; ++edge) {
    ShapePoint axis;
    // The normals are taken from the squeezed corners, since scaling one direction changes the
    // angles of slanted edges.
    if (!EdgeNormal(squeezed.corner[edge], squeezed.corner[edge + 1], &axis)) continue;
    const Span span = Project(axis, squeezed.corner, 4);
    const double d = Dot(axis, c);
    // On a unit axis the circle covers d - radius to d + radius; touching again counts as apart.
    if (d - radius >= span.max || d + radius <= span.min) return false;
  }
  return true;
}

// The box corners may come in any order. The rim counts as inside: for the box 0, 0 to 20, 10 the
// point 20, 5 gives exactly 1. A box of no width or height divides by zero, and the infinity or
// NaN fails the comparison, so it contains no point.
bool EllipseContainsPoint(double x1, double y1, double x2, double y2, double x, double y) {
  const double cx = (x1 + x2) / 2.0;
  const double cy = (y1 + y2) / 2.0;
  const double rx = std::fabs(x2 - x1) / 2.0;
  const double ry = std::fabs(y2 - y1) / 2.0;
  const double ex = (x - cx) / rx;
  const double ey = (y - cy) / ry;
  return ex * ex + ey * ey <= 1.0;
}
