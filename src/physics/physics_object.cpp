// An instance's physics object: its body, its bindings, placement, forces,
// mass properties and the body's debug drawing.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "gfx/primitives.h"
#include "physics/physics_world.h"
#include "world/instance.h"

namespace {

constexpr float kPi = 3.1415927f;

bool Finite(float v) { return std::isfinite(v); }

// The library asserts on NaN and infinite inputs in many places; every
// number a script gives is checked here first.
bool AllFinite(std::initializer_list<float> values) {
  // Stops at the first bad value, so one call makes at most one report however many of its numbers
  // are bad. The handler's answer is passed back as the result, and the setters below test it
  // before they touch the body.
  for (float v : values) {
    if (!Finite(v)) return Physics_AssertHandler(false, "b2IsValid(value)");
  }
  return true;
}

void Wake(b2Body* body) { body->SetAwake(true); }

}  // namespace

CPhysicsObject::~CPhysicsObject() {
  if (m_pBody == nullptr) return;
  // Taken from the body and not from m_pWorld, which the fixture loop below allows to be null. The
  // body always belongs to a library world, so this pointer is there even when m_pWorld is not.
  b2World* library = m_pBody->GetWorld();
  // The joints' ids first, then each deleted by id: deleting one joint also
  // deletes the gears over it, whose edges may come next in this list (a
  // gear over two joints of this body has two), so the list cannot be
  // walked while joints go. An id already gone is passed over.
  std::vector<std::pair<CPhysicsWorld*, int32_t>> joints;
  for (b2JointEdge* edge = m_pBody->GetJointList(); edge != nullptr; edge = edge->next) {
    // A joint without a record is left out here. If it is still attached at the end, the library's
    // DestroyBody removes it along with the body.
    if (CPhysicsJoint* record = Physics_FindJointRecord(edge->joint)) joints.emplace_back(record->m_pWorld, record->m_id);
  }
  for (const auto& [world, id] : joints) Physics_DeleteJoint(world, id);
  for (b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    // The world has to forget the fixture while the pointer is still good, because DestroyBody
    // frees the fixtures together with the body.
    if (m_pWorld != nullptr) m_pWorld->ForgetFixture(f);
    f->GetUserData().pointer = 0;
  }
  // Cleared before DestroyBody, since ending the body's contacts can call the contact listener.
  // Whatever runs then finds zero and not a pointer to an object that is halfway through its
  // destructor.
  m_pBody->GetUserData().pointer = 0;
  // The library does not destroy bodies during a step. In that case the body stays in the library
  // world, but its zeroed user data no longer leads back to this object.
  if (!library->IsLocked()) {
    library->DestroyBody(m_pBody);
  } else {
    Physics_AssertHandler(false, "m_world->IsLocked() == false");
  }
  m_pBody = nullptr;
}

void Physics_DestroyObject(CInstance* instance) {
  if (instance == nullptr || instance->m_pPhysicsObject == nullptr) return;
  CPhysicsObject* object = instance->m_pPhysicsObject;
  // The instance lets go of the object before the delete, so code reached from the destructor sees
  // an instance without physics. It also makes a second call for the same instance a no-op.
  instance->m_pPhysicsObject = nullptr;
  delete object;
}

int32_t CPhysicsObject::AddBinding(std::unique_ptr<PhysicsBinding> binding) {
  // Ids count upwards and are not handed out again after a removal, so a stale id held by a script
  // finds nothing and cannot hit a newer binding.
  const int32_t id = m_nextBinding++;
  m_bindings[id] = std::move(binding);
  return id;
}

PhysicsBinding* CPhysicsObject::FindBinding(int32_t binding) const {
  auto it = m_bindings.find(binding);
  return it == m_bindings.end() ? nullptr : it->second.get();
}

bool CPhysicsObject::RemoveFixture(int32_t id) {
  PhysicsBinding* binding = FindBinding(id);
  // False means that nothing was changed: the id is unknown, its binding holds no fixtures, or the
  // remaining mass is refused below.
  if (binding == nullptr || binding->fixtures.empty()) return false;
  const bool locked = m_pBody->GetWorld()->IsLocked();
  // A locked world skips the mass test because its fixtures are not taken off the body in this
  // call, so the mass does not change either. Static and kinematic bodies have no mass to protect.
  if (!locked && m_pBody->GetType() == b2_dynamicBody) {
    // What stays must still have a mass the library accepts.
    std::vector<std::pair<const b2Shape*, float>> parts;
    for (const b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext()) {
      if (std::find(binding->fixtures.begin(), binding->fixtures.end(), f) != binding->fixtures.end()) continue;
      parts.emplace_back(f->GetShape(), f->GetDensity());
    }
    if (!Physics_AssertHandler(Physics_MassDataSound(parts), "m_I > 0.0f")) return false;
  }
  for (b2Fixture* f : binding->fixtures) {
    // As in the destructor, the world forgets the fixture first, because DestroyFixture frees it
    // and the pointer must not be used after that.
    if (m_pWorld != nullptr) m_pWorld->ForgetFixture(f);
    if (!locked) {
      m_pBody->DestroyFixture(f);
    } else {
      // The library fixture stays until the body goes; it collides with
      // nothing from now on.
      f->GetUserData().pointer = 0;
    }
  }
  // Must come last: the erase destroys the PhysicsBinding, and both the binding pointer and the
  // fixture list walked above live inside it.
  m_bindings.erase(id);
  return true;
}

float CPhysicsObject::GetFriction(int32_t id) const {
  const PhysicsBinding* b = FindBinding(id);
  // The first fixture answers for the whole binding, which works because the setters write one
  // value to all of its fixtures. An unknown id or an empty binding reads as 0.
  return b != nullptr && !b->fixtures.empty() ? b->fixtures[0]->GetFriction() : 0.0f;
}
float CPhysicsObject::GetDensity(int32_t id) const {
  const PhysicsBinding* b = FindBinding(id);
  return b != nullptr && !b->fixtures.empty() ? b->fixtures[0]->GetDensity() : 0.0f;
}
float CPhysicsObject::GetRestitution(int32_t id) const {
  const PhysicsBinding* b = FindBinding(id);
  return b != nullptr && !b->fixtures.empty() ? b->fixtures[0]->GetRestitution() : 0.0f;
}
void CPhysicsObject::SetFriction(int32_t id, float v) {
  PhysicsBinding* b = FindBinding(id);
  if (b == nullptr || !AllFinite({v})) return;
  for (b2Fixture* f : b->fixtures) f->SetFriction(v);
}
void CPhysicsObject::SetRestitution(int32_t id, float v) {
  PhysicsBinding* b = FindBinding(id);
  if (b == nullptr || !AllFinite({v})) return;
  for (b2Fixture* f : b->fixtures) f->SetRestitution(v);
}
void CPhysicsObject::SetDensity(int32_t id, float v) {
  PhysicsBinding* b = FindBinding(id);
  if (b == nullptr || !AllFinite({v})) return;
  if (!Physics_AssertHandler(v >= 0.0f, "b2IsValid(density) && density >= 0.0f")) return;
  if (m_pBody->GetType() == b2_dynamicBody) {
    // The mass is tried out with the new density on the bound fixtures and the current density on
    // the others. Nothing is written until that passes, so a refusal leaves the old densities in
    // place.
    std::vector<std::pair<const b2Shape*, float>> parts;
    for (const b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext()) {
      const bool bound = std::find(b->fixtures.begin(), b->fixtures.end(), f) != b->fixtures.end();
      parts.emplace_back(f->GetShape(), bound ? v : f->GetDensity());
    }
    if (!Physics_AssertHandler(Physics_MassDataSound(parts), "m_I > 0.0f")) return;
  }
  for (b2Fixture* f : b->fixtures) f->SetDensity(v);
  if (!Physics_AssertHandler(!m_pBody->GetWorld()->IsLocked(), "m_world->IsLocked() == false")) return;
  // The library does not update a body's mass when a fixture's density changes; without this call
  // the body would go on moving with its old mass.
  m_pBody->ResetMassData();
}

void CPhysicsObject::SetPosition(float x, float y) {
  if (!AllFinite({x, y})) return;
  if (!Physics_AssertHandler(!m_pBody->GetWorld()->IsLocked(), "m_world->IsLocked() == false")) return;
  m_pBody->SetTransform(b2Vec2(x, y), m_pBody->GetAngle());
  // SetTransform does not wake a body. A sleeping one would hang at its new place, ignoring
  // gravity, until something touched it.
  Wake(m_pBody);
}

void CPhysicsObject::SetRotation(float degrees) {
  const float radians = degrees * kPi / 180.0f;
  // Both values are tested because a finite angle can overflow in the conversion: 2e38 degrees
  // times pi is beyond the float range and gives infinity. For ordinary input, 90 degrees becomes
  // about 1.5708.
  if (!AllFinite({degrees, radians})) return;
  if (!Physics_AssertHandler(!m_pBody->GetWorld()->IsLocked(), "m_world->IsLocked() == false")) return;
  m_pBody->SetTransform(m_pBody->GetPosition(), radians);
  Wake(m_pBody);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
  if (!AllFinite({vx, vy})) return;
  // The library ignores velocities on static bodies, so a static body given a non-zero velocity is
  // first made kinematic. A zero velocity leaves it static. Changing the type is not allowed
  // during a step, hence the lock test just here; bodies of other types can be given a velocity at
  // any time.
  if (vx * vx + vy * vy > 0.0f && m_pBody->GetType() == b2_staticBody) {
    if (!Physics_AssertHandler(!m_pBody->GetWorld()->IsLocked(), "m_world->IsLocked() == false")) return;
    m_pBody->SetType(b2_kinematicBody);
  }
  if (m_pBody->GetType() != b2_staticBody) m_pBody->SetLinearVelocity(b2Vec2(vx, vy));
  Wake(m_pBody);
}

void CPhysicsObject::SetAngularVelocity(float degrees_per_second) {
  const float radians_per_second = degrees_per_second * kPi / 180.0f;
  if (!AllFinite({degrees_per_second, radians_per_second})) return;
  // Unlike the linear setter, this does not change the body's type, so a static body stays static
  // and the library drops the value.
  m_pBody->SetAngularVelocity(radians_per_second);
  Wake(m_pBody);
}

void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy) {
  if (!AllFinite({px, py, fx, fy}) || m_pBody->GetType() != b2_dynamicBody) return;
  // Scripts give the point first and the force second, while the library takes the force first.
  // The last argument wakes a sleeping body, which would otherwise ignore the force.
  m_pBody->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy) {
  if (!AllFinite({px, py, ix, iy}) || m_pBody->GetType() != b2_dynamicBody) return;
  m_pBody->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy) {
  if (!AllFinite({px, py, fx, fy}) || m_pBody->GetType() != b2_dynamicBody) return;
  // The force is only rotated, while the point is rotated and moved. For a body at (3, 0) turned
  // by 90 degrees, local force (1, 0) becomes (0, 1) and local point (1, 0) becomes (3, 1).
  m_pBody->ApplyForce(m_pBody->GetWorldVector(b2Vec2(fx, fy)), m_pBody->GetWorldPoint(b2Vec2(px, py)), true);
}

void CPhysicsObject::ApplyLocalImpulse(float px, float py, float ix, float iy) {
  if (!AllFinite({px, py, ix, iy}) || m_pBody->GetType() != b2_dynamicBody) return;
  m_pBody->ApplyLinearImpulse(m_pBody->GetWorldVector(b2Vec2(ix, iy)), m_pBody->GetWorldPoint(b2Vec2(px, py)),
                              true);
}

void CPhysicsObject::ApplyTorque(float torque) {
  if (!AllFinite({torque}) || m_pBody->GetType() != b2_dynamicBody) return;
  m_pBody->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
  if (!AllFinite({impulse}) || m_pBody->GetType() != b2_dynamicBody) return;
  m_pBody->ApplyAngularImpulse(impulse, true);
}

void CPhysicsObject::SetMassProperties(float mass, float cx, float cy, float inertia) {
  if (!AllFinite({mass, cx, cy, inertia})) return;
  // Returns without a report. The library sets mass data just for dynamic bodies and not during a
  // step.
  if (m_pBody->GetWorld()->IsLocked() || m_pBody->GetType() != b2_dynamicBody) return;
  b2MassData data;
  data.mass = mass;
  data.center = b2Vec2(cx, cy);
  data.I = inertia;
  // The library asserts that the inertia about the centre stays positive.
  const float m = mass > 0.0f ? mass : 1.0f;
  // The inertia is given about the body's origin, and the library moves it to the centre of mass
  // by subtracting mass times squared distance. With mass 2 and inertia 3, centre (1, 0) leaves 1
  // and passes, while centre (2, 0) leaves -5 and is refused. A mass of 0 or less counts as 1, as
  // it does in the library.
  if (inertia > 0.0f && !m_pBody->IsFixedRotation() &&
      !Physics_AssertHandler(inertia - m * b2Dot(data.center, data.center) > 0.0f, "m_I > 0.0f")) {
    return;
  }
  m_pBody->SetMassData(&data);
}

void CPhysicsObject::SetBullet(bool on) { m_pBody->SetBullet(on); }

void CPhysicsObject::SetFixedRotation(bool on) {
  if (!Physics_AssertHandler(!m_pBody->GetWorld()->IsLocked(), "m_world->IsLocked() == false")) return;
  m_pBody->SetFixedRotation(on);
}

void CPhysicsObject::SetActive(bool on) {
  // Enabling or disabling a body adds or removes its collision proxies and contacts, which the
  // library cannot do in the middle of a step.
  if (!Physics_AssertHandler(!m_pBody->GetWorld()->IsLocked(), "m_world->IsLocked() == false")) return;
  m_pBody->SetEnabled(on);
}

void CPhysicsObject::SetAwake() { Wake(m_pBody); }

// ---- Debug drawing ----------------------------------------------------------------

void CPhysicsObject::DebugDraw(float k) const {
  const b2Transform& xf = m_pBody->GetTransform();
  const uint32_t colour = GR_Draw_GetColour();
  for (const b2Fixture* f = m_pBody->GetFixtureList(); f != nullptr; f = f->GetNext()) {
    const b2Shape* shape = f->GetShape();
    if (shape->GetType() == b2Shape::e_circle) {
      const auto* circle = static_cast<const b2CircleShape*>(shape);
      const b2Vec2 c = b2Mul(xf, circle->m_p);
      const float r = circle->m_radius;
      // The ellipse is given by its bounding box: centre minus and plus the radius, in metres,
      // then scaled by k. Centre (2, 3), radius 1 and k 10 give (10, 20) to (30, 40).
      GR_Draw_Ellipse((c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k, colour, colour, true);
    } else if (shape->GetType() == b2Shape::e_polygon) {
      const auto* polygon = static_cast<const b2PolygonShape*>(shape);
      const int32_t n = polygon->m_count;
      for (int32_t i = 0; i < n; ++i) {
        const b2Vec2 a = b2Mul(xf, polygon->m_vertices[i]);
        // The modulo closes the outline: with four vertices, the edge from vertex 3 goes back to
        // vertex 0.
        const b2Vec2 b = b2Mul(xf, polygon->m_vertices[(i + 1) % n]);
        GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
      }
    }
  }
  for (b2JointEdge* edge = m_pBody->GetJointList(); edge != nullptr; edge = edge->next) {
    b2Joint* joint = edge->joint;
    const b2Vec2 a = joint->GetAnchorA();
    switch (joint->GetType()) {
      case e_revoluteJoint: {
        const float ax = a.x * k;
        const float ay = a.y * k;
        // The arms are added after scaling, so the cross keeps its size of 4 by 4 whatever k is.
        GR_Draw_Line(ax - 2.0f, ay - 2.0f, ax + 2.0f, ay + 2.0f);
        GR_Draw_Line(ax - 2.0f, ay + 2.0f, ax + 2.0f, ay - 2.0f);
        break;
      }
      case e_prismaticJoint: {
        const b2Vec2 p = m_pBody->GetPosition();
        GR_Draw_Line(a.x * k, a.y * k, p.x * k, p.y * k);
        break;
      }
      case e_distanceJoint: {
        const b2Vec2 b = joint->GetAnchorB();
        GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
        break;
      }
      case e_pulleyJoint: {
        const auto* pulley = static_cast<const b2PulleyJoint*>(joint);
        // Picks this body's own rope end and its matching ground point. The line between the two
        // ground points follows; the other body's half is drawn when that body is drawn.
        const bool first = joint->GetBodyA() == m_pBody;
        const b2Vec2 anchor = first ? joint->GetAnchorA() : joint->GetAnchorB();
        const b2Vec2 ground = first ? pulley->GetGroundAnchorA() : pulley->GetGroundAnchorB();
        GR_Draw_Line(anchor.x * k, anchor.y * k, ground.x * k, ground.y * k);
        const b2Vec2 g1 = pulley->GetGroundAnchorA();
        const b2Vec2 g2 = pulley->GetGroundAnchorB();
        GR_Draw_Line(g1.x * k, g1.y * k, g2.x * k, g2.y * k);
        break;
      }
      default:
        break;
    }
  }
}
