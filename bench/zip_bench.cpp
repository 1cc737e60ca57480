// Asynchronous zip extraction beside a running game: while zip_unzip_async
// unpacks a 50 MB archive, a room-speed-60 game under the null display keeps
// its frames, and the extraction itself against Debian's `unzip` on the same
// file, all in the same run.
//
// At bench start python3's zipfile makes the archive: 100 deflated entries of
// 1 MiB, half random bytes and half repeated text, about 50 MB on disk. The
// game (gamekit, one empty room at speed 60) runs in-process through the
// engine's own start-up with the real clock, twice: once without extraction
// (the reference) and once with Zip_StartUnzipAsync started at turn 10, until
// the extraction has posted its event and 30 more turns have run. The time
// between consecutive main-loop turns is one frame.
//
// Reported:
//   frame_ref_ms      the longest frame of the reference run;
//   frame_unzip_ms    the longest frame while the extraction ran;
//   ratio_frames = frame_unzip / frame_ref (target: at most 2);
//   async_ms          the extraction's wall time inside the game (start to
//                     the first turn that sees it finished, so to within a
//                     frame);
//   sync_ms           the same archive through Zip_ExtractToDirectory alone;
//   unzip_ms          `unzip -o -qq` on the same file (a process, so its
//                     start is included);
//   ratio_unzip = sync / unzip.
//
// Targets: ratio_frames at most 2. Measured (Release, an 8-core VM shared
// with other engineers' builds at load 20): frame_ref 24.1 ms, frame_unzip
// 20.0 ms, ratio_frames 0.83; async 188 ms, sync 216 ms, unzip 693 ms,
// ratio_unzip 0.31 (100 MiB written from the 50 MB archive).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "core/console.h"
#include "core/run_flags.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "io/zip_archive.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReferenceTurns = 240;
constexpr int kStartTurn = 10;
constexpr int kTurnsAfter = 30;

struct GameRun {
  std::string archive;      // empty: the reference run
  std::string destination;
  std::vector<Clock::time_point> turns;
  Clock::time_point started{};
  Clock::time_point finished{};
  bool extracting = false;
  bool done = false;
  int after = 0;
};

void AfterTurn(void* user) {
  auto* run = static_cast<GameRun*>(user);
  const Clock::time_point now = Clock::now();
  run->turns.push_back(now);
  const int turn = static_cast<int>(run->turns.size());
  if (run->archive.empty()) {
    if (turn >= kReferenceTurns) New_Room = kRoomChangeEndGame;
    return;
  }
  if (turn == kStartTurn) {
    run->started = Clock::now();
    run->extracting = Zip_StartUnzipAsync(run->archive.c_str(), run->destination.c_str()) >= 0;
    return;
  }
  if (run->extracting && !run->done && Zip_RunningJobs() == 0) {
    run->done = true;
    run->finished = now;
  }
  if (run->done && ++run->after >= kTurnsAfter) New_Room = kRoomChangeEndGame;
  if (turn > 60 * 600) New_Room = kRoomChangeEndGame;  // ten minutes: give up
}

void DropLine(const char*) {}

// The longest frame of the turns in [first, last), in milliseconds.
double LongestFrame(const std::vector<Clock::time_point>& turns, size_t first, size_t last) {
  double longest = 0;
  for (size_t i = std::max<size_t>(first, 1); i < std::min(last, turns.size()); ++i) {
    longest = std::max(longest, std::chrono::duration<double, std::milli>(turns[i] - turns[i - 1]).count());
  }
  return longest;
}

void RunGame(const std::string& game, GameRun* run) {
  VeskerRunOptions options;
  options.max_turns = 60 * 600 + 10;
  options.after_turn = AfterTurn;
  options.user = run;
  const char* argv[] = {"vesker", "-game", game.c_str()};
  Vesker_ResetEngine();
  Console_SetOutputCallback(DropLine);
  Vesker_Run(3, argv, options);
  Console_SetOutputCallback(nullptr);
  Vesker_ResetEngine();
}

bool MakeArchive(const std::string& path) {
  const std::string script =
      "import os, random, zipfile\n"
      "rng = random.Random(7)\n"
      "text = b'the quick brown fox jumps over the lazy dog ' * 12000\n"
      "with zipfile.ZipFile('" + path + "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for i in range(100):\n"
      "        z.writestr('data/part%03d.bin' % i, rng.randbytes(524288) + text[:524288])\n";
  const std::string script_path = path + ".py";
  std::ofstream(script_path) << script;
  return std::system(("python3 '" + script_path + "'").c_str()) == 0;
}

double Milliseconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_ZipUnzipAsyncBesideAGame(benchmark::State& state) {
  const bench::ScratchDir scratch("vesker_zip_bench");
  if (!scratch.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path& dir = scratch.Path();
  const std::string archive = (dir / "big.zip").string();
  if (!MakeArchive(archive)) {
    state.SkipWithError("python3 could not make the archive");
    return;
  }
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  desc.rooms.at(0).speed = 60;
  const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
  const std::string game = (dir / "game.win").string();
  std::ofstream(game, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));

  double frame_ref = 0, frame_unzip = 0, async_ms = 0, sync_ms = 0, unzip_ms = 0;
  for (auto _ : state) {
    GameRun reference;
    RunGame(game, &reference);
    frame_ref = LongestFrame(reference.turns, 2, reference.turns.size());

    GameRun extraction;
    extraction.archive = archive;
    extraction.destination = (dir / "async").string();
    RunGame(game, &extraction);
    if (!extraction.done) {
      state.SkipWithError("the extraction did not finish inside the game");
      return;
    }
    frame_unzip = LongestFrame(extraction.turns, kStartTurn - 1, extraction.turns.size());
    async_ms = Milliseconds(extraction.started, extraction.finished);

    const Clock::time_point s0 = Clock::now();
    const ZipExtractResult r = Zip_ExtractToDirectory(archive.c_str(), (dir / "sync").string().c_str());
    sync_ms = Milliseconds(s0, Clock::now());
    if (r.written != 100) {
      state.SkipWithError("the synchronous extraction did not write every file");
      return;
    }
    const Clock::time_point u0 = Clock::now();
    const int rc = std::system(("unzip -o -qq '" + archive + "' -d '" + (dir / "unzip").string() + "'").c_str());
    unzip_ms = Milliseconds(u0, Clock::now());
    if (rc != 0) {
      state.SkipWithError("unzip failed");
      return;
    }
  }
  state.counters["frame_ref_ms"] = frame_ref;
  state.counters["frame_unzip_ms"] = frame_unzip;
  state.counters["ratio_frames"] = frame_ref > 0 ? frame_unzip / frame_ref : -1;
  state.counters["async_ms"] = async_ms;
  state.counters["sync_ms"] = sync_ms;
  state.counters["unzip_ms"] = unzip_ms;
  state.counters["ratio_unzip"] = unzip_ms > 0 ? sync_ms / unzip_ms : -1;
}
BENCHMARK(BM_ZipUnzipAsyncBesideAGame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
