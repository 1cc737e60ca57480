// animcurve_channel_evaluate through its built-in handler (the C++ entry a
// call from a script reaches: the argument checks, the staleness test and
// the search) on a linear channel of 1,000 points, hence 1,000 samples,
// against the same binary search written here as a plain loop over a copy
// of the sample array, at the same 100,000 random positions in [-0.1, 1.1].
// Each iteration is one pair, the two sides alternating which runs first;
// the counters give both sides' median times per call and the median of the
// pairs' ratios (engine / reference). Target: at most 1.5.
// Measured (Release, GCC, nine runs of 40 pairs on a shared 15-core machine
// while other engineers compiled, so noisy): the handler 80-91 ns per call
// against 69-75 ns for the plain search, pair-ratio medians 1.17-1.22.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "sequence/anim_curve.h"
#include "asset/sequence_rows.h"
#include "value/rvalue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 100000;
constexpr int kSamples = 1000;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The reference: clamp, bisection over the samples, linear interpolation in
// single precision.
float PlainEvaluate(const std::vector<CurveSample>& s, float x) {
  if (s.size() < 2) return s.empty() ? 0.0f : s[0].y;
  if (!(x >= 0.0f)) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(s.size()) - 1;
  int32_t mid = hi / 2;
  while (mid != lo) {
    if (s[static_cast<size_t>(mid)].x <= x) {
      lo = mid;
    } else {
      hi = mid;
    }
    mid = (lo + hi) / 2;
  }
  const CurveSample& a = s[static_cast<size_t>(mid)];
  const CurveSample& b = s[static_cast<size_t>(mid) + 1];
  if (a.x == b.x) return a.y;
  return a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
}

void BM_AnimcurveChannelEvaluate(benchmark::State& state) {
  auto* channel = new AnimationCurveChannel();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-50.0f, 50.0f);
  for (int32_t i = 0; i < kSamples; ++i) {
    auto* p = new CurvePoint();
    p->posx = static_cast<float>(i) / (kSamples - 1);
    p->value = value(rng);
    channel->AddPoint(p);
  }
  const std::vector<CurveSample> samples = channel->GetSamples();
  if (samples.size() != static_cast<size_t>(kSamples)) {
    state.SkipWithError("the channel did not give 1,000 samples");
    return;
  }
  std::uniform_real_distribution<float> where(-0.1f, 1.1f);
  std::vector<float> positions(kCalls);
  for (float& x : positions) x = where(rng);

  RValue args[2];
  RValue_SetObject(&args[0], channel);
  RValue_SetReal(&args[1], 0.0);
  auto engine_side = [&] {
    double sum = 0;
    RValue result;
    for (float x : positions) {
      args[1].val = x;
      F_AnimcurveChannelEvaluate(&result, nullptr, nullptr, 2, args);
      sum += result.val;
    }
    return sum;
  };
  auto reference_side = [&] {
    double sum = 0;
    for (float x : positions) sum += PlainEvaluate(samples, x);
    return sum;
  };

  std::vector<double> engine, reference, ratios;
  bool engine_first = true;
  for (auto _ : state) {
    double e = 0, r = 0, a = 0, b = 0;
    auto time = [](auto&& side, double* sum) {
      const auto t0 = Clock::now();
      *sum = side();
      return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    if (engine_first) {
      e = time(engine_side, &a);
      r = time(reference_side, &b);
    } else {
      r = time(reference_side, &b);
      e = time(engine_side, &a);
    }
    engine_first = !engine_first;
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    if (a != b) state.SkipWithError("the two sides disagree");
    engine.push_back(e);
    reference.push_back(r);
    ratios.push_back(r > 0 ? e / r : 0);
  }
  state.counters["engine_ns"] = Median(engine) * 1e9 / kCalls;
  state.counters["reference_ns"] = Median(reference) * 1e9 / kCalls;
  state.counters["ratio_median"] = Median(ratios);
}
BENCHMARK(BM_AnimcurveChannelEvaluate)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
