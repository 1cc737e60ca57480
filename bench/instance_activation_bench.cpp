// Deactivation and activation of a room's instances, as a game that keeps
// only the part of a big room near the view active does every frame:
// instance_deactivate_all, then instance_activate_region over a quarter of
// the room (inside), then the move of each changed instance between the
// room's lists at the end of the pass (UpdateActiveLists). Against a
// brute-force pass over plain records doing the same work: every record's
// flag set, the region's records' flag cleared by the same box test, and the
// records split into an active and a deactivated list.
//
// Rooms of 1,000, 10,000 and 40,000 instances (points spread evenly over a
// square room, the same density), each frame timed on the thread's CPU
// clock in alternating pairs with the reference (bench/support/pairs.h).
//   frame_ns_*  the engine's frame, ns per instance (median of the pairs)
//   brute_ns_*  the brute-force pass, ns per instance
//   ratio_*     frame / brute (median, min and max over the pairs)
//   scaling = frame_ns_40k / frame_ns_1k: the cost of one instance should
//             not grow with the room (each queued instance is tested for
//             being queued already in constant time).
// Measured (Release, pinned to one core, the build before alternating with
// this one, three runs each; the machine shared with other builds): the
// frame 15.5-20.5 / 21.1-28.3 / 55.4-71.4 ns per instance at 1k / 10k / 40k,
// scaling 3.5-4.0, the brute-force pass 12.2-13.7 ns at 40k (ratio_40k
// about 4.5-5.3). Before, when each queued instance was looked for in the
// whole queue: 22.1-33.3 / 129-186 / 494-592 ns, scaling 15-25 (a frame of
// the 40,000-instance room took 20-24 ms). What growth is left follows the
// instances' records leaving the caches (the brute-force pass over its small
// records grows 2.2 times from 1k to 40k as well).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/pairs.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/instance_activation.h"
#include "world/pending_instance_work.h"
#include "world/room.h"

namespace {

constexpr int32_t kPairs = 15;

// The reference's record: a position and the deactivated flag.
struct Plain {
  float x = 0.0f;
  float y = 0.0f;
  bool deactivated = false;
};

class Room {
 public:
  Room(int32_t n, float side) : side_(side) {
    World_Reset();
    CollisionTree_Reset();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> place(0.0f, side);
    instances_.reserve(static_cast<size_t>(n));
    plain_.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const float x = place(rng);
      const float y = place(rng);
      instances_.push_back(std::make_unique<CInstance>(x, y, 100001 + i, 0, false));
      plain_.push_back(Plain{x, y, false});
    }
    previous_room_ = Run_Room;
    Run_Room = &room_;
    for (auto& i : instances_) room_.m_Active.Append(i.get());
    CollisionTree_Rebuild(false);
  }
  ~Room() {
    PendingWork_Reset();
    Run_Room = previous_room_;
    room_.m_Active.Forget();
    room_.m_Deactive.Forget();
    instances_.clear();
    CollisionTree_Reset();
    World_Reset();
  }
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  void EngineFrame() {
    Instance_DeactivateAll(nullptr, false);
    Instance_ActivateRegion(0.0f, 0.0f, side_ / 2, side_ / 2, true);
    UpdateActiveLists();
  }

  void BruteFrame() {
    const float edge = side_ / 2;
    for (Plain& p : plain_) p.deactivated = true;
    for (Plain& p : plain_) {
      if (p.x >= 0.0f && p.x <= edge && p.y >= 0.0f && p.y <= edge) p.deactivated = false;
    }
    active_.clear();
    deactivated_.clear();
    for (Plain& p : plain_) (p.deactivated ? deactivated_ : active_).push_back(&p);
    benchmark::DoNotOptimize(active_.data());
    benchmark::DoNotOptimize(deactivated_.data());
  }

  int32_t ActiveCount() const {
    int32_t n = 0;
    for (const CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) ++n;
    return n;
  }
  size_t BruteActiveCount() const { return active_.size(); }

 private:
  float side_;
  CRoom room_;
  CRoom* previous_room_ = nullptr;
  std::vector<std::unique_ptr<CInstance>> instances_;
  std::vector<Plain> plain_;
  std::vector<Plain*> active_;
  std::vector<Plain*> deactivated_;
};

void BM_DeactivateAllActivateRegion(benchmark::State& state) {
  struct Size {
    int32_t n;
    const char* name;
  };
  const Size sizes[] = {{1000, "1k"}, {10000, "10k"}, {40000, "40k"}};
  double first = 0.0;
  double last = 0.0;
  for (auto _ : state) {
    for (const Size& size : sizes) {
      // The same density: 1,000 instances in a room of 1024 x 1024.
      const float side = 1024.0f * std::sqrt(static_cast<float>(size.n) / 1000.0f);
      Room room(size.n, side);
      room.EngineFrame();  // settled: the first frame moves three quarters
      room.BruteFrame();
      if (static_cast<size_t>(room.ActiveCount()) != room.BruteActiveCount()) {
        state.SkipWithError("the two sides keep different instances active");
        return;
      }
      bench::Pairs pairs;
      for (int32_t p = 0; p < kPairs; ++p) {
        bench::RunPair(
            pairs, size.n, [&] { room.EngineFrame(); }, [&] { room.BruteFrame(); });
      }
      const double frame_ns = pairs.ReportSize(state, "frame_ns", "brute_ns", size.name);
      if (size.n == 1000) first = frame_ns;
      if (size.n == 40000) last = frame_ns;
    }
  }
  if (first > 0.0) state.counters["scaling"] = last / first;
}
BENCHMARK(BM_DeactivateAllActivateRegion)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
