// Precise collision of two overlapping 64 x 64 masks through
// CSprite::PreciseCollision against a brute-force per-pixel AND of the same
// masks over the same box intersection, in the same run.
//
// Two cases, both sprites unrotated at unit scale with whole-pixel
// positions (the instance-against-instance test of most games):
//   touching  two discs of radius 30 side by side, 58 pixels apart: the
//             boxes share 6 columns, the discs a few pixels in the middle
//             rows (a hit after about half the intersection);
//   apart     a disc of radius 14 inside a ring of radii 18 to 30, one pixel
//             apart: the boxes share 63 x 63 pixels and no pixel is set in
//             both, so the whole intersection is walked.
// Each round runs 20,000 tests of each kind; the best of 5 rounds (CPU time
// of this thread) is kept.
//   precise_us, brute_us  microseconds per test; ratio = precise / brute
//                         (target: at most 1).
//
// Measured (Release tree, the 8-core VM at load 22 to 30 from other builds,
// two runs): touching 0.194 / 0.195 us against 0.249 / 0.255 us, ratio
// 0.78; apart 1.36 / 1.38 us against 5.17 / 5.22 us, ratio 0.26: met. The
// column tables and whole-number row stepping of the unrotated walk, with
// eight mask pixels of both sprites compared at once, make the difference;
// a walk of the local point per pixel measured 1.3 for the touching case.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/bitmap32.h"
#include "sprite/sprite.h"

namespace {

constexpr int kSize = 64;
constexpr int kTests = 20000;
constexpr int kRounds = 5;

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A 64 x 64 sprite whose opaque pixels lie between the two radii about the
// frame's centre, masks built by the sprite itself.
std::unique_ptr<CSprite> Ring(double inner, double outer) {
  auto s = std::make_unique<CSprite>();
  s->width = s->height = kSize;
  s->frameCount = 1;
  s->bbox_right = s->bbox_bottom = kSize - 1;
  auto bitmap = std::make_unique<CBitmap32>();
  bitmap->InitFilled(kSize, kSize, 0);
  const double c = (kSize - 1) / 2.0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c));
      bitmap->Pixels()[static_cast<size_t>(y) * kSize + x] = d >= inner && d <= outer ? 0xFFFFFFFFu : 0u;
    }
  }
  s->bitmaps.push_back(std::move(bitmap));
  s->bitmapCount = 1;
  s->BuildMasks();
  return s;
}

struct Pair {
  std::unique_ptr<CSprite> a, b;
  int32_t bx = 0, by = 0;  // b's position; a stands at (0, 0)
  SpriteBox box_a, box_b;

  Pair(std::unique_ptr<CSprite> first, std::unique_ptr<CSprite> second, int32_t x, int32_t y)
      : a(std::move(first)), b(std::move(second)), bx(x), by(y) {
    box_a = {0, 0, kSize, kSize};
    box_b = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + kSize),
             static_cast<float>(y + kSize)};
  }

  bool Precise() const {
    return a->PreciseCollision(0, box_a, 0, 0, 1, 1, 0, b.get(), 0, box_b, static_cast<float>(bx),
                               static_cast<float>(by), 1, 1, 0);
  }
  // Every pixel of the intersection, both bits looked up and ANDed.
  bool Brute() const {
    const uint8_t* ma = a->GetMaskData(0);
    const uint8_t* mb = b->GetMaskData(0);
    const int stride = a->MaskStride();
    const int x0 = std::max(0, bx), x1 = std::min(kSize, bx + kSize);
    const int y0 = std::max(0, by), y1 = std::min(kSize, by + kSize);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const int ax = x, ay = y, lx = x - bx, ly = y - by;
        const bool bit_a = (ma[ay * stride + (ax >> 3)] >> (7 - (ax & 7))) & 1;
        const bool bit_b = (mb[ly * stride + (lx >> 3)] >> (7 - (lx & 7))) & 1;
        if (bit_a & bit_b) return true;
      }
    }
    return false;
  }
};

void Run(benchmark::State& state, const Pair& pair) {
  double best_precise = 1e30, best_brute = 1e30;
  bool precise_answer = false, brute_answer = false;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      int count = 0;
      double t0 = ThreadSeconds();
      for (int i = 0; i < kTests; ++i) count += pair.Precise();
      best_precise = std::min(best_precise, ThreadSeconds() - t0);
      precise_answer = count == kTests;
      benchmark::DoNotOptimize(count);
      count = 0;
      t0 = ThreadSeconds();
      for (int i = 0; i < kTests; ++i) count += pair.Brute();
      best_brute = std::min(best_brute, ThreadSeconds() - t0);
      brute_answer = count == kTests;
      benchmark::DoNotOptimize(count);
    }
  }
  if (precise_answer != brute_answer) state.SkipWithError("the two walks gave different answers");
  state.counters["precise_us"] = best_precise * 1e6 / kTests;
  state.counters["brute_us"] = best_brute * 1e6 / kTests;
  state.counters["ratio"] = best_precise / best_brute;
  state.counters["hit"] = precise_answer ? 1 : 0;
}

void BM_PreciseTouching(benchmark::State& state) {
  const Pair pair(Ring(0, 30), Ring(0, 30), 58, 0);
  Run(state, pair);
}
BENCHMARK(BM_PreciseTouching)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PreciseApart(benchmark::State& state) {
  const Pair pair(Ring(0, 14), Ring(18, 30), 1, 1);
  Run(state, pair);
}
BENCHMARK(BM_PreciseApart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
