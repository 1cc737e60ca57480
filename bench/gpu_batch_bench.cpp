// The vertex batch under load: 100,000 textured 32 x 32 quads from one
// texture in one frame, with one blend state (alpha over), at 1280 x 720.
//
// gl: the back end on the OpenGL device (off-screen EGL, Mesa's llvmpipe
//   when there is no GPU) against the floor, the same quads drawn by a
//   plain GL 4.5 program written here: one persistent mapped buffer filled
//   each frame, one draw call. 3 warm-up frames, then 20 measured frames,
//   each ended by glFinish; wall time per frame. Target: ratio at most 1.5.
//   Both sides do the same work each frame: a full clear of the 1280 x 720
//   RGBA8 target, then 600,000 vertices with point sampling (the back end's
//   default without the interpolation option), alpha-over blending of the
//   colour and the back end's default alpha factors (one, zero), no depth
//   test. After the last frame both targets are read back and compared, and
//   the back end's vertex count and draw calls are printed, so a side that
//   draws less (or differently) shows. (Without the clear and with the
//   depth test the reset states switch on, the application target's depth
//   buffer, never cleared, rejected every quad of the back end.)
// recording: the back end's CPU cost per quad on the recording device
//   (nothing rasterised, no vertex copies kept) against writing the same
//   600,000 vertices into a std::vector (capacity kept between frames).
//   Target: ratio at most 3.
// Each prints both times (ms per frame) and the ratio.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx/graphics.h"
#include "pal/gl_context.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kQuads = 100000, kWarmUp = 3, kFrames = 20;

struct V24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// Quad i as two triangles, on a grid that covers the target again and again.
inline void WriteQuad(V24* out, int i) {
  const float x = static_cast<float>((i * 37) % (kWidth - 32)), y = static_cast<float>((i * 23) % (kHeight - 32));
  const uint32_t c = 0xC0FFFFFFu;
  out[0] = {0, 0, c, x, y, 0};
  out[1] = {1, 0, c, x + 32, y, 0};
  out[2] = {0, 1, c, x, y + 32, 0};
  out[3] = {1, 0, c, x + 32, y, 0};
  out[4] = {1, 1, c, x + 32, y + 32, 0};
  out[5] = {0, 1, c, x, y + 32, 0};
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What one frame of the back end drew.
struct EngineWork {
  int64_t vertices = 0;
  int32_t batches = 0;
};

// One frame of the quads through the back end; returns its time. On GL the
// frame starts with the clear (the floor clears too); the recording device's
// reference only writes vertices, so there the clear is left out.
double EngineFrame(Graphics::BackendTexture* texture, bool gpu_work, EngineWork* work) {
  const double t0 = Seconds();
  GR_D3D_StartFrame();
  if (gpu_work) Graphics::Clear(0, 1.0f, 0, 3);
  for (int i = 0; i < kQuads; ++i) WriteQuad(reinterpret_cast<V24*>(Graphics::AllocVerts(4, texture, 24, 6)), i);
  Graphics::Flush();
  if (gpu_work) Graphics::GpuDevice()->Finish();
  work->vertices = Graphics::Batch().vertices_this_frame;
  work->batches = Graphics::Batch().batches_this_frame;
  Graphics::EndFrame();
  return Seconds() - t0;
}

std::vector<double> EngineFrames(bool gpu_work, EngineWork* work) {
  Graphics::BackendTexture* texture = Graphics::CreateTexture(32, 32, 0, 0, 6);
  std::fill_n(texture->cpu_pixels.data(), texture->cpu_pixels.size(), 0xC0);
  GR_D3D_SetViewArea(0, 0, kWidth, kHeight, 0);
  Graphics::Flush();
  Graphics::SetRenderState(1, 0);  // no depth test
  Graphics::SetRenderState(12, 1);
  Graphics::SetRenderState(6, 5);
  Graphics::SetRenderState(7, 6);
  Graphics::SetRenderState(8, 0);
  std::vector<double> times;
  for (int f = 0; f < kWarmUp + kFrames; ++f) {
    const double t = EngineFrame(texture, gpu_work, work);
    if (f >= kWarmUp) times.push_back(t);
  }
  Graphics::FreeTexture(texture);
  return times;
}

// The largest difference of two read-backs, 256 when their sizes differ.
int MaxDifference(const std::vector<uint8_t>& a, const uint8_t* b, size_t size) {
  if (b == nullptr || a.size() != size) return 256;
  int most = 0;
  for (size_t i = 0; i < size; ++i) most = std::max(most, std::abs(int{a[i]} - int{b[i]}));
  return most;
}

const char kFloorVertex[] =
    "#version 450 core\n"
    "layout(location = 0) in vec2 uv; layout(location = 1) in vec4 colour; layout(location = 2) in vec3 pos;\n"
    "layout(location = 0) out vec2 v_uv; layout(location = 1) out vec4 v_colour;\n"
    "void main() { gl_Position = vec4(pos.x / 640.0 - 1.0, 1.0 - pos.y / 360.0, 0.5, 1.0);\n"
    "  v_uv = uv; v_colour = colour; }\n";
const char kFloorPixel[] =
    "#version 450 core\n"
    "layout(binding = 0) uniform sampler2D tex;\n"
    "layout(location = 0) in vec2 v_uv; layout(location = 1) in vec4 v_colour;\n"
    "layout(location = 0) out vec4 o; void main() { o = texture(tex, v_uv) * v_colour; }\n";

GLuint Compile(GLenum kind, const char* text) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  return s;
}

// The floor: the same quads in a plain GL program.
std::vector<double> FloorFrames(std::vector<uint8_t>* pixels) {
  std::unique_ptr<GlContext> context = GlContext_CreateOffscreen();
  if (context == nullptr || !context->MakeCurrent()) return {};
  const GLuint program = glCreateProgram();
  const GLuint vs = Compile(GL_VERTEX_SHADER, kFloorVertex), ps = Compile(GL_FRAGMENT_SHADER, kFloorPixel);
  glAttachShader(program, vs);
  glAttachShader(program, ps);
  glLinkProgram(program);
  GLuint target = 0, fbo = 0, texture = 0, buffer = 0, vao = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &target);
  glTextureStorage2D(target, 1, GL_RGBA8, kWidth, kHeight);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
  std::vector<uint8_t> texels(32 * 32 * 4, 0xC0);
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, GL_RGBA8, 32, 32);
  glTextureSubImage2D(texture, 0, 0, 0, 32, 32, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(kQuads) * 6 * sizeof(V24);
  glCreateBuffers(1, &buffer);
  const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  glNamedBufferStorage(buffer, bytes, nullptr, flags);
  auto* mapped = static_cast<V24*>(glMapNamedBufferRange(buffer, 0, bytes, flags));
  glCreateVertexArrays(1, &vao);
  glVertexArrayVertexBuffer(vao, 0, buffer, 0, sizeof(V24));
  const GLint sizes[3] = {2, 4, 3};
  const GLenum types[3] = {GL_FLOAT, GL_UNSIGNED_BYTE, GL_FLOAT};
  const GLuint offsets[3] = {0, 8, 12};
  for (GLuint i = 0; i < 3; ++i) {
    glEnableVertexArrayAttrib(vao, i);
    glVertexArrayAttribFormat(vao, i, sizes[i], types[i], types[i] == GL_UNSIGNED_BYTE, offsets[i]);
    glVertexArrayAttribBinding(vao, i, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, kWidth, kHeight);
  glUseProgram(program);
  glBindVertexArray(vao);
  glBindTextureUnit(0, texture);
  const GLfloat clear[4] = {0, 0, 0, 0};
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
  std::vector<double> times;
  for (int f = 0; f < kWarmUp + kFrames; ++f) {
    const double t0 = Seconds();
    glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
    for (int i = 0; i < kQuads; ++i) WriteQuad(mapped + 6 * i, i);
    glDrawArrays(GL_TRIANGLES, 0, kQuads * 6);
    glFinish();
    if (f >= kWarmUp) times.push_back(Seconds() - t0);
  }
  pixels->assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
  // GL's rows run bottom-up; the back end's targets keep row 0 at the top.
  const size_t row = static_cast<size_t>(kWidth) * 4;
  for (size_t top = 0, bottom = kHeight - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(pixels->begin() + static_cast<std::ptrdiff_t>(top * row),
                     pixels->begin() + static_cast<std::ptrdiff_t>((top + 1) * row),
                     pixels->begin() + static_cast<std::ptrdiff_t>(bottom * row));
  }
  glUnmapNamedBuffer(buffer);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vao);
  glDeleteTextures(1, &texture);
  glDeleteTextures(1, &target);
  glDeleteFramebuffers(1, &fbo);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(ps);
  return times;
}

void Report(benchmark::State& state, const char* name, const char* ref_name, double engine, double reference,
            double target) {
  const double ratio = engine / reference;
  std::printf("%s: engine %.2f ms/frame, %s %.2f ms/frame, ratio %.2f (target %.1f)\n", name, engine * 1e3, ref_name,
              reference * 1e3, ratio, target);
  state.counters["engine_ms"] = engine * 1e3;
  state.counters["reference_ms"] = reference * 1e3;
  state.counters["ratio"] = ratio;
}

void BM_QuadsOnGl(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> floor_pixels;
    const std::vector<double> floor = FloorFrames(&floor_pixels);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kWidth, kHeight);
    if (floor.empty() || !Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl) {
      state.SkipWithError("no OpenGL 4.5 context");
      break;
    }
    EngineWork work;
    const std::vector<double> engine = EngineFrames(true, &work);
    // Both targets after the last frame: the same pixels when both sides
    // drew the same quads the same way.
    const std::unique_ptr<uint8_t[]> engine_pixels =
        Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, kWidth, kHeight);
    const int difference = MaxDifference(floor_pixels, engine_pixels.get(), static_cast<size_t>(kWidth) * kHeight * 4);
    std::printf("GL work per frame: engine %lld vertices in %d draws, floor %d vertices in 1 draw; "
                "largest pixel difference %d/255\n",
                static_cast<long long>(work.vertices), work.batches, kQuads * 6, difference);
    state.counters["pixel_difference"] = difference;
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    Report(state, "100,000 quads on GL", "plain GL floor", Median(engine), Median(floor), 1.5);
  }
}
BENCHMARK(BM_QuadsOnGl)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QuadsOnRecordingDevice(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<V24> vertices;
    std::vector<double> reference;
    for (int f = 0; f < kWarmUp + kFrames; ++f) {
      const double t0 = Seconds();
      vertices.clear();
      for (int i = 0; i < kQuads; ++i) {
        V24 q[6];
        WriteQuad(q, i);
        vertices.insert(vertices.end(), q, q + 6);
      }
      benchmark::DoNotOptimize(vertices.data());
      if (f >= kWarmUp) reference.push_back(Seconds() - t0);
    }
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] {
      auto device = pal::GpuDevice_CreateRecording();
      device->record_vertices = false;
      return std::unique_ptr<pal::GpuDevice>(std::move(device));
    });
    GR_D3D_Init(0, kWidth, kHeight);
    EngineWork work;
    const std::vector<double> engine = EngineFrames(false, &work);
    std::printf("recording work per frame: engine %lld vertices in %d draws, reference %d vertices\n",
                static_cast<long long>(work.vertices), work.batches, kQuads * 6);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    Report(state, "100,000 quads on the recording device", "std::vector of 600,000 vertices", Median(engine),
           Median(reference), 3.0);
  }
}
BENCHMARK(BM_QuadsOnRecordingDevice)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
