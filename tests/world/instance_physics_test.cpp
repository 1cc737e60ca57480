// Bodies from objects: the circle's radius and offset, the polygon's points
// and their order on a mirrored instance, the scale tolerance and shape
// errors, the console line without points, and the places that build a
// body: room creation, the instance records of a room start and an object
// change.
#include <gtest/gtest.h>

#include <cmath>

#include "world/instance_command_support.h"
#include "world/instance_commands.h"
#include "world/pending_instance_work.h"

namespace {

using world_test::Errors;
using world_test::InstanceWorldTest;

class PhysicsBodyTest : public InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    world_ = Physics_CreateWorld(&room_, 0.1f);
  }
  CObjectDef* PhysicsObject(int32_t index, int32_t shape, std::vector<float> points) {
    CObjectDef* object = Object_Create(index, "obj_body");
    object->m_spriteIndex = 0;
    object->m_usesPhysics = true;
    object->m_collisionShape = shape;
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
    instances_.push_back(std::make_unique<CInstance>(40.0f, 30.0f, 0, object_index, false));
    CInstance* i = instances_.back().get();
    i->image_xscale = xscale;
    i->image_yscale = yscale;
    return i;
  }
  void TearDown() override {
    for (auto& i : instances_) Physics_DestroyObject(i.get());
    instances_.clear();
    InstanceWorldTest::TearDown();
  }
  CPhysicsWorld* world_ = nullptr;
  std::vector<std::unique_ptr<CInstance>> instances_;
};

TEST_F(PhysicsBodyTest, ACircleTakesItsRadiusAndCentreFromTheFirstTwoPoints) {
  PhysicsObject(0, 0, {16, 16, 8, 0});
  CInstance* i = Bare(0, 2, 2);
  i->CreatePhysicsObject(&room_);
  ASSERT_EQ(world_->m_bindings.size(), 1u);
  const PhysicsBoundFixture& bound = world_->m_bindings[0];
  EXPECT_EQ(bound.fixture.m_shape, PHYSICS_SHAPE_CIRCLE);
  EXPECT_NEAR(bound.fixture.m_radius, 1.6f, 1e-6f);
  EXPECT_EQ(bound.offsetX, -32.0f);
  EXPECT_EQ(bound.offsetY, -32.0f);
  EXPECT_EQ(bound.instance, i);
  EXPECT_EQ(bound.flag, 1);
  // The object's settings on the definition.
  EXPECT_EQ(bound.fixture.m_density, 0.5f);
  EXPECT_EQ(bound.fixture.m_friction, 0.3f);
  EXPECT_EQ(bound.fixture.m_restitution, 0.25f);
  EXPECT_EQ(bound.fixture.m_linearDamping, 0.125f);
  EXPECT_EQ(bound.fixture.m_angularDamping, 0.0625f);
  EXPECT_EQ(bound.fixture.m_group, -3);
  EXPECT_TRUE(bound.fixture.m_sensor);
  EXPECT_FALSE(bound.fixture.m_kinematic);
  EXPECT_EQ(Physics_FindFixture(bound.fixture.GetId()), nullptr) << "the temporary definition is deleted";
  // The body: dynamic (it has density), at the instance's position in metres.
  ASSERT_NE(i->m_pPhysicsObject, nullptr);
  EXPECT_TRUE(i->m_pPhysicsObject->IsDynamic());
  EXPECT_NEAR(i->m_pPhysicsObject->GetX(), 4.0f, 1e-6f);
  EXPECT_NEAR(i->m_pPhysicsObject->GetY(), 3.0f, 1e-6f);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PhysicsBodyTest, AMirroredPolygonAddsItsPointsBackwards) {
  PhysicsObject(0, 2, {0, 0, 10, 0, 10, 20});
  Bare(0)->CreatePhysicsObject(&room_);
  Bare(0, -1, 1)->CreatePhysicsObject(&room_);
  Bare(0, -1, -1)->CreatePhysicsObject(&room_);
  ASSERT_EQ(world_->m_bindings.size(), 3u);
  auto points = [this](size_t n) {
    std::vector<std::pair<float, float>> out;
    for (const PhysicsVec2& p : world_->m_bindings[n].fixture.m_points) out.emplace_back(p.x, p.y);
    return out;
  };
  using P = std::vector<std::pair<float, float>>;
  EXPECT_EQ(points(0), (P{{0, 0}, {1, 0}, {1, 2}}));
  EXPECT_EQ(points(1), (P{{1 * -1.0f, 2}, {-1, 0}, {-0.0f, 0}}));
  EXPECT_EQ(points(2), (P{{-0.0f, -0.0f}, {-1, -0.0f}, {-1, -2}})) << "both mirrored: the stored order";
  EXPECT_EQ(world_->m_bindings[1].offsetX, 0.0f);
  EXPECT_EQ(world_->m_bindings[0].fixture.m_shape, PHYSICS_SHAPE_POLYGON);
}

TEST_F(PhysicsBodyTest, ScaleToleranceAndShapeErrors) {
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

  world_test::ConsoleText().clear();
  CObjectDef* object = PhysicsObject(0, 2, {0, 0, 1, 0, 1, 1});
  CRoom other;
  CInstance* j = Bare(0);
  j->CreatePhysicsObject(&other);  // no world
  j->CreatePhysicsObject(nullptr);
  j->sprite_index = 5;  // no such sprite
  j->CreatePhysicsObject(&room_);
  j->sprite_index = 0;
  object->m_usesPhysics = false;
  j->CreatePhysicsObject(&room_);
  EXPECT_EQ(j->m_pPhysicsObject, nullptr);
  EXPECT_TRUE(world_->m_bindings.empty());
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
  EXPECT_EQ(world_->m_bindings.size(), 1u);

  Command_InstanceChange(made, 1, false);
  EXPECT_EQ(made->m_pPhysicsObject, nullptr) << "the new object has no physics: the body goes";
  Command_InstanceChange(made, 0, false);
  EXPECT_NE(made->m_pPhysicsObject, nullptr);
  EXPECT_EQ(world_->m_bindings.size(), 2u);
  UpdateActiveLists();
}

TEST_F(PhysicsBodyTest, TheInstanceRecordsOfARoomGetTheirBodies) {
  PhysicsObject(0, 2, {0, 0, 1, 0, 1, 1});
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
  ASSERT_EQ(world->m_bindings.size(), 1u);
  EXPECT_EQ(world->m_bindings[0].fixture.m_points[1].x, 0.5f) << "the room's own scale";
  EXPECT_NEAR(i->m_pPhysicsObject->GetX(), 4.0f, 1e-6f);
  // The test stands in for the collector.
  CRoom::RemoveInstance(&running, i, true, true, false);
  running.m_Active.Unlink(i);
  Physics_DestroyObject(i);
  delete i;
  Run_Room = &room_;
}

}  // namespace
