// 100,000 live particles updated and drawn for 200 frames in a 1280 x 720
// window, the engine against LÖVE 11's ParticleSystem, in the same run
// under one Xvfb the bench starts (xvfb-run -a -s "-screen 0 1280x720x24").
//
// engine: the game of bench/particle_fps/game.txt, built by gamekit at bench
//   start and run as `vesker -game FILE`: a particle-system asset on an
//   assets layer streams 1,667 particles a step living 60 steps (speed 1 to
//   3 pixels a step in any direction, gravity 0.1 down, a 4 x 4 disc, a
//   two-colour fade); the room speed is far above what the game reaches, so
//   the frame pacing never waits. Its controller prints the time of 200
//   frames counted from the first one.
// love: bench/particle_fps/main.lua and conf.lua (vsync off, the audio and
//   sound modules off): one ParticleSystem of the same particles in LÖVE's
//   units at a fixed step of update(1/60) a frame (life 1 s, 60 to 180
//   pixels a second, spread 2 pi, a linear acceleration of (0, 360) pixels
//   a second squared), the same 4 x 4 disc and colours; its loop without the
//   1 ms sleep a frame.
// The sides take turns for PARTICLE_FPS_ROUNDS rounds (3 unless set); the
// figure is the median over the rounds of the engine's time over LÖVE's
// (below 1 is faster), both times printed. Target: no slower than LÖVE.
// The update alone against a struct-of-arrays loop is
// particle_update_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVeskerBinary = VESKER_BINARY;
constexpr const char* kSceneDir = PARTICLE_FPS_DIR;
constexpr const char* kSceneFiles[] = {"game.txt", "controller_create.asm", "controller_begin_step.asm", "main.lua",
                                       "conf.lua"};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

bool CommandWorks(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

void BM_ParticleFps(benchmark::State& state) {
  setenv("LP_NUM_THREADS", "4", 0);
  if (!CommandWorks("command -v love") || !CommandWorks("command -v xvfb-run")) {
    state.SkipWithError("love or xvfb-run not found");
    return;
  }
  char pattern[] = "/tmp/particle_fps_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const fs::path dir = pattern;
  for (const char* name : kSceneFiles) fs::copy_file(fs::path(kSceneDir) / name, dir / name);
  const std::string game = (dir / "particle_fps.win").string();
  try {
    const gamekit::BuiltGame built = gamekit::BuildGame(gamekit::LoadGameDescription(dir.string()));
    std::ofstream(game, std::ios::binary).write(reinterpret_cast<const char*>(built.bytes.data()),
                                                static_cast<std::streamsize>(built.bytes.size()));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    fs::remove_all(dir);
    return;
  }
  const int rounds = EnvInt("PARTICLE_FPS_ROUNDS", 3);
  // One Xvfb for every run: the rounds alternate the sides inside it.
  std::string script;
  for (int r = 0; r < rounds; ++r) {
    script += "love '" + dir.string() + "' 2>&1; '" + std::string(kVeskerBinary) + "' -game '" + game + "' 2>&1; ";
  }
  const std::string command = "timeout -k 5 600 xvfb-run -a -s '-screen 0 1280x720x24' sh -c \"" + script + "\"";
  for (auto _ : state) {
    std::vector<double> engine, love, ratios;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) break;
    char line[1024];
    double pending_love = -1;
    while (std::fgets(line, sizeof line, p) != nullptr) {
      double frames = 0, ms = 0;
      if (std::sscanf(line, "love particles: %lf frames in %lf ms", &frames, &ms) == 2 && ms > 0) {
        pending_love = ms / frames;
        love.push_back(pending_love);
        std::printf("%s", line);
      } else if (std::sscanf(line, "particle fps: %lf frames in %lf ms", &frames, &ms) == 2 && ms > 0) {
        engine.push_back(ms / frames);
        if (pending_love > 0) ratios.push_back(engine.back() / pending_love);
        pending_love = -1;
        std::printf("engine: %.0f frames in %.0f ms\n", frames, ms);
      }
    }
    pclose(p);
    std::fflush(stdout);
    if (engine.empty() || love.empty()) {
      state.SkipWithError("a side printed no time");
      break;
    }
    state.counters["engine_ms_per_frame"] = Median(engine);
    state.counters["love_ms_per_frame"] = Median(love);
    state.counters["ratio"] = Median(ratios);
    std::printf("100,000 particles, 200 frames: engine %.2f ms a frame, LOVE 11 %.2f ms a frame, ratio %.2f "
                "(median of %zu pairs; target at most 1)\n",
                Median(engine), Median(love), Median(ratios), ratios.size());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ParticleFps)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
