// The soft-body particle system: storage, groups, the neighbour grid, the
// fixture contacts and the solvers of the step.
#include "physics/particles/particle_system.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/console.h"

namespace {

// Group particles sit on a lattice of this many diameters.
constexpr float kStride = 0.75f;
// Neighbour weight of two particles one lattice step apart.
constexpr float kLatticeWeight = 1.0f - kStride;
// A particle in a full square lattice has four neighbours one step away, each of weight 0.25, and
// its diagonal neighbours lie beyond a diameter. Its sum is then exactly 1, so a group at rest
// spacing makes no pressure.
constexpr float kMinWeight = 1.0f;
// Strengths of the behaviours (fractions of the critical velocity, the
// diameter a step, where they act on velocities).
constexpr float kPressureStrength = 0.05f;
// With 0.05 per unit of weight above the minimum, the cap is reached at a weight sum of 6.
constexpr float kMaxPressure = 0.25f;
constexpr float kWaterViscosity = 0.02f;
constexpr float kViscousStrength = 0.25f;
constexpr float kPowderFriction = 0.5f;
// For springs and elastic triads the strength is a fraction of the position error, which the
// solvers divide by the step's length to get a velocity.
constexpr float kSpringStrength = 0.5f;
constexpr float kElasticStrength = 0.25f;
constexpr float kRepulsiveStrength = 0.1f;
constexpr float kEjectionStrength = 0.1f;
constexpr float kSurfaceTension = 0.05f;
constexpr float kColourMixing = 0.5f;
constexpr float kStaticPressureFactor = 2.0f;
// Bonds (springs, barriers, elastic triads) join group particles closer
// than this many lattice steps (the diagonal of a lattice square included).
constexpr float kBondReach = 1.5f * kStride;

// The cell of a coordinate (in cells), offset so that cells from -2^30 to
// 2^30 - 1 are 0 to 2^31 - 1; those further out share the end cells and a
// not-a-number coordinate takes the first. (The float nearest 2^30 - 1 is
// 2^30 itself, so the bounds are tested before the conversion.)
uint32_t CellCoordinate(float v) {
  const float c = std::floor(v);
  if (!(c > -1073741824.0f)) return 0;
  if (c >= 1073741824.0f) return 0x7FFFFFFFu;
  // The sum is done in 64 bits before narrowing. A coordinate of 0 gives 1073741824, and -0.5
  // floors to -1 and gives 1073741823.
  return static_cast<uint32_t>(static_cast<int64_t>(c) + 1073741824);
}

// The row sits in the high half, so sorted keys run row by row and left to right within a row.
// Neighbouring cells of one row are then one unbroken range of keys.
uint64_t CellKey(uint32_t cx, uint32_t cy) { return (static_cast<uint64_t>(cy) << 32) | cx; }

// The velocity, at offset r from the centre, of something spinning at w radians a second.
b2Vec2 Cross(float w, const b2Vec2& r) { return b2Vec2(-w * r.y, w * r.x); }

// Visits the pairs of the proxies (sorted by cell key over cells of size
// 1 / inverse_cell) whose positions are closer than sqrt(limit2): visit(a, b,
// distance squared), with proxies of the same and the following cells.
template <typename Proxy, typename Key, typename Visit>
void ForNeighbours(const std::vector<Proxy>& proxies, size_t n, const b2Vec2* positions, float limit2, Key key_of,
                   Visit visit) {
  // The window's start is kept between proxies instead of being searched for again: the keys
  // ascend, so the proxies it has passed lie before the later windows too.
  size_t row = 0;  // first proxy of the next row's window
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = key_of(proxies[i]);
    const uint32_t cx = static_cast<uint32_t>(key & 0xFFFFFFFFu);
    const uint32_t cy = static_cast<uint32_t>(key >> 32);
    const b2Vec2 p = positions[proxies[i].index];
    // The same cell and the one to its right.
    const uint64_t right = CellKey(cx + 1, cy);
    // Starting after i visits a pair of one cell once. Pairs with the cells to the left or in the
    // row before were visited from the other proxy, so those cells are not looked at here.
    for (size_t j = i + 1; j < n; ++j) {
      const uint64_t k = key_of(proxies[j]);
      if (k > right) break;
      const b2Vec2 d = positions[proxies[j].index] - p;
      const float d2 = d.x * d.x + d.y * d.y;
      // The comparison is strict: two particles exactly at the limit are not neighbours.
      if (d2 < limit2) visit(proxies[i].index, proxies[j].index, d2);
    }
    // The three cells of the next row.
    const uint64_t lo = CellKey(cx - 1, cy + 1);
    // The window needs a column of at least 1, since cx - 1 on column 0 wraps round to the largest
    // column.
    const uint64_t hi = CellKey(cx + 1, cy + 1);
    while (row < n && key_of(proxies[row]) < lo) ++row;
    // The scan uses its own index and leaves row in place, because the next proxy may share this
    // cell and need the same window again.
    for (size_t j = row; j < n; ++j) {
      const uint64_t k = key_of(proxies[j]);
      if (k > hi) break;
      const b2Vec2 d = positions[proxies[j].index] - p;
      const float d2 = d.x * d.x + d.y * d.y;
      if (d2 < limit2) visit(proxies[i].index, proxies[j].index, d2);
    }
  }
}

// Sorts by key, least significant byte first; a pass whose byte is the
// same in every key is skipped (keys relative to the lowest cell need few).
template <typename Proxy>
void RadixSort(std::vector<Proxy>* proxies, std::vector<Proxy>* scratch) {
  const size_t n = proxies->size();
  if (n < 2) return;
  scratch->resize(n);
  Proxy* src = proxies->data();
  Proxy* dst = scratch->data();
  // A later pass must keep the order the earlier ones made among equal bytes, so each pass has to
  // be stable.
  for (int shift = 0; shift < 64; shift += 8) {
    size_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[(src[i].key >> shift) & 0xFF];
    // One byte value holding the full count means the pass would move nothing. Skipping it also
    // skips the swap of the buffers.
    if (counts[(src[0].key >> shift) & 0xFF] == n) continue;
    size_t sum = 0;
    // Turns the counts into the first output slot of each byte value: counts of 2, 0, 3 become 0,
    // 2, 2.
    for (size_t& c : counts) {
      const size_t t = c;
      c = sum;
      sum += t;
    }
    // Reading from front to back and advancing the slot is what makes the pass stable.
    for (size_t i = 0; i < n; ++i) dst[counts[(src[i].key >> shift) & 0xFF]++] = src[i];
    std::swap(src, dst);
  }
  // After an odd number of passes that ran, the sorted data is in the scratch buffer and has to be
  // copied back.
  if (src != proxies->data()) std::copy(src, src + n, proxies->data());
}

// Gathers the fixtures that a world query reports into a vector the caller owns and clears between
// queries. Sensors are left out, so particles pass through them.
class FixtureCollector : public b2QueryCallback {
 public:
  explicit FixtureCollector(std::vector<b2Fixture*>* out) : m_out(out) {}
  bool ReportFixture(b2Fixture* fixture) override {
    if (!fixture->IsSensor()) m_out->push_back(fixture);
    // True tells the query to go on to the next fixture; false would end it at the first.
    return true;
  }
  std::vector<b2Fixture*>* m_out;
};

}  // namespace

// Gives the signed distance from the fixture's surface to the world point p and the unit normal
// pointing from the fixture to the particle. Inside a circle or polygon the distance is negative
// and the normal is the way out. The child matters for shapes made of several segments. Both the
// contact search and the final push-out use it, so they agree on what touching means.
bool ParticleFixtureDistance(const b2Fixture* fixture, int32_t child, const b2Vec2& p, float* distance,
                             b2Vec2* normal) {
  const b2Shape* shape = fixture->GetShape();
  const b2Transform& xf = fixture->GetBody()->GetTransform();
  switch (shape->GetType()) {
    case b2Shape::e_circle: {
      const auto* circle = static_cast<const b2CircleShape*>(shape);
      const b2Vec2 c = b2Mul(xf, circle->m_p);
      b2Vec2 d = p - c;
      // At the very centre of the circle there is no direction to take, so a fixed one is used
      // instead of dividing by zero.
      const float len = d.Length();
      *normal = len > b2_epsilon ? (1.0f / len) * d : b2Vec2(0.0f, -1.0f);
      *distance = len - circle->m_radius;
      return true;
    }
    case b2Shape::e_polygon: {
      const auto* polygon = static_cast<const b2PolygonShape*>(shape);
      // The point is taken into the body's frame, where the stored vertices and normals can be
      // used as they are.
      const b2Vec2 q = b2MulT(xf, p);
      // The greatest face separation decides. In a box from -1 to 1, the point (0.9, 0) is at -0.1
      // from the right face and -1.9 from the left, so the right face is the shortest way out.
      float best = -b2_maxFloat;
      int32_t face = 0;
      for (int32_t i = 0; i < polygon->m_count; ++i) {
        const float s = b2Dot(polygon->m_normals[i], q - polygon->m_vertices[i]);
        if (s > best) {
          best = s;
          face = i;
        }
      }
      // No face has the point in front of it, so it is inside or on the border and the face
      // distance is exact. Outside near a corner it would be too short, which is why that case
      // goes on to the library call.
      if (best <= 0.0f) {
        *distance = best - polygon->m_radius;
        *normal = b2Mul(xf.q, polygon->m_normals[face]);
        return true;
      }
      break;  // outside: the library's distance below
    }
    default:
      break;
  }
  // Outside a polygon, and edges and chain segments (no inside): the
  // library's distance from a point proxy.
  b2DistanceInput input;
  input.proxyA.Set(shape, child);
  input.proxyB.Set(&p, 1, 0.0f);
  input.transformA = xf;
  // The particle's point is already in world coordinates, so its proxy needs no transform.
  input.transformB.SetIdentity();
  // The radii are left out here so that the points lie on the bare shapes; the shape's radius is
  // taken off at the end.
  input.useRadii = false;
  b2SimplexCache cache;
  // An empty cache makes the library start afresh; an unset count would be read as a simplex left
  // from an earlier call.
  cache.count = 0;
  b2DistanceOutput output;
  b2Distance(&output, &cache, &input);
  // From the fixture to the particle, which gives the normal the same sense as in the circle and
  // polygon cases.
  const b2Vec2 d = output.pointB - output.pointA;
  const float len = d.Length();
  if (len > b2_epsilon) {
    *normal = (1.0f / len) * d;
  } else if (shape->GetType() == b2Shape::e_edge) {
    // A point lying on the edge has no direction from it, so the perpendicular of the edge in
    // world space stands in.
    const auto* edge = static_cast<const b2EdgeShape*>(shape);
    b2Vec2 e = b2Mul(xf.q, edge->m_vertex2 - edge->m_vertex1);
    e.Normalize();
    *normal = b2Vec2(e.y, -e.x);
  } else {
    *normal = b2Vec2(0.0f, -1.0f);
  }
  *distance = len - shape->m_radius;
  return true;
}

// Setting the radius here fills the values derived from it before anything can read them. A null
// world is accepted: the step then has no gravity and finds no fixtures.
PhysicsParticleSystem::PhysicsParticleSystem(b2World* world) : m_world(world) { SetRadius(1.0f); }

PhysicsParticleSystem::~PhysicsParticleSystem() = default;

// The inverse and squared diameter must always match the radius, so it should be changed through
// here. It has to be above zero, as the inverse is a division by it.
void PhysicsParticleSystem::SetRadius(float radius) {
  m_radius = radius;
  m_inverseDiameter = 1.0f / (2.0f * radius);
  m_squaredDiameter = (2.0f * radius) * (2.0f * radius);
}

// The density has to be above zero for the same reason as the radius: its inverse is kept beside
// it.
void PhysicsParticleSystem::SetDensity(float density) {
  m_density = density;
  m_inverseDensity = 1.0f / density;
}

// One particle stands for one lattice square of material, so a filled shape weighs about its area
// times the density. With radius 1 the step is 1.5 and the mass 2.25 times the density.
float PhysicsParticleSystem::ParticleMass() const {
  const float stride = kStride * Diameter();
  return m_density * stride * stride;
}

// ---- Storage ----------------------------------------------------------------------

bool PhysicsParticleSystem::Reserve(int32_t count) {
  // True means there is room for count particles in total, not for count more.
  if (count <= m_capacity) return true;
  if (count > kHardLimit) {
    // The message is given once; otherwise a script that keeps emitting at the limit would fill
    // the console.
    if (!m_hardLimitReported) {
      m_hardLimitReported = true;
      DebugOutputConsole.Output("Physics: the particle arrays cannot grow beyond %d particles\n", kHardLimit);
    }
    return false;
  }
  // Growth starts at 256 and doubles until the count fits, so 300 gives 512. The last doubling is
  // cut to the hard limit.
  int32_t capacity = std::max(256, m_capacity);
  while (capacity < count) capacity = capacity > kHardLimit / 2 ? kHardLimit : capacity * 2;
  // The capacity is raised after the last array has its room. If one of them fails, the old
  // capacity stands and the particles are untouched, as reserving changes no contents.
  try {
    const auto n = static_cast<size_t>(capacity);
    m_flags.reserve(n);
    m_positions.reserve(n);
    m_velocities.reserve(n);
    m_colours.reserve(n);
    m_categories.reserve(n);
    m_groupOf.reserve(n);
    m_weights.reserve(n);
    m_pressures.reserve(n);
    m_order.reserve(n);
    m_proxies.reserve(n);
    m_proxyScratch.reserve(n);
  } catch (const std::bad_alloc&) {
    DebugOutputConsole.Output("Physics: the particle arrays cannot grow to %d particles\n", capacity);
    return false;
  }
  m_capacity = capacity;
  return true;
}

// Returns the new particle's index, or -1 when the count limit or the memory stops it. The index
// is not a lasting handle: removing particles and joining groups renumber them. The six arrays
// filled here run in parallel and must keep equal lengths.
int32_t PhysicsParticleSystem::CreateParticle(const PhysicsParticleDef& def) {
  // A maximum of zero or less means that no such limit is set.
  if (m_maxCount > 0 && m_count >= m_maxCount) return -1;
  if (!Reserve(m_count + 1)) return -1;
  m_flags.push_back(def.flags);
  m_positions.push_back(def.position);
  m_velocities.push_back(def.velocity);
  m_colours.push_back(def.colour);
  m_categories.push_back(def.category);
  // -1 marks a particle without a group; CreateGroup writes the real index once its particles all
  // exist.
  m_groupOf.push_back(-1);
  return m_count++;
}

// Fills the shape with particles on a lattice and makes them one group, then bonds them and takes
// the group's first statistics. It returns null, leaving the particles as they were, when there is
// no shape, the lattice is too large or a particle cannot be made.
PhysicsParticleGroup* PhysicsParticleSystem::CreateGroup(const PhysicsParticleGroupDef& def) {
  if (def.shape == nullptr) return nullptr;
  const float stride = kStride * Diameter();
  b2Transform identity;
  identity.SetIdentity();
  b2AABB box;
  // The box and the later point tests are in the shape's own frame. The group's position and angle
  // are applied afterwards, so the lattice turns with the group.
  def.shape->ComputeAABB(&box, identity, 0);
  // A shape whose lattice would hold more than the arrays can is refused
  // before it is walked.
  const double columns = std::floor(static_cast<double>(box.upperBound.x) / stride) -
                         std::floor(static_cast<double>(box.lowerBound.x) / stride) + 1.0;
  const double rows = std::floor(static_cast<double>(box.upperBound.y) / stride) -
                      std::floor(static_cast<double>(box.lowerBound.y) / stride) + 1.0;
  // The count is of the whole box, and a shape may fill little of it, so the bound is looser than
  // the hard limit. Being negated, the test also refuses a count that is not a number.
  if (!(columns * rows <= 4.0 * kHardLimit)) {
    DebugOutputConsole.Output("Physics: a particle group of about %.0f particles is refused\n", columns * rows);
    return nullptr;
  }
  b2Transform xf;
  xf.Set(def.position, def.angle);
  // The new particles go at the end, so this is both the group's start and the length to go back
  // to on failure.
  const int32_t first = m_count;
  PhysicsParticleDef pd;
  pd.flags = def.flags;
  pd.colour = def.colour;
  pd.category = def.category;
  bool full = false;
  // A lattice step the floats cannot take (a shape far from the group's
  // origin, where one step is below half a unit in the last place) would
  // never reach the far side: such a group is refused like a full one.
  for (float y = std::floor(box.lowerBound.y / stride) * stride; y < box.upperBound.y && !full; y += stride) {
    if (y + stride == y) {
      full = true;
      break;
    }
    // The walk starts on a multiple of the step, not at the box's corner: with a step of 1.5 and a
    // lower bound of -2 it starts at -3.
    for (float x = std::floor(box.lowerBound.x / stride) * stride; x < box.upperBound.x; x += stride) {
      if (x + stride == x) {
        full = true;
        break;
      }
      const b2Vec2 local(x, y);
      if (!def.shape->TestPoint(identity, local)) continue;
      pd.position = b2Mul(xf, local);
      // The particle starts with the velocity its point would have in a rigid body that moves and
      // spins as the definition says.
      pd.velocity = def.linearVelocity + Cross(def.angularVelocity, pd.position - def.position);
      if (CreateParticle(pd) < 0) {
        full = true;
        break;
      }
    }
  }
  if (full) {
    // Not all could be made: none are.
    const auto n = static_cast<size_t>(first);
    // Cutting the arrays back to the old count removes the new particles, which no group or bond
    // refers to yet.
    m_flags.resize(n);
    m_positions.resize(n);
    m_velocities.resize(n);
    m_colours.resize(n);
    m_categories.resize(n);
    m_groupOf.resize(n);
    m_count = first;
    return nullptr;
  }
  auto group = std::make_unique<PhysicsParticleGroup>();
  // The group's particles are the indexes from m_first up to but not including m_last. The rest of
  // the code relies on them being contiguous.
  group->m_first = first;
  group->m_last = m_count;
  group->m_flags = def.groupFlags;
  group->m_strength = def.strength;
  group->m_destroyAutomatically = def.destroyAutomatically;
  group->m_category = def.category;
  group->m_transform = xf;
  group->m_angle = def.angle;
  // The index is the group's place in m_groups, and m_groupOf holds the same number. DestroyGroup
  // changes both when it moves a group.
  group->m_index = static_cast<int32_t>(m_groups.size());
  for (int32_t i = first; i < m_count; ++i) m_groupOf[static_cast<size_t>(i)] = group->m_index;
  // The pointer stays good after the move, as the group itself stays where it was allocated even
  // when the vector of owners grows.
  PhysicsParticleGroup* made = group.get();
  m_groups.push_back(std::move(group));
  MakeBonds(first, m_count, def.strength);
  UpdateStatistics(made);
  return made;
}

// Finds the pairs of near particles in the range and makes the bonds their flags ask for. Rest
// lengths and rest shapes are taken from the present positions, so it has to run before the
// particles move.
void PhysicsParticleSystem::MakeBonds(int32_t first, int32_t last, float strength) {
  uint32_t any = 0;
  for (int32_t i = first; i < last; ++i) any |= m_flags[static_cast<size_t>(i)];
  const bool pairs = (any & (kParticleSpring | kParticleBarrier)) != 0;
  const bool triads = (any & kParticleElastic) != 0;
  if (!pairs && !triads) return;
  // With radius 1 the reach is 2.25: it takes in the lattice step of 1.5 and the diagonal of about
  // 2.12, but not two steps, which are 3.
  const float reach = kBondReach * Diameter();
  const float inverse = 1.0f / reach;
  struct Local {
    uint64_t key;
    int32_t index;
  };
  std::vector<Local> local;
  local.reserve(static_cast<size_t>(last - first));
  for (int32_t i = first; i < last; ++i) {
    const b2Vec2 p = m_positions[static_cast<size_t>(i)];
    // The cells here are as wide as the reach, so that two particles within it are in the same or
    // in touching cells, as ForNeighbours requires.
    local.push_back({CellKey(CellCoordinate(p.x * inverse), CellCoordinate(p.y * inverse)), i});
  }
  std::sort(local.begin(), local.end(), [](const Local& a, const Local& b) { return a.key < b.key; });
  std::vector<std::pair<int32_t, int32_t>> near;
  // The lower index goes first, which gives the pairs one form whichever particle the grid met
  // first.
  ForNeighbours(local, local.size(), m_positions.data(), reach * reach, [](const Local& l) { return l.key; },
                [&near](int32_t a, int32_t b, float) { near.emplace_back(std::min(a, b), std::max(a, b)); });
  const uint32_t pairFlags = kParticleSpring | kParticleBarrier;
  if (pairs) {
    for (const auto& [a, b] : near) {
      // Both ends need a spring or barrier flag, though not the same one.
      if ((m_flags[static_cast<size_t>(a)] & pairFlags) == 0 || (m_flags[static_cast<size_t>(b)] & pairFlags) == 0) {
        continue;
      }
      const float rest = b2Distance(m_positions[static_cast<size_t>(a)], m_positions[static_cast<size_t>(b)]);
      // SolveSprings treats these pairs alike, so a barrier bond also holds its length.
      // SolveBarriers picks out its own by the flags.
      m_pairs.push_back({a, b, rest, strength});
    }
  }
  if (!triads) return;
  // Adjacency of the group's particles, sorted: a triad is three particles
  // that are all near one another.
  const int32_t n = last - first;
  // Lists of neighbours laid end to end: those of particle i run from starts[i] to starts[i + 1].
  // Counting one place further on lets the running sum give the starts: 2, 1 and 1 neighbours
  // become 0, 2, 3, 4.
  std::vector<int32_t> starts(static_cast<size_t>(n) + 1, 0);
  for (const auto& [a, b] : near) {
    ++starts[static_cast<size_t>(a - first) + 1];
    ++starts[static_cast<size_t>(b - first) + 1];
  }
  for (int32_t i = 0; i < n; ++i) starts[static_cast<size_t>(i) + 1] += starts[static_cast<size_t>(i)];
  // A copy of the starts serves as the write positions, since the starts themselves are needed
  // again below.
  std::vector<int32_t> fill(starts.begin(), starts.end() - 1);
  std::vector<int32_t> adjacent(near.size() * 2);
  for (const auto& [a, b] : near) {
    adjacent[static_cast<size_t>(fill[static_cast<size_t>(a - first)]++)] = b;
    adjacent[static_cast<size_t>(fill[static_cast<size_t>(b - first)]++)] = a;
  }
  for (int32_t i = 0; i < n; ++i) {
    // The order is needed by the binary search in linked, and by the triad loop, which takes its
    // third particle from further along the list.
    std::sort(adjacent.begin() + starts[static_cast<size_t>(i)], adjacent.begin() + starts[static_cast<size_t>(i) + 1]);
  }
  auto linked = [&](int32_t a, int32_t b) {
    const auto from = adjacent.begin() + starts[static_cast<size_t>(a - first)];
    const auto to = adjacent.begin() + starts[static_cast<size_t>(a - first) + 1];
    return std::binary_search(from, to, b);
  };
  // Requiring a < b < c finds a triad once, from its lowest particle, and not from its other two
  // corners as well.
  for (int32_t a = first; a < last; ++a) {
    if ((m_flags[static_cast<size_t>(a)] & kParticleElastic) == 0) continue;
    const int32_t s = starts[static_cast<size_t>(a - first)];
    const int32_t e = starts[static_cast<size_t>(a - first) + 1];
    for (int32_t j = s; j < e; ++j) {
      const int32_t b = adjacent[static_cast<size_t>(j)];
      if (b <= a || (m_flags[static_cast<size_t>(b)] & kParticleElastic) == 0) continue;
      for (int32_t k = j + 1; k < e; ++k) {
        const int32_t c = adjacent[static_cast<size_t>(k)];
        if (c <= b || (m_flags[static_cast<size_t>(c)] & kParticleElastic) == 0 || !linked(b, c)) continue;
        const b2Vec2 pa = m_positions[static_cast<size_t>(a)];
        const b2Vec2 pb = m_positions[static_cast<size_t>(b)];
        const b2Vec2 pc = m_positions[static_cast<size_t>(c)];
        // Three particles nearly in a line span no area and are passed over. The bound scales with
        // the squared reach, so it works alike for small and large particles.
        if (std::fabs(b2Cross(pb - pa, pc - pa)) < 1e-6f * reach * reach) continue;
        // The rest positions are relative to the centroid, which lets SolveElastic compare shapes
        // wherever the triad has moved.
        const b2Vec2 mid = (1.0f / 3.0f) * (pa + pb + pc);
        m_triads.push_back({a, b, c, pa - mid, pb - mid, pc - mid, strength});
      }
    }
  }
}

// Recomputes the ranges from m_groupOf after particles have moved in the arrays. An empty group
// ends with both bounds at m_count. A range spans from the group's first particle to its last, so
// strangers in between would be counted in.
void PhysicsParticleSystem::RebuildGroupRanges() {
  for (auto& g : m_groups) {
    g->m_first = m_count;
    g->m_last = m_count;
  }
  for (int32_t i = 0; i < m_count; ++i) {
    const int32_t gi = m_groupOf[static_cast<size_t>(i)];
    if (gi < 0) continue;
    PhysicsParticleGroup* g = m_groups[static_cast<size_t>(gi)].get();
    if (g->m_first == m_count || g->m_first > i) g->m_first = i;
    g->m_last = i + 1;
  }
}

// Reorders the particles and renumbers the bonds to match. The order must name each index once.
// Group ranges are left to the caller, and contacts and the grid keep their old indexes until the
// next step rebuilds them.
void PhysicsParticleSystem::Permute(const std::vector<int32_t>& order) {
  // order[new] = old.
  auto apply = [&order](auto& v) {
    auto copy = v;
    for (size_t k = 0; k < order.size(); ++k) v[k] = copy[static_cast<size_t>(order[k])];
  };
  apply(m_flags);
  apply(m_positions);
  apply(m_velocities);
  apply(m_colours);
  apply(m_categories);
  apply(m_groupOf);
  // The bonds hold old indexes, so they need the map the other way round: an order of 2, 0, 1 has
  // the inverse 1, 2, 0.
  std::vector<int32_t> inverse(order.size());
  for (size_t k = 0; k < order.size(); ++k) inverse[static_cast<size_t>(order[k])] = static_cast<int32_t>(k);
  for (Pair& p : m_pairs) {
    p.a = inverse[static_cast<size_t>(p.a)];
    p.b = inverse[static_cast<size_t>(p.b)];
  }
  for (Triad& t : m_triads) {
    t.a = inverse[static_cast<size_t>(t.a)];
    t.b = inverse[static_cast<size_t>(t.b)];
    t.c = inverse[static_cast<size_t>(t.c)];
  }
}

// Moves b's particles into a and destroys b, whose pointer is dead afterwards. Joining a group to
// itself or to null does nothing.
void PhysicsParticleSystem::JoinGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b) {
  if (a == nullptr || b == nullptr || a == b) return;
  // The particles in order, with b's range moved to follow a's.
  std::vector<int32_t> order;
  // With six particles, a on 0 and 1 and b on 4 and 5, the order becomes 0, 1, 4, 5, 2, 3. Other
  // groups keep their inner order and stay contiguous.
  order.reserve(static_cast<size_t>(m_count));
  for (int32_t i = 0; i < m_count; ++i) {
    if (i >= b->m_first && i < b->m_last) continue;
    order.push_back(i);
    if (i == a->m_last - 1 || (a->m_first == a->m_last && i == a->m_first - 1)) {
      for (int32_t j = b->m_first; j < b->m_last; ++j) order.push_back(j);
    }
  }
  if (static_cast<int32_t>(order.size()) < m_count) {
    // a was empty at the start: b's particles go where they were.
    for (int32_t j = b->m_first; j < b->m_last; ++j) order.push_back(j);
  }
  Permute(order);
  for (int32_t i = 0; i < m_count; ++i) {
    // The labels change before b is destroyed, since DestroyGroup would leave particles still
    // marked as b's with no group.
    if (m_groupOf[static_cast<size_t>(i)] == b->m_index) m_groupOf[static_cast<size_t>(i)] = a->m_index;
  }
  a->m_flags |= b->m_flags;
  DestroyGroup(b);
  // The particles have moved and the groups may have been renumbered, so the old bounds fit
  // neither.
  RebuildGroupRanges();
}

// Removes the group but leaves its particles alive without one. The last group takes over the
// freed index, so the pass over the particles relabels both at once.
void PhysicsParticleSystem::DestroyGroup(PhysicsParticleGroup* group) {
  // The callback runs first, while the group can still be read.
  if (m_groupGone != nullptr) m_groupGone(m_groupGoneUser, group);
  const int32_t index = group->m_index;
  const int32_t last = static_cast<int32_t>(m_groups.size()) - 1;
  for (int32_t i = 0; i < m_count; ++i) {
    // Destroying group 0 of three turns label 0 into -1 and label 2 into 0. When the group is
    // itself the last, the first test catches its particles.
    int32_t& g = m_groupOf[static_cast<size_t>(i)];
    if (g == index) g = -1;
    else if (g == last) g = index;
  }
  if (index != last) {
    // The assignment frees the destroyed group, so its pointer must not be used from here on.
    m_groups[static_cast<size_t>(index)] = std::move(m_groups[static_cast<size_t>(last)]);
    m_groups[static_cast<size_t>(index)]->m_index = index;
  }
  m_groups.pop_back();
}

// Marks the particles inside the shape and returns how many it marked, counting those already
// marked before. They stay in the arrays until the next step removes them, so indexes do not shift
// during the call.
int32_t PhysicsParticleSystem::DestroyInShape(const b2Shape& shape, const b2Transform& xf) {
  b2AABB box;
  shape.ComputeAABB(&box, xf, 0);
  int32_t marked = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    const b2Vec2 p = m_positions[static_cast<size_t>(i)];
    // The box test is cheap and spares most distant particles the shape's own test.
    if (p.x < box.lowerBound.x || p.x > box.upperBound.x || p.y < box.lowerBound.y || p.y > box.upperBound.y) {
      continue;
    }
    if (!shape.TestPoint(xf, p)) continue;
    m_flags[static_cast<size_t>(i)] |= kParticleZombie;
    ++marked;
  }
  return marked;
}

// Closes the gaps left by marked particles, keeping the others in order so that groups stay
// contiguous. Bonds and group ranges are then brought in line with the new indexes.
void PhysicsParticleSystem::RemoveZombies() {
  bool any = false;
  for (int32_t i = 0; i < m_count && !any; ++i) any = (m_flags[static_cast<size_t>(i)] & kParticleZombie) != 0;
  if (any) {
    m_order.resize(static_cast<size_t>(m_count));
    int32_t next = 0;
    for (int32_t i = 0; i < m_count; ++i) {
      const auto s = static_cast<size_t>(i);
      if ((m_flags[s] & kParticleZombie) != 0) {
        // m_order serves as the map from old to new indexes, with -1 for the removed: of five
        // particles with 1 and 3 marked it reads 0, -1, 1, -1, 2.
        m_order[s] = -1;
        continue;
      }
      // The target is never beyond the source, so copying forwards overwrites nothing that has
      // still to be read.
      const auto d = static_cast<size_t>(next);
      m_order[s] = next++;
      m_flags[d] = m_flags[s];
      m_positions[d] = m_positions[s];
      m_velocities[d] = m_velocities[s];
      m_colours[d] = m_colours[s];
      m_categories[d] = m_categories[s];
      m_groupOf[d] = m_groupOf[s];
    }
    const auto n = static_cast<size_t>(next);
    m_flags.resize(n);
    m_positions.resize(n);
    m_velocities.resize(n);
    m_colours.resize(n);
    m_categories.resize(n);
    m_groupOf.resize(n);
    m_count = next;
    const std::vector<int32_t>& map = m_order;
    // A bond is renumbered while it is tested and goes as soon as one of its ends has gone; a
    // triad below needs its three.
    m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(),
                                 [&map](Pair& p) {
                                   p.a = map[static_cast<size_t>(p.a)];
                                   p.b = map[static_cast<size_t>(p.b)];
                                   return p.a < 0 || p.b < 0;
                                 }),
                  m_pairs.end());
    m_triads.erase(std::remove_if(m_triads.begin(), m_triads.end(),
                                  [&map](Triad& t) {
                                    t.a = map[static_cast<size_t>(t.a)];
                                    t.b = map[static_cast<size_t>(t.b)];
                                    t.c = map[static_cast<size_t>(t.c)];
                                    return t.a < 0 || t.b < 0 || t.c < 0;
                                  }),
                   m_triads.end());
    RebuildGroupRanges();
  }
  // Emptied groups that go by themselves.
  for (size_t k = m_groups.size(); k-- > 0;) {
    // Going from the back, the group that DestroyGroup moves into the freed place is one already
    // looked at. The loop also runs when no particle was removed, so a group made empty goes as
    // well.
    if (k < m_groups.size() && m_groups[k]->Count() == 0 && m_groups[k]->m_destroyAutomatically) {
      DestroyGroup(m_groups[k].get());
    }
  }
}

// ---- Statistics ---------------------------------------------------------------------

void PhysicsParticleSystem::UpdateStatistics(PhysicsParticleGroup* g) {
  // Works out mass, centre, mean velocity, inertia and spin from the group's particles as they are
  // now. The range must be up to date, and the results go stale as soon as a particle moves.
  const float m = ParticleMass();
  const int32_t n = g->Count();
  g->m_mass = m * static_cast<float>(n);
  g->m_inertia = 0.0f;
  g->m_centre.SetZero();
  g->m_linearVelocity.SetZero();
  g->m_angularVelocity = 0.0f;
  // An empty group keeps the zeros set above and the division by the count is avoided.
  if (n == 0) return;
  for (int32_t i = g->m_first; i < g->m_last; ++i) {
    g->m_centre += m_positions[static_cast<size_t>(i)];
    g->m_linearVelocity += m_velocities[static_cast<size_t>(i)];
  }
  const float inv = 1.0f / static_cast<float>(n);
  g->m_centre *= inv;
  g->m_linearVelocity *= inv;
  // The spin is the angular momentum about the centre divided by the inertia. The mean velocity is
  // taken off first so that plain travel does not count as turning.
  float momentum = 0.0f;
  for (int32_t i = g->m_first; i < g->m_last; ++i) {
    const b2Vec2 r = m_positions[static_cast<size_t>(i)] - g->m_centre;
    const b2Vec2 v = m_velocities[static_cast<size_t>(i)] - g->m_linearVelocity;
    g->m_inertia += m * b2Dot(r, r);
    momentum += m * b2Cross(r, v);
  }
  // A single particle, or several on one spot, has no inertia and is given no spin.
  g->m_angularVelocity = g->m_inertia > 0.0f ? momentum / g->m_inertia : 0.0f;
}

// ---- Contacts -----------------------------------------------------------------------

void PhysicsParticleSystem::FindContacts(std::vector<ParticleContact>* out) {
  out->clear();
  m_proxies.resize(static_cast<size_t>(m_count));
  // The cells are one diameter wide, so particles in contact are in the same or in touching cells.
  const float inverse = m_inverseDiameter;
  uint32_t min_x = 0xFFFFFFFFu;
  uint32_t min_y = 0xFFFFFFFFu;
  for (int32_t i = 0; i < m_count; ++i) {
    const b2Vec2 p = m_positions[static_cast<size_t>(i)];
    const uint32_t cx = CellCoordinate(p.x * inverse);
    const uint32_t cy = CellCoordinate(p.y * inverse);
    min_x = std::min(min_x, cx);
    min_y = std::min(min_y, cy);
    m_proxies[static_cast<size_t>(i)] = {CellKey(cx, cy), i};
  }
  // Cells counted from one before the lowest (a column to the left of
  // every cell stays a valid key).
  m_gridMinX = min_x;
  // The lowest cell is kept because SolveBarriers has to turn positions into the same shifted
  // columns and rows.
  m_gridMinY = min_y;
  for (Proxy& proxy : m_proxies) {
    const auto cx = static_cast<uint32_t>(proxy.key & 0xFFFFFFFFu);
    const auto cy = static_cast<uint32_t>(proxy.key >> 32);
    // Small keys also spare the sort work: a cloud 200 cells wide and high uses one byte for the
    // column and one for the row, so two of the eight passes run.
    proxy.key = CellKey(cx - min_x + 1, cy - min_y + 1);
  }
  // The sorted order is needed by the pair search below, by FindBodyContacts, which takes runs of
  // equal keys, and by the binary search in SolveBarriers.
  RadixSort(&m_proxies, &m_proxyScratch);
  const float invd = m_inverseDiameter;
  const b2Vec2* positions = m_positions.data();
  ForNeighbours(m_proxies, m_proxies.size(), positions, m_squaredDiameter, [](const Proxy& p) { return p.key; },
                [out, positions, invd](int32_t a, int32_t b, float d2) {
                  // The lower index becomes a, and the normal points from a to b. The solvers
                  // depend on that sense for their signs.
                  if (a > b) std::swap(a, b);
                  const float d = std::sqrt(d2);
                  const b2Vec2 delta = positions[b] - positions[a];
                  ParticleContact c;
                  c.a = a;
                  c.b = b;
                  // The weight falls from 1 for coincident particles to 0 at a diameter: with
                  // radius 1, a distance of 1.5 gives 0.25.
                  c.weight = 1.0f - d * invd;
                  // Coincident particles have no direction between them, so their normal is zero
                  // and changes along it have no effect.
                  c.normal = d > 0.0f ? (1.0f / d) * delta : b2Vec2(0.0f, 0.0f);
                  out->push_back(c);
                });
}

void PhysicsParticleSystem::FindBodyContacts() {
  // The grid of FindContacts has to be in place for the current positions, as its sorted proxies
  // are walked here.
  m_bodyContacts.clear();
  if (m_world == nullptr || m_world->GetBodyCount() == 0) return;
  // One query per occupied grid cell (the proxies are sorted by cell), over
  // the cell's particles grown by the reach of one step.
  const float margin = 1.5f * Diameter();
  const float reach = Diameter();
  FixtureCollector collector(&m_found);
  size_t i = 0;
  const size_t n = m_proxies.size();
  while (i < n) {
    const b2Vec2 p0 = m_positions[static_cast<size_t>(m_proxies[i].index)];
    const uint64_t key = m_proxies[i].key;
    size_t j = i;
    b2AABB box;
    box.lowerBound = box.upperBound = p0;
    while (j < n) {
      const b2Vec2 p = m_positions[static_cast<size_t>(m_proxies[j].index)];
      // A new key ends the run, so i to j are the particles of one cell.
      if (m_proxies[j].key != key) break;
      box.lowerBound = b2Min(box.lowerBound, p);
      box.upperBound = b2Max(box.upperBound, p);
      ++j;
    }
    box.lowerBound -= b2Vec2(margin, margin);
    box.upperBound += b2Vec2(margin, margin);
    // The list is shared by the queries and must be emptied, or fixtures found for an earlier cell
    // would be tested again.
    m_found.clear();
    m_world->QueryAABB(&collector, box);
    for (b2Fixture* fixture : m_found) {
      const int32_t children = fixture->GetShape()->GetChildCount();
      for (size_t k = i; k < j; ++k) {
        const int32_t index = m_proxies[k].index;
        for (int32_t child = 0; child < children; ++child) {
          float distance = 0.0f;
          b2Vec2 normal;
          if (!ParticleFixtureDistance(fixture, child, m_positions[static_cast<size_t>(index)], &distance, &normal)) {
            continue;
          }
          // Contacts are kept up to a diameter from the surface, not just a radius, so that
          // SolveBodyContacts can stop particles that would arrive during the step. One particle
          // may have several contacts, one for each near child.
          if (distance < reach) m_bodyContacts.push_back({index, child, fixture, normal, distance});
        }
      }
    }
    i = j;
  }
}

// ---- Solvers ------------------------------------------------------------------------

namespace {

// A change of b's velocity relative to a's shared by the two as their
// masses allow (a wall particle does not move).
inline void Share(std::vector<b2Vec2>& v, bool ma, bool mb, int32_t a, int32_t b, const b2Vec2& change) {
  // Whichever branch runs, the relative velocity changes by the whole amount: a change of 2 gives
  // -1 to a and +1 to b, or all of it to the one that moves. If neither moves, nothing is done.
  if (ma && mb) {
    v[static_cast<size_t>(a)] -= 0.5f * change;
    v[static_cast<size_t>(b)] += 0.5f * change;
  } else if (ma) {
    v[static_cast<size_t>(a)] -= change;
  } else if (mb) {
    v[static_cast<size_t>(b)] += change;
  }
}

}  // namespace

// Turns crowding into a push apart. The critical velocity crosses one diameter in a step.
// Multiplied out, perPressure times the critical pressure is that velocity again, so the pushes
// are fractions of it whatever the density or step.
void PhysicsParticleSystem::SolvePressure(float dt) {
  const float critical = Diameter() / dt;
  const float criticalPressure = m_density * critical * critical;
  const float perWeight = kPressureStrength * criticalPressure;
  const float maxPressure = kMaxPressure * criticalPressure;
  const float perPressure = dt / (m_density * Diameter());
  m_pressures.resize(static_cast<size_t>(m_count));
  for (int32_t i = 0; i < m_count; ++i) {
    const auto s = static_cast<size_t>(i);
    // Weights up to the minimum give zero rather than a negative pressure, so sparse particles are
    // not drawn together.
    float p = perWeight * std::max(0.0f, m_weights[s] - kMinWeight);
    if ((m_flags[s] & kParticleStaticPressure) != 0) p *= kStaticPressureFactor;
    m_pressures[s] = std::min(p, maxPressure);
  }
  for (const ParticleContact& c : m_contacts) {
    if (SameRigid(c.a, c.b)) continue;
    const float h = m_pressures[static_cast<size_t>(c.a)] + m_pressures[static_cast<size_t>(c.b)];
    if (h <= 0.0f) continue;
    // Two particles of weight sum 2 have pressures of 0.05 critical each. At a contact weight of
    // 0.25 the change is 2 * 0.25 * 0.1, or 0.05 of the critical velocity.
    Share(m_velocities, Moves(c.a), Moves(c.b), c.a, c.b, (2.0f * perPressure * c.weight * h) * c.normal);
  }
  // The pressure pushes the particles off the fixtures and the bodies back.
  const float mass = ParticleMass();
  for (const BodyContact& c : m_bodyContacts) {
    // The contact list reaches out to a diameter, but pressure acts on a fixture only within the
    // radius.
    if (c.distance >= m_radius || !Moves(c.index)) continue;
    // Below the surface the distance is negative and the term would pass 1, so it is capped.
    const float w = std::min(1.0f, 1.0f - c.distance / m_radius);
    const float h = m_pressures[static_cast<size_t>(c.index)];
    if (h <= 0.0f) continue;
    const b2Vec2 dv = (perPressure * w * h) * c.normal;
    m_velocities[static_cast<size_t>(c.index)] += dv;
    b2Body* body = c.fixture->GetBody();
    // The body receives the opposite momentum at the particle's position and is woken. Static and
    // kinematic bodies do not react to impulses.
    if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-mass * dv, m_positions[static_cast<size_t>(c.index)], true);
  }
}

void PhysicsParticleSystem::SolveDampingAndViscosity() {
  for (const ParticleContact& c : m_contacts) {
    if (SameRigid(c.a, c.b)) continue;
    const auto a = static_cast<size_t>(c.a);
    const auto b = static_cast<size_t>(c.b);
    const bool ma = Moves(c.a), mb = Moves(c.b);
    // The velocities are read afresh for each contact and include what earlier contacts changed,
    // so the result depends on the order of the list.
    const b2Vec2 rel = m_velocities[b] - m_velocities[a];
    const float vn = b2Dot(rel, c.normal);
    if (vn < 0.0f) {
      // At most half of the closing speed goes in one contact, which keeps a high damping value
      // from reversing it.
      const float k = std::min(m_damping * c.weight, 0.5f);
      Share(m_velocities, ma, mb, c.a, c.b, (-k * vn) * c.normal);
    }
    // One viscous particle is enough to make the contact viscous, and it takes precedence over
    // powder. Powder alone has no viscosity.
    const uint32_t either = m_flags[a] | m_flags[b];
    const float viscosity = (either & kParticleViscous) != 0 ? kViscousStrength
                            : (either & kParticlePowder) != 0 ? 0.0f
                                                              : kWaterViscosity;
    if (viscosity > 0.0f) Share(m_velocities, ma, mb, c.a, c.b, (-viscosity * c.weight) * rel);
  }
}

void PhysicsParticleSystem::SolveBehaviours(float dt) {
  const float critical = Diameter() / dt;
  // The mixing rate as a whole number out of 256, here 128.
  const int32_t mixing = static_cast<int32_t>(256.0f * kColourMixing);
  for (const ParticleContact& c : m_contacts) {
    if (SameRigid(c.a, c.b)) continue;
    const auto a = static_cast<size_t>(c.a);
    const auto b = static_cast<size_t>(c.b);
    const uint32_t fa = m_flags[a], fb = m_flags[b];
    const uint32_t either = fa | fb;
    const bool ma = Moves(c.a), mb = Moves(c.b);
    const int32_t ga = m_groupOf[a], gb = m_groupOf[b];
    // Powder: friction between the grains (their pressure keeps them
    // apart), never cohesion.
    if ((either & kParticlePowder) != 0) {
      const b2Vec2 rel = m_velocities[b] - m_velocities[a];
      const b2Vec2 tangent = rel - b2Dot(rel, c.normal) * c.normal;
      // Friction is already full at a weight of 0.25, the lattice spacing, where it removes half
      // of the sliding velocity. The part along the normal is not touched.
      Share(m_velocities, ma, mb, c.a, c.b, (-kPowderFriction * std::min(1.0f, 4.0f * c.weight)) * tangent);
    }
    // Surface tension: tensile particles further apart than the lattice
    // step pull together.
    if ((fa & kParticleTensile) != 0 && (fb & kParticleTensile) != 0 && c.weight < kLatticeWeight) {
      // The sign is negative, so the pair is pulled together. The pull grows with the gap and
      // vanishes at the lattice step, where the particles settle.
      Share(m_velocities, ma, mb, c.a, c.b, (-kSurfaceTension * critical * (kLatticeWeight - c.weight) * 0.5f) * c.normal);
    }
    // Repulsive particles push particles of other groups away.
    if ((either & kParticleRepulsive) != 0 && ga != gb) {
      // Two particles without a group both have -1 and count as the same group, so they do not
      // repel one another.
      Share(m_velocities, ma, mb, c.a, c.b, (kRepulsiveStrength * critical * c.weight * 0.5f) * c.normal);
    }
    // Particles of a solid group keep those of other groups out.
    if (ga != gb) {
      // The index is tested before the lookup because an ungrouped particle's -1 is no place in
      // m_groups.
      const bool solid = (ga >= 0 && (m_groups[static_cast<size_t>(ga)]->m_flags & kParticleGroupSolid) != 0) ||
                         (gb >= 0 && (m_groups[static_cast<size_t>(gb)]->m_flags & kParticleGroupSolid) != 0);
      if (solid) Share(m_velocities, ma, mb, c.a, c.b, (kEjectionStrength * critical * c.weight) * c.normal);
    }
    if ((fa & kParticleColourMixing) != 0 && (fb & kParticleColourMixing) != 0) {
      const int32_t k = static_cast<int32_t>(static_cast<float>(mixing) * c.weight);
      ParticleColour& x = m_colours[a];
      ParticleColour& y = m_colours[b];
      auto mix = [k](uint8_t& p, uint8_t& q) {
        // A weight of 0.5 gives k = 64, so channels 0 and 200 move by 25 to 25 and 175. The step
        // is at most a quarter of the difference, so neither leaves its range, and the sum is
        // kept. Small differences round to no change.
        const int32_t d = (k * (static_cast<int32_t>(q) - static_cast<int32_t>(p))) / 512;
        p = static_cast<uint8_t>(p + d);
        q = static_cast<uint8_t>(q - d);
      };
      mix(x.r, y.r);
      mix(x.g, y.g);
      mix(x.b, y.b);
      mix(x.a, y.a);
    }
  }
}

void PhysicsParticleSystem::SolveSprings(float dt) {
  // Dividing by the step's length turns a length error into the velocity that corrects it within
  // the step.
  const float strength = kSpringStrength / dt;
  for (const Pair& pair : m_pairs) {
    const auto a = static_cast<size_t>(pair.a);
    const auto b = static_cast<size_t>(pair.b);
    // The spring acts on where the ends will be after the step, so motion that already restores
    // the length is not corrected twice.
    const b2Vec2 pa = m_positions[a] + dt * m_velocities[a];
    const b2Vec2 pb = m_positions[b] + dt * m_velocities[b];
    const b2Vec2 d = pb - pa;
    const float r = d.Length();
    if (r <= b2_epsilon) continue;
    // With strength 1, rest length 1.5 and a predicted length of 2, f is 0.25 / dt inwards. Shared
    // as twice that, it closes the 0.5 by the end of the step.
    const b2Vec2 f = (strength * pair.strength * (pair.rest - r) / r) * d;
    Share(m_velocities, Moves(pair.a), Moves(pair.b), pair.a, pair.b, 2.0f * f);
  }
}

// Compares each triad's predicted shape with its rest shape, turned to fit best, and pulls the
// corners towards that fit. Moving or turning as a whole therefore costs nothing; bending and
// stretching do.
void PhysicsParticleSystem::SolveElastic(float dt) {
  const float strength = kElasticStrength / dt;
  for (const Triad& t : m_triads) {
    const size_t idx[3] = {static_cast<size_t>(t.a), static_cast<size_t>(t.b), static_cast<size_t>(t.c)};
    const b2Vec2 rest[3] = {t.pa, t.pb, t.pc};
    b2Vec2 p[3];
    for (int k = 0; k < 3; ++k) p[k] = m_positions[idx[k]] + dt * m_velocities[idx[k]];
    const b2Vec2 mid = (1.0f / 3.0f) * (p[0] + p[1] + p[2]);
    float s = 0.0f, c = 0.0f;
    for (int k = 0; k < 3; ++k) {
      p[k] -= mid;
      // The summed cross and dot products are proportional to the sine and cosine of the
      // best-fitting angle, so dividing them by their length gives the rotation without any
      // trigonometry.
      s += b2Cross(rest[k], p[k]);
      c += b2Dot(rest[k], p[k]);
    }
    const float len = std::sqrt(s * s + c * c);
    // When both sums vanish no angle fits better than another, and the triad is left alone for
    // this step.
    if (len <= b2_epsilon) continue;
    s /= len;
    c /= len;
    for (int k = 0; k < 3; ++k) {
      if ((m_flags[idx[k]] & kParticleWall) != 0) continue;
      const b2Vec2 target(c * rest[k].x - s * rest[k].y, s * rest[k].x + c * rest[k].y);
      // At strength 1 a corner makes up a quarter of its gap to the target in the step.
      m_velocities[idx[k]] += (strength * t.strength) * (target - p[k]);
    }
  }
}

void PhysicsParticleSystem::SolveBodyContacts(float dt) {
  const float mass = ParticleMass();
  for (const BodyContact& c : m_bodyContacts) {
    const auto i = static_cast<size_t>(c.index);
    if (!Moves(c.index)) continue;
    b2Body* body = c.fixture->GetBody();
    const b2Vec2 p = m_positions[i];
    // The body's velocity at the particle's point includes its spin, so a turning body carries or
    // strikes particles correctly away from its centre.
    const b2Vec2 vb = body->GetLinearVelocityFromWorldPoint(p);
    // Negative means approaching. With radius 1, distance 1.5 and a step of 1/60, a speed of -60
    // would end at 0.5 and is stopped, while -20 would end at about 1.17 and is left.
    const float vn = b2Dot(m_velocities[i] - vb, c.normal);
    // Approaching, and within the radius by the end of the step: the
    // normal velocity goes, the body takes the opposite impulse.
    if (vn >= 0.0f || c.distance + vn * dt >= m_radius) continue;
    b2Vec2 dv = (-vn) * c.normal;
    // Powder grips what it rests on.
    if ((m_flags[i] & kParticlePowder) != 0) {
      const b2Vec2 rel = m_velocities[i] - vb;
      // Half of the sliding velocity is taken away, and since it is part of dv the body feels the
      // drag too.
      dv -= kPowderFriction * (rel - b2Dot(rel, c.normal) * c.normal);
    }
    m_velocities[i] += dv;
    if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-mass * dv, p, true);
  }
}

void PhysicsParticleSystem::SolveRigid(float dt) {
  for (auto& owned : m_groups) {
    PhysicsParticleGroup* g = owned.get();
    if ((g->m_flags & kParticleGroupRigid) == 0 || g->Count() == 0) continue;
    // The solvers have changed the particles one by one; taking the statistics now gathers those
    // changes into one motion for the group.
    UpdateStatistics(g);
    const b2Vec2 c = g->m_centre;
    const b2Vec2 v = g->m_linearVelocity;
    const float w = g->m_angularVelocity;
    // Statistics past the float range (huge particles, whose mass times
    // their squared distances overflows, or a group near the float limit,
    // whose centre sum does) would move the group by not-a-number: it holds
    // still for the step.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(v.x) || !std::isfinite(v.y) ||
        !std::isfinite(w)) {
      continue;
    }
    const float angle = w * dt;
    const b2Rot q(angle);
    const b2Vec2 moved = c + dt * v;
    for (int32_t k = g->m_first; k < g->m_last; ++k) {
      const auto i = static_cast<size_t>(k);
      const b2Vec2 r = m_positions[i] - c;
      // Every particle keeps its offset from the centre, merely turned, so the group's shape is
      // held.
      m_positions[i] = moved + b2Mul(q, r);
      // The particles' own velocities are replaced by those of the rigid motion, so no leftover
      // differences build up inside the group.
      m_velocities[i] = v + Cross(w, b2Mul(q, r));
    }
    // The group's origin need not be its centre of mass, so it is carried round the centre like a
    // particle.
    g->m_transform.p = moved + b2Mul(q, g->m_transform.p - c);
    g->m_angle += angle;
    // The rotation is set from the summed angle instead of being multiplied on, which keeps it a
    // proper rotation over many steps.
    g->m_transform.q.Set(g->m_angle);
  }
}

// A particle whose path over the step would cross the segment between two
// barrier-bonded particles (both moving) takes the segment's velocity at the
// point it would cross, so it stays on its side. The candidates come from
// the grid built at the step's start: particles and segments move at most a
// diameter a step.
void PhysicsParticleSystem::SolveBarriers(float dt) {
  // A grid made for another number of particles would hold indexes that do not fit, so nothing is
  // done.
  if (m_proxies.size() != static_cast<size_t>(m_count)) return;
  const float inverse = m_inverseDiameter;
  const float reach = Diameter();
  // The proxies' cell coordinate of a position, clamped into the grid's
  // key range.
  auto column = [&](float v, uint32_t min) {
    // The one added matches the shift in FindContacts. The difference is signed, as a position
    // left of the lowest cell gives a negative number, which is clamped to 0.
    const int64_t c = static_cast<int64_t>(CellCoordinate(v * inverse)) - static_cast<int64_t>(min) + 1;
    return static_cast<uint32_t>(std::clamp<int64_t>(c, 0, 0xFFFFFFFF));
  };
  for (const Pair& pair : m_pairs) {
    const auto a = static_cast<size_t>(pair.a);
    const auto b = static_cast<size_t>(pair.b);
    if ((m_flags[a] & m_flags[b] & kParticleBarrier) == 0) continue;
    const b2Vec2 pa = m_positions[a];
    const b2Vec2 pb = m_positions[b];
    const b2Vec2 va = m_velocities[a];
    const b2Vec2 vb = m_velocities[b];
    const b2Vec2 qa = pa + dt * va;
    const b2Vec2 qb = pb + dt * vb;
    // The box covers the segment's path over the step and is grown by a diameter, because a
    // particle may come from that far off.
    const float lx = std::min(std::min(pa.x, pb.x), std::min(qa.x, qb.x)) - reach;
    const float hx = std::max(std::max(pa.x, pb.x), std::max(qa.x, qb.x)) + reach;
    const float ly = std::min(std::min(pa.y, pb.y), std::min(qa.y, qb.y)) - reach;
    const float hy = std::max(std::max(pa.y, pb.y), std::max(qa.y, qb.y)) + reach;
    const uint32_t x0 = column(lx, m_gridMinX), x1 = column(hx, m_gridMinX);
    const uint32_t y0 = column(ly, m_gridMinY), y1 = column(hy, m_gridMinY);
    const b2Vec2 e0 = pb - pa;
    const b2Vec2 de = dt * (vb - va);
    for (uint32_t cy = y0; cy <= y1; ++cy) {
      // The columns wanted are contiguous within a row but not from one row to the next, so each
      // row has its own search.
      auto it = std::lower_bound(m_proxies.begin(), m_proxies.end(), CellKey(x0, cy),
                                 [](const Proxy& p, uint64_t key) { return p.key < key; });
      const uint64_t last = CellKey(x1, cy);
      for (; it != m_proxies.end() && it->key <= last; ++it) {
        const auto c = static_cast<size_t>(it->index);
        if (c == a || c == b || (m_flags[c] & kParticleWall) != 0) continue;
        // With t the fraction of the step: cross(e(t), r(t)) = 0 where e is
        // the segment and r the particle from the segment's first end, a
        // quadratic k2 t^2 + k1 t + k0.
        const b2Vec2 r0 = m_positions[c] - pa;
        // The motion is taken relative to the segment's first end, which leaves that end at rest
        // in the equation.
        const b2Vec2 dr = dt * (m_velocities[c] - va);
        // For a segment (2, 0) at rest and a particle at (1, 1) moving by (0, -2), k0 is 2, k1 is
        // -4 and k2 is 0. That gives t = 0.5 at the middle of the segment.
        const float k0 = b2Cross(e0, r0);
        const float k1 = b2Cross(e0, dr) + b2Cross(de, r0);
        const float k2 = b2Cross(de, dr);
        // Stays negative, and so is refused below, when both higher terms are next to nothing and
        // no time can be solved for.
        float t = -1.0f;
        if (std::fabs(k2) > 1e-12f) {
          const float disc = k1 * k1 - 4.0f * k2 * k0;
          // Without a real root the particle never lines up with the segment.
          if (disc < 0.0f) continue;
          const float root = std::sqrt(disc);
          float t1 = (-k1 - root) / (2.0f * k2);
          float t2 = (-k1 + root) / (2.0f * k2);
          if (t1 > t2) std::swap(t1, t2);
          // The earlier root is the first crossing; if it lies before the step began, the later
          // one is tried.
          t = t1 >= 0.0f ? t1 : t2;
        } else if (std::fabs(k1) > 1e-12f) {
          t = -k0 / k1;
        }
        if (!(t >= 0.0f && t <= 1.0f)) continue;
        const b2Vec2 e = e0 + t * de;
        const float e2 = e.LengthSquared();
        // At that moment the two ends have met, and there is no length to measure a position
        // along.
        if (e2 <= b2_epsilon) continue;
        const float s = b2Dot(r0 + t * dr, e) / e2;
        // Outside 0 to 1 the particle crosses the segment's line beyond one of its ends, which the
        // barrier does not stop.
        if (!(s >= 0.0f && s <= 1.0f)) continue;
        // The velocity is mixed from the two ends by the place of the crossing, so at the middle
        // it is their mean. The ends themselves get nothing back.
        m_velocities[c] = va + s * (vb - va);
      }
    }
  }
}

void PhysicsParticleSystem::PushOutOfFixtures() {
  const float mass = ParticleMass();
  // A push out of one fixture may lead into another, as in a corner, so a second pass goes over
  // the contacts again.
  for (int pass = 0; pass < 2; ++pass) {
    for (const BodyContact& c : m_bodyContacts) {
      const auto i = static_cast<size_t>(c.index);
      if (!Moves(c.index)) continue;
      float distance = 0.0f;
      b2Vec2 normal;
      // The distance stored in the contact dates from before the particles moved, so it is
      // measured anew.
      if (!ParticleFixtureDistance(c.fixture, c.child, m_positions[i], &distance, &normal)) continue;
      if (distance >= m_radius) continue;
      // Puts the particle exactly one radius from the surface, whether it was too near or already
      // inside.
      m_positions[i] += (m_radius - distance) * normal;
      b2Body* body = c.fixture->GetBody();
      const b2Vec2 vb = body->GetLinearVelocityFromWorldPoint(m_positions[i]);
      const float vn = b2Dot(m_velocities[i] - vb, normal);
      // Velocity still heading into the fixture would bring the particle back next step. One
      // already leaving keeps its speed.
      if (vn < 0.0f) {
        const b2Vec2 dv = (-vn) * normal;
        m_velocities[i] += dv;
        if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-mass * dv, m_positions[i], true);
      }
    }
  }
}

void PhysicsParticleSystem::Step(float dt) {
  ++m_steps;
  // Removal comes first because it renumbers particles; from here to the end of the step the
  // indexes held by contacts and proxies stay good.
  RemoveZombies();
  // Marked particles go even when no time passes. The negated test also stops on a step that is
  // not a number.
  if (m_count == 0 || !(dt > 0.0f)) return;
  const auto n = static_cast<size_t>(m_count);
  const b2Vec2 gravity = (dt * m_gravityScale) * (m_world != nullptr ? m_world->GetGravity() : b2Vec2(0.0f, 0.0f));
  // No particle crosses more than a diameter a step. The velocities made
  // since the last step (new particles, a group's spin) are held to that
  // before the solvers see them: a huge one would overflow in the sums
  // between particles and hand not-a-number impulses to the bodies.
  const float limit = Diameter() / dt;
  const float limit2 = limit * limit;
  for (size_t i = 0; i < n; ++i) {
    b2Vec2& v = m_velocities[i];
    // A velocity that is not finite cannot be scaled down, so it restarts from zero. Walls are
    // stopped here too and skip gravity.
    if ((m_flags[i] & kParticleWall) != 0 || !std::isfinite(v.x) || !std::isfinite(v.y)) {
      v.SetZero();
      if ((m_flags[i] & kParticleWall) != 0) continue;
    }
    // If the square overflows to infinity the comparison fails and the velocity is still scaled
    // down.
    if (!(v.LengthSquared() <= limit2)) {
      // Scaled down first: the square of a huge component overflows.
      const b2Vec2 u = (1.0f / std::max(std::fabs(v.x), std::fabs(v.y))) * v;
      v = (limit / u.Length()) * u;
    }
    v += gravity;
  }
  // The order matters: the body contacts use the grid built by the particle contacts, and the
  // weights summed next need both lists.
  FindContacts(&m_contacts);
  FindBodyContacts();
  m_weights.assign(n, 0.0f);
  for (const ParticleContact& c : m_contacts) {
    m_weights[static_cast<size_t>(c.a)] += c.weight;
    m_weights[static_cast<size_t>(c.b)] += c.weight;
  }
  for (const BodyContact& c : m_bodyContacts) {
    // Fixtures count towards crowding like neighbours do, so particles pressed against a wall
    // build up pressure there.
    if (c.distance < m_radius) m_weights[static_cast<size_t>(c.index)] += std::min(1.0f, 1.0f - c.distance / m_radius);
  }
  SolveBehaviours(dt);
  SolvePressure(dt);
  SolveDampingAndViscosity();
  SolveSprings(dt);
  SolveElastic(dt);
  SolveBodyContacts(dt);
  // Gravity and the solvers may have taken a velocity past the limit or made it invalid, so it is
  // checked again before anything moves.
  for (size_t i = 0; i < n; ++i) {
    b2Vec2& v = m_velocities[i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) v.SetZero();
    const float v2 = v.LengthSquared();
    if (v2 > limit2) v *= limit / std::sqrt(v2);
    if ((m_flags[i] & kParticleWall) != 0) v.SetZero();
  }
  // The barriers come after the limit, since their search relies on it, and straight before the
  // move, so no solver can undo the velocity they set.
  SolveBarriers(dt);
  // Rigid groups move as one; the others by their velocities.
  for (size_t i = 0; i < n; ++i) {
    const int32_t g = m_groupOf[i];
    if (g >= 0 && (m_groups[static_cast<size_t>(g)]->m_flags & kParticleGroupRigid) != 0) continue;
    // Particles of rigid groups are skipped here because SolveRigid sets their positions; doing
    // both would move them twice.
    m_positions[i] += dt * m_velocities[i];
  }
  SolveRigid(dt);
  // Comes last so that it works on the final positions, rigid groups included.
  PushOutOfFixtures();
}
