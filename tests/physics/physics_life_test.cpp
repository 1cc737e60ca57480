// Life cycles: a room copy's world, a world destroyed while another room
// runs, an instance destroyed in a Collision event and freed, the reset of
// the fixture and joint tables, and the id counters that never reuse.
#include "physics_test_support.h"
#include "value/exception.h"

namespace {

using physics_test::PhysicsTest;

class PhysicsLifeTest : public PhysicsTest {
 protected:
  // Two instances of object 0 given box bodies in `world` (another room's
  // world, say); the second is null where a body was refused.
  std::pair<CInstance*, CInstance*> TwoBoxesIn(CPhysicsWorld* world) {
    Object_Create(0, "obj_0");
    CInstance* a = Place(0, 10, 10);
    CInstance* b = Place(0, 30, 10);
    CPhysicsFixture* f = BoxFixture(4, 4, 1);
    const bool bound = world->BindFixture(f, a, 0, 0, false) == 0 && world->BindFixture(f, b, 0, 0, false) == 0;
    return {a, bound ? b : nullptr};
  }
};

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
  auto [a, b] = TwoBoxesIn(far);
  ASSERT_NE(b, nullptr);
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

namespace {

using physics_test::PhysicsTest;

class PhysicsJointWorldTest : public PhysicsLifeTest {};

// Instances whose bodies are in another room's world (made or kept there)
// are joined by no joint of the running room's world, of any kind, and a
// gear over joints of that other world is refused too: the joint was
// linked into the running world's list with the other world's bodies,
// and deleting it freed it through the other world.
TEST_F(PhysicsJointWorldTest, AJointNeedsBodiesAndJointsOfItsOwnWorld) {
  CRoom other;
  CPhysicsWorld* far = Physics_CreateWorld(&other, 0.1f, 60);
  auto [a, b] = TwoBoxesIn(far);
  ASSERT_NE(b, nullptr);
  CInstance* here = Box(0, 50, 10, 4, 1);
  CPhysicsObject* pa = a->m_pPhysicsObject;
  CPhysicsObject* pb = b->m_pPhysicsObject;
  CPhysicsObject* ph = here->m_pPhysicsObject;
  using Make = std::function<int32_t(CPhysicsWorld*, CPhysicsObject*, CPhysicsObject*)>;
  const std::pair<const char*, Make> kinds[] = {
      {"distance", [](auto w, auto x, auto y) { return Physics_CreateDistanceJoint(w, x, y, 10, 10, 30, 10, false); }},
      {"rope", [](auto w, auto x, auto y) { return Physics_CreateRopeJoint(w, x, y, 10, 10, 30, 10, 40, false); }},
      {"revolute",
       [](auto w, auto x, auto y) { return Physics_CreateRevoluteJoint(w, x, y, 20, 10, 0, 0, false, 0, 0, false, false); }},
      {"prismatic",
       [](auto w, auto x, auto y) {
         return Physics_CreatePrismaticJoint(w, x, y, 20, 10, 1, 0, 0, 0, false, 0, 0, false, false);
       }},
      {"pulley",
       [](auto w, auto x, auto y) {
         return Physics_CreatePulleyJoint(w, x, y, 10, 0, 30, 0, 0, 0, 0, 0, 1, false);
       }},
      {"wheel",
       [](auto w, auto x, auto y) {
         return Physics_CreateWheelJoint(w, x, y, 20, 10, 0, 1, false, 0, 0, 0, 0, false);
       }},
      {"weld", [](auto w, auto x, auto y) { return Physics_CreateWeldJoint(w, x, y, 20, 10, 0, 0, 0, false); }},
      {"friction", [](auto w, auto x, auto y) { return Physics_CreateFrictionJoint(w, x, y, 20, 10, 1, 1, false); }},
  };
  for (bool hook : {false, true}) {
    Engine_Settings().physics_assert_hook = hook;
    for (const auto& [name, make] : kinds) {
      SCOPED_TRACE(name);
      EXPECT_EQ(make(world_, pa, pb), -1) << "both bodies of the other world";
      EXPECT_EQ(make(world_, pa, ph), -1) << "one body of each";
      EXPECT_EQ(make(world_, ph, pb), -1);
    }
  }
  Engine_Settings().physics_assert_hook = false;
  EXPECT_EQ(world_->m_pWorld->GetJointCount(), 0);
  EXPECT_EQ(far->m_pWorld->GetJointCount(), 0);
  EXPECT_EQ(Physics_JointCount(), 0);
  // Joints of the other world, made there, and a gear over them asked of
  // the running world.
  const int32_t r1 = Physics_CreateRevoluteJoint(far, pa, pb, 20, 10, 0, 0, false, 0, 0, false, false);
  const int32_t r2 = Physics_CreateRevoluteJoint(far, pb, pa, 20, 10, 0, 0, false, 0, 0, false, false);
  ASSERT_GE(r1, 1);
  ASSERT_GE(r2, 1);
  CInstance* here2 = Box(0, 70, 10, 4, 1);
  EXPECT_EQ(Physics_CreateGearJoint(world_, ph, here2->m_pPhysicsObject, Physics_FindJoint(r1), Physics_FindJoint(r2), 1),
            -1);
  EXPECT_EQ(world_->m_pWorld->GetJointCount(), 0);
  EXPECT_GE(Physics_CreateGearJoint(far, pa, pb, Physics_FindJoint(r1), Physics_FindJoint(r2), 1), 1)
      << "in their own world it is made";
  Frames(2);
  far->Update(60, false);
  Physics_DestroyWorld(&other);
  EXPECT_EQ(Physics_JointCount(), 0);
  EXPECT_EQ(a->m_pPhysicsObject, nullptr);
  Frames(1);
  Physics_DestroyObject(here);
  Physics_DestroyObject(here2);
}

}  // namespace

namespace {

using physics_test::PhysicsTest;

class PhysicsTemporaryFixtureTest : public PhysicsTest {};

// An object's body is built through a temporary fixture definition. When
// the reporter throws the error as a script exception (a game's try around
// the creation), the definition still goes: it stayed in the fixture table,
// one more record with every failed creation.
TEST_F(PhysicsTemporaryFixtureTest, TheTemporaryDefinitionGoesWhenAnErrorUnwinds) {
  ValueHooks hooks{};
  hooks.report_runtime_error = [](const char* text) {
    world_test::RecordError(text);
    RValue value;
    RValue_SetReal(&value, 1);
    throw ZZKZLException(value);
  };
  Value_InstallHooks(&hooks);
  struct Case {
    const char* what;
    int32_t shape;
    std::vector<float> points;
    float yscale;
  } cases[] = {
      {"a concave polygon", 1, {0, 0, 10, 10, 10, 0}, 1},
      {"a polygon of two points", 1, {0, 0, 10, 0}, 1},
      {"a circle of one point", 0, {0, 0}, 1},
      {"a circle of two scales", 0, {8, 8, 8, 0}, 2},
  };
  int32_t index = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CObjectDef* object = Object_Create(index, "obj_temporary");
    object->m_usesPhysics = true;
    object->m_collisionShape = c.shape;
    object->m_physicsPointCount = static_cast<int32_t>(c.points.size() / 2);
    object->m_physicsPoints = c.points;
    object->m_density = 1;
    CInstance* i = Place(index++, 50, 50);
    i->sprite_index = 0;
    i->image_yscale = c.yscale;
    const int32_t probe = CPhysicsFixture::Create()->m_id;
    CPhysicsFixture::Delete(probe);
    Errors().clear();
    bool thrown = false;
    try {
      i->CreatePhysicsObject(&room_);
    } catch (const ZZKZLException&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_EQ(CPhysicsFixture::Find(probe + 1), nullptr) << "the temporary definition";
    EXPECT_EQ(CPhysicsFixture::Create()->m_id, probe + 2);
  }
  ValueHooks recording{};
  recording.report_runtime_error = world_test::RecordError;
  Value_InstallHooks(&recording);
}

}  // namespace
