// stand-in: see physics_stand_in.h.
#include "world/physics_stand_in.h"

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "world/instance.h"

namespace {

// Sole owner of the worlds, bodies and objects; the pointers handed out elsewhere are borrowed and
// end with the entry here. Bodies and objects are not tied to a world, so destroying a world
// leaves them in place.
struct PhysicsStandIn {
  std::unordered_map<const CRoom*, std::unique_ptr<CPhysicsWorld>> worlds;
  std::vector<std::unique_ptr<b2Body>> bodies;
  std::vector<std::unique_ptr<CPhysicsObject>> objects;
};

PhysicsStandIn& Physics() {
  static PhysicsStandIn state;
  return state;
}

}  // namespace

// ---- Body ---------------------------------------------------------------------

void b2Body::SetType(PhysicsBodyType type) {
  // Setting the same type again changes nothing, not even the awake state or the contact count.
  if (type == m_type) return;
  m_type = type;
  // Must follow the assignment of m_type, because the mass depends on the new type.
  ResetMassData();
  if (m_type == PHYSICS_BODY_STATIC) {
    m_linearVelocity = {};
    m_angularVelocity = 0.0f;
  }
  SetAwake(true);
  m_contactCount = 0;
}

void b2Body::SetTransform(PhysicsVec2 position, float angle) {
  m_position = position;
  m_angle = angle;
}

PhysicsVec2 b2Body::GetWorldCenter() const {
  // Turns the local centre by the body's angle, then adds the position: at (5, 5) with centre (2,
  // 0), a quarter turn gives (5, 7).
  const float c = cosf(m_angle);
  const float s = sinf(m_angle);
  return {m_position.x + c * m_localCenter.x - s * m_localCenter.y,
          m_position.y + s * m_localCenter.x + c * m_localCenter.y};
}

void b2Body::SetLinearVelocity(PhysicsVec2 velocity) {
  if (m_type == PHYSICS_BODY_STATIC) return;
  // A zero velocity is stored without waking a sleeping body.
  if (velocity.x * velocity.x + velocity.y * velocity.y > 0.0f) SetAwake(true);
  m_linearVelocity = velocity;
}

void b2Body::SetAngularVelocity(float omega) {
  if (m_type == PHYSICS_BODY_STATIC) return;
  if (omega * omega > 0.0f) SetAwake(true);
  m_angularVelocity = omega;
}

float b2Body::GetInertia() const {
  // Shifts the inertia from the centre of mass to the body's origin: mass 2 with centre (3, 4)
  // adds 2 * 25 = 50.
  return m_inertia + m_mass * (m_localCenter.x * m_localCenter.x + m_localCenter.y * m_localCenter.y);
}

void b2Body::ResetMassData() {
  if (m_type != PHYSICS_BODY_DYNAMIC) {
    m_mass = 0.0f;
    m_inertia = 0.0f;
    m_localCenter = {};
    return;
  }
  // A dynamic body without fixture mass weighs 1, so its mass stays above zero.
  m_mass = m_fixtureMass > 0.0f ? m_fixtureMass : 1.0f;
  m_inertia = m_fixedRotation ? 0.0f : m_fixtureInertia;
}

void b2Body::SetAwake(bool awake) {
  if (awake) {
    // Waking a body that is already awake leaves its sleep time running; only a real change from
    // asleep resets it.
    if (!m_awake) {
      m_awake = true;
      m_sleepTime = 0.0f;
    }
    return;
  }
  m_awake = false;
  m_sleepTime = 0.0f;
  m_linearVelocity = {};
  m_angularVelocity = 0.0f;
}

void b2Body::SetFixedRotation(bool fixed) {
  if (fixed == m_fixedRotation) return;
  m_fixedRotation = fixed;
  // The spin is cleared on either change, and the mass data is redone because fixed rotation means
  // zero inertia.
  m_angularVelocity = 0.0f;
  ResetMassData();
}

void b2Body::SetActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  if (active) {
    // An inactive body has no proxies; activation restores one per fixture, while contacts start
    // again from none.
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
  // The body ignores velocities while static, so a nonzero one first turns it kinematic. A zero
  // velocity leaves it static.
  if (moving && m_pBody->GetType() == PHYSICS_BODY_STATIC) m_pBody->SetType(PHYSICS_BODY_KINEMATIC);
  if (m_pBody->GetType() != PHYSICS_BODY_STATIC) {
    if (vx != 0.0f || vy != 0.0f) m_pBody->SetAwake(true);
    m_pBody->SetLinearVelocity({vx, vy});
  }
  m_pBody->SetAwake(true);
}

// ---- World -------------------------------------------------------------------------

bool CPhysicsWorld::ContactInvolves(const CInstance* instance) const {
  const PhysicsContact* contact = m_pCurrentContact;
  // With no current contact nothing is involved, so this also guards GetCollisionPoint, which
  // reads the contact next.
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
  // Both the manifold count and each point count are clamped to their array sizes before they are
  // used as bounds.
  const int32_t manifolds = contact->manifoldCount < 0 ? 0
                            : contact->manifoldCount > PhysicsContact::kMaxManifolds
                                ? PhysicsContact::kMaxManifolds
                                : contact->manifoldCount;
  // Points are numbered across manifolds. With 1 point in the first and 2 in the second, index 2
  // skips the first (before becomes 1) and reads points[1] of the second.
  int32_t before = 0;
  for (int32_t m = 0; m < manifolds; ++m) {
    const PhysicsManifold& manifold = contact->manifolds[m];
    const int32_t count = manifold.pointCount < 0 ? 0 : manifold.pointCount > 2 ? 2 : manifold.pointCount;
    if (before + count > index) {
      const PhysicsVec2& point = manifold.points[index - before];
      // The scale is metres per pixel, so at 0.1 a point at 3 metres comes out at 30 pixels. On a
      // false return x and y are left unwritten.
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
  // Replaces and frees any world the room already had, so pointers to the old one end here.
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
  // here in either case.
  body->ResetMassData();
  return body;
}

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
  // Read before the object is erased below; both erasures compare addresses only.
  const b2Body* body = object->m_pBody;
  std::erase_if(state.bodies, [body](const std::unique_ptr<b2Body>& b) { return b.get() == body; });
  std::erase_if(state.objects, [object](const std::unique_ptr<CPhysicsObject>& o) { return o.get() == object; });
}

void Physics_StandInReset() {
  PhysicsStandIn& state = Physics();
  state.worlds.clear();
  state.objects.clear();
  // The holder itself stays, so new worlds and bodies can be made after a reset.
  state.bodies.clear();
}
