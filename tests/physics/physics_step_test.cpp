// The frame's step: sub-steps of the update and room speeds, the clamp of
// hostile speeds and iterations, forces over the sub-steps, pausing, the
// write-back with offsets, and the closed forms of a falling body and a box
// coming to rest on a floor.
#include <cmath>

#include "physics_test_support.h"
#include "world/path.h"

namespace {

using physics_test::PhysicsTest;

// Runs PhysicsWorldUpdate on small scenes and compares the step lengths, body positions in metres
// and instance positions in pixels that come out. The base fixture's observer appends each
// sub-step's dt to steps_, which keeps growing across frames until a test clears it. With its
// scale of 0.1, pixel 100 is 10 m, and with update and room speed both 60, one frame is a single
// step of 1/60 s. Tests that need another rhythm change m_updateSpeed or the room speed before
// they step.
class PhysicsStepTest : public PhysicsTest {};

// The sub-steps of a frame add up to 1/room seconds: whole steps of 1/update, then a shorter one
// for the remainder. For 50/20 the ratio is 2.5, so two steps of 1/50 and one of 0.5/50 make 1/20.
// For 30/60 the ratio is 0.5, which leaves a single step of 1/60.
TEST_F(PhysicsStepTest, SubStepsFollowTheUpdateAndRoomSpeeds) {
  struct Case {
    int32_t update, room;
    std::vector<float> dts;
  } cases[] = {
      {60, 30, {1.0f / 60, 1.0f / 60}},
      {30, 60, {1.0f / 60}},
      {50, 20, {1.0f / 50, 1.0f / 50, 0.5f / 50}},
      {60, 60, {1.0f / 60}},
      {0, 60, {}},
  };
  for (const Case& c : cases) {
    world_->m_updateSpeed = c.update;
    steps_.clear();
    PhysicsWorldUpdate(c.room, false);
    // The size is asserted first because the loop below indexes steps_ by the expected count.
    ASSERT_EQ(steps_.size(), c.dts.size()) << c.update << "/" << c.room;
    for (size_t k = 0; k < c.dts.size(); ++k) EXPECT_FLOAT_EQ(steps_[k].dt, c.dts[k]) << c.update << "/" << c.room;
  }
}

TEST_F(PhysicsStepTest, ARoomSpeedOfZeroOrLessDoesNothingAtAll) {
  CInstance* box = Box(0, 100, 100, 8, 1);
  // The body is moved behind the instance's back, so a write-back would show as x = 200 and a body
  // pass as m_previousX = 20.
  box->m_pPhysicsObject->m_pBody->SetTransform(b2Vec2(20, 20), 0);
  for (int32_t speed : {0, -5}) {
    PhysicsWorldUpdate(speed, true);
    EXPECT_TRUE(steps_.empty());
    EXPECT_EQ(box->x, 100.0f) << "no write-back";
    EXPECT_EQ(box->m_pPhysicsObject->m_previousX, 10.0f) << "no body pass";
  }
}

TEST_F(PhysicsStepTest, UpdateSpeedZeroStillWritesBackAndDispatches) {
  // No sub-step runs at this speed, so what changes below comes from the rest of the update.
  world_->m_updateSpeed = 0;
  CInstance* box = Box(0, 100, 100, 8, 1);
  box->m_pPhysicsObject->m_pBody->SetTransform(b2Vec2(20, 30), 0);
  Frames(1);
  EXPECT_TRUE(steps_.empty());
  EXPECT_FLOAT_EQ(box->x, 200.0f);
  EXPECT_FLOAT_EQ(box->y, 300.0f);
  EXPECT_FLOAT_EQ(box->m_pPhysicsObject->m_previousX, 20.0f);
}

TEST_F(PhysicsStepTest, HostileSpeedsAndIterationsAreClampedWithOneLineEach) {
  CInstance* box = Box(0, 100, 100, 8, 1);
  (void)box;
  world_->m_updateSpeed = 10000000;
  world_->m_iterations = 10000000;
  // A room speed of 1 makes the ratio 10000000, far over the limit of 1000 sub-steps.
  PhysicsWorldUpdate(1, false);
  EXPECT_EQ(steps_.size(), 1000u);
  // The second frame is clamped again, adding another 1000 steps, but must not print its lines
  // again.
  PhysicsWorldUpdate(1, false);
  EXPECT_EQ(steps_.size(), 2000u);
  const std::string& text = world_test::ConsoleText();
  auto count = [&text](const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Physics: 10000000 sub-steps a frame clamped to 1000\n"), 1u) << text;
  EXPECT_EQ(count("Physics: 10000000 iterations a step clamped to 1000\n"), 1u) << text;
  EXPECT_EQ(world_->m_updateSpeed, 10000000) << "stored as given";
}

TEST_F(PhysicsStepTest, AForceActsInEverySubStepAndIsGoneNextFrame) {
  world_->SetGravity(0, 0);
  room_.m_speed = 30;  // two sub-steps of 1/60 s
  CInstance* box = Box(0, 100, 100, 8, 1);
  b2Body* body = box->m_pPhysicsObject->m_pBody;
  const float mass = body->GetMass();
  // The force acts at the centre of mass, so it adds no spin, and the whole of it goes into linear
  // velocity.
  box->m_pPhysicsObject->ApplyForce(body->GetWorldCenter().x, body->GetWorldCenter().y, 6, 0);
  Frames(1);
  // Each sub-step adds (6 / mass) / 60 to the speed. A force cleared after the first sub-step
  // would give half of this.
  EXPECT_NEAR(body->GetLinearVelocity().x, 2.0f * (6.0f / mass) / 60.0f, 1e-5f);
  const float after = body->GetLinearVelocity().x;
  Frames(1);
  EXPECT_NEAR(body->GetLinearVelocity().x, after, 1e-6f) << "the force was cleared";
}

TEST_F(PhysicsStepTest, PausedWorldsMoveOnlyPathBodiesThatAreNotDynamic) {
  world_->m_paused = true;
  const int32_t path = Path_Add();
  Path_Get(path)->SetClosed(false);
  Path_Get(path)->AddPoint(0, 0, 100);
  Path_Get(path)->AddPoint(300, 0, 100);
  // Density 0 makes the wall static, while m_kinematic makes the lift kinematic at the same
  // density. The crate's density of 1 makes it dynamic.
  CInstance* wall = Box(1, 100, 100, 8, 0);
  CInstance* lift = Bound(2, 100, 200, [this] {
    CPhysicsFixture* f = BoxFixture(8, 8, 0);
    f->m_kinematic = true;
    return f;
  }());
  CInstance* crate = Box(0, 100, 300, 8, 1);
  for (CInstance* i : {wall, lift, crate}) i->StartPath(path, 10.0f, 1.0f, 0.0f, true, 0);
  for (int32_t k = 0; k < 3; ++k) PhysicsWorldUpdate(room_.m_speed, true);
  EXPECT_TRUE(steps_.empty());
  // Three updates at path speed 10 cover 30 pixels, or 3 m, from the start at 10 m.
  EXPECT_NEAR(wall->m_pPhysicsObject->m_pBody->GetPosition().x, 13.0f, 1e-4f) << "the static body follows";
  EXPECT_NEAR(lift->m_pPhysicsObject->m_pBody->GetPosition().x, 13.0f, 1e-4f) << "the kinematic body follows";
  EXPECT_FLOAT_EQ(crate->m_pPhysicsObject->m_pBody->GetPosition().x, 10.0f) << "the dynamic body stays";
  EXPECT_FLOAT_EQ(crate->m_pPhysicsObject->m_pBody->GetPosition().y, 30.0f);
}

TEST_F(PhysicsStepTest, TheWriteBackTurnsTheOffsetWithTheBody) {
  world_->SetGravity(0, 0);
  CPhysicsFixture* f = BoxFixture(4, 4, 1);
  Object_Create(0, "obj_0");
  CInstance* i = Place(0, 50, 50);
  // The offset of 10 pixels is 1 m, so an instance at 50 pixels gets its body at 5 - 1 = 4 m.
  ASSERT_EQ(world_->BindFixture(f, i, 10, 0, true), 0);
  b2Body* body = i->m_pPhysicsObject->m_pBody;
  EXPECT_FLOAT_EQ(body->GetPosition().x, 4.0f) << "the body origin sits the offset away";
  Frames(1);
  EXPECT_FLOAT_EQ(i->x, 50.0f);
  EXPECT_FLOAT_EQ(i->y, 50.0f);
  // Turned by a quarter, the offset (1, 0) becomes (0, 1), and the body at (4, 5) puts the
  // instance at (4, 6) m, or (40, 60) pixels. The angle changes sign because image_angle counts
  // the other way from the body's angle.
  body->SetTransform(b2Vec2(4.0f, 5.0f), 3.1415927f / 2);
  Frames(1);
  EXPECT_NEAR(i->x, 40.0f, 1e-4f);
  EXPECT_NEAR(i->y, 60.0f, 1e-4f) << "at a quarter turn the offset points down";
  EXPECT_NEAR(i->image_angle, -90.0f, 1e-4f);
}

TEST_F(PhysicsStepTest, AFallingBodyFollowsTheSemiImplicitEulerClosedForm) {
  CInstance* box = Box(0, 100, 100, 8, 1);
  const b2Body* body = box->m_pPhysicsObject->m_pBody;
  const double y0 = body->GetPosition().y;
  const double g = 10.0;
  const double dt = 1.0 / 60.0;
  for (int32_t n = 1; n <= 40; ++n) {
    Frames(1);
    // Velocity is updated before position, so step k moves the body by k * g * dt * dt, and the
    // sum of 1 to n gives n(n + 1) / 2. After one step v is 0.1667 and y is 10.00278.
    const double v = n * g * dt;
    const double y = y0 + g * dt * dt * n * (n + 1) / 2.0;
    // The tolerance is relative, since float rounding grows with the values over the 40 steps.
    EXPECT_NEAR(body->GetLinearVelocity().y, v, 1e-5 * v) << n;
    EXPECT_NEAR(body->GetPosition().y, y, 1e-5 * y) << n;
  }
}

TEST_F(PhysicsStepTest, ABoxDroppedOnAFloorComesToRestAndSleeps) {
  CollideRecorded(0, 1);
  BuildPairs();
  CInstance* floor = Box(1, 320, 400, 100, 0);
  CInstance* box = Box(0, 320, 300, 8, 1);
  const b2Body* body = box->m_pPhysicsObject->m_pBody;
  // Ten seconds of steps give the contact time to settle and the body time to fall asleep.
  Frames(600);
  // Y grows downwards, so the floor's top is its centre minus the half height of 10 m, and the
  // box's bottom is its centre plus 0.8 m.
  const float floor_top = floor->m_pPhysicsObject->m_pBody->GetPosition().y - 10.0f;
  const float box_bottom = body->GetPosition().y + 0.8f;
  // The two polygons' skins keep them apart by up to two skin radii; the
  // solver lets them sink into each other by at most the linear slop.
  const float gap = floor_top - box_bottom;
  EXPECT_GE(gap, 2 * b2_polygonRadius - b2_linearSlop - 1e-4f);
  EXPECT_LE(gap, 2 * b2_polygonRadius + 1e-4f);
  EXPECT_FALSE(body->IsAwake());
}

}  // namespace
