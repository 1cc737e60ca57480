// The movement built-ins over a small room: contact and outside moves (the
// step limit and its rounding, solid against all), the simple and advanced
// bounces, wrapping, snapping, random placement (with a zero range), the
// motion setters, the distances, path start and end, the refusals of a self
// that is no instance, and that no handler reads past the arguments passed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/random.h"
#include "sprite/sprite_table.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "world/movement_commands.h"
#include "world/movement_test_support.h"
#include "world/path.h"
#include "world/shape_tests.h"

namespace movement_builtins_test {
namespace {

using movement_test::Builtin;
using movement_test::Errors;
using movement_test::kBlock;
using movement_test::kMover;
using movement_test::kWall;
using movement_test::MovementTest;

// ---- Contact and outside ------------------------------------------------------

struct StepCase {
  // Becomes the suffix of the generated test's name, so it has to be unique within the table and
  // made of letters, digits and underscores only.
  const char* name;
  Builtin move;
  float start_x, start_y;
  // With -1 no obstacle is added and the two obstacle coordinates below are ignored.
  int32_t obstacle;  // object of the one obstacle, -1 none
  float obstacle_x, obstacle_y;
  // Degrees, counter-clockwise from right while y grows downwards: 90 lowers y and 270 raises it.
  // A max_distance of 0 or below does not mean no steps: the contact cases then take 1000
  // one-pixel steps.
  double direction, max_distance;
  float want_x, want_y;
};

// WithParamInterface is mixed in rather than TestWithParam, because MovementTest already derives
// from ::testing::Test and a second Test base would be ambiguous.
class StepMoveTest : public MovementTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepMoveTest, StopsWhereTheCaseSays) {
  const StepCase& c = GetParam();
  // The objects have to exist before an instance of them is added, so this comes first in each
  // test that uses the three standard objects.
  MakeObjects();
  CInstance* mover = Add(kMover, c.start_x, c.start_y);
  if (c.obstacle >= 0) Add(c.obstacle, c.obstacle_x, c.obstacle_y);
  Call(c.move, mover, {Real(c.direction), Real(c.max_distance)});
  // The tolerance absorbs the float sine and cosine: straight down or left leaves a tiny step on
  // the other axis, about 9e-8 for 180 degrees, which adds up to nearly 1e-4 over 1000 steps.
  EXPECT_NEAR(mover->x, c.want_x, 1e-3);
  EXPECT_NEAR(mover->y, c.want_y, 1e-3);
  EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moves, StepMoveTest,
    ::testing::Values(
        // Boxes touching edge to edge do not overlap: contact ends at 84.
        StepCase{"ContactStopsTouchingTheWall", F_MoveContactSolid, 0, 0, kWall, 100, 0, 0, 0, 84, 0},
        StepCase{"ContactDownwards", F_MoveContactSolid, 0, 0, kWall, 0, 50, 270, 0, 0, 34},
        StepCase{"ContactWithoutLimitTakes1000Steps", F_MoveContactSolid, 0, 0, -1, 0, 0, 0, 0, 1000, 0},
        StepCase{"ContactNegativeLimitIsTheDefault", F_MoveContactAll, 0, 0, -1, 0, 0, 180, -7, -1000, 0},
        StepCase{"ContactLimitRoundsToEvenDown", F_MoveContactSolid, 0, 0, -1, 0, 0, 0, 2.5, 2, 0},
        StepCase{"ContactLimitRoundsToEvenUp", F_MoveContactSolid, 0, 0, -1, 0, 0, 0, 3.5, 4, 0},
        StepCase{"ContactFromInsideAWallDoesNotMove", F_MoveContactSolid, 90, 0, kWall, 100, 0, 0, 0, 90, 0},
        StepCase{"ContactSolidPassesAPlainBlock", F_MoveContactSolid, 0, 0, kBlock, 100, 0, 0, 200, 200, 0},
        StepCase{"ContactAllStopsAtAPlainBlock", F_MoveContactAll, 0, 0, kBlock, 100, 0, 0, 200, 84, 0},
        StepCase{"OutsideStepsOutOfTheWall", F_MoveOutsideSolid, 0, 0, kWall, 10, 0, 180, 0, -6, 0},
        StepCase{"OutsideStopsAtItsLimit", F_MoveOutsideSolid, 0, 0, kWall, 10, 0, 180, 3, -3, 0},
        StepCase{"OutsideOfNothingDoesNotMove", F_MoveOutsideAll, 5, 5, -1, 0, 0, 180, 0, 5, 5},
        StepCase{"OutsideSolidIgnoresAPlainBlock", F_MoveOutsideSolid, 0, 0, kBlock, 10, 0, 180, 0, 0, 0},
        StepCase{"OutsideAllLeavesAPlainBlock", F_MoveOutsideAll, 0, 0, kBlock, 0, 10, 90, 0, 0, -6}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Long moves: once no box the move tests lies further along the line the
// steps go on untested, and end where the n steps end (a float coordinate
// that no longer changes ends them early: later steps change nothing).
struct LongMoveCase {
  const char* name;
  Builtin move;
  float start_x, start_y;
  // Top left corners of the walls, possibly none. They are made from the solid wall object, so the
  // solid and the all variants both see them.
  std::vector<std::pair<float, float>> walls;
  double direction, max_distance;
  // Compared exactly, unlike in StepCase, so a case must have an end position that a float holds
  // without error.
  float want_x, want_y;
};

// A fixture of its own, since a value-parameterised suite has one parameter type and these cases
// carry a list of walls.
class LongMoveTest : public MovementTest, public ::testing::WithParamInterface<LongMoveCase> {};

TEST_P(LongMoveTest, EndsWhereTheStepsEnd) {
  const LongMoveCase& c = GetParam();
  MakeObjects();
  CInstance* mover = Add(kMover, c.start_x, c.start_y);
  for (const auto& [x, y] : c.walls) Add(kWall, x, y);
  Call(c.move, mover, {Real(c.direction), Real(c.max_distance)});
  // Exact equality works because every case in the table moves in direction 0: each step adds
  // exactly 1 to x and nothing to y, and whole numbers up to 2^24 are exact in a float.
  EXPECT_EQ(mover->x, c.want_x);
  EXPECT_EQ(mover->y, c.want_y);
  EXPECT_TRUE(Errors().empty());
}

// Above 2^24 floats are 2 apart, so 16777216 + 1 is a tie that rounds back to 16777216 and x stays
// put. A wall at 3000 stops the mover at 3000 - 16 = 2984. The walls at y 300 and y -200 miss a
// mover covering y 0 to 16, so all 5000 steps are taken. Leaving a wall that covers -10 to 6
// towards the right ends at 6, where the edges only touch.
INSTANTIATE_TEST_SUITE_P(
    Moves, LongMoveTest,
    ::testing::Values(
        // 0 + 1 + 1 ... stops changing at 2^24.
        LongMoveCase{"ContactABillionStepsIntoNothing", F_MoveContactSolid, 0, 0, {}, 0, 1e9, 16777216.0f, 0},
        LongMoveCase{"ContactPastBoxesBehindAndBesideTheLine", F_MoveContactSolid, 0, 0,
                     {{-100, 0}, {2000, 300}, {50, -200}}, 0, 5000, 5000, 0},
        // A wall far along is still found after the untested looks.
        LongMoveCase{"ContactFindsAFarWall", F_MoveContactSolid, 0, 0, {{3000, 0}}, 0, 1e9, 2984, 0},
        LongMoveCase{"ContactFindsAWallAfterPassingOthers", F_MoveContactAll, 0, 0, {{-50, 0}, {700, 0}}, 0, 1e9,
                     684, 0},
        // Inside a wall where a step no longer moves: the same test would
        // fail forever.
        LongMoveCase{"OutsideWhereStepsNoLongerMove", F_MoveOutsideSolid, 16777216.0f, 0, {{16777216.0f, 0}}, 0,
                     1e9, 16777216.0f, 0},
        // Limits past the 64-bit range step until the steps stop moving,
        // also with a wall further along that they can never reach; NaN
        // takes no step.
        LongMoveCase{"ContactWithAnInfiniteLimit", F_MoveContactSolid, 0, 0, {}, 0,
                     std::numeric_limits<double>::infinity(), 16777216.0f, 0},
        LongMoveCase{"ContactWithAHugeLimitBeforeAnUnreachableWall", F_MoveContactSolid, 16777000.0f, 0,
                     {{33554432.0f, 0}}, 0, 1e30, 16777216.0f, 0},
        LongMoveCase{"ContactWithALimitPastFloats", F_MoveContactAll, 0, 0, {}, 0, 1e300, 16777216.0f, 0},
        LongMoveCase{"ContactWithANaNLimit", F_MoveContactSolid, 0, 0, {}, 0,
                     std::numeric_limits<double>::quiet_NaN(), 0, 0},
        LongMoveCase{"OutsideWithANaNLimit", F_MoveOutsideSolid, 0, 0, {{-10, 0}}, 0,
                     std::numeric_limits<double>::quiet_NaN(), 0, 0},
        LongMoveCase{"OutsideWithAnInfiniteLimit", F_MoveOutsideSolid, 0, 0, {{-10, 0}}, 0,
                     std::numeric_limits<double>::infinity(), 6, 0}),
    [](const ::testing::TestParamInfo<LongMoveCase>& info) { return std::string(info.param.name); });

// The untested steps are the same float additions the tested ones make.
TEST_F(MovementTest, UntestedStepsAddUpAsTheTestedOnes) {
  MakeObjects();
  // Nothing else is in the room, so no step can be blocked. The fractional start and the slanted
  // direction make nearly every addition round, which the whole-number cases above cannot show.
  CInstance* mover = Add(kMover, 0.5f, 0.25f);
  Call(F_MoveContactSolid, mover, {Real(37), Real(100000)});
  // The conversion stays in float throughout; working in double would give a slightly different
  // step, and 100000 additions would magnify the difference.
  const float r = 37.0f * (3.1415927f / 180.0f);
  const float dx = std::cos(r), dy = -std::sin(r);
  float x = 0.5f, y = 0.25f;
  // The sum is built one addition at a time on purpose. Computing 0.5 + 100000 * dx rounds once
  // instead of at each step and would not match to the last bit.
  for (int i = 0; i < 100000; ++i) {
    x += dx;
    y += dy;
  }
  EXPECT_EQ(mover->x, x);
  EXPECT_EQ(mover->y, y);
}

// ---- Bounces ---------------------------------------------------------------------

struct SimpleBounceCase {
  const char* name;
  Builtin bounce;
  // The motion before the bounce; the speeds are also the distances probed on each axis.
  float hspeed, vspeed;
  std::vector<std::pair<float, float>> walls;  // solid boxes
  // Object used for each box in walls. With kBlock the boxes are not solid, which separates the
  // solid bounce from the one that counts everything.
  int32_t wall_object;
  float want_h, want_v;
};

// The mover stands at (50, 50) in each case and covers 50 to 66 on both axes, so a wall at 68
// leaves a gap of 2 that a speed of 4 crosses.
class SimpleBounceTest : public MovementTest, public ::testing::WithParamInterface<SimpleBounceCase> {};

TEST_P(SimpleBounceTest, NegatesTheBlockedComponents) {
  const SimpleBounceCase& c = GetParam();
  MakeObjects();
  CInstance* mover = Add(kMover, 50, 50);
  for (const auto& [x, y] : c.walls) Add(c.wall_object, x, y);
  mover->SetHSpeed(c.hspeed);
  mover->SetVSpeed(c.vspeed);
  // The argument selects the bounce: false is the simple one, which only flips signs, and true is
  // the advanced one tested further down.
  Call(c.bounce, mover, {Bool(false)});
  EXPECT_FLOAT_EQ(mover->hspeed, c.want_h);
  EXPECT_FLOAT_EQ(mover->vspeed, c.want_v);
  EXPECT_FLOAT_EQ(mover->speed, std::hypot(c.want_h, c.want_v)) << "speed follows the components";
}

// With one wall at (68, 68) and speed (4, 4), the probes at (54, 50) and (50, 54) are both free
// and only (54, 54) overlaps, so both components flip. A wall at (68, 40) covers y 40 to 56: the
// sideways probe hits it while the downward one passes left of it, so (4, 3) becomes (-4, 3).
INSTANTIATE_TEST_SUITE_P(
    Bounces, SimpleBounceTest,
    ::testing::Values(
        SimpleBounceCase{"VerticalOnlyKeepsAZeroHSpeed", F_MoveBounceSolid, 0, 4, {{50, 68}}, kWall, 0, -4},
        SimpleBounceCase{"HorizontalOnly", F_MoveBounceSolid, 4, 0, {{68, 50}}, kWall, -4, 0},
        SimpleBounceCase{"BothAxesBlocked", F_MoveBounceSolid, 4, 4, {{68, 50}, {50, 68}}, kWall, -4, -4},
        SimpleBounceCase{"OnlyTheDiagonalBlocked", F_MoveBounceSolid, 4, 4, {{68, 68}}, kWall, -4, -4},
        SimpleBounceCase{"HorizontalBlockedVerticalFree", F_MoveBounceSolid, 4, 3, {{68, 40}}, kWall, -4, 3},
        SimpleBounceCase{"AllFreeChangesNothing", F_MoveBounceSolid, 4, 4, {{200, 200}}, kWall, 4, 4},
        SimpleBounceCase{"SolidIgnoresAPlainBlock", F_MoveBounceSolid, 4, 0, {{68, 50}}, kBlock, 4, 0},
        SimpleBounceCase{"AllCountsAPlainBlock", F_MoveBounceAll, 4, 0, {{68, 50}}, kBlock, -4, 0}),
    [](const ::testing::TestParamInfo<SimpleBounceCase>& info) { return std::string(info.param.name); });

TEST_F(MovementTest, ABounceFromInsideAWallFirstReturnsToThePreviousPosition) {
  MakeObjects();
  CInstance* mover = Add(kMover, 30, 50);
  // The wall covers x 60 to 76. At 30 the mover ends at 46 and is clear; at 50 it would end at 66
  // and overlap.
  Add(kWall, 60, 50);
  mover->SetHSpeed(20);
  CollisionWorld::Move(mover, 50, 50);  // now inside the wall
  // Back at 30, the probe 20 to the right lands on 50 and is blocked, so the speed flips. Both
  // results are checked because flipping the speed alone would leave the mover stuck in the wall.
  Call(F_MoveBounceSolid, mover, {Bool(false)});
  EXPECT_EQ(mover->x, 30.0f);
  EXPECT_EQ(mover->hspeed, -20.0f);
}

struct AdvancedBounceCase {
  const char* name;
  float direction;
  // Whether the wall is present; without it each probe is free and the direction must come back
  // unchanged.
  bool wall;
  float want_direction;
};

class AdvancedBounceTest : public MovementTest, public ::testing::WithParamInterface<AdvancedBounceCase> {};

TEST_P(AdvancedBounceTest, TurnsBetweenTheFirstFreeDirections) {
  const AdvancedBounceCase& c = GetParam();
  // A tall wall whose left edge is 4 pixels right of the mover's box: a
  // probe at speed 6 is blocked within about 41 degrees of straight right
  // (boxes are rounded to whole pixels).
  MakeObjects(world_->AddSprite(16, 400));
  CInstance* mover = Add(kMover, 36, 50);
  // The wall reaches from y -100 to 300, well past the mover at 50 both ways, so a probe of length
  // 6 cannot slip round its ends and only the sideways distance decides whether it is blocked.
  if (c.wall) Add(kWall, 56, -100);
  // The mover's right edge is at 52 and the wall starts at 56, so the probe length has to exceed
  // that gap of 4 for the wall to matter at all.
  mover->SetSpeed(6);
  mover->SetDirection(c.direction);
  Call(F_MoveBounceAll, mover, {Bool(true)});
  EXPECT_NEAR(mover->direction, c.want_direction, 1e-3);
  EXPECT_FLOAT_EQ(mover->speed, 6.0f);
}

// Trying tens of degrees, 40 is still blocked and 50 is the first free direction on either side of
// straight right, which makes the wall a vertical mirror: 0 turns to 180 and 30 to 180 - 30 = 150.
// A direction of 33 is taken as 30 first and also ends at 150, not 147.
INSTANTIATE_TEST_SUITE_P(
    Bounces, AdvancedBounceTest,
    ::testing::Values(AdvancedBounceCase{"FreeEverywhereKeepsTheDirection", 45, false, 45},
                      AdvancedBounceCase{"HeadOnTurnsBack", 0, true, 180},
                      AdvancedBounceCase{"ObliqueReflects", 30, true, 150},
                      AdvancedBounceCase{"TheDirectionIsRoundedToTensFirst", 33, true, 150}),
    [](const ::testing::TestParamInfo<AdvancedBounceCase>& info) { return std::string(info.param.name); });

// ---- Wrapping, snapping ------------------------------------------------------------

struct WrapCase {
  float x, y;
  bool hor, vert;
  // Widens the room on both sides before an instance counts as outside, and lengthens the jump by
  // twice its value.
  float margin;
  float want_x, want_y;
};

TEST_F(MovementTest, MoveWrapTable) {
  MakeObjects();
  // The room is 640 x 480. With no margin -1 goes to -1 + 640 = 639. With a margin of 10 the limit
  // is -10, so -5 stays, while -11 jumps by 640 + 2 * 10 = 660 to 649. A position exactly on the
  // far edge, (640, 480), is not outside yet.
  const WrapCase cases[] = {
      {-1, 10, true, false, 0, 639, 10},   {641, 10, true, false, 0, 1, 10},  {-1, 10, false, false, 0, -1, 10},
      {-5, 10, true, false, 10, -5, 10},   {-11, 10, true, false, 10, 649, 10}, {10, -1, false, true, 0, 10, 479},
      {10, 481, false, true, 0, 10, 1},    {-1, -1, true, true, 0, 639, 479}, {640, 480, true, true, 0, 640, 480},
  };
  for (const WrapCase& c : cases) {
    CInstance* mover = Add(kMover, c.x, c.y);
    Call(F_MoveWrap, mover, {Bool(c.hor), Bool(c.vert), Real(c.margin)});
    EXPECT_EQ(mover->x, c.want_x) << c.x << "," << c.y << " margin " << c.margin;
    EXPECT_EQ(mover->y, c.want_y) << c.x << "," << c.y << " margin " << c.margin;
  }
  CInstance* mover = Add(kMover, -1, 0);
  Run_Room = nullptr;
  Call(F_MoveWrap, mover, {Bool(true), Bool(true), Real(0)});
  // The room is put back before the check, so the rest of the test and the teardown run with the
  // room they expect.
  Run_Room = &world_->room();
  EXPECT_EQ(mover->x, -1.0f) << "no room, no wrap";
}

TEST_F(MovementTest, WrapByMotionFollowsTheMotionAndTheScaledSprite) {
  const int32_t wide = world_->AddSprite(32, 8);
  // MakeObjects is not used here because it would give the mover the 16 x 16 box, and this test
  // depends on a width of 32.
  world_->AddObject(kMover, wide);
  world_->Finish();
  CInstance* moving = Add(kMover, -10, 0);
  moving->SetHSpeed(-4);
  Command_WrapByMotion(moving, true, false);
  // The jump is the room width plus the sprite width: -10 + 640 + 32 = 662.
  EXPECT_EQ(moving->x, 662.0f);
  CInstance* still = Add(kMover, -10, 0);
  Command_WrapByMotion(still, true, false);
  // Just as far outside as the first instance, but without horizontal speed there is no side to
  // wrap from, so it stays.
  EXPECT_EQ(still->x, -10.0f);
  CInstance* scaled = Add(kMover, 650, 0);
  scaled->SetHSpeed(1);
  scaled->SetImageXScale(0.5f);
  Command_WrapByMotion(scaled, true, false);
  // The scale halves the width to 16, so moving right the jump is 640 + 16 = 656 and 650 becomes
  // -6.
  EXPECT_EQ(scaled->x, -6.0f);
}

TEST_F(MovementTest, PlaceSnappedAndMoveSnapTables) {
  MakeObjects();
  struct Snapped {
    float x, y;
    double hsnap, vsnap;
    double want;
  };
  // Both axes must lie on the grid, within a small tolerance: 32.0005 passes and 32.01 does not. A
  // snap of 0 or below leaves its axis out of the check, so x 33 passes with -16 and y 50 passes
  // with 0.
  const Snapped snapped[] = {
      {32.0005f, 48, 16, 16, 1}, {32.01f, 48, 16, 16, 0}, {31.9995f, 48, 16, 16, 1}, {32, 50, 16, 16, 0},
      {33, 50, 0, 0, 1},         {33, 48, -16, 16, 1},     {32, 50, 16, 0, 1},
  };
  for (const Snapped& c : snapped) {
    CInstance* mover = Add(kMover, c.x, c.y);
    EXPECT_EQ(Call(F_PlaceSnapped, mover, {Real(c.hsnap), Real(c.vsnap)}).val, c.want) << c.x << "," << c.y;
  }
  struct Snap {
    float x, y;
    double hsnap, vsnap;
    float want_x, want_y;
  };
  // The coordinate is divided by the snap, rounded and multiplied back: 24 / 16 = 1.5 rounds to 2
  // and gives 32, and 40 / 16 = 2.5 also rounds to 2 and gives 32. -9 / 16 is about -0.56, which
  // rounds to -1 and gives -16. A negative snap leaves its axis alone just as 0 does.
  const Snap snaps[] = {
      {20, 7, 16, 16, 16, 0},     // nearest
      {24, 40, 16, 16, 32, 32},   // ties go to even multiples
      {-9, 7, 16, 0, -16, 7},     // a snap of 0 keeps that axis
      {20, 7, -16, 10, 20, 10},
  };
  for (const Snap& c : snaps) {
    CInstance* mover = Add(kMover, c.x, c.y);
    Call(F_MoveSnap, mover, {Real(c.hsnap), Real(c.vsnap)});
    EXPECT_EQ(mover->x, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(mover->y, c.want_y) << c.x << "," << c.y;
  }
}

// ---- Random placement ----------------------------------------------------------------

TEST_F(MovementTest, MoveRandomStaysInTheRoomOnFreeSnappedPositions) {
  MakeObjects();
  // A fixed seed makes each run draw the same positions, so a failure can be repeated.
  Random_SetSeed(7);
  CInstance* mover = Add(kMover, 0, 0);
  CInstance* wall = Add(kWall, 300, 200);
  for (int32_t n = 0; n < 200; ++n) {
    Call(F_MoveRandom, mover, {Real(32), Real(0)});
    EXPECT_GE(mover->x, 0.0f);
    // The limit is the room less the box, because the whole 16 x 16 box has to fit and not just
    // its corner.
    EXPECT_LE(mover->x, 640.0f - 16.0f);
    EXPECT_GE(mover->y, 0.0f);
    EXPECT_LE(mover->y, 480.0f - 16.0f);
    // Only x is checked against the grid, as the vertical snap passed is 0.
    EXPECT_EQ(std::fmod(mover->x, 32.0f), 0.0f);
    // On the 32-pixel grid only x 288 can overlap the wall at 300 to 316: that box ends at 304,
    // and the next column starts at 320.
    EXPECT_FALSE(Collision_Instance(mover, wall, true)) << "placed on the wall";
  }
}

TEST_F(MovementTest, MoveRandomWithAZeroRangeOrNoFreePlace) {
  // A box exactly as big as the room: both ranges are 0.
  const int32_t room_sized = world_->AddSprite(640, 480);
  const int32_t huge = world_->AddSprite(800, 700);
  world_->AddObject(kMover, room_sized);
  world_->AddObject(kWall, huge, true);
  world_->AddObject(3, box_);
  world_->Finish();
  // Starts off the origin, so ending at (0, 0) shows that the instance was really placed and not
  // just left alone. The wall is added only after this call, since it would cover the one position
  // there is.
  CInstance* filling = Add(kMover, 5, 5);
  Call(F_MoveRandom, filling, {Real(0), Real(0)});
  EXPECT_EQ(filling->x, 0.0f);
  EXPECT_EQ(filling->y, 0.0f);
  // Every position is under the wall: the instance stays.
  Add(kWall, -50, -50);
  // The wall spans -50 to 750 by -50 to 650 and so covers the whole room. The odd coordinates 17
  // and 19 make any move away from the start visible.
  CInstance* small = Add(3, 17, 19);
  Call(F_MoveRandom, small, {Real(0), Real(0)});
  EXPECT_EQ(small->x, 17.0f);
  EXPECT_EQ(small->y, 19.0f);
}

TEST_F(MovementTest, MoveRandomTakesRangesWiderThanHalfTheIntegers) {
  // A centred sprite scaled so far that xmin is about +8e18 and xmax about
  // -8e18: the range (1.6e19) fits only as an unsigned number.
  const int32_t centred = world_->AddSprite(64, 16);
  // Puts the origin in the middle, so half the width lies left of x and the lower bound of the
  // range grows with the scale.
  Sprite_Get(centred)->xoffset = 32;
  world_->AddObject(kMover, centred);
  world_->Finish();
  Random_SetSeed(3);
  CInstance* mover = Add(kMover, 0, 0);
  // Half the width becomes 32 * 2.5e17 = 8e18, which fits a signed 64-bit integer, but the full
  // 1.6e19 is above 2^63 and below 2^64. Near 8e18 neighbouring floats are about 5.5e11 apart,
  // hence the wide tolerance on x below.
  mover->SetImageXScale(2.5e17f);
  Call(F_MoveRandom, mover, {Real(0), Real(0)});
  // From the lower bound xmin plus less than 2^32.
  EXPECT_NEAR(mover->x, 8e18, 1e12);
  // The vertical scale is untouched, so y still has its ordinary range of 0 to 464.
  EXPECT_GE(mover->y, 0.0f);
  EXPECT_LE(mover->y, 480.0f - 16.0f);
}

// ---- Motion --------------------------------------------------------------------------

TEST_F(MovementTest, MotionSetMotionAddAndMoveTowardsPoint) {
  MakeObjects();
  struct Case {
    const char* name;
    Builtin f;
    std::vector<double> args;
    // The add case builds on these. The set and towards cases must replace them, which is why some
    // start with a motion unlike the result.
    float start_h, start_v;
    float want_h, want_v, want_speed, want_direction;
  };
  // Up is negative vspeed, so 90 degrees at 5 gives (0, -5). Adding (0, -4) to (3, 0) gives length
  // 5 at atan2(4, 3) = 53.13 degrees. From (100, 100) to (130, 140) is (30, 40), length 50, so
  // speed 5 gives (3, 4) and direction 360 - 53.13 = 306.87. At speed 0 the direction is still
  // stored although both components are 0.
  const Case cases[] = {
      {"set up", F_MotionSet, {90, 5}, 1, 1, 0, -5, 5, 90},
      {"set wraps negative", F_MotionSet, {-90, 2}, 0, 0, 0, 2, 2, 270},
      {"set wraps above 360", F_MotionSet, {450, 3}, 0, 0, 0, -3, 3, 90},
      {"set keeps direction at speed 0", F_MotionSet, {180, 0}, 3, 0, 0, 0, 0, 180},
      {"add to motion", F_MotionAdd, {90, 4}, 3, 0, 3, -4, 5, 53.130104f},
      {"towards a point", F_MoveTowardsPoint, {130, 140, 5}, 9, 9, 3, 4, 5, 306.8699f},
      {"towards a point at speed 0", F_MoveTowardsPoint, {130, 100, 0}, 9, 9, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The towards cases are worked out from exactly this position.
    CInstance* mover = Add(kMover, 100, 100);
    mover->SetHSpeed(c.start_h);
    mover->SetVSpeed(c.start_v);
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(Real(a));
    Call(c.f, mover, args);
    EXPECT_NEAR(mover->hspeed, c.want_h, 1e-4) << c.name;
    EXPECT_NEAR(mover->vspeed, c.want_v, 1e-4) << c.name;
    EXPECT_NEAR(mover->speed, c.want_speed, 1e-4) << c.name;
    EXPECT_NEAR(mover->direction, c.want_direction, 1e-3) << c.name;
  }
}

// ---- Distances -----------------------------------------------------------------------

TEST_F(MovementTest, DistanceToPointMeasuresToTheBox) {
  MakeObjects();
  CInstance* mover = Add(kMover, 10, 10);  // box 10 .. 26
  // Inside the box or on its edge the distance is 0. Outside it is the straight line to the
  // nearest edge or corner: (30, 29) is 4 right of and 3 below the corner (26, 26), which gives 5,
  // and (18, 46) lies straight below the box, 46 - 26 = 20 away.
  const struct {
    double x, y, want;
  } cases[] = {{15, 20, 0}, {10, 26, 0}, {0, 10, 10}, {30, 29, 5}, {7, 6, 5}, {18, 46, 20}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Call(F_DistanceToPoint, mover, {Real(c.x), Real(c.y)}).val, c.want) << c.x << "," << c.y;
  }
}

TEST_F(MovementTest, DistanceToObjectTakesTheNearestLiveOtherInstance) {
  MakeObjects();
  CInstance* mover = Add(kMover, 0, 0);
  auto distance = [&](int32_t target) { return Call(F_DistanceToObject, mover, {Real(target)}).val; };
  // 1000000 is the answer when nothing counts, so scripts receive a large distance and not an
  // error.
  EXPECT_EQ(distance(kMover), 1000000.0) << "the caller alone never counts";
  EXPECT_EQ(distance(kWall), 1000000.0) << "no instance";
  EXPECT_EQ(distance(-4), 1000000.0);
  // Gaps are measured between box edges: 66 - 16 = 50 here and 46 - 16 = 30 for the next one.
  CInstance* far = Add(kWall, 66, 0);   // 50 to the right
  CInstance* near = Add(kWall, 0, 46);  // 30 below
  EXPECT_EQ(distance(kWall), 30.0);
  // An instance id selects that one instance, even though another wall is nearer.
  EXPECT_EQ(distance(far->m_id), 50.0);
  // -3 takes every object into account, again without the caller, so the nearer wall wins.
  EXPECT_EQ(distance(-3), 30.0);
  near->Deactivate();
  EXPECT_EQ(distance(kWall), 50.0) << "deactivated instances do not count";
  Add(kMover, 3, 4);  // overlapping
  EXPECT_EQ(distance(kMover), 0.0);
  EXPECT_EQ(distance(-1), 1000000.0) << "self";
  // The helper below the built-in gives the same far value for a missing instance.
  EXPECT_EQ(Instance_BBoxDistance(nullptr, mover), 1000000.0f);
}

// ---- Paths ---------------------------------------------------------------------------

bool g_speedThrows = false;

TEST_F(MovementTest, PathStartChecksItsPathAndPathEndStops) {
  MakeObjects();
  CInstance* mover = Add(kMover, 5, 6);
  const int32_t path = Path_Add();
  Path_Get(path)->AddPoint(100, 100, 100);
  Path_Get(path)->AddPoint(200, 100, 100);
  RValue path_ref;
  RValue_SetRef(&path_ref, 0x01000005u, path);

  // The arguments are path, speed, end action and absolute. A typed path reference is used here
  // and a plain number further down; both have to be accepted.
  Call(F_PathStart, mover, {path_ref, Real(3), Real(1), Bool(false)});
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(mover->GetPathIndex(), path);
  EXPECT_EQ(mover->GetPathSpeed(), 3.0f);
  EXPECT_EQ(mover->GetPathEndAction(), 1);
  EXPECT_EQ(mover->x, 5.0f) << "relative: the instance stays";
  // A relative path is followed from where the instance stood at the start, so that position is
  // kept as the origin.
  EXPECT_EQ(mover->GetPathOriginX(), 5.0f);
  Call(F_PathEnd, mover, {});
  EXPECT_EQ(mover->GetPathIndex(), -1);

  Call(F_PathStart, mover, {Real(path), Real(2), Real(0), Bool(true)});
  // The first point of the path is (100, 100), so an absolute start moves the instance there at
  // once.
  EXPECT_EQ(mover->x, 100.0f) << "absolute: onto the path";

  RValue sprite_ref;
  RValue_SetRef(&sprite_ref, 0x01000001u, 0);
  Call(F_PathStart, mover, {sprite_ref, Real(2), Real(0), Bool(true)});
  // Two messages come from one call: the wrong kind of reference is reported and yields index -1,
  // which the range check then reports too. ASSERT is needed because the next lines index into the
  // list.
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_NE(Errors()[0].find("incorrect type (sprite) expecting a path"), std::string::npos) << Errors()[0];
  EXPECT_NE(Errors()[1].find("argument 1 invalid reference to (path) - requested -1 max is 1"), std::string::npos)
      << Errors()[1];
  // The path started just before was still set, so a refused start also drops the path the
  // instance was on.
  EXPECT_EQ(mover->GetPathIndex(), -1);

  // Emptied so that the count below covers the next call alone; the plain number 7 has no type to
  // complain about and gives the range message only.
  Errors().clear();
  Call(F_PathStart, mover, {Real(7), Real(2), Real(0), Bool(true)});
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("requested 7 max is 1"), std::string::npos) << Errors()[0];
  EXPECT_EQ(mover->GetPathIndex(), -1);
}

// path_start's speed is a struct whose valueOf throws to a handler outside:
// the path does not start; one that gives its number starts it.
void ThrowingSpeed(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Stands in for a real throw: the flag says that a handler further out will take the exception.
  // A usable number is returned either way, so path_start has to look at the flag and cannot rely
  // on a bad result.
  if (g_speedThrows) vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 4);
}

TEST_F(MovementTest, PathStartWhoseSpeedThrowsStartsNothing) {
  Variable_InitTables(0, 0);
  // The name has to be in the variable tables before a struct with a valueOf member is built from
  // it.
  Variable_FindOrAddName("valueOf");
  MakeObjects();
  CInstance* mover = Add(kMover, 5, 6);
  const int32_t path = Path_Add();
  Path_Get(path)->AddPoint(100, 100, 100);
  Path_Get(path)->AddPoint(200, 100, 100);
  // The throwing round comes first, while the instance is still at (5, 6) with no path. After the
  // other round it would stand at 100 and the check for 5 could not hold.
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws);
    g_speedThrows = throws;
    Call(F_PathStart, mover, {Real(path), StructWithValueOf(ThrowingSpeed), Real(0), Bool(true)});
    g_speedThrows = false;
    // Clears the pending exception, which would otherwise carry over into the next round.
    Exception_ResetState();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(mover->GetPathIndex(), throws ? -1 : path);
    EXPECT_EQ(mover->x, throws ? 5.0f : 100.0f);
  }
  // The fixture's teardown does not cover the variable tables set up at the top, so this test
  // releases them itself.
  Value_ResetLinks();
  Variable_FreeTables();
}

// ---- Refusals and argument counts -------------------------------------------------------

TEST_F(MovementTest, MoversRefuseASelfThatIsNoInstance) {
  MakeObjects();
  RValue plain;
  RValue_NewStruct(&plain);
  const struct {
    Builtin f;
    // The count each built-in is normally called with, so that the refusal is due to self and not
    // to missing arguments.
    int32_t argc;
    const char* message;
  } cases[] = {
      {F_MoveContactSolid, 2, "current self is not an instance"},
      {F_MoveContactAll, 2, "current self is not an instance"},
      {F_MoveOutsideSolid, 2, "current self is not an instance"},
      {F_MoveOutsideAll, 2, "current self is not an instance"},
      {F_MoveBounceSolid, 1, "current self is not an instance"},
      {F_MoveBounceAll, 1, "current self is not an instance"},
      {F_MoveSnap, 2, "current self is not an instance"},
      {F_MoveAndCollide, 3, "Error:: move_and_collide::current self is not an instance"},
      {F_PathStart, 4, "path_start :: function cannot be called from outside the scope of an instance"},
      {F_PathEnd, 0, "path_end :: function cannot be called from outside the scope of an instance"},
  };
  // Two kinds of wrong self: none at all, and a struct that is an object but no instance. The cast
  // gives both list entries the same type, without which the loop's list type could not be
  // deduced.
  for (CScriptObject* self : {static_cast<CScriptObject*>(nullptr), plain.pObj}) {
    for (const auto& c : cases) {
      Errors().clear();
      Call(c.f, self, std::vector<RValue>(c.argc, Real(1)));
      // Exactly one message also shows that the handler returned after refusing and did not go on
      // to report something else.
      ASSERT_EQ(Errors().size(), 1u) << c.message;
      EXPECT_EQ(Errors()[0], c.message);
    }
  }
}

TEST_F(MovementTest, EveryHandlerReadsOnlyThePassedArguments) {
  MakeObjects();
  const Builtin handlers[] = {
      F_MoveRandom,      F_PlaceSnapped,    F_MoveSnap,        F_MoveTowardsPoint, F_MoveContactSolid, F_MoveContactAll,
      F_MoveOutsideSolid, F_MoveOutsideAll, F_MoveAndCollide,  F_MoveBounceSolid,  F_MoveBounceAll,    F_MoveWrap,
      F_MotionSet,       F_MotionAdd,       F_DistanceToPoint, F_DistanceToObject, F_PathStart,        F_PathEnd,
  };
  // These counts fall short of what several handlers take, such as 4 for path_start and 3 for
  // move_wrap. There are no expectations on the result; the test passes if no call reads out of
  // bounds.
  for (int32_t argc = 0; argc <= 2; ++argc) {
    for (Builtin f : handlers) {
      // A new instance for each call, so no handler starts from a position, motion or path left by
      // the one before.
      CInstance* mover = Add(kMover, 20, 20);
      // The address checker catches any read past the heap copy of argc
      // arguments (and a null pointer when argc is 0).
      Call(f, mover, std::vector<RValue>(argc, Real(1)));
    }
  }
}

}  // namespace
}  // namespace movement_builtins_test
