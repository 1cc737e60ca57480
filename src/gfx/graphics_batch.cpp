// The vertex batch: requests of equal type, texture and format are appended
// and drawn with one call from a ring of dynamic vertex buffers; fans become
// triangle lists on the CPU.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/console.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/render_front.h"
#include "gfx/render_states.h"
#include "gfx/vertex_formats.h"
#include "pal/gpu_gl.h"

namespace Graphics {
namespace {

constexpr const char* kBuilderFile = "Files/Graphics_API/DirectX11/VertexBuilderM";

// The ring; the append state is internal::g_batchAppend.
struct BatchRing {
  GPUVertexBuffer* head = nullptr;
  GPUVertexBuffer* current = nullptr;
  // The bytes of ring buffers the previous frame drew from.
  int64_t used_last_frame = 0;
};
BatchRing s_ring;
internal::BatchAppend& s_b = internal::g_batchAppend;

// The built-in pairs' shaders and layouts.
struct Builtins {
  pal::GpuShader vs[4];  // colour, textured, unlit 3D, lit 3D
  pal::GpuShader ps[2];  // colour, textured
  // The same without the alpha test and fog, where the device has them.
  pal::GpuShader plain_ps[2];
  pal::GpuInputLayout layout16, layout24, layout36;
  LayoutCache caches[4];
};
Builtins s_builtins;

const CompiledShader::InputEntry kColourInputs[] = {{1, 0}, {2, 0}};
const CompiledShader::InputEntry kTexturedInputs[] = {{1, 0}, {2, 0}, {4, 0}};
const CompiledShader::InputEntry k3DInputs[] = {{1, 0}, {3, 0}, {2, 0}, {4, 0}};

pal::GpuTopology Topology(int32_t type) {
  switch (type) {
    case 2: return pal::GpuTopology::kLineList;
    case 3: return pal::GpuTopology::kLineStrip;
    case 4: return pal::GpuTopology::kTriangleList;
    case 5: return pal::GpuTopology::kTriangleStrip;
    default: return pal::GpuTopology::kPointList;
  }
}

GPUVertexBuffer* TakeRingBuffer(int32_t bytes) {
  GPUVertexBuffer* cur = s_ring.current;
  if (cur != nullptr) {
    const int32_t stride = std::max(s_b.stats.stride, 1);
    cur->write_offset = (cur->write_offset + stride - 1) / stride * stride;
    if (cur->write_offset + bytes <= cur->size) return cur;
    // Search the whole ring once, from the buffer after the current one.
    GPUVertexBuffer* b = cur;
    for (int32_t i = 0; i < s_b.stats.ring_buffers; ++i) {
      b = b->next != nullptr ? b->next : s_ring.head;
      if (b->size >= bytes && b->last_use_frame + 1 <= s_b.stats.frame) {
        b->write_offset = 0;
        s_ring.current = b;
        return b;
      }
    }
  }
  auto* vb = new GPUVertexBuffer;
  CreateVertexBuffer(vb, s_b.stats.format, std::max(bytes, kRingBufferSize) / std::max(s_b.stats.stride, 1), 2);
  if (!vb->buffer) {
    delete vb;
    return nullptr;
  }
  if (s_ring.head == nullptr) {
    s_ring.head = vb;
  } else {
    GPUVertexBuffer* tail = s_ring.head;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = vb;
  }
  ++s_b.stats.ring_buffers;
  s_ring.current = vb;
  return vb;
}

}  // namespace

const BatchStats& Batch() { return s_b.stats; }

std::vector<const GPUVertexBuffer*> RingBuffers() {
  std::vector<const GPUVertexBuffer*> out;
  for (GPUVertexBuffer* b = s_ring.head; b != nullptr; b = b->next) out.push_back(b);
  return out;
}

int32_t FormatStride(uint32_t format) {
  if ((format & 0x1000000u) == 0) return static_cast<int32_t>(format);
  if (VertexFormat* f = VertexFormat_Find(format)) return f->stride;
  DebugOutputConsole.Output("Invalid vertex format: 0x%x\n", format);
  return 1;
}

namespace internal {
BatchAppend g_batchAppend;
}  // namespace internal

uint8_t* internal::AllocVertsSlow(int32_t type, BackendTexture* texture, uint32_t format, int32_t count) {
  BatchStats& st = s_b.stats;
  ++st.allocations;
  int32_t headroom = st.vertex_count;
  if (texture != s_b.texture || type != st.primitive_type || format != st.format || RenderStates().anyDirty != 0 ||
      s_b.no_append || st.vertex_count + count > st.capacity) {
    const int32_t old_count = st.vertex_count;
    Flush();
    st.primitive_type = type;
    s_b.texture = texture;
    st.format = format;
    st.stride = FormatStride(format);
    s_b.no_append = type == 3 || type == 5 || type == 6;
    headroom = old_count + count > st.capacity ? old_count : 0;
    if (headroom + count > kMaxBatchRun) headroom = 0;
    st.vertex_count = 0;
  }
  const int64_t needed = int64_t{st.stride} * (headroom + count);
  if (needed > st.memory_size) {
    int64_t size = 1;
    while (size < needed) size <<= 1;
    auto* grown = static_cast<uint8_t*>(std::realloc(s_b.memory, static_cast<size_t>(size)));
    if (grown == nullptr) return nullptr;
    s_b.memory = grown;
    st.memory_size = static_cast<int32_t>(size);
    st.capacity = static_cast<int32_t>(size / std::max(st.stride, 1));
  }
  s_b.room = st.stride > 0 ? static_cast<int32_t>(std::min<int64_t>(st.capacity, st.memory_size / st.stride))
                            : st.capacity;
  uint8_t* out = s_b.memory + static_cast<size_t>(st.stride) * st.vertex_count;
  st.vertex_count += count;
  return out;
}

void UnallocVerts(int32_t count) {
  s_b.stats.vertex_count = std::max(s_b.stats.vertex_count - count, 0);
  s_b.inside_vertices = std::min(s_b.inside_vertices, s_b.stats.vertex_count);
}

namespace {

// The world-view-projection transform the draws of the batch go through.
void CurrentWvp(Matrix* wvp) {
  const Matrix* m = internal::Matrices();
  Matrix_Multiply(wvp, m[3], m[1]);
}

// Whether the point lies inside the clip volume's sides under `wvp` (row
// vectors times the row-major matrix), with a margin of a millionth of w so
// that rounding cannot put a point on a side inside.
bool InsideClipSides(float px, float py, float pz, const float* wvp) {
  const float x = px * wvp[0] + py * wvp[4] + pz * wvp[8] + wvp[12];
  const float y = px * wvp[1] + py * wvp[5] + pz * wvp[9] + wvp[13];
  const float w = px * wvp[3] + py * wvp[7] + pz * wvp[11] + wvp[15];
  const float limit = w - std::fabs(w) * 1e-6f;
  return std::fabs(x) <= limit && std::fabs(y) <= limit && w > 0.0f;
}

}  // namespace

bool MarkVertsInside(int32_t count, float l, float t, float r, float b, float z) {
  BatchStats& st = s_b.stats;
  // Only a run that ends the batch and follows marked vertices (or starts
  // the batch) can be marked: the mark covers the batch from its start.
  if (count <= 0 || s_b.inside_vertices + count != st.vertex_count) return false;
  if (!(l <= r && t <= b)) return false;
  Matrix wvp;
  CurrentWvp(&wvp);
  if (s_b.inside_vertices > 0 && std::memcmp(wvp.m, s_b.inside_wvp, sizeof s_b.inside_wvp) != 0) return false;
  // The volume inside the sides is convex: a rectangle whose corners lie
  // inside lies inside whole.
  if (!(InsideClipSides(l, t, z, wvp.m) && InsideClipSides(r, t, z, wvp.m) && InsideClipSides(r, b, z, wvp.m) &&
        InsideClipSides(l, b, z, wvp.m))) {
    return false;
  }
  std::memcpy(s_b.inside_wvp, wvp.m, sizeof s_b.inside_wvp);
  s_b.inside_vertices += count;
  return true;
}

void Flush() {
  BatchStats& st = s_b.stats;
  if (st.primitive_type < 0) {
    RenderStates().Flush();
    return;
  }
  st.largest_batch = std::max(st.largest_batch, st.vertex_count);
  int32_t draw_type = st.primitive_type, draw_count = st.vertex_count;
  if (draw_type == 6) {
    draw_type = 4;
    draw_count = st.vertex_count >= 3 ? (st.vertex_count - 2) * 3 : 0;
  }
  const int32_t bytes = draw_count * st.stride;
  GPUVertexBuffer* vb = (HasDevice() && draw_count > 0) ? TakeRingBuffer(bytes) : nullptr;
  uint8_t* dst = nullptr;
  if (vb != nullptr) {
    dst = static_cast<uint8_t*>(GpuDevice()->MapBuffer(
        vb->buffer, vb->write_offset == 0 ? pal::GpuMap::kWriteDiscard : pal::GpuMap::kWriteNoOverwrite));
  }
  // A flush without a buffer or a mapping drops the batch.
  if (dst != nullptr) {
    vb->last_use_frame = st.frame;
    dst += vb->write_offset;
    if (st.primitive_type == 6) {
      const size_t s = static_cast<size_t>(st.stride);
      for (int32_t i = 1; i + 1 < st.vertex_count; ++i) {
        std::memcpy(dst, s_b.memory, s);
        std::memcpy(dst + s, s_b.memory + i * s, s);
        std::memcpy(dst + 2 * s, s_b.memory + (i + 1) * s, s);
        dst += 3 * s;
      }
    } else {
      std::memcpy(dst, s_b.memory, static_cast<size_t>(bytes));
    }
    GpuDevice()->UnmapBuffer(vb->buffer);
    internal::BindBaseTexture(s_b.texture);
    DrawBuffer(draw_type, draw_count, vb->write_offset, st.format, vb->buffer,
               st.primitive_type == 6 ? nullptr : s_b.memory);
    vb->write_offset += bytes;
  }
  st.vertices_this_frame += draw_count;
  ++st.batches_this_frame;
  st.primitive_type = -1;
  s_b.no_append = true;
  st.vertex_count = 0;
  s_b.inside_vertices = 0;
  RenderStates().Flush();
}

void EndBatchFrame() {
  BatchStats& st = s_b.stats;
  // The ring keeps at most kRingBudgetBytes of buffers from one frame to the
  // next: a frame that needed more (a huge draw) gives the rest back here.
  // Frames that steadily need more than the budget (this one and the one
  // before) keep what both needed, so the ring is not built anew every frame;
  // one frame's spike is still given back at its end.
  int64_t used = 0;
  for (GPUVertexBuffer* b = s_ring.head; b != nullptr; b = b->next)
    if (b->last_use_frame == st.frame) used += b->size;
  const int64_t limit = std::max(kRingBudgetBytes, std::min(used, s_ring.used_last_frame));
  s_ring.used_last_frame = used;
  int64_t kept = 0;
  GPUVertexBuffer* last_kept = nullptr;
  for (GPUVertexBuffer* b = s_ring.head; b != nullptr;) {
    if (last_kept == nullptr || kept + b->size <= limit) {
      kept += b->size;
      last_kept = b;
      b = b->next;
      continue;
    }
    GPUVertexBuffer* next = b->next;
    last_kept->next = next;
    if (s_ring.current == b) s_ring.current = last_kept;
    if (pal::GpuDevice* gpu = GpuDevice()) gpu->DestroyBuffer(b->buffer);
    delete b;
    --st.ring_buffers;
    b = next;
  }
  ++st.frame;
  st.primitive_type = -1;
  st.largest_frame = std::max(st.largest_frame, st.vertices_this_frame);
  st.vertex_count = 0;
  st.vertices_this_frame = 0;
  st.batches_this_frame = 0;
}

namespace {

// Whether the point lies inside the clip volume's sides under `wvp` (row
// vectors times the row-major matrix), its sides included.
inline bool OnOrInsideClipSides(const float* p, const float* wvp) {
  const float x = p[0] * wvp[0] + p[1] * wvp[4] + p[2] * wvp[8] + wvp[12];
  const float y = p[0] * wvp[1] + p[1] * wvp[5] + p[2] * wvp[9] + wvp[13];
  const float w = p[0] * wvp[3] + p[1] * wvp[7] + p[2] * wvp[11] + wvp[15];
  return x <= w && -x <= w && y <= w && -y <= w;
}

// Whether any of the quad's six vertices (the textured 24-byte layout: u, v,
// colour, x, y, z) lies outside the clip volume's sides under `wvp`.
bool QuadCrossesClipSides(const uint8_t* quad, const float* wvp) {
  for (int32_t k = 0; k < 6; ++k) {
    float p[3];
    std::memcpy(p, quad + k * 24 + 12, sizeof p);
    if (!OnOrInsideClipSides(p, wvp)) return true;
  }
  return false;
}

// Whether every one of the `count` textured vertices lies inside the clip
// volume's sides, decided for the whole run at once; false when it cannot
// be told that way (the caller then tests quad by quad). Under a transform
// without rotation, shear or perspective, clip x follows position x alone
// and clip y position y alone, each monotonically (rounding keeps the
// order), and w is constant: the smallest and largest positions then bound
// every vertex's clip coordinates, so testing those two corners with the
// per-vertex test gives the same answer as testing each vertex. Positions
// that are not finite would break that, so they send the run to the caller.
bool RunInsideClipSides(const uint8_t* vertices, int32_t count, const float* wvp) {
  if (count <= 0 || wvp[1] != 0.0f || wvp[4] != 0.0f || wvp[8] != 0.0f || wvp[9] != 0.0f || wvp[3] != 0.0f ||
      wvp[7] != 0.0f || wvp[11] != 0.0f) {
    return false;
  }
  if (count % 2 != 0) return false;
  float lo_x, hi_x, lo_y, hi_y;
  bool finite;
#if defined(__SSE2__)
  // Two vertices (48 bytes) at a time in three registers:
  // [u0 v0 c0 x0] [y0 z0 u1 v1] [c1 x1 y1 z1]. Every lane keeps its least
  // and most value and whether an exponent was all ones (only then does
  // adding one to the exponent carry into the sign bit); only the lanes of
  // positions are read at the end.
  const __m128i exponent = _mm_set1_epi32(0x7F800000), one = _mm_set1_epi32(0x00800000);
  __m128 lo_a = _mm_loadu_ps(reinterpret_cast<const float*>(vertices)), hi_a = lo_a;
  __m128 lo_b = _mm_loadu_ps(reinterpret_cast<const float*>(vertices + 16)), hi_b = lo_b;
  __m128 lo_c = _mm_loadu_ps(reinterpret_cast<const float*>(vertices + 32)), hi_c = lo_c;
  __m128i top_a = _mm_setzero_si128(), top_b = top_a, top_c = top_a;
  for (int32_t k = 0; k < count; k += 2) {
    const uint8_t* v = vertices + static_cast<size_t>(k) * 24;
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(v));
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(v + 16));
    const __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(v + 32));
    lo_a = _mm_min_ps(a, lo_a);
    hi_a = _mm_max_ps(a, hi_a);
    lo_b = _mm_min_ps(b, lo_b);
    hi_b = _mm_max_ps(b, hi_b);
    lo_c = _mm_min_ps(c, lo_c);
    hi_c = _mm_max_ps(c, hi_c);
    top_a = _mm_or_si128(top_a, _mm_add_epi32(_mm_and_si128(_mm_castps_si128(a), exponent), one));
    top_b = _mm_or_si128(top_b, _mm_add_epi32(_mm_and_si128(_mm_castps_si128(b), exponent), one));
    top_c = _mm_or_si128(top_c, _mm_add_epi32(_mm_and_si128(_mm_castps_si128(c), exponent), one));
  }
  float la[4], ha[4], lb[4], hb[4], lc[4], hc[4];
  uint32_t ta[4], tb[4], tc[4];
  _mm_storeu_ps(la, lo_a);
  _mm_storeu_ps(ha, hi_a);
  _mm_storeu_ps(lb, lo_b);
  _mm_storeu_ps(hb, hi_b);
  _mm_storeu_ps(lc, lo_c);
  _mm_storeu_ps(hc, hi_c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ta), top_a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tb), top_b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tc), top_c);
  // Positions: x0 in a[3], y0 and z0 in b[0], b[1]; x1, y1, z1 in c[1..3].
  finite = ((ta[3] | tb[0] | tb[1] | tc[1] | tc[2] | tc[3]) & 0x80000000u) == 0;
  lo_x = std::min(la[3], lc[1]);
  hi_x = std::max(ha[3], hc[1]);
  lo_y = std::min(lb[0], lc[2]);
  hi_y = std::max(hb[0], hc[2]);
#else
  // A coordinate is infinite or NaN when its exponent is all ones: only
  // then does adding one to the exponent carry into the sign bit.
  float p[3];
  std::memcpy(p, vertices + 12, sizeof p);
  lo_x = hi_x = p[0];
  lo_y = hi_y = p[1];
  uint32_t top = 0;
  for (int32_t k = 0; k < count; ++k) {
    std::memcpy(p, vertices + static_cast<size_t>(k) * 24 + 12, sizeof p);
    uint32_t bits[3];
    std::memcpy(bits, p, sizeof bits);
    for (uint32_t b : bits) top |= (b & 0x7F800000u) + 0x00800000u;
    lo_x = std::min(lo_x, p[0]);
    hi_x = std::max(hi_x, p[0]);
    lo_y = std::min(lo_y, p[1]);
    hi_y = std::max(hi_y, p[1]);
  }
  finite = (top & 0x80000000u) == 0;
#endif
  if (!finite) return false;
  float lo[3], hi[3];
  std::memcpy(lo, vertices + 12, sizeof lo);
  std::memcpy(hi, lo, sizeof hi);
  lo[0] = lo_x;
  hi[0] = hi_x;
  lo[1] = lo_y;
  hi[1] = hi_y;
  return OnOrInsideClipSides(lo, wvp) && OnOrInsideClipSides(hi, wvp);
}

}  // namespace

void DrawBuffer(int32_t type, int32_t count, int32_t offset, uint32_t format, pal::GpuBuffer buffer,
                const uint8_t* vertices) {
  if (!HasDevice()) return;
  pal::GpuDevice& gpu = *GpuDevice();
  const int32_t stride = FormatStride(format);
  pal::GpuInputLayout layout = s_builtins.layout36;
  pal::GpuShader vs = s_builtins.vs[0], ps = s_builtins.ps[0];
  bool builtin_constants = false;
  Shader* shader = Shader_Current();
  if (shader != nullptr) {
    if (CompiledShader* cs = GetCompiledShader(shader->native_index)) {
      for (CompiledShader::ConstantBuffer& cb : cs->buffers) {
        if (!cb.buffer) continue;
        if (cb.dirty) {
          gpu.UpdateBuffer(cb.buffer, 0, cb.cpu.data(), cb.cpu.size());
          cb.dirty = false;
        }
        gpu.SetConstantBuffer(cb.stage == 0 ? pal::GpuShaderStage::kVertex : pal::GpuShaderStage::kPixel,
                              static_cast<int32_t>(cb.slot), cb.buffer);
      }
      vs = cs->vertex_shader;
      ps = cs->pixel_shader;
      layout = GetInputLayout(format, &cs->layouts, cs->inputs.data(), static_cast<int32_t>(cs->inputs.size()),
                              cs->vertex_shader);
      DirtyWord() |= kDirtyBuiltinConstants;
    }
  } else {
    builtin_constants = true;
    const bool lit = DrawLighting();
    auto game = [&](int32_t vs_index, const CompiledShader::InputEntry* inputs, int32_t n, int32_t ps_index) {
      vs = s_builtins.vs[vs_index];
      ps = s_builtins.ps[ps_index];
      layout = GetInputLayout(format, &s_builtins.caches[vs_index], inputs, n, vs);
    };
    if (format == 16) {
      layout = s_builtins.layout16;
    } else if (format == 24) {
      layout = s_builtins.layout24;
      vs = s_builtins.vs[1];
      ps = s_builtins.ps[1];
    } else if (format == 36) {
      layout = s_builtins.layout36;
      vs = s_builtins.vs[lit ? 3 : 2];
      ps = s_builtins.ps[1];
    } else if ((format & 0x1000000u) != 0 && VertexFormat_Find(format) != nullptr) {
      const uint32_t mask = VertexFormat_Find(format)->usage_mask;
      if (mask == 6) {
        game(0, kColourInputs, 2, 0);
      } else if (mask == 22) {
        game(1, kTexturedInputs, 3, 1);
      } else if (mask == 30) {
        game(lit ? 3 : 2, k3DInputs, 4, 1);
      }
    }
  }
  if (!layout) {
    DebugOutputConsole.Output("Draw failed due to invalid input layout\n");
    return;
  }
  if (builtin_constants && !States().alpha_test && !States().fog) {
    for (int i = 0; i < 2; ++i)
      if (ps.id == s_builtins.ps[i].id && s_builtins.plain_ps[i]) ps = s_builtins.plain_ps[i];
  }
  gpu.SetVertexBuffer(buffer, static_cast<uint32_t>(stride), static_cast<uint32_t>(offset));
  gpu.SetInputLayout(layout);
  gpu.SetShaders(vs, ps);
  ApplyStates(builtin_constants);
  internal::BringBackApplicationTarget(TargetSlot(TargetLevel(), 0));
  if (vertices != nullptr && builtin_constants && format == 24 && type == 4 && count > 6 && count % 6 == 0) {
    // A software rasteriser sends a whole draw through its clipping stages
    // when any vertex lies past the clip volume's sides, and then draws its
    // screen-aligned rectangles as triangles. The sprites crossing the
    // target's edges go as draws of their own, in the same order: the same
    // triangles, so the same pixels.
    Matrix wvp;
    CurrentWvp(&wvp);
    // Vertices the caller showed inside (under this same transform) go whole.
    if (vertices == s_b.memory && s_b.inside_vertices == count &&
        std::memcmp(wvp.m, s_b.inside_wvp, sizeof s_b.inside_wvp) == 0) {
      gpu.Draw(Topology(type), static_cast<uint32_t>(count), 0);
      return;
    }
    if (RunInsideClipSides(vertices, count, wvp.m)) {
      gpu.Draw(Topology(type), static_cast<uint32_t>(count), 0);
      return;
    }
    uint32_t first = 0;
    bool crossing = QuadCrossesClipSides(vertices, wvp.m);
    for (int32_t q = 1; q <= count / 6; ++q) {
      const bool next = q < count / 6 && QuadCrossesClipSides(vertices + static_cast<size_t>(q) * 6 * 24, wvp.m);
      if (q < count / 6 && next == crossing) continue;
      gpu.Draw(Topology(type), static_cast<uint32_t>(q) * 6 - first, first);
      first = static_cast<uint32_t>(q) * 6;
      crossing = next;
    }
    return;
  }
  gpu.Draw(Topology(type), static_cast<uint32_t>(count), 0);
}

void DrawVertexBuffer(int32_t type, int32_t count, uint32_t format, BackendTexture* texture, GPUVertexBuffer* vb) {
  if (vb == nullptr) return;
  Flush();
  internal::BindBaseTexture(texture);
  DrawBuffer(type, count, 0, format, vb->buffer);
  ++s_b.stats.batches_this_frame;
}

bool CreateVertexBuffer(GPUVertexBuffer* vb, uint32_t format, int32_t vertex_count, uint32_t flags) {
  vb->format = format;
  vb->stride = FormatStride(format);
  vb->flags = flags;
  vb->size = vertex_count * vb->stride;
  if (HasDevice()) {
    vb->buffer = GpuDevice()->CreateBuffer(pal::GpuBufferKind::kVertex, static_cast<size_t>(std::max(vb->size, 0)),
                                           (flags & 2u) != 0);
    if (!vb->buffer) CheckHResult(pal::GpuResult::kOutOfMemory, "GR_D3D_Device->CreateBuffer", kBuilderFile, 0);
  }
  // Without a device, or when the device refused, there is no buffer.
  return static_cast<bool>(vb->buffer);
}

void UploadVertexBuffer(GPUVertexBuffer* vb, const void* data, size_t bytes) {
  if (vb == nullptr || !vb->buffer || !HasDevice()) return;
  GpuDevice()->UpdateBuffer(vb->buffer, 0, data, std::min(bytes, static_cast<size_t>(vb->size)));
}

void BuildInputElements(VertexFormat* format) {
  format->input_elements.clear();
  int32_t seen[16] = {};
  for (const VertexFormatElement& e : format->elements) {
    pal::GpuInputElement ie;
    ie.semantic = static_cast<pal::GpuSemantic>(e.usage);
    ie.semantic_index = static_cast<uint32_t>(seen[e.usage & 15]++);
    switch (e.type) {
      case 1: ie.type = pal::GpuVertexType::kFloat1; break;
      case 2: ie.type = pal::GpuVertexType::kFloat2; break;
      case 3: ie.type = pal::GpuVertexType::kFloat3; break;
      case 5: ie.type = pal::GpuVertexType::kUNorm4x8; break;
      case 6: ie.type = pal::GpuVertexType::kUInt4x8; break;
      default: ie.type = pal::GpuVertexType::kFloat4; break;
    }
    ie.offset = static_cast<uint32_t>(e.offset);
    format->input_elements.push_back(ie);
  }
}

void CreateBuiltinShaders() {
  ReleaseBuiltinShaders();
  if (!HasDevice()) return;
  pal::GpuDevice& gpu = *GpuDevice();
  const pal::GpuBuiltinShader vs_kinds[4] = {pal::GpuBuiltinShader::kColourVertex, pal::GpuBuiltinShader::kTexturedVertex,
                                             pal::GpuBuiltinShader::kUnlit3DVertex, pal::GpuBuiltinShader::kLit3DVertex};
  for (int i = 0; i < 4; ++i) {
    const pal::GpuCode code = gpu.BuiltinShaderCode(vs_kinds[i]);
    std::string error;
    s_builtins.vs[i] = gpu.CreateShader(pal::GpuShaderStage::kVertex, code.data, code.size, &error);
    if (!s_builtins.vs[i]) {
      DebugOutputConsole.Output("%s\n", error.c_str());
      CheckHResult(pal::GpuResult::kFail, "GR_D3D_Device->CreateVertexShader", kBuilderFile, 0);
    }
  }
  const pal::GpuBuiltinShader ps_kinds[2] = {pal::GpuBuiltinShader::kColourPixel, pal::GpuBuiltinShader::kTexturedPixel};
  for (int i = 0; i < 2; ++i) {
    const pal::GpuCode code = gpu.BuiltinShaderCode(ps_kinds[i]);
    std::string error;
    s_builtins.ps[i] = gpu.CreateShader(pal::GpuShaderStage::kPixel, code.data, code.size, &error);
    if (!s_builtins.ps[i]) {
      DebugOutputConsole.Output("%s\n", error.c_str());
      CheckHResult(pal::GpuResult::kFail, "GR_D3D_Device->CreatePixelShader", kBuilderFile, 0);
    }
  }
  if (gpu.Kind() == pal::GpuDeviceKind::kOpenGl) {
    for (int i = 0; i < 2; ++i) {
      const pal::GpuCode code = pal::GlPlainPixelShaderCode(ps_kinds[i]);
      s_builtins.plain_ps[i] = gpu.CreateShader(pal::GpuShaderStage::kPixel, code.data, code.size, nullptr);
    }
  }
  using S = pal::GpuSemantic;
  using T = pal::GpuVertexType;
  const pal::GpuInputElement e16[] = {{S::kPosition, 0, T::kFloat3, 0}, {S::kColour, 0, T::kUNorm4x8, 12}};
  const pal::GpuInputElement e24[] = {{S::kPosition, 0, T::kFloat3, 12}, {S::kColour, 0, T::kUNorm4x8, 8},
                                      {S::kTexCoord, 0, T::kFloat2, 0}};
  const pal::GpuInputElement e36[] = {{S::kPosition, 0, T::kFloat3, 0}, {S::kNormal, 0, T::kFloat3, 12},
                                      {S::kColour, 0, T::kUNorm4x8, 24}, {S::kTexCoord, 0, T::kFloat2, 28}};
  s_builtins.layout16 = gpu.CreateInputLayout(e16, 2, s_builtins.vs[0]);
  s_builtins.layout24 = gpu.CreateInputLayout(e24, 3, s_builtins.vs[1]);
  s_builtins.layout36 = gpu.CreateInputLayout(e36, 4, s_builtins.vs[2]);
  if (!s_builtins.layout16 || !s_builtins.layout24 || !s_builtins.layout36)
    CheckHResult(pal::GpuResult::kFail, "GR_D3D_Device->CreateInputLayout", kBuilderFile, 0);
}

void ReleaseBuiltinShaders() {
  pal::GpuDevice* gpu = GpuDevice();
  while (s_ring.head != nullptr) {
    GPUVertexBuffer* b = s_ring.head;
    s_ring.head = b->next;
    if (gpu != nullptr) gpu->DestroyBuffer(b->buffer);
    delete b;
  }
  s_ring.current = nullptr;
  s_b.stats.ring_buffers = 0;
  if (gpu != nullptr) {
    for (auto& s : s_builtins.vs) gpu->DestroyShader(s);
    for (auto& s : s_builtins.ps) gpu->DestroyShader(s);
    for (auto& s : s_builtins.plain_ps) gpu->DestroyShader(s);
    gpu->DestroyInputLayout(s_builtins.layout16);
    gpu->DestroyInputLayout(s_builtins.layout24);
    gpu->DestroyInputLayout(s_builtins.layout36);
    for (auto& c : s_builtins.caches)
      for (auto& e : c.entries) gpu->DestroyInputLayout(e.layout);
  }
  s_builtins = Builtins{};
}

namespace internal {
BackendTexture* BatchTexture() { return s_b.texture; }
void ForgetBatchTexture(BackendTexture* texture) {
  if (texture == nullptr || s_b.texture != texture) return;
  // What was queued with it was asked for while it lived: drawn with it
  // before it goes.
  Flush();
  s_b.texture = nullptr;
}

int32_t BaseTextureStage() {
  Shader* shader = Shader_Current();
  return shader == nullptr ? 0 : shader->base_texture_stage;
}

void BindBaseTexture(BackendTexture* texture) {
  const int32_t stage = BaseTextureStage();
  if (stage < 0 || stage > 7) return;
  RenderStates().SetTexture(static_cast<uint32_t>(stage), texture);
  SetTexture(stage, texture, false);
}

void ResetBatchState() {
  ReleaseBuiltinShaders();
  std::free(s_b.memory);
  s_b = BatchAppend{};
  s_ring = BatchRing{};
}
}  // namespace internal

}  // namespace Graphics
