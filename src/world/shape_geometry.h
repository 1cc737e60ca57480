// The plane geometry of the shape tests: oriented quads and their
// separating-axis tests, and the ellipse inscribed in a rectangle.
//
// A quad's two test axes are the normals of its edges from corner 0 to
// corner 1 and from corner 1 to corner 2. On every axis, shapes whose
// projections only touch count as apart.
#pragma once

struct ShapePoint {
  double x = 0.0;
  double y = 0.0;
};

struct ShapeQuad {
  ShapePoint corner[4];
};

// The quad of a query rectangle: corners (x1, y1), (x2, y1), (x1, y2),
// (x2, y2) in that order.
ShapeQuad ShapeQuad_FromRectangle(double x1, double y1, double x2, double y2);

bool QuadOverlapsQuad(const ShapeQuad& a, const ShapeQuad& b);
// Strictly inside on both of the quad's axes.
bool QuadContainsPoint(const ShapeQuad& q, ShapePoint p);
// The quad's two axes and the segment's own normal.
bool QuadOverlapsSegment(const ShapeQuad& q, ShapePoint a, ShapePoint b);
// The ellipse is squeezed along x by |ry / rx| into a circle of radius |ry|
// and tested on the squeezed quad's two axes (no corner axes).
bool QuadOverlapsEllipse(const ShapeQuad& q, ShapePoint centre, double rx, double ry);

// ((x - cx) / rx)^2 + ((y - cy) / ry)^2 <= 1 for the ellipse inscribed in
// the rectangle (x1, y1, x2, y2).
bool EllipseContainsPoint(double x1, double y1, double x2, double y2, double x, double y);
