// buffer_write called from assembled code as a game calls it: a loop of
// 10^6 turns run by the interpreter, each pushing the value, the type and the
// buffer and calling call.i buffer_write 3 (the interpreter's built-in call:
// the record looked up, the running built-in and the write target set around
// the handler, the arguments released and the result pushed, then popped),
// against a bounds-checked cursor over a byte vector writing the same values
// in C++, in alternating pairs in the same run (bench/support/pairs.h).
//   buffer_write_u8_script / buffer_write_f64_script   the loop with the call
//   loop_alone_script   the same loop with the call replaced by two pops
//       (the value pushed first stands for the result the call leaves): what
//       the loop costs without the call, against the u8 cursor
// Each benchmark prints both sides' median times per turn (ns), the median
// ratio (ours / reference) and its minimum and maximum over the pairs.
// Measured (GCC Release, one core, a shared machine at load average 12 to
// 23, so noisy). Callgrind, instructions per turn of the u8 loop: 806.6
// before call.i of a built-in had the loop's own op and the call kept its
// bookkeeping in line, 746.6 after; the loop alone 576.6, so the call itself
// went from 230 to 170 (buffer_write's handler 64 of them; the call through
// the handler and the loop's reload 166 before, 106 after). Time, 10
// alternating runs of the two builds: u8 62.4 to 55.9 ns a turn (median;
// pairs new / old 0.76 / 0.88 / 1.02), f64 64.6 to 57.0 ns. Against the
// cursor (0.4 to 1.7 ns a write) the ratio stays 120 to 180: the loop's own
// ops dominate (its two conv.d.v go through their handler, 78 instructions
// each).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "engine/builtin_registration.h"
#include "gamekit/loader_state.h"
#include "gamekit/scpt_builder.h"
#include "services/game_header.h"
#include "support/pairs.h"
#include "value/rvalue.h"
#include "vm/interpreter.h"
#include "vm/script.h"

namespace {

constexpr int kPairs = 15;
constexpr int32_t kTurns = 1000000;

// The loop: a fixed buffer of `BYTES` bytes made, CALL run kTurns times with
// the value VALUE and the type TYPE pushed below the buffer, the buffer
// deleted; returns the turns run.
const char kLoop[] = R"(
        push.i.e 1
        conv.i.v
        push.i.e 0
        conv.i.v
        push.i BYTES
        conv.i.v
        call.i buffer_create 3
        pop.v.v local.b
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i TURNS
        set.i.v lt
        bf done
        push.d VALUE
        conv.d.v
        push.d TYPE
        conv.d.v
        push.l.v b
CALL
        popz.v
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.l.v b
        call.i buffer_delete 1
        popz.v
        push.l.v i
        ret.v
)";

const char kCall[] = "        call.i buffer_write 3\n";
const char kNoCall[] = "        popz.v\n        popz.v\n";

std::string Replaced(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

std::string Loop(int bytes, const char* value, const char* type, const char* call) {
  std::string s = Replaced(kLoop, "BYTES", std::to_string(int64_t{bytes} * kTurns));
  s = Replaced(s, "TURNS", std::to_string(kTurns));
  s = Replaced(s, "VALUE", value);
  s = Replaced(s, "TYPE", type);
  return Replaced(s, "CALL", call);
}

struct Game {
  gamekit::LoaderState state;
  gamekit::ScptBuilder scripts;
  int32_t u8 = -1, f64 = -1, alone = -1;

  Game() {
    MemoryManager::Enable();
    Thread_InitMainThread();
    GameHeader_Reset();
    GameHeader().major_version = 2;
    BuiltinRegistration_Reset();
    InitZAVFunctions();
    scripts.Load();
    u8 = state.AddCode("write_u8", Loop(1, "7", "1", kCall));
    f64 = state.AddCode("write_f64", Loop(8, "0.5", "9", kCall));
    alone = state.AddCode("loop_alone", Loop(1, "7", "1", kNoCall));
    state.Commit();
    Script_Prepare();
  }
  ~Game() {
    BuiltinRegistration_Reset();
    GameHeader_Reset();
    Thread_ShutdownMainThread();
  }
  bool Run(int32_t index) {
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(state.Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
    const bool ok = RValue_GetKind(result) == VALUE_INT32 ? result.v32 == kTurns
                    : RValue_GetKind(result) == VALUE_REAL && result.val == kTurns;
    RValue_Free(&result);
    return ok;
  }
};

// The reference: the cursor of builtin_handler_bench.
template <class T>
void CursorWrites(std::vector<uint8_t>& bytes, T value) {
  size_t position = 0;
  for (int32_t i = 0; i < kTurns; ++i) {
    if (position + sizeof(T) > bytes.size()) break;
    std::memcpy(&bytes[position], &value, sizeof(T));
    position += sizeof(T);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(bytes.data());
}

template <class T>
void Script(benchmark::State& state, int32_t Game::*code, T value, const char* name) {
  static Game game;
  std::vector<uint8_t> bytes(sizeof(T) * static_cast<size_t>(kTurns));
  bench::Pairs pairs;
  bool ok = true;
  for (auto _ : state) {
    bench::RunPair(
        pairs, kTurns, [&] { ok = game.Run(game.*code) && ok; }, [&] { CursorWrites<T>(bytes, value); });
  }
  if (!ok) state.SkipWithError("a loop did not run its turns");
  pairs.Report(state, name, "vector_cursor");
}

void BM_BufferWriteU8Script(benchmark::State& s) { Script<uint8_t>(s, &Game::u8, 7, "buffer_write_u8_script"); }
void BM_BufferWriteF64Script(benchmark::State& s) { Script<double>(s, &Game::f64, 0.5, "buffer_write_f64_script"); }
void BM_LoopAloneScript(benchmark::State& s) { Script<uint8_t>(s, &Game::alone, 7, "loop_alone_script"); }
BENCHMARK(BM_BufferWriteU8Script)->Iterations(kPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferWriteF64Script)->Iterations(kPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopAloneScript)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

}  // namespace
