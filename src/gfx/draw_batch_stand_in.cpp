// stand-in: see draw_batch_stand_in.h.
#include "gfx/draw_batch_stand_in.h"

#include <cstring>

namespace {

constexpr int32_t kWhiteTextureId = 0x7FFF0001;

struct DrawBatchState {
  std::vector<DrawBatchRequest> requests;
  uint32_t colour = 0xFFFFFFFFu;
  float depth = 0.0f;
};
DrawBatchState g_batch;

}  // namespace

// The upper limits bound one request to 1048576 x 256 = 268435456 bytes, and a refused request
// leaves the list as it was.
void* Graphics::AllocVerts(int32_t primitive_type, int32_t texture, int32_t vertex_size, int32_t count) {
  if (count < 1 || vertex_size < 1 || count > kDrawBatchMaxVertices || vertex_size > 256) return nullptr;
  // With 64 requests kept, the oldest is dropped before the new one is added, so the list stays at
  // kDrawBatchKept or below.
  if (g_batch.requests.size() >= kDrawBatchKept) g_batch.requests.erase(g_batch.requests.begin());
  DrawBatchRequest request;
  request.primitive_type = primitive_type;
  request.texture = texture;
  request.vertex_size = vertex_size;
  request.count = count;
  request.bytes.assign(static_cast<size_t>(count) * static_cast<size_t>(vertex_size), 0);
  g_batch.requests.push_back(std::move(request));
  // Points into the kept request itself, so what the caller writes here is what
  // DrawBatch_Vertices16 and DrawBatch_Vertices24 read back. It is valid until that request is
  // dropped or DrawBatch_Reset runs.
  return g_batch.requests.back().bytes.data();
}

int32_t GR_WhiteTexture() { return kWhiteTextureId; }
uint32_t GR_DrawColour() { return g_batch.colour; }
void GR_SetDrawColour(uint32_t colour) { g_batch.colour = colour; }
float GR_DrawDepth() { return g_batch.depth; }
void GR_SetDrawDepth(float depth) { g_batch.depth = depth; }

const std::vector<DrawBatchRequest>& DrawBatch_Requests() { return g_batch.requests; }

std::vector<DrawVertex16> DrawBatch_Vertices16(const DrawBatchRequest& request) {
  std::vector<DrawVertex16> out;
  // A request of another vertex size gives an empty list. With the size matched, count x 16 is
  // exactly the length AllocVerts gave bytes.
  if (request.vertex_size != static_cast<int32_t>(sizeof(DrawVertex16))) return out;
  out.resize(static_cast<size_t>(request.count));
  std::memcpy(out.data(), request.bytes.data(), out.size() * sizeof(DrawVertex16));
  return out;
}

std::vector<DrawVertex24> DrawBatch_Vertices24(const DrawBatchRequest& request) {
  std::vector<DrawVertex24> out;
  if (request.vertex_size != static_cast<int32_t>(sizeof(DrawVertex24))) return out;
  out.resize(static_cast<size_t>(request.count));
  std::memcpy(out.data(), request.bytes.data(), out.size() * sizeof(DrawVertex24));
  return out;
}

void DrawBatch_Reset() { g_batch = DrawBatchState{}; }
