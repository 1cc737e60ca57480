// The shape tests: point, rectangle, ellipse, segment and instance against
// instance, under both overlap rules (whole-pixel option on and off), the
// separating-axis quad tests where touching counts as apart, and the
// precise masks.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry_test_support.h"
#include "world/shape_geometry.h"
#include "world/shape_tests.h"

namespace {

using geometry_test::GeometryTest;

// Tests collision geometry in two layers: free functions on quads, ellipses and points in plain
// coordinates, then the Collision methods of instances and Collision_Instance between two of them.
// The instance tests build a sprite with AddSprite, fill its mask with Paint where pixels matter,
// place instances with Make and expect a hit or a miss, often under both whole-pixel settings.
// Misses are often paired with a hit on the same setup, so that an instance that cannot be hit at
// all does not pass for a correct rejection. The tests at the end repeat the precise checks on
// masks scaled by 1e6 and more.
ShapeQuad Square(double x0, double y0, double size) {
  ShapeQuad q;
  // The corners go round the square, the order GetOrientedBox uses too, unlike the row-by-row
  // order of ShapeQuad_FromRectangle.
  q.corner[0] = {x0, y0};
  q.corner[1] = {x0 + size, y0};
  q.corner[2] = {x0 + size, y0 + size};
  q.corner[3] = {x0, y0 + size};
  return q;
}

// ---- Quads ------------------------------------------------------------------------

TEST(ShapeGeometryTest, QuadsThatTouchAreApart) {
  const ShapeQuad a = Square(0, 0, 10);
  // On the x axis the squares cover 0 .. 10 and 10 .. 20; meeting in a single value is enough to
  // separate them.
  EXPECT_FALSE(QuadOverlapsQuad(a, Square(10, 0, 10))) << "shared edge";
  EXPECT_FALSE(QuadOverlapsQuad(a, Square(10, 10, 10))) << "shared corner";
  EXPECT_TRUE(QuadOverlapsQuad(a, Square(9.9, 9.9, 10)));
  // No edges cross here, so a test for crossing edges would miss this pair; the projections
  // overlap on each axis.
  EXPECT_TRUE(QuadOverlapsQuad(a, Square(2, 2, 3))) << "one inside the other";
  EXPECT_FALSE(QuadOverlapsQuad(a, Square(30, 0, 10)));
  // A diamond beside the square's corner: only the diamond's own axes
  // separate them.
  ShapeQuad diamond;
  diamond.corner[0] = {16, 11};
  diamond.corner[1] = {21, 16};
  diamond.corner[2] = {16, 21};
  diamond.corner[3] = {11, 16};
  EXPECT_FALSE(QuadOverlapsQuad(a, diamond));
  EXPECT_FALSE(QuadOverlapsQuad(diamond, a));
}

TEST(ShapeGeometryTest, APointOnTheQuadsEdgeIsOutside) {
  const ShapeQuad q = Square(0, 0, 10);
  EXPECT_TRUE(QuadContainsPoint(q, {5, 5}));
  EXPECT_FALSE(QuadContainsPoint(q, {10, 5}));
  EXPECT_FALSE(QuadContainsPoint(q, {0, 5}));
  EXPECT_FALSE(QuadContainsPoint(q, {5, 0}));
  // The point is 0.01 inside two edges, so the strict comparison leaves no wider margin than that.
  EXPECT_TRUE(QuadContainsPoint(q, {9.99, 0.01}));
  EXPECT_FALSE(QuadContainsPoint(q, {11, 5}));
}

TEST(ShapeGeometryTest, SegmentsUseTheirOwnNormalToo) {
  const ShapeQuad q = Square(0, 0, 10);
  EXPECT_TRUE(QuadOverlapsSegment(q, {-5, 5}, {15, 5}));
  EXPECT_FALSE(QuadOverlapsSegment(q, {10, -5}, {10, 15})) << "along the edge: touching";
  EXPECT_TRUE(QuadOverlapsSegment(q, {9, -5}, {9, 15}));
  // Beside the corner: the square's axes see overlap, the segment's normal
  // separates.
  EXPECT_FALSE(QuadOverlapsSegment(q, {9, 13}, {13, 9}));
  // Along these falling segments x + y is constant, and the square's corner (10, 10) has the sum
  // 20. The segment above has 22 and stays clear, this one has 20 and touches, the next has 19 and
  // cuts the corner off.
  EXPECT_FALSE(QuadOverlapsSegment(q, {8, 12}, {12, 8})) << "touches the corner";
  EXPECT_TRUE(QuadOverlapsSegment(q, {7, 12}, {12, 7}));
  // A segment of no length has a zero normal, which projects everything onto 0. Under the rule
  // that touching is apart, that axis would separate any pair, so it must not decide the result.
  EXPECT_TRUE(QuadOverlapsSegment(q, {5, 5}, {5, 5})) << "a point inside";
}

TEST(ShapeGeometryTest, EllipsesAreSqueezedIntoCircles) {
  const ShapeQuad q = Square(0, 0, 10);
  EXPECT_FALSE(QuadOverlapsEllipse(q, {15, 5}, 5, 5)) << "circle touching the edge";
  EXPECT_TRUE(QuadOverlapsEllipse(q, {14.9, 5}, 5, 5));
  EXPECT_TRUE(QuadOverlapsEllipse(q, {19.9, 5}, 10, 5));
  // Squeezed until both radii are 1, the square's right edge lies at x = 1 and the centre at x =
  // 2. The distance equals the radius, which counts as touching; from 19.9 it would be 0.99.
  EXPECT_FALSE(QuadOverlapsEllipse(q, {20, 5}, 10, 5));
  EXPECT_FALSE(QuadOverlapsEllipse(q, {20, 5}, -10, -5)) << "radii taken by size";
  EXPECT_TRUE(QuadOverlapsEllipse(q, {5, 5}, 1, 1));
}

TEST(ShapeGeometryTest, EllipseContainsPointIncludesTheRim) {
  EXPECT_TRUE(EllipseContainsPoint(0, 0, 10, 4, 5, 0));
  EXPECT_TRUE(EllipseContainsPoint(0, 0, 10, 4, 10, 2));
  // The rectangle gives centre (5, 2) and radii 5 and 2. Here (4/5)^2 + (1/2)^2 = 0.89, which is
  // inside; for (9, 0.5) the sum is 0.64 + 0.5625 = 1.2025, which is outside.
  EXPECT_TRUE(EllipseContainsPoint(0, 0, 10, 4, 9, 1));
  EXPECT_FALSE(EllipseContainsPoint(0, 0, 10, 4, 9, 0.5));
  EXPECT_FALSE(EllipseContainsPoint(0, 0, 10, 4, 0, 0)) << "the rectangle's corner";
  EXPECT_TRUE(EllipseContainsPoint(10, 4, 0, 0, 5, 2)) << "corners in either order";
}

TEST(ShapeGeometryTest, ARectangleQuadListsItsCornersRowByRow) {
  const ShapeQuad q = ShapeQuad_FromRectangle(1, 2, 3, 4);
  EXPECT_EQ(q.corner[0].x, 1);
  EXPECT_EQ(q.corner[0].y, 2);
  EXPECT_EQ(q.corner[1].x, 3);
  EXPECT_EQ(q.corner[1].y, 2);
  // Corner 2 is the bottom left, not the bottom right. Code that walks the corners as a ring would
  // cross the rectangle diagonally with this order.
  EXPECT_EQ(q.corner[2].x, 1);
  EXPECT_EQ(q.corner[2].y, 4);
  EXPECT_EQ(q.corner[3].x, 3);
  EXPECT_EQ(q.corner[3].y, 4);
}

// ---- The oriented quad of an instance ------------------------------------------------

TEST_F(GeometryTest, TheOrientedBoxSitsHalfAPixelUpAndLeft) {
  // The sprite is 32 x 16 with its origin in the middle. The left edge is 100 - 16 - 0.5 = 83.5
  // and the top 100 - 8 - 0.5 = 91.5; the far edges follow by adding the full size.
  const int32_t s = AddSprite(32, 16, 16, 8);
  CInstance* instance = Make(100, 100, s);
  ShapeQuad q = instance->GetOrientedBox();
  const double expected[4][2] = {{83.5, 91.5}, {115.5, 91.5}, {115.5, 107.5}, {83.5, 107.5}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(q.corner[i].x, expected[i][0], 1e-9) << i;
    EXPECT_NEAR(q.corner[i].y, expected[i][1], 1e-9) << i;
  }
  // Turned 90 degrees counter-clockwise on screen: the local (right, top)
  // corner goes up.
  instance->SetImageAngle(90);
  q = instance->GetOrientedBox();
  // The turn is about the shifted origin (99.5, 99.5). The corner's offset (16, -8) becomes (-8,
  // -16), so the half pixel is not rotated with it.
  EXPECT_NEAR(q.corner[1].x, 99.5 - 8, 1e-9);
  EXPECT_NEAR(q.corner[1].y, 99.5 - 16, 1e-9);
}

// ---- Point ------------------------------------------------------------------------

struct PointCase {
  float x, y;
  bool whole_pixel;
  bool hit;
};

// Both settings accept the same points here, from 84 up to but not including 116. With whole
// pixels the edge 115 names the last pixel, and 115.9 still falls in that pixel.
TEST_F(GeometryTest, PointTable) {
  // Box 84 .. 116 (84 .. 115 with whole pixels).
  const PointCase cases[] = {
      {84, 84, false, true},       {83.9f, 100, false, false}, {116, 100, false, false},
      {115.99f, 100, false, true}, {100, 116, false, false},  {100, 115.99f, false, true},
      {84, 84, true, true},        {115, 100, true, true},    {115.9f, 115.9f, true, true},
      {116, 100, true, false},     {100, 116, true, false},   {83.9f, 100, true, false},
  };
  const int32_t s = AddSprite(32, 32, 16, 16);
  for (const PointCase& c : cases) {
    // The option is set before the instance is made, so that no box worked out under the other
    // setting can be in use: the right edge depends on it.
    SetWholePixel(c.whole_pixel);
    CInstance* instance = Make(100, 100, s);
    EXPECT_EQ(instance->CollisionPoint(c.x, c.y, false), c.hit) << c.x << ", " << c.y << " whole " << c.whole_pixel;
    EXPECT_EQ(instance->CollisionPoint(c.x, c.y, true), c.hit) << "box-only mask ignores precise";
  }
}

TEST_F(GeometryTest, ABoxMaskIgnoresItsPixels) {
  const int32_t s = AddSprite(4, 4, 0, 0, SPRITE_COLLISION_RECTANGLE);
  // With each pixel painted empty, a hit can come from the box alone, even though the call asks
  // for precision.
  Paint(s, {{"....", "....", "....", "...."}});
  CInstance* instance = Make(10, 10, s);
  EXPECT_TRUE(instance->CollisionPoint(11, 11, true));
}

TEST_F(GeometryTest, PrecisePointsReadTheFramesMask) {
  const int32_t s = AddSprite(4, 2, 0, 0, SPRITE_COLLISION_PRECISE);
  Paint(s, {{"#.#.", "...."}, {".#.#", "...."}});
  CInstance* instance = Make(10, 10, s);
  EXPECT_TRUE(instance->CollisionPoint(10, 10, true));
  EXPECT_FALSE(instance->CollisionPoint(11, 10, true));
  // 12.4 is 2.4 pixels from the left edge and reads column 2, which is set in frame 0.
  EXPECT_TRUE(instance->CollisionPoint(12.4f, 10, true));
  EXPECT_FALSE(instance->CollisionPoint(10, 11, true));
  EXPECT_TRUE(instance->CollisionPoint(11, 10, false)) << "not asked for precision";
  // The fraction is cut off, not rounded: rounding would give 2, past the two frames of this
  // sprite.
  instance->SetImageIndex(1.7f);  // frame 1
  EXPECT_FALSE(instance->CollisionPoint(10, 10, true));
  EXPECT_TRUE(instance->CollisionPoint(11, 10, true));
  // Mirrored: the columns run the other way from the origin.
  CInstance* mirrored = Make(14, 10, s);
  mirrored->SetImageXScale(-1);
  // With the origin at x 14 and a scale of -1, column 0 covers 13 .. 14 and column 1 covers 12 ..
  // 13.
  EXPECT_TRUE(mirrored->CollisionPoint(13, 10, true));   // column 0
  EXPECT_FALSE(mirrored->CollisionPoint(12, 10, true));  // column 1
}

TEST_F(GeometryTest, RotatedRectanglePointsUseTheQuad) {
  const int32_t s = AddSprite(20, 20, 10, 10, SPRITE_COLLISION_ROTATED);
  CInstance* instance = Make(100, 100, s);
  instance->SetImageAngle(45);
  EXPECT_TRUE(instance->CollisionPoint(100, 100, false));
  // Unturned, the square would end near x 110. Turned by 45 degrees its corner reaches about 14.1
  // from the centre, so 112 is inside.
  EXPECT_TRUE(instance->CollisionPoint(112, 100, false));
  EXPECT_FALSE(instance->CollisionPoint(87, 87, false)) << "in the box, outside the quad";
  // The same box with a box-only mask takes the corner.
  Sprite(s).collisionKind = SPRITE_COLLISION_RECTANGLE;
  // The kind is read from the sprite when the test is made, so changing it under an existing
  // instance is enough to change the answer.
  EXPECT_TRUE(instance->CollisionPoint(87, 87, false));
}

// ---- Dead and shapeless instances --------------------------------------------------------

TEST_F(GeometryTest, DeadInstancesNeverCollide) {
  const int32_t s = AddSprite(32, 32, 16, 16);
  for (uint32_t flag : {INSTANCE_FLAG_DEAD, INSTANCE_FLAG_DESTROY_PENDING}) {
    for (bool whole : {false, true}) {
      SetWholePixel(whole);
      // Both instances stand on the same spot and would overlap fully, so the flag is what makes
      // the difference; the live one is checked last to show that the spot itself can be hit.
      CInstance* dead = Make(100, 100, s);
      CInstance* live = Make(100, 100, s);
      dead->m_instanceFlags |= flag;
      EXPECT_FALSE(dead->CollisionPoint(100, 100, false));
      EXPECT_FALSE(dead->CollisionRectangle(0, 0, 200, 200, false));
      EXPECT_FALSE(dead->CollisionEllipse(0, 0, 200, 200, false));
      EXPECT_FALSE(dead->CollisionLine(0, 100, 200, 100, false));
      EXPECT_FALSE(Collision_Instance(dead, live, true));
      EXPECT_FALSE(Collision_Instance(live, dead, true));
      EXPECT_TRUE(live->CollisionPoint(100, 100, false));
    }
  }
}

TEST_F(GeometryTest, MissingMaskSpritesNeverCollide) {
  const int32_t no_frames = AddSprite(32, 32, 16, 16);
  // The sprite keeps its size but has no frame to take a mask from. It is a separate case from the
  // index -1 below, where there is no sprite at all.
  Sprite(no_frames).frameCount = 0;
  const int32_t good = AddSprite(32, 32, 16, 16);
  CInstance* empty = Make(100, 100, no_frames);
  CInstance* none = Make(100, 100, -1);
  CInstance* other = Make(100, 100, good);
  EXPECT_FALSE(empty->CollisionPoint(100, 100, false));
  EXPECT_FALSE(empty->CollisionRectangle(90, 90, 110, 110, false));
  EXPECT_FALSE(none->CollisionPoint(100, 100, false));
  EXPECT_FALSE(Collision_Instance(other, empty, true));
  EXPECT_FALSE(Collision_Instance(other, none, true));
  EXPECT_FALSE(Collision_Instance(other, other, true)) << "an instance never meets itself";
  EXPECT_TRUE(Collision_Instance(other, Make(110, 110, good), true));
}

// ---- Rectangle -----------------------------------------------------------------------

struct RectCase {
  float x1, y1, x2, y2;
  bool whole_pixel;
  bool hit;
};

// The box is 84 .. 116. With the option off, a rectangle from 115.6 shares 0.4 of a pixel with it
// and misses the centre at 115.5, while one from 115 covers that centre. With the option on, pixel
// 115 counts as a whole and both hit.
TEST_F(GeometryTest, RectangleTable) {
  const RectCase cases[] = {
      // Touching the top-left corner: no pixel centre shared, unless the
      // right and bottom edges are whole pixels.
      {0, 0, 84, 84, false, false},
      {0, 0, 84, 84, true, true},
      {116, 100, 120, 110, false, false},
      {116, 100, 120, 110, true, false},
      {115, 100, 120, 110, false, true},
      {115, 100, 120, 110, true, true},
      // Less than half a pixel of overlap.
      {115.6f, 100, 120, 110, false, false},
      {115.6f, 100, 120, 110, true, true},
      {100, 115.6f, 110, 120, false, false},
      {90, 90, 95, 95, false, true},
      {120, 110, 100, 100, false, true},  // swapped corners
      {0, 0, 300, 300, false, true},
      {0, 0, 83.9f, 300, false, false},
  };
  const int32_t s = AddSprite(32, 32, 16, 16);
  for (const RectCase& c : cases) {
    SetWholePixel(c.whole_pixel);
    CInstance* instance = Make(100, 100, s);
    EXPECT_EQ(instance->CollisionRectangle(c.x1, c.y1, c.x2, c.y2, false), c.hit)
        << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << " whole " << c.whole_pixel;
  }
}

TEST_F(GeometryTest, PreciseRectanglesNeedASetPixel) {
  const int32_t s = AddSprite(4, 4, 0, 0, SPRITE_COLLISION_PRECISE);
  Paint(s, {{"#...", "....", "....", "...#"}});
  for (bool whole : {false, true}) {
    SetWholePixel(whole);
    CInstance* instance = Make(10, 10, s);
    // The set pixels lie at (10, 10) and (13, 13). This rectangle falls in the empty middle
    // between them, so the precise test misses while the box test on the next line hits.
    EXPECT_FALSE(instance->CollisionRectangle(11, 11, 12, 12, true)) << whole;
    EXPECT_TRUE(instance->CollisionRectangle(11, 11, 12, 12, false)) << whole;
    EXPECT_TRUE(instance->CollisionRectangle(9, 9, 10, 10, true)) << whole;
    EXPECT_TRUE(instance->CollisionRectangle(13, 13, 20, 20, true)) << whole;
  }
}

TEST_F(GeometryTest, RotatedRectanglesUseTheQuads) {
  const int32_t s = AddSprite(20, 20, 10, 10, SPRITE_COLLISION_ROTATED);
  CInstance* instance = Make(100, 100, s);
  instance->SetImageAngle(45);
  EXPECT_TRUE(instance->CollisionRectangle(95, 95, 105, 105, false));
  // The rectangle's nearest corner (88, 88) is about 16 from the centre along the diagonal, while
  // the turned square reaches 10 in that direction.
  EXPECT_FALSE(instance->CollisionRectangle(84, 84, 88, 88, false)) << "the box's corner only";
}

// ---- Ellipse --------------------------------------------------------------------------

TEST_F(GeometryTest, EllipseTable) {
  struct Case {
    float x1, y1, x2, y2;
    bool hit;
  };
  // The corner cases turn on the distance to (84, 84). The circle in 60 .. 86 has centre 73 and
  // radius 13, but the corner is about 15.6 away; in 60 .. 95 the centre is 77.5, the radius 17.5
  // and the distance about 9.2.
  const Case cases[] = {
      {80, 80, 120, 120, true},
      {90, 60, 110, 86, true},    // centre above the box, within its columns
      {60, 60, 86, 86, false},    // centre beyond the corner, the rim short of it
      {60, 60, 95, 95, true},     // the rim takes the corner
      {117, 90, 130, 110, false},
      {0, 0, 10, 10, false},
  };
  const int32_t s = AddSprite(32, 32, 16, 16);
  for (const Case& c : cases) {
    CInstance* instance = Make(100, 100, s);
    EXPECT_EQ(instance->CollisionEllipse(c.x1, c.y1, c.x2, c.y2, false), c.hit)
        << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2;
  }
  CInstance* instance = Make(100, 100, s);
  EXPECT_TRUE(instance->CollisionRectangle(60, 60, 86, 86, false)) << "the rectangle does meet the box";
}

TEST_F(GeometryTest, AnEllipseOnePixelWideIsARectangle) {
  const int32_t s = AddSprite(32, 32, 16, 16);
  // One side of each shape is shorter than a pixel. The answers are compared with
  // CollisionRectangle instead of fixed values, since they may differ between the two settings.
  const float rects[][4] = {{100, 90, 100.4f, 110}, {115.6f, 90, 116.2f, 110}, {90, 84, 110, 84.3f},
                            {60, 60, 86, 60.2f}};
  for (bool whole : {false, true}) {
    SetWholePixel(whole);
    CInstance* instance = Make(100, 100, s);
    for (const auto& r : rects) {
      EXPECT_EQ(instance->CollisionEllipse(r[0], r[1], r[2], r[3], false),
                instance->CollisionRectangle(r[0], r[1], r[2], r[3], false))
          << r[0] << ", " << r[1] << ", " << r[2] << ", " << r[3] << " whole " << whole;
    }
  }
  // And the one-pixel rectangle follows the half-pixel rule.
  SetWholePixel(false);
  // 100 .. 100.4 stops short of the pixel centre at 100.5, so the shape misses although it lies in
  // the middle of the box. The fixed value backs up the loop, which would also pass if both calls
  // were wrong in the same way.
  EXPECT_FALSE(Make(100, 100, s)->CollisionEllipse(100, 90, 100.4f, 110, false));
}

TEST_F(GeometryTest, PreciseEllipsesNeedASetPixelInside) {
  const int32_t s = AddSprite(8, 8, 0, 0, SPRITE_COLLISION_PRECISE);
  // Only the corner pixel (0, 0) is set.
  Paint(s, {{"#......."}});
  CInstance* instance = Make(10, 10, s);
  // The circle has centre (15, 15) and radius 5. Even the nearest corner of the set pixel, (11,
  // 11), is about 5.7 away.
  EXPECT_FALSE(instance->CollisionEllipse(10, 10, 20, 20, true)) << "the corner lies outside the ellipse";
  EXPECT_TRUE(instance->CollisionEllipse(10, 10, 20, 20, false));
  EXPECT_TRUE(instance->CollisionEllipse(6, 6, 14, 14, true)) << "the ellipse round the corner pixel";
}

// ---- Line -----------------------------------------------------------------------------

TEST_F(GeometryTest, LineTable) {
  struct Case {
    float x1, y1, x2, y2;
    bool whole_pixel;
    bool hit;
  };
  // For the falling diagonals, compare x + y with the box's top-left corner, where it is 168:
  // lines with 160 and 150 stay outside, lines with 170 and 190 enter. The ends of the longest
  // ones lie far outside the box, so testing end points would not find the hit.
  const Case cases[] = {
      {0, 100, 200, 100, false, true},
      {200, 100, 0, 100, false, true},
      {0, 80, 200, 83, false, false},
      {70, 90, 90, 70, false, false},  // passes the top-left corner outside
      {70, 100, 90, 80, false, true},
      {116, 90, 130, 90, false, false},
      {116, 90, 130, 90, true, false},
      {115.5f, 90, 130, 90, false, true},
      {115.5f, 90, 130, 90, true, true},
      {100, 0, 100, 200, false, true},
      {100, 0, 100, 50, false, false},
      {100, 116, 130, 140, false, false},  // starts on the bottom edge
      {100, 116, 130, 140, true, false},
      {100, 115.5f, 130, 140, true, true},
      {190, 0, 0, 190, false, true},  // crosses the box diagonally, clipped on both sides
      {150, 0, 0, 150, false, false},  // passes above the top-left corner
  };
  const int32_t s = AddSprite(32, 32, 16, 16);
  for (const Case& c : cases) {
    SetWholePixel(c.whole_pixel);
    CInstance* instance = Make(100, 100, s);
    EXPECT_EQ(instance->CollisionLine(c.x1, c.y1, c.x2, c.y2, false), c.hit)
        << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << " whole " << c.whole_pixel;
  }
}

TEST_F(GeometryTest, PreciseLinesWalkTheMask) {
  const int32_t s = AddSprite(8, 8, 0, 0, SPRITE_COLLISION_PRECISE);
  Paint(s, {{"........", "........", "........", "...##...", "...##..."}});
  CInstance* instance = Make(0, 0, s);
  EXPECT_TRUE(instance->CollisionLine(-5, 3, 20, 3, true));
  EXPECT_FALSE(instance->CollisionLine(-5, 1, 20, 1, true));
  EXPECT_TRUE(instance->CollisionLine(-5, 1, 20, 1, false));
  EXPECT_TRUE(instance->CollisionLine(0, 0, 7, 7, true)) << "the diagonal crosses the block";
  // The line stays within columns 0 .. 2, left of the set block in columns 3 and 4.
  EXPECT_FALSE(instance->CollisionLine(0, 7, 2, 0, true));
}

TEST_F(GeometryTest, RotatedLinesUseTheQuad) {
  const int32_t s = AddSprite(20, 20, 10, 10, SPRITE_COLLISION_ROTATED);
  CInstance* instance = Make(100, 100, s);
  instance->SetImageAngle(45);
  EXPECT_TRUE(instance->CollisionLine(80, 100, 120, 100, false));
  // Along this line x + y is 170, while the turned square begins at about 185, so the two are well
  // apart.
  EXPECT_FALSE(instance->CollisionLine(80, 90, 90, 80, false)) << "cuts the box's corner only";
}

// ---- Instance against instance -----------------------------------------------------------

TEST_F(GeometryTest, InstanceBoxTable) {
  struct Case {
    float other_x;
    bool whole_pixel;
    bool hit;
  };
  // Self's box is 84 .. 116 (84 .. 115); other's starts at other_x - 16.
  const Case cases[] = {
      {132, false, false},    {132, true, false},    // edge to edge
      {131.6f, false, false}, {131.6f, true, false},  // 0.4 of a pixel
      {131.4f, false, true},  {131.4f, true, true},
      {131.5f, false, true},  {100, false, true},
      {68, false, false},     {68, true, false},      // on the left
      {68.5f, false, true},
  };
  // Half a pixel of overlap is enough: at 131.5 the other box starts at 115.5 and hits. At 131.6
  // the pair misses under both settings, whereas CollisionRectangle from 115.6 hits with whole
  // pixels on, so the two tests do not treat fractions alike.
  const int32_t s = AddSprite(32, 32, 16, 16);
  for (const Case& c : cases) {
    SetWholePixel(c.whole_pixel);
    CInstance* self = Make(100, 100, s);
    CInstance* other = Make(c.other_x, 100, s);
    EXPECT_EQ(Collision_Instance(self, other, true), c.hit) << c.other_x << " whole " << c.whole_pixel;
    // The roles are swapped to show that the rounding does not favour the instance passed first.
    EXPECT_EQ(Collision_Instance(other, self, true), c.hit) << c.other_x << " whole " << c.whole_pixel;
  }
}

TEST_F(GeometryTest, RefreshingBoxesIsTheCallersChoice) {
  const int32_t s = AddSprite(10, 10, 0, 0);
  CInstance* a = Make(0, 0, s);
  CInstance* b = Make(50, 0, s);
  // This call also leaves b with a box at 50 .. 60. The call without a refresh below still uses it
  // after b has moved to 5, where the two would overlap.
  ASSERT_FALSE(Collision_Instance(a, b, true));
  b->SetPosition(5, 0);
  EXPECT_FALSE(Collision_Instance(a, b, false)) << "stale box";
  EXPECT_TRUE(Collision_Instance(a, b, true));
}

TEST_F(GeometryTest, PreciseInstancesNeedOverlappingPixels) {
  const int32_t left_column = AddSprite(4, 4, 0, 0, SPRITE_COLLISION_PRECISE);
  Paint(left_column, {{"#...", "#...", "#...", "#..."}});
  const int32_t right_column = AddSprite(4, 4, 0, 0, SPRITE_COLLISION_PRECISE);
  Paint(right_column, {{"...#", "...#", "...#", "...#"}});
  const int32_t box = AddSprite(4, 4, 0, 0, SPRITE_COLLISION_RECTANGLE);
  for (bool whole : {false, true}) {
    SetWholePixel(whole);
    CInstance* a = Make(10, 10, left_column);
    // Boxes 10 .. 14 and 11 .. 15 overlap; a's set column is 10, b's is 14.
    CInstance* b = Make(11, 10, right_column);
    EXPECT_FALSE(Collision_Instance(a, b, true)) << whole;
    EXPECT_FALSE(Collision_Instance(b, a, true)) << whole;
    // b's column on a's: x 10.
    CInstance* c = Make(7, 10, right_column);
    EXPECT_TRUE(Collision_Instance(a, c, true)) << whole;
    // Against a box mask every pixel of the box counts.
    CInstance* d = Make(12, 10, box);
    // The boxes share 12 .. 14, but a's set column at x 10 lies outside d's box of 12 .. 16. The
    // box of e covers 8 .. 12 and takes it in.
    EXPECT_FALSE(Collision_Instance(a, d, true)) << whole;
    CInstance* e = Make(8, 10, box);
    EXPECT_TRUE(Collision_Instance(a, e, true)) << whole;
  }
}

TEST_F(GeometryTest, TurnedInstancesWithSeparateQuadsAreRejected) {
  const int32_t precise = AddSprite(20, 20, 10, 10, SPRITE_COLLISION_PRECISE);
  const int32_t rotated = AddSprite(20, 20, 10, 10, SPRITE_COLLISION_ROTATED);
  const int32_t box = AddSprite(20, 20, 10, 10, SPRITE_COLLISION_RECTANGLE);
  struct Case {
    int32_t sprite;
    float offset;
    bool hit;
  };
  // Diamonds along the diagonal: their boxes overlap up to an offset of
  // 28.28, their quads only below 14.14.
  const Case cases[] = {
      {precise, 20, false}, {precise, 10, true}, {rotated, 20, false},
      {rotated, 10, true},  {box, 20, true},     {rotated, 14.2f, false},
  };
  // An offset of 20 on both axes puts the centres 28.28 apart along the diagonal, more than the
  // side of 20, so the quads are separate. 14.2 gives 20.08, just past the limit, and 10 gives
  // 14.14, well within it.
  for (const Case& c : cases) {
    CInstance* a = Make(100, 100, c.sprite);
    CInstance* b = Make(100 + c.offset, 100 + c.offset, c.sprite);
    a->SetImageAngle(45);
    b->SetImageAngle(45);
    // Confirms that the boxes overlap. If they did not, a miss would say nothing about the quads.
    ASSERT_LT(b->GetBoundingBox().left, a->GetBoundingBox().right);
    EXPECT_EQ(Collision_Instance(a, b, true), c.hit) << "kind " << Sprite(c.sprite).collisionKind << " offset "
                                                     << c.offset;
  }
}

}  // namespace

namespace {

using geometry_test::GeometryTest;

// Precise masks scaled far beyond the room: one set pixel in a corner of a
// 4 x 4 frame, so that the walk over the box overlap finds nothing until
// the whole overlap is seen. Each test must answer from the mask cells
// that can overlap, never by visiting every room pixel of the huge boxes.
class HugeMaskTest : public GeometryTest {
 protected:
  // The origin is (0, 0), so at a scale of s cell n covers n * s .. (n + 1) * s from the
  // instance's position, and the mirror image of that for a negative scale.
  int32_t Corner(bool top_left) {
    const int32_t s = AddSprite(4, 4, 0, 0, SPRITE_COLLISION_PRECISE);
    if (top_left) {
      Paint(s, {{"#...", "....", "....", "...."}});
    } else {
      Paint(s, {{"....", "....", "....", "...#"}});
    }
    return s;
  }
  CInstance* Scaled(float x, float y, int32_t sprite, float xscale, float yscale) {
    CInstance* instance = Make(x, y, sprite);
    instance->SetImageXScale(xscale);
    instance->SetImageYScale(yscale);
    return instance;
  }
};

// At a scale of 1e6 the two boxes can share 4e6 x 4e6 room pixels, far too many to visit one by
// one. At 1e30 the box edges do not fit an int32_t, so a plain conversion to integers would be
// undefined.
TEST_F(HugeMaskTest, InstancePairsAnswerFromTheMaskCells) {
  struct Case {
    float xscale, yscale;
    float bx, by;  // the second instance's position
    bool bottom_right_on_b;
    // The last two cases differ by a single row: with b at y -3 its last cell covers 0 .. 1, the
    // same as a's first, and at y -2 it covers 1 .. 2. The huge x scale must not cost precision on
    // the unscaled axis.
    bool hit;
  };
  // a's set cell is its first, b's its last (or first) one; both 4 x 4 cells
  // of the scale's size.
  const Case cases[] = {
      {1e6f, 1e6f, 0, 0, true, false},
      {1e6f, 1e6f, -3e6f, -3e6f, true, true},   // b's last cell on a's first
      {1e6f, 1e6f, 0.5e6f, 0.5e6f, false, true},
      {1e30f, 1e30f, 0, 0, true, false},
      {1e30f, 1e30f, 0, 0, false, true},
      {-1e30f, -1e30f, 0, 0, true, false},
      {1e30f, 1.0f, 0, 0, true, false},
      {1.0f, 1e30f, 0, 0, true, false},
      {1e6f, 1.0f, -3e6f, -3, true, true},
      {1e6f, 1.0f, -3e6f, -2, true, false},
  };
  // The answers are the same under both settings, since a rule about half a pixel cannot matter
  // where the cells overlap by so much or lie a full cell apart.
  for (bool whole : {false, true}) {
    SetWholePixel(whole);
    for (const Case& c : cases) {
      const int32_t first = Corner(true);
      const int32_t last = c.bottom_right_on_b ? Corner(false) : Corner(true);
      CInstance* a = Scaled(0, 0, first, c.xscale, c.yscale);
      CInstance* b = Scaled(c.bx, c.by, last, c.xscale, c.yscale);
      EXPECT_EQ(Collision_Instance(a, b, true), c.hit)
          << "scale " << c.xscale << " x " << c.yscale << " at " << c.bx << ", " << c.by << " whole " << whole;
      EXPECT_EQ(Collision_Instance(b, a, true), c.hit)
          << "reversed, scale " << c.xscale << " x " << c.yscale << " whole " << whole;
    }
  }
}

TEST_F(HugeMaskTest, ABoxReachingPastItsFrameCountsAsAWholeAgainstAHugeMask) {
  // b has no mask and a box from -4 to 3 on a 4 x 4 frame; both scaled by
  // 1e6, b's box covers room x 0 .. 8e6, where a's only set cell (column 1)
  // lies over b's box cells left of its frame.
  const int32_t column = AddSprite(4, 4, 0, 0, SPRITE_COLLISION_PRECISE);
  Paint(column, {{".#..", "....", "....", "...."}});
  const int32_t wide_box = AddSprite(4, 4, 0, 0, SPRITE_COLLISION_RECTANGLE);
  // The collision box now starts four cells left of the frame, so cell numbers within it run from
  // -4 to 3.
  Sprite(wide_box).bbox_left = -4.0f;
  CInstance* a = Scaled(0, 0, column, 1e6f, 1e6f);
  CInstance* b = Scaled(4e6f, 0, wide_box, 1e6f, 1e6f);
  ASSERT_EQ(Box(b).left, 0.0f);
  // a's set cell covers x 1e6 .. 2e6, which is cell -3 of b. Limiting the search to b's frame,
  // cells 0 .. 3, would lose this hit.
  EXPECT_TRUE(Collision_Instance(a, b, true));
  EXPECT_TRUE(Collision_Instance(b, a, true));
  // Moved right by two cells, b's box starts past a's set cell.
  b->SetPosition(6e6f, 0);
  // b's box now starts at 6e6 - 4e6 = 2e6, exactly where a's set cell ends, and a shared edge is
  // no overlap.
  EXPECT_FALSE(Collision_Instance(a, b, true));
}

TEST_F(HugeMaskTest, ShapesAgainstAHugeMaskAnswerFromItsCells) {
  enum Shape { kRectangle, kEllipse, kLine };
  struct Case {
    Shape shape;
    float x1, y1, x2, y2;
    bool hit;
  };
  // The set pixel is the last cell: 3e6 .. 4e6 on both axes.
  const Case cases[] = {
      {kRectangle, 0, 0, 2.9e6f, 2.9e6f, false},
      {kRectangle, -1e9f, -1e9f, 2.9e6f, 1e9f, false},
      {kRectangle, 3.5e6f, 3.5e6f, 1e9f, 1e9f, true},
      {kRectangle, 0, 0, 1e9f, 1e9f, true},
      {kEllipse, 0, 0, 2.9e6f, 2.9e6f, false},
      {kEllipse, -3.5e6f, -3.5e6f, 3.5e6f, 3.5e6f, false},  // the set cell lies outside the circle
      {kEllipse, 2e6f, 2e6f, 5e6f, 5e6f, true},
      {kLine, 0, 0, 2.9e6f, 2.8e6f, false},
      {kLine, 0, 0, 4e6f, 3.9e6f, true},
  };
  for (bool whole : {false, true}) {
    SetWholePixel(whole);
    for (const Case& c : cases) {
      CInstance* instance = Scaled(0, 0, Corner(false), 1e6f, 1e6f);
      bool hit = false;
      switch (c.shape) {
        case kRectangle:
          // Each branch asks for precision. The shapes expected to miss do overlap the box of 0 ..
          // 4e6, so a box test would report them as hits.
          hit = instance->CollisionRectangle(c.x1, c.y1, c.x2, c.y2, true);
          break;
        case kEllipse:
          hit = instance->CollisionEllipse(c.x1, c.y1, c.x2, c.y2, true);
          break;
        case kLine:
          hit = instance->CollisionLine(c.x1, c.y1, c.x2, c.y2, true);
          break;
      }
      EXPECT_EQ(hit, c.hit) << "shape " << c.shape << " " << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2
                            << " whole " << whole;
    }
  }
}

}  // namespace
