// A steady physics frame allocates nothing of the engine's own: the contact
// stack, its pair index and the particle arrays are kept between frames.
// The test binary's global operator new counts what is allocated while the
// count is armed (the rigid-body library allocates through malloc, in its
// own block allocator, and is not counted). The hook of the command line and
// of options.ini is the one the physics checks report through.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <tuple>

#include "engine/command_line.h"
#include "physics_test_support.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using physics_test::PhysicsTest;

class PhysicsAllocTest : public PhysicsTest {
 protected:
  // Allocations made by n frames (the fixture's step recorder, which
  // allocates, is off).
  long CountFrames(int32_t n) {
    world_->m_stepObserver = nullptr;
    g_allocations.store(0);
    g_counting.store(true);
    Frames(n);
    g_counting.store(false);
    return g_allocations.load();
  }
};

TEST_F(PhysicsAllocTest, TheCountSeesWhatIsAllocated) {
  g_allocations.store(0);
  g_counting.store(true);
  delete new int(1);
  g_counting.store(false);
  EXPECT_EQ(g_allocations.load(), 1);
}

// Boxes resting on a floor (asleep after a while), a ball rolling along it
// and a box sliding to and fro on a frictionless floor under a spring of
// forces, all with collision events: every frame has contacts, records and
// dispatch.
TEST_F(PhysicsAllocTest, ASteadyFrameWithRestingAndMovingBodiesAllocatesNothing) {
  int32_t events = 0;
  for (int32_t o : {0, 1, 2}) {
    if (Object_FindByIndex(o) == nullptr) Object_Create(o, ("obj_" + std::to_string(o)).c_str());
  }
  for (int32_t o : {0, 2}) {
    Event_SetCode(o, EVENT_COLLISION, 1, [&events](CScriptObject*, CScriptObject*) { ++events; });
  }
  BuildPairs();
  CInstance* floor = Box(1, 400, 300, 8, 0);
  {
    // A long floor: one static box fixture of 800 x 16 pixels.
    CPhysicsFixture* f = BoxFixture(400, 8, 0);
    f->m_friction = 0.0f;
    world_->BindFixture(f, floor, 0, 0, false);
    CPhysicsFixture::Delete(f->m_id);
  }
  for (int32_t k = 0; k < 5; ++k) Box(0, 100 + 20 * k, 283, 8, 1);
  CPhysicsFixture* ball = CircleFixture(8, 1);
  CInstance* roller = Bound(2, 50, 284, ball);
  CPhysicsFixture::Delete(ball->m_id);
  roller->m_pPhysicsObject->m_pBody->SetLinearVelocity(b2Vec2(3, 0));
  roller->m_pPhysicsObject->m_pBody->SetAngularDamping(0);
  roller->m_pPhysicsObject->m_pBody->SetLinearDamping(0);
  Frames(240);  // the stack and the index have grown
  ASSERT_GT(events, 0);
  const float x0 = roller->x;
  events = 0;
  EXPECT_EQ(CountFrames(120), 0);
  EXPECT_GT(events, 0) << "contacts were dispatched";
  EXPECT_GT(roller->x, x0 + 10) << "the ball still moves";
}

// Water poured into a static box with a dynamic box floating on it: once
// the arrays, the contact lists and the grid have grown, a step allocates
// nothing.
TEST_F(PhysicsAllocTest, ASteadyParticleStepAllocatesNothing) {
  world_->Particles().SetRadius(0.5f);
  for (const auto& [x, y, hw, hh] : {std::tuple{300.0f, 410.0f, 120.0f, 10.0f}, std::tuple{190.0f, 300.0f, 10.0f, 110.0f},
                                     std::tuple{410.0f, 300.0f, 10.0f, 110.0f}}) {
    CPhysicsFixture* f = BoxFixture(hw, hh, 0);
    Bound(1, x, y, f);
    CPhysicsFixture::Delete(f->m_id);
  }
  world_->ParticleGroupBegin(0, 0, 300, 330, 0, 0, 0, 0, 0xFF, 1, 1, 0);
  world_->ParticleGroupBox(100, 60);
  ASSERT_GE(world_->ParticleGroupEnd(), 0);
  Box(0, 300, 200, 20, 0.3f);
  Frames(240);
  ASSERT_GT(world_->Particles().Count(), 300);
  EXPECT_EQ(CountFrames(60), 0);
}

// "-debug" on the command line (and a non-zero Debug key of options.ini,
// which sets the same switch) installs the handler: a refused number is
// reported (a negative density); without it the refusal is silent.
TEST_F(PhysicsAllocTest, DebugOnTheCommandLineInstallsTheAssertionHandler) {
  CInstance* box = Box(0, 100, 100, 8, 1);
  struct Case {
    const char* options;
    size_t errors;
  } cases[] = {{"-game a.win", 0}, {"-debug -game a.win", 1}};
  for (const Case& c : cases) {
    CommandLine_Reset();
    EngineSettings_Reset();
    CommandLine_SetText((std::string("\"vesker\" ") + c.options).c_str());
    Vesker_ParseCommandLine();
    EXPECT_EQ(Physics_AssertHandlerInstalled(), c.errors != 0) << c.options;
    Errors().clear();
    Call("physics_set_density", {0, -1}, box);
    EXPECT_EQ(Errors().size(), c.errors) << c.options;
  }
  CommandLine_SetText(nullptr);
  CommandLine_Reset();
  EngineSettings_Reset();
  EXPECT_TRUE(std::isfinite(box->m_pPhysicsObject->m_pBody->GetMass()));
}

}  // namespace
