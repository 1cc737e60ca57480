// The linear and potential-field planners: steps, the turn limit, the path
// forms with their success, failure and stall rules, and the settings.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "motion_test_support.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "world/placement.h"

namespace motion_test {
namespace {

constexpr int32_t kMover = 0;  // 16 x 16, not solid
constexpr int32_t kWall = 1;   // solid
constexpr int32_t kCrate = 2;  // 16 x 16, not solid

class MotionPlanTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    small_ = world_.AddSprite(16, 16);
    world_.AddObject(kMover, small_);
    world_.AddObject(kWall, small_, true);
    world_.AddObject(kCrate, small_);
  }
  // A wall of its own size at (x, y).
  CInstance* Wall(float x, float y, int32_t w, int32_t h) {
    CInstance* wall = world_.Add(kWall, x, y);
    wall->SetMaskIndex(world_.AddSprite(w, h));
    return wall;
  }
  CInstance* Mover(float x, float y) { return world_.Add(kMover, x, y); }
  // The smallest turn between two directions, in degrees.
  static float Turn(float from, float to) {
    const float d = std::fabs(std::fmod(to - from + 720.0f, 360.0f));
    return d > 180.0f ? 360.0f - d : d;
  }
  int32_t small_ = 0;
};

TEST_F(MotionPlanTest, PointDirectionCountsCounterClockwiseWithYDown) {
  struct Case {
    float x2, y2, degrees;
  };
  const Case cases[] = {{0, 10, 270}, {10, 0, 0}, {0, -10, 90}, {-10, 0, 180},
                        {10, -10, 45}, {10, 10, 315}, {-10, 10, 225}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(MotionPlan_PointDirection(0, 0, c.x2, c.y2), c.degrees, 1e-4) << c.x2 << "," << c.y2;
  }
}

TEST_F(MotionPlanTest, SettingsAreClampedToOne) {
  Call(F_MpPotentialSettings, {0, 0, 0, 0});
  MotionPlanSettings s = MotionPlan_Settings();
  EXPECT_EQ(s.max_rotation, 1.0f);
  EXPECT_EQ(s.rotate_step, 1.0f);
  EXPECT_EQ(s.ahead, 1.0f);
  EXPECT_FALSE(s.on_spot);
  Call(F_MpPotentialSettings, {45, 5, 2.5, 1});
  s = MotionPlan_Settings();
  EXPECT_EQ(s.max_rotation, 45.0f);
  EXPECT_EQ(s.rotate_step, 5.0f);
  EXPECT_EQ(s.ahead, 2.5f);
  EXPECT_TRUE(s.on_spot);
}

TEST_F(MotionPlanTest, LinearStepMovesStraightUnlessTheStepIsBlocked) {
  struct Case {
    const char* what;
    float gx, gy, step;
    float wall_x;  // a 16 x 16 wall there (0: none)
    double answer;
    float x, y, direction;
  };
  // The mover starts at (100, 100) facing 90.
  const Case cases[] = {
      {"on the goal", 100, 100, 4, 0, 1, 100, 100, 90},
      {"a step right", 200, 100, 4, 0, 0, 104, 100, 0},
      {"a step down", 100, 200, 5, 0, 0, 100, 105, 270},
      {"the goal within the step", 103, 100, 4, 0, 1, 103, 100, 0},
      {"the goal within the step but blocked", 103, 100, 4, 117, 1, 100, 100, 90},
      {"a blocked step short of the goal", 110, 100, 4, 117, 0, 100, 100, 90},
  };
  for (const Case& c : cases) {
    CInstance* mover = Mover(100, 100);
    mover->SetDirection(90);
    CInstance* wall = c.wall_x != 0 ? Wall(c.wall_x, 100, 16, 16) : nullptr;
    EXPECT_EQ(Call(F_MpLinearStep, {c.gx, c.gy, c.step, 0}, mover), c.answer) << c.what;
    EXPECT_EQ(mover->x, c.x) << c.what;
    EXPECT_EQ(mover->y, c.y) << c.what;
    EXPECT_NEAR(mover->direction, c.direction, 1e-4) << c.what;
    mover->SetPosition(-1000, -1000);
    if (wall != nullptr) wall->SetPosition(-2000, -2000);
  }
}

TEST_F(MotionPlanTest, ObstacleSelection) {
  CInstance* mover = Mover(0, 0);
  world_.Add(kCrate, 20, 0);  // not solid
  struct Case {
    Handler handler;
    double last;  // checkall or the object
    bool moves;
  };
  const Case cases[] = {
      {F_MpLinearStep, 0, true},            // solid instances only
      {F_MpLinearStep, 1, false},           // every instance
      {F_MpLinearStepObject, kCrate, false},
      {F_MpLinearStepObject, kWall, true},  // no wall anywhere
      {F_MpPotentialStep, 1, false},        // every direction within 30 degrees meets the crate
      {F_MpPotentialStepObject, kWall, true},
  };
  for (const Case& c : cases) {
    mover->SetPosition(0, 0);
    mover->SetDirection(0);
    Call(c.handler, {100, 0, 8, c.last}, mover);
    EXPECT_EQ(mover->x != 0.0f, c.moves) << c.last;
  }
  // Another target than all needs an instance as self; so do the steps.
  EXPECT_EQ(Call(F_MpLinearStepObject, {100, 0, 8, kCrate}, nullptr), 0);
  EXPECT_TRUE(MotionPlan_IsStepFree(nullptr, 0, 0, kCrate, true));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"current self is not an instance", "current self is not an instance"}));
}

TEST_F(MotionPlanTest, LinearPathRecordsTheStepsAndPutsTheInstanceBack) {
  CInstance* mover = Mover(0, 0);
  mover->SetDirection(123);
  const double path = Path_Add();
  EXPECT_EQ(Call(F_MpLinearPath, {path, 10, 0, 4, 0}, mover), 1);
  EXPECT_EQ(Points(static_cast<int32_t>(path)),
            (std::vector<std::pair<float, float>>{{0, 0}, {4, 0}, {8, 0}, {10, 0}}));
  EXPECT_FALSE(Path_Get(static_cast<int32_t>(path))->GetClosed());
  EXPECT_EQ(mover->x, 0.0f);
  EXPECT_FLOAT_EQ(mover->direction, 123.0f);

  // A wall from x = 30: the last free position is 12 (the box reaches 28).
  Wall(30, -50, 16, 100);
  EXPECT_EQ(Call(F_MpLinearPath, {path, 100, 0, 4, 0}, mover), 0);
  const auto points = Points(static_cast<int32_t>(path));
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.back(), (std::pair<float, float>{12, 0}));
  EXPECT_EQ(points.size(), 4u);  // 0, 4, 8, 12
  EXPECT_EQ(mover->x, 0.0f);
  EXPECT_EQ(mover->y, 0.0f);
  EXPECT_FLOAT_EQ(mover->direction, 123.0f);

  // A step size of 0 answers 0 and leaves the path; a bad path raises and
  // leaves the result alone.
  EXPECT_EQ(Call(F_MpLinearPath, {path, 100, 0, 0, 0}, mover), 0);
  EXPECT_EQ(Points(static_cast<int32_t>(path)), points);
  EXPECT_EQ(Call(F_MpLinearPathObject, {path + 1, 100, 0, 4, kWall}, mover), -999);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Trying to assign to a non-existing path."}));
}

TEST_F(MotionPlanTest, PotentialStepsNeverTurnMoreThanTheMaximumRotation) {
  // A bar across the way: the mover turns around it 30 degrees at a time at
  // most, and never stands in it.
  CInstance* mover = Mover(0, 100);
  Wall(60, 40, 16, 160);
  bool reached = false;
  for (int step = 0; step < 400 && !reached; ++step) {
    const float before = mover->direction;
    reached = Call(F_MpPotentialStep, {300, 100, 4, 0}, mover) == 1;
    EXPECT_LE(Turn(before, mover->direction), 30.0f + 1e-3f) << "step " << step;
    EXPECT_TRUE(Command_IsFree(mover, mover->x, mover->y)) << "step " << step;
  }
  EXPECT_TRUE(reached);
  EXPECT_EQ(mover->x, 300.0f);
  EXPECT_EQ(mover->y, 100.0f);
}

TEST_F(MotionPlanTest, PotentialStepWithNothingFreeTurnsOnTheSpot) {
  CInstance* mover = Mover(50, 50);
  Wall(10, 10, 100, 100);
  mover->SetDirection(350);
  EXPECT_EQ(Call(F_MpPotentialStep, {500, 50, 4, 0}, mover), 0);
  EXPECT_EQ(mover->x, 50.0f);
  EXPECT_NEAR(mover->direction, 20.0f, 1e-4);
  Call(F_MpPotentialSettings, {30, 10, 3, 0});
  EXPECT_EQ(Call(F_MpPotentialStep, {500, 50, 4, 0}, mover), 0);
  EXPECT_NEAR(mover->direction, 20.0f, 1e-4);
}

TEST_F(MotionPlanTest, PotentialPathSucceedsFailsAndStalls) {
  CInstance* mover = Mover(0, 0);
  const double path = Path_Add();
  EXPECT_EQ(Call(F_MpPotentialPath, {path, 20, 0, 8, 2, 0}, mover), 1);
  EXPECT_EQ(Points(static_cast<int32_t>(path)),
            (std::vector<std::pair<float, float>>{{0, 0}, {8, 0}, {16, 0}, {20, 0}}));
  EXPECT_EQ(mover->x, 0.0f);

  // A factor below 1 answers 0 and leaves the path.
  const auto before = Points(static_cast<int32_t>(path));
  EXPECT_EQ(Call(F_MpPotentialPath, {path, 200, 0, 8, 0.5, 0}, mover), 0);
  EXPECT_EQ(Points(static_cast<int32_t>(path)), before);

  // Walled in: every step only turns on the spot, and the run gives up once
  // 101 steps in a row added nothing to the length.
  mover->SetPosition(50, 50);
  mover->SetDirection(0);
  CInstance* box = Wall(10, 10, 100, 100);
  EXPECT_EQ(Call(F_MpPotentialPath, {path, 500, 50, 4, 10, 0}, mover), 0);
  const auto stalled = Points(static_cast<int32_t>(path));
  EXPECT_EQ(stalled.size(), 102u);  // the start and one point per step
  for (const auto& p : stalled) EXPECT_EQ(p, (std::pair<float, float>{50, 50}));
  EXPECT_EQ(mover->x, 50.0f);
  EXPECT_EQ(mover->direction, 0.0f);

  // Longer than the factor allows: a detour around a bar with factor 1.
  box->SetPosition(-2000, -2000);
  mover->SetPosition(0, 100);
  Wall(60, 40, 16, 160);
  EXPECT_EQ(Call(F_MpPotentialPath, {path, 300, 100, 4, 1, 0}, mover), 0);
  EXPECT_GT(Path_Get(static_cast<int32_t>(path))->GetLength(), 300.0f);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(MotionPlanTest, PathRunsTowardsAGoalAtInfinityOrNaNEndAtOnce) {
  // A step towards such a goal lands on NaN, which never equals the last
  // position: the run must end instead of recording points for ever.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float xgoal, ygoal;
  };
  const Case cases[] = {{nan, 0}, {0, nan}, {inf, 0}, {-inf, 40}, {nan, nan}};
  CInstance* mover = Mover(0, 0);
  mover->SetDirection(77);
  const double path = Path_Add();
  for (const Case& c : cases) {
    for (Handler handler : {F_MpLinearPath, F_MpPotentialPath}) {
      const bool linear = handler == F_MpLinearPath;
      EXPECT_EQ(linear ? Call(handler, {path, c.xgoal, c.ygoal, 4, 0}, mover)
                       : Call(handler, {path, c.xgoal, c.ygoal, 4, 2, 0}, mover),
                0)
          << (linear ? "linear " : "potential ") << c.xgoal << "," << c.ygoal;
      for (const auto& p : Points(static_cast<int32_t>(path))) {
        EXPECT_TRUE(std::isfinite(p.first) && std::isfinite(p.second))
            << "a point of the path at " << p.first << "," << p.second;
      }
      EXPECT_EQ(mover->x, 0.0f);
      EXPECT_EQ(mover->y, 0.0f);
      EXPECT_FLOAT_EQ(mover->direction, 77.0f);
    }
  }
  // From a start at NaN the run ends too and puts the instance back there.
  mover->SetPosition(nan, 0);
  EXPECT_EQ(Call(F_MpLinearPath, {path, 10, 0, 4, 0}, mover), 0);
  EXPECT_EQ(Call(F_MpPotentialPath, {path, 10, 0, 4, 2, 0}, mover), 0);
  EXPECT_TRUE(std::isnan(mover->x));
  EXPECT_TRUE(Errors().empty());
}

// What a number argument's valueOf does while a planner's path form runs,
// and the number it gives.
std::function<void()> g_planNumberAction;
double g_planNumber = 0.0;

void PlanActingNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_planNumberAction) g_planNumberAction();
  RValue_SetReal(result, g_planNumber);
}

// A number argument's valueOf deletes the path or throws to a handler
// outside: the path form plans nothing into the freed path and leaves the
// result alone; one that does neither plans the path.
TEST_F(MotionPlanTest, PathFormsWhoseNumbersDeleteThePathOrThrow) {
  Variable_InitTables(0, 0);
  Variable_FindOrAddName("valueOf");
  CInstance* mover = Mover(0, 0);
  struct Case {
    const char* what;
    Handler handler;
    std::vector<double> args;  // after the path
    size_t struct_at;
  };
  const Case cases[] = {
      {"linear", F_MpLinearPath, {10, 0, 4, 0}, 1},
      {"linear object", F_MpLinearPathObject, {10, 0, 4, kWall}, 3},
      {"potential", F_MpPotentialPath, {20, 0, 8, 2, 0}, 3},
      {"potential object", F_MpPotentialPathObject, {20, 0, 8, 2, kWall}, 0},
  };
  enum class Action { kNone, kDelete, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<int>(action)));
      const int32_t path = Path_Add();
      std::vector<RValue> args = {Real(path)};
      for (double a : c.args) args.push_back(Real(a));
      g_planNumber = c.args[c.struct_at];
      args[c.struct_at + 1] = StructWithValueOf(PlanActingNumber);
      if (action == Action::kDelete) {
        g_planNumberAction = [path] { Path_Delete(path); };
      } else if (action == Action::kThrow) {
        g_planNumberAction = [] { vm::g_exception_state.handler_found = true; };
      }
      const double answer = CallValues(c.handler, args, mover);
      g_planNumberAction = nullptr;
      Exception_ResetState();
      EXPECT_TRUE(Errors().empty());
      EXPECT_EQ(answer, action == Action::kNone ? 1 : -999);
      if (action != Action::kDelete) {
        EXPECT_EQ(Path_Get(path)->GetPointCount() > 0, action == Action::kNone);
        Path_Delete(path);
      }
      EXPECT_EQ(mover->x, 0.0f);
    }
  }
  Value_ResetLinks();
  Variable_FreeTables();
}

}  // namespace
}  // namespace motion_test
