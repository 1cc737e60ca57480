// The physics rows of an instance (phy_*): read-only marks, the units
// (pixels, degrees, per second and per step), the preconditions of getters
// and setters with their errors, the body rules the setters follow (waking,
// static bodies, fixed rotation, activation) and the contact rows.
#include <cmath>

#include "builtin_vars_instance_support.h"
#include "support/physics_support.h"
#include "core/timing.h"
#include "services/engine_globals.h"

namespace {

using bvinst_test::F32;
using bvinst_test::InstanceRowTest;
using variable_test::Real;

// The division is done in float and then widened, so an expected angle built from this carries the
// float rounding of pi / 180.
constexpr double kDegree = 3.1415927f / 180.0f;

// Fixture for the rows that read one body. The instance owns a dynamic body in room_'s world. The
// world's scale is 0.1 and the room speed 60, and the expected numbers in the tests follow from
// these two values.
class PhysicsRowTest : public InstanceRowTest {
 protected:
  void SetUp() override {
    InstanceRowTest::SetUp();
    room_.m_speed = 60;
    // The position and velocity rows find their world through Run_Room, so it has to point at the
    // room that holds the world.
    Run_Room = &room_;
    // 0.1 is world units per pixel: 100 pixels become 10 units, and 2 units read back as 20
    // pixels.
    world_ = Physics_CreateWorld(&room_, 0.1f);
    // The pointer is kept apart from the instance because some tests clear m_pPhysicsObject to
    // play an instance without physics.
    object_ptr_ = physics_test::GiveBody(world_, instance_, b2_dynamicBody);
    body_ = object_ptr_->m_pBody;
    // Starting at the origin with no angle lets the tests for refused writes check against plain
    // zeros.
    body_->SetTransform(b2Vec2(0.0f, 0.0f), 0.0f);
  }
  void TearDown() override {
    // The timing flag and the target rate are global. Left on, they would make the phy_speed rows
    // of a later test ignore its room speed.
    TimingFlag = false;
    Timing_SetTargetFPS(0);
    // A test may have cleared this pointer. It goes back first, because Physics_DestroyObject is
    // given only the instance.
    instance_->m_pPhysicsObject = object_ptr_;
    // The object goes before the world: a Box2D world frees its bodies with it, and body_ would be
    // dangling afterwards.
    Physics_DestroyObject(instance_);
    // room_ is named directly because a test may end with Run_Room null or set to another room.
    Physics_DestroyWorld(&room_);
    InstanceRowTest::TearDown();
  }
  // A body of no instance with one box fixture.
  b2Fixture* LooseFixture(b2BodyType type) {
    // The world owns the new body, so nothing here frees it; it goes when TearDown destroys the
    // world.
    b2BodyDef bd;
    bd.type = type;
    b2Body* body = world_->m_pWorld->CreateBody(&bd);
    b2PolygonShape box;
    // SetAsBox takes half extents, so this is a 2 by 2 box around the body's origin.
    box.SetAsBox(1.0f, 1.0f);
    return body->CreateFixture(&box, 1.0f);
  }

  // A read that starts from a result the getter may leave as it is.
  RValue GetFrom(const char* name, int32_t index, double start, bool* ok) {
    // The start value makes an untouched result visible: when -777 goes in and comes out again,
    // the getter succeeded or failed without writing.
    RValue result = Real(start);
    *ok = Variable_GetByIndex(instance_, Id(name), index, &result, false, false);
    return result;
  }

  CRoom room_;
  CPhysicsWorld* world_ = nullptr;
  CPhysicsObject* object_ptr_ = nullptr;
  b2Body* body_ = nullptr;
};

// The table's order is part of the check. Ids are counted up from 56, so phy_mass, the fourteenth
// entry, must be row 69. The 13 settable rows come first and the 15 read-only ones follow.
TEST_F(PhysicsRowTest, RowsSit56To83WithTheirReadOnlyMarks) {
  const struct {
    const char* name;
    bool settable;
  } rows[] = {
      {"phy_rotation", true},          {"phy_position_x", true},
      {"phy_position_y", true},        {"phy_angular_velocity", true},
      {"phy_linear_velocity_x", true}, {"phy_linear_velocity_y", true},
      {"phy_speed_x", true},           {"phy_speed_y", true},
      {"phy_angular_damping", true},   {"phy_linear_damping", true},
      {"phy_bullet", true},            {"phy_fixed_rotation", true},
      {"phy_active", true},            {"phy_mass", false},
      {"phy_inertia", false},          {"phy_com_x", false},
      {"phy_com_y", false},            {"phy_speed", false},
      {"phy_dynamic", false},          {"phy_kinematic", false},
      {"phy_sleeping", false},         {"phy_position_xprevious", false},
      {"phy_position_yprevious", false}, {"phy_collision_points", false},
      {"phy_collision_x", false},      {"phy_collision_y", false},
      {"phy_col_normal_x", false},     {"phy_col_normal_y", false},
  };
  // 56 + 28 - 1 gives the last id, 83. Adding or dropping an entry fails here at compile time,
  // before the ids shift.
  static_assert(sizeof(rows) / sizeof(rows[0]) == 28, "28 physics rows");
  int32_t id = 56;
  for (const auto& row : rows) {
    EXPECT_EQ(Variable_BuiltIn_Find(row.name), id) << row.name;
    EXPECT_EQ(Variable_BuiltIn_Row(id)->settable, row.settable) << row.name;
    ++id;
  }
}

// ---- Preconditions -------------------------------------------------------------------

TEST_F(PhysicsRowTest, GettersWithoutTheirPrerequisitesGiveUndefined) {
  // These rows read the body alone, so a physics object is enough for them.
  const char* object_rows[] = {"phy_mass", "phy_inertia", "phy_angular_velocity", "phy_rotation",
                               "phy_angular_damping", "phy_linear_damping", "phy_dynamic",
                               "phy_kinematic", "phy_bullet", "phy_sleeping", "phy_fixed_rotation",
                               "phy_active"};
  // These rows convert by the world's scale and so need a running room with a world as well as the
  // object. The five contact rows are covered by PhysicsContactTest.
  const char* room_rows[] = {"phy_position_x", "phy_position_y", "phy_linear_velocity_x",
                             "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_speed",
                             "phy_com_x", "phy_com_y", "phy_position_xprevious",
                             "phy_position_yprevious"};
  // With everything there, every row gives a number.
  for (const char* name : object_rows) EXPECT_EQ(RValue_GetKind(Get(name)), VALUE_REAL) << name;
  for (const char* name : room_rows) EXPECT_EQ(RValue_GetKind(Get(name)), VALUE_REAL) << name;

  // No world in the room: the room rows are undefined, the object rows not.
  CRoom other_room;
  // The instance keeps its body here while the running room has no world, which is what separates
  // the two groups.
  Run_Room = &other_room;
  for (const char* name : room_rows) EXPECT_EQ(RValue_GetKind(Get(name)), VALUE_UNDEFINED) << name;
  for (const char* name : object_rows) EXPECT_EQ(RValue_GetKind(Get(name)), VALUE_REAL) << name;
  // No running room.
  Run_Room = nullptr;
  for (const char* name : room_rows) EXPECT_EQ(RValue_GetKind(Get(name)), VALUE_UNDEFINED) << name;
  // No physics object: all undefined, none 0.
  Run_Room = &room_;
  // The room is back in place, so the undefined results below can come only from the cleared
  // physics object.
  instance_->m_pPhysicsObject = nullptr;
  for (const char* name : object_rows) EXPECT_EQ(RValue_GetKind(Get(name)), VALUE_UNDEFINED) << name;
  for (const char* name : room_rows) EXPECT_EQ(RValue_GetKind(Get(name)), VALUE_UNDEFINED) << name;
}

// Two causes have two messages. Each setter is run once for its error text and, except for the
// room rows without an object, once more with errors suppressed to see that it returns false.
TEST_F(PhysicsRowTest, SettersRefuseWithoutAWorldOrAPhysicsObject) {
  const char* room_rows[] = {"phy_position_x", "phy_position_y", "phy_linear_velocity_x",
                             "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y"};
  const char* object_rows[] = {"phy_rotation", "phy_angular_velocity", "phy_angular_damping",
                               "phy_linear_damping", "phy_bullet", "phy_fixed_rotation",
                               "phy_active"};
  // The text is compared as a substring, so whatever the error reporter puts around it does not
  // matter.
  const std::string no_world = "Can not set any physics properties as physics has not been in this room.";
  const std::string no_object =
      "Can not set the physics property for object \"obj_player\", as physics have not been enabled "
      "for this object.";
  CRoom bare_room;
  Run_Room = &bare_room;
  for (const char* name : room_rows) {
    EXPECT_NE(SetErrors(name, Real(5)).find(no_world), std::string::npos) << name;
  }
  // With errors suppressed the reporter returns, so the setter reaches its own return value, which
  // must be false.
  Error_SetSuppressed(true);
  for (const char* name : room_rows) EXPECT_FALSE(Set(name, 5)) << name << " fails";
  Error_SetSuppressed(false);
  // The refused writes of 5 must not have reached the body: a stored position would be 0.5 here.
  EXPECT_EQ(body_->GetPosition().x, 0.0f);
  EXPECT_EQ(body_->GetLinearVelocity().x, 0.0f);

  // Now the world exists and the object does not, so the message has to be the one that names the
  // object.
  Run_Room = &room_;
  instance_->m_pPhysicsObject = nullptr;
  for (const char* name : room_rows) {
    EXPECT_NE(SetErrors(name, Real(5)).find(no_object), std::string::npos) << name;
  }
  for (const char* name : object_rows) {
    EXPECT_NE(SetErrors(name, Real(5)).find(no_object), std::string::npos) << name;
  }
  Error_SetSuppressed(true);
  for (const char* name : object_rows) EXPECT_FALSE(Set(name, 5)) << name << " fails";
}

// No running room is a different case from a room without a world: the same six setters report
// success here and drop the value.
TEST_F(PhysicsRowTest, RoomSettersWithoutARunningRoomSucceedAndChangeNothing) {
  Run_Room = nullptr;
  // The body is put to sleep so that a setter that touched it would show up as a wake.
  body_->SetAwake(false);
  for (const char* name : {"phy_position_x", "phy_position_y", "phy_linear_velocity_x",
                           "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y"}) {
    EXPECT_TRUE(Set(name, 100)) << name;
  }
  EXPECT_EQ(body_->GetPosition().x, 0.0f);
  EXPECT_EQ(body_->GetPosition().y, 0.0f);
  EXPECT_EQ(body_->GetLinearVelocity().x, 0.0f);
  EXPECT_FALSE(body_->IsAwake());
  // The rows that need only the object still act.
  EXPECT_TRUE(Set("phy_linear_damping", 0.5));
  EXPECT_EQ(body_->GetLinearDamping(), 0.5f);
}

// ---- Units ---------------------------------------------------------------------------

TEST_F(PhysicsRowTest, PositionsAreInPixels) {
  // Asleep first, so the wake checked below has to come from the setter.
  body_->SetAwake(false);
  ASSERT_TRUE(Set("phy_position_x", 100));
  // 100 pixels * 0.1 = 10 world units.
  EXPECT_FLOAT_EQ(body_->GetPosition().x, 10.0f);
  EXPECT_TRUE(body_->IsAwake()) << "moving the body wakes it";
  EXPECT_NEAR(Num("phy_position_x"), 100.0, 1e-4);
  ASSERT_TRUE(Set("phy_position_y", -30));
  EXPECT_FLOAT_EQ(body_->GetPosition().x, 10.0f) << "x kept";
  EXPECT_FLOAT_EQ(body_->GetPosition().y, -3.0f);
  EXPECT_NEAR(Num("phy_position_y"), -30.0, 1e-4);
  // The previous position is stored in world units on the object, not on the body, and is scaled
  // on reading: 2 / 0.1 = 20 and -1 / 0.1 = -10.
  object_ptr_->m_previousX = 2.0f;
  object_ptr_->m_previousY = -1.0f;
  EXPECT_NEAR(Num("phy_position_xprevious"), 20.0, 1e-4);
  EXPECT_NEAR(Num("phy_position_yprevious"), -10.0, 1e-4);
}

// Only the scale takes part here: 50 pixels per second * 0.1 = 5 units per second. The room speed
// of 60 has no say. The reads allow a small difference because 0.1f is not exact.
TEST_F(PhysicsRowTest, LinearVelocityIsInPixelsPerSecond) {
  ASSERT_TRUE(Set("phy_linear_velocity_x", 50));
  ASSERT_TRUE(Set("phy_linear_velocity_y", -20));
  EXPECT_FLOAT_EQ(body_->GetLinearVelocity().x, 5.0f);
  EXPECT_FLOAT_EQ(body_->GetLinearVelocity().y, -2.0f);
  EXPECT_NEAR(Num("phy_linear_velocity_x"), 50.0, 1e-4);
  EXPECT_NEAR(Num("phy_linear_velocity_y"), -20.0, 1e-4);
}

TEST_F(PhysicsRowTest, SpeedsArePerStepOfTheRoomSpeed) {
  // 2 pixels per step * 0.1 * 60 steps per second = 12 units per second on the body.
  ASSERT_TRUE(Set("phy_speed_x", 2));
  EXPECT_FLOAT_EQ(body_->GetLinearVelocity().x, 2.0f * 0.1f * 60.0f);
  EXPECT_NEAR(Num("phy_speed_x"), 2.0, 1e-5);
  ASSERT_TRUE(Set("phy_speed_y", 1.5));
  EXPECT_FLOAT_EQ(body_->GetLinearVelocity().x, 12.0f) << "x kept";
  EXPECT_NEAR(Num("phy_speed_y"), 1.5, 1e-5);
  // The length of the vector (2, 1.5): the square root of 4 + 2.25 is 2.5.
  EXPECT_NEAR(Num("phy_speed"), 2.5, 1e-5);
  // The body keeps its 12 units per second. At 30 steps per second that is 12 / (0.1 * 30) = 4
  // pixels per step, so the value read changes without a write.
  room_.m_speed = 30;
  EXPECT_NEAR(Num("phy_speed_x"), 4.0, 1e-5) << "the room's speed counts the steps";
}

TEST_F(PhysicsRowTest, WithTheTimingFlagStepsAreCountedByTheFrameClock) {
  TimingFlag = true;
  // The rate is now 50 while the room still says 60, so the expected 2 * 0.1 * 50 = 10 can't come
  // from the room speed.
  Timing_SetTargetFPS(50);
  ASSERT_TRUE(Set("phy_speed_x", 2));
  EXPECT_FLOAT_EQ(body_->GetLinearVelocity().x, 2.0f * 0.1f * 50.0f);
  EXPECT_NEAR(Num("phy_speed_x"), 2.0, 1e-5);
  // If the room's speed were still used, this read would give 10 / (0.1 * 10) = 10 instead of 2.
  room_.m_speed = 10;
  EXPECT_NEAR(Num("phy_speed_x"), 2.0, 1e-5) << "the room's speed is not used";
}

TEST_F(PhysicsRowTest, AnglesAreInDegreesAndNotWrapped) {
  body_->SetAwake(false);
  // 450 degrees is one full turn and 90 more. The body must hold about 7.85 radians, not the 1.57
  // of a wrapped angle.
  ASSERT_TRUE(Set("phy_rotation", 450));
  EXPECT_FLOAT_EQ(body_->GetAngle(), 450.0f * 3.1415927f / 180.0f);
  EXPECT_TRUE(body_->IsAwake());
  EXPECT_NEAR(Num("phy_rotation"), 450.0, 1e-3);
  ASSERT_TRUE(Set("phy_angular_velocity", 90));
  // The product is formed in double and narrowed once, to compare with the float the body stores.
  EXPECT_FLOAT_EQ(body_->GetAngularVelocity(), static_cast<float>(90 * kDegree));
  EXPECT_NEAR(Num("phy_angular_velocity"), 90.0, 1e-4);
}

TEST_F(PhysicsRowTest, ResultsAreNarrowedFloats) {
  ASSERT_TRUE(Set("phy_linear_damping", 0.1));
  ASSERT_TRUE(Set("phy_angular_damping", 0.3));
  // The comparison is exact: the row reads back the float nearest to 0.1, widened to double, and
  // not the 0.1 that was written.
  EXPECT_EQ(Num("phy_linear_damping"), F32(0.1));
  EXPECT_EQ(Num("phy_angular_damping"), F32(0.3));
}

// ---- Body rules ------------------------------------------------------------------------

TEST_F(PhysicsRowTest, AngularVelocityOnAStaticBodyStaysZero) {
  // Box2D ignores an angular velocity on a static body, so the setter succeeds while the spin
  // stays 0. The body is not turned kinematic, unlike with a linear velocity.
  body_->SetType(b2_staticBody);
  ASSERT_TRUE(Set("phy_angular_velocity", 45));
  EXPECT_EQ(body_->GetAngularVelocity(), 0.0f);
  body_->SetType(b2_kinematicBody);
  body_->SetAwake(false);
  ASSERT_TRUE(Set("phy_angular_velocity", 45));
  EXPECT_FLOAT_EQ(body_->GetAngularVelocity(), 45.0f * 3.1415927f / 180.0f);
  EXPECT_TRUE(body_->IsAwake()) << "a moving body is woken";
}

TEST_F(PhysicsRowTest, VelocityOnAStaticBodyMakesItKinematic) {
  body_->SetType(b2_staticBody);
  EXPECT_EQ(Num("phy_kinematic"), 0.0);
  // 10 pixels per second * 0.1 = 1 unit per second. Box2D would drop this on a static body, so the
  // type has to change before the velocity can stick.
  ASSERT_TRUE(Set("phy_linear_velocity_x", 10));
  EXPECT_EQ(Num("phy_kinematic"), 1.0);
  EXPECT_EQ(Num("phy_dynamic"), 0.0);
  EXPECT_FLOAT_EQ(body_->GetLinearVelocity().x, 1.0f);
  // A zero velocity leaves a static body static.
  body_->SetType(b2_staticBody);
  ASSERT_TRUE(Set("phy_linear_velocity_x", 0));
  EXPECT_EQ(body_->GetType(), b2_staticBody);
}

TEST_F(PhysicsRowTest, FixedRotationStopsTheSpinOnceAndResetsTheMassData) {
  // Kept to compare with after rotation is freed again; it has to be above 0, or the later zero
  // would prove nothing.
  const float inertia = body_->GetInertia();
  ASSERT_GT(inertia, 0.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(Num("phy_inertia")), inertia);
  ASSERT_TRUE(Set("phy_angular_velocity", 180));
  ASSERT_TRUE(Set("phy_fixed_rotation", 1));
  EXPECT_EQ(Num("phy_fixed_rotation"), 1.0);
  EXPECT_EQ(body_->GetAngularVelocity(), 0.0f);
  // Box2D's GetInertia adds mass times the squared offset of the centre of mass. It reads 0 here
  // because the box sits on the body's origin.
  EXPECT_NEAR(Num("phy_inertia"), 0.0, 1e-6) << "a centred box without rotation";
  // The spin is put on the body directly, past the row, so that a second write of the same flag
  // would be seen if it cleared the spin again.
  body_->SetAngularVelocity(1.0f);
  ASSERT_TRUE(Set("phy_fixed_rotation", 1));
  EXPECT_EQ(body_->GetAngularVelocity(), 1.0f) << "no change, nothing done";
  // 0.5 counts as off. The flag changes, and the mass data is worked out again from the fixture,
  // which restores the first inertia.
  ASSERT_TRUE(Set("phy_fixed_rotation", 0.5));
  EXPECT_EQ(Num("phy_fixed_rotation"), 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(Num("phy_inertia")), inertia);
}

TEST_F(PhysicsRowTest, ActivationTakesTheBodyOutOfTheWorldAndBack) {
  ASSERT_TRUE(Set("phy_active", 0));
  EXPECT_EQ(Num("phy_active"), 0.0);
  EXPECT_FALSE(body_->IsEnabled());
  // 0.7 is above 0.5 and so counts as on.
  ASSERT_TRUE(Set("phy_active", 0.7));
  EXPECT_EQ(Num("phy_active"), 1.0);
  EXPECT_TRUE(body_->IsEnabled());
}

TEST_F(PhysicsRowTest, FlagsAndMassData) {
  const struct {
    double value;
    bool on;
  } cases[] = {{1, true}, {0.6, true}, {0.5, false}, {-1, false}, {2, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Set("phy_bullet", c.value));
    EXPECT_EQ(Num("phy_bullet"), c.on ? 1.0 : 0.0) << c.value;
  }
  b2MassData data;
  data.mass = 4.0f;
  data.center = b2Vec2(0.0f, 0.0f);
  data.I = 0.0f;
  // Set mass data replaces what the fixture's density gave, so the mass can be compared exactly.
  body_->SetMassData(&data);
  EXPECT_EQ(Num("phy_mass"), 4.0);
  EXPECT_EQ(Num("phy_dynamic"), 1.0);
  EXPECT_EQ(Num("phy_sleeping"), 0.0);
  body_->SetAwake(false);
  EXPECT_EQ(Num("phy_sleeping"), 1.0);
}

TEST_F(PhysicsRowTest, CentreOfMassIsInWorldPixels) {
  b2MassData data;
  data.mass = 1.0f;
  data.center = b2Vec2(1.0f, 0.0f);
  data.I = 0.0f;
  body_->SetMassData(&data);
  // The quarter turn takes the local centre (1, 0) to (0, 1). Added to the position (2, 3) this is
  // (2, 4), which is (20, 40) in pixels.
  body_->SetTransform(b2Vec2(2.0f, 3.0f), 90.0f * 3.1415927f / 180.0f);
  EXPECT_NEAR(Num("phy_com_x"), 20.0, 1e-4);
  EXPECT_NEAR(Num("phy_com_y"), 40.0, 1e-4);
}

// ---- Contact rows -----------------------------------------------------------------------

class PhysicsContactTest : public PhysicsRowTest {
 protected:
  // Builds a contact by hand, so no world step is run. The instance's fixture sits on side B, with
  // 2 points in the first manifold and 1 in the second.
  void SetUp() override {
    PhysicsRowTest::SetUp();
    other_ = LooseFixture(b2_dynamicBody);
    contact_.fixtureA = other_;
    contact_.fixtureB = body_->GetFixtureList();
    contact_.manifoldCount = 2;
    contact_.manifolds[0].pointCount = 2;
    contact_.worldManifolds[0].normal = {1.0f, 0.0f};
    contact_.worldManifolds[0].points[0] = {1.0f, 2.0f};
    contact_.worldManifolds[0].points[1] = {1.5f, 2.5f};
    contact_.manifolds[1].pointCount = 1;
    contact_.worldManifolds[1].normal = {0.0f, -1.0f};
    contact_.worldManifolds[1].points[0] = {3.0f, 4.0f};
    // The world only borrows the record. contact_ is a member, so it is still there when TearDown
    // destroys the world.
    world_->m_pCurrentContact = &contact_;
  }
  // Reads one contact row from the marker -777. The getter must succeed and leave a number even
  // when the index is past the last point.
  double Point(const char* name, int32_t index) {
    bool ok = false;
    const RValue r = GetFrom(name, index, -777, &ok);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(RValue_GetKind(r), VALUE_REAL) << name;
    return r.val;
  }
  b2Fixture* other_ = nullptr;
  PhysicsContactRecord contact_;
};

TEST_F(PhysicsContactTest, PointsAreFoundAcrossTheManifolds) {
  // 2 points of the first manifold + 1 of the second.
  EXPECT_EQ(Num("phy_collision_points"), 3.0);
  EXPECT_NEAR(Point("phy_collision_x", 0), 10.0, 1e-4);
  EXPECT_NEAR(Point("phy_collision_y", 1), 25.0, 1e-4);
  // The index runs on over the manifolds: 2 less the first one's 2 points leaves point 0 of the
  // second, at x = 3 / 0.1 = 30.
  EXPECT_NEAR(Point("phy_collision_x", 2), 30.0, 1e-4) << "the only point of the second manifold";
  EXPECT_NEAR(Point("phy_collision_y", 2), 40.0, 1e-4);
  // The normal belongs to the manifold that holds the point. Index 1 is in the first, with (1, 0),
  // and index 2 in the second, with (0, -1).
  EXPECT_EQ(Point("phy_col_normal_x", 1), 1.0) << "normals are unit vectors, not scaled";
  EXPECT_EQ(Point("phy_col_normal_y", 2), -1.0);
  for (const char* name : {"phy_collision_x", "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"}) {
    EXPECT_EQ(Point(name, 3), -777.0) << name << ": past the last point the result is untouched";
  }
}

TEST_F(PhysicsContactTest, AContactWithoutTheInstanceCountsNoPoints) {
  // Both sides are now loose fixtures. The record still holds 3 points, but none of them concerns
  // this instance.
  contact_.fixtureB = LooseFixture(b2_staticBody);
  EXPECT_EQ(Num("phy_collision_points"), 0.0);
  EXPECT_EQ(Point("phy_collision_x", 0), -777.0);
  EXPECT_EQ(Point("phy_col_normal_x", 0), -777.0);
  // No contact at all must read the same as a foreign one: 0 points and untouched results.
  world_->m_pCurrentContact = nullptr;
  EXPECT_EQ(Num("phy_collision_points"), 0.0);
  EXPECT_EQ(Point("phy_collision_y", 0), -777.0);
}

TEST_F(PhysicsContactTest, ANegativeOrMissingIndexIsAnError) {
  // VARIABLE_NO_INDEX stands for a read without an index and appears in the message as its number,
  // -2147483648.
  const struct {
    const char* name;
    int32_t index;
    const char* message;
  } cases[] = {
      {"phy_collision_x", VARIABLE_NO_INDEX, "Invalid index passed to phy_collision_x -2147483648"},
      {"phy_collision_y", -1, "Invalid index passed to phy_collision_y -1"},
      {"phy_col_normal_x", -5, "Invalid index passed to phy_col_normal_x -5"},
      {"phy_col_normal_y", VARIABLE_NO_INDEX, "Invalid index passed to phy_col_normal_y -2147483648"},
  };
  for (const auto& c : cases) {
    const std::string errors = variable_test::ErrorsOf([&] {
      RValue r = Real(0);
      Variable_GetByIndex(instance_, Id(c.name), c.index, &r, false, false);
    });
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    // A second run with errors suppressed gives the return value. It is false here, unlike an
    // index past the last point, which succeeds.
    Error_SetSuppressed(true);
    bool ok = true;
    GetFrom(c.name, c.index, 0, &ok);
    Error_SetSuppressed(false);
    EXPECT_FALSE(ok) << c.name << ": the getter fails";
  }
}

TEST_F(PhysicsContactTest, WithoutARoomOrWorldTheContactRowsAreUndefined) {
  Run_Room = nullptr;
  bool ok = false;
  // The index would be an error with a room and world in place. Undefined with ok true shows that
  // the room check comes first.
  EXPECT_EQ(RValue_GetKind(GetFrom("phy_collision_x", VARIABLE_NO_INDEX, 0, &ok)), VALUE_UNDEFINED)
      << "no room is checked before the index";
  EXPECT_TRUE(ok);
  EXPECT_EQ(RValue_GetKind(Get("phy_collision_points")), VALUE_UNDEFINED);
  CRoom bare_room;
  // A room without a world gives undefined too, even for the valid index 0 below.
  Run_Room = &bare_room;
  EXPECT_EQ(RValue_GetKind(Get("phy_collision_points")), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(GetFrom("phy_col_normal_y", 0, 0, &ok)), VALUE_UNDEFINED);
}

}  // namespace
