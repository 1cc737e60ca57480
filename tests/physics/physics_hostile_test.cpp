// Hostile numbers that are finite as the script gives them but overflow
// once scaled or squared (huge shapes and densities, small shapes far off
// their body) and the world's step afterwards: the bodies and the instances
// they move stay finite, or the input is refused.
#include <cmath>
#include <limits>

#include "physics_test_support.h"

namespace {

using physics_test::PhysicsTest;

// The tests accept two outcomes for an extreme input: it is refused, or the body it gives stays
// finite through the next steps.
class PhysicsHostileTest : public PhysicsTest {
 protected:
  // An instance without a body passes, since that is what a refused bind leaves. The instance's
  // own position and angle are checked as well, because the step writes them from the body.
  static bool FiniteBody(const CInstance* i) {
    if (i->m_pPhysicsObject == nullptr) return true;
    const b2Body* b = i->m_pPhysicsObject->m_pBody;
    return std::isfinite(b->GetPosition().x) && std::isfinite(b->GetPosition().y) && std::isfinite(b->GetAngle()) &&
           std::isfinite(b->GetMass()) && std::isfinite(b->GetInertia()) && std::isfinite(i->x) &&
           std::isfinite(i->y) && std::isfinite(i->image_angle);
  }
};

TEST_F(PhysicsHostileTest, HugeShapesAreRefusedOrGiveFiniteBodies) {
  // At 0.1 metres a pixel, a radius of 1e20 is 1e19 metres: its area of about 3.1e38 still fits
  // under the float limit of 3.4e38, but the inertia, which grows with the fourth power, does not.
  // The small shapes fail the other way: 1e4 metres off on each axis, a circle of 0.1 metres has
  // an inertia of about 6e6 about the body's origin, and its own 1.6e-4 is lost in rounding.
  const struct {
    const char* what;
    std::vector<double> args;  // after the fixture id
    const char* shape;
    double density;
    double offset;  // of the binding, pixels
  } kCases[] = {
      {"circle 1e30", {1e30}, "physics_fixture_set_circle_shape", 1, 0},
      {"circle 1e20", {1e20}, "physics_fixture_set_circle_shape", 1, 0},
      {"box 1e20", {1e20, 1e20}, "physics_fixture_set_box_shape", 1, 0},
      {"box 1e38 by 1", {1e38, 1}, "physics_fixture_set_box_shape", 1, 0},
      {"edge 1e38", {-1e38, 0, 1e38, 0}, "physics_fixture_set_edge_shape", 1, 0},
      {"circle of density 1e38", {100}, "physics_fixture_set_circle_shape", 1e38, 0},
      {"small circle far off its body", {1}, "physics_fixture_set_circle_shape", 1, 1e5},
      {"small box far off its body", {1, 1}, "physics_fixture_set_box_shape", 1, 1e5},
  };
  Object_Create(0, "obj_0");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const double f = Num("physics_fixture_create", {});
    std::vector<double> args = {f};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Call(c.shape, args);
    Call("physics_fixture_set_density", {f, c.density});
    // The instance has no body yet; the bind makes it, with the offset applied to the fixture.
    CInstance* i = Place(0, 50, 50);
    Errors().clear();
    // The result is not checked, because a refusal is as good as a finite body here.
    Num("physics_fixture_bind_ext", {f, -1, c.offset, c.offset}, i);
    Frames(2);
    EXPECT_TRUE(FiniteBody(i)) << "x " << i->x << " y " << i->y;
    Call("physics_fixture_delete", {f});
  }
}

TEST_F(PhysicsHostileTest, ADensityThatOverflowsTheMassIsRefused) {
  CInstance* a = Box(0, 100, 100, 8, 1);
  const float mass = a->m_pPhysicsObject->m_pBody->GetMass();
  // Both densities are finite floats, but the box is 1.6 metres a side: 2.56 square metres times
  // 2e38 is 5.1e38, over the float limit.
  for (double density : {3e38, 2e38}) {
    Call("physics_set_density", {0, density}, a);
    Frames(1);
    EXPECT_TRUE(FiniteBody(a)) << density;
  }
  // Exact equality is meant: a refused density must leave the mass untouched, not recomputed to
  // something close.
  EXPECT_EQ(a->m_pPhysicsObject->m_pBody->GetMass(), mass) << "the old density stays";
}

// The big circle sits on the body's origin and supplies the inertia. The small one is 1e4 metres
// away, where its own inertia vanishes in rounding, so taking the big one off would leave nothing
// usable.
TEST_F(PhysicsHostileTest, RemovingTheFixtureThatHeldTheInertiaLeavesASoundBody) {
  Object_Create(0, "obj_0");
  CInstance* a = Place(0, 100, 100);
  const double big = Num("physics_fixture_create", {});
  Call("physics_fixture_set_circle_shape", {big, 1000});
  Call("physics_fixture_set_density", {big, 1});
  const double small = Num("physics_fixture_create", {});
  Call("physics_fixture_set_circle_shape", {small, 1});
  Call("physics_fixture_set_density", {small, 1});
  const double first = Num("physics_fixture_bind", {big, -1}, a);
  ASSERT_GE(first, 0);
  ASSERT_GE(Num("physics_fixture_bind_ext", {small, -1, 1e5, 0}, a), 0);
  EXPECT_EQ(Num("physics_remove_fixture", {-1, first}, a), 0) << "refused: the far one alone has no inertia";
  Frames(2);
  EXPECT_TRUE(FiniteBody(a));
  // Asking by the same binding id shows that the refusal came before anything was taken apart.
  EXPECT_GT(Num("physics_get_density", {first}, a), 0) << "the binding stays";
}

TEST_F(PhysicsHostileTest, AHugePolygonIsRefusedOrGivesAFiniteBody) {
  Object_Create(0, "obj_0");
  CInstance* i = Place(0, 50, 50);
  const double f = Num("physics_fixture_create", {});
  Call("physics_fixture_set_polygon_shape", {f});
  // A half side of 1e19 pixels is 1e18 metres. The area of 4e36 fits in a float, while the
  // inertia, of the order of 1e72, does not.
  const std::vector<std::pair<double, double>> corners = {{-1e19, -1e19}, {1e19, -1e19}, {1e19, 1e19}, {-1e19, 1e19}};
  for (const auto& p : corners) {
    Call("physics_fixture_add_point", {f, p.first, p.second});
  }
  Call("physics_fixture_set_density", {f, 1});
  Num("physics_fixture_bind", {f, -1}, i);
  Frames(2);
  EXPECT_TRUE(FiniteBody(i));
}

TEST_F(PhysicsHostileTest, ABodyThatGoesToInfinityLeavesItsInstanceWhereItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A scale of 0 or NaN breaks the conversion between metres and pixels, and a huge gravity drives
  // the velocity out of range. Each comes through a script call on a world that already holds a
  // moving body.
  const struct {
    const char* name;
    std::vector<double> args;
  } kCases[] = {
      {"physics_world_create", {0}},
      {"physics_world_create", {nan}},
      {"physics_world_gravity", {3e38, 3e38}},
      {"physics_world_gravity", {-3e38, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args[0]));
    CInstance* a = Box(0, 100, 100, 8, 1);
    // The spin set up beforehand puts the angle under strain as well as the position.
    Call("physics_apply_torque", {1e30}, a);
    Frames(1);
    Call(c.name, c.args);
    const size_t steps = steps_.size();
    Frames(3);
    // One step is counted for each of the three frames, so a bad body must not stop the world's
    // update.
    EXPECT_EQ(steps_.size(), steps + 3) << "the world still steps";
    EXPECT_TRUE(std::isfinite(a->x) && std::isfinite(a->y) && std::isfinite(a->image_angle))
        << a->x << " " << a->y << " " << a->image_angle;
    Physics_DestroyObject(a);
    // The cases share one world, so scale and gravity are put back before the next box is made.
    world_->m_pixelToMetreScale = 0.1f;
    world_->SetGravity(0, 10);
  }
}

// phy_rotation, phy_angular_velocity and the joints' angles in degrees:
// finite numbers whose radians overflow.
TEST_F(PhysicsHostileTest, DegreesThatOverflowInRadiansAreRefused) {
  // The values fit in a float, but 3e38 multiplied by pi is about 9.4e38 and does not. The setters
  // are called through member pointers, directly on the body's object.
  const struct {
    const char* what;
    void (CPhysicsObject::*set)(float);
    float value;
  } kCases[] = {
      {"rotation 3e38", &CPhysicsObject::SetRotation, 3e38f},
      {"rotation -3e38", &CPhysicsObject::SetRotation, -3e38f},
      {"angular velocity 3e38", &CPhysicsObject::SetAngularVelocity, 3e38f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CInstance* a = Box(0, 100, 100, 8, 1);
    (a->m_pPhysicsObject->*c.set)(c.value);
    Frames(2);
    EXPECT_TRUE(FiniteBody(a));
    Physics_DestroyObject(a);
  }
  // A revolute joint's limits in degrees (codes 19 and 20).
  CInstance* a = Box(0, 100, 100, 8, 1);
  CInstance* b = Box(1, 100, 116, 8, 1);
  // The anchor at y 108 is where the two boxes meet, 8 pixels from either centre.
  const double j = Num("physics_joint_revolute_create",
                       {-1, static_cast<double>(b->m_id), 100, 108, -10, 10, 1, 0, 0, 0, 0}, a);
  ASSERT_GE(j, 1);
  Call("physics_joint_set_value", {j, 19, -3e38});
  Call("physics_joint_set_value", {j, 20, 3e38});
  // The old limits must still be there. They have been to radians and back, so they are compared
  // with a float's tolerance.
  EXPECT_FLOAT_EQ(Num("physics_joint_get_value", {j, 19}), -10);
  EXPECT_FLOAT_EQ(Num("physics_joint_get_value", {j, 20}), 10);
  // A weld joint's reference angle.
  EXPECT_EQ(Num("physics_joint_weld_create", {-1, static_cast<double>(b->m_id), 100, 108, 3e38, 0, 0, 0}, a), -1);
  Frames(2);
  EXPECT_TRUE(FiniteBody(a));
  EXPECT_TRUE(FiniteBody(b));
}

// With more metres than pixels (scale 10) a joint's finite pixel anchors
// and lengths can overflow in metres.
TEST_F(PhysicsHostileTest, JointPixelsThatOverflowInMetresAreRefused) {
  CInstance* a = Box(0, 10, 10, 1, 1);
  CInstance* b = Box(1, 10, 13, 1, 1);
  // The boxes are made at the usual scale and only then is it raised, so the bodies are sound and
  // just the joint's numbers overflow: 1e38 pixels times 10 is 1e39 metres.
  world_->m_pixelToMetreScale = 10.0f;
  const double other = b->m_id;
  const double big = 1e38;
  const struct {
    const char* name;
    std::vector<double> args;
  } kCases[] = {
      {"physics_joint_distance_create", {-1, other, big, 0, 10, 13, 0}},
      {"physics_joint_rope_create", {-1, other, 10, 10, 10, 13, big, 0}},
      {"physics_joint_revolute_create", {-1, other, big, 11, 0, 0, 0, 0, 0, 0, 0}},
      {"physics_joint_prismatic_create", {-1, other, 10, 11, 0, 1, -big, big, 1, 0, 0, 0, 0}},
      {"physics_joint_pulley_create", {-1, other, big, 0, 10, 0, 0, 0, 0, 0, 1, 0}},
      {"physics_joint_wheel_create", {-1, other, 10, big, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"physics_joint_weld_create", {-1, other, big, 11, 0, 0, 0, 0}},
      {"physics_joint_friction_create", {-1, other, 10, big, 1, 1, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Num(c.name, c.args, a), -1);
    // Stepping after each refusal would bring out a joint left half linked to the two bodies.
    Frames(1);
    EXPECT_TRUE(FiniteBody(a));
    EXPECT_TRUE(FiniteBody(b));
  }
}

}  // namespace
