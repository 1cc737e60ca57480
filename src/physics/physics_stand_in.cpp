// stand-in: see physics_stand_in.h.
#include "physics/physics_stand_in.h"

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "world/instance.h"

namespace {

// Owns all physics state for the process: worlds keyed by room, plus bodies, objects and fixture
// definitions. Pointers held elsewhere, such as an instance's m_pPhysicsObject or an object's
// m_pBody, are borrowed from here. Each item sits behind a unique_ptr, so its address stays the
// same when a vector grows or other entries are erased.
struct PhysicsStandIn {
  std::unordered_map<const CRoom*, std::unique_ptr<CPhysicsWorld>> worlds;
  std::vector<std::unique_ptr<b2Body>> bodies;
  std::vector<std::unique_ptr<CPhysicsObject>> objects;
  std::vector<std::unique_ptr<CPhysicsFixture>> fixtures;
  // Counts up and is not lowered when a fixture is deleted, so an id is not reused until
  // Physics_StandInReset.
  int32_t nextFixtureId = 0;
};

constexpr float kPi = 3.14159265358979323846f;

PhysicsStandIn& Physics() {
  // Built on the first call, so it does not depend on the order in which other static objects
  // start up.
  static PhysicsStandIn state;
  return state;
}

}  // namespace

// ---- Body ---------------------------------------------------------------------

void b2Body::SetType(PhysicsBodyType type) {
  if (type == m_type) return;
  m_type = type;
  // Must follow the assignment above, because ResetMassData decides by m_type.
  ResetMassData();
  if (m_type == PHYSICS_BODY_STATIC) {
    // A static body does not move, and its velocity setters return early, so leftover motion has
    // to be cleared here.
    m_linearVelocity = {};
    m_angularVelocity = 0.0f;
  }
  SetAwake(true);
  m_contactCount = 0;
}

// Takes radians and does not wake the body; callers that need it awake do that themselves, as
// CPhysicsObject::SetPosition does.
void b2Body::SetTransform(PhysicsVec2 position, float angle) {
  m_position = position;
  m_angle = angle;
}

// Rotates the local centre by the body's angle, then adds the position. At a quarter turn, a local
// centre of (1, 0) on a body at (5, 5) is at (5, 6).
PhysicsVec2 b2Body::GetWorldCenter() const {
  const float c = cosf(m_angle);
  const float s = sinf(m_angle);
  return {m_position.x + c * m_localCenter.x - s * m_localCenter.y,
          m_position.y + s * m_localCenter.x + c * m_localCenter.y};
}

void b2Body::SetLinearVelocity(PhysicsVec2 velocity) {
  if (m_type == PHYSICS_BODY_STATIC) return;
  // A zero velocity is stored without waking the body, so stopping a sleeping body leaves it
  // asleep.
  if (velocity.x * velocity.x + velocity.y * velocity.y > 0.0f) SetAwake(true);
  m_linearVelocity = velocity;
}

void b2Body::SetAngularVelocity(float omega) {
  if (m_type == PHYSICS_BODY_STATIC) return;
  if (omega * omega > 0.0f) SetAwake(true);
  m_angularVelocity = omega;
}

// Moves the stored inertia from the centre of mass to the body's origin by the parallel axis rule:
// inertia 10, mass 2 and a centre at (3, 4) give 10 + 2 * 25 = 60.
float b2Body::GetInertia() const {
  return m_inertia + m_mass * (m_localCenter.x * m_localCenter.x + m_localCenter.y * m_localCenter.y);
}

// Static and kinematic bodies get no mass. A dynamic body whose fixtures add none gets a mass of
// 1, so its mass stays above zero. Fixed rotation is expressed as zero inertia.
void b2Body::ResetMassData() {
  if (m_type != PHYSICS_BODY_DYNAMIC) {
    m_mass = 0.0f;
    m_inertia = 0.0f;
    m_localCenter = {};
    return;
  }
  m_mass = m_fixtureMass > 0.0f ? m_fixtureMass : 1.0f;
  m_inertia = m_fixedRotation ? 0.0f : m_fixtureInertia;
}

void b2Body::SetAwake(bool awake) {
  if (awake) {
    // Waking a body that is already awake leaves its sleep timer running; the timer restarts on a
    // real change from asleep to awake.
    if (!m_awake) {
      m_awake = true;
      m_sleepTime = 0.0f;
    }
    return;
  }
  m_awake = false;
  m_sleepTime = 0.0f;
  // Sleeping discards motion, so a velocity set before SetAwake(false) is lost.
  m_linearVelocity = {};
  m_angularVelocity = 0.0f;
}

void b2Body::SetFixedRotation(bool fixed) {
  if (fixed == m_fixedRotation) return;
  m_fixedRotation = fixed;
  // The spin is dropped when fixing and also when releasing. The flag is stored first because
  // ResetMassData reads it to choose the inertia.
  m_angularVelocity = 0.0f;
  ResetMassData();
}

void b2Body::SetActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  if (active) {
    // An active body has one proxy per fixture and an inactive one has none; BindFixture keeps to
    // the same rule when it adds a fixture. Contacts are dropped on the way out and not restored
    // here.
    m_proxyCount = m_fixtureCount;
  } else {
    m_proxyCount = 0;
    m_contactCount = 0;
  }
}

// ---- Physics object ---------------------------------------------------------------

void CPhysicsObject::SetPosition(float x, float y) {
  if (!m_pBody) return;
  m_pBody->SetTransform({x, y}, m_pBody->GetAngle());
  m_pBody->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
  if (!m_pBody) return;
  const bool moving = vx * vx + vy * vy > 0.0f;
  // The type has to change first, because b2Body::SetLinearVelocity ignores static bodies. A zero
  // velocity leaves a static body static and just wakes it.
  if (moving && m_pBody->GetType() == PHYSICS_BODY_STATIC) m_pBody->SetType(PHYSICS_BODY_KINEMATIC);
  if (m_pBody->GetType() != PHYSICS_BODY_STATIC) {
    if (vx != 0.0f || vy != 0.0f) m_pBody->SetAwake(true);
    m_pBody->SetLinearVelocity({vx, vy});
  }
  m_pBody->SetAwake(true);
}

bool CPhysicsObject::IsBullet() const { return m_pBody && m_pBody->IsBullet(); }
void CPhysicsObject::SetBullet(bool on) {
  if (m_pBody) m_pBody->SetBullet(on);
}
bool CPhysicsObject::IsFixedRotation() const { return m_pBody && m_pBody->IsFixedRotation(); }
void CPhysicsObject::SetFixedRotation(bool on) {
  if (m_pBody) m_pBody->SetFixedRotation(on);
}
bool CPhysicsObject::IsActive() const { return m_pBody && m_pBody->IsActive(); }
void CPhysicsObject::SetActive(bool on) {
  if (m_pBody) m_pBody->SetActive(on);
}
// An object without a body counts as not sleeping, so this is not simply the opposite of being
// awake.
bool CPhysicsObject::IsSleeping() const { return m_pBody && !m_pBody->IsAwake(); }
bool CPhysicsObject::IsDynamic() const { return m_pBody && m_pBody->GetType() == PHYSICS_BODY_DYNAMIC; }
bool CPhysicsObject::IsKinematic() const { return m_pBody && m_pBody->GetType() == PHYSICS_BODY_KINEMATIC; }
// The body works in radians and this reports degrees: half of pi comes back as about 90. Without a
// body the answer is 0.
float CPhysicsObject::GetAngle() const { return m_pBody ? m_pBody->GetAngle() * 180.0f / kPi : 0.0f; }
float CPhysicsObject::GetAngularVelocity() const {
  return m_pBody ? m_pBody->GetAngularVelocity() * 180.0f / kPi : 0.0f;
}
// Positions come straight from the body, in its own units, with no conversion to pixels.
float CPhysicsObject::GetX() const { return m_pBody ? m_pBody->GetPosition().x : 0.0f; }
float CPhysicsObject::GetY() const { return m_pBody ? m_pBody->GetPosition().y : 0.0f; }
float CPhysicsObject::GetLinearVelocityX() const { return m_pBody ? m_pBody->GetLinearVelocity().x : 0.0f; }
float CPhysicsObject::GetLinearVelocityY() const { return m_pBody ? m_pBody->GetLinearVelocity().y : 0.0f; }
float CPhysicsObject::GetMass() const { return m_pBody ? m_pBody->GetMass() : 0.0f; }
float CPhysicsObject::GetInertia() const { return m_pBody ? m_pBody->GetInertia() : 0.0f; }
float CPhysicsObject::GetWorldCentreX() const { return m_pBody ? m_pBody->GetWorldCenter().x : 0.0f; }
float CPhysicsObject::GetWorldCentreY() const { return m_pBody ? m_pBody->GetWorldCenter().y : 0.0f; }
float CPhysicsObject::GetLinearDamping() const { return m_pBody ? m_pBody->GetLinearDamping() : 0.0f; }
void CPhysicsObject::SetLinearDamping(float damping) {
  if (m_pBody) m_pBody->SetLinearDamping(damping);
}
float CPhysicsObject::GetAngularDamping() const { return m_pBody ? m_pBody->GetAngularDamping() : 0.0f; }
void CPhysicsObject::SetAngularDamping(float damping) {
  if (m_pBody) m_pBody->SetAngularDamping(damping);
}

// ---- Fixture definitions ------------------------------------------------------------

void CPhysicsFixture::AddPoint(float x, float y) {
  // Points beyond kMaxPoints are dropped and the caller is not told.
  if (static_cast<int32_t>(m_points.size()) < kMaxPoints) m_points.push_back({x, y});
}

// The returned pointer is still owned by the shared state and stays valid until
// Physics_DeleteFixture removes that id or the state is reset.
CPhysicsFixture* Physics_NewFixture() {
  PhysicsStandIn& state = Physics();
  state.fixtures.push_back(std::make_unique<CPhysicsFixture>());
  CPhysicsFixture* fixture = state.fixtures.back().get();
  fixture->m_id = state.nextFixtureId++;
  return fixture;
}

CPhysicsFixture* Physics_FindFixture(int32_t id) {
  for (const std::unique_ptr<CPhysicsFixture>& f : Physics().fixtures) {
    if (f->m_id == id) return f.get();
  }
  return nullptr;
}

void Physics_DeleteFixture(int32_t id) {
  // An unknown id changes nothing. Fixtures already bound are unaffected, since BindFixture stores
  // its own copy.
  std::erase_if(Physics().fixtures, [id](const std::unique_ptr<CPhysicsFixture>& f) { return f->m_id == id; });
}

// ---- World -------------------------------------------------------------------------

void CPhysicsWorld::BindFixture(const CPhysicsFixture* fixture, CInstance* instance, float offset_x,
                                float offset_y, int32_t flag) {
  if (fixture == nullptr || instance == nullptr) return;
  PhysicsBoundFixture bound;
  // The definition is copied, so later edits to the original do not reach this binding.
  bound.fixture = *fixture;
  bound.instance = instance;
  bound.offsetX = offset_x;
  bound.offsetY = offset_y;
  bound.flag = flag;
  m_bindings.push_back(std::move(bound));
  CPhysicsObject* object = instance->m_pPhysicsObject;
  // The first fixture bound to an instance creates the body and sets its type, damping and sleep
  // state. Later ones add to the counts and change none of these.
  if (object == nullptr || object->m_pBody == nullptr) {
    // Density wins over the kinematic setting: density 0.5 with m_kinematic set still gives a
    // dynamic body.
    const PhysicsBodyType type = fixture->m_density > 0.0f ? PHYSICS_BODY_DYNAMIC
                                 : fixture->m_kinematic    ? PHYSICS_BODY_KINEMATIC
                                                           : PHYSICS_BODY_STATIC;
    // An object that has lost its body is removed first; otherwise it would stay in the shared
    // list after its replacement takes over the instance's pointer.
    if (object != nullptr) Physics_DestroyObject(instance);
    object = Physics_CreateObject(instance, type);
    b2Body* body = object->m_pBody;
    // The instance holds pixels and degrees, the body metres and radians.
    body->SetTransform({instance->x * m_pixelToMetreScale, instance->y * m_pixelToMetreScale},
                       instance->image_angle * kPi / 180.0f);
    body->SetLinearDamping(fixture->m_linearDamping);
    body->SetAngularDamping(fixture->m_angularDamping);
    body->SetAwake(fixture->m_awake);
    body->m_fixtureCount = 0;
    body->m_proxyCount = 0;
  }
  b2Body* body = object->m_pBody;
  ++body->m_fixtureCount;
  // An inactive body gains no proxy now; SetActive sets the number from m_fixtureCount when the
  // body is switched on.
  if (body->IsActive()) ++body->m_proxyCount;
}

bool CPhysicsWorld::ContactInvolves(const CInstance* instance) const {
  const PhysicsContact* contact = m_pCurrentContact;
  // The instance test matters as well: a null instance would otherwise match a body whose
  // m_userData is null.
  if (!contact || !instance) return false;
  for (const b2Body* body : contact->bodies) {
    if (body && body->m_userData == instance) return true;
  }
  return false;
}

bool CPhysicsWorld::GetCollisionPoint(const CInstance* instance, int32_t index, float* x,
                                      float* y) const {
  if (!ContactInvolves(instance) || index < 0) return false;
  const PhysicsContact* contact = m_pCurrentContact;
  // Both this count and the point count below are limited to the size of their arrays, so a bad
  // count cannot lead to a read outside them.
  const int32_t manifolds = contact->manifoldCount < 0 ? 0
                            : contact->manifoldCount > PhysicsContact::kMaxManifolds
                                ? PhysicsContact::kMaxManifolds
                                : contact->manifoldCount;
  int32_t before = 0;
  for (int32_t m = 0; m < manifolds; ++m) {
    const PhysicsManifold& manifold = contact->manifolds[m];
    const int32_t count = manifold.pointCount < 0 ? 0 : manifold.pointCount > 2 ? 2 : manifold.pointCount;
    // The index runs over the points of all manifolds in turn. With 2 points in the first and 1 in
    // the second, index 2 skips the first and reads points[0] of the second. If the index is too
    // high, x and y are left untouched.
    if (before + count > index) {
      const PhysicsVec2& point = manifold.points[index - before];
      const float to_pixels = 1.0f / m_pixelToMetreScale;
      *x = point.x * to_pixels;
      *y = point.y * to_pixels;
      return true;
    }
    before += count;
  }
  return false;
}

// ---- Ownership ----------------------------------------------------------------------

CPhysicsWorld* Room_PhysicsWorld(const CRoom* room) {
  if (!room) return nullptr;
  auto& worlds = Physics().worlds;
  // Uses find because operator[] would add an empty entry for a room that has no world.
  auto it = worlds.find(room);
  return it == worlds.end() ? nullptr : it->second.get();
}

void Physics_DestroyWorld(const CRoom* room) {
  if (!room) return;
  Physics().worlds.erase(room);
}

CPhysicsWorld* Physics_CreateWorld(CRoom* room, float metres_per_pixel) {
  if (!room) return nullptr;
  std::unique_ptr<CPhysicsWorld>& world = Physics().worlds[room];
  // If the room already has a world it is destroyed here, and pointers to it stop being valid.
  world = std::make_unique<CPhysicsWorld>();
  world->m_pixelToMetreScale = metres_per_pixel;
  return world.get();
}

b2Body* Physics_NewBody(PhysicsBodyType type) {
  auto& bodies = Physics().bodies;
  bodies.push_back(std::make_unique<b2Body>());
  b2Body* body = bodies.back().get();
  body->SetType(type);
  // SetType returns early when the type equals the body's initial one, so the mass data is set
  // explicitly for that case.
  body->ResetMassData();
  return body;
}

// A null instance is accepted and gives an object tied to nothing. An object the instance already
// has is not removed here, so BindFixture destroys it before calling.
CPhysicsObject* Physics_CreateObject(CInstance* instance, PhysicsBodyType type) {
  auto& objects = Physics().objects;
  objects.push_back(std::make_unique<CPhysicsObject>());
  CPhysicsObject* object = objects.back().get();
  object->m_pBody = Physics_NewBody(type);
  object->m_pBody->m_userData = instance;
  if (instance) instance->m_pPhysicsObject = object;
  return object;
}

void Physics_DestroyObject(CInstance* instance) {
  if (instance == nullptr || instance->m_pPhysicsObject == nullptr) return;
  PhysicsStandIn& state = Physics();
  CPhysicsObject* object = instance->m_pPhysicsObject;
  instance->m_pPhysicsObject = nullptr;
  // The body's address must be read while the object still exists, as the object is erased below.
  // Clearing the instance's pointer first means it never refers to a deleted object.
  const b2Body* body = object->m_pBody;
  std::erase_if(state.bodies, [body](const std::unique_ptr<b2Body>& b) { return b.get() == body; });
  std::erase_if(state.objects, [object](const std::unique_ptr<CPhysicsObject>& o) { return o.get() == object; });
}

// Ends the life of everything the shared state owns, so pointers obtained earlier must not be used
// afterwards. Ids start again at 0, so an id kept from before can name a different fixture.
void Physics_StandInReset() {
  PhysicsStandIn& state = Physics();
  state.worlds.clear();
  state.objects.clear();
  state.bodies.clear();
  state.fixtures.clear();
  state.nextFixtureId = 0;
}
