// Fixture definitions (the table, shapes and points) and their binding to
// instances: the body made by the first binding, the library fixtures of
// each binding, the world's collision categories and the overlap test.
#include <cmath>
#include <unordered_map>

#include <box2d/b2_distance.h>

#include "physics/physics_world.h"
#include "value/error.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"

namespace {

// Keeps fixture records by id and turns them into library bodies and shapes. A record is created,
// given a shape and perhaps points, and then bound to instances by CPhysicsWorld::BindFixture.
// Binding first picks the object's collision category, then checks the values with the library's
// own tests, and only then creates or changes a body, so a refused binding leaves the instance's
// body as it was. The category table belongs to the world and its values are copied into bindings,
// which is why RefilterAll has to push changes out again.
constexpr float kPi = 3.1415927f;

struct FixtureTable {
  std::unordered_map<int32_t, std::unique_ptr<CPhysicsFixture>> records;
  // Ids count upwards and Delete does not give them back, so the id of a deleted fixture finds
  // nothing until the table is reset.
  int32_t nextId = 1;
};

FixtureTable& Fixtures() {
  // A function-local static is built on first use, so the table is ready whatever order other
  // globals are initialised in.
  static FixtureTable table;
  return table;
}

bool Finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

const char* ObjectNameOf(const CInstance* instance) {
  const CObjectDef* object = instance->m_pObject;
  return object != nullptr && object->m_pName != nullptr ? object->m_pName : "<undefined>";
}

// The library's polygon construction refuses (by assertion) a point set
// whose hull, after welding points closer than half the linear slop, has
// fewer than 3 vertices, a degenerate edge or no area. The same tests.
bool PolygonBuildable(const std::vector<b2Vec2>& points) {
  const int32_t count = static_cast<int32_t>(points.size());
  // This test must come first: ps below has just b2_maxPolygonVertices slots.
  if (count < 3 || count > b2_maxPolygonVertices) return false;
  b2Vec2 ps[b2_maxPolygonVertices];
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    const b2Vec2 v = points[static_cast<size_t>(i)];
    if (!Finite(v)) return false;
    bool unique = true;
    // A point is compared with the points already kept, so of two points at the same place the
    // first stays and the second is dropped.
    for (int32_t j = 0; j < n; ++j) {
      if (b2DistanceSquared(v, ps[j]) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop)) {
        unique = false;
        break;
      }
    }
    if (unique) ps[n++] = v;
  }
  if (n < 3) return false;
  // The hull walk needs a start that is certainly on the hull: the rightmost point, and the lowest
  // y among equals. For (0,0), (1,0), (1,1), (0,1) that is index 1.
  int32_t i0 = 0;
  float x0 = ps[0].x;
  for (int32_t i = 1; i < n; ++i) {
    const float x = ps[i].x;
    if (x > x0 || (x == x0 && ps[i].y < ps[i0].y)) {
      i0 = i;
      x0 = x;
    }
  }
  int32_t hull[b2_maxPolygonVertices + 1];
  int32_t m = 0;
  int32_t ih = i0;
  for (;;) {
    // A hull cannot have more vertices than there are points. This ends a walk that rounding keeps
    // from returning to i0, and it keeps the write to hull in bounds.
    if (m > n) return false;
    hull[m] = ih;
    int32_t ie = 0;
    for (int32_t j = 1; j < n; ++j) {
      // The candidate starts at index 0, which may be the current vertex itself. Its difference
      // vector would be zero and every cross product with it zero, so the next point replaces it.
      if (ie == ih) {
        ie = j;
        continue;
      }
      const b2Vec2 r = ps[ie] - ps[hull[m]];
      const b2Vec2 v = ps[j] - ps[hull[m]];
      const float c = b2Cross(r, v);
      // A negative cross product puts j on the clockwise side of the candidate, so j is the better
      // next vertex. From (1,0) in the unit square, candidate (0,0) and j (1,1) give -1, and (1,1)
      // takes over.
      if (c < 0.0f) ie = j;
      // Among points on one line the farthest wins, which leaves out the points in the middle of a
      // straight side.
      if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
    }
    ++m;
    ih = ie;
    if (ie == i0) break;
  }
  if (m < 3) return false;
  float area = 0.0f;
  const b2Vec2 s = ps[hull[0]];
  for (int32_t i = 0; i < m; ++i) {
    const b2Vec2 e = ps[hull[(i + 1) % m]] - ps[hull[i]];
    if (e.LengthSquared() <= b2_epsilon * b2_epsilon) return false;
    const b2Vec2 e1 = ps[hull[i]] - s;
    const b2Vec2 e2 = ps[hull[(i + 1) % m]] - s;
    // The area is summed as triangles from the first hull vertex. The unit square adds 0, 0.5, 0.5
    // and 0, which makes 1.
    area += 0.5f * b2Cross(e1, e2);
  }
  return area > b2_epsilon;
}

// The comparison is strict, so a segment exactly as long as the linear slop is refused too.
bool SegmentBuildable(b2Vec2 a, b2Vec2 b) {
  return Finite(a) && Finite(b) && b2DistanceSquared(a, b) > b2_linearSlop * b2_linearSlop;
}

// The shapes of a binding, moved by o: one shape, or one edge per chain
// segment. False (reported) when the library would refuse them.
bool BuildShapes(const CPhysicsFixture& f, b2Vec2 o, std::vector<b2EdgeShape>* edges, b2CircleShape* circle,
                 b2PolygonShape* polygon, const b2Shape** single) {
  *single = nullptr;
  // Circles, boxes and polygons come back through single. Edges and chains leave it null and fill
  // edges instead, and BindFixture tells the two cases apart by that null.
  switch (f.m_shape) {
    case PhysicsShape::kCircle:
      // A radius of 0 passes, while a negative, infinite or NaN radius is refused.
      if (!Physics_AssertHandler(std::isfinite(f.m_radius) && f.m_radius >= 0.0f && Finite(o),
                                 "b2IsValid(radius) && radius >= 0.0f")) {
        return false;
      }
      circle->m_radius = f.m_radius;
      circle->m_p = o;
      *single = circle;
      return true;
    case PhysicsShape::kBox: {
      const b2Vec2 h = f.m_halfSize;
      // Testing the corners also catches a flat box: with h.x at 0 they weld into two points, and
      // PolygonBuildable refuses fewer than 3.
      const std::vector<b2Vec2> corners = {b2Vec2(-h.x, -h.y) + o, b2Vec2(h.x, -h.y) + o, b2Vec2(h.x, h.y) + o,
                                           b2Vec2(-h.x, h.y) + o};
      if (!Physics_AssertHandler(PolygonBuildable(corners), "area > b2_epsilon")) return false;
      polygon->SetAsBox(h.x, h.y, o, 0.0f);
      *single = polygon;
      return true;
    }
    case PhysicsShape::kPolygon: {
      // The offset is added to a copy, because the record can be bound again and must not drift
      // with each binding.
      std::vector<b2Vec2> moved = f.m_points;
      for (b2Vec2& p : moved) p += o;
      if (!Physics_AssertHandler(PolygonBuildable(moved), "3 <= count && count <= 8")) return false;
      polygon->Set(moved.data(), static_cast<int32>(moved.size()));
      *single = polygon;
      return true;
    }
    case PhysicsShape::kEdge: {
      if (f.m_points.size() < 2) return false;
      const b2Vec2 a = f.m_points[0] + o;
      const b2Vec2 b = f.m_points[1] + o;
      if (!Physics_AssertHandler(SegmentBuildable(a, b), "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop")) {
        return false;
      }
      edges->resize(1);
      (*edges)[0].SetTwoSided(a, b);
      return true;
    }
    case PhysicsShape::kChain: {
      const size_t n = f.m_points.size();
      // Four points make 3 segments in an open chain and 4 in a loop. A loop of two points gets 0
      // segments and is refused below.
      const size_t segments = f.m_loop ? (n >= 3 ? n : 0) : (n >= 2 ? n - 1 : 0);
      if (!Physics_AssertHandler(segments > 0, "count >= 2")) return false;
      edges->resize(segments);
      for (size_t i = 0; i < segments; ++i) {
        const b2Vec2 a = f.m_points[i] + o;
        // The modulo matters for a loop, whose last segment returns to point 0. In an open chain i
        // stops at n - 2, so i + 1 stays in range.
        const b2Vec2 b = f.m_points[(i + 1) % n] + o;
        if (!Physics_AssertHandler(SegmentBuildable(a, b),
                                   "b2DistanceSquared(vertices[i-1], vertices[i]) > b2_linearSlop * b2_linearSlop")) {
          return false;
        }
        (*edges)[i].SetTwoSided(a, b);
      }
      return true;
    }
    case PhysicsShape::kNone:
      break;
  }
  return false;
}

// A positive angle turns x towards y: (1, 0) turned by 90 degrees becomes (0, 1). A zero vector is
// returned unchanged, without rounding.
b2Vec2 Rotate(b2Vec2 v, float angle) {
  if (v.x == 0.0f && v.y == 0.0f) return v;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return b2Vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}

}  // namespace

bool Physics_PolygonBuildable(const std::vector<b2Vec2>& points) { return PolygonBuildable(points); }

// Foresees whether the library's mass reset would succeed for a dynamic body with these parts.
// Null shapes and zero densities add nothing, and a list in which nothing counts is accepted,
// because an inertia of 0 skips the last test.
bool Physics_MassDataSound(const std::vector<std::pair<const b2Shape*, float>>& parts) {
  // The sums in the order and with the operations of the library's mass
  // reset, so that its assertion can be foreseen.
  float mass = 0.0f;
  float inertia = 0.0f;
  b2Vec2 centre(0.0f, 0.0f);
  for (const auto& [shape, density] : parts) {
    if (shape == nullptr || density == 0.0f) continue;
    b2MassData data;
    shape->ComputeMass(&data, density);
    mass += data.mass;
    centre += data.mass * data.center;
    inertia += data.I;
  }
  if (!std::isfinite(mass) || !std::isfinite(inertia) || !Finite(centre)) return false;
  // Up to here centre is a sum weighted by mass; the division makes it the centre of mass.
  if (mass > 0.0f) centre *= 1.0f / mass;
  if (inertia > 0.0f) {
    // The summed inertia is about the body's origin, so mass times squared distance is taken off
    // to get it about the centre. With mass 1, own inertia 0.5 and a centre 10 away, 100.5 - 100
    // leaves 0.5. At 10000 away the 0.5 is lost in float rounding, the result is 0 and the shape
    // is refused.
    const float about_centre = inertia - mass * b2Dot(centre, centre);
    // Written as a negated comparison so that NaN fails as well.
    if (!(about_centre > 0.0f) || !std::isfinite(about_centre)) return false;
  }
  return true;
}

namespace {

// The shapes of a dynamic body after one more shape of the given density:
// the new fixture comes first, as the library puts it first in the list.
std::vector<std::pair<const b2Shape*, float>> BodyParts(const b2Body* body, const b2Shape* added, float density) {
  std::vector<std::pair<const b2Shape*, float>> parts;
  parts.emplace_back(added, density);
  if (body != nullptr) {
    for (const b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
      parts.emplace_back(f->GetShape(), f->GetDensity());
    }
  }
  return parts;
}

// A refused shape is reported as the library's mass assertion.
bool MassSound(const b2Body* body, const b2Shape* added, float density) {
  // An edge or chain binding passes null here. Edge shapes have no mass, so they cannot upset the
  // body's mass data.
  if (added == nullptr) return true;
  return Physics_AssertHandler(Physics_MassDataSound(BodyParts(body, added, density)), "m_I > 0.0f");
}

}  // namespace

// ---- Table --------------------------------------------------------------------------

CPhysicsFixture* CPhysicsFixture::Create() {
  FixtureTable& table = Fixtures();
  auto record = std::make_unique<CPhysicsFixture>();
  record->m_id = table.nextId++;
  CPhysicsFixture* f = record.get();
  table.records[f->m_id] = std::move(record);
  return f;
}

CPhysicsFixture* CPhysicsFixture::Find(int32_t id) {
  FixtureTable& table = Fixtures();
  auto it = table.records.find(id);
  return it == table.records.end() ? nullptr : it->second.get();
}

// Bodies that were already bound are not touched: BindFixture copies the settings, and the library
// clones the shape. The result is false for an unknown id.
bool CPhysicsFixture::Delete(int32_t id) { return Fixtures().records.erase(id) != 0; }

// Numbering restarts at 1, so an id kept from before the reset may later name a different fixture.
void Physics_ResetFixtures() {
  Fixtures().records.clear();
  Fixtures().nextId = 1;
}

// ---- Shapes -------------------------------------------------------------------------

void CPhysicsFixture::SetCircleShape(float radius) {
  m_points.clear();
  m_pointCapacity = 0;
  m_shape = PhysicsShape::kCircle;
  m_radius = radius;
}

void CPhysicsFixture::SetBoxShape(float half_width, float half_height) {
  m_points.clear();
  m_pointCapacity = 0;
  m_shape = PhysicsShape::kBox;
  m_halfSize = b2Vec2(half_width, half_height);
}

// Both ends are given at once, and AddPoint refuses to extend an edge.
void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
  m_shape = PhysicsShape::kEdge;
  m_points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
  m_pointCapacity = 2;
}

// The polygon starts empty and is filled through AddPoint. Calling this again discards the points
// added so far.
void CPhysicsFixture::SetPolygonShape() {
  m_shape = PhysicsShape::kPolygon;
  m_points.clear();
  m_points.reserve(kMaxPolygonPoints);
  m_pointCapacity = kMaxPolygonPoints;
}

void CPhysicsFixture::SetChainShape(bool loop) {
  m_shape = PhysicsShape::kChain;
  m_loop = loop;
  m_points.clear();
  m_points.reserve(8);
  m_pointCapacity = 8;
}

// Adds a point to a polygon or chain, in the units the shape is stored in. Circles, boxes and
// edges return false without an error from here, so the caller has to report that.
bool CPhysicsFixture::AddPoint(float x, float y) {
  switch (m_shape) {
    case PhysicsShape::kNone:
      Error_Raise("physics_fixture_add_point called without shape having been set");
      return false;
    case PhysicsShape::kPolygon: {
      if (static_cast<int32_t>(m_points.size()) >= kMaxPolygonPoints) return false;
      m_points.emplace_back(x, y);
      const int32_t n = static_cast<int32_t>(m_points.size());
      // One or two points have no turning direction yet, so the convexity test starts with the
      // third.
      if (n < 3) return true;
      for (int32_t i = 0; i < n; ++i) {
        const b2Vec2 p0 = m_points[static_cast<size_t>(i)];
        const b2Vec2 e = m_points[static_cast<size_t>((i + 1) % n)] - p0;
        for (int32_t j = 0; j < n; ++j) {
          if (j == i || j == (i + 1) % n) continue;
          const b2Vec2 d = m_points[static_cast<size_t>(j)] - p0;
          // Every other point must lie on the same side of each edge. After (0,0) and (1,0),
          // adding (1,1) gives +1 and passes; the reverse order (0,0), (1,1), (1,0) gives -1 and
          // is refused. The small tolerance lets points on a straight line through, and the
          // negated form refuses NaN.
          if (!(e.x * d.y - e.y * d.x > -0.00001f)) {
            Error_Raise("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_id);
            return false;
          }
        }
      }
      return true;
    }
    case PhysicsShape::kChain:
      if (static_cast<int32_t>(m_points.size()) >= m_pointCapacity) {
        // Room grows by half when it runs out: 8, then 12, then 18. A chain has no upper limit
        // here.
        m_pointCapacity = static_cast<int32_t>(m_points.size()) * 3 / 2;
        m_points.reserve(static_cast<size_t>(m_pointCapacity));
      }
      m_points.emplace_back(x, y);
      return true;
    case PhysicsShape::kCircle:
    case PhysicsShape::kBox:
    case PhysicsShape::kEdge:
      return false;
  }
  return false;
}

// ---- Categories ---------------------------------------------------------------------

namespace {

// The others of the pairs that involve object o, in list order (the pair
// list holds (larger << 32) | smaller).
void OthersOf(int32_t o, std::vector<int32_t>* others) {
  others->clear();
  for (uint64_t pair : CollisionPairs()) {
    // Objects 5 and 3 are stored as (5 << 32) | 3, so a is 3 and b is 5. An object paired with
    // itself matches the first test and is listed once.
    const int32_t a = static_cast<int32_t>(pair & 0xFFFFFFFFu);
    const int32_t b = static_cast<int32_t>(pair >> 32);
    int32_t other = -1;
    if (a == o) {
      other = b;
    } else if (b == o) {
      other = a;
    } else {
      continue;
    }
    // The value -1 marks a free slot in the category table, so it must not get into the list as a
    // partner.
    if (other != -1) others->push_back(other);
  }
}

}  // namespace

// Returns the slot that holds the object, or -1. The index must not be -1 itself, since that would
// match a free slot.
int32_t CPhysicsWorld::FindCategory(int32_t object_index) const {
  for (int32_t i = 0; i < kCategorySlots; ++i) {
    if (m_categories[i].object == object_index) return i;
  }
  return -1;
}

// Finds or claims the slot whose category and mask the object collides with, and returns -1 when
// it is in no collision pair. A child can share the slot of an ancestor, which saves slots because
// each category takes up one bit. A call can change the masks of other slots too, so bindings made
// earlier may hold old copies until RefilterAll runs.
int32_t CPhysicsWorld::GetCollisionCategory(int32_t object_index) {
  std::vector<int32_t> others;
  OthersOf(object_index, &others);
  if (others.empty()) return -1;
  const size_t n = others.size();
  int32_t o = object_index;
  std::vector<int32_t> parent_others;
  // The guard ends the climb if the parent links form a cycle.
  for (int32_t guard = 0; guard < 100000; ++guard) {
    const CObjectDef* def = Object_FindByIndex(o);
    if (def == nullptr || def->m_parentIndex < 0 || Object_FindByIndex(def->m_parentIndex) == nullptr) break;
    OthersOf(def->m_parentIndex, &parent_others);
    // The climb goes on while the parent has as many partners as the object asked for. The numbers
    // are compared, not the partners themselves.
    if (parent_others.size() != n) break;
    o = def->m_parentIndex;
  }
  int32_t slot = FindCategory(o);
  if (slot < 0) {
    for (int32_t i = 0; i < kCategorySlots; ++i) {
      if (m_categories[i].object == -1) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      Error_Raise(
          "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
          "overheads where possible.",
          Object_GetName(o) != nullptr ? Object_GetName(o) : "<undefined>");
      return -1;
    }
    m_categories[slot].object = o;
    // Each slot owns one bit, so slot 3 gets category 8 and a mask can name several slots at once.
    m_categories[slot].category = 1u << slot;
    m_categories[slot].mask = 0;
  }
  PhysicsCategory& chosen = m_categories[slot];
  for (int32_t other : others) {
    for (PhysicsCategory& c : m_categories) {
      // A partner without a slot is passed over; the link can still be made from its side when it
      // is given one.
      if (c.object != other || c.object == -1) continue;
      // The link is made both ways. If slots 0 and 2 collide, slot 0 gains mask bit 4 and slot 2
      // gains mask bit 1.
      chosen.mask |= c.category;
      c.mask |= chosen.category;
    }
  }
  return slot;
}

// Copies the current categories and masks into the bindings of every body that has an instance and
// a slot. The bindings hold copies, so a change in the table has no effect on them before this.
void CPhysicsWorld::RefilterAll() {
  for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr; body = body->GetNext()) {
    CInstance* instance = Physics_BodyInstance(body);
    if (instance == nullptr || instance->m_pPhysicsObject == nullptr) continue;
    const int32_t slot = instance->m_pPhysicsObject->m_categorySlot;
    if (slot < 0 || slot >= kCategorySlots) continue;
    for (auto& [id, binding] : instance->m_pPhysicsObject->m_bindings) {
      binding->filter.category = m_categories[slot].category;
      binding->filter.mask = m_categories[slot].mask;
      // Refilter comes after both fields are set, because it makes the library look at the
      // fixture's contacts again.
      for (b2Fixture* fixture : binding->fixtures) fixture->Refilter();
    }
  }
}

// ---- Binding ------------------------------------------------------------------------

int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* fixture, CInstance* instance, float xo, float yo,
                                   bool keep_offset) {
  if (fixture == nullptr || instance == nullptr) return -1;
  if (fixture->m_shape == PhysicsShape::kPolygon && fixture->m_points.size() < 3) {
    Error_Raise("Too few vertices in polygon shape fixture for %s", ObjectNameOf(instance));
    return -1;
  }
  if (fixture->m_shape == PhysicsShape::kNone) {
    Error_Raise("No fixture shape data present for %s\n", ObjectNameOf(instance));
    return -1;
  }
  // The library does not allow bodies or fixtures to be created during a step, so a bind from
  // inside one is refused.
  if (!Physics_AssertHandler(!IsLocked(), "m_world->IsLocked() == false")) return -1;
  // This may claim a slot and widen other masks. With no slot the binding gets category 0 and mask
  // 0.
  const int32_t slot = GetCollisionCategory(instance->m_objectIndex);
  auto binding = std::make_unique<PhysicsBinding>();
  binding->filter = fixture->m_filter;
  binding->filter.category = slot >= 0 ? m_categories[slot].category : 0;
  binding->filter.mask = slot >= 0 ? m_categories[slot].mask : 0;

  // Density is decisive: a fixture marked kinematic with a density above 0 still makes a dynamic
  // body. The kinematic mark counts when the density is 0, and without it the body is static.
  const b2BodyType kind = fixture->m_density > 0.0f ? b2_dynamicBody
                          : fixture->m_kinematic    ? b2_kinematicBody
                                                    : b2_staticBody;
  // The sign is turned round between image_angle and the body's angle: 90 degrees becomes about
  // -1.571 radians.
  const float g = -instance->image_angle * kPi / 180.0f;
  const float s = m_pixelToMetreScale;
  CPhysicsObject* object = instance->m_pPhysicsObject;

  b2FixtureDef def;
  def.friction = fixture->m_friction;
  def.restitution = fixture->m_restitution;
  def.density = fixture->m_density;
  def.isSensor = fixture->m_sensor;
  // The pointer stays good after the binding is handed to AddBinding, since moving a unique_ptr
  // does not move the object it owns.
  def.userData.pointer = reinterpret_cast<uintptr_t>(binding.get());
  if (!Physics_AssertHandler(std::isfinite(def.friction) && std::isfinite(def.restitution) &&
                                 std::isfinite(def.density) && def.density >= 0.0f,
                             "def->density >= 0.0f")) {
    return -1;
  }

  std::vector<b2EdgeShape> edges;
  b2CircleShape circle;
  b2PolygonShape polygon;
  const b2Shape* single = nullptr;
  b2Body* body = nullptr;
  bool created = false;
  if (object != nullptr && object->m_pBody != nullptr) {
    body = object->m_pBody;
    const b2Vec2 o = Rotate(b2Vec2(xo * s, yo * s), g);
    if (!BuildShapes(*fixture, o, &edges, &circle, &polygon, &single)) return -1;
    // A body that has lost its fixtures takes its type from the new one. Otherwise it keeps its
    // type, so a dense fixture added to a static body leaves it static.
    const b2BodyType type = body->GetFixtureList() == nullptr ? kind : body->GetType();
    if (type == b2_dynamicBody && !MassSound(body, single, def.density)) return -1;
    // The type changes after the checks, so a refused shape leaves the body alone.
    if (body->GetFixtureList() == nullptr) body->SetType(kind);
  } else {
    // The offset can move the body or the shape. For x 100, xo 10, angle 0 and scale 0.1,
    // keep_offset puts the body at 9 with its shape at the origin; otherwise the body is at 10 and
    // its shape is shifted by 1.
    const b2Vec2 offset = keep_offset ? Rotate(b2Vec2(xo, yo), g) : b2Vec2(0.0f, 0.0f);
    b2BodyDef bd;
    bd.type = kind;
    bd.angle = g;
    bd.position = b2Vec2((instance->x - offset.x) * s, (instance->y - offset.y) * s);
    bd.linearDamping = fixture->m_linearDamping;
    bd.angularDamping = fixture->m_angularDamping;
    bd.allowSleep = true;
    bd.awake = fixture->m_awake;
    bd.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    if (!Physics_AssertHandler(Finite(bd.position), "bd->position.IsValid()") ||
        !Physics_AssertHandler(std::isfinite(bd.angle), "b2IsValid(bd->angle)") ||
        !Physics_AssertHandler(std::isfinite(bd.linearDamping) && bd.linearDamping >= 0.0f,
                               "b2IsValid(bd->linearDamping) && bd->linearDamping >= 0.0f") ||
        !Physics_AssertHandler(std::isfinite(bd.angularDamping) && bd.angularDamping >= 0.0f,
                               "b2IsValid(bd->angularDamping) && bd->angularDamping >= 0.0f")) {
      return -1;
    }
    const b2Vec2 o = keep_offset ? b2Vec2(0.0f, 0.0f) : Rotate(b2Vec2(xo * s, yo * s), g);
    if (!BuildShapes(*fixture, o, &edges, &circle, &polygon, &single)) return -1;
    if (kind == b2_dynamicBody && !MassSound(nullptr, single, def.density)) return -1;
    body = m_pWorld->CreateBody(&bd);
    created = true;
    object = new CPhysicsObject(this, body);
    if (keep_offset) {
      object->m_offsetX = xo;
      object->m_offsetY = yo;
    }
    // The previous position starts at the present one, so a first comparison finds no movement.
    object->m_previousX = body->GetPosition().x;
    object->m_previousY = body->GetPosition().y;
    // RefilterAll below reads this slot, so it has to be set before then.
    object->m_categorySlot = slot;
    instance->m_pPhysicsObject = object;
  }
  if (single != nullptr) {
    // The shape is a local variable; this works because CreateFixture makes its own clone.
    def.shape = single;

    binding->fixtures.push_back(body->CreateFixture(&def));
  } else {
    // All segments of a chain belong to the same binding, so one id covers the whole chain.
    for (const b2EdgeShape& edge : edges) {
      def.shape = &edge;
      binding->fixtures.push_back(body->CreateFixture(&def));
    }
  }
  const int32_t id = object->AddBinding(std::move(binding));
  // Claiming a category may have changed the masks of objects bound earlier, so the bindings in
  // the world are brought up to date when a new body appears.
  if (created) RefilterAll();
  return id;
}

// ---- Overlap ------------------------------------------------------------------------

bool CPhysicsWorld::TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const {
  // Tests the first instance as if it stood at x, y and angle, in metres and radians, without
  // moving its body. The other stays where its body is. False also covers a missing instance or
  // body.
  if (instance == nullptr || other == nullptr || instance->m_pPhysicsObject == nullptr ||
      other->m_pPhysicsObject == nullptr) {
    return false;
  }
  if (!Physics_AssertHandler(std::isfinite(x) && std::isfinite(y) && std::isfinite(angle), "b2IsValid(x)")) {
    return false;
  }
  const b2Body* a = instance->m_pPhysicsObject->m_pBody;
  const b2Body* b = other->m_pPhysicsObject->m_pBody;
  if (a == nullptr || b == nullptr) return false;
  b2Transform ta;
  ta.Set(b2Vec2(x, y), angle);
  for (const b2Fixture* fa = a->GetFixtureList(); fa != nullptr; fa = fa->GetNext()) {
    for (const b2Fixture* fb = b->GetFixtureList(); fb != nullptr; fb = fb->GetNext()) {
      b2DistanceInput input;
      // Child 0 is enough because the shapes made by BindFixture have a single child: a chain is
      // stored as separate edges.
      input.proxyA.Set(fa->GetShape(), 0);
      input.proxyB.Set(fb->GetShape(), 0);
      input.transformA = ta;
      input.transformB = b->GetTransform();
      // With radii included, circles count with their full size rather than as points.
      input.useRadii = true;
      b2SimplexCache cache;
      cache.count = 0;
      b2DistanceOutput output;
      b2Distance(&output, &cache, &input);
      // The limit is about 0.0000012, so shapes that just touch count as overlapping.
      if (output.distance < 10.0f * b2_epsilon) return true;
    }
  }
  return false;
}
