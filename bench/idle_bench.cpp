// Idle cost of the main loop: a gamekit-made game whose room runs at speed 60
// under the null display, 600 frames through the real main loop
// (Vesker_Run, in-process, real clock), against a plain C++ loop that paces
// itself by the same rule with clock_nanosleep, in the same run.
//
// The game does nothing in its frames, so what the process spends is the
// loop's own pacing: the timer sleep, the spin after it, the job workers and
// the collector's worker while they idle. The plain loop's pacing rule is the
// engine's: wait out 1/60 s from the previous frame mark, then take a new
// mark.
//
// Reported:
//   engine_period_ms, reference_period_ms: the mean time between two frames;
//   period_diff_ms: engine - reference (target: within 0.25 ms);
//   period_ratio: engine / reference;
//   engine_cpu_ratio: process CPU time / wall time over the 600 frames
//     (every thread of the process; target: below 0.05);
//   reference_cpu_ratio: the same for the plain loop.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "core/console.h"
#include "engine/main_loop.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"

namespace {

constexpr int kFrames = 600;
constexpr int64_t kFrameNanoseconds = 1000000000LL / 60;

int64_t Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000LL + ts.tv_nsec;
}

struct Sample {
  double period_ms = 0.0;
  double cpu_ratio = 0.0;
};

// The stamps of the frames: wall and process CPU time after each turn.
struct Turns {
  std::vector<int64_t> wall;
  std::vector<int64_t> cpu;
  int32_t target_fps = 0;
};

void RecordTurn(void* user) {
  auto* turns = static_cast<Turns*>(user);
  turns->wall.push_back(Now(CLOCK_MONOTONIC));
  turns->cpu.push_back(Now(CLOCK_PROCESS_CPUTIME_ID));
  turns->target_fps = MainLoop_State().target_fps;
}

Sample FromStamps(const std::vector<int64_t>& wall, const std::vector<int64_t>& cpu) {
  Sample s;
  if (wall.size() < 2) return s;
  const double span = static_cast<double>(wall.back() - wall.front());
  s.period_ms = span / static_cast<double>(wall.size() - 1) / 1e6;
  s.cpu_ratio = static_cast<double>(cpu.back() - cpu.front()) / span;
  return s;
}

void DropLine(const char*) {}

Sample RunEngine(const std::string& game, int32_t* target_fps) {
  Turns turns;
  turns.wall.reserve(kFrames + 1);
  turns.cpu.reserve(kFrames + 1);
  VeskerRunOptions options;
  options.max_turns = kFrames + 1;  // the first turn's stamp starts the span
  options.after_turn = RecordTurn;
  options.user = &turns;
  const char* argv[] = {"vesker", "-game", game.c_str()};
  Vesker_ResetEngine();
  Console_SetOutputCallback(DropLine);
  Vesker_Run(3, argv, options);
  Console_SetOutputCallback(nullptr);
  Vesker_ResetEngine();
  *target_fps = turns.target_fps;
  return FromStamps(turns.wall, turns.cpu);
}

// The plain loop: the engine's pacing rule and nothing else.
Sample RunReference() {
  std::vector<int64_t> wall;
  std::vector<int64_t> cpu;
  wall.reserve(kFrames + 1);
  cpu.reserve(kFrames + 1);
  int64_t mark = Now(CLOCK_MONOTONIC);
  for (int i = 0; i <= kFrames; ++i) {
    const int64_t deadline = mark + kFrameNanoseconds;
    timespec ts{static_cast<time_t>(deadline / 1000000000LL),
                static_cast<long>(deadline % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    mark = Now(CLOCK_MONOTONIC);
    wall.push_back(mark);
    cpu.push_back(Now(CLOCK_PROCESS_CPUTIME_ID));
  }
  return FromStamps(wall, cpu);
}

void BM_IdleMainLoop(benchmark::State& state) {
  const bench::ScratchDir scratch("vesker_idle_bench");
  if (!scratch.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path& dir = scratch.Path();
  const std::string game = (dir / "idle.win").string();
  {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
    desc.rooms.at(0).speed = 60;
    const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
    std::ofstream out(game, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Sample engine;
  Sample reference;
  int32_t target = 0;
  for (auto _ : state) {
    engine = RunEngine(game, &target);
    reference = RunReference();
  }
  if (target != 60) {
    state.SkipWithError(("the loop paced at " + std::to_string(target) + " fps, not 60").c_str());
    return;
  }
  state.counters["engine_period_ms"] = engine.period_ms;
  state.counters["reference_period_ms"] = reference.period_ms;
  state.counters["period_diff_ms"] = engine.period_ms - reference.period_ms;
  state.counters["period_ratio"] = reference.period_ms > 0 ? engine.period_ms / reference.period_ms : 0;
  state.counters["engine_cpu_ratio"] = engine.cpu_ratio;
  state.counters["reference_cpu_ratio"] = reference.cpu_ratio;
}
BENCHMARK(BM_IdleMainLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
