// Primitive drawing and the draw state every immediate-mode draw reads: the
// draw colour word (red in bits 0-7 up to alpha in 24-31), the draw alpha,
// the corner-id mode, the circle precision; points, lines, triangles,
// rectangles, ellipses, rounded rectangles, arrows, buttons, health bars,
// clears and the script's primitive builder. Everything ends in the back
// end's vertex batch (Graphics::AllocVerts) with the 16- or 24-byte layout;
// untextured shapes draw with the back end's white texture. The draw depth
// is the back end's (Graphics::DrawDepth).
#pragma once

#include <cmath>
#include <cstdint>

namespace Graphics {
struct BackendTexture;
}

struct Vertex16 {
  float x, y, z;
  uint32_t colour;
};
struct Vertex24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// Clamp to 0..1, times 255, truncated (NaN gives 0).
uint32_t GR_AlphaToByte(double alpha);

void GR_Draw_SetColour(uint32_t colour);
void GR_Draw_SetAlpha(double alpha);
uint32_t GR_Draw_GetColour();
float GR_Draw_GetAlpha();
int32_t GR_Draw_GetAlphaByte();
// Corner ids in quad colours (shader_enable_corner_id).
void GR_Draw_SetCornerIdMode(bool on);
bool GR_Draw_GetCornerIdMode();
uint32_t GR_Draw_MergeColour(uint32_t c1, uint32_t c2, double t);
namespace primitives_internal {
// The quad colour words (primitives.cpp owns them; read inline by
// GR_Draw_GetQuadColours). White is kept for the last alpha, plain and with
// corner ids, since nearly every sprite draws white; `other` is rebuilt per
// call for any other colour.
struct QuadColourState {
  bool corner_ids = false;
  float last_alpha = 1.0f;
  uint32_t plain[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t coded[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
  uint32_t other[4] = {};
};
extern QuadColourState g_quadColours;
const uint32_t* QuadColoursSlow(uint32_t colour, double alpha);
// The kept white words when the colour is white within 0.0001 of the kept
// alpha, else null.
inline const uint32_t* CachedWhite(uint32_t colour, double alpha) {
  const QuadColourState& q = g_quadColours;
  if ((colour & 0xFFFFFFu) == 0xFFFFFFu && !(std::fabs(alpha - static_cast<double>(q.last_alpha)) > 0.0001))
    return q.corner_ids ? q.coded : q.plain;
  return nullptr;
}
}  // namespace primitives_internal
// The four corner words of a quad (TL, TR, BR, BL); valid until the next call.
// Cached white is answered inline.
inline const uint32_t* GR_Draw_GetQuadColours(uint32_t colour, double alpha) {
  if (const uint32_t* c = primitives_internal::CachedWhite(colour, alpha)) [[likely]]
    return c;
  return primitives_internal::QuadColoursSlow(colour, alpha);
}

void GR_Draw_SetCirclePrecision(int32_t n);
int32_t GR_Draw_GetCirclePrecision();
// Entry i: cos and sin of 2 i pi / precision (0 .. precision).
float GR_Draw_CircleCos(int32_t i);
float GR_Draw_CircleSin(int32_t i);

void GR_Draw_Clear(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, double alpha);

void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(float x, float y, uint32_t colour);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                            uint32_t c3, bool outline);
void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, bool outline);
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_Circle(float x, float y, float r, bool outline);
void GR_Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float corner_w, float corner_h, bool outline);
void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float corner_w, float corner_h, uint32_t c1,
                             uint32_t c2, bool outline);
void GR_Draw_RoundRectGeneral(float x1, float y1, float x2, float y2, float corner_w, float corner_h,
                              uint32_t centre, uint32_t edge, bool outline);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up);
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t min_colour,
                       uint32_t mid_colour, uint32_t max_colour, int32_t direction, bool show_back,
                       bool show_border);

// The primitive builder (1001 vertices of the 24-byte layout).
constexpr int32_t kPrimitiveListSize = 1001;
void GR_Draw_PrimitiveBegin(int32_t kind);
// Begin with a page or texture: see primitives.cpp.
void GR_Draw_PrimitiveBeginTexture(int32_t kind, int64_t texture);
void GR_Draw_Vertex(float x, float y);
void GR_Draw_VertexColour(float x, float y, uint32_t colour, double alpha);
void GR_Draw_VertexTexture(float x, float y, float u, float v);
void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha);
void GR_Draw_MapTexCoord(float out[2], float u, float v);
void GR_Draw_PrimitiveEnd();
int32_t GR_Draw_PrimitiveCount();

// Back to the start values (tests, game end).
void Primitives_Reset();
