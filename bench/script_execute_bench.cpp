// script_execute against the direct call, and room_get_info against the
// same structs built through the struct API, each pair run alternately in
// the same process; every figure prints both medians and the median of the
// pair ratios.
//
// - One assembled program per side, run by the interpreter: s = s +
//   bench_add2(1, 2) 100,000 times, and the same loop calling
//   script_execute(bench_add2, 1, 2). bench_add2 returns its two argument
//   slots added. Target: ratio at most 2 (the built-in adds a dispatch, the
//   argument copies and their padding).
// - room_get_info of a room asset with 1,000 instance records and 8 layers
//   (views and instances included) against building the same nested
//   structs (twelve settings, eight views of fifteen members, eight layers
//   of fourteen, 1,000 instances of twelve) directly with the struct API in
//   the bench. Target: ratio at most 1.5.
// Measured (Release, GCC, on a shared 15-core machine while other engineers
// compiled, so noisy). Before: script_execute 14.2-26.3 ms against 3.0-5.0
// ms for the direct loop, pair-ratio medians 4.86-5.28 (three runs), when
// the built-in ran the script through Script_Perform (Code_Execute and a
// new VM_Execute per call). Now the loop takes the call itself: call.i of
// script_execute with a script's function id on top enters the script as a
// direct call (FOP_CALL_BUILTIN_SCRIPT: no handler run, the caller's local
// cells kept), and the handler of any other call of a script asks the loop
// to enter it (VM_EnterScriptFromBuiltin). Five runs of 15 alternating
// pairs, load average 12-15: script_execute 3.5-6.4 ms against 2.9-5.4 ms,
// pair-ratio medians 1.180, 1.185, 1.193, 1.206, 1.215: met. By callgrind,
// per loop turn: 944 instructions before, 486 after (411 for the direct
// loop). room_get_info
// 2.60-3.04 ms against 2.58-3.01 ms, 1.00-1.03: met.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "asset/resource_handlers.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "engine/builtin_registration.h"
#include "gamekit/loader_state.h"
#include "gamekit/scpt_builder.h"
#include "services/game_header.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "world/layer_ops.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Report(benchmark::State& state, const char* what, const std::vector<double>& engine,
            const std::vector<double>& reference, const std::vector<double>& ratios) {
  const double e = Median(engine), r = Median(reference), q = Median(ratios);
  std::printf("%s: engine %.1f us, reference %.1f us, median of pair ratios %.3f\n", what, e, r, q);
  state.counters["engine_us"] = e;
  state.counters["reference_us"] = r;
  state.counters["ratio"] = q;
}

constexpr int32_t kCalls = 100000;

const char kAdd2[] = R"(
        push.v argslot.#0
        push.v argslot.#1
        add.v.v
        ret.v
)";

// s = s + CALL 100,000 times; returns s. CALL pushes 2 and 1 and calls.
const char kLoop[] = R"(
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
        push.i.e 2
        conv.i.v
        push.i.e 1
        conv.i.v
CALL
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

std::string Replaced(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

struct CallGame {
  gamekit::LoaderState state;
  gamekit::ScptBuilder scripts;
  int32_t direct = -1;
  int32_t through_builtin = -1;

  CallGame() {
    MemoryManager::Enable();
    Thread_InitMainThread();
    GameHeader_Reset();
    GameHeader().major_version = 2;
    BuiltinRegistration_Reset();
    InitZAVFunctions();
    scripts.Add("bench_add2", 0);
    scripts.Load();
    state.AddCode("bench_add2", kAdd2, {.args = 2, .arg_flags = 4});
    const std::string loop = Replaced(kLoop, "CALLS", std::to_string(kCalls));
    direct = state.AddCode("direct_main", Replaced(loop, "CALL", "        call.i bench_add2 2"));
    through_builtin = state.AddCode(
        "execute_main", Replaced(loop, "CALL", "        push.i 100000\n        conv.i.v\n        call.i script_execute 3"));
    state.Commit();
    Script_Prepare();
  }
  ~CallGame() {
    BuiltinRegistration_Reset();
    GameHeader_Reset();
    Thread_ShutdownMainThread();
  }
  double Run(int32_t index) {
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(state.Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
    const double v = RValue_GetKind(result) == VALUE_REAL ? result.val : -1.0;
    RValue_Free(&result);
    return v;
  }
};

void BM_ScriptExecute(benchmark::State& state) {
  CallGame game;
  std::vector<double> engine, reference, ratios;
  bool ok = true;
  for (auto _ : state) {
    for (int run = 0; run < 15; ++run) {
      auto t0 = Clock::now();
      ok = ok && game.Run(game.through_builtin) == 3.0 * kCalls;
      auto t1 = Clock::now();
      ok = ok && game.Run(game.direct) == 3.0 * kCalls;
      auto t2 = Clock::now();
      engine.push_back(Us(t0, t1));
      reference.push_back(Us(t1, t2));
      ratios.push_back(Us(t0, t1) / Us(t1, t2));
    }
  }
  Report(state, "100,000 script_execute(f, 1, 2) / f(1, 2)", engine, reference, ratios);
  if (!ok) state.SkipWithError("a loop gave the wrong sum");
}
BENCHMARK(BM_ScriptExecute)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- room_get_info
CScriptObject* NewStruct(RValue* v) {
  RValue_NewStruct(v);
  Struct_InitPlain(v);
  return v->pObj;
}

// The same structs room_get_info makes for views and instances, built here.
void BuildDirect(const CRoom& room, RValue* out) {
  CScriptObject* s = NewStruct(out);
  const char* settings[] = {"width", "height", "persistent", "colour", "creationCode", "physicsWorld",
                            "physicsGravityX", "physicsGravityY", "physicsPixToMeters", "enableViews",
                            "clearDisplayBuffer", "clearViewportBackground"};
  for (const char* key : settings) s->SetMemberReal(key, room.m_width);
  RValue views;
  RefArray* va = Array_Create();
  Array_Resize(va, kRoomViewSlots);
  const char* view_keys[] = {"visible", "xview", "yview", "wview", "hview", "xport", "yport", "wport",
                             "hport", "hborder", "vborder", "hspeed", "vspeed", "object", "cameraID"};
  for (int32_t i = 0; i < kRoomViewSlots; ++i) {
    CScriptObject* v = NewStruct(Array_ElementAt(va, i));
    for (const char* key : view_keys) v->SetMemberReal(key, room.m_views[i].xport);
  }
  RValue_SetArray(&views, va);
  s->SetMemberValue("views", &views, 0);
  RValue layers;
  RefArray* la = Array_Create();
  Array_Resize(la, 8);
  const char* layer_keys[] = {"id", "name", "depth", "xoffset", "yoffset", "hspeed", "vspeed", "visible",
                              "beginScript", "endScript", "effect", "effectEnabled", "effectToBeEnabled", "shaderID"};
  const CLayer* layer = Room_Layers(&room)->layers.first;
  for (int32_t i = 0; i < 8 && layer != nullptr; ++i, layer = layer->m_next) {
    CScriptObject* l = NewStruct(Array_ElementAt(la, i));
    for (const char* key : layer_keys) l->SetMemberReal(key, layer->m_depth);
    RValue none;
    RValue_SetReal(&none, 0.0);
    l->SetMemberValue("elements", &none, 0);
  }
  RValue_SetArray(&layers, la);
  s->SetMemberValue("layers", &layers, 0);
  RValue instances;
  RefArray* ia = Array_Create();
  const int32_t n = static_cast<int32_t>(room.m_instanceRecords.size());
  Array_Resize(ia, n);
  const char* instance_keys[] = {"x", "y", "id", "creation_code", "pre_creation_code", "xscale", "yscale",
                                 "image_speed", "image_index", "colour", "angle"};
  for (int32_t i = 0; i < n; ++i) {
    CScriptObject* r = NewStruct(Array_ElementAt(ia, i));
    const RoomInstanceRecord& record = room.m_instanceRecords[static_cast<size_t>(i)];
    r->SetMemberReal("x", record.x);
    RValue none;
    RValue_SetUndefined(&none);
    r->SetMemberValue("object_index", &none, 0);
    for (const char* key : instance_keys) r->SetMemberReal(key, record.y);
  }
  RValue_SetArray(&instances, ia);
  s->SetMemberValue("instances", &instances, 0);
}

void BM_RoomGetInfo(benchmark::State& state) {
  CallGame game;  // the built-in table and the main thread
  Room_FreeAll();
  const int32_t index = Room_Add();
  CRoom* room = Room_Get(index);
  for (int32_t i = 0; i < 8; ++i) Layer_Create(room, i * 100, ("layer" + std::to_string(i)).c_str());
  for (int32_t i = 0; i < 1000; ++i) Room_AddInstanceRecord(room, static_cast<float>(i), 5.0f, 999);
  RValue args[1];
  RValue_SetReal(&args[0], index);
  std::vector<double> engine, reference, ratios;
  for (auto _ : state) {
    for (int run = 0; run < 31; ++run) {
      RValue a, b;
      RValue_SetUndefined(&a);
      RValue_SetUndefined(&b);
      auto t0 = Clock::now();
      F_RoomGetInfo(&a, nullptr, nullptr, 1, args);
      auto t1 = Clock::now();
      BuildDirect(*room, &b);
      auto t2 = Clock::now();
      engine.push_back(Us(t0, t1));
      reference.push_back(Us(t1, t2));
      ratios.push_back(Us(t0, t1) / Us(t1, t2));
      RValue_Free(&a);
      RValue_Free(&b);
    }
  }
  Room_FreeAll();
  Report(state, "room_get_info, 1,000 records and 8 layers / the struct API", engine, reference, ratios);
}
BENCHMARK(BM_RoomGetInfo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
