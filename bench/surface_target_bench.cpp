// Switching render targets between two surfaces: 1,000 switches in one
// frame on the recording device, each a surface_set_target of one of two
// 256 x 256 surfaces (alternating) and its surface_reset_target.
//
// engine: GR_Surface_SetTarget(0, id) / GR_Surface_ResetTarget: the stack
//   entry saved and restored, the back end's targets pushed, bound and
//   popped, the viewport and the view area set and restored.
// reference: the back end's own push and apply of the same targets in the
//   same order: Graphics::PushTargets, Graphics::SetTarget(0, texture), the
//   surface's viewport, then Graphics::PopTargets and the viewport put back.
// 3 warm-up frames, then 20 measured frames; the median time per switch of
// each is printed with the ratio (target: at most 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"
#include "support/recording_device.h"

namespace {

constexpr int kSwitches = 1000, kWarmUp = 3, kFrames = 20, kSize = 256;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
std::vector<double> Frames(F&& one_switch) {
  std::vector<double> times;
  for (int f = 0; f < kWarmUp + kFrames; ++f) {
    GR_D3D_StartFrame();
    const double t0 = Seconds();
    for (int i = 0; i < kSwitches; ++i) one_switch(i);
    Graphics::Flush();
    const double t = Seconds() - t0;
    Graphics::EndFrame();
    if (f >= kWarmUp) times.push_back(t / kSwitches);
  }
  return times;
}

void BM_SurfaceTargetSwitch(benchmark::State& state) {
  for (auto _ : state) {
    Bench_StartRecordingDevice(640, 480);
    GR_D3D_SetViewArea(0, 0, 640, 480, 0);
    const int32_t ids[2] = {GR_Surface_Create(kSize, kSize, -1, 6), GR_Surface_Create(kSize, kSize, -1, 6)};
    Graphics::BackendTexture* textures[2] = {GR_Texture_GetBackend(GR_Surface_GetTexture(ids[0])),
                                             GR_Texture_GetBackend(GR_Surface_GetTexture(ids[1]))};
    int failures = 0;
    const std::vector<double> engine = Frames([&](int i) {
      if (!GR_Surface_SetTarget(0, ids[i & 1])) ++failures;
      if (!GR_Surface_ResetTarget()) ++failures;
    });
    int32_t saved[4];
    Graphics::GetViewport(saved);
    const std::vector<double> reference = Frames([&](int i) {
      Graphics::PushTargets();
      Graphics::SetTarget(0, textures[i & 1]);
      Graphics::SetViewport(0, 0, kSize, kSize);
      Graphics::PopTargets();
      Graphics::SetViewport(saved[0], saved[1], saved[2], saved[3]);
    });
    GR_Surface_FreeAll();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    if (failures != 0) {
      state.SkipWithError("a surface switch failed");
      break;
    }
    const double e = Median(engine), r = Median(reference), ratio = e / r;
    std::printf("surface target switch: engine %.1f ns/switch, back-end push and apply %.1f ns/switch, "
                "ratio %.2f (target 3.0)\n",
                e * 1e9, r * 1e9, ratio);
    state.counters["engine_ns"] = e * 1e9;
    state.counters["reference_ns"] = r * 1e9;
    state.counters["ratio"] = ratio;
  }
}
BENCHMARK(BM_SurfaceTargetSwitch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
