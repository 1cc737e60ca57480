// Instances on paths: the start (relative, absolute, bad paths and scales),
// the per-step advance with its four end actions, path speed 0, point speed
// 0, scale and orientation, and the motion left behind (direction only).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "world/instance.h"
#include "world/path.h"

namespace path_follow_test {
namespace {

// Each test gets a reset world and one bare instance at (0, 0), which no room drives. A test adds
// paths to the global path table, starts the instance on one by its index and calls FollowPath by
// hand, one call for one step. The outcome is then read from two places: the path record behind
// m_pPathTimeline, through State, and the instance's own x, y, direction and speeds.
class PathFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World_Reset();
    instance_ = std::make_unique<CInstance>(0.0f, 0.0f, 100001, -1, false);
  }
  void TearDown() override {
    // The instance goes first, so its destructor runs before the world is reset.
    instance_.reset();
    World_Reset();
  }

  // An open straight path through the points (speeds 100 unless given).
  static int32_t OpenPath(const std::vector<PathControlPoint>& points, bool closed = false) {
    const int32_t index = Path_Add();
    CPath* path = Path_Get(index);
    // A new path starts closed. Without this call the points (0, 0) and (100, 0) would give a
    // length of 200 instead of 100, and the step sizes expected below would be halved.
    path->SetClosed(closed);
    for (const PathControlPoint& p : points) path->AddPoint(p.x, p.y, p.speed);
    return index;
  }
  // Dereferences without a check, so call it only after a setter or StartPath has made the record.
  const PathTimelineState& State() const { return *instance_->m_pPathTimeline; }

  std::unique_ptr<CInstance> instance_;
};

TEST_F(PathFollowTest, SettersMakeTheRecordAndClampThePositions) {
  EXPECT_EQ(instance_->m_pPathTimeline, nullptr);
  // The first setter creates the record. The table is empty here, so index 42 names no path and is
  // stored all the same.
  instance_->SetPathIndex(42);
  ASSERT_NE(instance_->m_pPathTimeline, nullptr);
  EXPECT_EQ(State().pathIndex, 42) << "not validated";
  // Both positions are held to 0..1, so 1.5 becomes 1 and -0.5 becomes 0; the origins take any
  // value.
  instance_->SetPathPosition(1.5f);
  instance_->SetPathPositionPrevious(-0.5f);
  instance_->SetPathOriginX(3.0f);
  instance_->SetPathOriginY(-4.0f);
  EXPECT_EQ(State().pathPosition, 1.0f);
  EXPECT_EQ(State().pathPositionPrevious, 0.0f);
  EXPECT_EQ(State().pathXStart, 3.0f);
  EXPECT_EQ(State().pathYStart, -4.0f);
}

TEST_F(PathFollowTest, StartPathRefusesBadPathsAndNegativeScales) {
  const int32_t good = OpenPath({{0, 0, 100}, {100, 0, 100}});
  // A single point on an open path leaves no segment, hence length 0.
  const int32_t flat = OpenPath({{5, 5, 100}});  // length 0
  const int32_t gone = OpenPath({{0, 0, 100}, {10, 0, 100}});
  // The deleted path's index still lies inside the table, which makes this a different case from
  // the index beyond it.
  ASSERT_TRUE(Path_Delete(gone));
  struct Case {
    const char* label;
    int32_t path;
    float scale;
  };
  const Case cases[] = {
      {"negative index", -1, 1.0f}, {"beyond the table", 99, 1.0f}, {"empty slot", gone, 1.0f},
      {"length 0", flat, 1.0f},     {"negative scale", good, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    instance_->x = 7.0f;
    instance_->y = 8.0f;
    // A valid index is put in first, so the -1 checked below must come from StartPath refusing the
    // new path.
    instance_->SetPathIndex(good);
    // The start is absolute, which on success would move the instance onto the path; staying at
    // (7, 8) shows that nothing was applied.
    instance_->StartPath(c.path, 5.0f, c.scale, 0.0f, false, 0);
    EXPECT_EQ(State().pathIndex, -1);
    EXPECT_EQ(instance_->x, 7.0f) << "the instance does not move";
    EXPECT_EQ(instance_->y, 8.0f);
    EXPECT_FALSE(instance_->FollowPath());
  }
}

TEST_F(PathFollowTest, StartPathRelativeKeepsThePlaceAbsoluteMovesOntoThePath) {
  const int32_t path = OpenPath({{20, 30, 100}, {120, 30, 100}});
  instance_->x = 5.0f;
  instance_->y = 6.0f;
  // With true for relative the instance stays at (5, 6) and that place becomes the origin,
  // although the path's first point is (20, 30).
  instance_->StartPath(path, 4.0f, 2.0f, 45.0f, true, 3);
  EXPECT_EQ(State().pathIndex, path);
  EXPECT_EQ(State().pathSpeed, 4.0f);
  EXPECT_EQ(State().pathPosition, 0.0f);
  EXPECT_EQ(State().pathPositionPrevious, 0.0f);
  EXPECT_EQ(State().pathScale, 2.0f);
  EXPECT_EQ(State().pathOrientation, 45.0f);
  EXPECT_EQ(State().pathEndAction, 3);
  EXPECT_EQ(State().pathXStart, 5.0f);
  EXPECT_EQ(State().pathYStart, 6.0f);
  EXPECT_EQ(instance_->x, 5.0f);

  // A negative speed starts at position 1, so the absolute start lands on the last point, (120,
  // 30). The origin is still the first point, whichever end the run begins at.
  instance_->StartPath(path, -4.0f, 1.0f, 0.0f, false, 0);
  EXPECT_EQ(State().pathPosition, 1.0f) << "backwards from the end";
  EXPECT_EQ(State().pathPositionPrevious, 1.0f);
  EXPECT_EQ(instance_->x, 120.0f);
  EXPECT_EQ(instance_->y, 30.0f);
  EXPECT_EQ(State().pathXStart, 20.0f) << "the origin is the first point";
  EXPECT_EQ(State().pathYStart, 30.0f);

  instance_->StartPath(path, 4.0f, 1.0f, 0.0f, false, 0);
  EXPECT_EQ(instance_->x, 20.0f);
}

// Steps along a path of length 100 at path speed 10, scale 1.
struct StepCase {
  const char* label;
  int32_t end_action;
  // After 10 steps:
  bool ended;
  int32_t index;  // 0: still on the path, -1: ended
  // The path position, the signed path speed and the instance's x.
  float position, speed, x;
};

TEST_F(PathFollowTest, TheFourEndActionsAtTheEndOfThePath) {
  const StepCase cases[] = {
      {"stop", 0, true, -1, 1.0f, 10.0f, 100.0f},
      {"restart: back to the first point", 1, true, 0, 0.0f, 10.0f, 0.0f},
      {"continue: the origin moves on, same direction", 2, true, 0, 0.0f, 10.0f, 100.0f},
      {"reverse: stays at the end, speed turned", 3, true, 0, 1.0f, -10.0f, 100.0f},
      {"an unknown action stops at the end", 7, true, -1, 1.0f, 10.0f, 100.0f},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Emptying the table lets the path of each case take index 0 again.
    Path_FreeAll();
    const int32_t path = OpenPath({{0, 0, 100}, {100, 0, 100}});
    instance_->x = 0.0f;
    instance_->y = 0.0f;
    instance_->StartPath(path, 10.0f, 1.0f, 0.0f, true, c.end_action);
    // One step covers 10 of 100 pixels, or 0.1 of the path, so nine steps stay short of the end
    // and the tenth reaches it.
    for (int step = 1; step < 10; ++step) {
      ASSERT_FALSE(instance_->FollowPath()) << step;
      EXPECT_NEAR(State().pathPosition, 0.1f * static_cast<float>(step), 1e-5);
      EXPECT_NEAR(instance_->x, 10.0f * static_cast<float>(step), 1e-3);
    }
    EXPECT_EQ(instance_->FollowPath(), c.ended);
    // The 0 in the table only means "still on the path"; the index compared is the one OpenPath
    // returned.
    EXPECT_EQ(State().pathIndex, c.index == 0 ? path : -1);
    EXPECT_FLOAT_EQ(State().pathPosition, c.position);
    EXPECT_FLOAT_EQ(State().pathSpeed, c.speed);
    EXPECT_NEAR(instance_->x, c.x, 1e-3);
    EXPECT_EQ(instance_->speed, 0.0f) << "the path leaves no speed";
    EXPECT_EQ(instance_->hspeed, 0.0f);
    EXPECT_EQ(instance_->vspeed, 0.0f);
  }
}

TEST_F(PathFollowTest, AfterTheEndActionTheNextStepsGoOn) {
  const int32_t path = OpenPath({{0, 0, 100}, {100, 0, 100}});
  // Reverse: the steps run backwards and the start turns the speed again.
  instance_->StartPath(path, 10.0f, 1.0f, 0.0f, true, 3);
  // Ten steps reach the end, where the action turns the speed to -10 for the step that follows.
  for (int i = 0; i < 10; ++i) instance_->FollowPath();
  ASSERT_EQ(State().pathSpeed, -10.0f);
  EXPECT_FALSE(instance_->FollowPath());
  EXPECT_NEAR(State().pathPosition, 0.9f, 1e-5);
  EXPECT_NEAR(instance_->x, 90.0f, 1e-3);
  EXPECT_EQ(instance_->direction, 180.0f) << "direction shows the step";
  // The position goes from 0.9 to 0.1 in eight steps; the next one reaches 0, which counts as an
  // end for a backward run.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(instance_->FollowPath());
  EXPECT_TRUE(instance_->FollowPath()) << "the start reached";
  EXPECT_EQ(State().pathSpeed, 10.0f);
  EXPECT_NEAR(instance_->x, 0.0f, 1e-3);

  // Continue: the second run starts where the first ended.
  instance_->x = 0.0f;
  // Starting again overwrites the whole record, so the reverse action of the first part no longer
  // applies.
  instance_->StartPath(path, 10.0f, 1.0f, 0.0f, true, 2);
  for (int i = 0; i < 10; ++i) instance_->FollowPath();
  EXPECT_NEAR(State().pathXStart, 100.0f, 1e-3);
  // The eleventh step is the first of the second run: origin 100 plus 10 pixels gives 110.
  EXPECT_FALSE(instance_->FollowPath());
  EXPECT_NEAR(instance_->x, 110.0f, 1e-3);
  EXPECT_EQ(instance_->direction, 0.0f);

  // Continue backwards: the origin moves back by the whole path.
  instance_->x = 0.0f;
  instance_->StartPath(path, -10.0f, 1.0f, 0.0f, true, 2);
  EXPECT_EQ(State().pathPosition, 1.0f);
  for (int i = 0; i < 10; ++i) instance_->FollowPath();
  // The origin moves by the path's length in the direction of travel, from 0 to -100, and the
  // position returns to 1, where a backward run begins.
  EXPECT_NEAR(State().pathXStart, -100.0f, 1e-3);
  EXPECT_FLOAT_EQ(State().pathPosition, 1.0f);
}

TEST_F(PathFollowTest, PathSpeedZeroNeverMovesNorEnds) {
  const int32_t path = OpenPath({{0, 0, 100}, {100, 0, 100}});
  // Position 0 is an end of the path, yet with speed 0 no action may run there, whichever one is
  // set.
  for (int32_t action : {0, 1, 2, 3}) {
    SCOPED_TRACE(action);
    instance_->x = 0.0f;
    instance_->StartPath(path, 0.0f, 1.0f, 0.0f, true, action);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(instance_->FollowPath());
    EXPECT_EQ(State().pathPosition, 0.0f);
    EXPECT_EQ(State().pathIndex, path);
    EXPECT_EQ(instance_->x, 0.0f);
  }
  // At the far end too.
  instance_->StartPath(path, 0.0f, 1.0f, 0.0f, true, 0);
  // Set by hand after the start, because a start with speed 0 begins at position 0.
  instance_->SetPathPosition(1.0f);
  EXPECT_FALSE(instance_->FollowPath());
  EXPECT_EQ(State().pathIndex, path);
}

TEST_F(PathFollowTest, APointSpeedOfZeroHoldsTheInstanceAndAnEndReportsEveryStep) {
  // The first point has speed 0: at position 0 nothing advances, and
  // position 0 is an end while the path speed is not 0.
  const int32_t path = OpenPath({{0, 0, 0}, {100, 0, 100}});
  instance_->StartPath(path, 10.0f, 1.0f, 0.0f, true, 0);
  // The step is 10 * 0 / 100 = 0 pixels, so the position stays at 0 and the end is reported again
  // on each call.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(instance_->FollowPath()) << i;
  EXPECT_EQ(State().pathPosition, 0.0f);
  EXPECT_EQ(State().pathIndex, path) << "not at the start with a positive speed: no stop";
  EXPECT_EQ(instance_->x, 0.0f);

  // Half speed in the middle: the step is scaled by the point's speed.
  const int32_t slow = OpenPath({{0, 0, 50}, {100, 0, 50}});
  instance_->x = 0.0f;
  instance_->StartPath(slow, 10.0f, 1.0f, 0.0f, true, 0);
  instance_->FollowPath();
  // 10 * 50 / 100 = 5 pixels, which is 0.05 of the length 100.
  EXPECT_NEAR(State().pathPosition, 0.05f, 1e-6);
  EXPECT_NEAR(instance_->x, 5.0f, 1e-4);
}

TEST_F(PathFollowTest, ScaleAndOrientationTurnTheRelativePath) {
  const int32_t path = OpenPath({{0, 0, 100}, {100, 0, 100}});
  instance_->x = 10.0f;
  instance_->y = 10.0f;
  // Turning by 90 degrees points the path upwards, where y gets smaller. Scale 2 makes it 200
  // pixels long, so 10 pixels are 0.05 of it.
  instance_->StartPath(path, 10.0f, 2.0f, 90.0f, true, 0);
  // A scale of 2 halves the steps along the path (the speed is in pixels).
  float last_y = instance_->y;
  int steps = 0;
  // The limit of 100 ends the loop if the path never reports its end.
  while (instance_->FollowPath() == false && steps < 100) {
    ++steps;
    EXPECT_NEAR(instance_->x, 10.0f, 1e-3);
    EXPECT_LT(instance_->y, last_y);
    last_y = instance_->y;
  }
  // The count holds only the calls that returned false; the twentieth reaches the end and leaves
  // the loop uncounted.
  EXPECT_EQ(steps, 19) << "20 steps of 0.05";
  EXPECT_NEAR(instance_->x, 10.0f, 1e-3);
  // 10 - 200 = -190, the full scaled length above the start.
  EXPECT_NEAR(instance_->y, -190.0f, 1e-3);
  EXPECT_EQ(State().pathIndex, -1);
}

TEST_F(PathFollowTest, FollowingWithoutAPathChangesNothing) {
  EXPECT_FALSE(instance_->FollowPath()) << "no record";
  EXPECT_EQ(instance_->m_pPathTimeline, nullptr);
  const int32_t path = OpenPath({{0, 0, 100}, {100, 0, 100}});
  instance_->StartPath(path, 10.0f, 1.0f, 0.0f, true, 0);
  // A real step leaves hspeed at 0, so a surviving 3 shows that FollowPath returned before
  // touching the motion.
  instance_->hspeed = 3.0f;
  ASSERT_TRUE(Path_Delete(path));
  EXPECT_FALSE(instance_->FollowPath());
  EXPECT_EQ(instance_->hspeed, 3.0f);
  EXPECT_EQ(State().pathIndex, path) << "the index stays";
}

TEST_F(PathFollowTest, ADirectionIsLeftAndTheSpeedIsZero) {
  const int32_t path = OpenPath({{0, 0, 100}, {0, 100, 100}});
  instance_->speed = 4.0f;
  instance_->direction = 0.0f;
  // Gives the instance motion of its own before the path starts, so the zeroes at the end show
  // that it was cleared.
  instance_->ComputeHSpeedVSpeed();
  instance_->StartPath(path, 10.0f, 1.0f, 0.0f, true, 0);
  EXPECT_FALSE(instance_->FollowPath());
  EXPECT_NEAR(instance_->y, 10.0f, 1e-4);
  // The step is (0, 10). Directions count counterclockwise while y grows downwards, so this is 270
  // and not 90.
  EXPECT_EQ(instance_->direction, 270.0f) << "downwards";
  EXPECT_EQ(instance_->speed, 0.0f);
  EXPECT_EQ(instance_->hspeed, 0.0f);
  EXPECT_EQ(instance_->vspeed, 0.0f);
}

}  // namespace
}  // namespace path_follow_test
