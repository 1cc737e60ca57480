// Bodies from objects: the circle's radius and offset, the polygon's points
// and their order on a mirrored instance, the scale tolerance and shape
// errors, the console line without points, and the places that build a
// body: room creation, the instance records of a room start and an object
// change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "physics/physics_world.h"
#include "world/instance_command_support.h"
#include "world/instance_commands.h"
#include "world/pending_instance_work.h"

namespace {

using world_test::Errors;
using world_test::InstanceWorldTest;

// Builds physics bodies from object settings and reads the results back from the library's own
// bodies and fixtures. PhysicsObject fills an object definition, Bare makes an instance of it
// outside the room, and CreatePhysicsObject then joins the two in the world of the room it is
// given. The later tests reach the same step through instance creation, an object change and a
// room start. Bodies must be destroyed while their instances still exist, which TearDown does for
// the instances made by Bare.
class PhysicsBodyTest : public InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    // At a scale of 0.1 a length of 10 pixels becomes 1 world unit, which is the factor behind the
    // expected numbers below.
    world_ = Physics_CreateWorld(&room_, 0.1f);
  }
  CObjectDef* PhysicsObject(int32_t index, int32_t shape, std::vector<float> points) {
    CObjectDef* object = Object_Create(index, "obj_body");
    object->m_spriteIndex = 0;
    object->m_usesPhysics = true;
    object->m_collisionShape = shape;
    // The list is flat, x then y, so six floats are three points. The size has to be read before
    // the next line moves the vector away.
    object->m_physicsPointCount = static_cast<int32_t>(points.size() / 2);
    object->m_physicsPoints = std::move(points);
    object->m_density = 0.5f;
    object->m_friction = 0.3f;
    object->m_restitution = 0.25f;
    object->m_linearDamping = 0.125f;
    object->m_angularDamping = 0.0625f;
    object->m_collisionGroup = -3;
    object->m_sensor = true;
    object->m_awake = true;
    return object;
  }
  // An instance of the object off the room (no body yet).
  CInstance* Bare(int32_t object_index, float xscale = 1, float yscale = 1) {
    // The fixed position (40, 30) enters the expected body positions, so changing it changes those
    // numbers too.
    instances_.push_back(std::make_unique<CInstance>(40.0f, 30.0f, 0, object_index, false));
    CInstance* i = instances_.back().get();
    i->image_xscale = xscale;
    i->image_yscale = yscale;
    return i;
  }
  void TearDown() override {
    // Called for instances that never got a body as well, since several tests expect
    // m_pPhysicsObject to stay null.
    for (auto& i : instances_) Physics_DestroyObject(i.get());
    instances_.clear();
    InstanceWorldTest::TearDown();
  }
  // The library fixtures of every body in the world, in body order.
  int32_t FixtureCount(const CPhysicsWorld* world) const {
    int32_t n = 0;
    for (const b2Body* b = world->m_pWorld->GetBodyList(); b != nullptr; b = b->GetNext()) {
      for (const b2Fixture* f = b->GetFixtureList(); f != nullptr; f = f->GetNext()) ++n;
    }
    return n;
  }
  static std::vector<std::pair<float, float>> Vertices(const CInstance* i) {
    std::vector<std::pair<float, float>> out;
    // Takes the first fixture and casts its shape unchecked, so the instance must have a body
    // whose first fixture is a polygon.
    const auto* shape = static_cast<const b2PolygonShape*>(i->m_pPhysicsObject->m_pBody->GetFixtureList()->GetShape());
    for (int32_t k = 0; k < shape->m_count; ++k) out.emplace_back(shape->m_vertices[k].x, shape->m_vertices[k].y);
    // Sorting makes the comparison independent of the corner the library starts from. It also
    // means the result says nothing about the winding.
    std::sort(out.begin(), out.end());
    return out;
  }
  CPhysicsWorld* world_ = nullptr;
  std::vector<std::unique_ptr<CInstance>> instances_;
};

TEST_F(PhysicsBodyTest, ACircleTakesItsRadiusAndCentreFromTheFirstTwoPoints) {
  // The first point is the centre and the x of the second is the radius. With a scale of 2 the
  // centre (16, 16) gives an offset of -32 on each axis, and the radius is 8 * 2 * 0.1 = 1.6.
  PhysicsObject(0, 0, {16, 16, 8, 0});
  CInstance* i = Bare(0, 2, 2);
  i->CreatePhysicsObject(&room_);
  ASSERT_NE(i->m_pPhysicsObject, nullptr);
  const CPhysicsObject* o = i->m_pPhysicsObject;
  const b2Body* body = o->m_pBody;
  const b2Fixture* f = body->GetFixtureList();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->GetType(), b2Shape::e_circle);
  EXPECT_NEAR(f->GetShape()->m_radius, 1.6f, 1e-6f);
  // The offset keeps the body's origin at the circle's centre.
  EXPECT_EQ(o->m_offsetX, -32.0f);
  EXPECT_EQ(o->m_offsetY, -32.0f);
  // The instance's position less the offset, in world units: (40 + 32) * 0.1 = 7.2 and (30 + 32) *
  // 0.1 = 6.2.
  EXPECT_NEAR(body->GetPosition().x, 7.2f, 1e-5f);
  EXPECT_NEAR(body->GetPosition().y, 6.2f, 1e-5f);
  // The object's settings on the fixture and the body.
  EXPECT_EQ(f->GetDensity(), 0.5f);
  EXPECT_EQ(f->GetFriction(), 0.3f);
  EXPECT_EQ(f->GetRestitution(), 0.25f);
  EXPECT_EQ(body->GetLinearDamping(), 0.125f);
  EXPECT_EQ(body->GetAngularDamping(), 0.0625f);
  // The collision group is read from the binding kept by the physics object, not from the library
  // fixture.
  EXPECT_EQ(o->FindBinding(0)->filter.group, -3);
  EXPECT_TRUE(f->IsSensor());
  EXPECT_EQ(body->GetType(), b2_dynamicBody) << "it has density";
  EXPECT_EQ(CPhysicsFixture::Find(1), nullptr) << "the temporary definition is deleted";
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PhysicsBodyTest, AMirroredPolygonAddsItsPointsBackwards) {
  // In world units the corners are (0, 0), (1, 0) and (1, 2). One negative scale turns the winding
  // round, so the points must be added in reverse; two negative scales cancel out and the order
  // stays.
  PhysicsObject(0, 2, {0, 0, 10, 0, 10, 20});
  CInstance* plain = Bare(0);
  CInstance* mirrored = Bare(0, -1, 1);
  CInstance* both = Bare(0, -1, -1);
  for (CInstance* i : {plain, mirrored, both}) {
    i->CreatePhysicsObject(&room_);
    ASSERT_NE(i->m_pPhysicsObject, nullptr);
  }
  using P = std::vector<std::pair<float, float>>;
  EXPECT_EQ(Vertices(plain), (P{{0, 0}, {1, 0}, {1, 2}}));
  EXPECT_EQ(Vertices(mirrored), (P{{-1, 0}, {-1, 2}, {0, 0}})) << "kept convex and clockwise";
  EXPECT_EQ(Vertices(both), (P{{-1, -2}, {-1, 0}, {0, 0}}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PhysicsBodyTest, ScaleToleranceAndShapeErrors) {
  // A y scale off by 0.00005 still counts as equal to x, while one off by 0.001 is refused. The
  // last case has only one point, so a circle has no second point to take its radius from.
  struct Case {
    float xscale, yscale;
    std::vector<float> points;
    const char* error;  // null: a body is made
  } cases[] = {
      {1, 1.00005f, {0, 0, 4, 0}, nullptr},
      {1, 1.001f, {0, 0, 4, 0},
       "Image scale for physics object using circle collision should not vary across axes: obj_body\n"},
      {1, 1, {0, 0}, "Corrupt shape data for obj_body\n"},
  };
  for (const Case& c : cases) {
    // Emptied each round, since the check below compares the whole list of errors with this case's
    // single message.
    Errors().clear();
    PhysicsObject(0, 0, c.points);
    CInstance* i = Bare(0, c.xscale, c.yscale);
    i->CreatePhysicsObject(&room_);
    if (c.error == nullptr) {
      EXPECT_TRUE(Errors().empty()) << c.yscale;
      EXPECT_NE(i->m_pPhysicsObject, nullptr) << c.yscale;
    } else {
      EXPECT_EQ(Errors(), (std::vector<std::string>{c.error}));
      EXPECT_EQ(i->m_pPhysicsObject, nullptr) << c.error;
    }
  }
}

TEST_F(PhysicsBodyTest, WithoutPointsOnlyAConsoleLineAndWithoutWorldNothing) {
  PhysicsObject(0, 2, {});
  CInstance* i = Bare(0);
  i->CreatePhysicsObject(&room_);
  EXPECT_EQ(world_test::ConsoleText(), "Physics data with no vertices found, ignoring\n");
  EXPECT_EQ(i->m_pPhysicsObject, nullptr);

  // Cleared so that the final check on the console covers only the calls that follow.
  world_test::ConsoleText().clear();
  CObjectDef* object = PhysicsObject(0, 2, {0, 0, 1, 0, 1, 1});
  CRoom other;
  CInstance* j = Bare(0);
  j->CreatePhysicsObject(&other);  // no world
  j->CreatePhysicsObject(nullptr);
  j->sprite_index = 5;  // no such sprite
  j->CreatePhysicsObject(&room_);
  // The sprite is put back so that the switched-off physics is the only reason left for the last
  // call to build nothing.
  j->sprite_index = 0;
  object->m_usesPhysics = false;
  j->CreatePhysicsObject(&room_);
  EXPECT_EQ(j->m_pPhysicsObject, nullptr);
  EXPECT_EQ(FixtureCount(world_), 0);
  EXPECT_TRUE(world_test::ConsoleText().empty());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PhysicsBodyTest, CreationInTheRoomAndObjectChangesBuildTheBody) {
  PhysicsObject(0, 2, {0, 0, 1, 0, 1, 1});
  CObjectDef* plain = Object_Create(1, "obj_plain");
  plain->m_spriteIndex = 0;
  CInstance* made = Command_InstanceCreateDepth(0, 10, 10, 0, nullptr, nullptr);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->m_pPhysicsObject, nullptr);
  EXPECT_EQ(FixtureCount(world_), 1);

  // Both changes are checked before UpdateActiveLists runs, so the body has to be dropped or
  // rebuilt within the call itself.
  Command_InstanceChange(made, 1, false);
  EXPECT_EQ(made->m_pPhysicsObject, nullptr) << "the new object has no physics: the body goes";
  Command_InstanceChange(made, 0, false);
  EXPECT_NE(made->m_pPhysicsObject, nullptr);
  EXPECT_EQ(FixtureCount(world_), 1) << "the old body went with the change";
  UpdateActiveLists();
}

TEST_F(PhysicsBodyTest, TheInstanceRecordsOfARoomGetTheirBodies) {
  PhysicsObject(0, 2, {0, 0, 1, 0, 1, 1});
  // The asset holds the records and the world settings, and Assign brings them into the running
  // room. Its scale of 0.5 differs from the fixture's 0.1, so a body built with the wrong scale
  // would show in the vertices.
  CRoom asset;
  Physics_CreateWorld(&asset, 0.5f);
  RoomInstanceRecord record;
  record.x = 8;
  record.y = 6;
  record.object_index = 0;
  record.id = 100500;
  asset.m_instanceRecords.push_back(record);
  asset.m_hasRecord = true;
  asset.m_hasInstanceRecords = true;
  CRoom running;
  Run_Room = &running;
  running.Assign(&asset, true);
  CPhysicsWorld* world = Room_PhysicsWorld(&running);
  ASSERT_NE(world, nullptr);
  CInstance* i = Instance_FindByID(100500);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(i->m_pPhysicsObject, nullptr);
  ASSERT_EQ(FixtureCount(world), 1);
  EXPECT_EQ(Vertices(i), (std::vector<std::pair<float, float>>{{0, 0}, {0.5f, 0}, {0.5f, 0.5f}}))
      << "the room's own scale";
  // The record's x of 8 times the scale of 0.5 gives 4.
  EXPECT_NEAR(i->m_pPhysicsObject->m_pBody->GetPosition().x, 4.0f, 1e-6f);
  // The test stands in for the collector.
  CRoom::RemoveInstance(&running, i, true, true, false);
  // The instance leaves the list before it is deleted, or the room would keep a dangling link. Its
  // body goes while the instance is still there to be passed in.
  running.m_Active.Unlink(i);
  Physics_DestroyObject(i);
  delete i;
  // Run_Room points at a local room until here, so it is set back before that room goes out of
  // scope.
  Run_Room = &room_;
}

}  // namespace
