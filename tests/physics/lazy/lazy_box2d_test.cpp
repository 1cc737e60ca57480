// The physics library reached through the generated stubs alone (this binary
// links them in place of the library): nothing is loaded before the first
// call, calls and virtual calls of any kind open it, exceptions cross it, and
// a library or entry point that is missing ends the process with the reason.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "pal/lazy_library.h"
#include "pal/system_library.h"

namespace {

constexpr const char* kLibrary = "libbox2d.so.2";

struct CountingListener : b2ContactListener {
  int begun = 0;
  bool throws = false;
  void BeginContact(b2Contact*) override {
    ++begun;
    if (throws) throw std::runtime_error("from the listener");
  }
};

struct DefaultFilter : b2ContactFilter {
  int asked = 0;
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
    ++asked;
    return b2ContactFilter::ShouldCollide(a, b);
  }
};

struct FirstHit : b2RayCastCallback {
  float fraction = -1;
  float ReportFixture(b2Fixture*, const b2Vec2&, const b2Vec2&, float f) override {
    fraction = f;
    return f;
  }
};

struct Counting : b2QueryCallback {
  int found = 0;
  bool ReportFixture(b2Fixture*) override {
    ++found;
    return true;
  }
};

// A ball dropped on a box rests on it, with one contact begun; the filter
// is asked, the queries find it, a revolute joint holds its limits.
void DropABall() {
  b2World world(b2Vec2(0, -10));
  CountingListener listener;
  DefaultFilter filter;
  world.SetContactListener(&listener);
  world.SetContactFilter(&filter);
  b2BodyDef def;
  b2Body* ground = world.CreateBody(&def);
  b2PolygonShape box;
  box.SetAsBox(10, 1, b2Vec2(0, 0), 0);
  ground->CreateFixture(&box, 0);
  def.type = b2_dynamicBody;
  def.position.Set(0, 3);
  b2Body* ball = world.CreateBody(&def);
  b2CircleShape circle;
  circle.m_radius = 1;
  ball->CreateFixture(&circle, 1);
  for (int i = 0; i < 120; ++i) world.Step(1.0f / 60, 8, 3);
  EXPECT_NEAR(ball->GetPosition().y, 2.0f, 0.01f);
  EXPECT_EQ(listener.begun, 1);
  EXPECT_GE(filter.asked, 1);

  FirstHit hit;
  world.RayCast(&hit, b2Vec2(0, 10), b2Vec2(0, -10));
  EXPECT_NEAR(hit.fraction, (10.0f - 3.0f) / 20.0f, 0.01f);
  Counting query;
  b2AABB area;
  area.lowerBound.Set(-0.5f, 0.5f);
  area.upperBound.Set(0.5f, 2.5f);
  world.QueryAABB(&query, area);
  EXPECT_EQ(query.found, 2);

  b2RevoluteJointDef hinge;
  hinge.Initialize(ground, ball, ball->GetWorldCenter());
  auto* joint = static_cast<b2RevoluteJoint*>(world.CreateJoint(&hinge));
  joint->SetLimits(-0.5f, 0.25f);
  joint->EnableLimit(true);
  EXPECT_FLOAT_EQ(joint->GetLowerLimit(), -0.5f);
  EXPECT_FLOAT_EQ(joint->GetUpperLimit(), 0.25f);
  EXPECT_TRUE(joint->IsLimitEnabled());
  world.DestroyJoint(joint);

  // An exception thrown by the listener inside the step reaches the caller.
  ball->SetTransform(b2Vec2(0, 6), 0);
  ball->SetAwake(true);
  listener.throws = true;
  std::string caught;
  try {
    for (int i = 0; i < 120; ++i) world.Step(1.0f / 60, 8, 3);
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "from the listener");
}

TEST(LazyBox2d, TheLibraryOpensAtTheFirstCallAndAWorldRunsThroughIt) {
  // In a fresh process of its own (the binary run again for this test), so
  // that the library is not open yet whatever ran before in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (pal::SystemLibrary_InProcess(kLibrary)) _exit(2);
        // Shapes built before the library is open: their vtables are whole,
        // and a virtual call (an exported function) and a virtual destructor
        // (one the library does not export) open it.
        b2CircleShape circle;
        circle.m_radius = 2;
        const b2Shape* shape = &circle;
        b2Transform at;
        at.Set(b2Vec2(1, 0), 0);
        b2AABB box;
        shape->ComputeAABB(&box, at, 0);
        if (box.lowerBound.x != -1 || box.upperBound.x != 3) _exit(3);
        if (!pal::SystemLibrary_InProcess(kLibrary)) _exit(4);
        b2Shape* made = new b2PolygonShape;
        delete made;
        DropABall();
        _exit(::testing::Test::HasFailure() ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LazyBox2d, AVirtualDestructorTheLibraryDoesNotExportOpensIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (pal::SystemLibrary_InProcess(kLibrary)) _exit(3);
        b2Shape* made = new b2EdgeShape;
        delete made;
        _exit(pal::SystemLibrary_InProcess(kLibrary) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LazyBox2d, AWorldRunsInTheTestsOwnProcess) {
  DropABall();
  DropABall();
}

TEST(LazyBox2d, TypeInformationOfTheLibrarysClassesServesTheProgramsCasts) {
  DefaultFilter filter;
  b2ContactFilter* base = &filter;
  EXPECT_EQ(dynamic_cast<DefaultFilter*>(base), &filter);
  EXPECT_EQ(typeid(*base), typeid(DefaultFilter));
  b2PolygonShape polygon;
  b2Shape* shape = &polygon;
  EXPECT_EQ(typeid(*shape), typeid(b2PolygonShape));
  EXPECT_EQ(std::string(typeid(b2PolygonShape).name()), "14b2PolygonShape");
}

// The resolver's refusals, through tables of its own.
void* g_cell = nullptr;
void* g_slot_cell = nullptr;
pal::LazyLibraryState g_missing_state;
pal::LazyLibraryState g_present_state;

TEST(LazyBox2d, AMissingLibraryEntryOrObjectEndsTheProcessWithTheReason) {
  struct Case {
    const char* soname;
    const char* function;
    pal::LazyLibrarySlot slot;
    std::uint32_t index;
    const char* message;
  };
  const Case cases[] = {
      {"libvesker_absent.so.7", "b2World_Step", {nullptr, 0, 0}, 0,
       "error while loading shared libraries: libvesker_absent.so.7: libvesker_absent.so.7: cannot open"},
      {kLibrary, "b2NoSuchFunction", {nullptr, 0, 0}, 0, "libbox2d.so.2: undefined symbol: b2NoSuchFunction"},
      {kLibrary, "b2NoSuchFunction", {"_ZTV13b2CircleShape", 81, 16}, 1,
       "libbox2d.so.2: object of another size: _ZTV13b2CircleShape"},
      {kLibrary, "b2NoSuchFunction", {"_ZTV99b2NoSuchShape", 80, 16}, 1,
       "libbox2d.so.2: undefined symbol: _ZTV99b2NoSuchShape"},
      {kLibrary, "b2NoSuchFunction", {"_ZTV13b2CircleShape", 80, 16}, 2, "libbox2d.so.2: no such stub entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const char* const functions[] = {c.function};
    void* const slot_cells[] = {&g_slot_cell};
    const pal::LazyLibrary library = {c.soname, functions, 1, &g_cell, &c.slot, 1, slot_cells, &g_missing_state};
    EXPECT_EXIT(pal::LazyLibrary_Resolve(library, c.index), ::testing::ExitedWithCode(127), c.message);
  }
}

TEST(LazyBox2d, TheResolverFillsTheCellItResolves) {
  const char* const functions[] = {"_ZN7b2WorldD1Ev"};
  const pal::LazyLibrarySlot slot = {"_ZTV13b2CircleShape", 80, 32};
  void* const slot_cells[] = {&g_slot_cell};
  const pal::LazyLibrary library = {kLibrary, functions, 1, &g_cell, &slot, 1, slot_cells, &g_present_state};
  void* function = pal::LazyLibrary_Resolve(library, 0);
  EXPECT_NE(function, nullptr);
  EXPECT_EQ(g_cell, function);
  void* entry = pal::LazyLibrary_Resolve(library, 1);
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(g_slot_cell, entry);
  // The vtable's clone slot holds the library's own clone function.
  const pal::SystemLibrary open = pal::SystemLibrary_Open(kLibrary);
  EXPECT_EQ(entry, pal::SystemLibrary_Entry(open, "_ZNK13b2CircleShape5CloneEP16b2BlockAllocator"));
}

}  // namespace
