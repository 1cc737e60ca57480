// The physics of a room as far as the phy_* instance variables reach into it:
// an instance's physics object and its body, a room's physics world with its
// scale and the contact being reported during a collision event.
//
// stand-in: the physics subsystem (the library world, its stepping, fixtures,
// shapes, joints, contact listeners, collision events and the physics
// built-ins) is not built yet. A body here is the state the variables read
// and write, with the library's rules for waking, velocities, fixed rotation
// and activation; nothing moves it. Worlds, objects and bodies belong to this
// file (created by Physics_CreateWorld / Physics_CreateObject) and a room's
// world lives beside the room here until rooms hold it. Physics_StandInReset
// deletes them all.
#pragma once

#include <cstdint>
#include <vector>

struct CRoom;
class CInstance;

struct PhysicsVec2 {
  float x = 0.0f;
  float y = 0.0f;
};

enum PhysicsBodyType : int32_t {
  PHYSICS_BODY_STATIC = 0,
  PHYSICS_BODY_KINEMATIC = 1,
  PHYSICS_BODY_DYNAMIC = 2,
};

// A body of the physics library (metres, radians, seconds).
class b2Body {
 public:
  PhysicsBodyType GetType() const { return m_type; }
  // Static bodies stop; their mass data is reset.
  void SetType(PhysicsBodyType type);
  const PhysicsVec2& GetPosition() const { return m_position; }
  float GetAngle() const { return m_angle; }
  // Moves the body's origin; the centre of mass follows.
  void SetTransform(PhysicsVec2 position, float angle);
  // The centre of mass in world and in body coordinates.
  PhysicsVec2 GetWorldCenter() const;
  const PhysicsVec2& GetLocalCenter() const { return m_localCenter; }
  const PhysicsVec2& GetLinearVelocity() const { return m_linearVelocity; }
  // Nothing for a static body; a non-zero velocity wakes the body.
  void SetLinearVelocity(PhysicsVec2 velocity);
  float GetAngularVelocity() const { return m_angularVelocity; }
  // Nothing for a static body; a non-zero velocity wakes the body.
  void SetAngularVelocity(float omega);
  float GetLinearDamping() const { return m_linearDamping; }
  void SetLinearDamping(float damping) { m_linearDamping = damping; }
  float GetAngularDamping() const { return m_angularDamping; }
  void SetAngularDamping(float damping) { m_angularDamping = damping; }
  float GetMass() const { return m_mass; }
  // Rotational inertia about the body's origin.
  float GetInertia() const;
  // Recomputes mass and inertia from the fixtures' mass data: dynamic bodies
  // get the fixtures' mass (1 when that is not above 0) and their inertia
  // (0 with fixed rotation); other bodies have neither.
  void ResetMassData();
  bool IsAwake() const { return m_awake; }
  // Waking zeroes the sleep time when the body was asleep; sleeping stops it.
  void SetAwake(bool awake);
  bool IsBullet() const { return m_bullet; }
  void SetBullet(bool bullet) { m_bullet = bullet; }
  bool IsFixedRotation() const { return m_fixedRotation; }
  // A change stops the rotation and resets the mass data.
  void SetFixedRotation(bool fixed);
  bool IsActive() const { return m_active; }
  // Activating creates a broad-phase proxy per fixture; deactivating
  // destroys them and every contact of the body.
  void SetActive(bool active);

  // The instance that owns the body (the user data).
  CInstance* m_userData = nullptr;
  // Mass data of the fixtures (inertia about the centre of mass).
  float m_fixtureMass = 1.0f;
  float m_fixtureInertia = 0.0f;
  PhysicsVec2 m_localCenter;
  int32_t m_fixtureCount = 1;
  int32_t m_proxyCount = 1;    // live broad-phase proxies
  int32_t m_contactCount = 0;  // contacts the body takes part in
  float m_sleepTime = 0.0f;

 private:
  PhysicsBodyType m_type = PHYSICS_BODY_DYNAMIC;
  PhysicsVec2 m_position;
  float m_angle = 0.0f;
  PhysicsVec2 m_linearVelocity;
  float m_angularVelocity = 0.0f;
  float m_linearDamping = 0.0f;
  float m_angularDamping = 0.0f;
  float m_mass = 1.0f;
  float m_inertia = 0.0f;  // about the centre of mass
  bool m_awake = true;
  bool m_bullet = false;
  bool m_fixedRotation = false;
  bool m_active = true;
};

// An instance's physics body.
class CPhysicsObject {
 public:
  // Sets the body's transform to (x, y) metres with its current angle and
  // wakes the body.
  void SetPosition(float x, float y);
  // Velocity in metres per second: a non-zero velocity makes a static body
  // kinematic first; the body is woken in any case.
  void SetLinearVelocity(float vx, float vy);

  // Over the body (a physics object without a body answers false / 0).
  void SetBullet(bool on);
  bool IsBullet() const;
  // A change stops the rotation and recomputes the mass data.
  void SetFixedRotation(bool on);
  bool IsFixedRotation() const;
  // A change adds or removes the body's broad-phase proxies.
  void SetActive(bool on);
  bool IsActive() const;
  bool IsSleeping() const;
  bool IsDynamic() const;
  bool IsKinematic() const;
  float GetAngle() const;            // degrees
  float GetAngularVelocity() const;  // degrees per second
  float GetX() const;
  float GetY() const;
  float GetLinearVelocityX() const;
  float GetLinearVelocityY() const;
  float GetMass() const;
  float GetInertia() const;  // about the body origin
  float GetWorldCentreX() const;
  float GetWorldCentreY() const;
  float GetLinearDamping() const;
  void SetLinearDamping(float damping);
  float GetAngularDamping() const;
  void SetAngularDamping(float damping);

  b2Body* m_pBody = nullptr;
  // The body position saved at the start of the last world update, before
  // the world stepped (metres).
  float m_savedX = 0.0f;
  float m_savedY = 0.0f;
};

// The contact reported while a collision event runs.
struct PhysicsManifold {
  int32_t pointCount = 0;  // 0 to 2
  PhysicsVec2 normal;      // world normal, a unit vector
  PhysicsVec2 points[2];   // world points, metres
};
struct PhysicsContact {
  static constexpr int32_t kMaxManifolds = 8;
  // The bodies of the contact's two fixtures.
  b2Body* bodies[2] = {nullptr, nullptr};
  int32_t manifoldCount = 0;  // 0 to 8
  PhysicsManifold manifolds[kMaxManifolds];
};

// A fixture definition: the shape and settings a body's fixture is made
// from, registered under an id until it is deleted. Sizes in metres.
enum PhysicsShapeKind : int32_t {
  PHYSICS_SHAPE_NONE = -1,
  PHYSICS_SHAPE_CIRCLE = 0,
  PHYSICS_SHAPE_POLYGON = 2,
};
class CPhysicsFixture {
 public:
  static constexpr int32_t kMaxPoints = 8;
  int32_t GetId() const { return m_id; }
  void SetCircleShape(float radius) {
    m_shape = PHYSICS_SHAPE_CIRCLE;
    m_radius = radius;
  }
  void SetPolygonShape() {
    m_shape = PHYSICS_SHAPE_POLYGON;
    m_points.clear();
  }
  // Appends a polygon point (at most kMaxPoints; later ones are dropped).
  void AddPoint(float x, float y);
  void SetLinearDamping(float damping) { m_linearDamping = damping; }
  void SetAngularDamping(float damping) { m_angularDamping = damping; }
  void SetAwake(bool awake) { m_awake = awake; }
  void SetKinematic() { m_kinematic = true; }
  // The fixture definition's fields.
  void SetFriction(float friction) { m_friction = friction; }
  void SetRestitution(float restitution) { m_restitution = restitution; }
  void SetDensity(float density) { m_density = density; }
  void SetSensor(bool sensor) { m_sensor = sensor; }
  void SetCollisionGroup(int32_t group) { m_group = static_cast<int16_t>(group); }

  int32_t m_id = -1;
  PhysicsShapeKind m_shape = PHYSICS_SHAPE_NONE;
  float m_radius = 0.0f;
  std::vector<PhysicsVec2> m_points;
  float m_linearDamping = 0.0f;
  float m_angularDamping = 0.0f;
  bool m_awake = true;
  bool m_kinematic = false;
  float m_friction = 0.2f;
  float m_restitution = 0.0f;
  float m_density = 0.0f;
  bool m_sensor = false;
  int16_t m_group = 0;
  uint16_t m_category = 1;
  uint16_t m_mask = 0xFFFF;
};

// A new fixture definition under the next id (owned by this file).
CPhysicsFixture* Physics_NewFixture();
// The definition of an id, or null.
CPhysicsFixture* Physics_FindFixture(int32_t id);
// Deletes the definition of an id (nothing when there is none).
void Physics_DeleteFixture(int32_t id);

// What a world was given when a fixture was bound to an instance: a copy of
// the definition as it was, the instance and the offset in pixels.
struct PhysicsBoundFixture {
  CPhysicsFixture fixture;
  CInstance* instance = nullptr;
  float offsetX = 0.0f;
  float offsetY = 0.0f;
  int32_t flag = 0;
};

// A room's physics world.
class CPhysicsWorld {
 public:
  // Adds the fixture to the instance's body, creating the instance's
  // physics object and body first when it has none: dynamic when the
  // fixture has density (kinematic when the fixture says so, else static),
  // at the instance's position in metres, turned by image_angle. The binding
  // is recorded in m_bindings.
  void BindFixture(const CPhysicsFixture* fixture, CInstance* instance, float offset_x, float offset_y,
                   int32_t flag);
  std::vector<PhysicsBoundFixture> m_bindings;

  // Contact point `index` of the current contact in pixels. False when there
  // is no current contact, neither of its bodies belongs to the instance, or
  // the index is not below the number of points.
  bool GetCollisionPoint(const CInstance* instance, int32_t index, float* x, float* y) const;
  // True when the instance owns one of the current contact's bodies.
  bool ContactInvolves(const CInstance* instance) const;

  float m_pixelToMetreScale = 0.1f;  // metres per pixel
  // The contact being reported; null outside collision reporting.
  PhysicsContact* m_pCurrentContact = nullptr;
};

// The running room's world, or the world of any room; null when it has none.
CPhysicsWorld* Room_PhysicsWorld(const CRoom* room);
// A new world for the room (replacing one it had) with the scale.
CPhysicsWorld* Physics_CreateWorld(CRoom* room, float metres_per_pixel);
// Destroys the room's world, when it has one.
void Physics_DestroyWorld(const CRoom* room);
// A new body of the type, owned by this file.
b2Body* Physics_NewBody(PhysicsBodyType type);
// Gives the instance a new physics object with a new body of the type whose
// user data is the instance.
CPhysicsObject* Physics_CreateObject(CInstance* instance, PhysicsBodyType type);

// Destroys and frees the instance's physics object and its body, when it has
// one; the instance is left without one.
void Physics_DestroyObject(CInstance* instance);

// Deletes every world, object, body and fixture definition.
void Physics_StandInReset();
