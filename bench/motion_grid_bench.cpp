// The motion grid's path search: mp_grid_path's worker (MotionGrid::FindPath)
// on a 200 x 200 grid with 30% of the cells blocked at random, from the
// top-left cell to the bottom-right one with diagonals, against a plain
// breadth-first search written here over the same cells: its own distance
// table, cleared on every search, a vector as its queue, the same
// neighbour rule (a diagonal only past two free straight neighbours) and a
// trace back into a vector of cell centres. Both answer the same path
// length (checked once before timing).
//
// Reported (the best of 7 rounds of 200 searches each, per search):
//   grid_us       MotionGrid::FindPath, the path written into a path asset;
//   reference_us  the plain search;
//   ratio = grid / reference (target: at most 1.5).
//
// Measured (Release, an 8-core VM shared with other builds at load 10 to
// 20; 315 points): grid 390-430 us, reference 600-700 us, ratio 0.61-0.65:
// met. The grid keeps its distances in its own cells and its queue's
// storage between searches, and writes the path in one change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "world/motion_grid.h"
#include "world/path.h"

namespace {

constexpr int32_t kSize = 200;
constexpr int32_t kCell = 16;
constexpr int kRounds = 7;
constexpr int kSearches = 200;

struct Reference {
  std::vector<uint8_t> blocked;
  std::vector<int32_t> dist;
  std::vector<int32_t> queue;
  std::vector<std::pair<float, float>> points;

  // The number of points of the path (start, cell centres, goal), 0 when
  // there is none.
  size_t Search(int32_t start, int32_t goal) {
    const int32_t w = kSize;
    std::fill(dist.begin(), dist.end(), 0);
    queue.clear();
    points.clear();
    auto open = [&](int32_t c) { return blocked[static_cast<size_t>(c)] == 0 && dist[static_cast<size_t>(c)] == 0; };
    dist[static_cast<size_t>(start)] = 1;
    queue.push_back(start);
    bool reached = false;
    for (size_t next = 0; next < queue.size(); ++next) {
      const int32_t c = queue[next];
      if (c == goal) {
        reached = true;
        break;
      }
      const int32_t x = c % w, y = c / w, d = dist[static_cast<size_t>(c)] + 1;
      const bool l = x > 0 && open(c - 1), r = x < w - 1 && open(c + 1);
      const bool u = y > 0 && open(c - w), dn = y < w - 1 && open(c + w);
      auto take = [&](int32_t n) {
        dist[static_cast<size_t>(n)] = d;
        queue.push_back(n);
      };
      if (l) take(c - 1);
      if (r) take(c + 1);
      if (u) take(c - w);
      if (dn) take(c + w);
      if (dn && l && open(c + w - 1)) take(c + w - 1);
      if (u && l && open(c - w - 1)) take(c - w - 1);
      if (dn && r && open(c + w + 1)) take(c + w + 1);
      if (u && r && open(c - w + 1)) take(c - w + 1);
    }
    if (!reached) return 0;
    points.emplace_back(0.0f, 0.0f);
    for (int32_t c = goal; c != start;) {
      const int32_t x = c % w, y = c / w, want = dist[static_cast<size_t>(c)] - 1;
      int32_t n = -1;
      for (const int32_t dy : {0, -1, 1}) {
        for (const int32_t dx : {-1, 0, 1}) {
          const int32_t nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= w) continue;
          if (n < 0 && dist[static_cast<size_t>(nx + ny * w)] == want) n = nx + ny * w;
        }
      }
      c = n;
      points.emplace_back(static_cast<float>(c % w) * kCell + kCell * 0.5f, static_cast<float>(c / w) * kCell + kCell * 0.5f);
    }
    std::reverse(points.begin(), points.end());
    return points.size();
  }
};

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_MotionGridPath(benchmark::State& state) {
  const int32_t id = MotionGrid_Create(0, 0, kSize, kSize, kCell, kCell);
  MotionGrid* grid = MotionGrid_Get(id);
  Reference reference;
  reference.blocked.assign(static_cast<size_t>(kSize * kSize), 0);
  reference.dist.assign(reference.blocked.size(), 0);
  reference.queue.reserve(reference.blocked.size());
  const int32_t start = 0, goal = kSize * kSize - 1;
  // A seed whose grid joins the corners.
  for (uint32_t seed = 1;; ++seed) {
    std::mt19937 random(seed);
    grid->ClearAll();
    for (int32_t c = 0; c < kSize * kSize; ++c) {
      const bool blocked = c != start && c != goal && random() % 100 < 30;
      reference.blocked[static_cast<size_t>(c)] = blocked ? 1 : 0;
      if (blocked) grid->AddCell(c % kSize, c / kSize);
    }
    if (reference.Search(start, goal) > 0) break;
  }
  const int32_t path_index = Path_Add();
  CPath* path = Path_Get(path_index);
  const int32_t far = kSize * kCell - kCell / 2;
  const int32_t near = kCell / 2;
  grid->FindPath(path, near, near, far, far, true);
  if (static_cast<size_t>(path->GetPointCount()) != reference.Search(start, goal)) {
    state.SkipWithError("the two searches disagree on the path length");
    return;
  }

  double grid_best = 1e30, reference_best = 1e30;
  size_t sink = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto t = std::chrono::steady_clock::now();
      for (int i = 0; i < kSearches; ++i) sink += grid->FindPath(path, near, near, far, far, true) ? 1 : 0;
      grid_best = std::min(grid_best, Seconds(t) / kSearches);
      t = std::chrono::steady_clock::now();
      for (int i = 0; i < kSearches; ++i) sink += reference.Search(start, goal);
      reference_best = std::min(reference_best, Seconds(t) / kSearches);
    }
  }
  benchmark::DoNotOptimize(sink);
  state.counters["grid_us"] = grid_best * 1e6;
  state.counters["reference_us"] = reference_best * 1e6;
  state.counters["ratio"] = grid_best / reference_best;
  std::printf("mp_grid_path 200x200, 30%% blocked, corner to corner with diagonals (%d points): grid %.1f us, "
              "reference %.1f us, ratio %.2f\n",
              path->GetPointCount(), grid_best * 1e6, reference_best * 1e6, grid_best / reference_best);
  Path_FreeAll();
  MotionGrid_FreeAll();
}
BENCHMARK(BM_MotionGridPath)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
