// A room's physics world: creation and copy, gravity, the frame's step with
// its write-back and collision dispatch, the contact stack and its queries,
// the assertion handler and the 32-bit collision filter.
#include "physics/physics_world.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "services/engine_settings.h"
#include "value/error.h"
#include "vm/debug_link.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_walk.h"

namespace {

constexpr float kPi = 3.1415927f;
// The profiler's engine section of the step.
constexpr int32_t kSampleKind = 6;
constexpr int32_t kSamplePhysicsWorldUpdate = 40;
constexpr int32_t kEventOtherEndOfPath = 8;
// An instance carrying either flag takes part in no collision event. Dispatch tests the flags of
// both instances together, so one such partner silences both sides of the contact.
constexpr uint32_t kNoEventsMask = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING;

// Text appended to a raised assertion message. It stays empty until Physics_SetAssertContext first
// stores something.
char g_assertContext[512];

// Opens a profiler section for the lifetime of a scope, so the early returns in
// CPhysicsWorld::Update close it too.
class UpdateSample {
 public:
  // The recording state is read once and kept, so begin and end stay paired even if recording is
  // switched on or off inside the scope.
  UpdateSample() : open_(Profiler_IsRecording()) {
    if (open_) Profiler_BeginSample(kSampleKind, kSamplePhysicsWorldUpdate);
  }
  ~UpdateSample() {
    if (open_) Profiler_EndSample();
  }
  UpdateSample(const UpdateSample&) = delete;
  UpdateSample& operator=(const UpdateSample&) = delete;

 private:
  bool open_;
};

const PhysicsFilter* FilterOf(const b2Fixture* fixture) {
  // The fixture's user data holds the address of its binding, or 0 when it has none, in which case
  // the caller gets null.
  const auto* binding = reinterpret_cast<const PhysicsBinding*>(
      const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
  return binding != nullptr ? &binding->filter : nullptr;
}

}  // namespace

// ---- Assertion handler ----------------------------------------------------------

bool Physics_AssertHandlerInstalled() { return Engine_Settings().physics_assert_hook; }

// Hands the condition back whether or not the handler is installed, so a caller can bail out on
// false in both cases. Installing the handler only adds the raised error.
bool Physics_AssertHandler(bool condition, const char* expression) {
  if (condition || !Physics_AssertHandlerInstalled()) return condition;
  Error_Raise("%s %s", expression, g_assertContext);
  return condition;
}

void Physics_SetAssertContext(const char* text) {
  if (!Physics_AssertHandlerInstalled()) return;
  // The text is copied, so the caller's buffer need not outlive the call. Anything beyond 511
  // characters is cut off and null stores an empty text.
  std::snprintf(g_assertContext, sizeof g_assertContext, "%s", text != nullptr ? text : "");
}

// ---- Filter ---------------------------------------------------------------------

bool PhysicsFilter_ShouldCollide(const PhysicsFilter& a, const PhysicsFilter& b) {
  // A shared non-zero group decides alone, before the masks are looked at: 3 with 3 collides, -2
  // with -2 does not. Different groups, or group 0, fall through to the masks.
  if (a.group == b.group && a.group != 0) return a.group > 0;
  // Both sides must accept each other. Category 1 with mask 2 against category 2 with mask 1
  // collides; change the second mask to 4 and 1 & 4 is 0, so it does not.
  return (a.mask & b.category) != 0 && (a.category & b.mask) != 0;
}

bool CPhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
  const PhysicsFilter* fa = FilterOf(a);
  const PhysicsFilter* fb = FilterOf(b);
  // A fixture without a binding has no filter to consult and collides with nothing.
  if (fa == nullptr || fb == nullptr) return false;
  return PhysicsFilter_ShouldCollide(*fa, *fb);
}

// ---- Contact listener and stack ------------------------------------------------------

void CPhysicsContactListener::BeginContact(b2Contact* contact) {
  // The solver skips sensor contacts, so PostSolve does not report them; they are recorded here,
  // when the overlap begins. Solid pairs are left to PostSolve, which would otherwise record them
  // twice.
  if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_pWorld->AddContact(contact);
}

// Called for a solved contact in each sub-step, so one pair can arrive several times a frame.
// AddContact collects these as further manifolds of one record.
void CPhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
  m_pWorld->AddContact(contact);
}

// Looks a pair up in an open-addressed hash table whose entries are indices into m_contacts.
// Returns the entry of the matching record, or the free entry (-1) where the pair belongs. The
// addresses are ordered first so that (a, b) and (b, a) hash alike.
int32_t* CPhysicsWorld::FindPairSlot(const b2Fixture* a, const b2Fixture* b) {
  const uintptr_t lo = reinterpret_cast<uintptr_t>(a < b ? a : b);
  const uintptr_t hi = reinterpret_cast<uintptr_t>(a < b ? b : a);
  uint64_t h = (static_cast<uint64_t>(lo) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(hi) + 0x632BE59BD9B4E019ull);
  h ^= h >> 29;
  // The mask works only while the table size is a power of two. The probe ends only because
  // AddContact keeps free entries in the table.
  const size_t mask = m_pairIndex.size() - 1;
  for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
    int32_t& slot = m_pairIndex[i];
    if (slot < 0) return &slot;
    const PhysicsContactRecord& r = m_contacts[static_cast<size_t>(slot)];
    if ((r.fixtureA == a && r.fixtureB == b) || (r.fixtureA == b && r.fixtureB == a)) return &slot;
  }
}

void CPhysicsWorld::AddContact(b2Contact* contact) {
  b2Fixture* fa = contact->GetFixtureA();
  b2Fixture* fb = contact->GetFixtureB();
  // Records are merged by their pair of fixtures; the index starts again
  // with every empty stack and grows with the records.
  if (m_contactCount == 0 || m_pairIndexed != m_contactCount ||
      static_cast<size_t>(m_contactCount) * 2 >= m_pairIndex.size()) {
    // Starts at 64 and only doubles, which keeps the size a power of two. With 32 records, 32 * 2
    // reaches 64 and forces a rebuild; 33 * 2 = 66 then takes the size to 128.
    size_t size = m_pairIndex.empty() ? 64 : m_pairIndex.size();
    while (static_cast<size_t>(m_contactCount + 1) * 2 >= size) size *= 2;
    m_pairIndex.assign(size, -1);
    for (int32_t i = 0; i < m_contactCount; ++i) {
      const PhysicsContactRecord& r = m_contacts[static_cast<size_t>(i)];
      *FindPairSlot(r.fixtureA, r.fixtureB) = i;
    }
    // A count that differs from this one means records were popped since, leaving entries that
    // name them, so the next contact rebuilds the table.
    m_pairIndexed = m_contactCount;
  }
  // Looked up after the rebuild, because assign can move the table and would leave an earlier
  // pointer dangling.
  int32_t* slot = FindPairSlot(fa, fb);
  b2WorldManifold world_manifold;
  // World points are worked out now, from the body transforms of this sub-step. By the time events
  // run, the bodies may have moved on and the library contact may be gone.
  contact->GetWorldManifold(&world_manifold);
  const b2Manifold* manifold = contact->GetManifold();
  if (*slot >= 0) {
    PhysicsContactRecord& r = m_contacts[static_cast<size_t>(*slot)];
    // A full record keeps the manifolds it has; later ones are dropped with a console warning.
    if (r.manifoldCount >= PhysicsContactRecord::kMaxManifolds) {
      DebugOutputConsole.Output("WARNING: Too many manifolds in collision\n");
      return;
    }
    r.manifolds[r.manifoldCount] = *manifold;
    r.worldManifolds[r.manifoldCount] = world_manifold;
    ++r.manifoldCount;
    return;
  }
  // Growing may move the records, so the reference to the new one is taken only afterwards.
  if (static_cast<size_t>(m_contactCount) == m_contacts.size()) m_contacts.resize(m_contacts.size() + 10);
  *slot = m_contactCount;
  // Record storage is reused from frame to frame. Manifolds at or beyond manifoldCount are
  // leftovers and must not be read.
  PhysicsContactRecord& r = m_contacts[static_cast<size_t>(m_contactCount++)];
  // Keeps the index in step with the stack; otherwise the next contact would trigger a full
  // rebuild.
  m_pairIndexed = m_contactCount;
  r.manifoldCount = 1;
  r.fixtureA = fa;
  r.fixtureB = fb;
  r.manifolds[0] = *manifold;
  r.worldManifolds[0] = world_manifold;
}

// Must run before the fixture is freed. Records are blanked rather than removed, because the pair
// index refers to them by position; Dispatch skips a record with a null fixture. A new fixture at
// the same address cannot match a blanked record either.
void CPhysicsWorld::ForgetFixture(const b2Fixture* fixture) {
  for (int32_t i = 0; i < m_contactCount; ++i) {
    PhysicsContactRecord& r = m_contacts[static_cast<size_t>(i)];
    if (r.fixtureA == fixture) r.fixtureA = nullptr;
    if (r.fixtureB == fixture) r.fixtureB = nullptr;
  }
  // The record whose events are running is out of the stack already; its
  // queries must not reach the freed fixture either.
  if (m_pCurrentContact != nullptr &&
      (m_pCurrentContact->fixtureA == fixture || m_pCurrentContact->fixtureB == fixture)) {
    m_pCurrentContact = nullptr;
  }
}

// Gives the contact whose events are running, provided the instance owns one of its two bodies.
// The point and normal queries go through here, so they find nothing outside Dispatch.
const PhysicsContactRecord* CPhysicsWorld::GetCurrentContact(const CInstance* instance) const {
  const PhysicsContactRecord* r = m_pCurrentContact;
  if (r == nullptr || instance == nullptr || r->fixtureA == nullptr || r->fixtureB == nullptr) return nullptr;
  if (Physics_BodyInstance(r->fixtureA->GetBody()) == instance ||
      Physics_BodyInstance(r->fixtureB->GetBody()) == instance) {
    return r;
  }
  return nullptr;
}

int32_t CPhysicsWorld::GetCollisionPointCount(const CInstance* instance) const {
  const PhysicsContactRecord* r = GetCurrentContact(instance);
  if (r == nullptr) return 0;
  int32_t total = 0;
  // Points are numbered across all manifolds: manifolds with 2 and 1 points give 3, and valid
  // indices 0 to 2.
  for (int32_t m = 0; m < r->manifoldCount; ++m) total += r->manifolds[m].pointCount;
  return total;
}

namespace {

// The manifold holding point n and the point's number within it.
bool FindPoint(const PhysicsContactRecord* r, int32_t n, int32_t* manifold, int32_t* point) {
  if (r == nullptr || n < 0) return false;
  int32_t before = 0;
  for (int32_t m = 0; m < r->manifoldCount; ++m) {
    const int32_t count = r->manifolds[m].pointCount;
    // With manifolds of 2 and 1 points and n = 2, the first gives 0 + 2 > 2, which fails; the
    // second gives 2 + 1 > 2, so the result is manifold 1, point 0. n = 3 finds nothing.
    if (before + count > n) {
      *manifold = m;
      *point = n - before;
      return true;
    }
    before += count;
  }
  return false;
}

}  // namespace

// Converts from metres to pixels by dividing by the scale: 3.2 m at 0.1 m per pixel is pixel 32.
// On false, x and y are left untouched.
bool CPhysicsWorld::GetCollisionPoint(const CInstance* instance, int32_t n, float* x, float* y) const {
  int32_t m = 0;
  int32_t p = 0;
  const PhysicsContactRecord* r = GetCurrentContact(instance);
  if (!FindPoint(r, n, &m, &p)) return false;
  *x = r->worldManifolds[m].points[p].x / m_pixelToMetreScale;
  *y = r->worldManifolds[m].points[p].y / m_pixelToMetreScale;
  return true;
}

// The normal is a direction, so it is not scaled. It belongs to the manifold, so both points of a
// two-point manifold give the same one.
bool CPhysicsWorld::GetCollisionNormal(const CInstance* instance, int32_t n, float* x, float* y) const {
  int32_t m = 0;
  int32_t p = 0;
  const PhysicsContactRecord* r = GetCurrentContact(instance);
  if (!FindPoint(r, n, &m, &p)) return false;
  *x = r->worldManifolds[m].normal.x;
  *y = r->worldManifolds[m].normal.y;
  return true;
}

// ---- Life cycle -------------------------------------------------------------------

CPhysicsWorld::CPhysicsWorld(float scale, int32_t update_speed)
    : m_contacts(10), m_updateSpeed(update_speed), m_pixelToMetreScale(scale) {
  m_pWorld = new b2World(b2Vec2(0.0f, 10.0f));
  Init();
}

// Copies settings only: update speed, iterations, scale and gravity. Bodies, joints, particles and
// contacts are not carried over, and the copy starts unpaused.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& other)
    : m_contacts(10),
      m_updateSpeed(other.m_updateSpeed),
      m_iterations(other.m_iterations),
      m_pixelToMetreScale(other.m_pixelToMetreScale) {
  m_pWorld = new b2World(other.m_pWorld->GetGravity());
  Init();
}

// Shared by both constructors and needs m_pWorld to exist already. The particle callback, the
// listener and the debug draw are given this object's address, so it must stay where it is.
void CPhysicsWorld::Init() {
  m_paused = false;
  m_pCurrentContact = nullptr;
  m_groupSlots.clear();
  m_pendingGroup = PhysicsParticleGroupDef{};
  m_pendingGroup.strength = 1.0f;
  m_pendingGroup.destroyAutomatically = true;
  m_pParticles = std::make_unique<PhysicsParticleSystem>(m_pWorld);
  // A group that goes by itself (emptied) or into another leaves no slot
  // naming it.
  m_pParticles->m_groupGone = [](void* user, PhysicsParticleGroup* group) {
    // Slots are set to null rather than erased, so the ids of the other groups, which are
    // positions in this list, stay valid.
    for (PhysicsParticleGroup*& slot : static_cast<CPhysicsWorld*>(user)->m_groupSlots) {
      if (slot == group) slot = nullptr;
    }
  };
  m_pParticles->m_groupGoneUser = this;
  m_pContactListener = std::make_unique<CPhysicsContactListener>(this);
  m_pWorld->SetContactListener(m_pContactListener.get());
  m_pWorld->SetContactFilter(&m_contactFilter);
  for (PhysicsCategory& slot : m_categories) slot = PhysicsCategory{};
  m_pDebugDraw = std::make_unique<CPhysicsDebugDraw>(this);
  m_pDebugDraw->SetFlags(0);
  m_pWorld->SetDebugDraw(m_pDebugDraw.get());
  // Forces last through every sub-step of a frame; the step clears them.
  m_pWorld->SetAutoClearForces(false);
}

CPhysicsWorld::~CPhysicsWorld() {
  if (m_pWorld == nullptr) return;
  for (int32_t id = 0; id < static_cast<int32_t>(m_groupSlots.size()); ++id) DeleteParticleGroup(id);
  m_pParticles.reset();
  // Destroying bodies ends their contacts, which the library reports to its listener. It is
  // detached before it is freed so that no call reaches a deleted object.
  m_pWorld->SetContactListener(nullptr);
  m_pContactListener.reset();
  // Every instance whose body is here loses its physics object (its joints
  // go with it), whichever room is running.
  for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr;) {
    // Read before the body can be destroyed below, since the destroyed body's links are gone.
    b2Body* next = body->GetNext();
    if (CInstance* instance = Physics_BodyInstance(body)) {
      // The instance's object is destroyed only if it really holds this body; one that has since
      // been given another body keeps it.
      if (instance->m_pPhysicsObject != nullptr && instance->m_pPhysicsObject->m_pBody == body) {
        Physics_DestroyObject(instance);
      }
    }
    body = next;
  }
  for (b2Joint* joint = m_pWorld->GetJointList(); joint != nullptr;) {
    b2Joint* next = joint->GetNext();
    if (CPhysicsJoint* record = Physics_FindJointRecord(joint)) Physics_DeleteJoint(this, record->m_id);
    joint = next;
  }
  // Records of this world without a library joint.
  Physics_PurgeJoints(this);
  m_pWorld->SetDebugDraw(nullptr);
  m_pWorld->SetContactFilter(nullptr);
  delete m_pWorld;
  m_pWorld = nullptr;
}

void CPhysicsWorld::SetGravity(float x, float y) {
  // An infinite or not-a-number component leaves the gravity unchanged, with or without the
  // handler installed.
  if (!Physics_AssertHandler(std::isfinite(x) && std::isfinite(y), "gravity.IsValid()")) return;
  m_pWorld->SetGravity(b2Vec2(x, y));
  // The library does not apply gravity to sleeping bodies, so a new non-zero gravity has to wake
  // them. Zero gravity gives them nothing to react to.
  if (x == 0.0f && y == 0.0f) return;
  for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr; body = body->GetNext()) {
    if (body->GetType() == b2_dynamicBody) body->SetAwake(true);
  }
}

// ---- The step ---------------------------------------------------------------------

void CPhysicsWorld::Update(int32_t room_speed, bool any_path) {
  UpdateSample sample;
  // Also guards the division by room_speed further down.
  if (room_speed <= 0) return;
  if (any_path) {
    CRoom* room = Run_Room;
    Room_ForEachActive(room, [this](CInstance* instance) {
      if (!instance->HasPathTimelineState()) return;
      if (instance->FollowPath()) DispatchEvent(instance, instance, EVENT_OTHER, kEventOtherEndOfPath);
      // Read after the end-of-path event, whose code may have changed or destroyed the instance's
      // physics object.
      CPhysicsObject* object = instance->m_pPhysicsObject;
      // Dynamic bodies are moved by the simulation alone. Static and kinematic ones are carried
      // along the path here; without that, the write-back below would return the instance to the
      // body's old place.
      if (object == nullptr || object->m_pBody == nullptr || object->m_pBody->GetType() == b2_dynamicBody) return;
      const b2Vec2 p(instance->x * m_pixelToMetreScale, instance->y * m_pixelToMetreScale);
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || IsLocked()) return;
      object->m_pBody->SetTransform(p, object->m_pBody->GetAngle());
      object->m_pBody->SetAwake(true);
    });
  }
  // A paused world still follows paths, but does not step, write back or dispatch collisions.
  if (m_paused) return;

  for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr;) {
    b2Body* next = body->GetNext();
    if (CInstance* instance = Physics_BodyInstance(body)) {
      // Dead instances lose their bodies before the step, so nothing collides with them during it.
      if ((instance->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0 && instance->m_pPhysicsObject != nullptr) {
        Physics_DestroyObject(instance);
      } else if (instance->m_pPhysicsObject != nullptr) {
        instance->m_pPhysicsObject->m_previousX = body->GetPosition().x;
        instance->m_pPhysicsObject->m_previousY = body->GetPosition().y;
      }
    }
    body = next;
  }

  int32_t iterations = m_iterations;
  if (iterations > kMaxIterations) {
    iterations = kMaxIterations;
    if (!m_iterationsClampReported) {
      m_iterationsClampReported = true;
      DebugOutputConsole.Output("Physics: %d iterations a step clamped to %d\n", m_iterations, kMaxIterations);
    }
  }
  if (iterations < 0) iterations = 0;
  // The number of sub-steps this frame, possibly fractional. At update speed 60 and room speed 40
  // it is 1.5: one step of 1/60 s and one of 1/120 s, together 1/40 s, exactly one frame.
  float d = static_cast<float>(m_updateSpeed) / static_cast<float>(room_speed);
  const float dt = 1.0f / static_cast<float>(m_updateSpeed);
  int32_t steps = 0;
  while (d > 0.0f) {
    // Reaching the cap drops the rest of the frame's time, so the simulation runs slower than real
    // time. The message appears once per world.
    if (steps == kMaxSubSteps) {
      if (!m_subStepsClampReported) {
        m_subStepsClampReported = true;
        DebugOutputConsole.Output("Physics: %d sub-steps a frame clamped to %d\n",
                                  static_cast<int32_t>(std::ceil(static_cast<float>(m_updateSpeed) /
                                                                 static_cast<float>(room_speed))),
                                  kMaxSubSteps);
      }
      break;
    }
    // Whole steps use dt; the last one takes only the fraction left in d.
    const float step = d > 1.0f ? dt : d * dt;
    m_pWorld->Step(step, iterations, iterations);
    m_pParticles->Step(step);
    if (m_stepObserver != nullptr) m_stepObserver(m_stepObserverUser, step);
    ++steps;
    d -= 1.0f;
  }
  m_pWorld->ClearForces();

  // The write-back comes before Dispatch, so collision events see the instances at their new
  // places.
  for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr; body = body->GetNext()) {
    CInstance* instance = Physics_BodyInstance(body);
    if (instance == nullptr || instance->m_pPhysicsObject == nullptr) continue;
    const CPhysicsObject* object = instance->m_pPhysicsObject;
    const float a = body->GetAngle();
    float ox = object->m_offsetX;
    float oy = object->m_offsetY;
    // The offset is turned with the body: (10, 0) at a quarter turn becomes (0, 10). A zero offset
    // skips the trigonometry.
    if (ox != 0.0f || oy != 0.0f) {
      const float c = std::cos(a);
      const float s = std::sin(a);
      const float rx = ox * c - oy * s;
      const float ry = ox * s + oy * c;
      ox = rx;
      oy = ry;
    }
    // A body gone to infinity or not-a-number (a scale of 0, a force that
    // overflowed) leaves its instance where it was.
    const float x = body->GetPosition().x / m_pixelToMetreScale + ox;
    const float y = body->GetPosition().y / m_pixelToMetreScale + oy;
    if (std::isfinite(x) && std::isfinite(y)) {
      instance->x = x;
      instance->y = y;
    }
    // Body angles are radians and image_angle is degrees with the opposite sign, so a body at pi /
    // 2 gives -90.
    const float angle = -a * 180.0f / kPi;
    if (angle != instance->image_angle && std::isfinite(angle)) {
      instance->image_angle = angle;
      instance->UpdatePlainDrawFlag();
    }
    instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    instance->MarkBBoxDirty();
  }
  Dispatch();
}

// Pops records last in, first out, and runs one collision event for each of the two instances.
void CPhysicsWorld::Dispatch() {
  while (m_contactCount > 0) {
    // The popped record's slot stays untouched until the next step.
    const PhysicsContactRecord* record = &m_contacts[static_cast<size_t>(--m_contactCount)];
    if (record->fixtureA == nullptr || record->fixtureB == nullptr) continue;
    CInstance* a = Physics_BodyInstance(record->fixtureA->GetBody());
    CInstance* b = Physics_BodyInstance(record->fixtureB->GetBody());
    if (a == nullptr || b == nullptr) continue;
    m_pCurrentContact = record;
    if (((a->m_instanceFlags | b->m_instanceFlags) & kNoEventsMask) == 0) {
      // Both object indices are read before the first event, because its code may change either
      // instance.
      const int32_t object_a = a->m_objectIndex;
      const int32_t object_b = b->m_objectIndex;
      DispatchEvent(a, b, EVENT_COLLISION, object_b);
      DispatchEvent(b, a, EVENT_COLLISION, object_a);
    }
    m_pCurrentContact = nullptr;
  }
}

// ---- Rooms ------------------------------------------------------------------------

CPhysicsWorld* Room_PhysicsWorld(const CRoom* room) { return room != nullptr ? room->m_pPhysicsWorld : nullptr; }

CPhysicsWorld* Physics_CreateWorld(CRoom* room, float metres_per_pixel, int32_t update_speed) {
  if (room == nullptr) return nullptr;
  Physics_DestroyWorld(room);
  room->m_pPhysicsWorld = new CPhysicsWorld(metres_per_pixel, update_speed);
  return room->m_pPhysicsWorld;
}

void Physics_DestroyWorld(CRoom* room) {
  if (room == nullptr || room->m_pPhysicsWorld == nullptr) return;
  CPhysicsWorld* world = room->m_pPhysicsWorld;
  // The room lets go of the world before the delete, so a lookup through the room during teardown
  // finds none instead of a half-destroyed world.
  room->m_pPhysicsWorld = nullptr;
  delete world;
}

void PhysicsWorldUpdate(int32_t room_speed, bool any_path) {
  CPhysicsWorld* world = Room_PhysicsWorld(Run_Room);
  if (world == nullptr) {
    // A room without a world still records an empty section, so the profiler shows the update in
    // each recorded frame.
    UpdateSample sample;
    return;
  }
  world->Update(room_speed, any_path);
}
