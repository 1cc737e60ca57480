// The program's start against Lua 5.4's, as whole processes, in the same
// run: `vesker -game FILE -headless` (start-up, the game's global-init code,
// shutdown; -headless runs no frame loop) against `lua5.4 -e ''`.
//
// At bench start gamekit (the build tree's binary) builds a fixed minimal
// data file from a text description: one script whose code is the global-
// init code (it sets a global) and one room, which the run starts. Each
// iteration is one pair: each program run once, the one that goes first
// swapping from pair to pair, by posix_spawn (no shell; standard input and
// output on /dev/null), timed from the spawn to the end of wait4. A run that
// exits with anything but 0 stops the bench with an error. The program
// measured is the build tree's unless STARTUP_BENCH_PROGRAM names another
// (an earlier build, for runs that alternate the two).
//
// Peak memory is the child's own: each program also runs once per pair under
// a trace that stops it as it exits, before its memory goes, and the bench
// reads the high-water mark of its resident set there (VmHWM in
// /proc/<pid>/status; the counter belongs to the memory the program made at
// exec). wait4's ru_maxrss is not used: the kernel carries the high-water
// mark of the memory from before exec into it, which for a spawned child is
// the bench process's own.
//
// Reported: the median wall time of one run of each (vesker_ms, lua_ms), the
// ratio of each pair (ratio_lua: median, ratio_lua_min, ratio_lua_max; below
// 1: vesker starts faster), and the median peak resident set of each
// (vesker_hwm_kb, lua_hwm_kb) with its ratio (ratio_rss, ratio_rss_min,
// ratio_rss_max). When lua5.4 is missing the bench says so and leaves the
// Lua figures out.
//
// Target: within 2x of Lua in wall time (ratio_lua <= 2) and 3x in peak
// memory (ratio_rss <= 3). Earlier figures (the peak resident sets below came
// from ru_maxrss and so started at the bench's own size), measured (Release,
// an 8-core EPYC VM shared with other engineers' builds, load average 7 to 21, wall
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
// Each child's own peak (VmHWM at its exit), 20 pairs, two runs at load
// average 20 to 23: vesker 11.7-12.0 MB against Lua 2.3 MB, ratio_rss
// 4.8-5.1 / 5.1-5.3 / 5.2-5.4 (min / median / max); wall time vesker
// 14.5-16.5 ms against Lua 3.7-3.8 ms, ratio_lua 1.6-1.7 / 3.8-4.0 / 8-12. Of vesker's 12.0 MB, 7.2 MB are pages of its own
//   image (4.8 MB of its 5.5 MB of code, 1.5 MB read-only data, 0.6 MB
//   relocated tables): the start-up code is spread over the whole image and
//   every fault maps the pages around it. The C, C++ and maths libraries
//   take 3.2 MB, the heap 0.7 MB.
// Later (GCC Release, pinned to one core, load 3 to 13), 20 pairs each:
// before, vesker 13.1 ms against Lua 2.5 ms, ratio_lua 5.0, peak 13.4 MB
// against 2.3 MB, ratio_rss 5.8; the sound-decoding libraries linked from
// their archives (two shared libraries fewer: 5.22 -> 5.06 million
// instructions on the main thread) and the heap grown without padding
// (cleared blocks that grow it stay on the zero pages: 5.06 -> 4.98
// million, 80 kB less anonymous memory), vesker 9.5-9.9 ms against
// 1.9 ms, ratio_lua 4.8-4.9 (min 2.6-3.9, max 5.8-5.9), peak 13.6 MB
// against 2.3 MB, ratio_rss 5.9-6.0; then the null sound device's stop
// waking its mixing thread (shutdown no longer waits out a 1 ms sleep) and
// the graphics built-ins found through a name table (4.99 -> 4.89 million),
// vesker 9.5 ms against 2.0-2.1 ms, ratio_lua 4.5-4.6 (min 4.0-4.1, max
// 5.2-5.9), peak 13.4 MB against 2.3 MB, ratio_rss 5.7-5.8. The wall time
// is mostly the kernel's (exec, 550 page faults against Lua's 99, the
// mapping of eight shared libraries, two threads started and joined, the
// temporary folder made and removed: 0.7 ms); the dynamic loader's symbol
// work is the shared C++ runtime the physics library brings (1,663 of its
// bindings). 8 MB of the
// peak is the program's own image: the kernel maps the image's page-cache
// folios whole, and the start-up code reaches most of them.
// Then (12 pairs each, pinned, load 12 to 20): the image's relative
// relocations packed (4.88 -> 4.82 million instructions on the main thread,
// peak 13.5 -> 13.3 MB), the interface library's image routines taken from
// the image archive (no shared image library: 4.82 -> 4.57 million) and
// the socket table's shutdown walks holding the lock once and passing on
// only entries in use (4.57 -> 4.32 million): vesker 7.7 -> 6.2 ms against
// Lua 1.6-1.9 ms, ratio_lua 4.15 -> 3.85, peak 13.7 -> 13.1 MB, ratio_rss
// 5.9 -> 5.7. Of the 4.32 million, the dynamic loader takes 2.1 million
// (the shared C++ runtime the physics library loads: 2,712 + 549 symbol
// relocations bound at start).
// Then (GCC Release, the bench on one core, load 10 to 21, 10-12 runs of
// 20 pairs per build, medians of the runs' medians): the physics library
// opened at the first physics call through stubs (no shared C++ runtime at
// start: 4.30 -> 2.57 million instructions on the main thread, 12 exported
// symbols in place of 4,066), ratio_lua 4.01 -> 3.25, peak 13.27 ->
// 11.67 MB (ratio_rss 5.77 -> 5.06); the heap grown without the C
// library's 128 KiB padding (large cleared blocks stay on zero pages:
// 2.57 -> 2.28 million, 495 -> 424 page faults), 3.09 -> 2.95, 11.66 ->
// 11.44 MB; an event type's object lists as one run of items (the 107 KB
// table untouched: 2.29 -> 2.25 million, 429 -> 403 faults), no change
// seen in the wall time; stack walks over the program's own unwinder (no
// shared unwinder loaded by the crash handler at start: 2.25 -> 2.18
// million), 3.03 -> 2.90, 11.43 -> 10.75 MB (ratio_rss 4.96 -> 4.68).
// Of the 10.75 MB, 6.2 MB was the program's code: start-up ran code on
// 482 of its pages, spread over 85 of the 64 KiB windows the kernel maps
// around each fault. With the start's 1,400 functions laid out together
// (each function in its own section, lld's symbol order; lld 14 cannot give
// glibc the packed relocations, so they are plain again: 2.18 -> 2.27
// million instructions), 1.1 MB of code is mapped: 391 -> 351 page faults,
// ratio_lua 2.78 -> 2.60, peak 10.76 -> 6.12 MB, ratio_rss 4.69 -> 2.67.
// Then (GCC Release, the bench pinned to one core, load 6 to 10; runs of
// 20 pairs alternating the earlier program, named by
// STARTUP_BENCH_PROGRAM, and the new one; medians of 30 runs' medians
// each): the null sound device's mixing thread started with the first
// sound played and the collector's thread with its first hand-off (no
// thread at all in this run), the temporary folder made at its first use
// (no folder made and removed), 2.55 -> 2.01; the compiler runtime's
// processor probe and the random device's left out of the start, 2.01 ->
// 2.00; the render states' and CRC tables built by the compiler, FreeType
// made at its first use, the devices' mixer area cleared once, the start's
// function order written again (351 -> 322 page faults; Lua 97): vesker
// 4.47 -> 3.16 ms against Lua 1.70 / 1.64 ms, ratio_lua 2.60 -> 1.89 (min
// 1.81, max 2.01), and in two other sets of 30 runs 2.59 -> 1.87 and
// 2.54 -> 1.90; peak 6.60 -> 5.60 MB (ratio_rss 2.76 -> 2.28 in a single
// run). Then the built-in names' destructor skipped at exit, the built-in
// table's name search comparing first bytes, the event lists built from
// each object's events once and a freed texture cleared from the live
// stack entries only: 2.58 -> 1.89 (min 1.80, max 1.98), vesker 4.16 ->
// 2.95 ms against Lua 1.62 / 1.56 ms, peak 6.51 -> 5.61 MB. Main thread
// 2.19 -> 1.73 million instructions (Lua: 1.0 million), of which the
// dynamic loader's relative relocations are 0.21 million and their
// copy-on-write faults about 60 (the program is a PIE).
// Then (GCC Release, the bench on one core, load 3 to 7; sets of 30 runs of
// 20 pairs alternating the earlier program and the new one, both fresh
// copies made with cp; medians of the runs' medians): the registrars' row
// tables walked at compile time into the registration code (15,257 ->
// 10,084 relative relocations, 41 -> 26 pages of relocated read-only data),
// the sound front end's sources made with the first sound, the built-in
// variables' empty rows and the untouched socket table left unwritten and
// the built-in table reserved whole before its first rows: 1.77 -> 1.57
// million instructions, 333 -> 291 page faults (Lua 97), vesker 2.80-3.17
// -> 2.53-2.95 ms against Lua 1.39-1.63 ms, ratio_lua 1.92-1.96 ->
// 1.79-1.82 in eight sets (min 1.39-1.52, max 2.09-2.22), peak 5.72 ->
// 5.49 MB (ratio_rss 2.40 -> 2.31). The same bytes measure differently with
// the state of the file in the page cache: the program as the linker leaves
// it in the build tree gave ratio_lua 2.02-2.06 against 1.79 for a copy of
// it (300 against 290 page faults), and a copy left for half an hour beside
// large builds drifted from 1.93 to 2.17-2.21 (339 faults, peak 5.47 MB)
// until copied again; most likely the page cache then holds the file in
// smaller pieces and a fault maps fewer pages. Compare fresh copies, or the
// same kind of file on both sides.
// Then (GCC Release, the bench pinned to one core, load 5 to 7; each round
// makes fresh copies of both programs, writes them out and drops them from
// the page cache, so both are read back from disk, then runs the bench once
// on each, the first side swapping; medians of 40 rounds' medians): the
// particle shape textures made by the first draw that needs them (no image
// headers read at start), the closing walks over the untouched socket
// table skipped, the output device's panning table (18 KB and 512 angles)
// made as its own block at its first read, and the start's function order
// written again: 1.55 -> 1.35 million instructions, 298-301 -> 266-272
// page faults, task-clock 3.18 -> 2.95 ms (perf stat, 10 rounds of 40
// runs); vesker 3.07 -> 2.86 ms against Lua 1.55 / 1.58 ms, ratio_lua
// 1.99 -> 1.84 (2.02 -> 1.90 in a set before the order was written again;
// 2.06 -> 1.90 in a later set at load about 7, vesker 3.55 -> 3.12 ms
// against Lua 1.71 / 1.65 ms); peak 5.25 -> 4.54 MB (ratio_rss 2.22 ->
// 1.91). Then the built-in variables' name copies packed into one block
// (1.349 -> 1.332 million instructions, 266 -> 261 page faults): in the same
// rounds 1.93 against 1.81 before it and 1.79 with it; in a last set of 40,
// main's program against this one, ratio_lua 2.00 -> 1.83, peak 5.23 ->
// 4.52 MB (ratio_rss 2.21 -> 1.91), and perf stat 300 -> 270 page faults,
// task-clock 2.98 -> 2.62 ms.
// A copy's page-cache state moves the figure by as much as the change: the
// same old program gave 1.87 in a set that ran one copy of it 30 times and
// 2.08 in the next set with another copy, so every round copies anew.
#include <benchmark/benchmark.h>

#include "support/lua_runner.h"
#include "support/pairs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kRuns = 20;

// The program and gamekit of the build tree (set by CMake). The program
// measured can be another build's, named by STARTUP_BENCH_PROGRAM (a path),
// to compare two of them in alternating runs.
constexpr const char* kVeskerBinary = VESKER_BINARY;

std::string MeasuredProgram() {
  const char* other = std::getenv("STARTUP_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(kVeskerBinary);
}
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
  run.status = status;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The full path of a program: itself when it names a path, else the first
// executable file of that name on the PATH; empty when there is none.
std::string ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The VmHWM line of /proc/<pid>/status in kilobytes; 0 when it is missing.
long HighWaterKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs the program (a resolved path) under a trace that stops it at its
// exec and as it exits, and gives the peak resident set of the memory the
// exec made (kilobytes), read at the exit stop; 0 when the run failed.
long TracedPeakKb(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A sanitizer build's leak check stops the program's threads through the
  // same trace at exit, which a traced program cannot: it is left off here
  // (the timed runs keep it).
  std::vector<std::string> environment;
  std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
      sanitizer = std::string(*e) + ":detect_leaks=0";
    } else {
      environment.emplace_back(*e);
    }
  }
  environment.push_back(sanitizer);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  long peak = 0;
  int status = 0;
  bool options_set = false;
  // Bounded: one stop at the exec, one at the exit, and the signals the
  // program receives on the way.
  for (int stops = 0; stops < 10000; ++stops) {
    if (waitpid(pid, &status, 0) != pid) return 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? peak : 0;
    if (WIFSIGNALED(status)) return 0;
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;
    if (!options_set && WSTOPSIG(status) == SIGTRAP) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(static_cast<intptr_t>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)));
      options_set = true;
    } else if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = HighWaterKb(pid);
    } else {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver)));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return 0;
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

void BM_Startup(benchmark::State& state) {
  StartupGame game;
  if (!game.Built()) {
    state.SkipWithError("gamekit could not build the startup game");
    return;
  }
  const std::vector<std::string> vesker = {MeasuredProgram(), "-game", game.File(), "-headless"};
  std::vector<std::string> lua = {ResolveProgram("lua5.4"), "-e", ""};
  const bool with_lua = bench::LuaPresent() && !lua[0].empty();
  // One run of each first, so both start from a warm page cache.
  if (!Spawn(vesker, false).ok || (with_lua && !Spawn(lua, false).ok)) {
    state.SkipWithError("a program did not exit with 0");
    return;
  }

  bench::Pairs times, peaks;
  std::vector<double> vesker_ms, vesker_kb;
  int pair = 0;
  for (auto _ : state) {
    const bool vesker_first = (pair++ & 1) == 0;
    ProcessRun a, b;
    if (vesker_first || !with_lua) a = Spawn(vesker, false);
    if (with_lua) b = Spawn(lua, false);
    if (!vesker_first && with_lua) a = Spawn(vesker, false);
    if (!a.ok || (with_lua && !b.ok)) {
      state.SkipWithError("a program did not exit with 0");
      break;
    }
    const long a_kb = TracedPeakKb(vesker);
    const long b_kb = with_lua ? TracedPeakKb(lua) : 1;
    if (a_kb <= 0 || b_kb <= 0) {
      state.SkipWithError("a traced run failed");
      break;
    }
    vesker_ms.push_back(a.seconds * 1e3);
    vesker_kb.push_back(static_cast<double>(a_kb));
    if (with_lua) {
      times.AddValues(a.seconds * 1e3, b.seconds * 1e3);
      peaks.AddValues(static_cast<double>(a_kb), static_cast<double>(b_kb));
    }
  }
  if (vesker_ms.empty()) return;
  if (with_lua) {
    times.ReportAs(state, "vesker_ms", "lua_ms", "ratio_lua");
    peaks.ReportAs(state, "vesker_hwm_kb", "lua_hwm_kb", "ratio_rss");
  } else {
    state.counters["vesker_ms"] = bench::Pairs::Median(vesker_ms);
    state.counters["vesker_hwm_kb"] = bench::Pairs::Median(vesker_kb);
  }
}
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
