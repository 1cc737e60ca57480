// 10,000 sprite draws per frame through the sprite drawing path
// (CSprite::Draw: frame choice, culling against the view with culling on and
// every sprite inside it, the bitmap frame's textured quad) on the recording
// device, against the same 10,000 quads through the front end's textured-quad
// draw (GR_TPE_DrawExt with the arguments the sprite path hands it) in the
// same run. Both sides end each frame with a flush. 3 warm-up frames, then
// 30 measured; the median per draw is printed for both and the ratio
// (target at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/textured_quads.h"
#include "gfx/view_area.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"
#include "support/recording_device.h"
#include "sprite/sprite.h"

namespace {

constexpr int kDraws = 10000, kWarmUp = 3, kFrames = 30;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

float DrawX(int i) { return static_cast<float>(16 + (i * 37) % 1200); }
float DrawY(int i) { return static_cast<float>(16 + (i * 23) % 680); }

// One frame of each side, out of line so a profile shows each on its own.
[[gnu::noinline]] void SpriteFrame(CSprite* sprite) {
  for (int i = 0; i < kDraws; ++i) sprite->Draw(i & 3, DrawX(i), DrawY(i), 1, 1, 0, 0xFFFFFF, 1.0);
  Graphics::Flush();
  Graphics::EndBatchFrame();
}

[[gnu::noinline]] void QuadFrame(TPE* const* frames) {
  for (int i = 0; i < kDraws; ++i) GR_TPE_DrawExt(frames[i & 3], 16, 16, DrawX(i), DrawY(i), 1, 1, 0, 0xFFFFFF, 1.0);
  Graphics::Flush();
  Graphics::EndBatchFrame();
}

void BM_SpriteDrawsAgainstTexturedQuads(benchmark::State& state) {
  for (auto _ : state) {
    Bench_StartRecordingDevice(1280, 720);
    Primitives_Reset();
    GR_D3D_SetViewArea(0, 0, 1280, 720, 0);
    GR_NoCulling = 0;
    std::vector<uint8_t> pixels(128 * 32 * 4, 0xFF);
    const int32_t page = GR_Texture_CreateFromData(128, 32, pixels.data(), pixels.size(), 6);
    // Four trimmed frames of a 32 x 32 sprite side by side on the page.
    TPE tpes[4];
    for (int i = 0; i < 4; ++i) {
      TPE& t = tpes[i];
      t.srcX = static_cast<int16_t>(32 * i + 4);
      t.srcY = 4;
      t.srcW = 24;
      t.srcH = 28;
      t.targetX = 2;
      t.targetY = 1;
      t.targetW = 24;
      t.targetH = 28;
      t.boundW = 32;
      t.boundH = 32;
      t.texture = static_cast<int16_t>(page);
    }
    auto sprite = std::make_unique<CSprite>();
    sprite->width = sprite->height = 32;
    sprite->xoffset = sprite->yoffset = 16;
    sprite->boundingRadius = 23;
    sprite->frameCount = 4;
    sprite->tpes = {&tpes[0], &tpes[1], &tpes[2], &tpes[3]};
    TPE* const frames[4] = {&tpes[0], &tpes[1], &tpes[2], &tpes[3]};
    Graphics::Flush();

    std::vector<double> sprites, quads;
    for (int f = 0; f < kWarmUp + kFrames; ++f) {
      double t0 = Now();
      SpriteFrame(sprite.get());
      const double sprite_time = Now() - t0;
      t0 = Now();
      QuadFrame(frames);
      const double quad_time = Now() - t0;
      if (f >= kWarmUp) {
        sprites.push_back(sprite_time);
        quads.push_back(quad_time);
      }
    }
    const double sd = Median(sprites) / kDraws * 1e9, qd = Median(quads) / kDraws * 1e9;
    std::printf("10,000 sprites on the recording device: sprite draw %.1f ns/draw, textured quad %.1f ns/draw, "
                "ratio %.2f (target 1.5)\n",
                sd, qd, sd / qd);
    state.counters["sprite_ns_per_draw"] = sd;
    state.counters["quad_ns_per_draw"] = qd;
    state.counters["ratio"] = sd / qd;
    sprite->tpes.clear();
    sprite.reset();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
  }
}
BENCHMARK(BM_SpriteDrawsAgainstTexturedQuads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
