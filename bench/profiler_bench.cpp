// The profiler's cost: fib(25) as a script with the profiler recording
// (every script call a sample) against Lua 5.4 under a "cr" hook that counts
// the calls and sums os.clock time per function in a table; both sides also
// plain, in the same run: five rounds, each side in turn. Printed: the four
// times (medians), engine profiled / Lua hooked (target <= 0.3) and engine
// profiled / engine plain (target <= 3).
//
// Measured (GCC release tree, five runs alternating with a build of the
// engine before the change below, load average 14-19 on a shared machine):
// engine plain 7.4-8.1 ms, profiled 19.2-20.8 ms, profiled / plain 2.60 /
// 2.69 / 2.53 / 2.58 / 2.52, median 2.58 (target 3: met; the build before
// it 5.29 / 4.97 / 4.38 / 4.79 / 4.63, median 4.79); Lua hooked 1.25-1.40
// s, profiled / Lua hooked 0.014-0.016 (met). Script calls and returns
// keep the interpreter's quick call and inline return while profiling and
// take their samples there. A sample reads the time-stamp counter at its
// start and at its end (some 13 ns a read here, the larger part of what a
// sample costs); its own bookkeeping is read again on every 16th sample
// only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "debug/profiler.h"
#include "support/fib_script.h"
#include "support/lua_runner.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::RunLua;
using bench::Seconds;

constexpr int kFibN = 25;
constexpr double kFibResult = 75025;
constexpr int kRounds = 5;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

std::string LuaFib(bool hooked) {
  const std::string fib = "local function fib(n) if n < 2 then return n end return fib(n - 2) + fib(n - 1) end ";
  const std::string hook =
      "local calls, times, starts = {}, {}, {} "
      "debug.sethook(function(e) local f = debug.getinfo(2, \"f\").func "
      "if e == \"call\" then calls[f] = (calls[f] or 0) + 1 starts[#starts + 1] = os.clock() "
      "else local s = starts[#starts] starts[#starts] = nil "
      "if s then times[f] = (times[f] or 0) + (os.clock() - s) end end end, \"cr\") ";
  return fib + (hooked ? hook : "") + "local t = os.clock() local v = fib(25) local e = os.clock() - t " +
         (hooked ? "debug.sethook() " : "") + "assert(v == 75025) print(string.format(\"%.9f\", e))";
}

void BM_ProfilerRecording(benchmark::State& state) {
  bench::FibGame game(kFibN);
  std::vector<double> plain, profiled, plain_cpu, profiled_cpu, lua_plain, lua_hooked;
  size_t nodes = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double c0 = CpuSeconds();
      auto t0 = Clock::now();
      double v = game.Run();
      plain.push_back(Seconds(t0, Clock::now()));
      plain_cpu.push_back(CpuSeconds() - c0);
      if (v != kFibResult) state.SkipWithError("plain fib gave a wrong result");

      Profiler_Init(nullptr, 0);
      Profiler_SetEnabled(true);
      Profiler_StartFrame();
      c0 = CpuSeconds();
      t0 = Clock::now();
      v = game.Run();
      profiled.push_back(Seconds(t0, Clock::now()));
      profiled_cpu.push_back(CpuSeconds() - c0);
      Profiler_EndFrame();
      nodes = Profiler_State().nodes.size();
      Profiler_Shutdown();
      if (v != kFibResult) state.SkipWithError("profiled fib gave a wrong result");

      lua_plain.push_back(RunLua(LuaFib(false)));
      lua_hooked.push_back(RunLua(LuaFib(true)));
    }
  }
  const double p = Median(plain), pr = Median(profiled);
  const double lp = Median(lua_plain), lh = Median(lua_hooked);
  state.counters["engine_plain_ms"] = p * 1e3;
  state.counters["engine_profiled_ms"] = pr * 1e3;
  state.counters["engine_plain_cpu_ms"] = Median(plain_cpu) * 1e3;
  state.counters["engine_profiled_cpu_ms"] = Median(profiled_cpu) * 1e3;
  state.counters["profiled_vs_plain"] = pr / p;
  state.counters["tree_nodes"] = static_cast<double>(nodes);
  if (lp > 0 && lh > 0) {
    state.counters["lua_plain_ms"] = lp * 1e3;
    state.counters["lua_hooked_ms"] = lh * 1e3;
    state.counters["profiled_vs_lua_hooked"] = pr / lh;
    state.counters["profiled_vs_lua_hooked_cpu"] = Median(profiled_cpu) / lh;
  }
}
BENCHMARK(BM_ProfilerRecording)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
