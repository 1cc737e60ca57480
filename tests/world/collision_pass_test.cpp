// The collision-event pass over a small running room: each overlapping pair
// fires once per pass, the listed instance's event first, the solid revert
// and the re-applied motion, an instance destroyed or deactivated by an
// earlier pair's event takes part in no later pair, the pass without a tree,
// pairs without events, the pair array's growth and the pass number.
#include <gtest/gtest.h>

#include <vector>

#include "support/collision_world.h"

namespace {

using Fired = CollisionWorld::Fired;

class CollisionPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.reset();  // the old world goes before the new one takes the room
    world_ = std::make_unique<CollisionWorld>();
    box_ = world_->AddSprite(16, 16);
  }
  void TearDown() override { world_.reset(); }
  std::unique_ptr<CollisionWorld> world_;
  int32_t box_ = -1;
};

TEST_F(CollisionPassTest, PairsOfMovedInstancesFireOncePerPass) {
  world_->AddObject(0, box_);
  world_->AddObject(1, box_);
  world_->AddCollisionEvent(0, 1);
  world_->AddCollisionEvent(1, 0);
  world_->Finish();
  CInstance* a = world_->Add(0, 0, 0);
  CInstance* b = world_->Add(1, 100, 0);
  HandleCollision();
  EXPECT_TRUE(world_->fired.empty()) << "apart";
  // Both move into overlap: both are on the check list, but the pair is
  // collected once.
  CollisionWorld::Move(a, 40, 0);
  CollisionWorld::Move(b, 48, 0);
  HandleCollision();
  ASSERT_EQ(world_->fired.size(), 2u);
  const int32_t first = world_->fired[0].self;
  EXPECT_EQ(world_->fired[1].self, first == a->m_id ? b->m_id : a->m_id);
  EXPECT_EQ(world_->fired[0].other, world_->fired[1].self);
  // Standing still in overlap: the found instance was queued again, so the
  // pair fires in the next pass too.
  world_->fired.clear();
  HandleCollision();
  EXPECT_EQ(world_->fired.size(), 2u);
}

// Only the mover is on the check list: it is the listed instance of the
// pair, so its event runs before the one of the instance it found.
TEST_F(CollisionPassTest, TheListedInstancesEventRunsBeforeTheFoundOnes) {
  world_->AddObject(0, box_);
  world_->AddObject(1, box_);
  world_->AddCollisionEvent(0, 1);
  world_->AddCollisionEvent(1, 0);
  world_->Finish();
  struct Case {
    const char* name;
    bool move_first;  // which of the two moves into the other
  } cases[] = {{"the first made moves", true}, {"the second made moves", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* a = world_->Add(0, 0, 0);
    CInstance* b = world_->Add(1, 100, 0);
    HandleCollision();  // the new instances leave the check list
    world_->fired.clear();
    CInstance* mover = c.move_first ? a : b;
    CInstance* still = c.move_first ? b : a;
    CollisionWorld::Move(mover, still->x - 4, 0);
    HandleCollision();
    ASSERT_EQ(world_->fired.size(), 2u);
    EXPECT_EQ(world_->fired[0], (Fired{mover->m_id, still->m_id}));
    EXPECT_EQ(world_->fired[1], (Fired{still->m_id, mover->m_id}));
    a->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    b->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    HandleCollision();
    world_->fired.clear();
  }
}

// A solid collision moves an instance on a path back to its previous path
// position as well as to its previous place.
TEST_F(CollisionPassTest, ASolidCollisionRestoresThePreviousPathPosition) {
  world_->AddObject(0, box_);
  world_->AddObject(1, box_, /*solid=*/true);
  world_->AddCollisionEvent(0, 1);
  world_->Finish();
  CInstance* a = world_->Add(0, 0, 0);
  world_->Add(1, 20, 0);
  HandleCollision();
  a->SetPathPositionPrevious(0.25f);
  a->SetPathPosition(0.5f);
  CollisionWorld::Move(a, 8, 0);
  HandleCollision();
  ASSERT_EQ(world_->fired.size(), 1u);
  EXPECT_FLOAT_EQ(a->x, 0.0f);
  EXPECT_FLOAT_EQ(a->GetPathTimelineState()->pathPosition, 0.25f);
}

TEST_F(CollisionPassTest, AnEventOfOneSideIsEnoughAndPairsWithoutEventsAreNeverCollected) {
  world_->AddObject(0, box_);
  world_->AddObject(1, box_);
  world_->AddObject(2, box_);
  world_->AddCollisionEvent(0, 1);  // 1 has none for 0; 2 none at all
  world_->Finish();
  CInstance* a = world_->Add(0, 0, 0);
  CInstance* b = world_->Add(1, 4, 4);
  world_->Add(2, 8, 8);
  HandleCollision();
  ASSERT_EQ(world_->fired.size(), 1u);
  EXPECT_EQ(world_->fired[0], (Fired{a->m_id, b->m_id}));
  EXPECT_EQ(Collision_PairCount(), 1) << "the pairs with object 2 have no event";
}

TEST_F(CollisionPassTest, SolidCollisionsRevertOrReapplyTheMotion) {
  struct Case {
    const char* name;
    float b_x;          // the solid instance, standing still
    float a_hspeed;     // the mover's speed re-applied after the events
    float expected_x;   // where the mover ends
  } cases[] = {
      // Moving back and re-applying hspeed overlaps again: back to the
      // previous position.
      {"overlaps again", 20, 8, 0},
      // The re-applied move no longer overlaps: it stays where it got to.
      {"clear after the events", 20, -8, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();  // the old world goes before the new one takes the room
    world_ = std::make_unique<CollisionWorld>();
    box_ = world_->AddSprite(16, 16);
    world_->AddObject(0, box_);
    world_->AddObject(1, box_, /*solid=*/true);
    world_->AddCollisionEvent(0, 1);
    world_->Finish();
    CInstance* a = world_->Add(0, 0, 0);
    CInstance* b = world_->Add(1, c.b_x, 0);
    b->xprevious = b->x;
    b->yprevious = b->y;
    HandleCollision();
    a->hspeed = c.a_hspeed;
    CollisionWorld::Move(a, 8, 0);
    HandleCollision();
    ASSERT_EQ(world_->fired.size(), 1u);
    EXPECT_FLOAT_EQ(a->x, c.expected_x);
    EXPECT_FLOAT_EQ(b->x, c.b_x) << "the solid one had not moved";
  }
}

TEST_F(CollisionPassTest, AnInstanceGoneInAnEarlierPairsEventTakesPartInNoLaterPair) {
  struct Case {
    const char* name;
    uint32_t flag;
  } cases[] = {{"destroyed", INSTANCE_FLAG_DEAD}, {"deactivated", INSTANCE_FLAG_DEACTIVATED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();  // the old world goes before the new one takes the room
    world_ = std::make_unique<CollisionWorld>();
    box_ = world_->AddSprite(16, 16);
    world_->AddObject(0, box_);
    world_->AddObject(1, box_);
    CInstance* victim = nullptr;
    const uint32_t flag = c.flag;
    world_->AddCollisionEvent(0, 1, [&victim, flag](CInstance*, CInstance* other) {
      if (victim == nullptr) {
        victim = other;
        other->m_instanceFlags |= flag;
      }
    });
    world_->Finish();
    // Two listed instances of object 0 both overlap the one of object 1.
    world_->Add(1, 4, 0);
    world_->Add(0, 0, 0);
    world_->Add(0, 8, 0);
    HandleCollision();
    EXPECT_EQ(Collision_PairCount(), 2);
    EXPECT_EQ(world_->fired.size(), 1u) << "the second pair found its partner gone";
  }
}

TEST_F(CollisionPassTest, WithoutATreeNothingIsCollectedButTheCheckListIsEmptied) {
  world_->AddObject(0, box_);
  world_->AddCollisionEvent(0, 0);
  world_->Finish();
  CInstance* a = world_->Add(0, 0, 0);
  world_->Add(0, 4, 0);
  CollisionTree_Free();
  CollisionWorld::Move(a, 2, 0);
  ASSERT_NE(Collision_CheckListFirst(), nullptr) << "moving queues the check without a tree";
  ASSERT_FALSE(Collision_TreeExists());
  const int32_t pass = Collision_PassNumber();
  HandleCollision();
  EXPECT_TRUE(world_->fired.empty());
  EXPECT_EQ(Collision_CheckListFirst(), nullptr);
  EXPECT_EQ(Collision_PassNumber(), pass + 1);
}

TEST_F(CollisionPassTest, ThePairArrayGrowsToSixtyFourFirstAndIsKept) {
  world_->AddObject(0, box_);
  world_->AddCollisionEvent(0, 0);
  world_->Finish();
  // 12 instances in one spot: 66 pairs.
  for (int i = 0; i < 12; ++i) world_->Add(0, 0, 0);
  EXPECT_EQ(Collision_PairCapacity(), 0);
  HandleCollision();
  EXPECT_EQ(Collision_PairCount(), 66);
  EXPECT_EQ(Collision_PairCapacity(), 128) << "64 first, then twice that";
  EXPECT_EQ(world_->fired.size(), 132u);
  HandleCollision();
  EXPECT_EQ(Collision_PairCapacity(), 128);
}

}  // namespace

namespace {

TEST_F(CollisionPassTest, AnInstanceWithAnAnimatedPreciseMaskStaysOnTheCheckList) {
  struct Case {
    const char* name;
    int32_t collision_kind;
    int32_t frames;
    bool kept;
  } cases[] = {
      {"precise, two frames", SPRITE_COLLISION_PRECISE, 2, true},
      {"precise, one frame", SPRITE_COLLISION_PRECISE, 1, false},
      {"box, two frames", SPRITE_COLLISION_RECTANGLE, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();
    world_ = std::make_unique<CollisionWorld>();
    const int32_t sprite = world_->AddSprite(16, 16, c.frames);
    world_->Sprite(sprite)->collisionKind = c.collision_kind;
    world_->AddObject(0, sprite);
    world_->AddCollisionEvent(0, 0);
    world_->Finish();
    CInstance* a = world_->Add(0, 0, 0);
    CInstance* far = world_->Add(0, 500, 500);
    HandleCollision();
    EXPECT_EQ(Collision_OnCheckList(a), c.kept);
    EXPECT_EQ(Collision_OnCheckList(far), c.kept);
    // Standing still, it is looked at again in every pass.
    HandleCollision();
    EXPECT_EQ(Collision_OnCheckList(a), c.kept);
  }
}

}  // namespace
