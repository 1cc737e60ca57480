// Contact records and collision events: sensors, manifolds per sub-step and
// their numbering, the eight-manifold limit, fixtures removed before their
// record fires, the order of records and the flags that skip them; then the
// collision categories and their 32-bit filter.
#include <algorithm>

#include "physics_test_support.h"

namespace {

using physics_test::PhysicsTest;

// World units are metres at 0.1 a pixel. Box sizes are half sides: two boxes of 8 whose centres
// are 10 pixels apart overlap by 6.
class PhysicsContactTest : public PhysicsTest {};

// The points are asked for inside the event because the records live only within the frame;
// afterwards the contact count is back to 0.
TEST_F(PhysicsContactTest, ASensorGivesOneRecordWithoutPoints) {
  CollideRecorded(0, 1);
  BuildPairs();
  CPhysicsFixture* sensor = BoxFixture(20, 20, 0);
  sensor->m_sensor = true;
  CInstance* a = Bound(0, 100, 100, sensor);
  CInstance* b = Box(1, 105, 100, 8, 1);
  // Both start values are ones the expectations below reject, so the test also fails if the event
  // never runs.
  int32_t points = -1;
  bool found = true;
  on_collision_ = [&](CInstance* self, CInstance*) {
    points = world_->GetCollisionPointCount(self);
    float x = 0, y = 0;
    found = world_->GetCollisionPoint(self, 0, &x, &y);
  };
  Frames(1);
  ASSERT_EQ(collisions_.size(), 1u);
  EXPECT_EQ(collisions_[0], std::make_pair(a->m_id, b->m_id));
  EXPECT_EQ(points, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(world_->ContactCount(), 0) << "the stack is empty after the frame";
}

TEST_F(PhysicsContactTest, EverySubStepAddsAManifoldNumberedInOrder) {
  CollideRecorded(0, 1);
  BuildPairs();
  Box(1, 320, 400, 100, 0);
  // The lower edge starts at 291.5 + 8 = 299.5, half a pixel above the floor's top at 400 - 100 =
  // 300, so the box settles at once.
  CInstance* box = Box(0, 320, 291.5f, 8, 1);
  // Box2D stops updating the contacts of a sleeping body, and a box asleep after 60 frames would
  // give no manifolds to count.
  box->m_pPhysicsObject->m_pBody->SetSleepingAllowed(false);
  Frames(60);  // at rest
  // The world updates 60 times a second, so a room speed of 30 makes two steps a frame. A box
  // lying flat has two contact points a step, which gives 2 manifolds and 4 points.
  room_.m_speed = 30;
  std::vector<int32_t> counts;
  std::vector<std::pair<float, float>> numbered;
  on_collision_ = [&](CInstance* self, CInstance*) {
    if (self != box) return;
    counts.push_back(world_->GetCollisionPointCount(self));
    const PhysicsContactRecord* r = world_->GetCurrentContact(self);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->manifoldCount, 2);
    float x = 0, y = 0;
    // Points are numbered through the manifolds in turn: 0 and 1 belong to the first, 2 and 3 to
    // the second, and 4 is past the end.
    ASSERT_TRUE(world_->GetCollisionPoint(self, 2, &x, &y));
    // The record holds metres and the query returns pixels, hence the division by the scale.
    EXPECT_FLOAT_EQ(x, r->worldManifolds[1].points[0].x / 0.1f) << "point 2 opens the second manifold";
    EXPECT_FALSE(world_->GetCollisionPoint(self, 4, &x, &y));
  };
  collisions_.clear();
  Frames(1);
  // The handler was set after the settling frames, so one entry means one event for the frame,
  // with both steps gathered in it.
  EXPECT_EQ(counts, std::vector<int32_t>{4});
}

TEST_F(PhysicsContactTest, TheNinthManifoldIsDroppedWithAWarning) {
  CollideRecorded(0, 1);
  BuildPairs();
  Box(1, 320, 400, 100, 0);
  Box(0, 320, 291.5f, 8, 1)->m_pPhysicsObject->m_pBody->SetSleepingAllowed(false);
  Frames(60);
  world_test::ConsoleText().clear();
  world_->m_updateSpeed = 600;  // ten steps a frame
  int32_t manifolds = 0;
  on_collision_ = [&](CInstance* self, CInstance*) { manifolds = world_->GetCurrentContact(self)->manifoldCount; };
  Frames(1);
  EXPECT_EQ(manifolds, 8);
  const std::string warning = "WARNING: Too many manifolds in collision\n";
  // Ten steps offer ten manifolds: eight are kept, and the ninth and tenth each print the line
  // once.
  EXPECT_EQ(world_test::ConsoleText(), warning + warning);
}

TEST_F(PhysicsContactTest, RecordsFireLastFirstAndSkipRemovedFixturesAndDeadInstances) {
  CollideRecorded(0, 1);
  BuildPairs();
  // Three pairs side by side; their records come in creation order.
  std::vector<CInstance*> lows, highs;
  for (int32_t k = 0; k < 3; ++k) {
    lows.push_back(Box(0, 100.0f + 100 * k, 100, 8, 0));
    highs.push_back(Box(1, 100.0f + 100 * k, 110, 8, 1));
  }
  // The stack as the last step left it, bottom first.
  std::vector<int32_t> stacked;
  // The observer is a plain function pointer, so the lambda can capture nothing; it gets its
  // vector through the user pointer and the world through Run_Room. Clearing the vector at each
  // step leaves only the last step's stack.
  world_->m_stepObserver = [](void* user, float) {
    auto* out = static_cast<std::vector<int32_t>*>(user);
    out->clear();
    const CPhysicsWorld* w = Room_PhysicsWorld(Run_Room);
    for (int32_t k = 0; k < w->ContactCount(); ++k) {
      const PhysicsContactRecord* r = w->ContactAt(k);
      // Either fixture of a record may belong to object 0, so both are looked at; each record adds
      // the id of its lower-numbered object once.
      for (const b2Fixture* f : {r->fixtureA, r->fixtureB}) {
        const CInstance* i = Physics_BodyInstance(f->GetBody());
        if (i->m_objectIndex == 0) out->push_back(i->m_id);
      }
    }
  };
  // The world keeps just this pointer, so the vector must outlive every frame run while the
  // observer is set.
  world_->m_stepObserverUser = &stacked;
  std::vector<int32_t> order;
  on_collision_ = [&](CInstance* self, CInstance*) {
    if (self->m_objectIndex != 0) return;
    order.push_back(self->m_id);
    // The first record to fire removes the body fixture of another pair.
    if (order.size() == 1) {
      // The two boxes of a pair share their x, so a different x means another pair. The loop stops
      // after one removal, which leaves two of the three records able to fire.
      for (CInstance* h : highs) {
        if (h->x == self->x) continue;
        h->m_pPhysicsObject->RemoveFixture(0);
        break;
      }
    }
  };
  Frames(1);
  ASSERT_EQ(order.size(), 2u) << "the record of the removed fixture fires nothing";
  ASSERT_EQ(stacked.size(), 3u);
  EXPECT_EQ(order[0], stacked[2]) << "last record first";
  // Which pair lost its fixture depends on the stack's order, so the second event is only checked
  // to come from a different pair than the first.
  EXPECT_NE(order[1], stacked[2]);

  collisions_.clear();
  order.clear();
  on_collision_ = nullptr;
  // The pairs that still have both fixtures go on touching, so it is the flag, not a lack of
  // contacts, that keeps the list empty.
  for (CInstance* l : lows) l->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;
  Frames(1);
  EXPECT_TRUE(collisions_.empty()) << "flag 0x100000 skips the events";
  for (CInstance* l : lows) l->m_instanceFlags &= ~INSTANCE_FLAG_DESTROY_PENDING;
}

// ---- Categories --------------------------------------------------------------------

TEST_F(PhysicsContactTest, ObjectsWithACollisionEventCollideAndOthersDoNot) {
  CollideRecorded(0, 1);  // A -> B only
  Object_Create(2, "obj_plain");
  BuildPairs();
  CInstance* a = Box(0, 100, 100, 8, 1);
  CInstance* b = Box(1, 200, 100, 8, 1);
  CInstance* c = Box(2, 300, 100, 8, 1);
  const PhysicsFilter& fa = a->m_pPhysicsObject->FindBinding(0)->filter;
  const PhysicsFilter& fb = b->m_pPhysicsObject->FindBinding(0)->filter;
  const PhysicsFilter& fc = c->m_pPhysicsObject->FindBinding(0)->filter;
  EXPECT_NE(fa.mask & fb.category, 0u) << "A's mask holds B after the refilter";
  // The event was given to A alone, yet B's mask must hold A too: one event opens the pair in both
  // directions.
  EXPECT_NE(fb.mask & fa.category, 0u);
  EXPECT_TRUE(PhysicsFilter_ShouldCollide(fa, fb));
  // An object without collision events takes no category bit, which saves the 32 there are for
  // objects that need one.
  EXPECT_EQ(fc.category, 0u);
  EXPECT_EQ(fc.mask, 0u);
  EXPECT_FALSE(PhysicsFilter_ShouldCollide(fa, fc));
  EXPECT_FALSE(PhysicsFilter_ShouldCollide(fb, fc));
}

TEST_F(PhysicsContactTest, SelfPairsChildrenAndTheThirtyThirdCategory) {
  CollideRecorded(0, 0);
  Object_Create(1, "obj_parent");
  Object_Create(2, "obj_child", 1);
  CollideRecorded(1, 0);
  CollideRecorded(2, 0);
  BuildPairs();
  const int32_t self_slot = world_->GetCollisionCategory(0);
  ASSERT_GE(self_slot, 0);
  EXPECT_NE(world_->m_categories[self_slot].mask & world_->m_categories[self_slot].category, 0u)
      << "its own bit is in its mask";
  EXPECT_EQ(world_->GetCollisionCategory(2), world_->GetCollisionCategory(1))
      << "a child with as many pairs as its parent shares the parent's slot";

  // 33 objects with an event with object 40.
  CPhysicsWorld fresh(0.1f, 60);
  Object_Create(40, "obj_hub");
  for (int32_t k = 0; k < 33; ++k) {
    Object_Create(50 + k, ("obj_spoke_" + std::to_string(k)).c_str());
    CollideRecorded(50 + k, 40);
  }
  BuildPairs();
  // Spokes 50 to 80 take 31 slots and the hub the last one, so object 81, named obj_spoke_31, is
  // the first to be refused.
  for (int32_t k = 0; k < 31; ++k) EXPECT_GE(fresh.GetCollisionCategory(50 + k), 0) << k;
  EXPECT_GE(fresh.GetCollisionCategory(40), 0);
  Errors().clear();
  EXPECT_EQ(fresh.GetCollisionCategory(81), -1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0],
            "Unable to assign a collision category for object obj_spoke_31.\nConsider using parenting to reduce "
            "collision overheads where possible.");
}

TEST_F(PhysicsContactTest, ALaterBindRefiltersTheEarlierFixtures) {
  CollideRecorded(0, 1);
  BuildPairs();
  CInstance* a = Box(0, 100, 100, 8, 1);
  // This is a reference into the binding, so the later checks see the filter change in place when
  // B's first fixture is bound.
  const PhysicsFilter& fa = a->m_pPhysicsObject->FindBinding(0)->filter;
  EXPECT_EQ(fa.mask, 0u) << "no B yet";
  Box(1, 100, 110, 8, 1);
  EXPECT_NE(fa.mask, 0u);
  collisions_.clear();
  Frames(1);
  EXPECT_FALSE(collisions_.empty()) << "the overlapping pair collides";
}

// Two equal groups decide alone: 3 collides with empty masks, and -3 does not collide with
// matching ones. Groups that differ, such as -3 and 4, leave the decision to the masks.
TEST_F(PhysicsContactTest, GroupsOverrideTheMasks) {
  PhysicsFilter a, b;
  a.category = b.category = 1;
  a.mask = b.mask = 0;
  a.group = b.group = 3;
  EXPECT_TRUE(PhysicsFilter_ShouldCollide(a, b));
  a.group = b.group = -3;
  a.mask = b.mask = 1;
  EXPECT_FALSE(PhysicsFilter_ShouldCollide(a, b));
  b.group = 4;
  EXPECT_TRUE(PhysicsFilter_ShouldCollide(a, b));
  CPhysicsFixture* f = CPhysicsFixture::Create();
  Num("physics_fixture_set_collision_group", {static_cast<double>(f->m_id), 70000});
  // The group is kept in 16 bits, so 70000 wraps to 70000 - 65536 = 4464.
  EXPECT_EQ(f->m_filter.group, 4464);
}

}  // namespace
