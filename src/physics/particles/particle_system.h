// The soft-body particle system of a physics world: liquid and soft-body
// particles beside the rigid bodies, stepped once per library sub-step.
//
// Storage is structure-of-arrays (flags, positions, velocities, colours,
// categories, group indices and per-step scratch), grown by doubling up to
// kHardLimit particles. A group covers a contiguous index range [first,
// last): groups append their particles at the end, removal compacts the
// arrays in order once per step and a join moves the second group's range
// next to the first's, so every range stays contiguous.
//
// The step (dt): removal of the particles marked 0x2, velocities held to a
// diameter a step (not-a-number ones stopped), gravity times the gravity
// scale, neighbour contacts from a uniform grid whose cell is the particle
// diameter (weight 1 - distance / diameter), contacts with the world's
// non-sensor fixtures, then the behaviours of the particle flags below,
// rigid groups, position integration and the push out of fixtures.
#pragma once

#include <box2d/box2d.h>
#include <box2d/b2_distance.h>

#include <cstdint>
#include <memory>
#include <vector>

// Particle flags (bit values as scripts give them).
enum : uint32_t {
  kParticleWater = 0,
  kParticleZombie = 0x2,
  kParticleWall = 0x4,
  kParticleSpring = 0x8,
  kParticleElastic = 0x10,
  kParticleViscous = 0x20,
  kParticlePowder = 0x40,
  kParticleTensile = 0x80,
  kParticleColourMixing = 0x100,
  kParticleBarrier = 0x400,
  kParticleStaticPressure = 0x800,
  kParticleRepulsive = 0x2000,
};
// Group flags.
enum : uint32_t {
  kParticleGroupSolid = 0x1,
  kParticleGroupRigid = 0x2,
};

struct ParticleColour {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct PhysicsParticleDef {
  uint32_t flags = 0;
  b2Vec2 position{0.0f, 0.0f};
  b2Vec2 velocity{0.0f, 0.0f};
  ParticleColour colour;
  int32_t category = 0;
};

class PhysicsParticleGroup {
 public:
  int32_t First() const { return m_first; }
  int32_t Last() const { return m_last; }
  int32_t Count() const { return m_last - m_first; }
  uint32_t Flags() const { return m_flags; }
  // Statistics computed from the particles (mass, inertia about the centre,
  // centre of mass, linear and angular velocity).
  float m_mass = 0.0f;
  float m_inertia = 0.0f;
  b2Vec2 m_centre{0.0f, 0.0f};
  b2Vec2 m_linearVelocity{0.0f, 0.0f};
  float m_angularVelocity = 0.0f;
  // The group's transform: where it was made, moved with a rigid group.
  b2Transform m_transform;
  float m_angle = 0.0f;

  int32_t m_first = 0;
  int32_t m_last = 0;
  uint32_t m_flags = 0;
  float m_strength = 1.0f;
  bool m_destroyAutomatically = true;
  int32_t m_category = 0;
  int32_t m_index = 0;  // in the system's group list
};

struct PhysicsParticleGroupDef {
  uint32_t flags = 0;
  uint32_t groupFlags = 0;
  b2Vec2 position{0.0f, 0.0f};
  float angle = 0.0f;
  b2Vec2 linearVelocity{0.0f, 0.0f};
  float angularVelocity = 0.0f;
  ParticleColour colour;
  float strength = 1.0f;
  const b2Shape* shape = nullptr;
  bool destroyAutomatically = true;
  int32_t category = 0;
};

// One neighbour contact: b - a along the unit normal, weight 1 - d / diameter.
struct ParticleContact {
  int32_t a = 0;
  int32_t b = 0;
  float weight = 0.0f;
  b2Vec2 normal{0.0f, 0.0f};
};

class PhysicsParticleSystem {
 public:
  // The most particles the arrays hold (the arrays cannot grow beyond).
  static constexpr int32_t kHardLimit = 1 << 20;

  explicit PhysicsParticleSystem(b2World* world);
  ~PhysicsParticleSystem();
  PhysicsParticleSystem(const PhysicsParticleSystem&) = delete;
  PhysicsParticleSystem& operator=(const PhysicsParticleSystem&) = delete;

  int32_t Count() const { return m_count; }
  // The index of the new particle; -1 at the maximum count or when the
  // arrays cannot grow.
  int32_t CreateParticle(const PhysicsParticleDef& def);
  // A group of the particles filling the definition's shape on a lattice of
  // 0.75 diameters; null when the shape is missing, the particles cannot
  // all be made or the shape lies so far out that a lattice step is lost
  // in the floats' rounding.
  PhysicsParticleGroup* CreateGroup(const PhysicsParticleGroupDef& def);
  // Moves b's particles next to a's, into a; b is deleted.
  void JoinGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b);
  // Marks every particle whose position the shape (at the transform)
  // contains; the number marked.
  int32_t DestroyInShape(const b2Shape& shape, const b2Transform& xf);
  void UpdateStatistics(PhysicsParticleGroup* group);

  void Step(float dt);

  // Parameters.
  void SetRadius(float radius);
  float Radius() const { return m_radius; }
  float Diameter() const { return 2.0f * m_radius; }
  float InverseDiameter() const { return m_inverseDiameter; }
  float SquaredDiameter() const { return m_squaredDiameter; }
  void SetDensity(float density);
  float Density() const { return m_density; }
  float InverseDensity() const { return m_inverseDensity; }
  float ParticleMass() const;
  float m_damping = 1.0f;
  float m_gravityScale = 1.0f;
  // 0: no limit.
  int32_t m_maxCount = 0;

  // Called before a group goes (emptied with destroy-automatically, or
  // joined into another).
  void (*m_groupGone)(void* user, PhysicsParticleGroup* group) = nullptr;
  void* m_groupGoneUser = nullptr;

  // The buffers (index < Count()).
  std::vector<uint32_t> m_flags;
  std::vector<b2Vec2> m_positions;
  std::vector<b2Vec2> m_velocities;
  std::vector<ParticleColour> m_colours;
  std::vector<int32_t> m_categories;
  std::vector<int32_t> m_groupOf;  // index in m_groups, -1 none
  std::vector<std::unique_ptr<PhysicsParticleGroup>> m_groups;

  // The last step's neighbour contacts (kept for the tests and reused).
  std::vector<ParticleContact> m_contacts;
  // Neighbour contacts of the positions, from the grid (a < b).
  void FindContacts(std::vector<ParticleContact>* out);

  // Steps run (tests).
  int64_t m_steps = 0;

 private:
  struct Pair {
    int32_t a, b;
    float rest, strength;
  };
  struct Triad {
    int32_t a, b, c;
    b2Vec2 pa, pb, pc;  // rest offsets from the centroid
    float strength;
  };
  struct BodyContact {
    int32_t index;
    int32_t child;
    b2Fixture* fixture;
    b2Vec2 normal;  // out of the fixture
    float distance;  // from the surface, negative inside
  };
  struct Proxy {
    uint64_t key;  // row in the upper half, column in the lower
    int32_t index;
  };

  bool Reserve(int32_t count);
  void RemoveZombies();
  void Permute(const std::vector<int32_t>& order);
  void RebuildGroupRanges();
  void DestroyGroup(PhysicsParticleGroup* group);
  void MakeBonds(int32_t first, int32_t last, float strength);
  void FindBodyContacts();
  void SolveBodyContacts(float dt);
  void PushOutOfFixtures();
  void SolvePressure(float dt);
  void SolveDampingAndViscosity();
  void SolveSprings(float dt);
  void SolveElastic(float dt);
  void SolveBehaviours(float dt);
  void SolveRigid(float dt);
  void SolveBarriers(float dt);
  bool Moves(int32_t i) const { return (m_flags[static_cast<size_t>(i)] & kParticleWall) == 0; }
  // Both of one rigid group: no forces between them.
  bool SameRigid(int32_t a, int32_t b) const {
    const int32_t g = m_groupOf[static_cast<size_t>(a)];
    return g >= 0 && g == m_groupOf[static_cast<size_t>(b)] &&
           (m_groups[static_cast<size_t>(g)]->m_flags & kParticleGroupRigid) != 0;
  }

  b2World* m_world;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  float m_radius = 0.5f;
  float m_inverseDiameter = 1.0f;
  float m_squaredDiameter = 1.0f;
  float m_density = 1.0f;
  float m_inverseDensity = 1.0f;
  bool m_hardLimitReported = false;

  std::vector<Pair> m_pairs;
  std::vector<Triad> m_triads;
  std::vector<BodyContact> m_bodyContacts;
  std::vector<Proxy> m_proxies;
  // The grid's lowest cell column and row (the proxies' keys count from one
  // before them).
  uint32_t m_gridMinX = 0;
  uint32_t m_gridMinY = 0;
  std::vector<Proxy> m_proxyScratch;
  std::vector<float> m_weights;
  std::vector<float> m_pressures;
  std::vector<int32_t> m_order;  // scratch of removals
  std::vector<b2Fixture*> m_found;  // scratch of fixture queries
};

// The distance from a point to a fixture's shape (child) surface and the
// unit normal pointing out of it; negative inside. False for shapes with no
// inside or outside (none here).
bool ParticleFixtureDistance(const b2Fixture* fixture, int32_t child, const b2Vec2& p, float* distance,
                             b2Vec2* normal);
