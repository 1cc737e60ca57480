// point_in_* and rectangle_in_*: tables of inside, edge, corner and apart
// cases, the corner order of unnormalised rectangles, and the separating
// axes of the rectangle-triangle test (touching projections separate).
#include "world/geometry_tests.h"

#include <gtest/gtest.h>

#include <vector>

#include "world/geometry_builtins.h"

namespace {

using Builtin = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

// Wraps each double in a real RValue and passes null for self and other, so a builtin listed here
// has to work without an instance. The answer is read straight from result.val, which suits
// builtins that return a plain number.
double Call(Builtin f, std::vector<double> values) {
  std::vector<RValue> args;
  for (double v : values) {
    RValue r;
    RValue_SetReal(&r, v);
    args.push_back(r);
  }
  RValue result;
  f(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
  return result.val;
}

// One row. The tested shape's numbers come first in args and the containing shape's after them: 5,
// 5 is the point and 0, 0, 10, 10 the rectangle.
struct Case {
  const char* what;
  Builtin f;
  std::vector<double> args;
  double want;
};

TEST(GeometryTests, PointTests) {
  const Case cases[] = {
      {"rect inside", F_PointInRectangle, {5, 5, 0, 0, 10, 10}, 1},
      {"rect corner", F_PointInRectangle, {0, 0, 0, 0, 10, 10}, 1},
      {"rect far corner", F_PointInRectangle, {10, 10, 0, 0, 10, 10}, 1},
      {"rect outside", F_PointInRectangle, {10.5, 5, 0, 0, 10, 10}, 0},
      {"rect given backwards holds nothing", F_PointInRectangle, {5, 5, 10, 10, 0, 0}, 0},
      {"tri inside", F_PointInTriangle, {2, 2, 0, 0, 10, 0, 0, 10}, 1},
      {"tri on p1", F_PointInTriangle, {0, 0, 0, 0, 10, 0, 0, 10}, 1},
      {"tri on edge p1-p2", F_PointInTriangle, {5, 0, 0, 0, 10, 0, 0, 10}, 1},
      {"tri on edge p1-p3", F_PointInTriangle, {0, 5, 0, 0, 10, 0, 0, 10}, 1},
      {"tri on edge p2-p3", F_PointInTriangle, {5, 5, 0, 0, 10, 0, 0, 10}, 0},
      {"tri on p2", F_PointInTriangle, {10, 0, 0, 0, 10, 0, 0, 10}, 0},
      {"tri outside", F_PointInTriangle, {8, 8, 0, 0, 10, 0, 0, 10}, 0},
      {"tri clockwise", F_PointInTriangle, {2, 2, 0, 0, 0, 10, 10, 0}, 1},
      {"tri of no area", F_PointInTriangle, {1, 1, 0, 0, 5, 5, 10, 10}, 0},
      {"circle inside", F_PointInCircle, {1, 1, 0, 0, 5}, 1},
      {"circle on the rim", F_PointInCircle, {3, 4, 0, 0, 5}, 1},
      {"circle outside", F_PointInCircle, {3, 4.01, 0, 0, 5}, 0},
      {"circle centre", F_PointInCircle, {0, 0, 0, 0, 0}, 1},
      {"negative radius", F_PointInCircle, {0, 0, 0, 0, -1}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.f, c.args), c.want) << c.what;
}

// 1 means the first rectangle lies wholly within the second shape, 2 that they meet otherwise, 0
// that they are apart. Touching counts except against a triangle: along (1, 1) the box 5, 5 to 7,
// 7 covers 10 to 14 and the triangle 0 to 10, and sharing just 10 separates them.
TEST(GeometryTests, RectangleTests) {
  const Case cases[] = {
      {"identical", F_RectangleInRectangle, {0, 0, 10, 10, 0, 0, 10, 10}, 1},
      {"inside", F_RectangleInRectangle, {2, 2, 4, 4, 0, 0, 10, 10}, 1},
      {"inside, both given backwards", F_RectangleInRectangle, {4, 4, 2, 2, 10, 10, 0, 0}, 1},
      {"destination inside the source", F_RectangleInRectangle, {0, 0, 10, 10, 2, 2, 4, 4}, 2},
      {"crossing without corners inside", F_RectangleInRectangle, {4, -5, 6, 15, 0, 0, 10, 10}, 2},
      {"sharing an edge", F_RectangleInRectangle, {10, 0, 20, 10, 0, 0, 10, 10}, 2},
      {"sharing a corner", F_RectangleInRectangle, {10, 10, 20, 20, 0, 0, 10, 10}, 2},
      {"apart", F_RectangleInRectangle, {11, 0, 20, 10, 0, 0, 10, 10}, 0},
      {"tri wholly inside", F_RectangleInTriangle, {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
      {"tri some corners", F_RectangleInTriangle, {4, 4, 6, 6, 0, 0, 10, 0, 0, 10}, 2},
      {"tri corner on p2-p3, touching", F_RectangleInTriangle, {5, 5, 7, 7, 0, 0, 10, 0, 0, 10}, 0},
      {"tri inside the rectangle", F_RectangleInTriangle, {-5, -5, 20, 20, 0, 0, 10, 0, 0, 10}, 2},
      {"tri edge crossing, no corners", F_RectangleInTriangle, {-5, 2, 20, 3, 0, 0, 10, 0, 0, 10}, 2},
      {"tri apart by x", F_RectangleInTriangle, {11, 0, 20, 5, 0, 0, 10, 0, 0, 10}, 0},
      {"tri apart on the slanted edge", F_RectangleInTriangle, {6, 6, 9, 9, 0, 0, 10, 0, 0, 10}, 0},
      {"circle contains", F_RectangleInCircle, {-1, -1, 1, 1, 0, 0, 5}, 1},
      {"circle corners on the rim", F_RectangleInCircle, {-3, -4, 3, 4, 0, 0, 5}, 1},
      {"circle holds part", F_RectangleInCircle, {0, 0, 10, 10, 0, 0, 5}, 2},
      {"circle inside the rectangle", F_RectangleInCircle, {-10, -10, 10, 10, 0, 0, 5}, 2},
      {"circle touches an edge", F_RectangleInCircle, {5, -1, 9, 1, 0, 0, 5}, 2},
      {"circle apart near a corner", F_RectangleInCircle, {4, 4, 9, 9, 0, 0, 5}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.f, c.args), c.want) << c.what;
}

TEST(GeometryTests, ProjectionAndEdgeNormal) {
  // The edge is (3, 4) and the normal (-dy, dx), not scaled to unit length, so projections on it
  // compare only with others on the same axis.
  const GeometryVec2 n = Geometry_EdgeNormal({1, 2}, {4, 6});
  EXPECT_EQ(n.x, -4.0f);
  EXPECT_EQ(n.y, 3.0f);
  const GeometryVec2 points[] = {{3, 0}, {-2, 5}, {7, 1}, {0, 0}};
  float lo = 0, hi = 0;
  // Along (1, 0) the dot products are the x values 3, -2, 7 and 0; neither extreme is the first or
  // last point.
  Geometry_ProjectPolygon(points, 4, {1, 0}, &lo, &hi);
  EXPECT_EQ(lo, -2.0f);
  EXPECT_EQ(hi, 7.0f);
}

}  // namespace
