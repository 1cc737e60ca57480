// 10,000 sprite-like textured quads per frame through the front end
// (GR_TPE_DrawExt: a trimmed page entry, origin, scale, no rotation, white
// at full alpha, as sprite drawing calls it) on the recording device,
// against the back end's own batch cost for the same quads in the same run:
// the same 60,000 finished vertices written straight into Graphics::AllocVerts
// space. Both sides end each frame with a flush. 3 warm-up frames, then 30
// measured; the median per quad is printed for both and the ratio (target
// at most 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "gfx/textured_quads.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"
#include "support/recording_device.h"

namespace {

constexpr int kQuads = 10000, kWarmUp = 3, kFrames = 30;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

float QuadX(int i) { return static_cast<float>((i * 37) % 1200); }
float QuadY(int i) { return static_cast<float>((i * 23) % 680); }

// One frame of each side, kept out of line so a profile of the bench
// (callgrind) shows each side's cost on its own.
[[gnu::noinline]] void FrontFrame(TPE* tpe) {
  for (int i = 0; i < kQuads; ++i) GR_TPE_DrawExt(tpe, 16, 16, QuadX(i), QuadY(i), 1, 1, 0, 0xFFFFFF, 1.0);
  Graphics::Flush();
  Graphics::EndBatchFrame();
}

[[gnu::noinline]] void BackFrame(Graphics::BackendTexture* backend, const std::vector<Vertex24>& finished) {
  for (int i = 0; i < kQuads; ++i)
    std::memcpy(Graphics::AllocVerts(4, backend, 24, 6), &finished[static_cast<size_t>(i) * 6],
                6 * sizeof(Vertex24));
  Graphics::Flush();
  Graphics::EndBatchFrame();
}

void BM_TexturedQuadsThroughTheFront(benchmark::State& state) {
  for (auto _ : state) {
    Bench_StartRecordingDevice(1280, 720);
    Primitives_Reset();
    std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
    const int32_t page = GR_Texture_CreateFromData(64, 64, pixels.data(), pixels.size(), 6);
    TPE tpe;
    tpe.srcX = 4;
    tpe.srcY = 4;
    tpe.srcW = 24;
    tpe.srcH = 28;
    tpe.targetX = 2;
    tpe.targetY = 1;
    tpe.targetW = 24;
    tpe.targetH = 28;
    tpe.boundW = 32;
    tpe.boundH = 32;
    tpe.texture = static_cast<int16_t>(page);

    // The finished vertices of the same quads (what the front end computes
    // for them), for the back end's side.
    std::vector<Vertex24> finished;
    finished.reserve(kQuads * 6);
    Graphics::BackendTexture* backend = GR_Texture_Get(page)->backend;
    for (int i = 0; i < kQuads; ++i) {
      const float L = QuadX(i) + (2 - 16), T = QuadY(i) + (1 - 16), R = L + 24, B = T + 28;
      const float uL = 4 / 64.0f, vT = 4 / 64.0f, uR = 28 / 64.0f, vB = 32 / 64.0f;
      const uint32_t c = 0xFFFFFFFFu;
      const Vertex24 q[6] = {{uL, vT, c, L, T, 0}, {uR, vT, c, R, T, 0}, {uR, vB, c, R, B, 0},
                             {uR, vB, c, R, B, 0}, {uL, vB, c, L, B, 0}, {uL, vT, c, L, T, 0}};
      finished.insert(finished.end(), q, q + 6);
    }
    Graphics::Flush();

    std::vector<double> front, back;
    for (int f = 0; f < kWarmUp + kFrames; ++f) {
      double t0 = Now();
      FrontFrame(&tpe);
      const double front_time = Now() - t0;
      t0 = Now();
      BackFrame(backend, finished);
      const double back_time = Now() - t0;
      if (f >= kWarmUp) {
        front.push_back(front_time);
        back.push_back(back_time);
      }
    }
    const double fq = Median(front) / kQuads * 1e9, bq = Median(back) / kQuads * 1e9;
    std::printf("10,000 textured quads on the recording device: front end %.1f ns/quad, back end batch %.1f "
                "ns/quad, ratio %.2f (target 2.0)\n",
                fq, bq, fq / bq);
    state.counters["front_ns_per_quad"] = fq;
    state.counters["batch_ns_per_quad"] = bq;
    state.counters["ratio"] = fq / bq;
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
  }
}
BENCHMARK(BM_TexturedQuadsThroughTheFront)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
