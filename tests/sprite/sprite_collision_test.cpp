// The precise tests: sprite against sprite in both box forms (unit scale,
// scaled, mirrored, rotated around the epsilon, sprites without masks),
// against a rectangle, an ellipse and a segment, against a tile cell, and
// the shape tests of a tile cell's mask; no read ever leaves a mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sprite_test_support.h"
#include "vm/compare_epsilon.h"

namespace {

using sprite_test::MakeSprite;
using sprite_test::MaskedSprite;
using sprite_test::Picture;

// The box an unrotated instance takes: the scaled box at its position.
SpriteBox InstanceBox(const CSprite& s, float x, float y, float xs, float ys) {
  SpriteBox b;
  // The scaled box comes back relative to the origin, so adding the position puts it in the room.
  // Rotation plays no part in it.
  s.GetScaledBBox(&b, xs, ys);
  return {x + b.left, y + b.top, x + b.right, y + b.bottom};
}

// The defaults are an unscaled, unturned sprite, so {7.5f, 0} in a test sets the position alone.
struct Pose {
  float x = 0, y = 0, xs = 1, ys = 1, angle = 0;
};

// Tests frame 0 of both sprites with boxes worked out from their poses. Those boxes ignore the
// angle, so a test that turns a sprite has to call PreciseCollision with a box of its own.
bool Precise(const CSprite& a, const Pose& pa, const CSprite& b, const Pose& pb) {
  return a.PreciseCollision(0, InstanceBox(a, pa.x, pa.y, pa.xs, pa.ys), pa.x, pa.y, pa.xs, pa.ys, pa.angle, &b, 0,
                            InstanceBox(b, pb.x, pb.y, pb.xs, pb.ys), pb.x, pb.y, pb.xs, pb.ys, pb.angle);
}

// The per-pixel rule written out plainly, unrotated sprites only: every
// pixel centre of the boxes' intersection through each sprite's local point.
bool ReferenceUnrotated(const CSprite& a, const Pose& pa, const CSprite& b, const Pose& pb) {
  const SpriteBox ba = InstanceBox(a, pa.x, pa.y, pa.xs, pa.ys);
  const SpriteBox bb = InstanceBox(b, pb.x, pb.y, pb.xs, pb.ys);
  const auto solid = [](const CSprite& s, const Pose& p, float X, float Y) {
    // Undoes the pose: take off the position, divide by the scale, add the origin. With x 10 and
    // scale -1, room 9.5 becomes local 0.5, which is column 0.
    const float lx = (X - p.x) * (1.0f / p.xs) + static_cast<float>(s.xoffset);
    const float ly = (Y - p.y) * (1.0f / p.ys) + static_cast<float>(s.yoffset);
    // The limits are cut to the frame before the mask bit is read, so the cast below yields a
    // valid column. The test is written as a negated range so that NaN, which fails both
    // comparisons, is turned away too.
    if (!(lx >= std::max(s.bbox_left, 0.0f) && lx < std::min(s.bbox_right + 1, static_cast<float>(s.width)))) {
      return false;
    }
    if (!(ly >= std::max(s.bbox_top, 0.0f) && ly < std::min(s.bbox_bottom + 1, static_cast<float>(s.height)))) {
      return false;
    }
    return sprite_test::MaskBit(s, 0, static_cast<int32_t>(lx), static_cast<int32_t>(ly));
  };
  // Starts at the centre of the pixel holding the left edge and stops before the ceiling of the
  // right. Boxes meeting over 7.5 .. 8 give the one centre 7.5. An edge at 7.6 also starts at 7.5,
  // and solid then rejects that point as outside the sprite.
  for (float X = std::floor(std::max(ba.left, bb.left)) + 0.5f; X < std::ceil(std::min(ba.right, bb.right)); ++X) {
    for (float Y = std::floor(std::max(ba.top, bb.top)) + 0.5f; Y < std::ceil(std::min(ba.bottom, bb.bottom)); ++Y) {
      if (solid(a, pa, X, Y) && solid(b, pb, X, Y)) return true;
    }
  }
  return false;
}

// Sets roughly the given percentage of pixels. The generator comes in by pointer so that its state
// moves on and the next picture differs.
Picture RandomPicture(std::mt19937* rng, int32_t w, int32_t h, int32_t percent) {
  Picture rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
  std::uniform_int_distribution<int32_t> d(0, 99);
  for (std::string& row : rows) {
    for (char& c : row) c = d(*rng) < percent ? '#' : '.';
  }
  return rows;
}

// The epsilon and the game options are global, so they are put back after each test. Without this,
// the test that raises the epsilon would change what later tests count as rotated.
class PreciseTest : public ::testing::Test {
 protected:
  void TearDown() override {
    vm::Compare_ResetEpsilon();
    GameOptions_Reset();
  }
};

TEST_F(PreciseTest, TouchingBoxesShareTheColumnCentre) {
  const Picture block(8, std::string(8, '#'));
  auto a = MaskedSprite({block});
  auto b = MaskedSprite({block});
  EXPECT_TRUE(Precise(*a, {0, 0}, *b, {7.5f, 0})) << "column centre 7.5: A's x 7.5, B's x 0";
  // At 8 the shared range would start at centre 8.5 and end at 8, so no pixel is tested at all,
  // although both masks are full.
  EXPECT_FALSE(Precise(*a, {0, 0}, *b, {8, 0})) << "edge to edge";
  Picture left_only = block;
  for (std::string& row : left_only) row = "#.......";
  auto c = MaskedSprite({left_only});
  EXPECT_FALSE(Precise(*c, {0, 0}, *c, {7.5f, 0})) << "B's column 0 is set, A's column 7 is not";
  Picture right_only = block;
  for (std::string& row : right_only) row = ".......#";
  auto d = MaskedSprite({right_only});
  // The counterpart of the miss above: column 7 of the left sprite and column 0 of the right one
  // are both set. A hit needs both masks at the same centre.
  EXPECT_TRUE(Precise(*d, {0, 0}, *c, {7.5f, 0}));
}

TEST_F(PreciseTest, TheFastWalksAnswerAsThePixelRule) {
  // A fixed seed repeats the same cases on each run of a build, so the case number in a failure
  // can be reproduced. Another standard library may draw other values, which is why the hit count
  // below is only bounded loosely.
  std::mt19937 rng(12345);
  // Scale 1 is listed twice, so unit scale is drawn more often than the others. Negative entries
  // mirror, and 0.5 and 1.5 make pixel edges fall between room pixels.
  const float scales[] = {1, 1, -1, 2, 0.5f, 1.5f, -2};
  const float offsets[] = {0, 0.25f, 0.5f, 0.75f, 3, -2.5f};
  std::uniform_int_distribution<int32_t> pick(0, 1000);
  int32_t hits = 0;
  for (int32_t n = 0; n < 400; ++n) {
    const int32_t wa = 1 + pick(rng) % 20, ha = 1 + pick(rng) % 12;
    const int32_t wb = 1 + pick(rng) % 20, hb = 1 + pick(rng) % 12;
    auto a = MaskedSprite({RandomPicture(&rng, wa, ha, 5 + pick(rng) % 40)}, pick(rng) % wa, pick(rng) % ha);
    auto b = MaskedSprite({RandomPicture(&rng, wb, hb, 5 + pick(rng) % 40)}, pick(rng) % wb, pick(rng) % hb);
    // Every third case moves the box's left and top inwards, so set pixels outside the box must be
    // ignored. The value stays below the picture's size, which keeps the box within the frame.
    if (n % 3 == 0) {
      a->bbox_left = static_cast<float>(pick(rng) % wa);
      a->bbox_top = static_cast<float>(pick(rng) % ha);
    }
    if (n % 5 == 0) b->collisionKind = SPRITE_COLLISION_RECTANGLE;  // the box not clamped: still inside the frame
    Pose pa{10, 10, scales[pick(rng) % 7], scales[pick(rng) % 7], 0};
    // B lands within 10 columns and 6 rows of A, plus a fraction, so the boxes often overlap. The
    // quarter offsets put edges on both sides of pixel centres, and 0.5 puts them exactly on one.
    Pose pb{10 + offsets[pick(rng) % 6] + static_cast<float>(pick(rng) % 21 - 10),
            10 + offsets[pick(rng) % 6] + static_cast<float>(pick(rng) % 13 - 6), scales[pick(rng) % 7],
            scales[pick(rng) % 7], 0};
    const bool expected = ReferenceUnrotated(*a, pa, *b, pb);
    hits += expected;
    ASSERT_EQ(Precise(*a, pa, *b, pb), expected) << "case " << n;
  }
  // Agreement alone would prove little if every case had the same answer, so both outcomes must
  // turn up in reasonable numbers.
  EXPECT_GT(hits, 20) << "the cases must not all miss";
  EXPECT_LT(hits, 380) << "nor all hit";
}

TEST_F(PreciseTest, MirroredSpritesReadTheirColumnsBackwards) {
  auto a = MaskedSprite({{"#...", "#...", "#...", "#..."}});
  auto dot = MaskedSprite({{"#"}});
  // A at x 10 with xscale -1 covers 6 .. 10; its column 0 is room column 9.
  EXPECT_TRUE(Precise(*a, {10, 0, -1, 1}, *dot, {9, 1}));
  // Room centre 6.5 becomes (6.5 - 10) * -1 = 3.5, the clear column 3. Reading the columns
  // unmirrored would not tell the two ends apart this way.
  EXPECT_FALSE(Precise(*a, {10, 0, -1, 1}, *dot, {6, 1}));
  EXPECT_TRUE(Precise(*a, {10, 0, 1, 1}, *dot, {10, 1}));
  // Room centre 0.5 becomes (0.5 - 4) * -1 = 3.5, so row 3 is read here. Column 0 is set in all
  // four rows, so this proves that the flipped sprite reaches up from its position.
  EXPECT_TRUE(Precise(*a, {10, 4, 1, -1}, *dot, {10, 0})) << "flipped: row 0 is room row 3";
}

TEST_F(PreciseTest, ARotationCountsOnlyBeyondTheEpsilon) {
  // A's set column 1 lies exactly under the room column centre 1.5; the
  // least turn moves the local point below 1, into the clear column 0.
  auto a = MaskedSprite({Picture(128, ".#")});
  auto b = MakeSprite({{"."}});  // no mask: its box counts
  b->collisionKind = SPRITE_COLLISION_RECTANGLE;
  const SpriteBox box_a{0.5f, 0, 2.5f, 128};
  // The dot's box leaves one centre to test, (1.5, 100.5). The long way down from the origin
  // matters: 0.00002 degrees over 100.5 pixels shifts the local point by about 0.000035, enough
  // for a float near 1 to fall below it.
  const SpriteBox box_b{1, 100, 2, 101};
  const auto meets = [&](float angle) {
    return a->PreciseCollision(0, box_a, 0.5f, 0, 1, 1, angle, b.get(), 0, box_b, 1, 100, 1, 1, 0);
  };
  EXPECT_TRUE(meets(0));
  EXPECT_TRUE(meets(0.000005f)) << "within the start epsilon: not rotated";
  EXPECT_FALSE(meets(0.00002f)) << "beyond it: rotated";
  EXPECT_FALSE(meets(-0.00002f) && meets(0.00002f)) << "either sign";
  // The angle that missed a moment ago is now below the epsilon and counts as no rotation. This
  // shows the limit is read at the time of the call. TearDown restores it.
  vm::Compare_SetEpsilon(0.0001);
  EXPECT_TRUE(meets(0.00002f)) << "a larger epsilon";
}

TEST_F(PreciseTest, RotatedSpritesTurnAboutTheirOrigin) {
  // A horizontal bar turned 90 degrees counter-clockwise stands up from
  // its origin.
  auto bar = MaskedSprite({{"########"}});
  auto dot = MaskedSprite({{"#"}});
  const auto meets = [&](float dx, float dy) {
    // The turned bar covers x 0 .. 1 and y -8 .. 0, and its box is given one pixel wider on each
    // side. So the dot at (1, -5) is inside the box and misses because its centre (1.5, -4.5)
    // turns back to local y 1.5, below the one row.
    const SpriteBox box_bar{-1, -9, 2, 1};
    return bar->PreciseCollision(0, box_bar, 0, 0, 1, 1, 90, dot.get(), 0, {dx, dy, dx + 1, dy + 1}, dx, dy, 1, 1, 0);
  };
  EXPECT_TRUE(meets(0, -5));
  EXPECT_FALSE(meets(1, -5));
  EXPECT_FALSE(meets(0, 1));
}

TEST_F(PreciseTest, WithoutAMaskTheLocalBoxDecides) {
  auto solid = MaskedSprite({{"#"}});
  auto plain = MakeSprite({{"....", "...."}});  // no mask
  plain->collisionKind = SPRITE_COLLISION_RECTANGLE;
  // With last column 5 the box runs from -2 up to 6, two pixels past the four-wide frame on each
  // side. The hits at -2 and 5 come from those outer columns.
  plain->bbox_left = -2;  // a box past the frame counts as it is
  plain->bbox_right = 5;
  const SpriteBox wide{-2, 0, 6, 2};
  const auto meets = [&](float x, float angle) {
    return plain->PreciseCollision(0, wide, 0, 0, 1, 1, angle, solid.get(), 0, {x, 0, x + 1, 1}, x, 0, 1, 1, 0);
  };
  EXPECT_TRUE(meets(-2, 0));
  EXPECT_TRUE(meets(5, 0));
  plain->collisionKind = SPRITE_COLLISION_PRECISE;  // now clamped to the frame
  EXPECT_FALSE(meets(-2, 0));
  EXPECT_FALSE(meets(5, 0));
  // Column 3 is the last one inside the frame, so clamping must trim the box and not discard it.
  EXPECT_TRUE(meets(3, 0));
  // A non-precise sprite with a mask and a box past its frame reads the
  // mask only inside the frame.
  auto masked = MaskedSprite({{"##", "##"}});
  // The box now claims 49 columns while the mask holds 2 x 2 pixels. The dot at (30, 30) is inside
  // the box and must miss without the mask being read there; the one at (1, 1) must hit.
  masked->collisionKind = SPRITE_COLLISION_RECTANGLE;
  masked->bbox_left = -8;
  masked->bbox_right = 40;
  masked->bbox_bottom = 40;
  EXPECT_FALSE(masked->PreciseCollision(0, {-8, 0, 41, 41}, 0, 0, 1, 1, 0, solid.get(), 0, {30, 30, 31, 31}, 30, 30,
                                        1, 1, 0));
  EXPECT_FALSE(masked->PreciseCollision(0, {-8, 0, 41, 41}, 0, 0, 1, 1, 30, solid.get(), 0, {30, 30, 31, 31}, 30,
                                        30, 1, 1, 0));
  EXPECT_TRUE(masked->PreciseCollision(0, {-8, 0, 41, 41}, 0, 0, 1, 1, 0, solid.get(), 0, {1, 1, 2, 2}, 1, 1, 1, 1,
                                       0));
}

TEST_F(PreciseTest, NoSpriteOrAZeroScaleNeverMeets) {
  auto a = MaskedSprite({{"#"}});
  const SpriteBox box{0, 0, 1, 1};
  EXPECT_FALSE(a->PreciseCollision(0, box, 0, 0, 1, 1, 0, nullptr, 0, box, 0, 0, 1, 1, 0));
  EXPECT_FALSE(a->PreciseCollisionInclusive(0, box, 0, 0, 1, 1, 0, nullptr, 0, box, 0, 0, 1, 1, 0));
  // Puts the zero in each of the four scales in turn, A's two and then B's two. A zero scale has
  // no inverse, so no local point can be worked out from it.
  const float scales[4][4] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}};
  for (const auto& s : scales) {
    EXPECT_FALSE(a->PreciseCollision(0, box, 0, 0, s[0], s[1], 0, a.get(), 0, box, 0, 0, s[2], s[3], 0));
    EXPECT_FALSE(a->PreciseCollisionInclusive(0, box, 0, 0, s[0], s[1], 0, a.get(), 0, box, 0, 0, s[2], s[3], 0));
  }
  // The same call with unit scales hits, so the misses above are due to the zero and not to the
  // boxes or the mask.
  EXPECT_TRUE(a->PreciseCollision(0, box, 0, 0, 1, 1, 0, a.get(), 0, box, 0, 0, 1, 1, 0));
  EXPECT_FALSE(a->PreciseCollision(0, box, 0, 0, NAN, 1, 0, a.get(), 0, box, 0, 0, 1, 1, 0)) << "NaN: no point";
  EXPECT_FALSE(a->PreciseCollision(0, {-INFINITY, 0, 1, 1}, 0, 0, 1, 1, 0, a.get(), 0, {-INFINITY, 0, 1, 1}, 0, 0,
                                   1, 1, 0))
      << "an endless box is no range";
  // Changes the sprite used by the checks above, so it has to come last. With no frames there is
  // no mask to pick, and sprite a plays both parts here.
  a->frameCount = 0;
  EXPECT_FALSE(a->PreciseCollisionInclusive(0, box, 0, 0, 1, 1, 0, a.get(), 0, box, 0, 0, 1, 1, 0));
}

TEST_F(PreciseTest, InclusiveBoxesTestTheTouchingColumn) {
  auto a = MaskedSprite({{"..........#"}});
  auto b = MaskedSprite({{"#"}});
  // In the inclusive form right and bottom name the last pixel, so 0 .. 10 and 10 .. 10 share
  // column 10. The height of 0 still means one row.
  const SpriteBox box_a{0, 0, 10, 0};
  const SpriteBox box_b{10, 0, 10, 0};
  EXPECT_TRUE(a->PreciseCollisionInclusive(0, box_a, 0, 0, 1, 1, 0, b.get(), 0, box_b, 10, 0, 1, 1, 0));
  EXPECT_FALSE(a->PreciseCollision(0, {0, 0, 10, 1}, 0, 0, 1, 1, 0, b.get(), 0, {10, 0, 11, 1}, 10, 0, 1, 1, 0))
      << "exclusive boxes ending and starting at 10 share no column";
  // The unit-scale form rounds the positions, ties to even.
  EXPECT_TRUE(a->PreciseCollisionInclusive(0, box_a, 0.5f, 0, 1, 1, 0, b.get(), 0, box_b, 10, 0, 1, 1, 0));
  // 1.5 rounds to 2, so room column 10 reads A's column 8, which is clear. The 0.5 above rounds to
  // 0 and reads column 10; rounding halves up would have read column 9 and missed.
  EXPECT_FALSE(a->PreciseCollisionInclusive(0, box_a, 1.5f, 0, 1, 1, 0, b.get(), 0, box_b, 10, 0, 1, 1, 0));
  EXPECT_TRUE(a->PreciseCollisionInclusive(0, box_a, 0, 0, 1.000001f, 1, 0, b.get(), 0, box_b, 10, 0, 1, 1, 0))
      << "a scale within the epsilon is unit";
}

TEST_F(PreciseTest, InclusiveMirroringMovesThePositionOnePixel) {
  auto a = MaskedSprite({{"#..."}});
  auto dot = MaskedSprite({{"#"}});
  const SpriteBox box_a{0, 0, 4, 0};
  // A sits at 4 with scale -1, so its columns 0 to 3 lie on room columns 3 down to 0. Only column
  // 0 is set: room 3 hits, room 0 reads column 3, and room 4 is beyond the sprite although its box
  // includes it.
  const auto meets = [&](float x) {
    return a->PreciseCollisionInclusive(0, box_a, 4, 0, -1, 1, 0, dot.get(), 0, {x, 0, x, 0}, x, 0, 1, 1, 0);
  };
  EXPECT_TRUE(meets(3)) << "column 0 lies one pixel left of the position";
  EXPECT_FALSE(meets(4));
  EXPECT_FALSE(meets(0));
  // Scaled: the local point from the whole-number pixel.
  auto wide = MaskedSprite({{"..#."}});
  // At scale 2, room pixel 5 becomes 2.5, the set column 2. Pixel 3 below becomes 1.5 and reads
  // the clear column 1.
  EXPECT_TRUE(wide->PreciseCollisionInclusive(0, {0, 0, 8, 1}, 0, 0, 2, 1, 0, dot.get(), 0, {5, 0, 5, 0}, 5, 0, 1, 1,
                                              0));
  EXPECT_FALSE(wide->PreciseCollisionInclusive(0, {0, 0, 8, 1}, 0, 0, 2, 1, 0, dot.get(), 0, {3, 0, 3, 0}, 3, 0, 1,
                                               1, 0));
}

// Adds nothing but a suite name for the shape tests. The resets of the epsilon and game options
// are inherited and still run.
class ShapeTest : public PreciseTest {};

TEST_F(ShapeTest, RectanglesReadTheMaskUnderEachWholePixel) {
  // One set pixel, the last of the 4 x 4 frame, stands at room (13, 13) when the sprite is at (10,
  // 10). Each check asks where a transform moves that single pixel.
  auto s = MaskedSprite({{"....", "....", "....", "...#"}});
  const SpriteBox box{10, 10, 14, 14};
  const SpriteBox big{0, 0, 30, 30};
  EXPECT_TRUE(s->CollisionRectangle(0, box, 10, 10, 1, 1, 0, {13, 13, 13, 13}));
  EXPECT_FALSE(s->CollisionRectangle(0, box, 10, 10, 1, 1, 0, {12, 12, 12, 12}));
  // The shape covers the whole sprite, but the box handed in ends at 12, short of the set pixel.
  // The pixels tested are those shared by box and shape.
  EXPECT_FALSE(s->CollisionRectangle(0, {10, 10, 12, 12}, 10, 10, 1, 1, 0, {0, 0, 30, 30})) << "box limits";
  // Scale 2: the general transform about the pixel's corner.
  EXPECT_TRUE(s->CollisionRectangle(0, big, 10, 10, 2, 2, 0, {16, 16, 16, 16}));
  // Pixel 16 gives (16 - 10) / 2 = 3 and hits, while 15 gives 2.5, which is still the clear column
  // 2.
  EXPECT_FALSE(s->CollisionRectangle(0, big, 10, 10, 2, 2, 0, {15, 15, 15, 15}));
  // Turned 90 degrees: local (3, 3) is room (13, 6).
  EXPECT_TRUE(s->CollisionRectangle(0, big, 10, 10, 1, 1, 90, {13, 6, 13, 6}));
  EXPECT_FALSE(s->CollisionRectangle(0, big, 10, 10, 1, 1, 90, {13, 13, 13, 13}));
  // This limit is wider than the one between two sprites, where a turn of 0.00002 already counts
  // under the start epsilon.
  EXPECT_TRUE(s->CollisionRectangle(0, big, 10, 10, 1, 1, 0.00005f, {13, 13, 13, 13})) << "below 0.0001: unit";
  // A negative scale mirrors: local column 3 is room column 6.
  EXPECT_TRUE(s->CollisionRectangle(0, big, 10, 10, -1, 1, 0, {6, 13, 6, 13}));
  // The spot that hits without mirroring must be clear once the scale is negative.
  EXPECT_FALSE(s->CollisionRectangle(0, big, 10, 10, -1, 1, 0, {13, 13, 13, 13}));
}

TEST_F(ShapeTest, WithoutAMaskTheCallersBoxDecides) {
  auto s = MakeSprite({{"...."}});
  // Box and shape are far apart and the answer is still true. Without a mask these calls do not
  // compare the two, so a caller must have found them overlapping beforehand.
  EXPECT_TRUE(s->CollisionRectangle(0, {0, 0, 1, 1}, 0, 0, 1, 1, 0, {500, 500, 600, 600}));
  EXPECT_TRUE(s->CollisionEllipse(0, {0, 0, 1, 1}, 0, 0, 1, 1, 0, {500, 500, 600, 600}));
  EXPECT_TRUE(s->CollisionLine(0, {0, 0, 1, 1}, 0, 0, 1, 1, 0, 500, 500, 600, 700));
  auto masked = MaskedSprite({{"####"}});
  masked->frameCount = 0;
  masked->maskPerFrame = false;
  // Here box and shape do overlap, yet the answer is false. Having no frames is a miss, whereas
  // having no mask is a hit.
  EXPECT_FALSE(masked->CollisionRectangle(0, {0, 0, 4, 1}, 0, 0, 1, 1, 0, {0, 0, 4, 1})) << "no frames";
  EXPECT_FALSE(masked->CollisionLine(0, {0, 0, 4, 1}, 0, 0, 1, 1, 0, 0, 0, 3, 1));
}

TEST_F(ShapeTest, EllipsesCountOnlyPixelsInside) {
  Picture corner(8, std::string(8, '.'));
  corner[0][0] = '#';
  auto s = MaskedSprite({corner});
  const SpriteBox box{10, 10, 18, 18};
  // The ellipse has its centre at 15 and a radius of 5, so the only set pixel, at its bounds'
  // corner, is 5 away on both axes and lies outside. In the next check the ellipse is centred on
  // that pixel.
  EXPECT_FALSE(s->CollisionEllipse(0, box, 10, 10, 1, 1, 0, {10, 10, 20, 20})) << "the corner is outside";
  EXPECT_TRUE(s->CollisionEllipse(0, box, 10, 10, 1, 1, 0, {6, 6, 14, 14}));
  // The same bounds as the first ellipse do hit as a rectangle, so the curve alone made that one
  // miss.
  EXPECT_TRUE(s->CollisionRectangle(0, box, 10, 10, 1, 1, 0, {10, 10, 20, 20}));
  EXPECT_FALSE(s->CollisionEllipse(0, box, 10, 10, 1, 1, 0, {10, 6, 10, 14}))
      << "a zero-wide ellipse has no inside (the instance tests give it to the rectangle test)";
}

TEST_F(ShapeTest, SegmentsWalkTheirLongerAxis) {
  Picture block(8, std::string(8, '.'));
  block[3] = block[4] = "...##...";
  auto s = MaskedSprite({block});
  const SpriteBox box{0, 0, 8, 8};
  // Both ends lie outside the sprite, so the walk must be cut to the box and still cross columns 3
  // and 4 on row 3.
  EXPECT_TRUE(s->CollisionLine(0, box, 0, 0, 1, 1, 0, -5, 3, 20, 3));
  EXPECT_FALSE(s->CollisionLine(0, box, 0, 0, 1, 1, 0, -5, 1, 20, 1));
  EXPECT_TRUE(s->CollisionLine(0, box, 0, 0, 1, 1, 0, 0, 0, 7, 7)) << "the diagonal crosses the block";
  // Seven rows against two columns, so the walk goes by y. At rows 3 and 4 the line is at x 1.1
  // and 0.9, left of the block.
  EXPECT_FALSE(s->CollisionLine(0, box, 0, 0, 1, 1, 0, 0, 7, 2, 0)) << "steep, from the smaller y";
  // At row 4 this line is at x 2 + 3 * 3 / 7 = 3.3, inside the block. The ends are given with the
  // larger y first, so a walk that relied on their order would find nothing.
  EXPECT_TRUE(s->CollisionLine(0, box, 0, 0, 1, 1, 0, 2, 7, 5, 0));
  // A horizontal segment is the rectangle test of its two ends.
  auto row = MaskedSprite({Picture(8, std::string(24, '#'))});
  const struct {
    int32_t x1, y1, x2, y2;
  } flat[] = {{10, 5, 20, 5}, {3, 2, 3, 6}, {0, 7, 23, 7}, {30, 5, 40, 5}};
  for (const auto& f : flat) {
    // Only y is sorted, because each entry already has x1 no greater than x2. An entry with x
    // falling would need the same treatment to form a proper rectangle.
    const SpriteBox rect{static_cast<float>(f.x1), static_cast<float>(std::min(f.y1, f.y2)),
                         static_cast<float>(f.x2), static_cast<float>(std::max(f.y1, f.y2))};
    // Compares the two calls with each other and not with a fixed answer, so an intended change to
    // the rectangle test has to reach the segment test too. The last entry lies over set pixels of
    // the doubled sprite but beyond the box.
    EXPECT_EQ(row->CollisionLine(0, {0, 0, 24, 8}, 0, 0, 2, 1, 0, f.x1, f.y1, f.x2, f.y2),
              row->CollisionRectangle(0, {0, 0, 24, 8}, 0, 0, 2, 1, 0, rect))
        << f.x1 << ", " << f.y1 << " - " << f.x2 << ", " << f.y2;
  }
}

// ---- Tile cells -----------------------------------------------------------------

TileQuad Quad(float left, float top, float right, float bottom) {
  // Each corner stores its own x and y under a named index. The names say which corner of the
  // picture it is, not where it lies, and the two helpers below depend on that.
  TileQuad q;
  q.x[kQuadTL] = left, q.y[kQuadTL] = top;
  q.x[kQuadTR] = right, q.y[kQuadTR] = top;
  q.x[kQuadBR] = right, q.y[kQuadBR] = bottom;
  q.x[kQuadBL] = left, q.y[kQuadBL] = bottom;
  return q;
}

// Exchanges the x of left and right corners and leaves y alone. For a 0 .. 8 quad the top left
// corner then holds x 8, so moving right in the room moves left in the tile.
TileQuad Mirrored(TileQuad q) {
  std::swap(q.x[kQuadTL], q.x[kQuadTR]);
  std::swap(q.x[kQuadBL], q.x[kQuadBR]);
  return q;
}

// The same idea for rows: top and bottom corners exchange y and keep x. The quad comes in by
// value, so the caller's copy is unchanged.
TileQuad Flipped(TileQuad q) {
  std::swap(q.y[kQuadTL], q.y[kQuadBL]);
  std::swap(q.y[kQuadTR], q.y[kQuadBR]);
  return q;
}

class TileTest : public PreciseTest {
 protected:
  // A tile set of one 8 x 8 tile whose right half is set.
  void SetUp() override {
    // The instance has one set pixel, its top left, so a check depends on the single tile pixel
    // under (x, y). Columns 4 to 7 of the tile are set in all rows.
    tiles_ = MaskedSprite({Picture(8, "....####")});
    instance_ = MaskedSprite({{"#...", "....", "....", "...."}});
  }
  bool Tile(float x, float y, const TileQuad& mask, const uint8_t* bits) const {
    const SpriteBox box{x, y, x + 4, y + 4};
    // The last two arguments are the size of the tile set's image, the limit for reads from bits.
    // The mask quad may point past it.
    return instance_->CollisionTile(0, box, x, y, 1, 1, 0, room_, mask, bits, tiles_->width, tiles_->height);
  }
  std::unique_ptr<CSprite> tiles_;
  std::unique_ptr<CSprite> instance_;
  // Cell and mask quad coincide, so an unturned tile's columns can be read straight off the room's
  // x.
  TileQuad room_ = Quad(0, 0, 8, 8);
  TileQuad plain_ = Quad(0, 0, 8, 8);
};

TEST_F(TileTest, AnInstanceMeetsTheTilesSetPixels) {
  const uint8_t* bits = tiles_->GetMaskData(0);
  // Mirroring sends room x 2 .. 3 to tile x 6 .. 5, in the set half, and 5 .. 6 to 3 .. 2, in the
  // clear one. Flipping alters rows only, and the rows are all alike, so x 5 still hits.
  const struct {
    const char* what;
    float x, y;
    TileQuad mask;
    bool hit;
  } cases[] = {
      {"its pixel over the clear half", 2, 2, plain_, false},
      {"over the set half", 5, 2, plain_, true},
      {"mirrored: the set half on the left", 2, 2, Mirrored(plain_), true},
      {"mirrored, over the right", 5, 2, Mirrored(plain_), false},
      {"flipped keeps the columns", 5, 6, Flipped(plain_), true},
      {"outside the cell", 9, 2, plain_, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Tile(c.x, c.y, c.mask, bits), c.hit) << c.what;
  // The same position misses when the tile has a mask, so the hit comes from the cell alone.
  EXPECT_TRUE(Tile(2, 2, plain_, nullptr)) << "no tile mask: the mask quad alone";
  // A tile beyond the tile set's image is read nowhere.
  EXPECT_FALSE(Tile(5, 2, Quad(0, 8, 8, 16), bits));
  // Room x 5 maps to column 13 of an image 8 wide. Rows here take one byte, so without the width
  // limit this would land on column 5 of the next row, which is set, and report a false hit.
  EXPECT_FALSE(Tile(5, 2, Quad(8, 0, 16, 8), bits));
}

TEST_F(TileTest, RectanglesStopBeforeTheCeilingEllipsesReachIt) {
  // A cell two pixels wide on a mirrored tile four wide: room x 2 (the
  // ceiling of the right edge) lands on the tile's column 0, the only set
  // one.
  auto tiles = MaskedSprite({Picture(4, "#...")});
  const uint8_t* bits = tiles->GetMaskData(0);
  const TileQuad room = Quad(0, 0, 2, 4);
  // Two room pixels span four mirrored tile columns, so room x maps to 4 - 2x: 0 gives 4, 1 gives
  // 2 and 2 gives 0. The rectangle stops after x 1 and never reaches the set column; the ellipse
  // goes on to x 2.
  const TileQuad mask = Mirrored(Quad(0, 0, 4, 4));
  EXPECT_TRUE(TileMask_CollisionEllipse(tiles.get(), bits, room, mask, 0, 0, 4, 4));
  EXPECT_FALSE(TileMask_CollisionRect(bits, room, mask, 0, 0, 4, 4, tiles->width, tiles->height));
  EXPECT_TRUE(TileMask_CollisionRect(nullptr, room, mask, 0, 0, 4, 4, 4, 4)) << "no mask: the first pixel";
  // The cell's pixels are x 0 and 1, so a rectangle starting at 2 has none to test, and a missing
  // mask does not turn that into a hit.
  EXPECT_FALSE(TileMask_CollisionRect(nullptr, room, mask, 2, 0, 4, 4, 4, 4)) << "no pixel of the cell";
}

TEST_F(TileTest, ShapesReadTheTurnedTile) {
  const uint8_t* bits = tiles_->GetMaskData(0);
  EXPECT_TRUE(TileMask_CollisionRect(bits, room_, plain_, 4, 0, 5, 1, 8, 8));
  // The rectangle ends at 4, where the set half begins, so this miss shows that its right edge is
  // not counted. The first check, from 4 to 5, hits on exactly that column.
  EXPECT_FALSE(TileMask_CollisionRect(bits, room_, plain_, 0, 0, 4, 8, 8, 8));
  EXPECT_TRUE(TileMask_CollisionRect(bits, room_, Mirrored(plain_), 0, 0, 4, 8, 8, 8));
  // Ends at 3, which keeps its right edge clear of the set column 4. The same ellipse hits once
  // the tile is mirrored, or when there is no mask to consult.
  EXPECT_FALSE(TileMask_CollisionEllipse(tiles_.get(), bits, room_, plain_, 0, 0, 3, 8));
  EXPECT_TRUE(TileMask_CollisionEllipse(tiles_.get(), bits, room_, Mirrored(plain_), 0, 0, 3, 8));
  EXPECT_TRUE(TileMask_CollisionEllipse(tiles_.get(), nullptr, room_, plain_, 0, 0, 3, 8)) << "bounds only";
  EXPECT_TRUE(TileMask_CollisionLine(tiles_.get(), bits, room_, plain_, 0, 2, 8, 2));
  EXPECT_FALSE(TileMask_CollisionLine(tiles_.get(), bits, room_, plain_, 0, 2, 3, 2));
  EXPECT_TRUE(TileMask_CollisionLine(tiles_.get(), bits, room_, Mirrored(plain_), 0, 2, 3, 2));
  EXPECT_TRUE(TileMask_CollisionLine(tiles_.get(), bits, room_, plain_, 5, 0, 6, 8)) << "steep";
  // This steep line stays within columns 1 and 2, while the one above runs through 5 and 6. The
  // walk goes by y here, and the x found for each row decides.
  EXPECT_FALSE(TileMask_CollisionLine(tiles_.get(), bits, room_, plain_, 1, 0, 2, 8));
  EXPECT_TRUE(TileMask_CollisionLine(tiles_.get(), bits, room_, plain_, 6, 8, 7, 0)) << "steep, upwards";
  // Start and end are equal, so there is no slope to work out. A single point must still read its
  // own pixel: column 6 is set, and column 2 below is not.
  EXPECT_TRUE(TileMask_CollisionLine(tiles_.get(), bits, room_, plain_, 6, 3, 6, 3)) << "one point";
  EXPECT_FALSE(TileMask_CollisionLine(tiles_.get(), bits, room_, plain_, 2, 3, 2, 3));
  EXPECT_TRUE(TileMask_CollisionLine(tiles_.get(), nullptr, room_, plain_, 0, 2, 3, 2)) << "bounds only";
  EXPECT_FALSE(TileMask_CollisionLine(tiles_.get(), bits, Quad(0, 0, 8, 8), Quad(0, 8, 8, 16), 0, 2, 8, 2))
      << "a tile beyond the image";
}

TEST_F(TileTest, SegmentsAgainstTheCellAlone) {
  const TileQuad cell = Quad(10, 10, 20, 20);
  // No mask is involved, just the cell's bounds. Left and top belong to the cell and right and
  // bottom do not: a segment starting at x 10 hits, one starting at 20 and leading away misses,
  // and so does a lone point at 20. The line from (5, 5) to (25, 9) spans the cell's columns but
  // stays above y 10.
  const struct {
    const char* what;
    float x1, y1, x2, y2;
    bool hit;
  } cases[] = {
      {"across", 0, 15, 30, 15, true},
      {"starting on the right edge", 20, 15, 30, 15, false},
      {"starting on the left edge", 10, 15, 30, 15, true},
      {"passing above", 5, 5, 25, 9, false},
      {"the diagonal", 0, 0, 30, 30, true},
      {"steep", 15, 0, 16, 30, true},
      {"steep beside", 25, 0, 26, 30, false},
      {"a point inside", 15, 15, 15, 15, true},
      {"a point on the right edge", 20, 15, 20, 15, false},
      {"below", 0, 25, 30, 25, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TileQuad_CollisionLine(cell, c.x1, c.y1, c.x2, c.y2), c.hit) << c.what;
}

}  // namespace
