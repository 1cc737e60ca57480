// The load of a game with 2 MB of bytecode with the loader's bytecode check
// against the same load without it (vm::Bytecode_SetCheckEnabled), in the
// same run. Each iteration loads the file both ways, the order alternating
// between iterations; reported are the medians of the two sides' times and
// the median of the per-pair ratios (checked / unchecked). Target: within
// 1.3.
//
// The code: 128 entries of about 16 KB each, written as compiled scripts
// are (variable reads and stores, typed arithmetic, comparisons, forward
// branches, built-in calls), so the walk sees joins and every kind of stack
// item.
//
// Measured (GCC Release, the shared build machine, every run the median of
// 21 alternating pairs). Before the table-driven check, load average 29:
// checked 8.0-11.6 ms, unchecked 2.1-2.3 ms, ratio 3.5-4.9. With each
// instruction taken from its row and the helpers made once: load average
// 9-10, ten runs, checked 1.9-3.2 ms, unchecked 1.1-1.8 ms, ratio 1.6-1.9;
// load average 15-21, checked 2.7-5.5 ms, ratio 2.0-2.8 (some 144 machine
// instructions a bytecode instruction under callgrind). With the quick
// pass (one sweep that decodes and walks by the rows, the full check only
// for what it does not settle; about 105 machine instructions a bytecode
// instruction), up to 11 helpers and the loading thread no longer waiting
// for a helper the system holds back, against the previous check in
// alternating runs, load average 21-23: checked 2.95 ms (median of 8 runs;
// 2.0-4.1) against 5.0 (2.9-6.3), unchecked 1.8 both, ratio 1.84 (1.62-1.99)
// against 2.50 (1.98-3.02); another 6 runs 1.65 (1.40-1.88), where 7 helpers
// gave 1.91 and 14 gave 1.98. Not met at these loads: the check's work is
// still some three times the rest of the load's, so the ratio rests on how
// many cores the helpers get.
//
// With the quick pass's rows keyed by the word's whole top half (one load a
// decode), the stack's kinds a byte each and the common instructions in a
// loop of their own, against the previous check in alternating runs (12
// pairs, load average 11-15): ratio 1.54 (1.45-1.71) against 1.68
// (1.40-2.30), median of the pairs' quotients 0.92; checked 3.06 ms against
// 2.91, unchecked 2.00 against 1.81 (the machine's noise moves both sides);
// another 8 pairs at load 12-13: 1.56 (1.36-1.82) against 1.56 (1.34-1.68).
// The check alone on one thread over the same code (7 alternating runs,
// each the best of five): 1.74 ms against 2.48, median quotient 0.68. Not
// met: under load the helpers get three or four cores (the loading thread
// is often left with no entry of its own), so the check still adds about
// half the rest of the load.
//
// With the helpers woken when the code chunk is first met (they wait for the
// job on their processors, at most 2 ms), against the helpers woken when the
// job is posted, in alternating runs of the two binaries (load average
// 11-13, 30 pairs twice): ratio 1.68 (1.47-2.23) against 1.78 (1.52-2.28),
// median of the pairs' quotients 0.98; then 1.55 (1.24-2.21) against 1.55
// (1.38-2.01), quotient 0.95; checked 2.74 and 2.41 ms against 2.68 and
// 2.30, unchecked 1.67 and 1.64 against 1.56 and 1.49. The waiting costs
// some 6 ms of processor time a load (11 helpers, about a millisecond
// each). Not met. An instrumented run (not kept) showed why: once the job
// is posted the helpers start within 6-17 us, but only 2-6 of the 11 get a
// processor at all while the machine is busy (the scheduler shares the
// processors between sessions first, so more threads do not get a session
// more of them), and an entry takes 13-34 us by the processor it lands on
// (13.5 us on a quiet one).
//
// With the quick pass's walk taking each row's instruction length from the
// row's action (so that the next instruction is decoded while this one's
// tests are made, each action with a dispatch of its own), the common steps
// (pushes, operators, conv, popz, push.v, pop) in cases of their own, the
// joins met inside the walk, its marks not cleared for every entry, and the
// job posted to helpers that wait on their processors without their lock:
// against the previous check in alternating runs of the two binaries (16
// pairs, load average 5-7), ratio 1.25 (1.19-1.37) against 1.39
// (1.26-1.57), median of the pairs' quotients 0.92, 12 of the 16 runs within
// 1.3 (3 before); checked 2.01 ms against 2.05, unchecked 1.67 against 1.52
// (the machine's noise moves both sides). The check alone on one thread
// (BM_CheckOneThread, core 4; 7 alternating runs, each the best of five):
// 0.83 ms against 1.88, median quotient 0.46; under callgrind 44 machine
// instructions a bytecode instruction against 81. Met at this load. An
// instrumented run (not kept) showed the check itself taking 0.31-0.54 ms of
// the load with four helpers, all five threads sharing the entries (20-38
// each), the post taking about a microsecond.
//
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/code_check.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "vm/bytecode_check.h"
#include "vm/code_load_state.h"

namespace {

constexpr int kEntries = 128;
constexpr int kBlocksPerEntry = 150;  // 108 bytes of bytecode each

void Quiet(const char*) {}

std::string EntryListing(int n) {
  std::string s;
  for (int b = 0; b < kBlocksPerEntry; ++b) {
    std::string l = "l";
    l += std::to_string(n);
    l += '_';
    l += std::to_string(b);
    s += "push.v self.x\npush.i.e 1\nadd.i.v\npop.v.v self.x\n";
    s += "push.v self.x\npush.i 100\nset.i.v lt\nbf " + l + "\n";
    s += "push.s \"step\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
    s += l + ":\n";
    s += "push.d 0.5\nconv.d.v\npush.v self.y\nmul.v.v\npop.v.v self.y\n";
  }
  s += "exit.i\n";
  return s;
}

const std::vector<uint8_t>& Game() {
  static const std::vector<uint8_t> bytes = [] {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    for (int n = 0; n < kEntries; ++n) {
      gamekit::CodeBlockDesc block;
      block.name = "gml_Script_bulk" + std::to_string(n);
      block.listing = EntryListing(n);
      desc.code.push_back(block);
    }
    return gamekit::BuildGame(desc).bytes;
  }();
  return bytes;
}

double LoadSeconds(bool checked) {
  const std::vector<uint8_t>& bytes = Game();
  Vesker_ResetEngine();
  Run_Headless = true;
  vm::Bytecode_SetCheckEnabled(checked);
  const auto start = std::chrono::steady_clock::now();
  GameData_SetBlock(bytes.data(), bytes.size());
  const bool ok = Code_Load() && LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  const auto end = std::chrono::steady_clock::now();
  vm::Bytecode_SetCheckEnabled(true);
  if (!ok) std::fprintf(stderr, "code_check_bench: load failed: %s\n", GameLoad_LastError());
  return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_LoadWithCodeCheck(benchmark::State& state) {
  Console_SetOutputCallback(Quiet);
  std::vector<double> checked;
  std::vector<double> unchecked;
  std::vector<double> ratios;
  bool checked_first = true;
  for (auto _ : state) {
    double with = 0.0;
    double without = 0.0;
    if (checked_first) {
      with = LoadSeconds(true);
      without = LoadSeconds(false);
    } else {
      without = LoadSeconds(false);
      with = LoadSeconds(true);
    }
    checked_first = !checked_first;
    checked.push_back(with);
    unchecked.push_back(without);
    ratios.push_back(with / without);
  }
  Vesker_ResetEngine();
  Console_SetOutputCallback(nullptr);
  state.counters["file_mb"] = static_cast<double>(Game().size()) / (1024.0 * 1024.0);
  state.counters["checked_ms"] = Median(checked) * 1e3;
  state.counters["unchecked_ms"] = Median(unchecked) * 1e3;
  state.counters["ratio"] = Median(ratios);
}
BENCHMARK(BM_LoadWithCodeCheck)->Iterations(21)->Unit(benchmark::kMillisecond);

// The check alone on the calling thread, entry by entry, over the same code
// (loaded once without it): the work the helpers share in a load.
void BM_CheckOneThread(benchmark::State& state) {
  Console_SetOutputCallback(Quiet);
  LoadSeconds(false);
  const std::vector<CodeEntryBytes> entries = Code_EntryBytes();
  const vm::BytecodeLimits limits = vm::Bytecode_LoadedLimits();
  vm::BytecodeFault fault;
  bool sound = !entries.empty();
  for (auto _ : state) {
    for (const CodeEntryBytes& e : entries) {
      sound = vm::Bytecode_Check(e.code, e.length, e.offset, limits, &fault) && sound;
    }
  }
  if (!sound) state.SkipWithError("an entry was refused");
  Vesker_ResetEngine();
  Console_SetOutputCallback(nullptr);
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_CheckOneThread)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
