// The placement tests and place_free, place_empty and place_meeting: a table
// of positions against solid, plain and inherited instances, the caller
// always put back, the list and first-hit forms of Command_InstancePlace
// against a brute-force scan over both the tree and the list walk, the
// rollback list walk, tilemap and array targets, and the error paths.
#include "support/value_makers.h"
#include "world/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "value/ref_array.h"
#include "world/event_lists.h"
#include "world/instance_command_support.h"
#include "world/instance_query_builtins.h"
#include "world/placement_builtins.h"
#include "world/shape_tests.h"

namespace placement_test {
namespace {

using world_test::Errors;
using world_test::InstanceWorldTest;


// The values are the object indices themselves and run without gaps from 0. No instance of kUnused
// is placed, so as a target it meets nothing.
enum : int32_t { kWall = 0, kCrate = 1, kMover = 2, kWallChild = 3, kUnused = 4 };

// Places the caller and four targets 100 apart in a row. With boxes 16 wide none overlap at rest,
// so moving the caller to one target's x tests that target alone.
class PlacementTest : public InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    Object_Create(kWall, "wall")->SetSolid(true);
    Object_Create(kCrate, "crate");
    Object_Create(kMover, "mover")->SetSolid(true);
    Object_Create(kWallChild, "wall_child", kWall);
    Object_Create(kUnused, "unused");
    // Runs up to and including kUnused, which therefore has to stay the last index.
    for (int32_t i = 0; i <= kUnused; ++i) Object_FindByIndex(i)->m_spriteIndex = 0;
    Object_ResolveInheritance();
    // Cleared after the inheritance is resolved, so that this value is the one that stands. The
    // child then matches its parent kWall as a target but does not block place_free.
    Object_FindByIndex(kWallChild)->SetSolid(false);
    ObjectLists_Build();
    // Every sprite box is 16 x 16 from the instance's position.
    self_ = Place(kMover, 0, 0);
    wall_ = Place(kWall, 100, 0);
    crate_ = Place(kCrate, 200, 0);
    child_ = Place(kWallChild, 300, 0);
    twin_ = Place(kMover, 400, 0);
  }

  // Calls a builtin with a null other instance and returns the numeric result. The arguments are a
  // copy, so a test that needs the other instance or a written-back argument has to call the
  // builtin itself.
  double Call(void (*f)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*), std::vector<RValue> args,
              CScriptObject* self) {
    RValue result;
    f(&result, self, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result.val;
  }
  // Builds the value Command_PlaceTarget returns for a hit: 0x04000001 in the upper 32 bits and
  // the id in the lower. Id 100001 gives 0x04000001000186A1. The id must not be negative, or its
  // sign extension would overwrite the upper half.
  static int64_t Handle(const CInstance* i) { return (int64_t{0x04000001} << 32) | i->m_id; }

  CInstance* self_ = nullptr;
  CInstance* wall_ = nullptr;
  CInstance* crate_ = nullptr;
  CInstance* child_ = nullptr;
  CInstance* twin_ = nullptr;
};

TEST_F(PlacementTest, FreeEmptyAndMeetingAtEachPosition) {
  // One row per x position; y is 4 throughout, so the caller's box still overlaps the row by 12 of
  // its 16 units. A row with kUnused as its target expects to meet nothing.
  struct Case {
    const char* what;
    float x;
    double free, empty;
    int32_t meets;  // a target that place_meeting finds there
    int32_t misses;  // one it does not
  } cases[] = {
      {"where it stands", 0, 1, 1, kUnused, -3},
      {"on the wall", 100, 0, 0, kWall, kCrate},
      {"half over the wall", 92, 0, 0, -3, kMover},
      {"touching the wall's right edge", 116, 1, 1, kUnused, kWall},
      {"touching the wall's left edge", 84, 1, 1, kUnused, -3},
      {"on the crate (not solid)", 200, 1, 0, kCrate, kWall},
      {"on the wall's child: the parent matches", 300, 1, 0, kWall, kCrate},
      {"on the wall's child by its own object", 300, 1, 0, kWallChild, kMover},
      {"on its twin (same object, solid)", 400, 0, 0, kMover, kWall},
      {"on its twin by id", 408, 0, 0, twin_->m_id, wall_->m_id},
      {"on its twin, self never matches", 400, 0, 0, -3, -1},
  };
  const InstanceBBox home = self_->GetBoundingBox();
  // The wall covers 100 to 116. At 92 the caller reaches 108 and overlaps it by 8; at 84 it ends
  // where the wall begins and at 116 it begins where the wall ends, and neither counts as a
  // meeting.
  for (const Case& c : cases) {
    EXPECT_EQ(Call(F_PlaceFree, {Real(c.x), Real(4)}, self_), c.free) << c.what;
    EXPECT_EQ(Call(F_PlaceEmpty, {Real(c.x), Real(4)}, self_), c.empty) << c.what;
    // Gives 1 for each row except those with kUnused, where it gives 0.
    EXPECT_EQ(Call(F_PlaceMeeting, {Real(c.x), Real(4), Real(c.meets)}, self_), 1 - (c.meets == kUnused)) << c.what;
    EXPECT_EQ(Call(F_PlaceMeeting, {Real(c.x), Real(4), Real(c.misses)}, self_), 0) << c.what;
    // With a third argument place_empty looks only for that target, so its answer is the opposite
    // of place_meeting's.
    EXPECT_EQ(Call(F_PlaceEmpty, {Real(c.x), Real(4), Real(c.meets)}, self_), c.meets == kUnused) << c.what;
    // The caller is back where it was, box included.
    EXPECT_EQ(self_->x, 0.0f);
    EXPECT_EQ(self_->y, 0.0f);
    const InstanceBBox box = self_->GetBoundingBox();
    EXPECT_EQ(box.left, home.left);
    EXPECT_EQ(box.right, home.right);
    EXPECT_EQ(box.top, home.top);
    EXPECT_EQ(box.bottom, home.bottom);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PlacementTest, NonFiniteAndHugePositionsPutTheCallerBack) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  // Besides NaN and infinity these are finite doubles that do not fit narrower types: 1e300 is
  // beyond the range of float, and 2147483648 is one more than the largest int32_t.
  const double positions[][2] = {
      {nan, 4}, {4, nan}, {nan, nan}, {inf, 4}, {-inf, -inf}, {1e300, 4}, {-1e300, 1e300},
      {2147483648.0, 4}, {9007199254740992.0, -9007199254740992.0},
  };
  // The caller also precise and hugely scaled, so that the pair tests walk
  // its mask.
  CSprite* precise = TestSprite_At(1, 4, 4);
  precise->collisionKind = SPRITE_COLLISION_PRECISE;
  // Only two opposite corners are solid, so overlapping boxes alone do not settle a hit.
  TestSprite_Paint(precise, {{"#...", "....", "....", "...#"}});
  CInstance* scaled = Place(kMover, 500, 500);
  scaled->SetSpriteIndex(1);
  scaled->SetImageXScale(1e30f);
  scaled->SetImageYScale(-1e30f);
  for (CInstance* self : {self_, scaled}) {
    const float x = self->x, y = self->y;
    // Taken after the scaling, so for the second caller this is the huge, vertically flipped box.
    const InstanceBBox home = self->GetBoundingBox();
    for (const auto& p : positions) {
      const std::string what = std::to_string(p[0]) + ", " + std::to_string(p[1]);
      // The answers at such positions are not checked; what counts is that each call restores the
      // caller and logs no error.
      Call(F_PlaceFree, {Real(p[0]), Real(p[1])}, self);
      Call(F_PlaceEmpty, {Real(p[0]), Real(p[1])}, self);
      Call(F_PlaceMeeting, {Real(p[0]), Real(p[1]), Real(-3)}, self);
      Call(F_InstancePlace, {Real(p[0]), Real(p[1]), Real(-3)}, self);
      // NaN never equals anything, itself included, so a NaN left behind in the position fails
      // here too.
      EXPECT_EQ(self->x, x) << what;
      EXPECT_EQ(self->y, y) << what;
      const InstanceBBox box = self->GetBoundingBox();
      EXPECT_EQ(box.left, home.left) << what;
      EXPECT_EQ(box.top, home.top) << what;
      EXPECT_EQ(box.right, home.right) << what;
      EXPECT_EQ(box.bottom, home.bottom) << what;
    }
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PlacementTest, DeadDeactivatedAndDestroyPendingInstancesAreNotMet) {
  // The flags are tried one at a time, and each is cleared again at the end of its round. The
  // check after the loop then shows that the wall blocks again, so the earlier results came from
  // the flags.
  for (uint32_t flag : {INSTANCE_FLAG_DEAD, INSTANCE_FLAG_DEACTIVATED, INSTANCE_FLAG_DESTROY_PENDING}) {
    wall_->m_instanceFlags |= flag;
    EXPECT_TRUE(Command_IsFree(self_, 100, 0)) << flag;
    EXPECT_TRUE(Command_IsEmpty(self_, 100, 0)) << flag;
    EXPECT_EQ(Command_InstancePlace(self_, 100, 0, kWall, nullptr), nullptr) << flag;
    // The same wall is looked for by id, since naming an instance directly must not get round the
    // flags.
    EXPECT_EQ(Command_InstancePlace(self_, 100, 0, wall_->m_id, nullptr), nullptr) << flag;
    wall_->m_instanceFlags &= ~flag;
  }
  EXPECT_FALSE(Command_IsFree(self_, 100, 0));
}

TEST_F(PlacementTest, PlaceMeetingTurnsSelfAndOtherIntoIds) {
  // -1 names the caller and so never meets; -2 names the other instance.
  EXPECT_EQ(Call(F_PlaceMeeting, {Real(0), Real(0), Real(-1)}, self_), 0);
  // Kept in a local array because F_PlaceMeeting replaces the -2 in it with the twin's id, which
  // is checked below.
  RValue args[] = {Real(400), Real(0), Real(-2)};
  RValue result;
  F_PlaceMeeting(&result, self_, twin_, 3, args);
  EXPECT_EQ(result.val, 1.0);
  EXPECT_EQ(args[2].val, twin_->m_id) << "written back as the id";
  // instance_place's own target form leaves -1 a number that matches nothing.
  EXPECT_EQ(Command_PlaceTarget(self_, 400, 0, Real(-1)), kPlaceNothing);
  EXPECT_EQ(Call(F_PlaceMeeting, {Real(400), Real(0)}, self_), 0) << "a missing target reads as none";
}

TEST_F(PlacementTest, ReferencesTilemapsAndArrays) {
  // An object reference and an instance reference to the same wall both give the instance's
  // handle, not the form of reference that was passed in.
  EXPECT_EQ(Command_PlaceTarget(self_, 100, 0, Ref(0x01000000u, kWall)), Handle(wall_));
  EXPECT_EQ(Command_PlaceTarget(self_, 100, 0, Ref(0x04000001u, wall_->m_id)), Handle(wall_));
  EXPECT_EQ(Command_PlaceTarget(self_, 100, 0, Ref(0x01000004u, 0)), kPlaceNothing) << "no tiles";
  EXPECT_TRUE(Errors().empty());
  // The kind 0x01000001 is 16777217 in decimal, the number in the logged message. The call still
  // goes on with the value part, 0, which is kWall.
  EXPECT_EQ(Command_PlaceTarget(self_, 100, 0, Ref(0x01000001u, kWall)), Handle(wall_))
      << "read as a number after the error";
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "Collision test being called with handle that isn't a tilemap, instance or object 16777217\n"}));

  // At 300 the tilemap and the crate meet nothing and kWallChild gives the hit. At 100 the first
  // three fail and only the last element, kWall, finds the wall, so the search must go on past
  // misses.
  RValue elements[] = {Ref(0x01000004u, 3), Real(kCrate), Real(kWallChild), Real(kWall)};
  RefArray storage{};
  // The array only points at the local elements, so both must outlive the calls below.
  storage.pElements = elements;
  storage.length = 4;
  RValue array;
  array.kind = VALUE_ARRAY;
  array.pRefArray = &storage;
  EXPECT_EQ(Command_PlaceTarget(self_, 300, 0, array), Handle(child_)) << "the first element that meets";
  EXPECT_EQ(Command_PlaceTarget(self_, 100, 0, array), Handle(wall_));
  EXPECT_EQ(Command_PlaceTarget(self_, 600, 0, array), kPlaceNothing);
}

TEST_F(PlacementTest, ACallerThatIsNotAnInstanceIsAnError) {
  EXPECT_TRUE(Command_IsFree(nullptr, 100, 0));
  EXPECT_TRUE(Command_IsEmpty(nullptr, 100, 0));
  EXPECT_EQ(Command_InstancePlace(nullptr, 100, 0, kWall, nullptr), nullptr);
  // One message for each of the three calls above. Their answers are those of an empty place.
  EXPECT_EQ(Errors(), std::vector<std::string>(3, "current self is not an instance"));
  Run_Room = nullptr;
  // Drops the three messages so that the last check covers only the calls made without a room,
  // which log nothing.
  Errors().clear();
  EXPECT_TRUE(Command_IsEmpty(self_, 100, 0)) << "no room";
  EXPECT_EQ(Command_InstancePlace(self_, 100, 0, kWall, nullptr), nullptr);
  EXPECT_TRUE(Errors().empty());
  Run_Room = &room_;
}

TEST_F(PlacementTest, NegativeObjectTargetsMatchNothing) {
  // The twin is at 400, so a target wrongly taken as matching would show up. -3 is left out
  // because it matches every object.
  for (int32_t target : {-1, -2, -4, -5, -100}) {
    EXPECT_EQ(Command_InstancePlace(self_, 400, 0, target, nullptr), nullptr) << target;
  }
}

TEST_F(PlacementTest, RollbackGamesWalkTheActiveListInOrder) {
  Rollback_GameActive = true;
  // These four answers are the same as for a game without rollback; only the way the instances are
  // found differs.
  EXPECT_FALSE(Command_IsFree(self_, 100, 0));
  EXPECT_FALSE(Command_IsFree(self_, 400, 0)) << "the twin is solid";
  EXPECT_TRUE(Command_IsFree(self_, 200, 0)) << "the crate is not";
  EXPECT_TRUE(Command_IsFree(self_, 0, 0)) << "the caller never meets itself";
  EXPECT_EQ(self_->x, 0.0f);
}

// Many instances over the room: the list form and the first-hit form of
// Command_InstancePlace against a scan that tests every live instance.
class PlacementOracleTest : public PlacementTest {
 protected:
  // Moves the caller to the position, tests it against the active list one instance at a time and
  // puts it back. It returns a set, because the order of the hits is not part of the comparison.
  std::set<CInstance*> Scan(float x, float y, int32_t target) {
    std::set<CInstance*> hits;
    const float ox = self_->x, oy = self_->y;
    self_->SetPosition(x, y);
    for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      // The caller is on the active list too and would overlap itself.
      if ((i->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0 || i == self_) continue;
      // -3 takes every instance, a number from 100000 up is an instance id, and a smaller one is
      // an object index that also matches descendants: target 0 takes walls and wall children.
      const bool of_target = target == -3 || (target >= 100000 ? i->m_id == target
                                                                : i->m_objectIndex == target ||
                                                                      (i->m_pObject && i->m_pObject->IsChildOf(target)));
      if (of_target && Collision_Instance(self_, i, true)) hits.insert(i);
    }
    self_->SetPosition(ox, oy);
    return hits;
  }
};

TEST_F(PlacementOracleTest, ListAndFirstHitAgreeWithAScan) {
  // The fixed seed repeats the same layout on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> pos(0.0f, 400.0f);
  std::vector<CInstance*> made;
  for (int n = 0; n < 300; ++n) {
    // The remainder by 4 gives 0 to 3, so any object but kUnused can come up.
    made.push_back(Place(static_cast<int32_t>(rng() % 4), pos(rng), pos(rng)));
  }
  // The same instance may be drawn twice, so at most 40 are dead.
  for (int n = 0; n < 40; ++n) made[rng() % made.size()]->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  for (int q = 0; q < 150; ++q) {
    const float x = pos(rng), y = pos(rng);
    // The last target is a random instance's id. It may be one of the dead, and then the scan
    // expects no hit.
    const int32_t targets[] = {-3, kWall, kCrate, kWallChild, made[rng() % made.size()]->m_id};
    for (int32_t target : targets) {
      const std::set<CInstance*> expected = Scan(x, y, target);
      std::vector<CInstance*> list;
      // The list form returns null even when there are hits; they are delivered in the list alone.
      EXPECT_EQ(Command_InstancePlace(self_, x, y, target, &list), nullptr);
      EXPECT_EQ(std::set<CInstance*>(list.begin(), list.end()), expected) << x << "," << y << " " << target;
      // Turning the list into a set hides duplicates, so the sizes are compared as well.
      EXPECT_EQ(list.size(), expected.size()) << "each instance once";
      CInstance* first = Command_InstancePlace(self_, x, y, target, nullptr);
      if (expected.empty()) {
        EXPECT_EQ(first, nullptr);
      } else {
        // Which hit comes first depends on the search order, so any member of the expected set
        // will do.
        EXPECT_TRUE(expected.count(first)) << x << "," << y << " " << target;
      }
      const bool solid_met = std::any_of(expected.begin(), expected.end(), [](CInstance* i) { return i->IsSolid(); });
      // Only the scan for -3 covers all instances, which both calls need: one hit makes the place
      // not empty, but only a solid one makes it not free.
      if (target == -3) {
        EXPECT_EQ(Command_IsEmpty(self_, x, y), expected.empty());
        EXPECT_EQ(Command_IsFree(self_, x, y), !solid_met);
      }
    }
    // Moving the caller between queries keeps the tree honest.
    self_->SetPosition(pos(rng), pos(rng));
  }
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace placement_test
