// Reads and writes of sequence struct properties from assembled code
// against a plain struct member of the same name, each pair run alternately
// in the same process; the figure prints both medians and the median of
// the pair ratios.
//
// One listing per member name: 1,000,000 times `self.NAME = self.NAME`
// (a read and a write through the member instructions), run with self a
// sequence instance (headPosition) or an evaluated node (posx), and with
// self a plain struct holding a number under that name. Both go through the
// property protocol of the member instructions; only the native getter and
// setter of the sequence classes differ. Target: ratio at most 1.5.
// Measured (Release, GCC, one core of a shared machine under load 16-22
// while other trees compiled; six runs of 15 pairs each, alternating with
// the build before): headPosition 19.9-31.5 ms against 17.0-24.8 ms
// (median pair ratios 1.18-1.32, their median 1.25), posx 20.2-31.1 ms
// against 17.2-24.3 ms (1.18-1.28, median 1.23); the build before, in the
// same runs, 1.60-1.71 (median 1.68) and 1.37-1.61 (1.54). The member
// instructions keep the class property each of them reached (prototype,
// its slot map and the map's stamp, the member's cell, the property's
// native forms), checked on every use, and take its native number read and
// store; the head clamp looks the sequence up in line. By callgrind
// (SEQUENCE_STRUCT_PAIRS=1) the whole run went from 2,026 to 1,005, 978
// and now 876 million instructions: per turn of the loop about 180 for the
// plain member against about 835 at first, 306 before the cache and about
// 258 now for the properties (headPosition about 265, posx 250).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "engine/builtin_registration.h"
#include "gamekit/loader_state.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "services/game_header.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/script.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr int32_t kTurns = 1000000;

// self.NAME = self.NAME, TURNS times; returns self.NAME.
const char kLoop[] = R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i TURNS
        set.i.v lt
        bf done
        push.v self.NAME
        pop.v.v self.NAME
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.v self.NAME
        ret.v
)";

std::string Replaced(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

struct StructGame {
  gamekit::LoaderState state;
  int32_t head = -1;
  int32_t posx = -1;

  StructGame() {
    MemoryManager::Enable();
    Thread_InitMainThread();
    GameHeader_Reset();
    GameHeader().major_version = 2;
    BuiltinRegistration_Reset();
    InitZAVFunctions();
    const std::string loop = Replaced(kLoop, "TURNS", std::to_string(kTurns));
    head = state.AddCode("head_main", Replaced(loop, "NAME", "headPosition"));
    posx = state.AddCode("posx_main", Replaced(loop, "NAME", "posx"));
    state.Commit();
    Script_Prepare();
  }
  ~StructGame() {
    SequenceInstances_Reset();
    BuiltinRegistration_Reset();
    GameHeader_Reset();
    Thread_ShutdownMainThread();
  }
  double Run(int32_t index, CScriptObject* self) {
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(state.Code(index), self, self, &result, nullptr, 0, nullptr);
    const double v = RValue_GetKind(result) == VALUE_REAL ? result.val : -1.0;
    RValue_Free(&result);
    return v;
  }
};

CScriptObject* PlainWith(RValue* holder, const char* name, double value) {
  RValue_NewStruct(holder);
  Struct_InitPlain(holder);
  holder->pObj->SetMemberReal(name, value);
  return holder->pObj;
}

void BM_StructProperties(benchmark::State& state) {
  StructGame game;
  Sequence* sequence = Sequence_Create();
  sequence->length = 1000;
  SequenceInstance* instance = SequenceInstance_Create();
  instance->sequenceIndex = sequence->index;
  instance->headPosition = 5;
  SequenceEvalNode* node = SequenceInstance_AddNode(instance, nullptr);
  node->posx = 7;
  RValue plain_head, plain_posx;
  CScriptObject* head_struct = PlainWith(&plain_head, "headPosition", 5);
  CScriptObject* posx_struct = PlainWith(&plain_posx, "posx", 7);
  struct Side {
    const char* what;
    int32_t code;
    CScriptObject* engine;
    CScriptObject* reference;
    double want;
  };
  const Side sides[] = {{"headPosition of a sequence instance", game.head, instance, head_struct, 5},
                        {"posx of an evaluated node", game.posx, node, posx_struct, 7}};
  // SEQUENCE_STRUCT_PAIRS sets the number of pairs (15), e.g. 1 for a run
  // under a profiler.
  const char* const pairs_text = std::getenv("SEQUENCE_STRUCT_PAIRS");
  const int pairs = pairs_text != nullptr ? std::max(1, std::atoi(pairs_text)) : 15;
  bool ok = true;
  for (auto _ : state) {
    for (const Side& side : sides) {
      std::vector<double> engine, reference, ratios;
      for (int run = 0; run < pairs; ++run) {
        const auto t0 = Clock::now();
        ok = ok && game.Run(side.code, side.engine) == side.want;
        const auto t1 = Clock::now();
        ok = ok && game.Run(side.code, side.reference) == side.want;
        const auto t2 = Clock::now();
        engine.push_back(Us(t0, t1));
        reference.push_back(Us(t1, t2));
        ratios.push_back(Us(t0, t1) / Us(t1, t2));
      }
      std::printf("1,000,000 reads and writes of %s: engine %.1f us, plain struct member %.1f us, "
                  "median of pair ratios %.3f\n",
                  side.what, Median(engine), Median(reference), Median(ratios));
      state.counters[side.code == game.head ? "head_ratio" : "posx_ratio"] = Median(ratios);
    }
  }
  RValue_Free(&plain_head);
  RValue_Free(&plain_posx);
  if (!ok) state.SkipWithError("a loop read back the wrong value");
}
BENCHMARK(BM_StructProperties)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
