// The sequence model's two hot lookups against plain references written in
// this file and run in the same iteration, the sides alternating:
// - a baked Bezier curve channel (3 points, 16 iterations) evaluated at 10^6
//   random positions, against solving the same cubic segments directly
//   (x(t) = position by bisection to 1e-6, then y(t));
// - KeyframeStore_FindAt over 1,000 keyframes at 10^6 random positions,
//   against a linear scan of the same store's keyframes.
// Each iteration is one pair; the counters give both sides' times per call,
// the median of the pairs' ratios (reference / model: above 1 is faster)
// and the global allocations made by the model side in steady state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "sequence/anim_curve.h"
#include "sequence/keyframe_store.h"

namespace {
std::atomic<int64_t> g_news{0};
}  // namespace

// Counting replacements of the global allocation functions (this program's
// only): the model side must not allocate once warmed up.
void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 1000000;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<float> Positions(float lo, float hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> out(kCalls);
  for (float& p : out) p = d(rng);
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// One pair per iteration: the model's calls, then the reference's, each
// returning a checksum; the two checksums must agree when `same` is set.
template <typename Model, typename Reference>
void RunPairs(benchmark::State& state, Model model_side, Reference reference_side, bool same) {
  std::vector<double> model, reference, ratios;
  int64_t news = 0;
  for (auto _ : state) {
    const int64_t before = g_news.load();
    const auto t0 = Clock::now();
    const double a = model_side();
    const auto t1 = Clock::now();
    news += g_news.load() - before;
    const double b = reference_side();
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    if (same && a != b) state.SkipWithError("the two sides disagree");
    model.push_back(Seconds(t0, t1));
    reference.push_back(Seconds(t1, t2));
    ratios.push_back(model.back() > 0 ? reference.back() / model.back() : 0);
  }
  state.counters["model_ns"] = Median(model) * 1e9 / kCalls;
  state.counters["reference_ns"] = Median(reference) * 1e9 / kCalls;
  state.counters["ratio_median"] = Median(ratios);
  state.counters["model_allocs"] = static_cast<double>(news);
}

// ---- Curves ------------------------------------------------------------------------------

struct Pt {
  float x, y, bx, by, ax, ay;
};
const Pt kPoints[3] = {{0, 0, 0, 0, 0.2f, 0.6f}, {0.45f, 1, -0.15f, 0, 0.15f, 0}, {1, 0.2f, -0.2f, 0.4f, 0, 0}};

double Cubic(double a, double b, double c, double d, double t) {
  const double u = 1 - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

// The reference: the segment holding the position, x(t) = position solved
// by bisection, then y(t).
float DirectBezier(float position) {
  position = std::clamp(position, 0.0f, 1.0f);
  const int seg = position < kPoints[1].x ? 0 : 1;
  const Pt& a = kPoints[seg];
  const Pt& b = kPoints[seg + 1];
  const double x0 = a.x, x1 = a.x + a.ax, x2 = b.x + b.bx, x3 = b.x;
  double lo = 0, hi = 1;
  while (hi - lo > 1e-6) {
    const double mid = 0.5 * (lo + hi);
    if (Cubic(x0, x1, x2, x3, mid) < position) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return static_cast<float>(Cubic(a.y, a.y + a.ay, b.y + b.by, b.y, 0.5 * (lo + hi)));
}

void BM_BezierChannel(benchmark::State& state) {
  auto* channel = new AnimationCurveChannel();
  channel->type = kCurveType_Bezier;
  channel->iterations = 16;
  for (const Pt& p : kPoints) {
    auto* point = new CurvePoint();
    point->posx = p.x;
    point->value = p.y;
    point->beforeX = p.bx;
    point->beforeY = p.by;
    point->afterX = p.ax;
    point->afterY = p.ay;
    channel->AddPoint(point);
  }
  const std::vector<float> at = Positions(0, 1, 7);
  channel->Evaluate(0.5f);  // baked
  RunPairs(
      state,
      [&] {
        double sum = 0;
        for (float p : at) sum += channel->Evaluate(p);
        return sum;
      },
      [&] {
        double sum = 0;
        for (float p : at) sum += DirectBezier(p);
        return sum;
      },
      false);
}
BENCHMARK(BM_BezierChannel)->Iterations(15)->Unit(benchmark::kMillisecond);

// ---- Keyframe stores ------------------------------------------------------------------------

// The reference: the first keyframe in store order that covers the position
// (the same coverage and end rule, one keyframe after another).
const SequenceKeyframe* LinearFind(const SequenceKeyframeStore* store, float t, float end) {
  const std::vector<SequenceKeyframe*>& k = store->keyframes;
  for (size_t i = 0; i < k.size(); ++i) {
    const SequenceKeyframe& f = *k[i];
    const bool last = i + 1 == k.size();
    const float span = f.stretch != 0 ? (last ? 3.4028235e38f : k[i + 1]->frame - f.frame) : f.length;
    if (f.frame <= t && t < f.frame + span) return &f;
    if (last && t == end && f.frame + span == end) return &f;
  }
  return nullptr;
}

void BM_KeyframeFindAt(benchmark::State& state) {
  SequenceKeyframeStore* store = SequenceKeyframeStore_New(eSKK_Graphic);
  for (int i = 0; i < 1000; ++i) {
    store->AddKeyframeWith(static_cast<float>(i) * 3.0f, i % 3 == 0 ? 3.0f : 2.0f, i % 7 == 0, 1,
                           SequenceKeyframeData_New(eSKK_Graphic));
  }
  const float end = 3000;
  const std::vector<float> at = Positions(-5, end + 5, 11);
  // The checksum: the sum of the found keyframes' frames plus the misses.
  const auto checksum = [](const SequenceKeyframe* k) { return k != nullptr ? k->frame : -1.0; };
  RunPairs(
      state,
      [&] {
        double sum = 0;
        for (float p : at) sum += checksum(KeyframeStore_FindAt(store, p, end));
        return sum;
      },
      [&] {
        double sum = 0;
        for (float p : at) sum += checksum(LinearFind(store, p, end));
        return sum;
      },
      true);
}
BENCHMARK(BM_KeyframeFindAt)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
