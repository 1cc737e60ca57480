// Fixture, joint and body built-ins given a struct for a number: its valueOf
// (script code) runs while the number is read, and may delete the fixture or
// the joint the call works on, destroy the calling instance's body, or throw
// to a handler outside. The call must neither touch what went nor go on
// after the throw.
#include <functional>
#include <string>
#include <vector>

#include "support/struct_values.h"
#include "physics_test_support.h"
#include "support/test_names.h"
#include "value/exception.h"
#include "value/value_links.h"

namespace {

using physics_test::PhysicsTest;

// What the struct's valueOf does before it gives its number.
std::function<void()> g_valueOfAction;
// The number handed back after the action. It is a global, like the action, because the valueOf
// signature has no slot for user data.
double g_valueOfNumber = 0;

// The action runs before the number is set, so the caller gets a valid number back even when the
// action has deleted something or raised an exception.
void ActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_valueOfAction) g_valueOfAction();
  RValue_SetReal(result, g_valueOfNumber);
}

// Base for tests that call a built-in with one struct argument. CallActing sets the two globals,
// the built-in converts the struct and so reaches ActingValueOf, and the effects are read from
// Errors(), the joint count and the fixture. The name resolvers must be in place before such a
// call, since valueOf is found by name.
class PhysicsValueOfTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    // Struct members by name (the struct's valueOf).
    Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  }
  void TearDown() override {
    Value_SetNameResolvers(nullptr, nullptr);
    g_valueOfAction = nullptr;
    // Clears a raised exception so that it does not carry over into the base tear-down or the next
    // test.
    Exception_ResetState();
    PhysicsTest::TearDown();
  }
  // The built-in with these arguments, the one at `at` a struct whose number
  // is `number` once `action` ran.
  RValue CallActing(const char* name, const std::vector<double>& numbers, size_t at, double number,
                    std::function<void()> action, CScriptObject* self) {
    std::vector<RValue> args(numbers.size());
    for (size_t k = 0; k < numbers.size(); ++k) RValue_SetReal(&args[k], numbers[k]);
    // Replaces the plain number at this position, so the value a table lists there is only a
    // placeholder.
    args[at] = StructWithValueOf(ActingValueOf);
    g_valueOfAction = std::move(action);
    g_valueOfNumber = number;
    RValue result;
    // A built-in that returns early without a result leaves this undefined, which is why callers
    // check the kind before they read val.
    RValue_SetUndefined(&result);
    BuiltinHandler handler = nullptr;
    EXPECT_TRUE(BuiltinFunction_Get(BuiltinFunction_Find(name), nullptr, &handler, nullptr)) << name;
    if (handler != nullptr) handler(&result, self, self, static_cast<int32_t>(args.size()), args.data());
    // The action is dropped at once, so a later conversion cannot repeat the deletion.
    g_valueOfAction = nullptr;
    return result;
  }
};

constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoJoint = "A joint does not exist";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";

// Each call must convert its numbers first and look up the fixture, joint or body afterwards. The
// look-up then misses what valueOf removed and reports a single error. With the order reversed,
// the call would go on with a pointer to something already deleted.
TEST_F(PhysicsValueOfTest, ANumberWhoseValueOfTakesAwayWhatTheCallFoundIsReadBeforeTheLookUp) {
  enum class Gone { kFixture, kJoint, kBody };
  struct Case {
    const char* name;
    std::vector<double> args;  // F: the fixture, J: the joint, B: the other instance
    // Zero-based index of the struct argument. In {F, 4, 0} with at = 2 and number = 4, the
    // built-in reads a box of 4 by 4.
    size_t at;
    double number;
    Gone gone;
    const char* error;
  };
  // Stand for ids that exist only once the loop has made the objects. They are negative and differ
  // from the real -1 in the tables, so the replacement cannot hit an ordinary argument.
  constexpr double F = -100, J = -101, B = -102;
  const Case cases[] = {
      {"physics_fixture_set_density", {F, 0}, 1, 2, Gone::kFixture, kNoFixture},
      {"physics_fixture_set_collision_group", {F, 0}, 1, 2, Gone::kFixture, kNoFixture},
      {"physics_fixture_set_circle_shape", {F, 0}, 1, 4, Gone::kFixture, kNoFixture},
      {"physics_fixture_set_box_shape", {F, 4, 0}, 2, 4, Gone::kFixture, kNoFixture},
      {"physics_fixture_set_edge_shape", {F, 0, 0, 4, 0}, 4, 4, Gone::kFixture, kNoFixture},
      {"physics_fixture_add_point", {F, 0, 0}, 2, 4, Gone::kFixture, kNoFixture},
      {"physics_fixture_bind", {F, 0}, 1, -1, Gone::kFixture, kNoFixture},
      {"physics_joint_get_value", {J, 0}, 1, 0, Gone::kJoint, kNoJoint},
      {"physics_joint_set_value", {J, 0, 0}, 2, 5, Gone::kJoint, kNoJoint},
      {"physics_joint_gear_create", {-1, B, J, J, 0}, 4, 1, Gone::kJoint, kNoJoint},
      {"physics_apply_force", {0, 0, 0, 0}, 3, 10, Gone::kBody, kNoBody},
      {"physics_apply_torque", {0}, 0, 10, Gone::kBody, kNoBody},
      {"physics_mass_properties", {1, 0, 0, 0}, 3, 1, Gone::kBody, kNoBody},
      {"physics_test_overlap", {0, 0, 0, -1}, 2, 0, Gone::kBody, kNoBody},
      {"physics_set_density", {0, 0}, 1, 2, Gone::kBody, kNoBody},
      {"physics_get_density", {0}, 0, 0, Gone::kBody, kNoBody},
      {"physics_joint_distance_create", {-1, B, 100, 100, 100, 0, 0}, 5, 116, Gone::kBody,
       "physics_joint_distance_create: An instance does not have an associated physics representation"},
      {"physics_joint_revolute_create", {-1, B, 100, 108, 0, 0, 0, 0, 0, 0, 0}, 3, 108, Gone::kBody,
       "physics_joint_revolute_create: An instance does not have an associated physics representation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* a = Box(0, 100, 100, 8, 1);
    CInstance* b = Box(1, 100, 116, 8, 1);
    // The boxes are centred 16 pixels apart with half sizes of 8, so they meet at y = 108, where
    // this joint is anchored. It is made for every case, so a body that goes away also has a joint
    // attached.
    const double revolute = Num("physics_joint_revolute_create",
                                {-1, static_cast<double>(b->m_id), 100, 108, 0, 0, 0, 0, 0, 0, 0}, a);
    ASSERT_GE(revolute, 0);
    const int32_t fixture = static_cast<int32_t>(Num("physics_fixture_create", {}));
    std::vector<double> args = c.args;
    for (double& v : args) {
      if (v == F) v = fixture;
      if (v == J) v = revolute;
      if (v == B) v = b->m_id;
    }
    std::function<void()> action;
    switch (c.gone) {
      case Gone::kFixture:
        // Captures the id by value, not a pointer, so the action names the same fixture as the
        // argument does.
        action = [fixture] { CPhysicsFixture::Delete(fixture); };
        break;
      case Gone::kJoint:
        action = [this, revolute] { Physics_DeleteJoint(world_, static_cast<int32_t>(revolute)); };
        break;
      case Gone::kBody:
        action = [a] { Physics_DestroyObject(a); };
        break;
    }
    // Clears what the set-up may have reported, so the comparison below sees only the errors of
    // the call under test.
    Errors().clear();
    const int32_t joints = Physics_JointCount();
    const RValue r = CallActing(c.name, args, c.at, c.number, action, a);
    EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    // A failed create gives -1 in place of a joint id. The other built-ins are checked by their
    // error alone.
    if (RValue_GetKind(&r) == VALUE_REAL && std::string(c.name).find("_create") != std::string::npos) {
      EXPECT_EQ(r.val, -1);
    }
    // The count may fall, because the action can delete the joint itself or the body it hangs on,
    // but a failed create must not add one.
    EXPECT_LE(Physics_JointCount(), joints);
    // Steps the world with what is left, so a reference still held to a removed body or joint
    // would be used here.
    Frames(1);
    // In the kBody cases the body has already gone by now, as has the fixture in the kFixture
    // cases. The clean-up runs the same way for all of them.
    Physics_DestroyObject(a);
    Physics_DestroyObject(b);
    CPhysicsFixture::Delete(fixture);
  }
}

// A valueOf that throws to a handler outside stops the call: nothing is set
// and no joint is made.
TEST_F(PhysicsValueOfTest, ANumberWhoseValueOfThrowsStopsTheCall) {
  CInstance* a = Box(0, 100, 100, 8, 1);
  CInstance* b = Box(1, 100, 116, 8, 1);
  const int32_t fixture = static_cast<int32_t>(Num("physics_fixture_create", {}));
  Num("physics_fixture_set_density", {static_cast<double>(fixture), 3});
  // Sets the flag of an exception that an outer handler will catch. Nothing unwinds in C++, so
  // valueOf still returns its 9 and the built-in has to check the flag itself before using it.
  auto raise = [] { vm::g_exception_state.handler_found = true; };
  struct Case {
    const char* name;
    std::vector<double> args;
    size_t at;
  } cases[] = {
      {"physics_fixture_set_density", {static_cast<double>(fixture), 0}, 1},
      {"physics_fixture_set_box_shape", {static_cast<double>(fixture), 4, 0}, 2},
      {"physics_joint_distance_create", {-1, static_cast<double>(b->m_id), 100, 100, 100, 0, 0}, 5},
      {"physics_joint_weld_create", {-1, static_cast<double>(b->m_id), 100, 108, 0, 0, 0, 0}, 4},
      {"physics_set_density", {0, 0}, 1},
  };
  // Taken before the calls, as the value physics_set_density must leave alone.
  const float density = a->m_pPhysicsObject->GetDensity(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Errors().clear();
    CallActing(c.name, c.args, c.at, 9, raise, a);
    // Must come before the next case, or the flag still set would stop that call before its own
    // valueOf ran.
    Exception_ResetState();
    EXPECT_TRUE(Errors().empty());
    // No joint is made in the set-up here, so even one would mean that a create went on after the
    // throw.
    EXPECT_EQ(Physics_JointCount(), 0);
    // The fixture is shared by all cases and keeps its 3. A setter that ignored the throw would
    // leave 9, and the box call would leave a shape other than kNone.
    EXPECT_EQ(CPhysicsFixture::Find(fixture)->m_density, 3.0f);
    EXPECT_EQ(CPhysicsFixture::Find(fixture)->m_shape, PhysicsShape::kNone);
    EXPECT_EQ(a->m_pPhysicsObject->GetDensity(0), density);
  }
}

}  // namespace
