// Life cycles: a room copy's world, a world destroyed while another room
// runs, an instance destroyed in a Collision event and freed, the reset of
// the fixture and joint tables, and the id counters that never reuse.
#include "physics_test_support.h"

namespace {

using physics_test::PhysicsTest;

class PhysicsLifeTest : public PhysicsTest {};

TEST_F(PhysicsLifeTest, ACopyTakesTheSettingsButNoBodies) {
  world_->SetGravity(1, 2);
  world_->m_updateSpeed = 45;
  world_->m_iterations = 7;
  world_->m_pixelToMetreScale = 0.25f;
  world_->m_paused = true;
  Box(0, 10, 10, 4, 1);
  CPhysicsWorld copy(*world_);
  EXPECT_EQ(copy.m_pWorld->GetGravity().x, 1.0f);
  EXPECT_EQ(copy.m_pWorld->GetGravity().y, 2.0f);
  EXPECT_EQ(copy.m_updateSpeed, 45);
  EXPECT_EQ(copy.m_iterations, 7);
  EXPECT_EQ(copy.m_pixelToMetreScale, 0.25f);
  EXPECT_FALSE(copy.m_paused);
  EXPECT_EQ(copy.m_pWorld->GetBodyCount(), 0);
  for (const PhysicsCategory& c : copy.m_categories) EXPECT_EQ(c.object, -1);
}

TEST_F(PhysicsLifeTest, AWorldThatGoesTakesItsInstancesBodiesAndJoints) {
  // A second room's world, not the running one.
  CRoom other;
  CPhysicsWorld* far = Physics_CreateWorld(&other, 0.1f, 60);
  Object_Create(0, "obj_0");
  CInstance* a = Place(0, 10, 10);
  CInstance* b = Place(0, 30, 10);
  CPhysicsFixture* f = BoxFixture(4, 4, 1);
  ASSERT_EQ(far->BindFixture(f, a, 0, 0, false), 0);
  ASSERT_EQ(far->BindFixture(f, b, 0, 0, false), 0);
  const int32_t j = Physics_CreateDistanceJoint(far, a->m_pPhysicsObject, b->m_pPhysicsObject, 10, 10, 30, 10, false);
  ASSERT_GE(j, 1);
  Physics_DestroyWorld(&other);
  EXPECT_EQ(a->m_pPhysicsObject, nullptr);
  EXPECT_EQ(b->m_pPhysicsObject, nullptr);
  EXPECT_EQ(Physics_FindJoint(j), nullptr);
  EXPECT_EQ(Physics_JointCount(), 0);
  Frames(2);  // the running world is untouched
}

// A body whose joints include a gear over two of them (both revolute joints
// end on this body, so the gear has two edges here): freeing the body
// deletes the revolute joints, each of which deletes the gear first, so the
// gear's edges leave the body's list while it is gone through. Every joint
// goes once, from either end.
TEST_F(PhysicsLifeTest, ABodyUnderAGearOverTwoOfItsJointsTakesThemAll) {
  for (int freed = 0; freed < 3; ++freed) {
    SCOPED_TRACE(freed);
    CInstance* a = Box(0, 10, 10, 4, 1);
    CInstance* hub = Box(0, 30, 10, 4, 1);
    CInstance* c = Box(0, 50, 10, 4, 1);
    const double r1 = Num("physics_joint_revolute_create",
                          {static_cast<double>(a->m_id), static_cast<double>(hub->m_id), 30, 10, 0, 0, 0, 0, 0, 0, 0});
    const double r2 = Num("physics_joint_revolute_create",
                          {static_cast<double>(c->m_id), static_cast<double>(hub->m_id), 30, 10, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_GE(r1, 1);
    ASSERT_GE(r2, 1);
    const double gear =
        Num("physics_joint_gear_create", {static_cast<double>(a->m_id), static_cast<double>(c->m_id), r1, r2, 1});
    ASSERT_GE(gear, 1);
    ASSERT_EQ(Physics_JointCount(), 3);
    int hub_edges = 0;
    for (b2JointEdge* e = hub->m_pPhysicsObject->m_pBody->GetJointList(); e != nullptr; e = e->next) ++hub_edges;
    ASSERT_EQ(hub_edges, 4) << "two revolute joints and the gear twice";
    CInstance* const order[] = {hub, a, c};
    Physics_DestroyObject(order[freed]);
    EXPECT_EQ(Physics_FindJoint(static_cast<int32_t>(gear)), nullptr);
    if (order[freed] == hub) {
      EXPECT_EQ(Physics_JointCount(), 0);
    }
    Frames(1);
    for (CInstance* i : {a, hub, c}) Physics_DestroyObject(i);
    EXPECT_EQ(Physics_JointCount(), 0);
  }
}

TEST_F(PhysicsLifeTest, AnInstanceDestroyedInACollisionEventLosesItsBodyAtTheNextStep) {
  CollideRecorded(0, 1);
  BuildPairs();
  Box(1, 100, 120, 40, 0);
  CInstance* box = Box(0, 100, 100, 8, 1);
  Box(0, 50, 50, 4, 1);
  on_collision_ = [](CInstance* self, CInstance*) {
    if (self->m_objectIndex == 0) self->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  };
  Frames(1);
  ASSERT_FALSE(collisions_.empty());
  ASSERT_NE(box->m_pPhysicsObject, nullptr);
  Frames(1);
  EXPECT_EQ(box->m_pPhysicsObject, nullptr) << "the body pass took it";
  box->m_instanceFlags &= ~INSTANCE_FLAG_DEAD;
}

TEST_F(PhysicsLifeTest, TheTablesResetAndIdsAreNeverReused) {
  CInstance* a = Box(0, 10, 10, 4, 1);
  CInstance* b = Box(1, 30, 10, 4, 1);
  const int32_t j1 = Physics_CreateDistanceJoint(world_, a->m_pPhysicsObject, b->m_pPhysicsObject, 10, 10, 30, 10,
                                                 false);
  EXPECT_TRUE(Physics_DeleteJoint(world_, j1));
  EXPECT_FALSE(Physics_DeleteJoint(world_, j1));
  const int32_t j2 = Physics_CreateDistanceJoint(world_, a->m_pPhysicsObject, b->m_pPhysicsObject, 10, 10, 30, 10,
                                                 false);
  EXPECT_EQ(j2, j1 + 1);
  const int32_t f1 = CPhysicsFixture::Create()->m_id;
  CPhysicsFixture::Delete(f1);
  EXPECT_EQ(CPhysicsFixture::Create()->m_id, f1 + 1);
  Physics_DestroyObject(a);
  Physics_DestroyObject(b);
  Physics_Reset();
  EXPECT_EQ(CPhysicsFixture::Create()->m_id, 1);
  EXPECT_EQ(Physics_JointCount(), 0);
}

}  // namespace
