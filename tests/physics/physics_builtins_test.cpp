// The world, fixture, body and joint built-ins: their rows in order with
// their argument counts, default results and errors, and a table of hostile
// input (non-finite numbers, degenerate shapes, changes made inside a
// Collision event) that must leave a world that still steps.
#include <cmath>
#include <limits>

#include "physics_test_support.h"

namespace {

using physics_test::PhysicsTest;

class PhysicsBuiltinsTest : public PhysicsTest {};

// The order matters as much as the counts, since each row is compared with the built-in at the
// same distance from the first. The hostile input test also walks this table to build its calls.
const struct {
  const char* name;
  int32_t count;
} kRows[] = {
    {"physics_world_create", 1},           {"physics_world_gravity", 2},
    {"physics_world_update_speed", 1},     {"physics_world_update_iterations", 1},
    {"physics_world_draw_debug", 1},       {"physics_pause_enable", 1},
    {"physics_fixture_create", 0},         {"physics_fixture_set_kinematic", 1},
    {"physics_fixture_set_awake", 2},      {"physics_fixture_set_density", 2},
    {"physics_fixture_set_restitution", 2}, {"physics_fixture_set_friction", 2},
    {"physics_fixture_set_collision_group", 2}, {"physics_fixture_set_sensor", 2},
    {"physics_fixture_set_linear_damping", 2}, {"physics_fixture_set_angular_damping", 2},
    {"physics_fixture_set_circle_shape", 2}, {"physics_fixture_set_box_shape", 3},
    {"physics_fixture_set_edge_shape", 5}, {"physics_fixture_set_polygon_shape", 1},
    {"physics_fixture_set_chain_shape", 2}, {"physics_fixture_add_point", 3},
    {"physics_fixture_bind", 2},           {"physics_fixture_bind_ext", 4},
    {"physics_fixture_delete", 1},         {"physics_apply_force", 4},
    {"physics_apply_impulse", 4},          {"physics_apply_angular_impulse", 1},
    {"physics_apply_local_force", 4},      {"physics_apply_local_impulse", 4},
    {"physics_apply_torque", 1},           {"physics_mass_properties", 4},
    {"physics_draw_debug", 0},             {"physics_test_overlap", 4},
    {"physics_remove_fixture", 2},         {"physics_get_friction", 1},
    {"physics_get_density", 1},            {"physics_get_restitution", 1},
    {"physics_set_friction", 2},           {"physics_set_density", 2},
    {"physics_set_restitution", 2},        {"physics_joint_distance_create", 7},
    {"physics_joint_rope_create", 8},      {"physics_joint_revolute_create", 11},
    {"physics_joint_prismatic_create", 13}, {"physics_joint_pulley_create", 12},
    {"physics_joint_wheel_create", 12},    {"physics_joint_gear_create", 5},
    {"physics_joint_weld_create", 8},      {"physics_joint_friction_create", 7},
    {"physics_joint_enable_motor", 2},     {"physics_joint_get_value", 2},
    {"physics_joint_set_value", 3},        {"physics_joint_delete", 1},
};

TEST_F(PhysicsBuiltinsTest, TheRowsSitInOrderWithTheirCountsBeforeTheParticleRows) {
  // The number 54 is repeated in the loop and in the lookup after it. This assertion stops the
  // build when a row is added without changing it here, as a reminder to change all three.
  static_assert(sizeof(kRows) / sizeof(kRows[0]) == 54);
  // Only the first row is looked up by name. The others are reached by offset, so built-ins
  // registered ahead of this block do not disturb the test, but one inserted within it does.
  const int32_t first = BuiltinFunction_Find(kRows[0].name);
  ASSERT_GE(first, 0);
  for (int32_t k = 0; k < 54; ++k) {
    const char* name = nullptr;
    BuiltinHandler handler = nullptr;
    // No row has a count of -9, so a lookup that leaves count unwritten fails the comparison.
    int32_t count = -9;
    ASSERT_TRUE(BuiltinFunction_Get(first + k, &name, &handler, &count));
    EXPECT_STREQ(name, kRows[k].name);
    EXPECT_EQ(count, kRows[k].count) << name;
  }
  const char* next = nullptr;
  ASSERT_TRUE(BuiltinFunction_Get(first + 54, &next, nullptr, nullptr));
  EXPECT_STREQ(next, "physics_particle_create");
}

TEST_F(PhysicsBuiltinsTest, DefaultResultsAndErrors) {
  CInstance* plain = Place(5, 0, 0);
  Object_Create(5, "obj_5");
  struct Case {
    const char* name;
    std::vector<double> args;
    // A result of 0 is also used for built-ins that may return no number at all; the check below
    // then compares the value only if a real came back.
    double result;
    const char* error;  // null: none
  } cases[] = {
      {"physics_get_density", {0}, -1, "The instance does not have an associated physics representation"},
      {"physics_set_density", {0, 1}, 0, "The instance does not have an associated physics representation"},
      {"physics_test_overlap", {0, 0, 0, -1}, 0, "The instance does not have an associated physics representation"},
      {"physics_remove_fixture", {5, 0}, -1, nullptr},
      {"physics_fixture_bind", {12345, -1}, -1, "The physics fixture does not exist"},
      {"physics_joint_delete", {777}, 0, nullptr},
  };
  for (const Case& c : cases) {
    Errors().clear();
    RValue r = Call(c.name, c.args, plain);
    if (c.result != 0 || RValue_GetKind(&r) == VALUE_REAL) {
      EXPECT_EQ(r.val, c.result) << c.name;
    }
    if (c.error == nullptr) {
      EXPECT_TRUE(Errors().empty()) << c.name;
    } else {
      EXPECT_EQ(Errors(), std::vector<std::string>{c.error}) << c.name;
    }
  }
  // A target with no live instance binds nothing and says nothing.
  Errors().clear();
  const double f = Num("physics_fixture_create", {});
  Num("physics_fixture_set_box_shape", {f, 4, 4});
  // The instance is only flagged dead, not destroyed, because it is needed again further down once
  // the flag is cleared.
  plain->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  EXPECT_EQ(Num("physics_fixture_bind", {f, 5}, plain), -1);
  EXPECT_TRUE(Errors().empty());
  plain->m_instanceFlags &= ~INSTANCE_FLAG_DEAD;
  Num("physics_fixture_set_friction", {f, -1});
  // A negative friction ends up as 0 in the definition, not as -1.
  EXPECT_EQ(CPhysicsFixture::Find(static_cast<int32_t>(f))->m_friction, 0.0f);
  // Without a world.
  Physics_DestroyWorld(&room_);
  // The world has just been destroyed, so the fixture's pointer to it is cleared to keep it from
  // being used again.
  world_ = nullptr;
  Errors().clear();
  Num("physics_pause_enable", {1});
  Num("physics_world_gravity", {0, 1});
  EXPECT_EQ(Num("physics_fixture_bind", {f, -1}, plain), -1);
  // Comparing the whole list fixes the order and the wording: of the three messages only the one
  // for pausing starts with the name of its function.
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "physics_pause_enable() The current room does not have a physics world representation",
                          "The current room does not have a physics world representation",
                          "Cannot bind a fixture if no physics world exists for the current room"}));
  // Without a room the world settings and creation name the room.
  Run_Room = nullptr;
  Errors().clear();
  Num("physics_world_update_speed", {30});
  Num("physics_world_create", {0.05});
  EXPECT_EQ(Errors(), (std::vector<std::string>{"No room is available to create a physics world for",
                                                "No room is available to create a physics world for"}));
  // The room has to be current again before the next call, because a new world is attached to the
  // running room.
  Run_Room = &room_;
  Num("physics_world_create", {0.05});
  ASSERT_NE(Room_PhysicsWorld(&room_), nullptr);
  EXPECT_EQ(Room_PhysicsWorld(&room_)->m_pWorld->GetGravity().y, 10.0f);
  // The speed is the default of 60 and not 30, since the earlier call with 30 was refused and left
  // nothing to carry over.
  EXPECT_EQ(Room_PhysicsWorld(&room_)->m_updateSpeed, 60);
}

// A fixture id or target past the 32-bit range names no fixture and no
// instance: not the one (nor self) its low word spells.
TEST_F(PhysicsBuiltinsTest, NumbersPastTheIntegerRangeNameNoFixtureOrInstance) {
  Object_Create(5, "obj_5");
  CInstance* plain = Place(5, 0, 0);
  const double f = Num("physics_fixture_create", {});
  Num("physics_fixture_set_box_shape", {f, 4, 4});
  Num("physics_fixture_set_friction", {f, 0.5});
  const double two32 = 4294967296.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Adding or subtracting multiples of 2^32 leaves the low 32 bits equal to f, so a plain
  // narrowing would find the real fixture. 1e300 does not fit 64 bits either, and a NaN compares
  // false with everything, so a range test has to be written to reject it.
  for (const double far : {two32 + f, -two32 + f, two32 * 3 + f, 1e300, nan}) {
    SCOPED_TRACE(far);
    Errors().clear();
    Num("physics_fixture_set_friction", {far, 0.25});
    Num("physics_fixture_delete", {far});
    // Two calls are made but just one message is expected, so one of the two built-ins passes over
    // an unknown fixture in silence.
    EXPECT_EQ(Errors(), std::vector<std::string>{"The physics fixture does not exist"});
    ASSERT_NE(CPhysicsFixture::Find(static_cast<int32_t>(f)), nullptr);
    // The friction was set to 0.5, which a float holds exactly, so an exact comparison shows
    // whether the 0.25 got through.
    EXPECT_EQ(CPhysicsFixture::Find(static_cast<int32_t>(f))->m_friction, 0.5f);
  }
  // Targets: the object, the instance, self and all by their low word.
  for (const double far : {two32 + 5, two32 + plain->m_id, two32 - 1, two32 - 3, -two32 - 3, 1e300, nan}) {
    SCOPED_TRACE(far);
    Errors().clear();
    // two32 - 1 is 4294967295, whose low 32 bits read as a signed number are -1, the value for
    // self. In the same way two32 - 3 and -two32 - 3 both come down to -3.
    EXPECT_EQ(Num("physics_fixture_bind", {f, far}, plain), -1);
    EXPECT_EQ(Num("physics_remove_fixture", {far, 0}, plain), -1);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(plain->m_pPhysicsObject, nullptr);
  }
  // The same numbers in range do designate it.
  EXPECT_GE(Num("physics_fixture_bind", {f, 5}, plain), 0);
  EXPECT_NE(plain->m_pPhysicsObject, nullptr);
}

// Every hostile call reports through the assertion handler when it is on
// (silent when off) and the world keeps stepping.
TEST_F(PhysicsBuiltinsTest, HostileInputIsRefusedBeforeTheLibrarySeesIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  CollideRecorded(0, 1);
  BuildPairs();
  CInstance* a = Box(0, 100, 100, 8, 1);
  // With half sizes of 8 the boxes meet exactly at y = 108 (100 + 8 and 116 - 8), which is where
  // the revolute and friction joints are anchored.
  CInstance* b = Box(1, 100, 116, 8, 1);
  const double ra = Num("physics_joint_revolute_create", {-1, static_cast<double>(b->m_id), 100, 108, 0, 0, 0, 0,
                                                          0, 0, 0},
                        a);
  const double dist = Num("physics_joint_distance_create", {-1, static_cast<double>(b->m_id), 100, 100, 100, 116, 0},
                          a);
  // Both limits of the friction joint start at 1, and that is the value the later check on code 23
  // expects to find unchanged.
  const double fric = Num("physics_joint_friction_create", {-1, static_cast<double>(b->m_id), 100, 108, 1, 1, 0},
                          a);
  ASSERT_GE(ra, 1);
  ASSERT_GE(dist, 1);
  ASSERT_GE(fric, 1);
  // Both passes use the same bodies and joints, so the second one also shows that the silent
  // refusals of the first did no lasting harm.
  for (bool hook : {false, true}) {
    Engine_Settings().physics_assert_hook = hook;
    for (double bad : {nan, inf, -inf}) {
      for (const auto& row : kRows) {
        // The search matches anywhere in the name, so it leaves out physics_world_create and
        // physics_fixture_create as well as every joint creation row. Joint creation gets its own
        // calls after the loop, with a single bad number among good ones.
        if (std::string(row.name).find("_create") != std::string::npos ||
            std::string(row.name) == "physics_joint_delete" || std::string(row.name) == "physics_remove_fixture" ||
            std::string(row.name) == "physics_fixture_delete") {
          continue;
        }
        std::vector<double> args(static_cast<size_t>(row.count), bad);
        if (std::string(row.name).rfind("physics_joint_", 0) == 0) {
          // With a bad joint id the call would end at the lookup. A real id and a real code let
          // the bad number reach the setter: among the joint rows left, only
          // physics_joint_set_value still carries one, as its third argument.
          args[0] = fric;
          if (row.count > 1) args[1] = 23;  // friction torque
        }
        Call(row.name, args, a);
      }
      // Joint creation with bad numbers.
      Call("physics_joint_revolute_create", {-1, static_cast<double>(b->m_id), bad, 0, 0, 0, 0, 0, 0, 0, 0}, a);
      Call("physics_joint_pulley_create",
           {-1, static_cast<double>(b->m_id), 0, 0, 10, 0, 0, 0, 0, 0, bad, 0}, a);
    }
    // The sweep's messages are dropped so that the four calls below can be counted exactly: a
    // negative torque, a gear on a distance joint, a pulley with ratio 0 and a joint from a body
    // to itself, each giving one report with the handler on.
    Errors().clear();
    Call("physics_joint_set_value", {fric, 23, -1});
    Call("physics_joint_gear_create", {-1, static_cast<double>(b->m_id), ra, dist, 1}, a);
    Call("physics_joint_pulley_create", {-1, static_cast<double>(b->m_id), 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}, a);
    Call("physics_joint_revolute_create", {-1, -1, 100, 100, 0, 0, 0, 0, 0, 0, 0}, a);  // one body twice
    if (hook) {
      EXPECT_EQ(Errors().size(), 4u) << (Errors().empty() ? "" : Errors()[0]);
    } else {
      // The text after the check is evaluated only when the check fails, which here means at least
      // one error exists, so indexing the first is valid. The branch above can fail with an empty
      // list and has to test for that.
      EXPECT_EQ(Errors().size(), 0u) << Errors()[0];
    }
    // By now this code has been sent NaN, both infinities and -1, and each was refused without
    // changing the stored torque.
    EXPECT_EQ(Num("physics_joint_get_value", {fric, 23}), 1.0) << "a refused value is not stored";
    // Degenerate shapes.
    const struct {
      std::vector<b2Vec2> points;
      bool chain;
    } shapes[] = {
        {{{0, 0}, {1, 0}, {2, 0}}, false},           // collinear
        {{{0, 0}, {0, 0}, {0, 0}}, false},           // duplicate
        {{{0, 0}, {1, 0}, {1, 0.0001f}}, false},     // welded to two points
        {{{0, 0}, {0, 0}, {5, 5}}, true},            // coincident chain points
    };
    for (const auto& shape : shapes) {
      CPhysicsFixture* f = CPhysicsFixture::Create();
      if (shape.chain) {
        f->SetChainShape(false);
      } else {
        f->SetPolygonShape();
      }
      // The points go straight into the list and bypass AddPoint, so it is the binding that has to
      // recognise the degenerate shape.
      for (const b2Vec2& p : shape.points) f->m_points.push_back(p);
      Errors().clear();
      EXPECT_EQ(world_->BindFixture(f, b, 0, 0, false), -1);
      // The binding fails in both passes; the handler decides only whether the failure is
      // reported.
      EXPECT_EQ(Errors().size(), hook ? 1u : 0u);
    }
    CPhysicsFixture* two = CPhysicsFixture::Create();
    two->SetPolygonShape();
    two->AddPoint(0, 0);
    two->AddPoint(1, 0);
    Errors().clear();
    EXPECT_EQ(world_->BindFixture(two, b, 0, 0, false), -1);
    // This message is expected in both passes, so it does not depend on the handler, unlike the
    // shape refusals above. It names the object of the instance being bound to, which is object 1
    // for b.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Too few vertices in polygon shape fixture for obj_1"});
  }
  // The rows took the bad numbers as they are (pause on, speeds as read).
  world_->m_paused = false;
  world_->m_updateSpeed = 60;
  // These three have to be put back before Frames is called, since a paused world or a speed that
  // is not a finite number would keep the collision part from stepping as intended.
  world_->m_iterations = 10;
  ASSERT_TRUE(std::isfinite(a->m_pPhysicsObject->m_pBody->GetPosition().y));
  ASSERT_TRUE(std::isfinite(a->m_pPhysicsObject->m_pBody->GetLinearVelocity().y));
  // Bindings, joints and destruction inside a Collision event (a and b,
  // joined, do not touch each other; they fall onto a floor).
  CInstance* floor = Box(1, 100, 200, 40, 0);
  int32_t made = 0;
  CInstance* gone = nullptr;
  on_collision_ = [&](CInstance* self, CInstance* other) {
    // Only the first event makes changes. Later contacts are counted and return at once, so the
    // fixture is not bound again and nothing else is destroyed.
    if (made++ > 0) return;
    world_->BindFixture(CircleFixture(2, 1), self, 0, 0, false);
    Physics_CreateDistanceJoint(world_, self->m_pPhysicsObject, other->m_pPhysicsObject, 0, 0, 10, 10, false);
    gone = other;
    // The joint made just before is attached to the body destroyed here, so the destruction has to
    // take along a joint created within the same event.
    Physics_DestroyObject(other);
  };
  Frames(120);
  // Without this check the test could pass with no collision at all, leaving the changes inside
  // the event untried.
  ASSERT_GE(made, 1);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->m_pPhysicsObject, nullptr);
  const size_t steps = steps_.size();
  Frames(5);
  // The recorder adds one entry for each step, so five frames must add five.
  EXPECT_EQ(steps_.size(), steps + 5) << "the world still steps";
  for (CInstance* i : {a, b, floor}) {
    // The instance destroyed in the event no longer has a physics object, so it is passed over and
    // the others are checked.
    if (i->m_pPhysicsObject != nullptr) {
      EXPECT_TRUE(std::isfinite(i->m_pPhysicsObject->m_pBody->GetPosition().y));
    }
  }
}

}  // namespace
