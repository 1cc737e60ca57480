// Very many audio emitters through the audio front end, as a game that
// gives each of its many instances an emitter does: each round makes N
// emitters (Audio_CreateEmitter), sends the even ones to one bus and the odd
// ones to another (Audio_SetEmitterBus, the path of audio_emitter_bus), every
// third back to the main bus, and frees them all (Audio_FreeEmitter).
// Against plain containers doing the same bookkeeping: a table of records
// (in use, bus) taking its lowest free slot from a free-from hint, and a
// hash set of the emitters of each bus.
//
// Rounds of 1,000, 10,000 and 40,000 emitters (the table made once before
// the pairs: a round takes the slots freed by the one before), each timed
// on the thread's CPU clock in alternating pairs with the reference
// (bench/support/pairs.h).
//   round_ns_*  the engine's round, ns per emitter (median of the pairs)
//   plain_ns_*  the plain containers' round, ns per emitter
//   ratio_*     round / plain (median, min and max over the pairs)
//   scaling = round_ns_40k / round_ns_1k: the cost of one emitter should
//             not grow with their count.
// Measured (Release, pinned to one core, the build before alternating with
// this one, three runs each; the machine shared with other builds): the
// round 156-218 / 169-256 / 185-279 ns per emitter at 1k / 10k / 40k,
// scaling 1.19-1.34, the plain containers 58-87 ns (ratio_40k 3.0-3.5).
// Before, when each creation walked the emitter table from its first slot
// and each move looked for the emitter in both buses' lists (and erased it
// from the middle of one): 756-1,184 / 8,155-11,574 / 37,620-42,278 ns,
// scaling 36-52 (a round of 40,000 emitters took 1.5-1.7 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "al/bus.h"
#include "audio/audio_bus.h"
#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "pal/playback.h"
#include "services/engine_settings.h"
#include "support/pairs.h"

namespace {

constexpr int32_t kPairs = 5;

// Where emitter i goes first in a round: even ones to the first bus, odd
// ones to the second (every third then goes back to the main bus, index 0).
int32_t FirstMove(int32_t i) { return i % 2 == 0 ? 1 : 2; }

class FrontEnd {
 public:
  FrontEnd() {
    pal::Playback_Install(&offline_);
    EngineSettings_Reset();
    AudioStatic_Init();
    Audio_Startup();
    buses_[0] = 0;
    buses_[1] = Audio_BusCreate();
    buses_[2] = Audio_BusCreate();
  }
  ~FrontEnd() {
    AudioStatic_Init();
    pal::Playback_Install(nullptr);
  }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  bool Ready() const { return buses_[1] > 0 && buses_[2] > 0; }

  // One round; false when an id or a move was not what it should be. The
  // two buses' counts are taken before the frees.
  bool Round(int32_t n, int32_t counts[2]) {
    bool ok = true;
    for (int32_t i = 0; i < n; ++i) ok = Audio_CreateEmitter() == i && ok;
    for (int32_t i = 0; i < n; ++i) ok = Audio_SetEmitterBus(i, buses_[FirstMove(i)]) == 0 && ok;
    for (int32_t i = 0; i < n; i += 3) ok = Audio_SetEmitterBus(i, buses_[0]) == 0 && ok;
    for (int k = 1; k < 3; ++k) counts[k - 1] = Audio_BusGetEmitterCount(buses_[k]);
    for (int32_t i = 0; i < n; ++i) ok = Audio_FreeEmitter(i) == 0 && ok;
    return ok;
  }

 private:
  pal::OfflinePlayback offline_;
  int32_t buses_[3] = {};
};

class Plain {
 public:
  bool Round(int32_t n, int32_t counts[2]) {
    bool ok = true;
    for (int32_t i = 0; i < n; ++i) ok = Create() == i && ok;
    for (int32_t i = 0; i < n; ++i) Move(i, FirstMove(i));
    for (int32_t i = 0; i < n; i += 3) Move(i, 0);
    for (int k = 1; k < 3; ++k) counts[k - 1] = static_cast<int32_t>(buses_[k].size());
    for (int32_t i = 0; i < n; ++i) Free(i);
    return ok;
  }

 private:
  struct Record {
    bool inUse = false;
    int32_t bus = -1;
  };

  int32_t Create() {
    size_t i = std::min(freeFrom_, records_.size());
    while (i < records_.size() && records_[i].inUse) ++i;
    if (i == records_.size()) records_.emplace_back();
    freeFrom_ = i + 1;
    records_[i].inUse = true;
    Move(static_cast<int32_t>(i), 0);
    return static_cast<int32_t>(i);
  }
  void Move(int32_t i, int32_t bus) {
    Record& r = records_[static_cast<size_t>(i)];
    if (r.bus == bus) return;
    if (r.bus >= 0) buses_[r.bus].erase(i);
    buses_[bus].insert(i);
    r.bus = bus;
  }
  void Free(int32_t i) {
    Move(i, 0);
    records_[static_cast<size_t>(i)].inUse = false;
    freeFrom_ = std::min(freeFrom_, static_cast<size_t>(i));
  }

  std::vector<Record> records_;
  size_t freeFrom_ = 0;
  std::unordered_set<int32_t> buses_[3];
};

void BM_ManyEmitters(benchmark::State& state) {
  struct Size {
    int32_t n;
    const char* name;
  };
  const Size sizes[] = {{1000, "1k"}, {10000, "10k"}, {40000, "40k"}};
  double first = 0.0;
  double last = 0.0;
  for (auto _ : state) {
    for (const Size& size : sizes) {
      FrontEnd front;
      Plain plain;
      if (!front.Ready()) {
        state.SkipWithError("no bus could be made");
        return;
      }
      // The first round makes the table; it checks the two sides agree.
      int32_t engineCounts[2] = {};
      int32_t plainCounts[2] = {};
      const bool engineOk = front.Round(size.n, engineCounts);
      const bool plainOk = plain.Round(size.n, plainCounts);
      if (!engineOk || !plainOk || !std::equal(engineCounts, engineCounts + 2, plainCounts)) {
        state.SkipWithError("the two sides hand out different ids or buses");
        return;
      }
      bench::Pairs pairs;
      bool ok = true;
      for (int32_t p = 0; p < kPairs; ++p) {
        bench::RunPair(
            pairs, size.n, [&] { ok = front.Round(size.n, engineCounts) && ok; },
            [&] { ok = plain.Round(size.n, plainCounts) && ok; });
      }
      if (!ok) {
        state.SkipWithError("a round handed out other ids");
        return;
      }
      const double round_ns = pairs.ReportSize(state, "round_ns", "plain_ns", size.name);
      if (size.n == 1000) first = round_ns;
      if (size.n == 40000) last = round_ns;
    }
  }
  if (first > 0.0) state.counters["scaling"] = last / first;
}
BENCHMARK(BM_ManyEmitters)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
