// An instance's bounding box (unrotated, negative scale, rotated,
// nine-slice, whole-pixel), the speed and direction conversions with their
// snap, friction and gravity, the setters' dirty marks and the sprite
// change's image rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "geometry_test_support.h"
#include "sprite/nine_slice.h"
#include "world/bounding_box.h"

namespace {

using geometry_test::GeometryTest;

// One row: the sprite's size, origin and own box, the instance's position, scale and angle, the
// whole-pixel option, and the edges expected from them.
struct BoxCase {
  const char* name;
  int32_t width, height, xorigin, yorigin;
  // The sprite's box is inclusive: 0 to 31 covers 32 pixels, so the far edge lies at 31 + 1 before
  // the origin is taken off.
  float box_left, box_top, box_right, box_bottom;  // -1 right/bottom: the whole image
  // Attaches an enabled nine-slice to the sprite, which sends the computation down its own path.
  bool nine_slice;
  float x, y, xscale, yscale, angle;
  bool whole_pixel;
  float left, top, right, bottom;
};

// Worked from the rows: the centred sprite's right edge is 100 + (31 + 1 - 16) = 116, or 115 with
// whole pixels, where the edge is the last pixel covered. With xscale -2 the edges land at 100 +
// (0 - 8) x -2 = 116 and 100 + (32 - 8) x -2 = 52, so they swap. Turned 90, the 32-pixel width
// points up the screen: top 100 - 32 = 68. For the ties, 15.5 rounds to 16, less 1 is 15, while
// 2.5 rounds to 2.
const BoxCase kBoxCases[] = {
    {"centred origin", 32, 32, 16, 16, 0, 0, 31, 31, false, 100, 100, 1, 1, 0, false, 84, 84, 116, 116},
    {"centred origin, whole pixels", 32, 32, 16, 16, 0, 0, 31, 31, false, 100, 100, 1, 1, 0, true, 84, 84, 115, 115},
    {"negative xscale swaps", 32, 16, 8, 4, 0, 0, -1, -1, false, 100, 50, -2, 1, 0, false, 52, 46, 116, 62},
    {"negative xscale, whole pixels", 32, 16, 8, 4, 0, 0, -1, -1, false, 100, 50, -2, 1, 0, true, 52, 46, 115, 61},
    {"negative yscale swaps", 8, 8, 0, 0, 0, 0, -1, -1, false, 0, 0, 1, -1, 0, false, 0, -8, 8, 0},
    {"part of the image", 16, 16, 8, 8, 2, 3, 5, 7, false, 0, 0, 1, 1, 0, false, -6, -5, -2, 0},
    {"fractional", 10, 10, 0, 0, 0, 0, -1, -1, false, 0.5f, 2.5f, 1.5f, 1.5f, 0, false, 0.5f, 2.5f, 15.5f, 17.5f},
    {"fractional, ties to even", 10, 10, 0, 0, 0, 0, -1, -1, false, 0.5f, 2.5f, 1.5f, 1.5f, 0, true, 0, 2, 15, 17},
    {"turned 90", 32, 16, 0, 0, 0, 0, -1, -1, false, 100, 100, 1, 1, 90, false, 100, 68, 116, 100},
    {"turned 90, whole pixels", 32, 16, 0, 0, 0, 0, -1, -1, false, 100, 100, 1, 1, 90, true, 100, 68, 115, 99},
    {"turned -90", 32, 16, 0, 0, 0, 0, -1, -1, false, 100, 100, 1, 1, -90, false, 84, 100, 100, 132},
    {"turned 45", 20, 20, 10, 10, 0, 0, -1, -1, false, 0, 0, 1, 1, 45, false, -14.142136f, -14.142136f,
     14.142136f, 14.142136f},
    {"turned 180 scaled", 10, 4, 0, 0, 0, 0, -1, -1, false, 50, 50, 2, 1, 180, false, 30, 46, 50, 50},
    {"nine-slice", 32, 32, 16, 16, 0, 0, 31, 31, true, 100, 100, 2, 0.5f, 0, false, 68, 92, 132, 108},
    // The nine-slice box takes the sprite's scaled box as it is; under the
    // whole-pixel option that box already ends on its last pixel.
    {"nine-slice, whole pixels", 32, 32, 16, 16, 0, 0, 31, 31, true, 100, 100, 2, 0.5f, 0, true, 68, 92, 131, 107},
    {"nine-slice turned 90, whole pixels", 32, 32, 16, 16, 0, 0, 31, 31, true, 100, 100, 2, 0.5f, 90, true, 92, 68,
     107, 131},
    // Borders keep their size: 8-pixel borders drawn twice as wide map the
    // box edges 4 and 28 to 4 and 60.
    {"nine-slice borders", 32, 32, 0, 0, 4, 0, 27, 31, true, 100, 100, 2, 1, 0, false, 104, 100, 160, 132},
};

// Each row gets its own sprite and instance. The tolerance is there for the turned rows, whose
// edges go through sine and cosine.
TEST_F(GeometryTest, BoundingBoxTable) {
  for (const BoxCase& c : kBoxCases) {
    // Set for each row, before the box is computed, so that a row does not inherit the option of
    // the one before it.
    SetWholePixel(c.whole_pixel);
    const int32_t s = AddSprite(c.width, c.height, c.xorigin, c.yorigin);
    CSprite& sprite = Sprite(s);
    sprite.bbox_left = c.box_left;
    sprite.bbox_top = c.box_top;
    // -1: the frame's last column or row.
    sprite.bbox_right = c.box_right >= 0 ? c.box_right : static_cast<float>(c.width - 1);
    sprite.bbox_bottom = c.box_bottom >= 0 ? c.box_bottom : static_cast<float>(c.height - 1);
    if (c.nine_slice) {
      sprite.nineSlice = new NineSlice();
      // A new NineSlice starts out not enabled, and then the plain box would be used.
      sprite.nineSlice->enabled = true;
      // Picks out the "nine-slice borders" row, the one row whose box starts at 4. The other
      // nine-slice rows keep the borders the object was made with.
      if (c.box_left == 4) sprite.nineSlice->left = sprite.nineSlice->right = 8;
    }
    CInstance* instance = Make(c.x, c.y, s);
    // Direct writes do not mark the box as dirty. That is fine here because the new instance's box
    // has not been computed yet; after a call to Box these lines would have no effect on it.
    instance->image_xscale = c.xscale;
    instance->image_yscale = c.yscale;
    instance->image_angle = c.angle;
    const InstanceBBox box = Box(instance);
    EXPECT_NEAR(box.left, c.left, 1e-3) << c.name;
    EXPECT_NEAR(box.top, c.top, 1e-3) << c.name;
    EXPECT_NEAR(box.right, c.right, 1e-3) << c.name;
    EXPECT_NEAR(box.bottom, c.bottom, 1e-3) << c.name;
    // The edges must stay in order whatever the sign of the scale or the angle, so callers need
    // not sort them.
    EXPECT_LE(box.left, box.right) << c.name;
    EXPECT_LE(box.top, box.bottom) << c.name;
    // Computing the box clears the mark, so a second read uses the stored edges.
    EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << c.name;
  }
}

// The plain path gives right = 100 + (32 - 16) x 2 - 1 = 131 and bottom = 100 + (32 - 16) x 0.5 -
// 1 = 107, the last pixels covered.
TEST_F(GeometryTest, ANineSliceThatIsNotEnabledTakesThePlainBox) {
  SetWholePixel(true);
  const int32_t s = AddSprite(32, 32, 16, 16);
  Sprite(s).nineSlice = new NineSlice();  // attached, not enabled
  CInstance* instance = Make(100, 100, s);
  instance->image_xscale = 2;
  instance->image_yscale = 0.5f;
  const InstanceBBox box = Box(instance);
  EXPECT_EQ(box.right, 131.0f);
  EXPECT_EQ(box.bottom, 107.0f);
}

// With no sprite to take a box from, all four edges collapse onto x and y, without the extra pixel
// of width or height.
TEST_F(GeometryTest, WithoutAMaskSpriteTheBoxIsThePosition) {
  const int32_t s = AddSprite(16, 16, 0, 0, SPRITE_COLLISION_PRECISE);
  CInstance* none = Make(12.5f, -3, -1);
  // Set by hand as a leftover from an earlier sprite; computing the box has to clear it together
  // with the dirty mark.
  none->m_instanceFlags |= INSTANCE_FLAG_PRECISE;
  InstanceBBox box = Box(none);
  EXPECT_EQ(box.left, 12.5f);
  EXPECT_EQ(box.right, 12.5f);
  EXPECT_EQ(box.top, -3.0f);
  EXPECT_EQ(box.bottom, -3.0f);
  EXPECT_EQ(none->m_instanceFlags & (INSTANCE_FLAG_PRECISE | INSTANCE_FLAG_BBOX_DIRTY), 0u);

  // A mask index that names no sprite wins over a good sprite.
  CInstance* masked = Make(5, 6, s);
  // There is no falling back to the 16-pixel sprite: its bottom edge would be 6 + 16 = 22, but 6
  // is expected.
  masked->SetMaskIndex(9);
  box = Box(masked);
  EXPECT_EQ(box.left, 5.0f);
  EXPECT_EQ(box.bottom, 6.0f);
  // An empty slot below the table's length names none either.
  TestSprite_At(12);
  Sprite_Delete(12);
  // Going from 9 to 12 is a change of mask, so the box is marked and really computed again for the
  // empty slot.
  masked->SetMaskIndex(12);
  EXPECT_EQ(Box(masked).right, 5.0f);
}

// The widths 8 and 20 tell which sprite gave the box. The precise flag follows that same sprite
// and is renewed with the box, so it must be read after Box, not straight after SetMaskIndex.
TEST_F(GeometryTest, TheMaskSpriteGivesTheBoxAndThePreciseFlag) {
  const int32_t shown = AddSprite(8, 8, 0, 0, SPRITE_COLLISION_RECTANGLE);
  const int32_t mask = AddSprite(20, 10, 0, 0, SPRITE_COLLISION_PRECISE);
  CInstance* instance = Make(0, 0, shown);
  EXPECT_EQ(Box(instance).right, 8.0f);
  EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_PRECISE, 0u);
  instance->SetMaskIndex(mask);
  EXPECT_EQ(Box(instance).right, 20.0f);
  EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_PRECISE, 0u);
  // A mask of -1 means the instance's own sprite again, unlike an index that names no sprite,
  // which leaves just the position.
  instance->SetMaskIndex(-1);
  EXPECT_EQ(Box(instance).right, 8.0f);
  EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_PRECISE, 0u);
}

// The stored edges are trusted until a setter marks them, so code that writes x directly keeps
// getting the old box.
TEST_F(GeometryTest, TheBoxIsRecomputedOnlyWhenDirty) {
  const int32_t s = AddSprite(10, 10, 0, 0);
  CInstance* instance = Make(0, 0, s);
  EXPECT_EQ(Box(instance).right, 10.0f);
  instance->x = 50;  // behind the setters' back: not marked
  EXPECT_EQ(Box(instance).right, 10.0f);
  // SetPosition compares with the stored x, which is already 50, so it sees no change and the box
  // from x = 0 stays.
  instance->SetPosition(50, 0);
  EXPECT_EQ(Box(instance).right, 10.0f) << "unchanged position: not marked";
  // Now x differs, and the right edge becomes 60 + 10 = 70.
  instance->SetPosition(60, 0);
  EXPECT_EQ(Box(instance).right, 70.0f);
  // RefreshBoundingBox recomputes a dirty box too.
  instance->SetImageXScale(2);
  instance->RefreshBoundingBox();
  // Read from the field itself, since the refresh stores its result there: 60 + 10 x 2 = 80.
  EXPECT_EQ(instance->bbox_right, 80.0f);
}

// ---- Setters and their dirty marks ------------------------------------------------

struct SetterCase {
  const char* name;
  // The callbacks are std::function because the sprite and mask rows capture the sprite's index.
  std::function<void(CInstance*)> same;     // writes the value the instance has
  std::function<void(CInstance*)> changed;  // writes another
};

// The "same" writes rely on what a new instance holds: scales of 1, angle 0, mask -1 and no speed.
// If those starting values change, the constants in the table have to follow.
TEST_F(GeometryTest, SettersMarkTheBoxOnlyWhenTheValueChanges) {
  const int32_t s = AddSprite(4, 4, 0, 0);
  const SetterCase cases[] = {
      {"position", [](CInstance* i) { i->SetPosition(i->x, i->y); }, [](CInstance* i) { i->SetPosition(i->x, 9); }},
      {"sprite", [s](CInstance* i) { i->SetSpriteIndex(s); }, [](CInstance* i) { i->SetSpriteIndex(-1); }},
      {"mask", [](CInstance* i) { i->SetMaskIndex(-1); }, [s](CInstance* i) { i->SetMaskIndex(s); }},
      {"xscale", [](CInstance* i) { i->SetImageXScale(1); }, [](CInstance* i) { i->SetImageXScale(3); }},
      {"yscale", [](CInstance* i) { i->SetImageYScale(1); }, [](CInstance* i) { i->SetImageYScale(-1); }},
      {"angle", [](CInstance* i) { i->SetImageAngle(0); }, [](CInstance* i) { i->SetImageAngle(30); }},
      {"speed", [](CInstance* i) { i->SetSpeed(0); }, [](CInstance* i) { i->SetSpeed(2); }},
      {"hspeed", [](CInstance* i) { i->SetHSpeed(0); }, [](CInstance* i) { i->SetHSpeed(1); }},
      {"vspeed", [](CInstance* i) { i->SetVSpeed(0); }, [](CInstance* i) { i->SetVSpeed(1); }},
  };
  for (const SetterCase& c : cases) {
    // A new instance per row, since the row before has already changed its own.
    CInstance* instance = Make(1, 2, s);
    // Clears the mark a new instance carries; without this the "unchanged" check would fail at
    // once.
    Box(instance);
    c.same(instance);
    EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << c.name << " unchanged";
    c.changed(instance);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << c.name << " changed";
  }
  // The direction always recomputes, and so marks.
  CInstance* instance = Make(1, 2, s);
  // The mark is cleared first, so what is seen afterwards comes from SetDirection, even though 0
  // is the direction the instance already has.
  Box(instance);
  instance->SetDirection(0);
  EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}

// The flag holds while angle, alpha and blend have their neutral values 0, 1 and 0xFFFFFF. Each
// setter must renew it in both directions, clearing it and setting it again.
TEST_F(GeometryTest, ImageSettersKeepThePlainDrawFlag) {
  CInstance* instance = Make(0, 0);
  // Brings the flag in step once; from here on the setters alone maintain it.
  instance->UpdatePlainDrawFlag();
  auto plain = [&] { return (instance->m_instanceFlags & INSTANCE_FLAG_PLAIN_DRAW) != 0; };
  ASSERT_TRUE(plain());
  instance->SetImageAngle(10);
  EXPECT_FALSE(plain());
  instance->SetImageAngle(0);
  EXPECT_TRUE(plain());
  // The angle changes above marked the box. Clearing that here leaves the check below to see marks
  // from alpha and blend alone.
  Box(instance);
  instance->SetImageAlpha(0.5f);
  EXPECT_FALSE(plain());
  // Back to neutral first, so that the next clearing of the flag can come from the blend alone.
  instance->SetImageAlpha(1);
  instance->SetImageBlend(0xFF);
  EXPECT_FALSE(plain());
  instance->SetImageBlend(0xFFFFFF);
  EXPECT_TRUE(plain());
  EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << "alpha and blend move no box";
  // Neither wrapped nor clamped, although the value is negative.
  instance->SetImageIndex(-2.5f);
  EXPECT_EQ(instance->image_index, -2.5f) << "stored as given";
}

// When the sprite changes, the image index goes back to 0 if its whole part is not below the new
// frame count; otherwise it is kept, fraction included.
TEST_F(GeometryTest, ChangingTheSpriteKeepsOrResetsTheImage) {
  const int32_t four = AddSprite(4, 4, 0, 0);
  Sprite(four).frameCount = 4;
  const int32_t other = AddSprite(4, 4, 0, 0);
  Sprite(other).frameCount = 4;
  struct Case {
    float image_index;
    int32_t sprite;
    float expected;
  };
  // With 4 frames, 6.5 and 4.0 reset, while 3.9 has the whole part 3 and stays. -1.0 is below the
  // count and stays too: there is no lower limit.
  const Case cases[] = {
      {6.5f, four, 0.0f}, {4.0f, four, 0.0f}, {3.9f, four, 3.9f}, {-1.0f, four, -1.0f},
      {0.5f, 77, 0.0f},  // no such sprite: no frames
      {-0.5f, 77, 0.0f},  // truncated to -0, which is not below 0 frames
  };
  for (const Case& c : cases) {
    CInstance* instance = Make(0, 0, -1);
    instance->image_index = c.image_index;
    // A recognisable value, so that the -1 expected below can be seen to come from the sprite
    // change.
    instance->m_lastFrameCount = 5.0f;
    instance->SetSpriteIndex(c.sprite);
    EXPECT_EQ(instance->image_index, c.expected) << c.image_index << " to sprite " << c.sprite;
    EXPECT_EQ(instance->m_lastFrameCount, -1.0f);
    // The index is stored even when it names no sprite, as with 77.
    EXPECT_EQ(instance->sprite_index, c.sprite);
  }
  // The same sprite again changes nothing, not even an image past its frames.
  CInstance* instance = Make(0, 0, four);
  // Past the 4 frames on purpose: a change of sprite would reset it, so its survival shows that
  // the setter returned early.
  instance->image_index = 9.0f;
  instance->m_lastFrameCount = 5.0f;
  Box(instance);
  instance->SetSpriteIndex(four);
  EXPECT_EQ(instance->image_index, 9.0f);
  EXPECT_EQ(instance->m_lastFrameCount, 5.0f);
  EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}

// The count comes from frameCount for a bitmap sprite alone; a skeleton sprite's frameCount of 3
// is ignored.
TEST_F(GeometryTest, TheImageNumberIsTheFrameCountOfABitmapSprite) {
  const int32_t bitmap = AddSprite(4, 4, 0, 0);
  Sprite(bitmap).frameCount = 7;
  const int32_t skeleton = AddSprite(4, 4, 0, 0);
  Sprite(skeleton).frameCount = 3;
  // The type is changed but no skeleton data is attached, so the skeleton queries below must cope
  // with its absence and answer null or false.
  Sprite(skeleton).type = SPRITE_TYPE_SKELETON;
  EXPECT_EQ(Make(0, 0, bitmap)->GetImageNumber(), 7.0f);
  EXPECT_EQ(Make(0, 0, skeleton)->GetImageNumber(), 0.0f) << "no animation to count";
  EXPECT_EQ(Make(0, 0, -1)->GetImageNumber(), 0.0f);
  CInstance* instance = Make(0, 0, skeleton);
  EXPECT_EQ(instance->GetSkeletonInstance(), nullptr);
  EXPECT_FALSE(instance->UsesSkeletonCollision());
  EXPECT_EQ(instance->GetCollisionSkeleton(), nullptr);
}

// ---- Speed and direction --------------------------------------------------------------

TEST_F(GeometryTest, ComponentsGiveSpeedAndDirection) {
  struct Case {
    float h, v;
    float direction, speed;
  };
  // y grows downward while directions run counterclockwise, so v = -5 is 90 and v = 5 is 270. For
  // (3, -4) the speed is sqrt(9 + 16) = 5. With no motion at all the direction is 0.
  const Case cases[] = {
      {3, -4, 53.130102f, 5}, {0, 0, 0, 0},  {0, 5, 270, 5},        {0, -5, 90, 5},
      {-1, 0, 180, 1},        {1, 1, 315, std::sqrt(2.0f)},         {2, 0, 0, 2},
      {-1, -1, 135, std::sqrt(2.0f)},
  };
  for (const Case& c : cases) {
    CInstance* instance = Make(0, 0);
    // Written directly, so that the one call below does the whole conversion.
    instance->hspeed = c.h;
    instance->vspeed = c.v;
    instance->ComputeSpeedAndDirection();
    EXPECT_NEAR(instance->direction, c.direction, 1e-4) << c.h << ", " << c.v;
    EXPECT_FLOAT_EQ(instance->speed, c.speed) << c.h << ", " << c.v;
    EXPECT_GE(instance->direction, 0.0f);
    // The range is half open: a full turn has to come out as 0, not 360.
    EXPECT_LT(instance->direction, 360.0f);
  }
  CInstance* instance = Make(0, 0);
  instance->SetHSpeed(3);
  instance->SetVSpeed(-4);
  // Compared exactly, unlike the rows above: after the setters a speed this close to a whole
  // number has to be that number.
  EXPECT_EQ(instance->speed, 5.0f) << "snapped to exactly 5";
  EXPECT_NEAR(instance->direction, 53.13f, 0.005f);
}

TEST_F(GeometryTest, DirectionAndSpeedGiveSnappedComponents) {
  struct Case {
    float direction, speed;
    float h, v;
  };
  // h = cos(direction) x speed and v = -sin(direction) x speed: 60 degrees at speed 2 gives 1 and
  // -1.7320508.
  const Case cases[] = {
      {90, 2, 0, -2}, {0, 3, 3, 0}, {180, 1, -1, 0}, {270, 4, 0, 4}, {60, 2, 1, -1.7320508f}, {45, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CInstance* instance = Make(0, 0);
    // With speed 0 this leaves both components at 0; the direction is kept, and SetSpeed then uses
    // it.
    instance->SetDirection(c.direction);
    instance->SetSpeed(c.speed);
    EXPECT_FLOAT_EQ(instance->hspeed, c.h) << c.direction;
    EXPECT_FLOAT_EQ(instance->vspeed, c.v) << c.direction;
  }
  CInstance* instance = Make(0, 0);
  instance->SetDirection(90);
  instance->SetSpeed(2);
  // In floating point cos(90) is a tiny number, not 0, and without the snap an instance moving
  // straight up would drift sideways.
  EXPECT_EQ(instance->hspeed, 0.0f) << "exactly 0, not cos(90) x 2";
  EXPECT_EQ(instance->vspeed, -2.0f);
}

TEST_F(GeometryTest, DirectionWrapsIntoZeroTo360) {
  // Whole turns are added or taken off until the value is at least 0 and below 360: -90 + 360 =
  // 270, and 765 - 720 = 45.
  const std::pair<float, float> cases[] = {{-90, 270}, {720 + 45, 45}, {360, 0}, {-360, 0}, {359.5f, 359.5f},
                                           {-0.5f, 359.5f}};
  for (const auto& [in, out] : cases) {
    CInstance* instance = Make(0, 0);
    instance->SetDirection(in);
    EXPECT_FLOAT_EQ(instance->direction, out) << in;
  }
}

// An unchanged speed leaves the components as they are, even when they no longer match it; a
// changed one rebuilds them, here cos(0) x 3 = 3.
TEST_F(GeometryTest, SetSpeedRecomputesOnlyWhenItChanges) {
  CInstance* instance = Make(0, 0);
  instance->SetDirection(0);
  instance->SetSpeed(2);
  instance->hspeed = 7;  // out of step on purpose
  instance->SetSpeed(2);
  EXPECT_EQ(instance->hspeed, 7.0f);
  instance->SetSpeed(3);
  EXPECT_EQ(instance->hspeed, 3.0f);
}

TEST_F(GeometryTest, FrictionThenGravity) {
  struct Case {
    const char* name;
    float direction, speed, friction, gravity, gravity_direction;
    float h, v, out_speed;
  };
  // Friction moves the speed toward 0 and stops there: 0.3 - 0.5 gives 0, not -0.2, and -2 becomes
  // -1.5 with its sign kept. Gravity then adds to the components: (0, -2) plus (1, 0) has speed
  // sqrt(5). In the last row the other order would give (1, 1) first and a speed of about 0.41
  // after friction.
  const Case cases[] = {
      {"friction past zero stops", 0, 0.3f, 0.5f, 0, 270, 0, 0, 0},
      {"friction slows", 0, 2, 0.5f, 0, 270, 1.5f, 0, 1.5f},
      {"friction slows a negative speed", 0, -2, 0.5f, 0, 270, -1.5f, 0, -1.5f},
      {"friction leaves rest alone", 0, 0, 0.5f, 0, 270, 0, 0, 0},
      {"gravity from rest", 0, 0, 0, 1, 270, 0, 1, 1},
      {"gravity sideways", 90, 2, 0, 1, 0, 1, -2, std::sqrt(5.0f)},
      // Friction first stops the instance; gravity then starts it again.
      {"friction before gravity", 0, 1, 1, 1, 270, 0, 1, 1},
  };
  for (const Case& c : cases) {
    CInstance* instance = Make(0, 0);
    // The setters are used here so that speed and components agree before the step; friction works
    // on the one and gravity on the other.
    instance->SetDirection(c.direction);
    instance->SetSpeed(c.speed);
    instance->friction = c.friction;
    instance->gravity = c.gravity;
    instance->gravity_direction = c.gravity_direction;
    instance->ApplyFrictionAndGravity();
    EXPECT_NEAR(instance->hspeed, c.h, 1e-5) << c.name;
    EXPECT_NEAR(instance->vspeed, c.v, 1e-5) << c.name;
    EXPECT_NEAR(instance->speed, c.out_speed, 1e-5) << c.name;
  }
}

// A push of 3 at 90 degrees is (0, -3). Added to (1, 0) it gives speed sqrt(1 + 9); replacing the
// motion instead would lose the hspeed of 1.
TEST_F(GeometryTest, AddMotionAddsToTheComponents) {
  CInstance* instance = Make(0, 0);
  instance->SetHSpeed(1);
  instance->AddMotion(90, 3);
  EXPECT_FLOAT_EQ(instance->hspeed, 1.0f);
  EXPECT_FLOAT_EQ(instance->vspeed, -3.0f);
  EXPECT_FLOAT_EQ(instance->speed, std::sqrt(10.0f));
}

}  // namespace
