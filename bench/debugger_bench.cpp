// The interpreter's cost of an attached debugger: fib(27) as a script run
// detached (the plain loop) and attached (the debug loop, the debugger's
// tick every 20,001 instructions, no breakpoint), against Lua 5.4 running
// fib(27) without and with debug.sethook(f, "", 20001), in the same run:
// five rounds, each side in turn. Printed: the four times (medians) and
// both overheads (attached / detached, hooked / plain); the figure that
// counts is engine attached / Lua hooked (target <= 1.0). The Lua times are
// its own os.clock (CPU time); the engine's are wall and CPU time.
//
// Measured (release tree, two runs of five rounds, medians, load average
// 20 on a shared machine): engine detached 19.9 / 19.8 ms, attached 148.6 /
// 152.7 ms (overhead 7.5x / 7.7x, 190 ticks a run); Lua plain 22.3 / 23.7
// ms, hooked 51.7 / 54.6 ms (2.3x). Attached / Lua hooked 2.87 / 2.80 (CPU
// 2.69 / 2.57): the target is not met; the cost is the interpreter's debug
// loop (its check before every instruction), not the tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "support/fib_script.h"
#include "support/lua_runner.h"
#include "vm/debug_link.h"

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::RunLua;
using bench::Seconds;

constexpr int kFibN = 27;
constexpr double kFibResult = 196418;
constexpr int kRounds = 5;

int g_ticks = 0;
// The tick: counted, and the time of the last one set back so that the next
// 20,001 instructions tick again.
void CountTick() {
  ++g_ticks;
  Debug_State().last_poll_us = 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

std::string LuaFib(bool hooked) {
  return std::string("local function fib(n) if n < 2 then return n end return fib(n - 2) + fib(n - 1) end ") +
         (hooked ? "local ticks = 0 debug.sethook(function() ticks = ticks + 1 end, \"\", 20001) " : "") +
         "local t = os.clock() local v = fib(27) local e = os.clock() - t " +
         (hooked ? "debug.sethook() " : "") + "assert(v == 196418) print(string.format(\"%.9f\", e))";
}

void BM_DebuggerAttached(benchmark::State& state) {
  bench::FibGame game(kFibN);
  std::vector<double> detached, attached, detached_cpu, attached_cpu, lua_plain, lua_hooked;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      DebuggerState& d = Debug_State();
      double c0 = CpuSeconds();
      auto t0 = Clock::now();
      double v = game.Run();
      detached.push_back(Seconds(t0, Clock::now()));
      detached_cpu.push_back(CpuSeconds() - c0);
      if (v != kFibResult) state.SkipWithError("detached fib gave a wrong result");

      d.attached = true;
      d.polling = true;
      d.on_tick = CountTick;
      d.last_poll_us = 0;
      c0 = CpuSeconds();
      t0 = Clock::now();
      v = game.Run();
      attached.push_back(Seconds(t0, Clock::now()));
      attached_cpu.push_back(CpuSeconds() - c0);
      DebugLink_Reset();
      if (v != kFibResult) state.SkipWithError("attached fib gave a wrong result");

      lua_plain.push_back(RunLua(LuaFib(false)));
      lua_hooked.push_back(RunLua(LuaFib(true)));
    }
  }
  const double det = Median(detached), att = Median(attached);
  const double det_cpu = Median(detached_cpu), att_cpu = Median(attached_cpu);
  const double lp = Median(lua_plain), lh = Median(lua_hooked);
  state.counters["engine_detached_ms"] = det * 1e3;
  state.counters["engine_attached_ms"] = att * 1e3;
  state.counters["engine_detached_cpu_ms"] = det_cpu * 1e3;
  state.counters["engine_attached_cpu_ms"] = att_cpu * 1e3;
  state.counters["engine_overhead"] = att / det;
  state.counters["ticks_per_run"] = static_cast<double>(g_ticks) / (kRounds * static_cast<double>(state.iterations()));
  if (lp > 0 && lh > 0) {
    state.counters["lua_plain_ms"] = lp * 1e3;
    state.counters["lua_hooked_ms"] = lh * 1e3;
    state.counters["lua_overhead"] = lh / lp;
    state.counters["attached_vs_lua_hooked"] = att / lh;
    state.counters["attached_vs_lua_hooked_cpu"] = att_cpu / lh;
  }
}
BENCHMARK(BM_DebuggerAttached)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
