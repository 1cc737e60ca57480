// The world's soft-body particle operations: particles and regions, the
// pending group definition and the group slots, statistics, data export and
// particle drawing with a sprite frame. Arguments come in pixels and
// degrees and are converted here; numbers that would break the solver are
// refused and the old value kept.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "physics/physics_world.h"
#include "sprite/sprite.h"
#include "value/buffer.h"

namespace {

constexpr float kPi = 3.1415927f;

bool Finite(float v) { return std::isfinite(v); }

// The red byte sits lowest in the packed colour, then green, then blue. Alpha is scaled by 255 and
// cut to a whole number, so 0.5 gives 127. The wide clamp keeps the float within what int32_t can
// hold, since converting a larger float is undefined; a non-finite alpha becomes 0.
ParticleColour ColourOf(int32_t colour, float alpha) {
  ParticleColour c;
  c.r = static_cast<uint8_t>(colour & 0xFF);
  c.g = static_cast<uint8_t>((colour >> 8) & 0xFF);
  c.b = static_cast<uint8_t>((colour >> 16) & 0xFF);
  const float a = alpha * 255.0f;
  c.a = static_cast<uint8_t>(static_cast<int32_t>(std::isfinite(a) ? std::clamp(a, -2.0e9f, 2.0e9f) : 0.0f));
  return c;
}

// The library's polygon construction refuses (by assertion) fewer than 3
// points or a hull without area: the same test on the scaled points.
bool PolygonFrom(const b2Vec2* points, int32_t count, b2PolygonShape* out) {
  if (count < 3) return false;
  // Points past the library's vertex limit are ignored. The cap comes before the copy, so the test
  // and Set see the same points.
  count = std::min(count, static_cast<int32_t>(b2_maxPolygonVertices));
  std::vector<b2Vec2> v(points, points + count);
  if (!Physics_PolygonBuildable(v)) return false;
  out->Set(v.data(), count);
  return true;
}

}  // namespace

// ---- Particles ----------------------------------------------------------------------

int32_t CPhysicsWorld::CreateParticle(uint32_t flags, float x, float y, float vx, float vy, int32_t colour,
                                      float alpha, int32_t category) {
  // A locked world returns 0 here, while refused values return -1 further down.
  if (IsLocked()) return 0;
  const float s = m_pixelToMetreScale;
  PhysicsParticleDef def;
  def.flags = flags;
  def.position.Set(x * s, y * s);
  def.velocity.Set(vx * s, vy * s);
  // The scaled numbers are tested, not the arguments, so a product that overflows is caught as
  // well. Nothing has been handed to the particle system at this point.
  if (!Physics_AssertHandler(Finite(def.position.x) && Finite(def.position.y) && Finite(def.velocity.x) &&
                                 Finite(def.velocity.y),
                             "def.position.IsValid() && def.velocity.IsValid()")) {
    return -1;
  }
  def.colour = ColourOf(colour, alpha);
  def.category = category;
  return m_pParticles->CreateParticle(def);
}

// Sets the zombie bit and leaves the particle in the arrays, so Count and the other particles'
// indices do not change during this call. An index out of range is ignored.
void CPhysicsWorld::DeleteParticle(int32_t index) {
  if (index < 0 || index >= m_pParticles->Count()) return;
  m_pParticles->m_flags[static_cast<size_t>(index)] |= kParticleZombie;
}

// Replaces the whole flag word rather than adding bits, so bits to be kept must be passed in
// again. That includes a kParticleZombie mark set earlier by DeleteParticle.
void CPhysicsWorld::SetParticleFlags(int32_t index, uint32_t flags) {
  if (index < 0 || index >= m_pParticles->Count()) return;
  m_pParticles->m_flags[static_cast<size_t>(index)] = flags;
}

// Category 0 stands for all particles, so particles whose own category is 0 cannot be picked out
// alone. As in SetParticleFlags, the old flags are replaced, not merged.
void CPhysicsWorld::SetParticleCategoryFlags(int32_t category, uint32_t flags) {
  PhysicsParticleSystem& ps = *m_pParticles;
  for (int32_t i = 0; i < ps.Count(); ++i) {
    if (category == 0 || ps.m_categories[static_cast<size_t>(i)] == category) ps.m_flags[static_cast<size_t>(i)] = flags;
  }
}

void CPhysicsWorld::DeleteParticlesInCircle(float x, float y, float radius) {
  if (IsLocked()) return;
  const float s = m_pixelToMetreScale;
  if (!Physics_AssertHandler(Finite(x * s) && Finite(y * s) && Finite(radius * s), "shape.IsValid()")) return;
  b2CircleShape circle;
  circle.m_radius = radius * s;
  // The circle is left centred on its own origin, and the transform carries it to the requested
  // point.
  b2Transform xf;
  xf.Set(b2Vec2(x * s, y * s), 0.0f);
  m_pParticles->DestroyInShape(circle, xf);
}

void CPhysicsWorld::DeleteParticlesInBox(float x, float y, float half_width, float half_height) {
  if (IsLocked()) return;
  const float s = m_pixelToMetreScale;
  const float hw = half_width * s;
  const float hh = half_height * s;
  // Zero is tested after scaling, because a tiny half size can underflow to 0 in metres. Negative
  // half sizes pass and are made positive below.
  if (!Physics_AssertHandler(Finite(x * s) && Finite(y * s) && Finite(hw) && Finite(hh) && hw != 0.0f && hh != 0.0f,
                             "shape.IsValid()")) {
    return;
  }
  b2PolygonShape box;
  // SetAsBox takes half extents, so half sizes of 10 and 5 pixels cover an area 20 by 10 pixels
  // around the centre.
  box.SetAsBox(std::fabs(hw), std::fabs(hh));
  b2Transform xf;
  xf.Set(b2Vec2(x * s, y * s), 0.0f);
  m_pParticles->DestroyInShape(box, xf);
}

void CPhysicsWorld::DeleteParticlesInPolygon(const float* points, int32_t count) {
  if (IsLocked()) return;
  const float s = m_pixelToMetreScale;
  // The cap must come before the copy, since v has a fixed size. The input is a flat list of x, y
  // pairs and count is in points, so a count of 3 reads points[0] to points[5].
  const int32_t n = std::min(count, static_cast<int32_t>(b2_maxPolygonVertices));
  b2Vec2 v[b2_maxPolygonVertices];
  for (int32_t i = 0; i < n; ++i) v[i].Set(points[2 * i] * s, points[2 * i + 1] * s);
  b2PolygonShape polygon;
  if (!Physics_AssertHandler(n >= 3 && PolygonFrom(v, n, &polygon), "3 <= count && count <= b2_maxPolygonVertices")) {
    return;
  }
  // The points are already world positions in metres, so the transform must not move them.
  b2Transform xf;
  xf.SetIdentity();
  m_pParticles->DestroyInShape(polygon, xf);
}

// ---- Groups -------------------------------------------------------------------------

void CPhysicsWorld::ParticleGroupBegin(uint32_t flags, uint32_t group_flags, float x, float y, float angle, float vx,
                                       float vy, float angular_velocity, int32_t colour, float alpha, float strength,
                                       int32_t category) {
  // Fills the pending definition that ParticleGroupEnd later turns into a group. The shape is
  // chosen by separate calls and is not reset here, so a shape chosen earlier stays selected until
  // another shape call replaces it.
  const float s = m_pixelToMetreScale;
  // Finite degrees whose radians overflow are refused like infinite ones:
  // the group's particles would be placed and moved by not-a-number.
  const float radians = -angle * kPi / 180.0f;
  // Unlike the angle, the angular velocity keeps its sign: an angle of 90 becomes about -1.571
  // radians, while 90 degrees per second becomes about 1.571.
  const float radians_per_second = angular_velocity * kPi / 180.0f;
  // Everything is tested before the first write, so a refused call leaves the earlier definition
  // whole instead of half replaced. Alpha is missing from the list because ColourOf turns a
  // non-finite alpha into 0.
  const float values[] = {x * s,    y * s,    angle,   vx * s, vy * s, angular_velocity, strength,
                          radians, radians_per_second};
  for (float v : values) {
    if (!Physics_AssertHandler(Finite(v), "groupDef.IsValid()")) return;
  }
  PhysicsParticleGroupDef& d = m_pendingGroup;
  d.flags = flags;
  d.groupFlags = group_flags;
  d.position.Set(x * s, y * s);
  d.angle = radians;
  d.linearVelocity.Set(vx * s, vy * s);
  d.angularVelocity = radians_per_second;
  d.colour = ColourOf(colour, alpha);
  d.strength = strength;
  d.destroyAutomatically = true;
  d.category = category;
}

// A negative radius is taken as its absolute value. A refused radius returns before any write, so
// the shape chosen earlier stays pending.
void CPhysicsWorld::ParticleGroupCircle(float radius) {
  const float r = std::fabs(radius * m_pixelToMetreScale);
  if (!Physics_AssertHandler(Finite(r), "m_radius is finite")) return;
  // Starting from a fresh circle means nothing but the new radius carries into the pending shape.
  m_pendingCircle = b2CircleShape();
  m_pendingCircle.m_radius = r;
  m_pendingShapeKind = PendingShape::kCircle;
}

void CPhysicsWorld::ParticleGroupBox(float half_width, float half_height) {
  if (half_width == 0.0f) half_width = 1.0f;
  if (half_height == 0.0f) half_height = 1.0f;
  const float hw = std::fabs(half_width * m_pixelToMetreScale);
  const float hh = std::fabs(half_height * m_pixelToMetreScale);
  if (!Physics_AssertHandler(Finite(hw) && Finite(hh) && hw > 0.0f && hh > 0.0f, "hx > 0 && hy > 0")) return;
  m_pendingBox.SetAsBox(hw, hh);
  m_pendingShapeKind = PendingShape::kBox;
}

// Starts an empty polygon. This has to come before ParticleGroupAddPoint, which ignores points
// while another shape kind is pending.
void CPhysicsWorld::ParticleGroupPolygon() {
  m_pendingPoints.clear();
  m_pendingShapeKind = PendingShape::kPolygon;
}

// Points are scaled as they are stored, so PolygonFrom later receives metres. Once
// b2_maxPolygonVertices points are held, further ones are dropped without a report; whether the
// points form a usable polygon is not tested until ParticleGroupEnd.
void CPhysicsWorld::ParticleGroupAddPoint(float x, float y) {
  if (m_pendingShapeKind != PendingShape::kPolygon ||
      m_pendingPoints.size() >= static_cast<size_t>(b2_maxPolygonVertices)) {
    return;
  }
  const b2Vec2 p(x * m_pixelToMetreScale, y * m_pixelToMetreScale);
  if (!Physics_AssertHandler(Finite(p.x) && Finite(p.y), "p.IsValid()")) return;
  m_pendingPoints.push_back(p);
}

// Returns the lowest empty slot, so the ids of joined or deleted groups are used again. The slot
// is not reserved: the caller must store a group in it, or the next call can return the same one.
int32_t CPhysicsWorld::AllocGroupSlot() {
  for (size_t i = 0; i < m_groupSlots.size(); ++i) {
    if (m_groupSlots[i] == nullptr) return static_cast<int32_t>(i);
  }
  const size_t n = m_groupSlots.size();
  // Grows by about half, with the added 3 making it work from empty: 0, 1, 3, 6, 10 slots. The old
  // size n is the first of the new empty slots.
  m_groupSlots.resize((n * 3 + 3) / 2, nullptr);
  return static_cast<int32_t>(n);
}

int32_t CPhysicsWorld::ParticleGroupEnd() {
  // Declared outside the switch because shape may point at it until CreateGroup has run.
  b2PolygonShape polygon;
  const b2Shape* shape = nullptr;
  switch (m_pendingShapeKind) {
    case PendingShape::kCircle:
      shape = &m_pendingCircle;
      break;
    case PendingShape::kBox:
      shape = &m_pendingBox;
      break;
    case PendingShape::kPolygon:
      if (!Physics_AssertHandler(PolygonFrom(m_pendingPoints.data(), static_cast<int32_t>(m_pendingPoints.size()),
                                             &polygon),
                                 "3 <= count && count <= b2_maxPolygonVertices")) {
        return -1;
      }
      shape = &polygon;
      break;
    case PendingShape::kNone:
      break;
  }
  if (!Physics_AssertHandler(shape != nullptr, "groupDef.shape")) return -1;
  PhysicsParticleGroup* group = nullptr;
  // In a locked world no group is made and group stays null, so GetParticleGroup finds nothing
  // under the id returned.
  if (!IsLocked()) {
    // The shape pointer goes into a copy, so m_pendingGroup never keeps the address of the local
    // polygon, which is gone once this method returns. The pending definition itself is left as it
    // was and can be used for another group.
    PhysicsParticleGroupDef def = m_pendingGroup;
    def.shape = shape;
    group = m_pParticles->CreateGroup(def);
    if (group == nullptr) return -1;
  }
  const int32_t slot = AllocGroupSlot();
  m_groupSlots[static_cast<size_t>(slot)] = group;
  return slot;
}

// The common lookup for group ids. An id out of range and an id whose slot was emptied both give
// nullptr, so callers need a single test.
PhysicsParticleGroup* CPhysicsWorld::GetParticleGroup(int32_t id) const {
  if (id < 0 || id >= static_cast<int32_t>(m_groupSlots.size())) return nullptr;
  return m_groupSlots[static_cast<size_t>(id)];
}

// Group a keeps its id and b's slot is emptied, whether or not the lock let the join run. Joining
// a group to itself is refused, as it would empty the slot of the group that remains.
void CPhysicsWorld::JoinParticleGroups(int32_t a, int32_t b) {
  PhysicsParticleGroup* ga = GetParticleGroup(a);
  PhysicsParticleGroup* gb = GetParticleGroup(b);
  if (ga == nullptr || gb == nullptr || a == b) return;
  if (!IsLocked()) m_pParticles->JoinGroups(ga, gb);
  m_groupSlots[static_cast<size_t>(b)] = nullptr;
}

void CPhysicsWorld::DeleteParticleGroup(int32_t id) {
  PhysicsParticleGroup* g = GetParticleGroup(id);
  if (g == nullptr) return;
  if (!IsLocked()) {
    // The group's particles occupy one run of indices, with Last one past the end. They are marked
    // here and not removed, so indices hold still during the loop.
    for (int32_t i = g->First(); i < g->Last(); ++i) m_pParticles->m_flags[static_cast<size_t>(i)] |= kParticleZombie;
  }
  // This lets go of the id and frees the slot for AllocGroupSlot; the group object itself is not
  // deleted here.
  m_groupSlots[static_cast<size_t>(id)] = nullptr;
}

void CPhysicsWorld::SetParticleGroupFlags(int32_t id, uint32_t flags) {
  if (PhysicsParticleGroup* g = GetParticleGroup(id)) g->m_flags = flags;
}

// An unknown id gives 0, the same answer as a group with no flags set.
uint32_t CPhysicsWorld::GetParticleGroupFlags(int32_t id) const {
  const PhysicsParticleGroup* g = GetParticleGroup(id);
  return g != nullptr ? g->Flags() : 0;
}

int32_t CPhysicsWorld::GetParticleGroupCount(int32_t id) const {
  const PhysicsParticleGroup* g = GetParticleGroup(id);
  return g != nullptr ? g->Count() : 0;
}

// ---- Export -------------------------------------------------------------------------

void CPhysicsWorld::ExportParticleData(IBuffer* buffer, uint32_t data_flags, int32_t first, int32_t end) const {
  const PhysicsParticleSystem& ps = *m_pParticles;
  const int32_t count = ps.Count();
  // The range is half open: first 2 and end 5 export particles 2, 3 and 4. Equal first and end are
  // accepted and write nothing, but with no particles at all even 0 to 0 is refused.
  if (buffer == nullptr || first < 0 || first >= count || end < first || end > count) return;
  const size_t start = buffer->Tell();
  const float k = 1.0f / m_pixelToMetreScale;
  for (int32_t i = first; i < end; ++i) {
    const auto s = static_cast<size_t>(i);
    // Each particle is written as one record, with the chosen fields in bit order. All five bits
    // (0x1F) give seven numbers per particle: flags, x, y, velocity x and y, colour, category. A
    // reader must use the same data_flags to split them.
    if ((data_flags & 0x01) != 0) buffer->WriteNumber(BUFFER_TYPE_U32, ps.m_flags[s]);
    if ((data_flags & 0x02) != 0) {
      buffer->WriteNumber(BUFFER_TYPE_F32, ps.m_positions[s].x * k);
      buffer->WriteNumber(BUFFER_TYPE_F32, ps.m_positions[s].y * k);
    }
    if ((data_flags & 0x04) != 0) {
      buffer->WriteNumber(BUFFER_TYPE_F32, ps.m_velocities[s].x * k);
      buffer->WriteNumber(BUFFER_TYPE_F32, ps.m_velocities[s].y * k);
    }
    if ((data_flags & 0x08) != 0) {
      const ParticleColour& c = ps.m_colours[s];
      // Alpha is highest and blue lowest here, so opaque red exports as 0xFFFF0000. DrawParticles
      // packs red lowest, so the two words are not interchangeable.
      const uint32_t word = static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.r) << 16 |
                            static_cast<uint32_t>(c.g) << 8 | c.b;
      buffer->WriteNumber(BUFFER_TYPE_U32, word);
    }
    if ((data_flags & 0x10) != 0) buffer->WriteNumber(BUFFER_TYPE_S32, ps.m_categories[s]);
  }
  // Moves back to where the data begins, so the caller can read it without seeking.
  buffer->Seek(start);
}

// ---- Drawing ------------------------------------------------------------------------

namespace {

// What FrameOf finds for one frame: borrowed pointers to the table entry and the texture, and the
// edges of the source area as texture coordinates.
struct FrameQuad {
  TPE* tpe = nullptr;
  Texture* texture = nullptr;
  float uL = 0, vT = 0, uR = 0, vB = 0;
};

bool FrameOf(CSprite* sprite, int32_t image, FrameQuad* out) {
  if (sprite == nullptr || sprite->frameCount <= 0) return false;
  // The image number wraps in both directions. With 4 frames, 5 gives 1; -1 leaves a remainder of
  // -1 in C++, and adding 4 gives 3.
  int32_t frame = image % sprite->frameCount;
  if (frame < 0) frame += sprite->frameCount;
  TPE* tpe = sprite->FrameTPE(frame);
  if (tpe == nullptr) return false;
  Texture* t = GR_Texture_Get(tpe->texture, false, false, false, true);
  if (t == nullptr) return false;
  // A zero size would give a quad without area. The 1 is written into the shared table entry
  // itself, so it outlasts this draw.
  if (tpe->targetW == 0) tpe->targetW = 1;
  if (tpe->targetH == 0) tpe->targetH = 1;
  out->tpe = tpe;
  out->texture = t;
  // Source pixels times the size of one texel give a coordinate: srcX 64 with a texelWidth of
  // 1/256 is 0.25.
  out->uL = static_cast<float>(tpe->srcX) * t->texelWidth;
  out->vT = static_cast<float>(tpe->srcY) * t->texelHeight;
  out->uR = static_cast<float>(tpe->srcX + tpe->srcW) * t->texelWidth;
  out->vB = static_cast<float>(tpe->srcY + tpe->srcH) * t->texelHeight;
  return true;
}

// A particle with no flags passes any type_flags; one with flags needs at least one bit in common.
// Flags 0x6 pass against 0x2, flags 0x4 do not. Category 0 accepts all categories.
bool Drawn(const PhysicsParticleSystem& ps, size_t i, uint32_t type_flags, int32_t category) {
  const uint32_t f = ps.m_flags[i];
  return (f == 0 || (f & type_flags) != 0) && (category == 0 || ps.m_categories[i] == category);
}

// The particles drawn, six vertices each, in requests of at most 16,380
// vertices (2,730 particles) when all would need more than 16,384. A small
// system is counted first and asks once; a large one fills blocks as it
// goes and gives back what the last block did not use.
template <typename Corners>
void DrawQuads(const PhysicsParticleSystem& ps, uint32_t type_flags, int32_t category, const FrameQuad& q,
               Corners corners) {
  constexpr int32_t kWhole = 16384;
  // 2,730 times 6 is 16,380, the largest whole number of quads that fits in kWhole, so no quad is
  // split between requests.
  constexpr int32_t kBlock = 2730;
  const int32_t count = ps.Count();
  int32_t left = 0;
  if (count * 6 <= kWhole) {
    for (int32_t i = 0; i < count; ++i) left += Drawn(ps, static_cast<size_t>(i), type_flags, category) ? 1 : 0;
    if (left == 0) return;
  } else {
    left = count;  // at most; the unused tail is given back
  }
  const float z = Graphics::DrawDepth();
  int32_t i = 0;
  while (left > 0 && i < count) {
    // Since kWhole / 6 is also 2,730, this takes what is left up to one block: 6,000 particles
    // that all pass go out as 2,730, 2,730 and 540.
    const int32_t n = std::min(left <= kWhole / 6 ? left : kBlock, left);
    auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(4, q.texture->backend, 24, n * 6));
    if (v == nullptr) return;
    int32_t made = 0;
    // The block's bounds: inside the view, the renderer skips testing each
    // quad against the view's sides.
    float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    // The index i carries on from block to block, so skipped particles use no vertices and none is
    // visited twice.
    for (; made < n && i < count; ++i) {
      if (!Drawn(ps, static_cast<size_t>(i), type_flags, category)) continue;
      b2Vec2 c[4];
      uint32_t colour = 0;
      // The callback supplies the corners in the order top left, top right, bottom right, bottom
      // left, matching the texture coordinates below, and the packed colour.
      corners(static_cast<size_t>(i), c, &colour);
      for (const b2Vec2& p : c) {
        l = std::min(l, p.x);
        r = std::max(r, p.x);
        t = std::min(t, p.y);
        b = std::max(b, p.y);
      }
      // Two triangles make the quad, corners 0, 1, 2 and 2, 3, 0, sharing the diagonal between
      // corners 0 and 2.
      v[0] = Vertex24{q.uL, q.vT, colour, c[0].x, c[0].y, z};
      v[1] = Vertex24{q.uR, q.vT, colour, c[1].x, c[1].y, z};
      v[2] = Vertex24{q.uR, q.vB, colour, c[2].x, c[2].y, z};
      v[3] = v[2];
      v[4] = Vertex24{q.uL, q.vB, colour, c[3].x, c[3].y, z};
      v[5] = v[0];
      v += 6;
      ++made;
    }
    if (made < n) Graphics::UnallocVerts((n - made) * 6);
    // With nothing made the bounds are still the infinities they started from, so they must not be
    // passed on.
    if (made > 0) Graphics::MarkVertsInside(made * 6, l, t, r, b, z);
    left -= made;
    if (made < n) break;
  }
}

}  // namespace

void CPhysicsWorld::DrawParticles(uint32_t type_flags, int32_t category, CSprite* sprite, int32_t image) {
  FrameQuad q;
  if (!FrameOf(sprite, image, &q)) return;
  const PhysicsParticleSystem& ps = *m_pParticles;
  const float k = 1.0f / m_pixelToMetreScale;
  // The quad's top left is the particle's pixel position plus the frame's trim offset minus the
  // sprite's origin. At 0.1 metres per pixel, a particle at x = 2 metres is at pixel 20; with
  // targetX 0 and xoffset 8 its quad starts at 12.
  const float dx = static_cast<float>(q.tpe->targetX - sprite->xoffset);
  const float dy = static_cast<float>(q.tpe->targetY - sprite->yoffset);
  const float w = static_cast<float>(q.tpe->targetW);
  const float h = static_cast<float>(q.tpe->targetH);
  DrawQuads(ps, type_flags, category, q, [&](size_t i, b2Vec2* c, uint32_t* colour) {
    const float l = ps.m_positions[i].x * k + dx;
    const float t = ps.m_positions[i].y * k + dy;
    c[0].Set(l, t);
    c[1].Set(l + w, t);
    c[2].Set(l + w, t + h);
    c[3].Set(l, t + h);
    const ParticleColour& pc = ps.m_colours[i];
    *colour = static_cast<uint32_t>(pc.a) << 24 | static_cast<uint32_t>(pc.b) << 16 |
              static_cast<uint32_t>(pc.g) << 8 | pc.r;
  });
}

void CPhysicsWorld::DrawParticlesExt(uint32_t type_flags, int32_t category, CSprite* sprite, int32_t image,
                                     float xscale, float yscale, float angle, int32_t colour, float alpha) {
  FrameQuad q;
  if (!FrameOf(sprite, image, &q)) return;
  const PhysicsParticleSystem& ps = *m_pParticles;
  const float k = 1.0f / m_pixelToMetreScale;
  const float fa = alpha * 255.0f;
  // Unlike ColourOf, alpha is limited to 0 to 255 here, so 2.0 draws as fully opaque. A non-finite
  // alpha draws as 0.
  const int32_t a = std::isfinite(fa) ? static_cast<int32_t>(std::clamp(fa, 0.0f, 255.0f)) : 0;
  const uint32_t word = (static_cast<uint32_t>(colour) & 0xFFFFFFu) | static_cast<uint32_t>(a) << 24;
  // The corners are measured from the particle's position, so they are worked out once and shared
  // by the whole draw. A negative scale puts left beyond right and mirrors the frame; DrawQuads
  // finds its bounds by minimum and maximum, so they still hold.
  const float left = -static_cast<float>(sprite->xoffset - q.tpe->targetX) * xscale;
  const float right = left + static_cast<float>(q.tpe->targetW) * xscale;
  const float top = -static_cast<float>(sprite->yoffset - q.tpe->targetY) * yscale;
  const float bottom = top + static_cast<float>(q.tpe->targetH) * yscale;
  b2Vec2 offsets[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  if (std::fabs(angle) >= 0.001f) {
    const float cs = std::cos(angle);
    const float sn = std::sin(angle);
    // Turns each corner about the particle. With cs 0 and sn 1, (1, 0) goes to (0, -1). Both
    // results are computed from the old pair before Set stores either.
    for (b2Vec2& o : offsets) o.Set(o.x * cs + o.y * sn, -o.x * sn + o.y * cs);
  }
  DrawQuads(ps, type_flags, category, q, [&](size_t i, b2Vec2* c, uint32_t* out) {
    const b2Vec2 p = k * ps.m_positions[i];
    for (int j = 0; j < 4; ++j) c[j] = p + offsets[j];
    *out = word;
  });
}
