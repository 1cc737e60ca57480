// The box mark's way from a moved instance to the collision tree: an
// instance that takes no part in collisions is passed over when it moves
// (its box flag alone records the move), and whatever makes it take part
// later (the solid flag, a query that admits its object, every object
// admitted) finds its box at the place it moved to; an instance that takes
// part but has no mask yet enters the tree at its latest place once it has
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/collision_world.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/object_def.h"

namespace {

class CollisionMarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sprite_ = world_.AddSprite(16, 16);
    world_.AddObject(kPlain, sprite_);
    world_.AddObject(kCollider, sprite_);
    world_.AddObject(kBare, -1);
    world_.AddCollisionEvent(kCollider, kCollider);
    world_.AddCollisionEvent(kBare, kCollider);
    world_.Finish();
  }
  // The instances the tree holds over (x, y, x + 15, y + 15), after the
  // dirty boxes were brought up to date (as every search does first).
  static std::vector<CInstance*> FoundAt(float x, float y) {
    Collision_UpdateDirtyBBoxes();
    std::vector<CInstance*> found;
    Collision_QueryRect(
        x, y, x + 15.0f, y + 15.0f,
        [](CInstance* instance, void* user) {
          static_cast<std::vector<CInstance*>*>(user)->push_back(instance);
          return true;
        },
        &found);
    return found;
  }
  static bool Holds(const std::vector<CInstance*>& found, const CInstance* instance) {
    return std::find(found.begin(), found.end(), instance) != found.end();
  }

  static constexpr int32_t kPlain = 0;
  static constexpr int32_t kCollider = 1;
  static constexpr int32_t kBare = 2;  // a collider without a sprite
  CollisionWorld world_;
  int32_t sprite_ = -1;
};

// A plain instance moved while it took no part: off both lists with its box
// flag set; each way of taking part afterwards finds it at the new place and
// not at the old one.
TEST_F(CollisionMarkTest, AnInstancePassedOverByItsMovesIsFoundWhereItWentOnceItTakesPart) {
  struct Case {
    const char* name;
    void (*take_part)(CInstance* instance);
  } cases[] = {
      {"the solid flag", [](CInstance* i) { i->SetSolid(true); }},
      {"a query admits its object", [](CInstance*) { ASSERT_EQ(Collision_PrepareTarget(kPlain, nullptr), 1); }},
      {"every object admitted", [](CInstance*) { ASSERT_EQ(Collision_PrepareTarget(-3, nullptr), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The admissions of the case before are let go.
    Collision_SetAllObjectsAdmitted(false);
    CollisionTree_Rebuild(true);
    CInstance* plain = world_.Add(kPlain, 0, 0);
    Collision_UpdateDirtyBBoxes();
    ASSERT_FALSE(plain->IsInCollisionTree());
    CollisionWorld::Move(plain, 400, 300);
    CollisionWorld::Move(plain, 500, 300);
    EXPECT_TRUE(plain->IsBBoxDirty());
    EXPECT_FALSE(Collision_OnDirtyList(plain)) << "passed over";
    EXPECT_FALSE(Collision_OnCheckList(plain));
    c.take_part(plain);
    const std::vector<CInstance*> there = FoundAt(500, 300);
    EXPECT_TRUE(Holds(there, plain));
    EXPECT_FALSE(Holds(FoundAt(0, 0), plain));
    EXPECT_FALSE(Holds(FoundAt(400, 300), plain));
    EXPECT_EQ(plain->bbox_left, 500.0f);
    // Taking part now, its next move goes through the list to the tree.
    CollisionWorld::Move(plain, 200, 100);
    EXPECT_TRUE(Collision_OnDirtyList(plain));
    EXPECT_FALSE(Collision_OnCheckList(plain)) << "its object has no collision event";
    EXPECT_TRUE(Holds(FoundAt(200, 100), plain));
    EXPECT_FALSE(Holds(FoundAt(500, 300), plain));
  }
}

// A solid instance that stops being solid leaves the tree; moved then, it
// is passed over, and solid again it enters at its latest place.
TEST_F(CollisionMarkTest, ASolidInstanceClearedMovedAndSolidAgainIsFoundAtItsLatestPlace) {
  CInstance* solid = world_.Add(kPlain, 0, 0);
  solid->SetSolid(true);
  CollisionWorld::Move(solid, 40, 0);
  EXPECT_TRUE(Holds(FoundAt(40, 0), solid));
  solid->SetSolid(false);
  EXPECT_FALSE(solid->IsInCollisionTree());
  CollisionWorld::Move(solid, 80, 0);
  EXPECT_FALSE(Collision_OnDirtyList(solid));
  EXPECT_TRUE(FoundAt(80, 0).empty());
  solid->SetSolid(true);
  EXPECT_TRUE(Holds(FoundAt(80, 0), solid));
  EXPECT_FALSE(Holds(FoundAt(40, 0), solid));
}

// A collider without a mask is marked and queued on every move but has no
// box to enter; given a sprite (or a mask) after its moves, it enters at the
// place it moved to.
TEST_F(CollisionMarkTest, AColliderMarkedWithoutAMaskEntersWhereItStandsOnceItHasOne) {
  struct Case {
    const char* name;
    void (*give_mask)(CInstance* instance, int32_t sprite);
  } cases[] = {
      {"a sprite", [](CInstance* i, int32_t sprite) { i->SetSpriteIndex(sprite); }},
      {"a mask", [](CInstance* i, int32_t sprite) { i->SetMaskIndex(sprite); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* bare = world_.Add(kBare, 0, 0);
    EXPECT_FALSE(bare->IsInCollisionTree());
    CollisionWorld::Move(bare, 300, 200);
    EXPECT_TRUE(Collision_OnDirtyList(bare));
    EXPECT_TRUE(Collision_OnCheckList(bare));
    EXPECT_TRUE(FoundAt(300, 200).empty());
    EXPECT_FALSE(bare->IsInCollisionTree()) << "no mask, no entry";
    CollisionWorld::Move(bare, 320, 200);
    c.give_mask(bare, sprite_);
    EXPECT_TRUE(Collision_OnDirtyList(bare));
    EXPECT_TRUE(Holds(FoundAt(320, 200), bare));
    EXPECT_EQ(bare->bbox_left, 320.0f);
  }
}

}  // namespace
