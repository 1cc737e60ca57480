// move_and_collide: the side step at 45 degrees when the way ahead is
// blocked, wider side steps and their cost in distance, a given side
// direction, the limits per axis (read only in pairs), the early exits, the
// self / other / noone targets, and the result listing each instance met
// once in the order first met.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/struct_values.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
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

// The mover, the wall, the block and the small block.
class CollideWorldTest : public MovementTest {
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

class MoveAndCollideTest : public CollideWorldTest, public ::testing::WithParamInterface<CollideCase> {};

// With the name table, so that a struct's valueOf can be found.
class MoveAndCollideValueOfTest : public CollideWorldTest {
 protected:
  void SetUp() override {
    CollideWorldTest::SetUp();
    Variable_InitTables(0, 0);
    Variable_FindOrAddName("valueOf");
  }
  void TearDown() override {
    CollideWorldTest::TearDown();
    Value_ResetLinks();
    Variable_FreeTables();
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

int32_t g_valueOfRuns = 0;
bool g_valueOfThrows = false;

// A struct target's valueOf: the small block's object, or a throw to a
// handler outside.
void SmallBlockValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  ++g_valueOfRuns;
  if (g_valueOfThrows) vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, kSmall);
}

// A target given as a struct (alone or in an array) is read once, before
// the moves, and then moves as its number does (the way round the block tries
// the target seven times); a valueOf that throws to a handler outside ends
// the call where it stands.
TEST_F(MoveAndCollideValueOfTest, AStructTargetIsReadOnceAndAThrowEndsTheCall) {
  float row = 0.0f;  // each case on its own row, clear of the others
  for (const bool in_array : {false, true}) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::string(in_array ? "array" : "alone") + (throws ? " throws" : ""));
      row += 100.0f;
      CInstance* mover = Add(kMover, 0, row);
      CInstance* block = Add(kSmall, 17, row + 12);
      RValue target = StructWithValueOf(SmallBlockValueOf);
      if (in_array) {
        RefArray* array = Array_Create();
        Array_Push(array, &target);
        RValue_SetArray(&target, array);
      }
      g_valueOfRuns = 0;
      g_valueOfThrows = throws;
      RValue result = Call(F_MoveAndCollide, mover, {Real(10), Real(0), target});
      g_valueOfThrows = false;
      EXPECT_EQ(g_valueOfRuns, 1);
      ASSERT_EQ(RValue_GetKind(result), VALUE_ARRAY);
      if (throws) {
        EXPECT_TRUE(Exception_HandlerFound());
        Exception_ResetState();
        EXPECT_EQ(mover->x, 0.0f);
        EXPECT_EQ(mover->y, row);
        EXPECT_EQ(Array_Length(result.pRefArray), 0);
      } else {
        EXPECT_NEAR(mover->x, k + 5.0f, 1e-4);
        EXPECT_NEAR(mover->y, row - 2 * k, 1e-4);
        ASSERT_EQ(Array_Length(result.pRefArray), 1);
        EXPECT_EQ(Array_ElementAt(result.pRefArray, 0)->v64, HandleOf(block));
      }
      EXPECT_TRUE(Errors().empty());
    }
  }
}

TEST_F(MovementTest, MoveAndCollideOfANonInstanceLeavesTheResultAlone) {
  MakeObjects();
  RValue result = Call(F_MoveAndCollide, nullptr, {Real(1), Real(1), Real(kWall)});
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
  ASSERT_EQ(Errors().size(), 1u);
}

}  // namespace
}  // namespace move_and_collide_test
