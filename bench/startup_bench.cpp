// The program's start against Lua 5.4's, as whole processes, in the same
// run: `vesker -game FILE -headless` (start-up, the game's global-init code,
// shutdown; -headless runs no frame loop) against `lua5.4 -e ''`.
//
// At bench start gamekit (the build tree's binary) builds a fixed minimal
// data file from a text description: one script whose code is the global-
// init code (it sets a global) and one room, which the run starts. Each
// iteration then runs each program once, interleaved, by posix_spawn (no
// shell; standard input and output on /dev/null) and waits for it with
// wait4, which gives the child's peak resident set (ru_maxrss). A run that
// exits with anything but 0 stops the bench with an error.
//
// Reported: the mean wall time of one run of each (vesker_ms, lua_ms), the
// ratio (ratio_lua; below 1: vesker starts faster), and the peak resident
// set of each over the runs (vesker_rss_kb, lua_rss_kb, ratio_rss). When
// lua5.4 is missing the bench says so and leaves the Lua figures out.
//
// Target: within 3x of Lua (ratio_lua <= 3). Measured (Release, an 8-core
// EPYC VM shared with other engineers' builds, load average 7 to 21, wall
// times swing by 2x and more between runs; callgrind's instruction counts
// are the steady figure):
//   before the lazy pools: vesker 55-204 ms, Lua 10.7-26.3 ms, ratio_lua
//   5.1-8.6; 11.4 million instructions, 2,010 page faults, 12.0 MB peak.
//   With the lazy pools: 3.56 million instructions, of which the dynamic
//   loader took about 60% (1,863 symbol relocations, mostly the shared C++
//   runtime's own) and the built-in table's step-by-step growth (six
//   zeroed and copied blocks) about 12%.
//   Then (the table reserved once for its rows, the program linked with the
//   C++ runtime in): 1.42 million instructions (Lua: 1.0 million), 177
//   symbol relocations; vesker 26.6 ms, Lua 11.3 ms, ratio_lua 2.35 on the
//   quietest run; peak resident set 5.3 MB against 4.0 MB (ratio_rss 1.33).
//   As the window, sound, GL, archive and shader libraries were linked in
//   the start grew again to 28.4 million instructions, 86% of them the
//   dynamic loader's (69 shared libraries, 4,400 symbol relocations, 3,545
//   of them libepoxy's), 1,100 page faults, six job workers and the
//   collector's thread started and joined, 17.4 MB peak; ratio_lua 8.7-11.2
//   (load average 22 to 31).
//   Now (SDL, libepoxy, libzip and the shader translators opened at their
//   first call, the job workers started with their first task, aligned
//   blocks cleared by the system, the registrar's rows found by binary
//   search, the image, font and compression libraries linked in): 2.54
//   million instructions, about 390 page faults (Lua: 100-120), only the C
//   and maths libraries loaded at start, one thread (the collector's);
//   vesker 100-133 ms against Lua 38-56 ms at load average 25, ratio_lua
//   2.4-3.0, and 42-54 ms against 19-23 ms at load average 18, ratio_lua
//   2.2-2.3 (the earlier program 7.4-8.8 in the same runs); peak resident
//   set 8.7-8.9 MB against 4.0 MB (ratio_rss 2.1-2.2).
#include <benchmark/benchmark.h>

#include "support/lua_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kRuns = 20;

// The program and gamekit of the build tree (set by CMake).
constexpr const char* kVeskerBinary = VESKER_BINARY;
constexpr const char* kGamekitBinary = GAMEKIT_BINARY;

const char kGameDescription[] = R"(# The startup bench's game: one script, one room.
name startup_bench
display "Startup bench"
bytecode 17
major 2
game_id 1
window 320 240
speed 60

code gml_GlobalScript_start start.asm
script start gml_GlobalScript_start
global_init gml_GlobalScript_start

room rm_start 320 240 60
)";

// No game_end: the first room starts, and -headless ends the run there.
const char kGlobalInit[] = R"(; global.started = 1
    push.d 1
    pop.v.d global.started
    exit.i
)";

struct ProcessRun {
  bool ok = false;
  double seconds = 0;
  long max_rss_kb = 0;  // ru_maxrss: kilobytes on Linux
  int status = 0;
};

// Runs argv[0] (searched on the PATH when `search` is set) with standard
// input and output on /dev/null, and waits for it.
ProcessRun Spawn(const std::vector<std::string>& argv, bool search) {
  ProcessRun run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  const int spawned = search ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                             : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = Seconds(t0, Clock::now());
  run.max_rss_kb = usage.ru_maxrss;
  run.status = status;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// A fresh folder with the game's description, and the data file gamekit
// builds from it; removed with the object.
class StartupGame {
 public:
  StartupGame() {
    char pattern[] = "/tmp/vesker_startup_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::ofstream(dir_ / "game.txt") << kGameDescription;
    std::ofstream(dir_ / "start.asm") << kGlobalInit;
    file_ = (dir_ / "startup.win").string();
    built_ = Spawn({kGamekitBinary, "build", dir_.string(), "-o", file_}, false).ok &&
             std::filesystem::exists(file_);
  }
  ~StartupGame() {
    std::error_code error;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
  }
  StartupGame(const StartupGame&) = delete;
  StartupGame& operator=(const StartupGame&) = delete;

  bool Built() const { return built_; }
  const std::string& File() const { return file_; }

 private:
  std::filesystem::path dir_;
  std::string file_;
  bool built_ = false;
};

// The sum of a program's runs and its peak resident set.
struct Tally {
  double seconds = 0;
  long max_rss_kb = 0;
  void Add(const ProcessRun& run) {
    seconds += run.seconds;
    max_rss_kb = std::max(max_rss_kb, run.max_rss_kb);
  }
};

void BM_Startup(benchmark::State& state) {
  StartupGame game;
  if (!game.Built()) {
    state.SkipWithError("gamekit could not build the startup game");
    return;
  }
  const std::vector<std::string> vesker = {kVeskerBinary, "-game", game.File(), "-headless"};
  const std::vector<std::string> lua = {"lua5.4", "-e", ""};
  const bool with_lua = bench::LuaPresent();
  // One run of each first, so both start from a warm page cache.
  if (!Spawn(vesker, false).ok || (with_lua && !Spawn(lua, true).ok)) {
    state.SkipWithError("a program did not exit with 0");
    return;
  }

  Tally ours, theirs;
  int runs = 0;
  for (auto _ : state) {
    const ProcessRun a = Spawn(vesker, false);
    if (!a.ok) {
      state.SkipWithError("vesker did not exit with 0");
      break;
    }
    ours.Add(a);
    if (with_lua) {
      const ProcessRun b = Spawn(lua, true);
      if (!b.ok) {
        state.SkipWithError("lua5.4 did not exit with 0");
        break;
      }
      theirs.Add(b);
    }
    ++runs;
  }
  if (runs == 0) return;
  const double mean = ours.seconds / runs;
  state.counters["vesker_ms"] = mean * 1e3;
  state.counters["vesker_rss_kb"] = static_cast<double>(ours.max_rss_kb);
  if (with_lua) {
    const double lua_mean = theirs.seconds / runs;
    state.counters["lua_ms"] = lua_mean * 1e3;
    state.counters["ratio_lua"] = mean / lua_mean;
    state.counters["lua_rss_kb"] = static_cast<double>(theirs.max_rss_kb);
    state.counters["ratio_rss"] =
        static_cast<double>(ours.max_rss_kb) / static_cast<double>(theirs.max_rss_kb);
  }
}
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
