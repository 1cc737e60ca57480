// The world's debug drawer: the library draws shapes, joints, boxes, pairs
// and centres of mass through the engine's primitives, in pixels.
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "physics/physics_world.h"

namespace {

// Turns the physics library's debug callbacks into the engine's line, ellipse and triangle calls.
// CPhysicsWorld::DrawDebug maps script bits to library bits and runs the library's pass, which
// calls back into the CPhysicsDebugDraw methods. They multiply metres by 1 / m_pixelToMetreScale
// to get pixels, and take their alpha from the current draw state. The draw colour is state shared
// with the rest of the engine, so a method that sets it also puts it back.
uint32_t Byte(float c) {
  // With a factor of 256, 0.5 gives 128 and 1.0 gives 256, which the clamp brings down to 255.
  // Negative components become 0.
  const int32_t v = static_cast<int32_t>(c * 256.0f);
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The draw colour is the library's colour with the current draw alpha for
// the duration of one call.
class ColourScope {
 public:
  // The old colour is saved by the initialiser before the body replaces it. The OR works because
  // Physics_ColourToInt leaves the top byte zero.
  explicit ColourScope(const b2Color& colour) : previous_(GR_Draw_GetColour()) {
    GR_Draw_SetColour(Physics_ColourToInt(colour) | AlphaByte());
  }
  ~ColourScope() { GR_Draw_SetColour((previous_ & 0xFFFFFFu) | AlphaByte()); }
  ColourScope(const ColourScope&) = delete;
  ColourScope& operator=(const ColourScope&) = delete;
  static uint32_t AlphaByte() { return static_cast<uint32_t>(GR_Draw_GetAlphaByte() & 0xFF) << 24; }

 private:
  uint32_t previous_;
};

}  // namespace

// Red goes in the low byte and blue in the third: (1, 0.5, 0) gives 0x0080FF.
uint32_t Physics_ColourToInt(const b2Color& colour) {
  return Byte(colour.r) | (Byte(colour.g) << 8) | (Byte(colour.b) << 16);
}

void CPhysicsDebugDraw::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
  if (count <= 0) return;
  ColourScope scope(colour);
  const float k = 1.0f / m_pWorld->m_pixelToMetreScale;
  for (int32 i = 0; i < count; ++i) {
    const b2Vec2 a = v[i];
    // The modulo closes the outline: with 4 points, i = 3 joins v[3] to v[0].
    const b2Vec2 b = v[(i + 1) % count];
    GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
  }
}

void CPhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
  if (count < 3) return;
  ColourScope scope(colour);
  const float k = 1.0f / m_pWorld->m_pixelToMetreScale;
  const uint32_t word = GR_Draw_GetColour();
  const float z = Graphics::DrawDepth();
  // A fan from v[0] needs count - 2 triangles, so 5 corners reserve 9 vertices. The loop below
  // must write exactly that many.
  auto* out = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(4, Graphics::WhiteTexture(), 24, 3 * (count - 2)));
  if (out == nullptr) return;
  auto put = [&](b2Vec2 p) {
    *out++ = Vertex24{0.0f, 0.0f, word, p.x * k + 1.0f, p.y * k + 1.0f, z};
  };
  for (int32 i = 1; i + 1 < count; ++i) {
    put(v[0]);
    put(v[i]);
    put(v[i + 1]);
  }
}

void CPhysicsDebugDraw::DrawCircle(const b2Vec2& c, float r, const b2Color& colour) {
  ColourScope scope(colour);
  const float k = 1.0f / m_pWorld->m_pixelToMetreScale;
  const uint32_t word = GR_Draw_GetColour();
  GR_Draw_Ellipse((c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k, word, word, true);
}

void CPhysicsDebugDraw::DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color& colour) {
  ColourScope scope(colour);
  const float k = 1.0f / m_pWorld->m_pixelToMetreScale;
  const uint32_t word = GR_Draw_GetColour();
  GR_Draw_Ellipse((c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k, word, word, false);
}

void CPhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
  ColourScope scope(colour);
  const float k = 1.0f / m_pWorld->m_pixelToMetreScale;
  GR_Draw_Line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

void CPhysicsDebugDraw::DrawTransform(const b2Transform& xf) {
  const float k = 1.0f / m_pWorld->m_pixelToMetreScale;
  const uint32_t previous = GR_Draw_GetColour();
  const b2Vec2 p = xf.p;
  // The axes are 0.4 metres long, which is 4 pixels at a scale of 0.1. The x axis is drawn in red
  // and the y axis in blue.
  const b2Vec2 x_end = p + 0.4f * xf.q.GetXAxis();
  const b2Vec2 y_end = p + 0.4f * xf.q.GetYAxis();
  GR_Draw_SetColour(0xFFu | ColourScope::AlphaByte());
  GR_Draw_Line(p.x * k, p.y * k, x_end.x * k, x_end.y * k);
  GR_Draw_SetColour(0xFF0000u | ColourScope::AlphaByte());
  GR_Draw_Line(p.x * k, p.y * k, y_end.x * k, y_end.y * k);
  GR_Draw_SetColour((previous & 0xFFFFFFu) | ColourScope::AlphaByte());
}

void CPhysicsDebugDraw::DrawPoint(const b2Vec2&, float, const b2Color&) {}

void CPhysicsDebugDraw::DrawParticles(const b2Vec2* centres, float radius, const uint32_t* colours,
                                      int32_t count) {
  if (centres == nullptr || count <= 0) return;
  const float k = 1.0f / m_pWorld->m_pixelToMetreScale;
  const uint32_t previous = GR_Draw_GetColour();
  for (int32_t i = 0; i < count; ++i) {
    // Without a colour array the particles are white. A particle's own top byte is dropped in
    // favour of the draw alpha.
    const uint32_t word = (colours != nullptr ? colours[i] & 0xFFFFFFu : 0xFFFFFFu) | ColourScope::AlphaByte();
    const b2Vec2 c = centres[i];
    GR_Draw_Ellipse((c.x - radius) * k, (c.y - radius) * k, (c.x + radius) * k, (c.y + radius) * k, word, word,
                    true);
  }
  GR_Draw_SetColour(previous);
}

void CPhysicsWorld::DrawDebug(uint32_t script_flags) {
  uint32_t flags = 0;
  // The bits are mapped one by one because the two orders differ: script bit 0x04 is the centre of
  // mass, while the library uses that value for boxes. Script bits not listed here are ignored.
  if (script_flags & 0x01u) flags |= b2Draw::e_shapeBit;
  if (script_flags & 0x02u) flags |= b2Draw::e_jointBit;
  if (script_flags & 0x04u) flags |= b2Draw::e_centerOfMassBit;
  if (script_flags & 0x08u) flags |= b2Draw::e_aabbBit;
  if (script_flags & 0x40u) flags |= b2Draw::e_pairBit;
  m_pDebugDraw->SetFlags(flags);
  if (flags != 0) m_pWorld->DebugDraw();
  m_pDebugDraw->SetFlags(0);
}
