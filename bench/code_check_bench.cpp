// The load of a game with 2 MB of bytecode with the loader's bytecode check
// against the same load without it (vm::Bytecode_SetCheckEnabled), in the
// same run. Each iteration loads the file both ways, the order alternating
// between iterations; reported are the medians of the two sides' times and
// the median of the per-pair ratios (checked / unchecked). Target: within
// 1.3.
//
// The code: 128 entries of about 16 KB each, written as compiled scripts
// are (variable reads and stores, typed arithmetic, comparisons, branches
// and a loop, built-in calls), so the walk sees joins and every kind of
// stack item.
//
// Measured (Release, the shared build machine, load average 6-9), five
// runs: checked_ms 14.8-15.6, unchecked_ms 2.1-2.4, ratio 6.1-7.2 with the
// check on one thread. With entries checked on up to eight threads (load
// average 24, every core busy with other builds), three runs: checked_ms
// 6.8-9.2, unchecked_ms 2.1-2.4, ratio 3.2-3.6. Not met. The load without
// the check reads the code only where its name chains lead (about one
// instruction in four) and copies the file; the check decodes every
// instruction (about 10 ns each here) and follows the stack through the
// reachable ones (about 30 ns each), some 200 machine instructions a
// bytecode instruction in all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/console.h"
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

}  // namespace
