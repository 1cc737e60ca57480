// move_and_collide: the side step at 45 degrees when the way ahead is
// blocked, wider side steps and their cost in distance, a given side
// direction, the limits per axis (read only in pairs), the early exits, the
// self / other / noone targets, and the result listing each instance met
// once in the order first met.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/ref_array.h"
#include "world/movement_test_support.h"

namespace move_and_collide_test {
namespace {

using movement_test::Errors;
using movement_test::kBlock;
using movement_test::kMover;
using movement_test::kWall;
using movement_test::MovementTest;

constexpr int32_t kSmall = 3;  // a 4 x 4 block
constexpr float kDiagonal = 2.5f * 0.70710677f;  // one 2.5-pixel step at 45 degrees, per axis

struct Obstacle {
  int32_t object;
  float x, y;
};

struct CollideCase {
  const char* name;
  float start_x, start_y;
  std::vector<Obstacle> obstacles;
  std::vector<RValue> args;  // exactly the arguments passed
  bool other_is_first_obstacle;
  float want_x, want_y;
  std::vector<int32_t> want_met;  // indices into obstacles, in result order
};

RValue Undef() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

class MoveAndCollideTest : public MovementTest, public ::testing::WithParamInterface<CollideCase> {
 protected:
  void SetUp() override {
    MovementTest::SetUp();
    const int32_t small = world_->AddSprite(4, 4);
    world_->AddObject(kMover, box_);
    world_->AddObject(kWall, box_, true);
    world_->AddObject(kBlock, box_);
    world_->AddObject(kSmall, small);
    world_->Finish();
  }
};

int64_t HandleOf(const CInstance* instance) {
  return static_cast<int64_t>((uint64_t{0x04000001u} << 32) | static_cast<uint32_t>(instance->m_id));
}

TEST_P(MoveAndCollideTest, MovesAndListsWhatItMet) {
  const CollideCase& c = GetParam();
  CInstance* mover = Add(kMover, c.start_x, c.start_y);
  std::vector<CInstance*> obstacles;
  for (const Obstacle& o : c.obstacles) obstacles.push_back(Add(o.object, o.x, o.y));
  CScriptObject* other = c.other_is_first_obstacle ? obstacles.at(0) : nullptr;

  RValue result = Call(F_MoveAndCollide, mover, c.args, other);

  EXPECT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_NEAR(mover->x, c.want_x, 1e-4);
  EXPECT_NEAR(mover->y, c.want_y, 1e-4);
  ASSERT_EQ(RValue_GetKind(result), VALUE_ARRAY);
  RefArray* met = result.pRefArray;
  ASSERT_EQ(Array_Length(met), static_cast<int32_t>(c.want_met.size()));
  for (size_t n = 0; n < c.want_met.size(); ++n) {
    const RValue* e = Array_ElementAt(met, static_cast<int32_t>(n));
    EXPECT_EQ(RValue_GetKind(e), VALUE_REF);
    EXPECT_EQ(e->v64, HandleOf(obstacles.at(c.want_met[n]))) << "element " << n;
  }
}

const float k = kDiagonal;

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveAndCollideTest,
    ::testing::Values(
        CollideCase{"FreeWayMovesTheWholeDistance", 0, 0, {}, {Real(10), Real(-4), Real(kBlock)}, false, 10, -4, {}},
        // Blocked ahead, free up-right: 2.5 pixels at 45 degrees in the first
        // iteration, then the remaining 7.5 straight on.
        CollideCase{"BlockedAheadStepsUpRight", 0, 0, {{kSmall, 17, 14}}, {Real(10), Real(0), Real(kSmall)}, false,
                    k + 7.5f, -k, {0}},
        // The first iteration needs the wider side step (j = 2, costing 5
        // of the 10), two more move 2.5 each straight on; the block is met
        // three times and listed once.
        CollideCase{"AWiderSideStepCostsItsWidth", 0, 0, {{kSmall, 17, 12}}, {Real(10), Real(0), Real(kSmall)}, false,
                    k + 5.0f, -2 * k, {0}},
        // Towards the block's side only: never up-right, so it stays.
        CollideCase{"ASideDirectionIsTheOnlySideTried", 0, 0, {{kSmall, 17, 14}},
                    {Real(10), Real(0), Real(kSmall), Undef(), Real(0), Real(3)}, false, 0, 0, {0}},
        // One iteration of 10: ahead, up-right and down-right each meet
        // another block.
        CollideCase{"EveryBlockedTryAddsWhatItMetInOrder", 0, 0, {{kSmall, 24, 10}, {kSmall, 10, -6}, {kSmall, 10, 20}},
                    {Real(10), Real(0), Real(kSmall), Real(1)}, false, 0, 0, {0, 1, 2}},
        CollideCase{"AnUndefinedIterationCountIsFour", 0, 0, {{kSmall, 17, 14}},
                    {Real(10), Real(0), Real(kSmall), Undef()}, false, k + 7.5f, -k, {0}},
        CollideCase{"AlreadyOverlappingDoesNotMove", 10, 0, {{kBlock, 18, 0}}, {Real(10), Real(0), Real(kBlock)},
                    false, 10, 0, {}},
        CollideCase{"NoMotionEndsAtOnce", 0, 0, {}, {Real(0.000001), Real(0), Real(kBlock)}, false, 0, 0, {}},
        CollideCase{"ZeroIterationsEndAtOnce", 0, 0, {}, {Real(10), Real(0), Real(kBlock), Real(0)}, false, 0, 0, {}},
        CollideCase{"NooneEndsAtOnce", 0, 0, {}, {Real(10), Real(0), Real(-4)}, false, 0, 0, {}},
        CollideCase{"SelfNeverMeetsItself", 0, 0, {{kBlock, 18, 0}}, {Real(10), Real(0), Real(-1)}, false, 10, 0, {}},
        CollideCase{"OtherBecomesItsId", 0, 0, {{kSmall, 17, 14}, {kSmall, 300, 0}}, {Real(10), Real(0), Real(-2)},
                    true, k + 7.5f, -k, {0}},
        CollideCase{"SevenArgumentsReadNoLimit", 0, 0, {},
                    {Real(10), Real(0), Real(kWall), Real(4), Real(0), Real(0), Real(2)}, false, 10, 0, {}},
        CollideCase{"EightArgumentsLimitEachAxis", 0, 0, {},
                    {Real(10), Real(6), Real(kWall), Real(4), Real(0), Real(0), Real(2), Real(-1)}, false, 2, 6, {}},
        CollideCase{"AnUndefinedLimitIsOff", 0, 0, {},
                    {Real(10), Real(6), Real(kWall), Real(4), Real(0), Real(0), Undef(), Real(1)}, false, 10, 1, {}}),
    [](const ::testing::TestParamInfo<CollideCase>& info) { return std::string(info.param.name); });

TEST_F(MovementTest, MoveAndCollideOfANonInstanceLeavesTheResultAlone) {
  MakeObjects();
  RValue result = Call(F_MoveAndCollide, nullptr, {Real(1), Real(1), Real(kWall)});
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
  ASSERT_EQ(Errors().size(), 1u);
}

}  // namespace
}  // namespace move_and_collide_test
