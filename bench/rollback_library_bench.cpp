// The rollback library's cost over the game's own work: a two-player
// sync-test session of a small game for 10,000 frames (every frame run,
// saved, loaded, run again, saved and checksummed) against the same game
// work done by hand in the same process (20,000 game steps, the same save
// and load callback calls and the checksum over the same states, no
// session). Each repetition is a pair: both sides run in alternating order
// and the pair reports both times and their ratio; the repetitions' min,
// median and max follow.
//
// Instructions a frame (callgrind, GCC Release): the session side 1,274
// before the inputs were kept side by side in one buffer, the checked
// state held out of the ring instead of copied and the save, step and load
// placed in line; 1,008 after; 898 with the ring's entries kept as
// pointers, the inputs in one block inside the session with their rare
// cases out of line, and the check in a function of its own that holds the
// first state itself. By hand 544 (519 when the compiler could see through
// the callbacks, before they were called as callbacks). The game work both
// sides share (the allocator and the checksums) is about 444 of each; what
// the session side adds is about 454 a frame, 319 of it in the library: two
// input pushes (36), two input reads (63), two frame ends with their saves
// (126) and the check with its load, its re-run's call into the game and the
// first state's release (93). Counted again in one build: 910 against 556 by
// hand, and 748 once the push, read, frame end and check are defined in line
// in the session's header (the game holds the session itself, so the calls
// go away and the compiler sees the game's callbacks through them). Most of
// the time a frame took besides was reads waiting for narrower stores still
// on their way to the cache (the inputs' 32-byte copy right after one-byte
// pushes, the checked state's fields read two at a time right after the
// save wrote them one by one): the read now gives the game the pushed bytes
// as they are and the checked state's fields are read one by one. On a
// quiet core the session side then runs at about 1.1-1.2 times the by-hand
// pass; on a core whose neighbour is busy, where time follows the
// instruction count, at about 1.35. Then 720 against 556 once the live save
// of a checked frame goes straight aside instead of into the ring and out
// again: the frame count stays where it was, so the check's load is of the
// frame count's own entry with no seek and no moving of the count back, and
// the entry's fields are not copied out. Alternating runs of the builds
// before and after, each pinned to one core: twelve of each on a busy
// neighbour's core, the ratio's median 1.36 (1.33-1.40; session 0.74 ms, by
// hand 0.55) before and 1.26 (1.24-1.29; session 0.66 ms, by hand 0.53)
// after; sixteen of each while the neighbour came and went (by hand
// 0.37-0.58 ms), 1.26 (1.16-1.39) before and 1.24 (1.10-1.30) after. Each
// pair's ratio after over its ratio before: median 0.93 in both sets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rollback/local_sessions.h"
#include "rollback/sync.h"

namespace {

constexpr int kFrames = 10000;

struct State {
  int32_t frame;
  uint32_t x[2];
  uint32_t sum;
};

class Game final : public rollback::SessionCallbacks {
 public:
  State state{};
  rollback::SyncTestSession* session = nullptr;
  uint32_t checksums = 0;

  void Step(const uint8_t* in) {
    for (int p = 0; p < 2; ++p) {
      state.x[p] = state.x[p] * 3u + in[p] + 1u;
      state.sum += in[p] * static_cast<uint32_t>(p + 1);
    }
    ++state.frame;
  }
  void SessionFrame() {
    uint8_t in[2];
    int flags = 0;
    session->GetFrameInputs(in, 2, &flags);
    Step(in);
    session->EndFrame();
  }
  bool CaptureState(uint8_t** out, int32_t* size, void** extra, int32_t* extra_size) override {
    *out = static_cast<uint8_t*>(std::malloc(sizeof state));
    std::memcpy(*out, &state, sizeof state);
    *size = sizeof state;
    *extra = nullptr;
    *extra_size = 0;
    return true;
  }
  bool RestoreState(const uint8_t* data, int32_t, void*, int32_t) override {
    std::memcpy(&state, data, sizeof state);
    return true;
  }
  void* AllocateBuffer(int32_t size) override { return std::malloc(static_cast<size_t>(size)); }
  void ReleaseBuffer(void* memory) override { std::free(memory); }
  bool StepOneFrame() override {
    SessionFrame();
    return true;
  }
  bool ReportEvent(const rollback::RollbackEvent&) override { return true; }
};

uint8_t InputOf(uint32_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 24); }

double RunSession() {
  Game game;
  rollback::SyncTestSession session(&game, 2, 1, false, false);
  session.SetRandomInput(false);
  game.session = &session;
  session.Poll();
  auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) {
    uint8_t a = InputOf(static_cast<uint32_t>(f));
    uint8_t b = InputOf(static_cast<uint32_t>(f) + 7u);
    session.PushLocalInput(0, &a, 1);
    session.PushLocalInput(1, &b, 1);
    game.SessionFrame();
  }
  auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(game.state.sum);
  if (session.Mismatches() != 0) std::abort();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The same game work by hand: per frame a step and a save (capture and
// checksum), a load of the state the frame began with, the step again and a
// save again. The saves, loads and releases are calls of the game's
// callbacks, as the session makes them (the compiler is kept from seeing
// through them); the steps are the game's own code.
double RunByHand() {
  Game game;
  rollback::SessionCallbacks* callbacks = &game;
  benchmark::DoNotOptimize(callbacks);
  uint8_t* previous = nullptr;
  int32_t size = 0;
  void* extra = nullptr;
  int32_t extra_size = 0;
  uint32_t checksum = 0;
  callbacks->CaptureState(&previous, &size, &extra, &extra_size);
  checksum ^= rollback::Rollback_Fletcher32(previous, size);
  auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) {
    uint8_t in[2] = {InputOf(static_cast<uint32_t>(f)), InputOf(static_cast<uint32_t>(f) + 7u)};
    game.Step(in);
    uint8_t* first = nullptr;
    callbacks->CaptureState(&first, &size, &extra, &extra_size);
    checksum ^= rollback::Rollback_Fletcher32(first, size);
    callbacks->RestoreState(previous, size, nullptr, 0);
    game.Step(in);
    uint8_t* second = nullptr;
    callbacks->CaptureState(&second, &size, &extra, &extra_size);
    checksum ^= rollback::Rollback_Fletcher32(second, size);
    callbacks->ReleaseBuffer(previous);
    callbacks->ReleaseBuffer(first);
    previous = second;
  }
  auto end = std::chrono::steady_clock::now();
  callbacks->ReleaseBuffer(previous);
  benchmark::DoNotOptimize(checksum);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// A run of 10,000 frames takes about 2 ms, short enough that one preemption
// decides it: a pair is five runs of each side, alternating (which side
// starts alternates from pair to pair), and compares the sides' medians.
constexpr int kRunsPerSide = 5;

double Median(std::array<double, kRunsPerSide> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[kRunsPerSide / 2];
}

void BM_SyncTestAgainstByHand(benchmark::State& state) {
  double session_ms = 0, hand_ms = 0;
  static int pair = 0;
  for (auto _ : state) {
    std::array<double, kRunsPerSide> session{}, hand{};
    const bool session_first = pair++ % 2 == 0;
    for (int r = 0; r < kRunsPerSide; ++r) {
      if (session_first) {
        session[r] = RunSession();
        hand[r] = RunByHand();
      } else {
        hand[r] = RunByHand();
        session[r] = RunSession();
      }
    }
    session_ms = Median(session);
    hand_ms = Median(hand);
    state.SetIterationTime((session_ms + hand_ms) / 1000.0);
  }
  state.counters["session_ms"] = session_ms;
  state.counters["by_hand_ms"] = hand_ms;
  state.counters["ratio"] = session_ms / hand_ms;
}
BENCHMARK(BM_SyncTestAgainstByHand)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
