// Calls of a native extension function from a script loop against Lua 5.4
// calling the same C function through a Lua C module, in the same run.
//
//   sum4  BM_Sum4Loop: s = s + f(1, 2, 3, 4), 10^6 times; f is the native
//         library's bench_sum4 (4 doubles -> double), declared in an
//         extension package and bound from the library the bench builds
//         (bench_native), called by the script as function 500000 + id.
//         Lua: local f = bench_native.sum4, the same loop; the module's
//         function reads its arguments with luaL_checknumber.
//   join  BM_JoinLoop: r = f("ab", "cd"), 10^6 times; f is bench_join
//         (text, text -> text): the engine passes the texts' bytes and
//         copies the result into a new string, Lua reads them with
//         lua_tolstring and pushes the result with lua_pushstring.
//
// Both loops count a local in a while loop, in the bytecode as in Lua. The
// Lua side runs in this process (a lua_State with the module opened), timed
// around the chunk's call as the interpreter's run is. Each benchmark runs
// the two sides alternately, kPairs pairs, and reports both medians and the
// median of the pairs' ratios (engine / Lua).
//
// Target: sum4 at most 1.2 x Lua. Measured (Release, GCC, a shared 15-core
// machine at load average 20 with other engineers' builds: figures noisy),
// medians of 7 alternating pairs, three runs:
//   sum4  engine 121.6 / 110.6 / 122.2 ms, Lua 130.4 / 133.4 / 143.1 ms:
//         ratio 0.93 / 0.86 / 0.85. Met.
//   join  engine 443 / 420 / 460 ms, Lua 103 / 106 / 104 ms: ratio 4.6 /
//         4.1 / 4.4. A turn's time goes mostly to the result's copy (a new
//         string record and text from the memory manager, and the release
//         of the previous one under the string lock); Lua's short strings
//         are interned and pushing "abcd" again allocates nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "engine/builtin_registration.h"
#include "ext/extension_binding.h"
#include "ext/extension_package.h"
#include "gamekit/loader_state.h"
#include "services/game_header.h"
#include "support/lua_runner.h"
#include "value/convert.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/code.h"
#include "vm/interpreter.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
int luaopen_bench_native(lua_State* L);
}

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kCalls = 1000000;
constexpr int kPairs = 7;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// s = s + f(1, 2, 3, 4), CALLS times; returns s.
const char kSum4Loop[] = R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.s
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i CALLS
        set.i.v lt
        bf done
        push.l.v s
        push.i.e 4
        conv.i.v
        push.i.e 3
        conv.i.v
        push.i.e 2
        conv.i.v
        push.i.e 1
        conv.i.v
        call.i 500000 4
        add.v.v
        pop.v.v local.s
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.l.v s
        ret.v
)";

// r = f("ab", "cd"), CALLS times; returns r.
const char kJoinLoop[] = R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.r
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i CALLS
        set.i.v lt
        bf done
        push.s "cd"
        conv.s.v
        push.s "ab"
        conv.s.v
        call.i 500001 2
        pop.v.v local.r
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.l.v r
        ret.v
)";

const char kLuaSum4[] =
    "local f = bench_native.sum4 local s = 0 local i = 0 "
    "while i < CALLS do s = s + f(1, 2, 3, 4) i = i + 1 end return s";
const char kLuaJoin[] =
    "local f = bench_native.join local r = 0 local i = 0 "
    "while i < CALLS do r = f(\"ab\", \"cd\") i = i + 1 end return r";

struct Game {
  gamekit::LoaderState state;
  int32_t sum4_main = -1;
  int32_t join_main = -1;

  Game() {
    MemoryManager::Enable();
    Thread_InitMainThread();
    GameHeader_Reset();
    BuiltinRegistration_Reset();
    CExtensionPackage package;
    package.name = "Bench";
    CExtensionFile file;
    file.fileName = BENCH_NATIVE_LIBRARY;
    CExtensionFunction sum4;
    sum4.name = sum4.externalName = "bench_sum4";
    sum4.functionId = 0;
    sum4.argCount = 4;
    CExtensionFunction join;
    join.name = join.externalName = "bench_join";
    join.functionId = 1;
    join.argCount = 2;
    join.SetArgType(0, kExtensionTypeText);
    join.SetArgType(1, kExtensionTypeText);
    join.returnType = kExtensionTypeText;
    file.functions = {sum4, join};
    package.files.push_back(file);
    Extension_AddPackage(&package);
    Extension_DefineNative();
    Extension_InstallCallHooks();
    const std::string calls = std::to_string(kCalls);
    sum4_main = state.AddCode("sum4_main", Replaced(kSum4Loop, "CALLS", calls));
    join_main = state.AddCode("join_main", Replaced(kJoinLoop, "CALLS", calls));
    state.Commit();
  }
  ~Game() {
    Extension_ResetPackages();
    BuiltinRegistration_Reset();
    GameHeader_Reset();
    Thread_ShutdownMainThread();
  }

  // One run of a main code: its seconds; *result receives its result.
  double Run(int32_t index, RValue* result) {
    RValue_SetUndefined(result);
    const auto t0 = Clock::now();
    VM_Execute(state.Code(index), nullptr, nullptr, result, nullptr, 0, nullptr);
    return Seconds(t0, Clock::now());
  }
};

struct Lua {
  lua_State* L = luaL_newstate();
  Lua() {
    luaL_openlibs(L);
    luaL_requiref(L, "bench_native", luaopen_bench_native, 1);
    lua_pop(L, 1);
  }
  ~Lua() { lua_close(L); }
  // One run of the chunk: its seconds; *text its result as text.
  double Run(const std::string& chunk, std::string* text) {
    luaL_loadstring(L, chunk.c_str());
    const auto t0 = Clock::now();
    const int status = lua_pcall(L, 0, 1, 0);
    const double seconds = Seconds(t0, Clock::now());
    *text = status == LUA_OK && lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "error";
    lua_pop(L, 1);
    return seconds;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void RunPairs(benchmark::State& state, bool join) {
  Game game;
  Lua lua;
  const std::string chunk = Replaced(join ? kLuaJoin : kLuaSum4, "CALLS", std::to_string(kCalls));
  std::vector<double> engine_times, lua_times, ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      // Alternate which side goes first.
      double e = 0, l = 0;
      std::string lua_result;
      RValue result;
      if (pair % 2 == 0) {
        e = game.Run(join ? game.join_main : game.sum4_main, &result);
        l = lua.Run(chunk, &lua_result);
      } else {
        l = lua.Run(chunk, &lua_result);
        e = game.Run(join ? game.join_main : game.sum4_main, &result);
      }
      const bool ok = join ? (RValue_GetKind(&result) == VALUE_STRING &&
                              std::string(RefString_Text(result.pRefString)) == "abcd" && lua_result == "abcd")
                           : (RValue_ToReal(&result) == 10.0 * kCalls && std::stod(lua_result) == 10.0 * kCalls);
      if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
      if (!ok) {
        state.SkipWithError("a loop gave the wrong result");
        return;
      }
      engine_times.push_back(e);
      lua_times.push_back(l);
      ratios.push_back(e / l);
    }
  }
  state.counters["engine_ms"] = Median(engine_times) * 1e3;
  state.counters["lua_ms"] = Median(lua_times) * 1e3;
  state.counters["ratio"] = Median(ratios);
}

void BM_Sum4Loop(benchmark::State& state) { RunPairs(state, false); }
void BM_JoinLoop(benchmark::State& state) { RunPairs(state, true); }

BENCHMARK(BM_Sum4Loop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_JoinLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
