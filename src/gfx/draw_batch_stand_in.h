// The renderer's vertex batch as the world's drawing uses it: space for
// vertices of one primitive with one texture (Graphics::AllocVerts), the
// 1 x 1 white texture of untextured primitives, and the current draw colour
// and drawing depth that 2-D primitives take.
//
// stand-in: the renderer and its drawing built-ins are not built yet. The
// batch keeps every request it is given (primitive, texture, vertex size,
// count and the vertex bytes the caller wrote) instead of drawing it, so
// tests can read what would have been drawn; the draw colour and depth are
// plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Primitive types of the vertex batch.
constexpr int32_t kPrimitiveLineStrip = 3;
constexpr int32_t kPrimitiveTriangleList = 4;

// The 16-byte vertex of untextured 2-D lines: position, depth, colour.
struct DrawVertex16 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  uint32_t colour = 0;
};
static_assert(sizeof(DrawVertex16) == 16);

// The 24-byte vertex of textured 2-D primitives: position, depth, colour,
// texture coordinates.
struct DrawVertex24 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  uint32_t colour = 0;
  float u = 0.0f;
  float v = 0.0f;
};
static_assert(sizeof(DrawVertex24) == 24);

namespace Graphics {
// Room for `count` vertices of `vertex_size` bytes; null for a count below 1,
// more than kDrawBatchMaxVertices vertices, or a size outside 1 .. 256.
void* AllocVerts(int32_t primitive_type, int32_t texture, int32_t vertex_size, int32_t count);
}  // namespace Graphics

constexpr int32_t kDrawBatchMaxVertices = 1 << 20;

// The white texture's id (no texture table exists yet: a fixed id).
int32_t GR_WhiteTexture();
// The current draw colour with alpha (0xAABBGGRR; opaque white at start).
uint32_t GR_DrawColour();
void GR_SetDrawColour(uint32_t colour);
// The current drawing depth.
float GR_DrawDepth();
void GR_SetDrawDepth(float depth);

// What the batch was given, oldest first (at most kDrawBatchKept requests;
// the oldest go first).
struct DrawBatchRequest {
  int32_t primitive_type = 0;
  int32_t texture = 0;
  int32_t vertex_size = 0;
  int32_t count = 0;
  std::vector<uint8_t> bytes;  // count x vertex_size
};
constexpr size_t kDrawBatchKept = 64;
const std::vector<DrawBatchRequest>& DrawBatch_Requests();
// The vertices of a request made with 16-byte vertices.
std::vector<DrawVertex16> DrawBatch_Vertices16(const DrawBatchRequest& request);
// The vertices of a request made with 24-byte vertices.
std::vector<DrawVertex24> DrawBatch_Vertices24(const DrawBatchRequest& request);
// Forgets the requests; colour and depth back to their start values.
void DrawBatch_Reset();
