// The instance's accessors as tables: the flag bits with their extra
// effects, the path and timeline values without and with their record and
// plain fields.
#include <gtest/gtest.h>

#include <cmath>

#include "world/collision_tree_debug.h"
#include "world/instance_command_support.h"

namespace {

using world_test::InstanceWorldTest;

class InstanceAccessorsTest : public InstanceWorldTest {};

// Setter and getter are each checked against the raw bit as well as against each other, so a pair
// that agreed on the wrong bit would still fail.
TEST_F(InstanceAccessorsTest, FlagAccessors) {
  struct Row {
    const char* name;
    void (CInstance::*set)(bool);
    bool (CInstance::*get)() const;
    uint32_t bit;
  } rows[] = {
      {"visible", &CInstance::SetVisible, &CInstance::IsVisible, 0x10},
      {"persistent", &CInstance::SetPersistent, &CInstance::IsPersistent, 0x40},
      {"precise", &CInstance::SetPrecise, &CInstance::IsPrecise, 0x200},
      {"timeline running", &CInstance::SetTimelineRunning, &CInstance::IsTimelineRunning, 0x800},
      {"timeline loop", &CInstance::SetTimelineLoop, &CInstance::IsTimelineLoop, 0x1000},
      {"managed", &CInstance::SetManaged, &CInstance::IsManaged, 0x200000},
      {"drawn by sequence", &CInstance::SetDrawnBySequence, &CInstance::IsDrawnBySequence, 0x1000000},
      {"bbox dirty", &CInstance::SetBBoxDirty, &CInstance::IsBBoxDirty, 0x8},
      {"solid", &CInstance::SetSolid, &CInstance::IsSolid, 0x20},
  };
  CInstance i(0, nullptr);
  for (const Row& r : rows) {
    (i.*r.set)(true);
    EXPECT_TRUE(i.m_instanceFlags & r.bit) << r.name;
    EXPECT_TRUE((i.*r.get)()) << r.name;
    (i.*r.set)(false);
    EXPECT_FALSE(i.m_instanceFlags & r.bit) << r.name;
    EXPECT_FALSE((i.*r.get)()) << r.name;
  }
  // These flags are tested through their getters alone, with the word written directly. Writing
  // ~bit sets every other flag, so a getter that looks at a neighbouring bit answers true and
  // fails.
  struct Read {
    bool (CInstance::*get)() const;
    uint32_t bit;
  } reads[] = {{&CInstance::IsInCollisionTree, 0x8000},
               {&CInstance::IsInSequence, 0x20000},
               {&CInstance::IsDestroyPending, 0x100000}};
  for (const Read& r : reads) {
    i.m_instanceFlags = r.bit;
    EXPECT_TRUE((i.*r.get)()) << r.bit;
    i.m_instanceFlags = ~r.bit;
    EXPECT_FALSE((i.*r.get)()) << r.bit;
  }
  // The last read left ~0x100000 in the flags, which includes the in-tree bit 0x8000 although this
  // test inserts nothing itself. The tree is freed while i still exists, before its destructor
  // runs.
  CollisionTree_Free();
}

// Clearing solid takes the instance out of the tree unless something else keeps it there: the
// global admit-all switch or the object's own collision flag. Each of the two is tried alone, and
// the first case has neither.
TEST_F(InstanceAccessorsTest, SolidMarksTheBoxAndClearingLeavesTheTreeUnlessTheObjectKeepsIt) {
  CObjectDef* plain = Object_Create(0, "obj_plain");
  CObjectDef* colliding = Object_Create(1, "obj_colliding");
  colliding->SetCollisionFlag(true);
  struct Case {
    CObjectDef* object;
    bool all_admitted;
    bool stays;
  } cases[] = {{plain, false, false}, {plain, true, true}, {colliding, false, true}};
  for (const Case& c : cases) {
    CInstance* i = Place(c.object->m_index, 0, 0);
    Collision_SetAllObjectsAdmitted(c.all_admitted);
    // Cleared first so that the 0x28 below (solid 0x20 plus box dirty 0x8) proves SetSolid marked
    // the box, whatever state Place left it in.
    i->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
    i->SetSolid(true);
    EXPECT_EQ(i->m_instanceFlags & 0x28u, 0x28u);
    // In the tree as a solid instance would be once its box was computed.
    CollisionTreeDebug_Insert(CollisionTreeRect_FromBox(i->x, i->y, i->x, i->y), i);
    // Set by hand to match the insert above, so that SetSolid(false) starts with flag and tree in
    // agreement.
    i->m_instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    i->SetSolid(false);
    // This reads the instance's flag, not the contents of the tree.
    EXPECT_EQ(i->IsInCollisionTree(), c.stays) << c.object->m_pName << " " << c.all_admitted;
  }
  // The switch is global and the last case need not be the one that turned it on, so it is put
  // back explicitly for later tests.
  Collision_SetAllObjectsAdmitted(false);
}

TEST_F(InstanceAccessorsTest, PathAndTimelineValuesAnswerDefaultsWithoutTheRecord) {
  CInstance i(0, nullptr);
  // The lambdas capture nothing and so convert to plain function pointers, letting int and float
  // getters share one table. Taking a const instance also holds the getters to being const.
  struct Row {
    const char* name;
    double absent;
    double (*get)(const CInstance&);
  } rows[] = {
      {"path_index", -1, [](const CInstance& c) { return double(c.GetPathIndex()); }},
      {"path_position", 0, [](const CInstance& c) { return double(c.GetPathPosition()); }},
      {"path_positionprevious", 0, [](const CInstance& c) { return double(c.GetPathPositionPrevious()); }},
      {"path_speed", 0, [](const CInstance& c) { return double(c.GetPathSpeed()); }},
      {"path_scale", 1, [](const CInstance& c) { return double(c.GetPathScale()); }},
      {"path_orientation", 0, [](const CInstance& c) { return double(c.GetPathOrientation()); }},
      {"path_endaction", 0, [](const CInstance& c) { return double(c.GetPathEndAction()); }},
      {"path origin x", 0, [](const CInstance& c) { return double(c.GetPathOriginX()); }},
      {"path origin y", 0, [](const CInstance& c) { return double(c.GetPathOriginY()); }},
      {"timeline_index", -1, [](const CInstance& c) { return double(c.GetTimelineIndex()); }},
      {"timeline previous", -1, [](const CInstance& c) { return double(c.GetTimelinePositionPrevious()); }},
      {"timeline_position", -1, [](const CInstance& c) { return double(c.GetTimelinePosition()); }},
      {"timeline_speed", -1, [](const CInstance& c) { return double(c.GetTimelineSpeed()); }},
  };
  for (const Row& r : rows) EXPECT_EQ(r.get(i), r.absent) << r.name;
  EXPECT_FALSE(i.HasPathTimelineState()) << "reading creates nothing";
  EXPECT_EQ(i.GetPathTimelineState(), nullptr);
  i.SetPathSpeed(3);
  i.SetTimelinePosition(7);
  // ASSERT rather than EXPECT, because the scale check below dereferences the record and must not
  // run without one.
  ASSERT_TRUE(i.HasPathTimelineState());
  EXPECT_EQ(i.GetPathSpeed(), 3.0f);
  EXPECT_EQ(i.GetTimelinePosition(), 7.0f);
  // Compared with the record instead of the absent default of 1, so the test does not fix which
  // scale a new record starts with.
  EXPECT_EQ(i.GetPathScale(), i.GetPathTimelineState()->pathScale) << "the record's own value once it exists";
}

// The three coordinate pairs use six different numbers (3, 4, then 1, 2, then 7, 8), so a setter
// that wrote to another pair, or swapped x and y, would show.
TEST_F(InstanceAccessorsTest, PlainFieldsAndLinks) {
  Object_Create(0, "obj_a");
  CInstance* a = Place(0, 3, 4);
  CInstance* b = Place(0, 5, 6);
  a->SetXPrevious(1);
  a->SetYPrevious(2);
  a->SetXStart(7);
  a->SetYStart(8);
  a->SetFriction(0.5f);
  a->SetGravity(0.25f);
  a->SetGravityDirection(90);
  a->SetImageSpeed(2);
  a->SetImageIndexPlain(3);
  EXPECT_EQ(a->GetX(), 3.0f);
  EXPECT_EQ(a->GetY(), 4.0f);
  EXPECT_EQ(a->GetXPrevious(), 1.0f);
  EXPECT_EQ(a->GetYPrevious(), 2.0f);
  EXPECT_EQ(a->GetXStart(), 7.0f);
  EXPECT_EQ(a->GetYStart(), 8.0f);
  EXPECT_EQ(a->GetFriction(), 0.5f);
  EXPECT_EQ(a->GetGravity(), 0.25f);
  EXPECT_EQ(a->GetGravityDirection(), 90.0f);
  EXPECT_EQ(a->GetImageSpeed(), 2.0f);
  EXPECT_EQ(a->image_index, 3.0f);
  // Placing a before b is what makes b the next one: the room's list keeps placement order and
  // ends in null.
  EXPECT_EQ(a->GetNextInRoom(), b);
  EXPECT_EQ(b->GetNextInRoom(), nullptr);
  EXPECT_EQ(a->GetPhysicsObject(), nullptr);
  CInstance::SetCurrentSkeletonInstance(a);
  EXPECT_EQ(CInstance::GetCurrentSkeletonInstance(), a);
  // The current skeleton instance is static and would outlast this test, so it must not keep
  // pointing at a.
  CInstance::SetCurrentSkeletonInstance(nullptr);
}

}  // namespace

namespace {

// Runs without a fixture: the object, room and sprite are locals built directly, and none is
// looked up in the world's tables.
TEST(WorldAccessorsTest, ObjectFlagsRoomSlotsAndSpritePrecision) {
  CObjectDef object(3);
  struct Flag {
    uint32_t bit;
    bool (CObjectDef::*get)() const;
  } flags[] = {{OBJECTDEF_FLAG_SOLID, &CObjectDef::IsSolid},
               {OBJECTDEF_FLAG_VISIBLE, &CObjectDef::IsVisible},
               {OBJECTDEF_FLAG_PERSISTENT, &CObjectDef::IsPersistent}};
  for (const Flag& f : flags) {
    object.m_flags = f.bit;
    EXPECT_TRUE((object.*f.get)()) << f.bit;
    EXPECT_EQ(object.GetFlags(), f.bit);
    object.m_flags = ~f.bit;
    EXPECT_FALSE((object.*f.get)()) << f.bit;
  }

  CRoom room;
  // Both arrays have valid indices 0 to 7, so 8 is the first past the end. Out-of-range indices
  // answer null, which callers have to check for.
  for (int32_t i : {-1, 8, 100}) {
    EXPECT_EQ(room.GetView(i), nullptr) << i;
    EXPECT_EQ(room.GetBackground(i), nullptr) << i;
  }
  // Address comparison shows that the getters return the room's own slots, so writing through the
  // result changes the room.
  EXPECT_EQ(room.GetView(0), &room.m_views[0]);
  EXPECT_EQ(room.GetBackground(7), &room.m_backgrounds[7]);

  CSprite sprite;
  // Rotated boxes count as not precise: of the three kinds tried, just the precise one answers
  // true.
  for (int32_t kind : {SPRITE_COLLISION_RECTANGLE, SPRITE_COLLISION_PRECISE, SPRITE_COLLISION_ROTATED}) {
    sprite.collisionKind = kind;
    EXPECT_EQ(sprite.IsPrecise(), kind == SPRITE_COLLISION_PRECISE) << kind;
  }
}

}  // namespace
