// Fixture definitions and bodies: the polygon point rules, chain growth,
// body kinds and retyping, binding ids, offsets at an angle, velocity on a
// static body, rotation, fixture removal, mass properties and the overlap
// test; then joints: the value codes, springs, the rope, instance
// resolution and the creation errors in their order.
#include <cmath>

#include "physics_test_support.h"

namespace {

using physics_test::PhysicsTest;

class PhysicsBodyTest : public PhysicsTest {};

TEST_F(PhysicsBodyTest, PolygonPointsMustStayConvexAndClockwise) {
  // taken runs in step with points and holds the expected result of each AddPoint call. The sign
  // of the turn decides: (0, 0), (10, 0), (10, 10) has edges (10, 0) and (0, 10) with a cross
  // product of +100 and passes, while the second row's edges (10, 10) and (0, -10) give -100, so
  // its third point is refused.
  struct Case {
    std::vector<b2Vec2> points;
    std::vector<bool> taken;
    bool error;
  } cases[] = {
      {{{0, 0}, {10, 0}, {10, 10}}, {true, true, true}, false},
      {{{0, 0}, {10, 10}, {10, 0}}, {true, true, false}, true},
      {{{0, 0}, {5, 0}, {10, 0}}, {true, true, true}, false},  // collinear points pass
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {true, true, true, true}, false},
  };
  for (const Case& c : cases) {
    Errors().clear();
    CPhysicsFixture* f = CPhysicsFixture::Create();
    f->SetPolygonShape();
    for (size_t k = 0; k < c.points.size(); ++k) {
      EXPECT_EQ(f->AddPoint(c.points[k].x, c.points[k].y), c.taken[k]) << k;
    }
    EXPECT_EQ(!Errors().empty(), c.error);
    if (c.error) {
      // The message carries the fixture's own id, so the expected text has to be built for each
      // fixture instead of standing in the table.
      EXPECT_EQ(Errors()[0], "ERROR: The polygon shape for fixture " + std::to_string(f->m_id) +
                                 " is concave or ordered anti-clockwise");
    }
  }
  // The ninth point is refused without an error of its own.
  CPhysicsFixture* f = CPhysicsFixture::Create();
  f->SetPolygonShape();
  Errors().clear();
  for (int32_t k = 0; k < 8; ++k) {
    // A growing angle turns the same way as the accepted rows, from (1, 0) through (0.71, 0.71) to
    // (0, 1), so all eight corners of the octagon must be taken.
    const float a = 2 * 3.1415927f * k / 8;
    ASSERT_TRUE(f->AddPoint(std::cos(a), std::sin(a))) << k;
  }
  EXPECT_FALSE(f->AddPoint(0, 0));
  EXPECT_TRUE(Errors().empty());
  f->SetPolygonShape();
  EXPECT_TRUE(f->m_points.empty()) << "a new shape starts an empty list";
  CPhysicsFixture* none = CPhysicsFixture::Create();
  // Without a shape set there is no list to add to, and unlike the ninth point this refusal does
  // report an error.
  EXPECT_FALSE(none->AddPoint(1, 1));
  EXPECT_EQ(Errors().back(), "physics_fixture_add_point called without shape having been set");
}

TEST_F(PhysicsBodyTest, ChainsGrowByHalves) {
  CPhysicsFixture* f = CPhysicsFixture::Create();
  f->SetChainShape(false);
  std::vector<int32_t> capacities;
  for (int32_t k = 0; k < 20; ++k) {
    ASSERT_TRUE(f->AddPoint(static_cast<float>(k), 0));
    // A capacity is recorded only when it differs from the last one, so the list holds each growth
    // step once, however many points were added in between.
    if (capacities.empty() || capacities.back() != f->m_pointCapacity) capacities.push_back(f->m_pointCapacity);
  }
  // Each step adds half of the old capacity, rounded down: 8 + 4 = 12, 12 + 6 = 18, 18 + 9 = 27.
  // Twenty points do not fit in 18 places, so the last step is reached.
  EXPECT_EQ(capacities, (std::vector<int32_t>{8, 12, 18, 27}));
  // A chain binds as one binding of one edge per segment.
  Object_Create(0, "obj_0");
  CInstance* i = Place(0, 0, 0);
  ASSERT_EQ(world_->BindFixture(f, i, 0, 0, false), 0);
  // Twenty points of an open chain make 19 segments, and all 19 library fixtures belong to binding
  // 0, which is why the one removal below must empty the body.
  EXPECT_EQ(i->m_pPhysicsObject->FindBinding(0)->fixtures.size(), 19u);
  EXPECT_TRUE(i->m_pPhysicsObject->RemoveFixture(0));
  EXPECT_EQ(i->m_pPhysicsObject->m_pBody->GetFixtureList(), nullptr);
}

TEST_F(PhysicsBodyTest, KindsRetypingBindingIdsAndOffsets) {
  Object_Create(0, "obj_0");
  CInstance* i = Place(0, 100, 100);
  CPhysicsFixture* kinematic = BoxFixture(4, 4, 0);
  // Density 0 by itself gives a static body, as the box in PlacementVelocitiesAndMass shows. This
  // flag is what makes the first binding create a kinematic one.
  kinematic->m_kinematic = true;
  CPhysicsFixture* heavy = BoxFixture(4, 4, 1);
  EXPECT_EQ(world_->BindFixture(kinematic, i, 0, 0, false), 0);
  EXPECT_EQ(i->m_pPhysicsObject->m_pBody->GetType(), b2_kinematicBody);
  EXPECT_EQ(world_->BindFixture(heavy, i, 0, 0, false), 1);
  EXPECT_EQ(i->m_pPhysicsObject->m_pBody->GetType(), b2_kinematicBody) << "only a body without fixtures retypes";
  // Binding the same definition again gives a new id, so ids number the bindings on a body and not
  // the definitions.
  EXPECT_EQ(world_->BindFixture(heavy, i, 0, 0, false), 2);

  // Offsets turn with image_angle: (16, 0) at 90 degrees is (0, -16).
  CInstance* j = Place(0, 100, 100);
  j->image_angle = 90;
  // The id starts again at 0 although the other instance already has three bindings, because ids
  // are counted for each body.
  ASSERT_EQ(world_->BindFixture(heavy, j, 16, 0, false), 0);
  const auto* shape = static_cast<const b2PolygonShape*>(j->m_pPhysicsObject->m_pBody->GetFixtureList()->GetShape());
  EXPECT_NEAR(shape->m_centroid.x, 0.0f, 1e-5f);
  // The offset of 16 pixels is 1.6 m at 0.1 m per pixel. The centroid is in the body's own
  // coordinates, so the turned offset is part of the shape's vertices and is not added at each
  // step.
  EXPECT_NEAR(shape->m_centroid.y, -1.6f, 1e-5f);
  // image_angle is in degrees and the body's angle in radians with the opposite sign, so 90
  // becomes -pi/2.
  EXPECT_NEAR(j->m_pPhysicsObject->m_pBody->GetAngle(), -3.1415927f / 2, 1e-6f);
}

TEST_F(PhysicsBodyTest, PlacementVelocitiesAndMass) {
  CInstance* s = Box(0, 100, 100, 8, 0);
  CPhysicsObject* o = s->m_pPhysicsObject;
  // Setting a zero velocity must not retype the static body. The non-zero one below does, since
  // the library never moves a static body.
  o->SetLinearVelocity(0, 0);
  EXPECT_EQ(o->m_pBody->GetType(), b2_staticBody);
  o->SetLinearVelocity(1, 0);
  EXPECT_EQ(o->m_pBody->GetType(), b2_kinematicBody);
  Frames(60);
  // The box starts at 100 pixels, which is 10 m, and 60 frames at 1 m/s add 1 m.
  EXPECT_NEAR(o->m_pBody->GetPosition().x, 11.0f, 1e-4f) << "1 m/s for a second";

  CInstance* d = Box(1, 300, 100, 8, 1);
  d->m_pPhysicsObject->SetRotation(90);
  Frames(1);
  // SetRotation takes the angle in the body's own sense, which is opposite to that of image_angle,
  // so 90 comes back as -90.
  EXPECT_NEAR(d->image_angle, -90.0f, 1e-3f);
  d->m_pPhysicsObject->SetMassProperties(0, 0, 0, 0);
  // The library replaces a mass of zero or less on a dynamic body with 1 kg, so all-zero
  // properties end as exactly 1.
  EXPECT_EQ(d->m_pPhysicsObject->m_pBody->GetMass(), 1.0f);
}

TEST_F(PhysicsBodyTest, RemovingOneBindingKeepsTheOthers) {
  CInstance* i = Box(0, 100, 100, 8, 1);
  CPhysicsFixture* more = CircleFixture(4, 2);
  ASSERT_EQ(world_->BindFixture(more, i, 0, 0, false), 1);
  CPhysicsObject* o = i->m_pPhysicsObject;
  const float both = o->m_pBody->GetMass();
  EXPECT_TRUE(o->RemoveFixture(0));
  EXPECT_FALSE(o->RemoveFixture(0));
  EXPECT_LT(o->m_pBody->GetMass(), both);
  // The remaining binding still answers to id 1 after 0 is gone, so an id is not a position in a
  // list. A removed id reads as 0 instead of failing.
  EXPECT_EQ(o->GetDensity(1), 2.0f);
  EXPECT_EQ(o->GetDensity(0), 0.0f);
  o->SetFriction(1, 0.75f);
  EXPECT_EQ(o->GetFriction(1), 0.75f);
}

TEST_F(PhysicsBodyTest, TouchingCirclesOverlap) {
  CPhysicsFixture* c = CircleFixture(10, 1);  // 1 m
  CInstance* a = Bound(0, 100, 100, c);
  CInstance* b = Bound(1, 120, 100, c);
  // The position passed in stands in for a's own and is in metres. At x = 10 the centres are 2 m
  // apart, b being at 12 m, which equals the two radii of 1 m; at x = 9 the gap of 3 m is too
  // wide.
  EXPECT_TRUE(world_->TestOverlap(a, b, 10.0f, 10.0f, 0.0f));
  EXPECT_FALSE(world_->TestOverlap(a, b, 9.0f, 10.0f, 0.0f));
  EXPECT_FALSE(world_->TestOverlap(a, Place(0, 0, 0), 10.0f, 10.0f, 0.0f)) << "no body, no overlap";
}

// ---- Joints -------------------------------------------------------------------------

class PhysicsJointTest : public PhysicsTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the boxes are built in the world it prepares.
    PhysicsTest::SetUp();
    a_ = Box(0, 100, 100, 8, 1);
    b_ = Box(1, 200, 100, 8, 1);
  }
  CInstance* a_ = nullptr;
  CInstance* b_ = nullptr;
};

TEST_F(PhysicsJointTest, DistanceLengthsRevoluteLimitsAndSprings) {
  const int32_t d = Physics_CreateDistanceJoint(world_, a_->m_pPhysicsObject, b_->m_pPhysicsObject, 100, 100, 200,
                                                100, false);
  ASSERT_GE(d, 1);
  CPhysicsJoint* dj = Physics_FindJoint(d);
  EXPECT_NEAR(dj->GetValue(15), 100.0f, 1e-3f);
  // A length is written in metres but read in pixels, so 100 comes back as 1000. Code that reads a
  // value and writes it back has to convert it.
  dj->SetValue(15, 100);
  EXPECT_NEAR(dj->GetValue(15), 1000.0f, 1e-2f) << "written as metres";
  dj->SetValue(18, 4);
  dj->SetValue(17, 0.5f);
  EXPECT_EQ(dj->GetValue(18), 4.0f);
  EXPECT_EQ(dj->GetValue(17), 0.5f);
  // The library joint works with a stiffness, so a positive one shows that the values set through
  // codes 18 and 17 reached it and were not merely stored.
  EXPECT_GT(static_cast<b2DistanceJoint*>(dj->m_pJoint)->GetStiffness(), 0.0f);

  const int32_t r = Physics_CreateRevoluteJoint(world_, a_->m_pPhysicsObject, b_->m_pPhysicsObject, 150, 100, 0,
                                                3.1415927f / 2, true, 0, 0, false, false);
  CPhysicsJoint* rj = Physics_FindJoint(r);
  rj->SetValue(19, 45);
  // The creation call takes its limits in radians, while codes 19 and 20 work in degrees: 45 reads
  // back as 45, and the upper limit created as pi/2 reads as 90.
  EXPECT_NEAR(rj->GetValue(19), 45.0f, 1e-3f);
  EXPECT_NEAR(rj->GetValue(20), 90.0f, 1e-3f);
  rj->SetValue(21, 0.5f);
  // Code 21 is a switch that turns on above one half: exactly 0.5 is still off, and 0.51 reads
  // back as 1.
  EXPECT_EQ(rj->GetValue(21), 0.0f);
  rj->SetValue(21, 0.51f);
  EXPECT_EQ(rj->GetValue(21), 1.0f);
  b_->m_pPhysicsObject->m_pBody->SetTransform(b_->m_pPhysicsObject->m_pBody->GetPosition(), 3.1415927f / 2);
  // The joint angle is b's angle less a's, in radians here, unlike the limits. Turning b alone by
  // a quarter gives pi/2.
  EXPECT_NEAR(rj->GetValue(8), 1.5707964f, 1e-6f);
  EXPECT_EQ(rj->GetValue(99), 0.0f);

  const int32_t rope = Physics_CreateRopeJoint(world_, a_->m_pPhysicsObject, b_->m_pPhysicsObject, 100, 100, 200,
                                               100, 150, false);
  CPhysicsJoint* rp = Physics_FindJoint(rope);
  EXPECT_NEAR(rp->GetValue(22), 150.0f, 1e-3f);
  rp->SetValue(22, 5);
  EXPECT_NEAR(rp->GetValue(22), 50.0f, 1e-3f);
  EXPECT_EQ(rp->GetValue(15), 0.0f) << "a rope answers only its own code";

  // A gear can link only revolute and prismatic joints. The revolute one in second place is
  // acceptable, so the distance joint here and the rope below are what cause the refusals, and the
  // count of 3 shows that neither attempt left a joint behind.
  EXPECT_EQ(Physics_CreateGearJoint(world_, a_->m_pPhysicsObject, b_->m_pPhysicsObject, dj, rj, 1), -1);
  EXPECT_EQ(Physics_CreateGearJoint(world_, a_->m_pPhysicsObject, b_->m_pPhysicsObject, rp, rj, 1), -1);
  EXPECT_EQ(Physics_JointCount(), 3);
}

TEST_F(PhysicsJointTest, AnInstancesJointsGoWithItsBody) {
  const int32_t r = Physics_CreateRevoluteJoint(world_, a_->m_pPhysicsObject, b_->m_pPhysicsObject, 150, 100, 0, 0,
                                                false, 0, 0, false, false);
  const int32_t r2 = Physics_CreateRevoluteJoint(world_, a_->m_pPhysicsObject, b_->m_pPhysicsObject, 150, 100, 0,
                                                 0, false, 0, 0, false, false);
  ASSERT_GE(Physics_CreateGearJoint(world_, a_->m_pPhysicsObject, b_->m_pPhysicsObject, Physics_FindJoint(r),
                                    Physics_FindJoint(r2), 1),
            0);
  EXPECT_EQ(Physics_JointCount(), 3);
  // The gear refers to both revolute joints and so has to be destroyed before them. The engine's
  // table and the library's own count are both checked, since a joint dropped from one alone would
  // leave a stale entry.
  Physics_DestroyObject(a_);
  EXPECT_EQ(Physics_FindJoint(r), nullptr);
  EXPECT_EQ(Physics_JointCount(), 0) << "the gear went with its joints";
  EXPECT_EQ(world_->m_pWorld->GetJointCount(), 0);
}

TEST_F(PhysicsJointTest, CreationBuiltInsResolveInstancesAndReportInOrder) {
  CInstance* plain = Place(2, 0, 0);
  // Object 3 exists but has no instances, so naming it must fail in the same way as an unknown id.
  Object_Create(3, "obj_empty");
  struct Case {
    std::vector<double> instances;
    const char* error;
    CInstance* other = nullptr;  // the calling instance when null
    CInstance* body_a = nullptr;  // whose body the joint's first body is
  } cases[] = {
      {{-1, 1}, nullptr, nullptr, a_},  // self and the first instance of object 1
      {{static_cast<double>(b_->m_id), -1}, nullptr, nullptr, b_},
      {{-2, -1}, nullptr, b_, b_},  // -2 is the other instance
      {{-1, -2}, nullptr, b_, a_},
      {{-2, 1}, "physics_joint_distance_create: An instance does not have an associated physics representation",
       plain, nullptr},  // an other without a body
      {{3, 555555}, "Unable to find instance: 3"},
      {{-1, 555555}, "Unable to find instance: 555555"},
      {{-1, static_cast<double>(plain->m_id)},
       "physics_joint_distance_create: An instance does not have an associated physics representation"},
  };
  for (const Case& c : cases) {
    Errors().clear();
    std::vector<double> args = c.instances;
    for (double v : {100.0, 100.0, 200.0, 100.0, 0.0}) args.push_back(v);
    // The values added to each row are two anchors in pixels and a final 0 that keeps the joined
    // bodies from colliding.
    const double id = Num("physics_joint_distance_create", args, a_, c.other);
    if (c.error == nullptr) {
      EXPECT_GE(id, 1) << c.instances[0];
      EXPECT_TRUE(Errors().empty());
      const CPhysicsJoint* joint = Physics_FindJoint(static_cast<int32_t>(id));
      ASSERT_NE(joint, nullptr);
      EXPECT_EQ(joint->m_pJoint->GetBodyA(), c.body_a->m_pPhysicsObject->m_pBody) << c.instances[0];
    } else {
      EXPECT_EQ(id, -1);
      // Exactly one error means resolution stops at the first failure: {3, 555555} has two bad
      // targets, yet only 3 is reported.
      ASSERT_EQ(Errors().size(), 1u) << c.error;
      EXPECT_EQ(Errors()[0], c.error);
    }
  }
  Errors().clear();
  Num("physics_joint_get_value", {9999, 0});
  EXPECT_EQ(Errors(), std::vector<std::string>{"A joint does not exist"});
}

}  // namespace
