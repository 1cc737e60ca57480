// Text drawing under load: 10,000 glyphs a frame of DejaVu Sans at 16
// pixels in a 1280 x 720 window, against LÖVE 11 drawing the same text.
//
// engine: font_add("DejaVuSans.ttf", 12) (12 points at 96 dpi: 16 pixels),
//   then each frame a clear, the engine's Text_Draw of a 1,000-character
//   text (20 lines of 50) at 10 places, and the frame's end and present,
//   in an SDL window with a GL context on the bench's own Xvfb.
// love: a game written to a temporary folder (conf.lua: 1280 x 720, vsync
//   off, the audio and sound modules off) whose loop does the same with
//   love.graphics.print and love.graphics.newFont of the same file at 16
//   pixels, on the same X server.
// Both: 10 frames to warm the glyph caches, then 200 measured frames ended
// by glFinish (engine) or love.graphics.present (LÖVE, which waits for the
// swap); LP_NUM_THREADS is the same for both (4 unless set). Target: the
// engine no slower (ratio at most 1). Prints both times (ms per frame) and
// the ratio. The sides take turns for three rounds; each keeps its best.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../tests/support/xvfb_server.h"
#include "core/shared_block_view.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "pal/gpu_device.h"
#include "pal/window_system.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/text_draw.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr int kWarmUp = 10, kFrames = 200, kDrawsPerFrame = 10, kRounds = 3;
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 20 lines of 50 characters.
std::string BenchText() {
  const std::string words = "The quick brown fox jumps over the lazy dog. 0123456789 Sphinx of black quartz! ";
  std::string text;
  size_t at = 0;
  for (int line = 0; line < 20; ++line) {
    if (line > 0) text += '\n';
    for (int i = 0; i < 50; ++i) text += words[at++ % words.size()];
  }
  return text;
}

float PlaceX(int i) { return static_cast<float>(10 + (i % 3) * 420); }
float PlaceY(int i) { return static_cast<float>(10 + (i / 3) * 170); }

// ms per frame of the engine's text drawing, or a negative value.
double EngineFrameMs(const std::string& text) {
  std::unique_ptr<pal::WindowSystem> windows = pal::WindowSystem_CreateSdl();
  if (windows == nullptr) return -1;
  SharedVeskerBlockData_SetDefaults(SharedVeskerBlock_Get().data);
  GameWindow_SetSystem(windows.get());
  WindowCreateParams params;
  params.requested_width = kWidth;
  params.requested_height = kHeight;
  if (!Window_Create(params)) return -1;
  pal::WindowSystem* system = windows.get();
  pal::GpuDevice_InstallFactory([system]() -> std::unique_ptr<pal::GpuDevice> {
    return pal::GpuDevice_CreateGl(system->CreateGlContext());
  });
  double ms = -1;
  if (GR_D3D_Init(0, kWidth, kHeight) && Graphics::HasDevice() &&
      Graphics::GpuDevice()->Kind() == pal::GpuDeviceKind::kOpenGl) {
    Graphics::Frame().timing_method = 0;
    Font_Init();
    const int32_t font = Font_Add("DejaVuSans.ttf", 12.0f, false, false, 32, 127);
    if (font >= 0) {
      Font_SetCurrent(font);
      int64_t vertices = 0;
      auto frame = [&]() {
        GR_D3D_StartFrame();
        GR_D3D_SetViewArea(0, 0, kWidth, kHeight, 0);
        Graphics::Clear(0xFF000000u, 1.0f, 0, 3);
        const int64_t before = Graphics::Batch().vertices_this_frame;
        for (int i = 0; i < kDrawsPerFrame; ++i) Text_Draw(PlaceX(i), PlaceY(i), text.c_str(), -1, -1);
        Graphics::Flush();
        vertices = Graphics::Batch().vertices_this_frame - before;
        GR_D3D_EndFrame(true);
      };
      for (int i = 0; i < kWarmUp; ++i) frame();
      glFinish();
      const double t0 = Now();
      for (int i = 0; i < kFrames; ++i) frame();
      glFinish();
      ms = (Now() - t0) * 1000.0 / kFrames;
      std::printf("engine: %lld glyph quads in the last frame\n", static_cast<long long>(vertices / 6));
    }
    Font_Init();
    Text_ResetState();
    Font_DestroyDefault();
  }
  Graphics::ResetAll();
  pal::GpuDevice_InstallFactory(nullptr);
  Window_Destroy();
  GameWindow_SetSystem(nullptr);
  windows.reset();
  return ms;
}

// ms per frame of LÖVE drawing the same text, or a negative value.
double LoveFrameMs(const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("text_draw_bench_love_" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::copy_file(kFontFile, dir / "DejaVuSans.ttf", fs::copy_options::overwrite_existing, ec);
  if (ec) return -1;
  std::ofstream(dir / "text.txt", std::ios::binary) << text;
  std::ofstream(dir / "conf.lua") << "function love.conf(t)\n"
                                     "  t.window.width = " << kWidth << "\n"
                                     "  t.window.height = " << kHeight << "\n"
                                     "  t.window.vsync = 0\n"
                                     "  t.modules.audio = false\n"
                                     "  t.modules.sound = false\n"
                                     "end\n";
  std::ofstream(dir / "main.lua")
      << "function love.run()\n"
         "  local text = love.filesystem.read('text.txt')\n"
         "  local stats\n"
         "  love.graphics.setFont(love.graphics.newFont('DejaVuSans.ttf', 16))\n"
         "  local function frame()\n"
         "    love.event.pump()\n"
         "    for _ in love.event.poll() do end\n"
         "    love.graphics.origin()\n"
         "    love.graphics.clear(0, 0, 0, 1)\n"
         "    for i = 0, " << kDrawsPerFrame - 1 << " do\n"
         "      love.graphics.print(text, 10 + (i % 3) * 420, 10 + math.floor(i / 3) * 170)\n"
         "    end\n"
         "    stats = love.graphics.getStats()\n"
         "    love.graphics.present()\n"
         "  end\n"
         "  for _ = 1, " << kWarmUp << " do frame() end\n"
         "  local t0 = love.timer.getTime()\n"
         "  for _ = 1, " << kFrames << " do frame() end\n"
         "  io.write(string.format('love-ms %.6f\\n', (love.timer.getTime() - t0) * 1000 / " << kFrames << "))\n"
         "  io.write(string.format('love: %d draw calls in the last frame\\n', stats.drawcalls))\n"
         "  io.flush()\n"
         "  return function() return 0 end\n"
         "end\n";
  const std::string command = "love '" + dir.string() + "' 2>&1";
  double ms = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      double v = 0;
      if (std::sscanf(line, "love-ms %lf", &v) == 1)
        ms = v;
      else
        std::fputs(line, stdout);
    }
    pclose(p);
  }
  fs::remove_all(dir, ec);
  return ms;
}

void BM_TextDrawAgainstLove(benchmark::State& state) {
  setenv("LP_NUM_THREADS", "4", 0);
  XvfbServer server("1280x720x24");
  if (!server.Running()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const std::string text = BenchText();
  for (auto _ : state) {
    // The machine is shared: the sides take turns, and each keeps its best
    // round.
    double love = -1, engine = -1;
    for (int round = 0; round < kRounds; ++round) {
      const double l = LoveFrameMs(text);
      const double e = EngineFrameMs(text);
      std::printf("round %d: engine %.3f ms/frame, LOVE 11 %.3f ms/frame\n", round + 1, e, l);
      if (l > 0 && (love < 0 || l < love)) love = l;
      if (e > 0 && (engine < 0 || e < engine)) engine = e;
    }
    if (love <= 0 || engine <= 0) {
      std::printf("text_draw_bench: engine %.3f ms, love %.3f ms (a negative time: that side did not run)\n",
                  engine, love);
      state.SkipWithError("a side did not run");
      return;
    }
    std::printf("10,000 glyphs a frame at 1280 x 720 (LP_NUM_THREADS=%s, best of %d): engine %.3f ms/frame, "
                "LOVE 11 %.3f ms/frame, ratio %.2f (target at most 1)\n",
                std::getenv("LP_NUM_THREADS"), kRounds, engine, love, engine / love);
    state.counters["engine_ms"] = engine;
    state.counters["love_ms"] = love;
    state.counters["ratio"] = engine / love;
  }
}

}  // namespace

BENCHMARK(BM_TextDrawAgainstLove)->Iterations(1)->Unit(benchmark::kMillisecond);
