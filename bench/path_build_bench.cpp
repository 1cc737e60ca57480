// A path built point by point, as a script's loop of path_add_point does
// (CPath::AddPoint, the polyline kept up to date after every point), against
// the same points set at once (CPath::ReplacePoints: the polyline made once,
// the least any way of building it can cost), in alternating pairs
// (bench/support/pairs.h), for a smooth open path at precision 4 of 1,000,
// 10,000 and 100,000 points.
//   added_ns_*  ns per point, built point by point (median of the pairs)
//   whole_ns_*  ns per point, set at once
//   ratio_*     added / whole (median, min and max over the pairs)
//   scaling = added_ns_100k / added_ns_1k: a point's cost should not grow
//             with the path.
// Measured (Release, pinned to one core, three runs alternating with the
// build before points added at the end remade only the segments they
// change; the machine shared with other builds): 307-346 / 285-333 /
// 401-521 ns per point at 1k / 10k / 100k, ratio to the whole path set at
// once 1.09-1.10 / 0.99-1.01 / 1.14-1.19, scaling 1.31-1.51. The build
// before (its bench run at 1k and 10k only, three pairs): 55-73 us per point
// at 1k (ratio 210-221) and 613-701 us at 10k (ratio 3,700-3,990), a 10,000
// point path taking 6-7 s to build.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/pairs.h"
#include "world/path.h"

namespace {

constexpr int32_t kPairs = 9;
constexpr int32_t kPrecision = 4;

PathControlPoint Zigzag(int32_t i) {
  return PathControlPoint{static_cast<float>(i) * 16.0f, static_cast<float>(i % 3) * 11.0f,
                          static_cast<float>(50 + i % 7 * 10)};
}

void BM_PathBuild(benchmark::State& state) {
  struct Size {
    int32_t n;
    const char* name;
  };
  const Size sizes[] = {{1000, "1k"}, {10000, "10k"}, {100000, "100k"}};
  double first = 0.0;
  double last = 0.0;
  for (auto _ : state) {
    for (const Size& size : sizes) {
      std::vector<PathControlPoint> points;
      for (int32_t i = 0; i < size.n; ++i) points.push_back(Zigzag(i));
      float added_length = 0.0f;
      float whole_length = 0.0f;
      bench::Pairs pairs;
      for (int32_t p = 0; p < kPairs; ++p) {
        bench::RunPair(
            pairs, size.n,
            [&] {
              CPath path;
              path.SetKind(1);
              path.SetClosed(false);
              path.SetPrecision(kPrecision);
              for (const PathControlPoint& c : points) path.AddPoint(c.x, c.y, c.speed);
              added_length = path.GetLength();
            },
            [&] {
              CPath path;
              path.SetPrecision(kPrecision);
              path.ReplacePoints(1, false, points.data(), size.n);
              whole_length = path.GetLength();
            });
      }
      if (added_length != whole_length) {
        state.SkipWithError("the two paths differ");
        return;
      }
      const std::string name = size.name;
      pairs.ReportAs(state, "added_ns_" + name, "whole_ns_" + name, "ratio_" + name);
      if (size.n == 1000) first = state.counters["added_ns_1k"];
      if (size.n == 100000) last = state.counters["added_ns_100k"];
    }
  }
  if (first > 0.0) state.counters["scaling"] = last / first;
}
BENCHMARK(BM_PathBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
