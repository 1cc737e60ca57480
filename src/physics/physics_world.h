// The physics of a room over the rigid-body library: a room's world with its
// step, the contact stack and the collision events it feeds, the collision
// categories, fixture definitions and how they bind to instances, the
// physics object of an instance, joints and the debug drawer.
//
// Units: the engine gives pixels, degrees and steps per second; the library
// takes metres (pixels x scale), radians (image_angle negated) and seconds.
// Every call that the library would refuse with an assertion (and abort) is
// checked first: the check reports through the physics assertion handler
// when it is installed and the call is skipped.
#pragma once

#include <box2d/box2d.h>

#include "physics/particles/particle_system.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct CRoom;
class CInstance;
class CPhysicsWorld;
class IBuffer;
class CSprite;

// ---- Assertion handler ----------------------------------------------------------

// True when the physics assertion handler is installed ("-debug" or a
// non-zero "Debug" key of options.ini).
bool Physics_AssertHandlerInstalled();
// Reports a failed check: "<expression> <context>" as a runtime error when
// the handler is installed, nothing otherwise. Returns `condition`.
bool Physics_AssertHandler(bool condition, const char* expression);
// The context text added to reported checks (at most 511 characters; does
// nothing unless the handler is installed).
void Physics_SetAssertContext(const char* text);

// ---- Collision filter -----------------------------------------------------------

// The 32-bit filter of one binding (the library keeps 16 bits; the world's
// contact filter applies these).
struct PhysicsFilter {
  uint32_t category = 1;
  uint32_t mask = 0xFFFF;
  int16_t group = 0;
};
bool PhysicsFilter_ShouldCollide(const PhysicsFilter& a, const PhysicsFilter& b);

// ---- Contact stack --------------------------------------------------------------

struct PhysicsContactRecord {
  static constexpr int32_t kMaxManifolds = 8;
  int32_t manifoldCount = 0;
  b2Fixture* fixtureA = nullptr;
  b2Fixture* fixtureB = nullptr;
  b2Manifold manifolds[kMaxManifolds];
  b2WorldManifold worldManifolds[kMaxManifolds];
};

class CPhysicsContactListener : public b2ContactListener {
 public:
  explicit CPhysicsContactListener(CPhysicsWorld* world) : m_pWorld(world) {}
  void BeginContact(b2Contact* contact) override;
  void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;
  CPhysicsWorld* m_pWorld;
};

class CPhysicsContactFilter : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

// ---- Debug draw -----------------------------------------------------------------

// A library colour as a colour word: (int)(c x 256) per byte, no alpha.
uint32_t Physics_ColourToInt(const b2Color& colour);

class CPhysicsDebugDraw : public b2Draw {
 public:
  explicit CPhysicsDebugDraw(CPhysicsWorld* world) : m_pWorld(world) {}
  void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
  void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
  void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
  void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
  void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
  void DrawTransform(const b2Transform& xf) override;
  void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;
  // Particles: one outlined ellipse each, coloured by the particle's red,
  // green and blue bytes with the current draw alpha.
  void DrawParticles(const b2Vec2* centres, float radius, const uint32_t* colours, int32_t count);
  CPhysicsWorld* m_pWorld;
};

// ---- Fixture definitions ------------------------------------------------------------

enum class PhysicsShape : int32_t { kNone, kCircle, kBox, kEdge, kPolygon, kChain };

class CPhysicsFixture {
 public:
  static constexpr int32_t kMaxPolygonPoints = 8;
  // A record with the defaults under the next id, entered in the table.
  static CPhysicsFixture* Create();
  static CPhysicsFixture* Find(int32_t id);
  // False when no record has the id.
  static bool Delete(int32_t id);

  void SetCircleShape(float radius);
  void SetBoxShape(float half_width, float half_height);
  void SetEdgeShape(float x1, float y1, float x2, float y2);
  void SetPolygonShape();
  void SetChainShape(bool loop);
  // False when the point is refused (no list to take it, a ninth polygon
  // point, a concave or anti-clockwise polygon: the last one with its error).
  bool AddPoint(float x, float y);

  float m_linearDamping = 0.0f;
  float m_angularDamping = 0.0f;
  bool m_awake = true;
  int32_t m_pointCapacity = 0;
  std::vector<b2Vec2> m_points;  // metres
  bool m_kinematic = false;
  bool m_loop = false;
  int32_t m_id = 0;
  PhysicsShape m_shape = PhysicsShape::kNone;
  float m_radius = 0.0f;  // circle
  b2Vec2 m_halfSize{0.0f, 0.0f};  // box
  float m_friction = 0.2f;
  float m_restitution = 0.0f;
  float m_density = 0.0f;
  bool m_sensor = false;
  PhysicsFilter m_filter;
};

// True when the library builds a polygon of the points (3 to 8 finite
// points whose hull, after welding, keeps an area).
bool Physics_PolygonBuildable(const std::vector<b2Vec2>& points);

// True when a dynamic body made of these shapes (with their densities, in
// the body's fixture order) gets a finite mass, centre and inertia and an
// inertia about its centre above 0: the library asserts on the last one and
// goes on with not-a-number values after an overflow.
bool Physics_MassDataSound(const std::vector<std::pair<const b2Shape*, float>>& parts);

// Deletes every fixture definition and joint record and restarts both id
// counters (engine restart).
void Physics_Reset();
void Physics_ResetFixtures();

// ---- Physics objects -------------------------------------------------------------

// One binding of a fixture definition: the library fixtures it made (one,
// or one per segment of a chain) and their filter.
struct PhysicsBinding {
  std::vector<b2Fixture*> fixtures;
  PhysicsFilter filter;
};

class CPhysicsObject {
 public:
  CPhysicsObject(CPhysicsWorld* world, b2Body* body) : m_pWorld(world), m_pBody(body) {}
  // Deletes the joints of the body and the body in its own world.
  ~CPhysicsObject();
  CPhysicsObject(const CPhysicsObject&) = delete;
  CPhysicsObject& operator=(const CPhysicsObject&) = delete;

  // Enters a binding under the next binding id; returns the id.
  int32_t AddBinding(std::unique_ptr<PhysicsBinding> binding);
  bool RemoveFixture(int32_t binding);
  PhysicsBinding* FindBinding(int32_t binding) const;

  float GetFriction(int32_t binding) const;
  float GetDensity(int32_t binding) const;
  float GetRestitution(int32_t binding) const;
  void SetFriction(int32_t binding, float v);
  void SetDensity(int32_t binding, float v);
  void SetRestitution(int32_t binding, float v);

  void SetPosition(float x, float y);
  void SetRotation(float degrees);
  void SetLinearVelocity(float vx, float vy);
  void SetAngularVelocity(float degrees_per_second);

  void ApplyForce(float px, float py, float fx, float fy);
  void ApplyImpulse(float px, float py, float ix, float iy);
  void ApplyLocalForce(float px, float py, float fx, float fy);
  void ApplyLocalImpulse(float px, float py, float ix, float iy);
  void ApplyTorque(float torque);
  void ApplyAngularImpulse(float impulse);
  void SetMassProperties(float mass, float cx, float cy, float inertia);

  // Flags over the body; the setters skip a locked world.
  void SetBullet(bool on);
  void SetFixedRotation(bool on);
  void SetActive(bool on);
  void SetAwake();

  // The body's shapes and joints in the current draw colour (k = 1 / scale).
  void DebugDraw(float k) const;

  CPhysicsWorld* m_pWorld;
  b2Body* m_pBody;
  float m_offsetX = 0.0f;  // pixels
  float m_offsetY = 0.0f;
  float m_previousX = 0.0f;  // metres
  float m_previousY = 0.0f;
  int32_t m_categorySlot = -1;
  int32_t m_nextBinding = 0;
  std::map<int32_t, std::unique_ptr<PhysicsBinding>> m_bindings;
};

// Destroys and frees the instance's physics object, when it has one.
void Physics_DestroyObject(CInstance* instance);

// ---- Joints -----------------------------------------------------------------------

enum : int32_t {
  kPhysicsJointRevolute = 1,
  kPhysicsJointPrismatic = 2,
  kPhysicsJointDistance = 3,
  kPhysicsJointPulley = 4,
  kPhysicsJointGear = 6,
  kPhysicsJointWheel = 7,
  kPhysicsJointWeld = 8,
  kPhysicsJointFriction = 9,
  kPhysicsJointRope = 10,
};

class CPhysicsJoint {
 public:
  void EnableMotor(bool enabled);
  float GetValue(int32_t code) const;
  void SetValue(int32_t code, float value);

  CPhysicsWorld* m_pWorld = nullptr;
  b2Joint* m_pJoint = nullptr;  // null when the world was locked at creation
  int32_t m_id = 0;
  int32_t m_kind = 0;
  // Springs as scripts give them (converted to the library's stiffness and
  // damping on every write).
  float m_frequency = 0.0f;
  float m_dampingRatio = 0.0f;
  float m_length = 0.0f;  // metres: a distance joint's rest length
};

// Enters a record for the definition (no library joint while the world is
// locked, or when a check refuses it: then null).
CPhysicsJoint* Physics_CreateJoint(CPhysicsWorld* world, b2JointDef& def, int32_t kind);
CPhysicsJoint* Physics_FindJoint(int32_t id);
CPhysicsJoint* Physics_FindJointRecord(const b2Joint* joint);
bool Physics_DeleteJoint(CPhysicsWorld* world, int32_t id);
int32_t Physics_JointCount();
// Drops every record of the world (the library joints go with the world).
void Physics_PurgeJoints(const CPhysicsWorld* world);

// Per-kind creation (positions in pixels); each returns the new id, -1 when
// refused.
int32_t Physics_CreateDistanceJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x1, float y1,
                                    float x2, float y2, bool collide);
int32_t Physics_CreateRopeJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x1, float y1,
                                float x2, float y2, float max_length, bool collide);
int32_t Physics_CreateRevoluteJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                    float lower, float upper, bool limit, float max_torque, float speed, bool motor,
                                    bool collide);
int32_t Physics_CreatePrismaticJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                     float ax, float ay, float lower, float upper, bool limit, float max_force,
                                     float speed, bool motor, bool collide);
int32_t Physics_CreatePulleyJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float g1x, float g1y,
                                  float g2x, float g2y, float a1x, float a1y, float a2x, float a2y, float ratio,
                                  bool collide);
int32_t Physics_CreateWheelJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                 float ax, float ay, bool motor, float max_torque, float speed, float frequency,
                                 float damping, bool collide);
int32_t Physics_CreateWeldJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                float reference, float frequency, float damping, bool collide);
int32_t Physics_CreateFrictionJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                    float max_force, float max_torque, bool collide);
int32_t Physics_CreateGearJoint(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1,
                                CPhysicsJoint* j2, float ratio);

// ---- World ------------------------------------------------------------------------

struct PhysicsCategory {
  int32_t object = -1;
  uint32_t category = 0;
  uint32_t mask = 0;
};

class CPhysicsWorld {
 public:
  static constexpr int32_t kCategorySlots = 32;
  static constexpr int32_t kMaxSubSteps = 1000;
  static constexpr int32_t kMaxIterations = 1000;

  CPhysicsWorld(float scale, int32_t update_speed);
  // Scale, update speed, iterations and gravity of the other world; no
  // bodies, joints, categories or pause state.
  CPhysicsWorld(const CPhysicsWorld& other);
  // Clears the physics object of every instance whose body is here, deletes
  // every joint record of this world and the library world.
  ~CPhysicsWorld();
  CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

  void SetGravity(float x, float y);
  // The frame's step (the world of the running room).
  void Update(int32_t room_speed, bool any_path);

  // Contact stack.
  void AddContact(b2Contact* contact);
  void ForgetFixture(const b2Fixture* fixture);
  int32_t ContactCount() const { return m_contactCount; }
  const PhysicsContactRecord* ContactAt(int32_t i) const {
    return i >= 0 && i < m_contactCount ? &m_contacts[static_cast<size_t>(i)] : nullptr;
  }

  // Collision queries on the current contact.
  const PhysicsContactRecord* GetCurrentContact(const CInstance* instance) const;
  int32_t GetCollisionPointCount(const CInstance* instance) const;
  bool GetCollisionPoint(const CInstance* instance, int32_t n, float* x, float* y) const;
  bool GetCollisionNormal(const CInstance* instance, int32_t n, float* x, float* y) const;

  // Categories.
  int32_t GetCollisionCategory(int32_t object_index);
  int32_t FindCategory(int32_t object_index) const;
  void RefilterAll();

  // Binding a fixture definition to an instance (offsets in pixels).
  int32_t BindFixture(CPhysicsFixture* fixture, CInstance* instance, float xo, float yo, bool keep_offset);
  // The instance's body placed at (x, y, angle) against the other's.
  bool TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const;
  void DrawDebug(uint32_t script_flags);

  bool IsLocked() const { return m_pWorld->IsLocked(); }

  // ---- Soft-body particles (pixels, degrees; converted here) ----
  int32_t CreateParticle(uint32_t flags, float x, float y, float vx, float vy, int32_t colour, float alpha,
                         int32_t category);
  void DeleteParticle(int32_t index);
  void SetParticleFlags(int32_t index, uint32_t flags);
  void SetParticleCategoryFlags(int32_t category, uint32_t flags);
  void DeleteParticlesInCircle(float x, float y, float radius);
  void DeleteParticlesInBox(float x, float y, float half_width, float half_height);
  // points: x, y pairs in pixels; count: the number of pairs.
  void DeleteParticlesInPolygon(const float* points, int32_t count);
  void ParticleGroupBegin(uint32_t flags, uint32_t group_flags, float x, float y, float angle, float vx, float vy,
                          float angular_velocity, int32_t colour, float alpha, float strength, int32_t category);
  void ParticleGroupCircle(float radius);
  void ParticleGroupBox(float half_width, float half_height);
  void ParticleGroupPolygon();
  void ParticleGroupAddPoint(float x, float y);
  // The group id (slot); -1 when no group could be made (a polygon of
  // fewer than 3 usable points, a group too large for the arrays).
  int32_t ParticleGroupEnd();
  int32_t AllocGroupSlot();
  PhysicsParticleGroup* GetParticleGroup(int32_t id) const;
  void JoinParticleGroups(int32_t a, int32_t b);
  void DeleteParticleGroup(int32_t id);
  void SetParticleGroupFlags(int32_t id, uint32_t flags);
  uint32_t GetParticleGroupFlags(int32_t id) const;
  int32_t GetParticleGroupCount(int32_t id) const;
  void ExportParticleData(IBuffer* buffer, uint32_t data_flags, int32_t first, int32_t end) const;
  void DrawParticles(uint32_t type_flags, int32_t category, CSprite* sprite, int32_t image);
  void DrawParticlesExt(uint32_t type_flags, int32_t category, CSprite* sprite, int32_t image, float xscale,
                        float yscale, float angle, int32_t colour, float alpha);
  PhysicsParticleSystem& Particles() { return *m_pParticles; }
  const PhysicsParticleSystem& Particles() const { return *m_pParticles; }

  // The pending group definition and its shape (metres).
  PhysicsParticleGroupDef m_pendingGroup;
  enum class PendingShape : int32_t { kNone, kCircle, kBox, kPolygon };
  PendingShape m_pendingShapeKind = PendingShape::kNone;
  b2CircleShape m_pendingCircle;
  b2PolygonShape m_pendingBox;
  std::vector<b2Vec2> m_pendingPoints;
  // Group ids are slots; null entries are free.
  std::vector<PhysicsParticleGroup*> m_groupSlots;
  std::unique_ptr<PhysicsParticleSystem> m_pParticles;

  // Called after every library step with its time step (tests count steps).
  void (*m_stepObserver)(void* user, float dt) = nullptr;
  void* m_stepObserverUser = nullptr;

  std::vector<PhysicsContactRecord> m_contacts;
  int32_t m_contactCount = 0;
  // The records in use by their pair of fixtures: open addressing over a
  // power-of-two table of record numbers (-1 free), rebuilt when the stack
  // was empty; kept across frames.
  std::vector<int32_t> m_pairIndex;
  int32_t m_pairIndexed = 0;
  const PhysicsContactRecord* m_pCurrentContact = nullptr;
  b2World* m_pWorld = nullptr;
  std::unique_ptr<CPhysicsDebugDraw> m_pDebugDraw;
  std::unique_ptr<CPhysicsContactListener> m_pContactListener;
  CPhysicsContactFilter m_contactFilter;
  int32_t m_updateSpeed = 60;
  int32_t m_iterations = 10;
  float m_pixelToMetreScale = 0.1f;
  bool m_paused = false;
  bool m_subStepsClampReported = false;
  bool m_iterationsClampReported = false;
  PhysicsCategory m_categories[kCategorySlots];

 private:
  void Init();
  void Dispatch();
  int32_t* FindPairSlot(const b2Fixture* a, const b2Fixture* b);
};

// The room's world, or null.
CPhysicsWorld* Room_PhysicsWorld(const CRoom* room);
// A new world for the room (replacing one it had) with gravity (0, 10).
CPhysicsWorld* Physics_CreateWorld(CRoom* room, float metres_per_pixel, int32_t update_speed = 60);
// Destroys the room's world, when it has one.
void Physics_DestroyWorld(CRoom* room);
// The step of the running room's world (nothing without one).
void PhysicsWorldUpdate(int32_t room_speed, bool any_path);

// The instance a body belongs to, or null.
inline CInstance* Physics_BodyInstance(const b2Body* body) {
  return body != nullptr ? reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}
