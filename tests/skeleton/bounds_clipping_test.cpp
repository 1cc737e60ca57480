// Bounding polygons and clipping.
#include <cmath>

#include "skeleton/runtime/bounds.h"
#include "skeleton/runtime/clipping.h"
#include "skeleton_fixtures.h"

namespace skeleton_test {
namespace {

// Checks the skeleton runtime's hit testing against bounding polygons and its clipping of triangle
// meshes, using shapes whose areas can be worked out by hand. Each skeleton test loads the same
// JSON, creates a skeleton and updates its world transform before bounds or clipper read any slot;
// the last test feeds raw point arrays straight to the convex decomposition. Clipped meshes are
// judged by total area rather than by exact vertices, so the tests hold however the runtime
// chooses to cut a polygon up.
class BoundsClippingTest : public SkeletonTest {};

// An L-shaped polygon (concave), area 64, on a bounding box and a clipping
// attachment of the root, and a quad mesh to clip.
const char kShapes[] = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "root"}],
  "slots": [{"name": "box", "bone": "root", "attachment": "l"},
            {"name": "clip", "bone": "root", "attachment": "l"},
            {"name": "a", "bone": "root"}, {"name": "b", "bone": "root"}],
  "skins": [{"name": "default", "attachments": {
    "box": {"l": {"type": "boundingbox", "vertexCount": 6, "vertices": [0, 0, 10, 0, 10, 4, 4, 4, 4, 10, 0, 10]},
            "tri": {"type": "boundingbox", "vertexCount": 3, "vertices": [0, -5, 15, 10, -5, 10]}},
    "clip": {"l": {"type": "clipping", "end": "a", "vertexCount": 6, "vertices": [0, 0, 0, 10, 4, 10, 4, 4, 10, 4, 10, 0]},
             "tri": {"type": "clipping", "vertexCount": 3, "vertices": [0, -5, 15, 10, -5, 10]}}}}]})";

// Sums half the absolute cross product of each triangle, so winding does not matter, but triangles
// that overlap are counted twice. Indices number whole vertices, hence the doubling to reach an x,
// y pair. Writing the bound as t + 2 < size keeps an empty list from wrapping the unsigned size
// below zero.
double area(const skel::PodArray<float>& vertices, const skel::PodArray<uint16_t>& triangles) {
  double total = 0;
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const float* a = &vertices[size_t(triangles[t]) * 2];
    const float* b = &vertices[size_t(triangles[t + 1]) * 2];
    const float* c = &vertices[size_t(triangles[t + 2]) * 2];
    total += std::fabs(double(b[0] - a[0]) * (c[1] - a[1]) - double(b[1] - a[1]) * (c[0] - a[0])) / 2;
  }
  return total;
}

TEST_F(BoundsClippingTest, BoundsOfAConcavePolygon) {
  DataPtr data = readSkeleton(nullptr, kShapes);
  ASSERT_TRUE(data) << ErrorLog::last;
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->updateWorldTransform();
  skel::SkeletonBounds bounds;
  bounds.update(*skeleton, true);
  // The clip slot also shows an attachment named "l", but it is a clipping one; only the bounding
  // box counts.
  ASSERT_EQ(bounds.count(), 1u);
  EXPECT_NEAR(bounds.minX, 0, 1e-5);
  EXPECT_NEAR(bounds.minY, 0, 1e-5);
  EXPECT_NEAR(bounds.maxX, 10, 1e-5);
  EXPECT_NEAR(bounds.maxY, 10, 1e-5);
  auto* l = bounds.boundingBox(0);
  EXPECT_EQ(bounds.containsPoint(2, 8), l);
  EXPECT_EQ(bounds.containsPoint(8, 2), l);
  EXPECT_EQ(bounds.containsPoint(8, 8), nullptr);  // in the notch, inside the AABB
  EXPECT_TRUE(bounds.aabbContainsPoint(8, 8));
  EXPECT_EQ(bounds.containsPoint(-1, 5), nullptr);
  EXPECT_EQ(bounds.intersectsSegment(-1, 2, 5, 2), l);
  // Every point of this segment has x and y of at least 7, so it stays in the notch, which begins
  // at 4.
  EXPECT_EQ(bounds.intersectsSegment(7, 7, 12, 12), nullptr);  // crosses the AABB only
  EXPECT_TRUE(bounds.aabbIntersectsSegment(7, 7, 12, 12));
  EXPECT_FALSE(bounds.aabbIntersectsSegment(11, 0, 11, 10));
  EXPECT_EQ(bounds.polygon(l), &bounds.polygonAt(0));

  // Moving the skeleton and updating without the AABB keeps the old box.
  skeleton->x = 100;
  // The new x reaches the polygons only through the world transform, so this has to come before
  // the bounds update.
  skeleton->updateWorldTransform();
  bounds.update(*skeleton, false);
  EXPECT_NEAR(bounds.maxX, 10, 1e-5);
  // This is the earlier point (2, 8) moved by 100. It hits although the kept box still ends at x =
  // 10, so containsPoint tests the polygons without consulting the box first.
  EXPECT_EQ(bounds.containsPoint(102, 8), l);
  bounds.update(*skeleton, true);
  EXPECT_NEAR(bounds.maxX, 110, 1e-4);
  // No boxes: an empty box at 0.
  skeleton->findSlot("box")->setAttachment(nullptr);
  bounds.update(*skeleton, true);
  EXPECT_EQ(bounds.count(), 0u);
  EXPECT_EQ(bounds.containsPoint(102, 8), nullptr);
}

// An axis-aligned rectangle split along the diagonal from its first to its third corner. The UVs
// run from 0 to 1 across it, so the UV expected at any cut point follows linearly from its
// position.
struct Quad {
  float vertices[8];
  float uvs[8];
  uint16_t triangles[6] = {0, 1, 2, 0, 2, 3};
  Quad(float x0, float y0, float x1, float y1)
      : vertices{x0, y0, x1, y0, x1, y1, x0, y1}, uvs{0, 0, 1, 0, 1, 1, 0, 1} {}
};

TEST_F(BoundsClippingTest, ClippingAQuadByATriangleKeepsTheIntersection) {
  DataPtr data = readSkeleton(nullptr, kShapes);
  ASSERT_TRUE(data);
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->updateWorldTransform();
  skel::Slot& clipSlot = *skeleton->findSlot("clip");
  auto* triangle = static_cast<skel::ClippingAttachment*>(skeleton->getAttachment(clipSlot.data.index, "tri"));
  skel::SkeletonClipping clipper;
  // A triangle is already convex, so it yields a single part.
  EXPECT_EQ(clipper.clipStart(clipSlot, *triangle), 1);
  EXPECT_TRUE(clipper.isClipping());
  // The square [0,10]^2 less the corner below y = x - 5: 100 - 12.5.
  Quad quad(0, 0, 10, 10);
  clipper.clipTriangles(quad.vertices, 4, quad.triangles, 6, quad.uvs, 2);
  EXPECT_NEAR(area(clipper.clippedVertices(), clipper.clippedTriangles()), 87.5, 1e-4);
  // The UVs of the cut points are those of the quad at that place.
  const auto& v = clipper.clippedVertices();
  const auto& uv = clipper.clippedUVs();
  ASSERT_EQ(v.size(), uv.size());
  for (size_t i = 0; i < v.size(); i += 2) {
    // The quad spans 0 to 10 while its UVs span 0 to 1, so a cut at x = 5 must carry u = 0.5.
    EXPECT_NEAR(uv[i], v[i] / 10, 1e-5);
    EXPECT_NEAR(uv[i + 1], v[i + 1] / 10, 1e-5);
  }
  // Interleaved input (stride 4) gives the same.
  float interleaved[16];
  for (int i = 0; i < 4; ++i) {
    interleaved[i * 4] = quad.vertices[i * 2], interleaved[i * 4 + 1] = quad.vertices[i * 2 + 1];
    interleaved[i * 4 + 2] = quad.uvs[i * 2], interleaved[i * 4 + 3] = quad.uvs[i * 2 + 1];
  }
  // Positions and UVs share one array here: the UV pointer starts two floats in, and both advance
  // four floats per vertex.
  clipper.clipTriangles(interleaved, 4, quad.triangles, 6, interleaved + 2, 4);
  EXPECT_NEAR(area(clipper.clippedVertices(), clipper.clippedTriangles()), 87.5, 1e-4);
  // Outside entirely: nothing.
  Quad far(50, 50, 60, 60);
  clipper.clipTriangles(far.vertices, 4, far.triangles, 6, far.uvs, 2);
  // The previous call left triangles behind, so a count of zero also shows that each call replaces
  // the earlier output.
  EXPECT_EQ(clipper.clippedTriangles().size(), 0u);
  // Without an end slot, only clipEnd() ends it.
  clipper.clipEnd(*skeleton->findSlot("a"));
  EXPECT_TRUE(clipper.isClipping());
  clipper.clipEnd();
  EXPECT_FALSE(clipper.isClipping());
}

TEST_F(BoundsClippingTest, AConcaveClipPolygonIsDecomposedAndClips) {
  DataPtr data = readSkeleton(nullptr, kShapes);
  ASSERT_TRUE(data);
  SkeletonPtr skeleton(skel::Skeleton::create(*data));
  skeleton->updateWorldTransform();
  skel::Slot& clipSlot = *skeleton->findSlot("clip");
  auto& l = static_cast<skel::ClippingAttachment&>(*clipSlot.attachment());
  skel::SkeletonClipping clipper;
  // The JSON lists this L clockwise, unlike the bounding box, so the counter-clockwise check below
  // also covers the reversal of the input. A concave outline needs at least two convex parts.
  int parts = clipper.clipStart(clipSlot, l);
  EXPECT_GE(parts, 2);
  // Every part is convex and counter-clockwise; together they cover 64.
  double total = 0;
  for (const auto& part : clipper.convexParts()) {
    size_t n = part.size() / 2;
    double partArea = 0;
    for (size_t i = 0; i < n; ++i) {
      size_t j = (i + 1) % n, k = (i + 2) % n;
      // Cross product of the edges from corner i to the next two corners: positive for a left
      // turn, zero for collinear points. The small negative tolerance in the check allows for
      // rounding.
      double cross = double(part[j * 2] - part[i * 2]) * (part[k * 2 + 1] - part[i * 2 + 1]) -
                     double(part[j * 2 + 1] - part[i * 2 + 1]) * (part[k * 2] - part[i * 2]);
      EXPECT_GE(cross, -1e-6);
      // The shoelace sum stays signed and doubled until it is halved below; a clockwise part would
      // subtract from the total and miss 64.
      partArea += double(part[i * 2]) * part[j * 2 + 1] - double(part[j * 2]) * part[i * 2 + 1];
    }
    total += partArea / 2;
  }
  EXPECT_NEAR(total, 64, 1e-4);
  // Expected areas follow from the L being a 10 by 10 square less its 6 by 6 corner, 100 - 36 =
  // 64. The quad from 2 to 8 covers 36 and loses the 4 by 4 piece in the notch, leaving 20; the
  // one from 5 to 9 lies wholly in the notch; the last, 2 by 8, fits inside the upright arm.
  // Overlapping parts would push these sums too high.
  struct Case {
    float x0, y0, x1, y1;
    double area;
  } cases[] = {{-5, -5, 15, 15, 64}, {2, 2, 8, 8, 20}, {5, 5, 9, 9, 0}, {1, 1, 3, 9, 16}};
  for (const Case& c : cases) {
    Quad quad(c.x0, c.y0, c.x1, c.y1);
    clipper.clipTriangles(quad.vertices, 4, quad.triangles, 6, quad.uvs, 2);
    EXPECT_NEAR(area(clipper.clippedVertices(), clipper.clippedTriangles()), c.area, 1e-4) << c.x0 << "," << c.y0;
  }
  // A second clipStart while clipping is ignored.
  auto* triangle = static_cast<skel::ClippingAttachment*>(skeleton->getAttachment(clipSlot.data.index, "tri"));
  EXPECT_EQ(clipper.clipStart(clipSlot, *triangle), 0);
  // The end slot ends it; other slots do not.
  clipper.clipEnd(*skeleton->findSlot("b"));
  EXPECT_TRUE(clipper.isClipping());
  clipper.clipEnd(*skeleton->findSlot("a"));
  EXPECT_FALSE(clipper.isClipping());
}

TEST_F(BoundsClippingTest, DecompositionOfOddPolygons) {
  // A star (very concave), a clockwise square, a polygon with collinear
  // points, and too few points.
  const float star[] = {0, 10, 2, 3, 9, 3, 3, -1, 6, -8, 0, -3, -6, -8, -3, -1, -9, 3, -2, 3};
  skel::Vector<skel::Vector<float>> parts;
  // The count is in points, not floats: ten points are twenty floats.
  skel::decomposeConvex(star, 10, parts);
  EXPECT_GE(parts.size(), 2u);
  double total = 0;
  for (auto& part : parts)
    for (size_t i = 0, n = part.size() / 2; i < n; ++i) {
      size_t j = (i + 1) % n;
      total += (double(part[i * 2]) * part[j * 2 + 1] - double(part[j * 2]) * part[i * 2 + 1]) / 2;
    }
  double starArea = 0;
  for (size_t i = 0; i < 10; ++i) {
    size_t j = (i + 1) % 10;
    starArea += (double(star[i * 2]) * star[j * 2 + 1] - double(star[j * 2]) * star[i * 2 + 1]) / 2;
  }
  // The star is listed clockwise, so its own shoelace sum is -95 and needs the absolute value. The
  // parts' sum is compared with its sign, which requires them to come out counter-clockwise.
  EXPECT_NEAR(total, std::fabs(starArea), 1e-3);
  const float square[] = {0, 0, 0, 1, 1, 1, 1, 0};
  skel::decomposeConvex(square, 4, parts);
  // The vector still held the star's parts, so exactly one part means the old contents were
  // dropped.
  EXPECT_EQ(parts.size(), 1u);
  // The point (1, 0) lies on the edge from (0, 0) to (2, 0), giving a corner with a zero cross
  // product. Only a non-empty result is required, not a particular number of parts.
  const float collinear[] = {0, 0, 1, 0, 2, 0, 2, 2, 0, 2};
  skel::decomposeConvex(collinear, 5, parts);
  EXPECT_GE(parts.size(), 1u);
  // Only the first two points of the square are offered, too few to enclose an area, and the parts
  // from the call before must be gone as well.
  skel::decomposeConvex(square, 2, parts);
  EXPECT_TRUE(parts.empty());
}

}  // namespace
}  // namespace skeleton_test
