// The debug overlay's cost, on the OpenGL device (off-screen EGL, Mesa's
// llvmpipe when there is no GPU) at 1280 x 720.
//
// render: one overlay frame's draw data (the FPS window, the Log window
//   holding 1,000 lines and a view of 200 widgets, shown at once) rendered
//   through the overlay's back end into the engine's application target,
//   against the same draw data through a plain GL renderer written here
//   (GL 3.3-style program: one vertex and one index upload, one
//   glDrawElementsBaseVertex per command with glScissor) into a framebuffer
//   of its own. Both sides clear their target first and end with glFinish;
//   each runs in a context of its own, made current before its frame. The
//   sides alternate; the figure is the median of the pairs' ratios.
//   Target: ratio at most 1.3. After the last pair both targets are read
//   back and their largest difference printed.
// build: the UI's build time of the same frame, from the start of the UI
//   frame to the end of its render (the UI library's own frame hooks), with
//   the whole overlay frame's time beside it.
// hidden: a frame of the engine (a clear and 2,000 textured quads) with the
//   overlay's hooks installed and its UI hidden against the same frame with
//   no overlay hooks installed (what a frame costs when the overlay was
//   never initialised), alternating.
//   Target: ratio at most 1.02.
// Each prints both times and the ratio.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/debug_overlay.h"
#include "gfx/graphics.h"
#include "overlay/debug_views.h"
#include "overlay/overlay_frame.h"
#include "overlay/overlay_log.h"
#include "overlay/ui_backend.h"
#include "pal/gl_context.h"
#include "pal/gpu_device.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kWarmUp = 5, kPairs = 21, kQuads = 2000;
constexpr uint32_t kShownWindows =
    kDebugOverlayShown | kDebugOverlayFps | kDebugOverlayLog | kDebugOverlayDebugView;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

GlContext* g_engine_context = nullptr;

// The engine on the GL device, in a context the bench can make current
// again, with the overlay's hooks installed.
bool StartEngine() {
  Graphics::ResetAll();
  pal::GpuDevice_InstallFactory([] {
    std::unique_ptr<GlContext> context = GlContext_CreateOffscreen();
    g_engine_context = context.get();
    return context != nullptr ? pal::GpuDevice_CreateGl(std::move(context)) : std::unique_ptr<pal::GpuDevice>();
  });
  Overlay_InstallHooks();
  GR_D3D_Init(0, kWidth, kHeight);
  return g_engine_context != nullptr && Graphics::HasDevice() &&
         Graphics::GpuDevice()->Kind() == pal::GpuDeviceKind::kOpenGl;
}

void StopEngine() {
  DebugOverlay_Reset();
  Graphics::ResetAll();
  pal::GpuDevice_InstallFactory(nullptr);
  DebugOverlay_InstallHooks(DebugOverlayHooks{});
  g_engine_context = nullptr;
}

// The overlay's contents: 1,000 log lines and a view of 200 widgets.
void FillOverlay() {
  DebugOverlay_ClearLog();
  char line[96];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(line, sizeof line, "bench: log line %d of the overlay's log window, some text after it\n", i);
    DebugOverlay_CaptureLogLine(line);
  }
  DebugViews_CreateView("Bench", true, 600, 60, 500, 600);
  for (int i = 0; i < 200; ++i) {
    if (i % 50 == 0) {
      std::snprintf(line, sizeof line, "Section %d", i / 50);
      DebugViews_CreateSection(line);
    }
    std::snprintf(line, sizeof line, "widget %d: a line of text in the view", i);
    DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kText, line, nullptr));
  }
}

// A deep copy of the draw data the last UI render left.
struct DrawDataCopy {
  std::vector<ImDrawList*> lists;
  ImDrawData data;
  DrawDataCopy() = default;
  DrawDataCopy(const DrawDataCopy&) = delete;
  DrawDataCopy& operator=(const DrawDataCopy&) = delete;
  ~DrawDataCopy() {
    for (ImDrawList* list : lists) IM_DELETE(list);
  }
  void Take(const ImDrawData& from) {
    for (int i = 0; i < from.CmdListsCount; ++i) lists.push_back(from.CmdLists[i]->CloneOutput());
    data = from;
    data.CmdLists = lists.data();
  }
  int Commands() const {
    int n = 0;
    for (const ImDrawList* list : lists) n += list->CmdBuffer.Size;
    return n;
  }
};

// The UI's frame hooks: the start of a frame and the end of its render.
double g_ui_start = 0.0, g_ui_end = 0.0;
void OnNewFrame(ImGuiContext*, ImGuiContextHook*) { g_ui_start = Seconds(); }
void OnRendered(ImGuiContext*, ImGuiContextHook*) { g_ui_end = Seconds(); }
void AddTimingHooks() {
  ImGuiContextHook start;
  start.Type = ImGuiContextHookType_NewFramePre;
  start.Callback = OnNewFrame;
  ImGui::AddContextHook(ImGui::GetCurrentContext(), &start);
  ImGuiContextHook end;
  end.Type = ImGuiContextHookType_RenderPost;
  end.Callback = OnRendered;
  ImGui::AddContextHook(ImGui::GetCurrentContext(), &end);
}

// One engine frame with the overlay shown; returns its time and sets the
// build time.
double ShownFrame(double* build) {
  g_engine_context->MakeCurrent();
  DebugOverlay_State().visible_mask = kShownWindows;
  const double t0 = Seconds();
  GR_D3D_StartFrame();
  Graphics::Clear(0, 1.0f, 0, 3);
  Graphics::EndFrame();
  Graphics::GpuDevice()->Finish();
  const double t = Seconds() - t0;
  *build = g_ui_end - g_ui_start;
  return t;
}

// The draw data through the back end, the overlay's own UI hidden.
double BackendFrame(DrawDataCopy* copy) {
  g_engine_context->MakeCurrent();
  DebugOverlay_State().visible_mask = 0;
  const double t0 = Seconds();
  GR_D3D_StartFrame();
  Graphics::Clear(0, 1.0f, 0, 3);
  ImGui_ImplKZGfx_RenderDrawData(&copy->data);
  Graphics::Flush();
  Graphics::GpuDevice()->Finish();
  const double t = Seconds() - t0;
  Graphics::EndFrame();
  return t;
}

const char kPlainVertex[] =
    "#version 330 core\n"
    "layout(location = 0) in vec2 pos; layout(location = 1) in vec2 uv; layout(location = 2) in vec4 colour;\n"
    "uniform mat4 projection; out vec2 v_uv; out vec4 v_colour;\n"
    "void main() { v_uv = uv; v_colour = colour; gl_Position = projection * vec4(pos, 0.0, 1.0); }\n";
const char kPlainPixel[] =
    "#version 330 core\n"
    "uniform sampler2D tex; in vec2 v_uv; in vec4 v_colour; out vec4 o;\n"
    "void main() { o = v_colour * texture(tex, v_uv); }\n";

// The plain renderer: its own context, framebuffer, program and buffers.
class PlainRenderer {
 public:
  bool Start() {
    context_ = GlContext_CreateOffscreen();
    if (context_ == nullptr || !context_->MakeCurrent()) return false;
    program_ = glCreateProgram();
    vs_ = Compile(GL_VERTEX_SHADER, kPlainVertex);
    ps_ = Compile(GL_FRAGMENT_SHADER, kPlainPixel);
    glAttachShader(program_, vs_);
    glAttachShader(program_, ps_);
    glLinkProgram(program_);
    projection_ = glGetUniformLocation(program_, "projection");
    glGenTextures(1, &target_);
    glBindTexture(GL_TEXTURE_2D, target_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    glGenTextures(1, &font_);
    glBindTexture(GL_TEXTURE_2D, font_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ibo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(IM_OFFSETOF(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(IM_OFFSETOF(ImDrawVert, uv)));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(IM_OFFSETOF(ImDrawVert, col)));
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }

  double Frame(const ImDrawData& d) {
    context_->MakeCurrent();
    const double t0 = Seconds();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glUseProgram(program_);
    const float l = d.DisplayPos.x, r = d.DisplayPos.x + d.DisplaySize.x;
    const float t = d.DisplayPos.y, b = d.DisplayPos.y + d.DisplaySize.y;
    const float ortho[16] = {2.0f / (r - l),    0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1.0f, 0,
                             (r + l) / (l - r), (t + b) / (b - t), 0, 1.0f};
    glUniformMatrix4fv(projection_, 1, GL_FALSE, ortho);
    glBindVertexArray(vao_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, font_);
    // One upload of every list's vertices and one of their indices.
    vertices_.clear();
    indices_.clear();
    for (int n = 0; n < d.CmdListsCount; ++n) {
      const ImDrawList* list = d.CmdLists[n];
      vertices_.insert(vertices_.end(), list->VtxBuffer.Data, list->VtxBuffer.Data + list->VtxBuffer.Size);
      indices_.insert(indices_.end(), list->IdxBuffer.Data, list->IdxBuffer.Data + list->IdxBuffer.Size);
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(ImDrawVert)), vertices_.data(),
                 GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * sizeof(ImDrawIdx)),
                 indices_.data(), GL_STREAM_DRAW);
    size_t vertex_base = 0, index_base = 0;
    const float sx = d.FramebufferScale.x, sy = d.FramebufferScale.y;
    for (int n = 0; n < d.CmdListsCount; ++n) {
      const ImDrawList* list = d.CmdLists[n];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback != nullptr) continue;
        const float x0 = (cmd.ClipRect.x - l) * sx, y0 = (cmd.ClipRect.y - t) * sy;
        const float x1 = (cmd.ClipRect.z - l) * sx, y1 = (cmd.ClipRect.w - t) * sy;
        if (x1 <= x0 || y1 <= y0) continue;
        glScissor(static_cast<GLint>(x0), static_cast<GLint>(kHeight - y1), static_cast<GLsizei>(x1 - x0),
                  static_cast<GLsizei>(y1 - y0));
        glDrawElementsBaseVertex(
            GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount),
            sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
            reinterpret_cast<void*>((index_base + cmd.IdxOffset) * sizeof(ImDrawIdx)),
            static_cast<GLint>(vertex_base + cmd.VtxOffset));
      }
      vertex_base += static_cast<size_t>(list->VtxBuffer.Size);
      index_base += static_cast<size_t>(list->IdxBuffer.Size);
    }
    glFinish();
    return Seconds() - t0;
  }

  // The target's pixels, row 0 at the top.
  std::vector<uint8_t> Read() {
    context_->MakeCurrent();
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const size_t row = static_cast<size_t>(kWidth) * 4;
    for (size_t top = 0, bottom = kHeight - 1; top < bottom; ++top, --bottom) {
      std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(top * row),
                       pixels.begin() + static_cast<std::ptrdiff_t>((top + 1) * row),
                       pixels.begin() + static_cast<std::ptrdiff_t>(bottom * row));
    }
    return pixels;
  }

  ~PlainRenderer() {
    if (context_ == nullptr || !context_->MakeCurrent()) return;
    glDeleteBuffers(1, &vbo_);
    glDeleteBuffers(1, &ibo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteTextures(1, &font_);
    glDeleteTextures(1, &target_);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteProgram(program_);
    glDeleteShader(vs_);
    glDeleteShader(ps_);
  }

 private:
  static GLuint Compile(GLenum kind, const char* text) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
  }
  std::unique_ptr<GlContext> context_;
  GLuint program_ = 0, vs_ = 0, ps_ = 0, target_ = 0, fbo_ = 0, font_ = 0, vao_ = 0, vbo_ = 0, ibo_ = 0;
  GLint projection_ = -1;
  std::vector<ImDrawVert> vertices_;
  std::vector<ImDrawIdx> indices_;
};

void Report(benchmark::State& state, const char* name, const char* engine_name, const char* ref_name,
            double engine, double reference, double ratio, double target) {
  std::printf("%s: %s %.3f ms, %s %.3f ms, median ratio of pairs %.3f (target %.2f)\n", name, engine_name,
              engine * 1e3, ref_name, reference * 1e3, ratio, target);
  state.counters["engine_ms"] = engine * 1e3;
  state.counters["reference_ms"] = reference * 1e3;
  state.counters["ratio"] = ratio;
}

void BM_OverlayRender(benchmark::State& state) {
  for (auto _ : state) {
    if (!StartEngine() || !DebugOverlay_UIInitialised()) {
      state.SkipWithError("no OpenGL 4.5 context");
      StopEngine();
      break;
    }
    AddTimingHooks();
    FillOverlay();
    // A few shown frames lay the windows out (and make the font texture);
    // the last one's draw data is the frame both sides render.
    std::vector<double> shown, builds;
    for (int f = 0; f < kWarmUp + kPairs; ++f) {
      double build = 0.0;
      const double t = ShownFrame(&build);
      if (f >= kWarmUp) {
        shown.push_back(t);
        builds.push_back(build);
      }
    }
    DrawDataCopy copy;
    copy.Take(*ImGui::GetDrawData());
    int vertices = 0;
    for (const ImDrawList* list : copy.lists) vertices += list->VtxBuffer.Size;
    std::printf("overlay frame: %d draw lists, %d commands, %d vertices\n", copy.data.CmdListsCount,
                copy.Commands(), vertices);
    std::printf("UI build (frame start to render end): %.3f ms of a whole shown frame of %.3f ms\n",
                Median(builds) * 1e3, Median(shown) * 1e3);
    state.counters["build_ms"] = Median(builds) * 1e3;

    PlainRenderer plain;
    if (!plain.Start()) {
      state.SkipWithError("the plain renderer's context failed");
      StopEngine();
      break;
    }
    std::vector<double> engine, reference, ratios;
    for (int f = 0; f < kWarmUp + kPairs; ++f) {
      // Alternate which side goes first.
      double e = 0.0, r = 0.0;
      if (f % 2 == 0) {
        e = BackendFrame(&copy);
        r = plain.Frame(copy.data);
      } else {
        r = plain.Frame(copy.data);
        e = BackendFrame(&copy);
      }
      if (f < kWarmUp) continue;
      engine.push_back(e);
      reference.push_back(r);
      ratios.push_back(e / r);
    }
    const std::vector<uint8_t> plain_pixels = plain.Read();
    g_engine_context->MakeCurrent();
    const std::unique_ptr<uint8_t[]> engine_pixels =
        Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, kWidth, kHeight);
    // Colour channels only: the two sides' alpha factors differ.
    int most = 256, apart = 0;
    if (engine_pixels != nullptr) {
      most = 0;
      for (size_t i = 0; i < plain_pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const int d = std::abs(int{plain_pixels[i]} - int{engine_pixels[i]});
        most = std::max(most, d);
        apart += d > 8 ? 1 : 0;
      }
    }
    std::printf("largest colour difference of the two targets: %d/255, %d channels more than 8 apart\n", most,
                apart);
    state.counters["pixel_difference"] = most;
    Report(state, "overlay draw data on GL", "back end", "plain GL", Median(engine), Median(reference),
           Median(ratios), 1.3);
    StopEngine();
  }
}
BENCHMARK(BM_OverlayRender)->Iterations(1)->Unit(benchmark::kMillisecond);

// A frame of engine work: a clear and the quads.
double SceneFrame(Graphics::BackendTexture* texture) {
  const double t0 = Seconds();
  GR_D3D_StartFrame();
  Graphics::Clear(0, 1.0f, 0, 3);
  for (int i = 0; i < kQuads; ++i) {
    auto* v = reinterpret_cast<float*>(Graphics::AllocVerts(4, texture, 24, 6));
    const float x = static_cast<float>((i * 37) % (kWidth - 32)), y = static_cast<float>((i * 23) % (kHeight - 32));
    const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 6; ++k) {
      float* out = v + 6 * k;
      out[0] = corners[k][0];
      out[1] = corners[k][1];
      const uint32_t colour = 0xC0FFFFFFu;
      std::memcpy(&out[2], &colour, 4);
      out[3] = x + 32 * corners[k][0];
      out[4] = y + 32 * corners[k][1];
      out[5] = 0;
    }
  }
  Graphics::EndFrame();
  Graphics::GpuDevice()->Finish();
  return Seconds() - t0;
}

void BM_HiddenOverlayFrame(benchmark::State& state) {
  for (auto _ : state) {
    if (!StartEngine()) {
      state.SkipWithError("no OpenGL 4.5 context");
      StopEngine();
      break;
    }
    const DebugOverlayHooks hooks = DebugOverlay_Hooks();
    DebugOverlay_State().visible_mask = 0;
    Graphics::BackendTexture* texture = Graphics::CreateTexture(32, 32, 0, 0, 6);
    std::vector<double> hidden, none, ratios;
    for (int f = 0; f < 4 * kWarmUp + 4 * kPairs; ++f) {
      double with = 0.0, without = 0.0;
      auto run_with = [&] {
        DebugOverlay_InstallHooks(hooks);
        with = SceneFrame(texture);
      };
      auto run_without = [&] {
        DebugOverlay_InstallHooks(DebugOverlayHooks{});
        without = SceneFrame(texture);
      };
      if (f % 2 == 0) {
        run_with();
        run_without();
      } else {
        run_without();
        run_with();
      }
      if (f < 4 * kWarmUp) continue;
      hidden.push_back(with);
      none.push_back(without);
      ratios.push_back(with / without);
    }
    DebugOverlay_InstallHooks(hooks);
    Graphics::FreeTexture(texture);
    Report(state, "a frame with the overlay hidden", "hidden", "never initialised", Median(hidden), Median(none),
           Median(ratios), 1.02);
    StopEngine();
  }
}
BENCHMARK(BM_HiddenOverlayFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
