// The rollback game state's speed: save and load of a room of 200 managed
// instances with 20 variables each (numbers, strings, one struct shared by
// all, one array each) through Rollback_SaveState / Rollback_LoadState,
// against json-c serialising the same values as an object tree
// (json_object_to_json_string_ext, plain) and parsing them back
// (json_tokener_parse), in the same run. Beside it, one sync-test frame of
// that room (the frame hook: save, the update phase, re-run from the saved
// state, compare) against the same room's update phase without rollback:
// the engine's event passes (begin step, alarms, step, end step, motion,
// the rest of the phase) with every instance's Step event doing the
// frame's work. The draw phase is left out of both sides (no display).
// Last, whole frames as the main loop runs them (begin, input, update, draw,
// the collector's step), the sync-test frame in this process and the frame
// without rollback in a forked copy of it, so that each collector sees only
// its own side's garbage.
//
// Both sides run alternately, one pair per round; the figures are the
// medians of the pairs' times and ratios. Shared machines are noisy.
// After the frames: a save, a load and a checksum of the state timed
// alone.
//
// The frame's work is two saves and two checksums (the state saved after
// the frame, then again after the re-run), one load (the frame's start
// state) and the update phase twice. The load makes every array and
// struct of the state anew, as loading asks (an array or struct another
// holder shares with a managed instance keeps its content); no collector
// runs in this bench, so the arrays a load replaces stay allocated and the
// new ones take fresh pages.
//
// Where a frame's time went when last measured (Release, pinned to one
// core, the binary before the latest steps alternating with the one after,
// 150 pairs, medians; the machine shared, its clock varying from run to
// run): the pairs' sync-test frame times 0.963 of the old, their saves
// 0.907 with the plan taking arrays and structs (a save 22.2 us from 24.4
// in a fast stretch, 35 us in a slow one), 0.967 with the table's marks and
// the slots' offsets (within the noise of a busy stretch: the plain side's
// times moved as much), 0.974 with the head's pairs of fields (a save
// 14.9 us from 15.4 in a fast stretch; the frame 0.979), a load 62-118 us,
// a checksum 2.1-3.0 us, the update phase 8-16 us, the frame against it
// about 15 times. Against the binary before all three (200 pairs): saves
// 0.882 (17.8 us to 15.7), sync-test frames 0.954, whole sync-test frames
// 0.964; the plain sides moved too (0.91 and 0.94, the same code laid out
// anew), so the frames' ratios to them read higher (15.1 from 14.4, 12.95
// from 12.5). In instructions (callgrind, the same from run to run, per
// call over the bench's 122 loads and 186 saves): a save 235 k (284 k
// before the plan took arrays and structs, 248 k after, 239 k with the
// marks and offsets; some 60 a member; 18 k of it the memset of the
// vectors the session's first frames take fresh, 140 k bytes each in
// steps), a load 400 k, the update phase 102 k, a checksum 33 k, a
// sync-test frame 1.155 M (1.254 M, 1.182 M, 1.163 M). Of a save's 1,175
// instructions an instance, its 12 numbers take 204, its 6 texts 252, its
// array's 8 numbers 96, the head's fixed fields 139 (160 field by field).
// Of a load, the members taken in runs about 175 k (some 30 instructions a
// member), the making of its 200 arrays 76 k (390 each: two blocks, an
// object table slot, the owner's fields), the checks and stores of their
// elements 24 k, the instance records' fixed fields 31 k.
// So even a save and a load as fast as copying the state's bytes (2.7 us
// each here) would leave the frame at about 3.4 times the update phase:
// two update phases, two checksums and three copies (2 x 9.5 + 2 x 2.6 + 3
// x 2.7 us against 9.5 us).
//
// The whole frames when last measured (Release, pinned to one core, 120
// pairs of the binary before the latest steps and the one after,
// alternating; the machine's speed varied by half from run to run): the
// sync-test frame 13.9 times the frame without rollback (14.1 before; the
// pairs' frame times 0.96), the update-phase comparison 17.7 times (18.25).
// In instructions (callgrind, GCC -O2, per frame, the same within 0.1 %
// from run to run): the sync-test frame 1.596 M on the main thread (1.655 M
// before) and 106 k on the collector's worker, against 140 k for the frame
// without rollback; of the plain frame's, 119 k the update phase, 16 k the
// draw phase, 3 k the collector's step; of the sync-test frame's, two saves
// 530 k (558 k), the load 528 k (539 k; with the barriers of its stores
// into instances the collector has promoted: about 220 instructions each
// for the new array and the shared struct), the collector's step 192 k
// (212 k: the garbage of every load to free, the 200 arrays and the struct
// a load replaces; marking the instances that hold the new ones; the
// remembered sets' entries the loads' stores make and the sweeps take out),
// the update phase twice 238 k, two checksums 88 k. The checksum takes 32
// words a step. Measured again with the latest steps (GCC -O3, per call
// over the 800 frames): the load 474 k (519 k before; of it the barriers
// about 97 k, some 240 instructions each), the sync-test frame 1.496 M on
// the main thread (1.541 M). With the barrier's look for the object near
// its home in each remembered set (the insert left out when it is there,
// as for about 70 % of the stores a load makes: the struct stored into
// every instance, the instances into the sets between): the load 448 k,
// its barriers and inserts 71 k from 97 k; 200 pairs of whole frames 0.991
// of the old, the plain frames 0.992 (within the noise).
//
// The collector's and the barriers' share of the whole sync-test frame when
// last measured (callgrind, per frame over the 800 frames, the mean of two
// runs). The collector's policy and budget read the clock, which valgrind
// slows: there the frames collect mostly generations 0 or 0-1, with one of
// 0-2 or 0-3 every few frames; at full speed one of 0-3 every frame, which
// marks all 811 objects. With the latest steps: the collector's step 194 k
// instructions to 177 k (of it about 85 k marking: an instance some 490, its
// 64-entry member map walked and each member's cell read for its kind; an
// array 165, 200 before), the barriers 72 k to 64 k (400 a frame: the new
// array and the shared struct into each instance), the worker's pass 93 k to
// 85 k, the whole sync-test frame on the main thread 1.393 M to 1.367 M, the
// plain frame 123.5 k before and after. The steps: a collection that
// promotes moves its remembered sets up before the hand-off, leaving its
// swept objects behind in the move (the sweep took each out of every set
// below its generation first: two removes for each array a load replaced),
// and inserts no key that the set above holds near its home; an array owner
// without members or weak referrers is marked without the struct's walks,
// its elements told by one kind bit; the barrier remembers the last target
// it found in its set (the struct a load stores into every instance) and
// the last holder it found or entered, until an entry leaves a set, and
// enters an object without the remembered flag without looking for it; the
// worker tells an array owner by its type record's address (a strcmp each
// before). In time (Release, pinned to one core, 200 pairs of the binary
// before these steps and the one after, alternating, on a machine loaded
// enough to double the frames' times from run to run) the gain is within
// the noise: whole sync-test frames 0.982 of the old, the plain frames
// 0.978 (their code unchanged), the fastest pairs 205 and 207 us, 15.3 and
// 15.2 us; the sync-test frame 13.5 and 13.6 times the plain one. Most of
// the collector's time is the marking's reads of cells and objects, not
// its instructions.
//
// A save writes the instance's head from its fields, two at a time where
// they lie side by side in the instance as in the head, the box in one
// shuffle; it writes a member of a plain kind or a string in one piece from a
// padded copy of its name, and an array's numbers as one span; an instance
// whose map holds the keys of the last instance's map in the same slots
// (and no others) is written from that map's list of slots, each with its
// name, its zero and the kind word the last instance had there, so that a
// member of that kind goes out as two stores and its payload; a member
// that held an array or a struct goes out from the list too: a struct met
// before in the section as its head and reference (looked up, nothing
// numbered), an array as its reference and, new to the section, its count
// and numbers (an element of another kind, and those past the 64th, by the
// elements' writer), numbered only once the rest of the list is checked;
// the keys are checked along the way, and a map found otherwise is written
// again by the walk over its slots; a run of such members with 8-byte payloads goes out
// as one stored block with each payload over it, and a text of 8 to 15
// bytes as two words read once (a row of such texts in one tight loop). The
// positions of the instances in the state are looked up only once a
// reference to an instance is met; the table of the objects numbered is
// emptied for the next save by a new mark (a slot is used while it holds
// the table's mark), not by clearing its slots. A save into storage with less room than
// the last state takes that room at once. The saves of a thread share one
// writer, which keeps its names' bytes, the last instance's layout and its
// tables from one save to the next while the variable names stand as they
// were (their change count), so a save's first instance goes by the layout
// too.
// A load takes an instance's members at the
// places and cells the last instance had them, numbers and unchanged
// strings straight into their cells (a text of 8 to 15 bytes compared as
// two words a side; a row of them and of numbers checked and stored
// together, with the references to structs made earlier and the new arrays
// of numbers among them, an array's elements checked before it is made),
// in one loop over the state's bytes;
// its name table, member places and rows are kept for the next load on
// the thread while the variable names stand as they were; a new
// array is made with its elements left for the reader to fill (the rest
// set to 0 before anything can reach it when a read stops half way). More
// than half of a load is the making of its 200 new arrays: their blocks
// come from fresh pages here (no collector gives the old ones back). The
// load cannot take over the array a cell held before it: an array carries
// no count of its holders (only the collector finds them), code outside
// the state may still hold it, and arrays compare by identity, so another
// holder's array must keep its elements. An 8-element array in one 512-byte
// block (the owner, its record and the elements) in place of the owner's
// 256-byte block and a 128-byte block for the elements was measured and
// dropped: 2 % fewer instructions, but 1.14 to 1.17 times as long, a third
// more memory touched on fresh pages.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "engine/frame_phases.h"
#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_engine_hooks.h"
#include "multiplayer/rollback_frame.h"
#include "multiplayer/rollback_state.h"
#include "rollback/sync.h"
#include "value/array_owner.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/gc.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/layer_ops.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

constexpr int kInstances = 200;
constexpr int kNumbers = 12;
constexpr int kStrings = 6;
constexpr int kArrayLength = 8;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// "n3", "text of 12", ... (GCC's overlap warning meets the string sum).
std::string Numbered(const char* prefix, int k) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%d", prefix, k);
  return text;
}

// The frame's work of one instance: it moves and changes two variables.
void StepOne(CInstance* inst) {
  static const int32_t n0_id = Variable_SlotIdFromName("n0");
  static const int32_t n1_id = Variable_SlotIdFromName("n1");
  inst->x += 1.0f;
  RValue* n0 = inst->FindSlot(n0_id);
  n0->val += 1.0;
  RValue* n1 = inst->FindSlot(n1_id);
  n1->val = n0->val * 0.5;
}

struct Room {
  CRoom room;
  std::vector<CInstance*> instances;
  // The same instances of an unmanaged object in a room of their own: the
  // frame without rollback (run in the managed room, it would change the
  // instances behind the sync test's back).
  CRoom plain_room;
  Room() {
    MemoryManager::Enable();  // the pools on, as the program turns them on at start
    Thread_InitMainThread();
    Variable_FreeTables();
    Variable_InitTables(0, 64);
    // The global struct and its object container, as the game load leaves
    // them: the collector's roots (the container keeps the rooms' instances).
    GC_BeginGameLoad();
    CScriptObject* global = ScriptObject_New(8, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
    Value_SetGlobalObject(global);
    GC_SetupGlobals(global);
    GC_EndGameLoad();
    Object_Create(0, "obj_bench")->SetManaged(true);
    Object_Create(1, "obj_plain");
    // The passes go over the objects' instance lists, which span both rooms:
    // each object's instances act only while their own room runs, so both
    // sides dispatch the same 400 events and do the same 200 steps.
    for (int32_t object = 0; object < 2; ++object) {
      CRoom* own = object == 0 ? &room : &plain_room;
      Event_SetCode(object, EVENT_STEP, 0, [own](CScriptObject* self, CScriptObject*) {
        if (Run_Room == own) StepOne(static_cast<CInstance*>(self));
      });
    }
    Object_AddInternal();
    Object_ResolveInheritance();
    ObjectLists_Build();
    for (CRoom* r : {&room, &plain_room}) {
      r->m_width = 1024;
      r->m_height = 1024;
    }
    Run_Room = &room;
    Layer_Create(&room, 0, "Instances");
    Layer_Create(&plain_room, 0, "Instances");
    RValue shared;
    CScriptObject* common = Struct_NewPlain(&shared);
    common->SetMemberReal("level", 3);
    common->SetMemberString("title", "shared settings");
    for (int i = 0; i < 2 * kInstances; ++i) {
      Run_Room = i < kInstances ? &room : &plain_room;
      CInstance* inst = Room_CreateInstance(static_cast<float>(i), static_cast<float>(2 * i), i < kInstances ? 0 : 1);
      for (int k = 0; k < kNumbers; ++k) inst->SetMemberReal(Numbered("n", k).c_str(), i * 0.5 + k);
      for (int k = 0; k < kStrings; ++k) {
        inst->SetMemberString(Numbered("s", k).c_str(), Numbered("text of ", i).c_str());
      }
      inst->SetMemberValue("common", &shared, 0);
      RValue list;
      RefArray* array = Array_Create();
      Array_Resize(array, kArrayLength);
      for (int k = 0; k < kArrayLength; ++k) RValue_SetReal(array->pElements + k, k * 1.25);
      RValue_SetArray(&list, array);
      inst->SetMemberValue("list", &list, 0);
      if (i < kInstances) instances.push_back(inst);
    }
    Run_Room = &room;
  }
};

Room& TheRoom() {
  static Room* room = new Room;
  return *room;
}

// The variables' ids and names, looked up once (outside the timed part).
struct Names {
  std::vector<std::pair<int32_t, std::string>> numbers, strings;
  int32_t list = 0;
  Names() {
    for (int k = 0; k < kNumbers; ++k) {
      const std::string n = Numbered("n", k);
      numbers.emplace_back(Variable_SlotIdFromName(n.c_str()), n);
    }
    for (int k = 0; k < kStrings; ++k) {
      const std::string n = Numbered("s", k);
      strings.emplace_back(Variable_SlotIdFromName(n.c_str()), n);
    }
    list = Variable_SlotIdFromName("list");
  }
};

// The same values as json-c objects: one object per instance.
json_object* JsonOf(const Room& r, const Names& names) {
  json_object* root = json_object_new_array();
  for (CInstance* inst : r.instances) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "x", json_object_new_double(inst->x));
    json_object_object_add(o, "y", json_object_new_double(inst->y));
    for (const auto& [id, name] : names.numbers) {
      json_object_object_add(o, name.c_str(), json_object_new_double(inst->FindSlot(id)->val));
    }
    for (const auto& [id, name] : names.strings) {
      json_object_object_add(o, name.c_str(), json_object_new_string(inst->FindSlot(id)->pRefString->text));
    }
    json_object* common = json_object_new_object();
    json_object_object_add(common, "level", json_object_new_double(3));
    json_object_object_add(common, "title", json_object_new_string("shared settings"));
    json_object_object_add(o, "common", common);
    json_object* list = json_object_new_array();
    const RefArray* array = inst->FindSlot(names.list)->pRefArray;
    for (int k = 0; k < array->length; ++k) json_object_array_add(list, json_object_new_double(array->pElements[k].val));
    json_object_object_add(o, "list", list);
    json_object_array_add(root, o);
  }
  return root;
}

void BM_StateSaveLoadAgainstJson(benchmark::State& state) {
  Room& r = TheRoom();
  const Names names;
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  size_t state_bytes = 0;
  size_t json_bytes = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    std::vector<uint8_t> bytes;
    std::vector<int32_t> ids;
    Rollback_SaveState(&bytes, &ids);
    Rollback_LoadState(bytes.data(), bytes.size(), ids.data(), ids.size());
    const auto b = Clock::now();
    json_object* tree = JsonOf(r, names);
    const char* text = json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN);
    json_object* parsed = json_tokener_parse(text);
    json_bytes = std::strlen(text);
    json_object_put(parsed);
    json_object_put(tree);
    const auto c = Clock::now();
    state_bytes = bytes.size();
    ours.push_back(Seconds(a, b));
    theirs.push_back(Seconds(b, c));
    ratios.push_back(Seconds(a, b) / Seconds(b, c));
  }
  const double mo = Median(ours);
  const double mt = Median(theirs);
  state.counters["rollback_us"] = mo * 1e6;
  state.counters["jsonc_us"] = mt * 1e6;
  state.counters["ratio"] = Median(ratios);
  state.counters["frame_share"] = mo / (1.0 / 60.0);
  std::printf("state save+load: %.1f us (%zu bytes), json-c: %.1f us (%zu bytes), ratio %.2f, %.1f%% of a 16.7 ms frame\n",
              mo * 1e6, state_bytes, mt * 1e6, json_bytes, Median(ratios), 100.0 * mo / (1.0 / 60.0));
}
BENCHMARK(BM_StateSaveLoadAgainstJson)->Iterations(60)->Unit(benchmark::kMicrosecond);

// The engine's phases as start-up installed them, taken before any
// benchmark here installs its own.
const RollbackEngineHooks& StartupHooks() {
  static const RollbackEngineHooks hooks = Rollback_EngineHooks();
  return hooks;
}

// A one-player sync test of the managed room, created as
// rollback_create_game(1) does, with the engine's phases the hook runs given
// by `hooks`: the frame hook the game installed, or null with the reason in
// `error`.
void (*CreateSyncTest(RollbackEngineHooks hooks, const char** error))(void*) {
  StartupHooks();
  static void (*installed)(void*) = nullptr;
  installed = nullptr;
  hooks.set_frame_hook = [](void (*hook)(void*), void*) { installed = hook; };
  Rollback_State().game_created = false;
  Rollback_ResetAll();
  Rollback_InstallEngineHooks(hooks);
  RValue args[1];
  RValue_SetReal(&args[0], 1);
  RValue result;
  if (BuiltinFunction_Find("rollback_create_game") < 0) Multiplayer_InitFunctions();
  const int32_t index = BuiltinFunction_Find("rollback_create_game");
  const char* name = nullptr;
  BuiltinHandler handler = nullptr;
  int32_t count = 0;
  if (index < 0 || !BuiltinFunction_Get(index, &name, &handler, &count)) {
    *error = "rollback_create_game is not registered";
    return nullptr;
  }
  handler(&result, nullptr, nullptr, 1, args);
  if (installed == nullptr) *error = "no frame hook";
  return installed;
}

void BM_SyncTestFrameAgainstPlainFrame(benchmark::State& state) {
  Room& r = TheRoom();
  RollbackEngineHooks hooks;
  hooks.update = Run_Update;
  const char* error = nullptr;
  void (*installed)(void*) = CreateSyncTest(hooks, &error);
  if (installed == nullptr) {
    state.SkipWithError(error);
    return;
  }
  for (int k = 0; k < 3; ++k) installed(nullptr);
  std::vector<double> ours;
  std::vector<double> plain;
  std::vector<double> ratios;
  for (auto _ : state) {
    Run_Room = &r.room;
    const auto a = Clock::now();
    installed(nullptr);
    const auto b = Clock::now();
    Run_Room = &r.plain_room;
    Run_Update();
    const auto c = Clock::now();
    Run_Room = &r.room;
    ours.push_back(Seconds(a, b));
    plain.push_back(Seconds(b, c));
    ratios.push_back(Seconds(a, b) / Seconds(b, c));
  }
  state.counters["synctest_us"] = Median(ours) * 1e6;
  state.counters["plain_us"] = Median(plain) * 1e6;
  state.counters["ratio"] = Median(ratios);
  std::printf("sync-test frame: %.1f us, the same update phase without rollback: %.1f us, ratio %.1f\n",
              Median(ours) * 1e6, Median(plain) * 1e6, Median(ratios));
  // Where a frame's time goes: one save, one load and one checksum of the
  // state, each timed alone.
  std::vector<double> saves, loads, sums;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> ids;
  uint32_t sum = 0;
  for (int k = 0; k < 60; ++k) {
    const auto a = Clock::now();
    Rollback_SaveState(&bytes, &ids);
    const auto b = Clock::now();
    Rollback_LoadState(bytes.data(), bytes.size(), ids.data(), ids.size());
    const auto c = Clock::now();
    sum += rollback::Rollback_Fletcher32(bytes.data(), static_cast<int>(bytes.size()));
    const auto d = Clock::now();
    saves.push_back(Seconds(a, b));
    loads.push_back(Seconds(b, c));
    sums.push_back(Seconds(c, d));
  }
  std::printf("of which: a save %.1f us, a load %.1f us, a checksum %.1f us (%zu bytes, %08x)\n", Median(saves) * 1e6,
              Median(loads) * 1e6, Median(sums) * 1e6, bytes.size(), sum);
  Rollback_ResetAll();
}
BENCHMARK(BM_SyncTestFrameAgainstPlainFrame)->Iterations(60)->Unit(benchmark::kMicrosecond);

// Whole frames, as the main loop runs them: begin, input, the update phase,
// the draw phase (nothing to draw here: no display) and the collector's step.
// The sync-test frame runs in this process, the frame without rollback in a
// forked copy of it, each with a heap and a collector of its own: in one
// process the plain frame's collector step would work on the garbage the
// sync test's loads leave (the arrays and the struct each load replaces).
// Both processes share the core they are pinned to and take turns, one frame
// each; a pipe says when the copy's turn comes and brings its time back.
void BM_WholeSyncTestFrameAgainstWholeFrame(benchmark::State& state) {
  Room& r = TheRoom();
  if (GC_WorkerRunning()) {
    state.SkipWithError("the collector's worker runs already: a forked copy would wait for it");
    return;
  }
  int to_copy[2];
  int from_copy[2];
  if (pipe(to_copy) != 0 || pipe(from_copy) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  std::fflush(stdout);
  const pid_t copy = fork();
  if (copy < 0) {
    state.SkipWithError("no fork");
    return;
  }
  if (copy == 0) {
    close(to_copy[1]);
    close(from_copy[0]);
    Run_Room = &r.plain_room;
    char go = 0;
    while (read(to_copy[0], &go, 1) == 1) {
      const auto a = Clock::now();
      Run_Frame();
      const auto b = Clock::now();
      const double t = Seconds(a, b);
      if (write(from_copy[1], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) break;
    }
    _exit(0);
  }
  close(to_copy[0]);
  close(from_copy[1]);
  // One frame of the copy; negative when it stopped answering.
  auto plain_frame = [&]() {
    const char go = 1;
    double t = -1.0;
    if (write(to_copy[1], &go, 1) != 1 || read(from_copy[0], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) {
      return -1.0;
    }
    return t;
  };
  // The frame hook's installation is taken over by CreateSyncTest.
  const RollbackEngineHooks& hooks = StartupHooks();
  const char* error = nullptr;
  void (*installed)(void*) = hooks.update == nullptr ? nullptr : CreateSyncTest(hooks, &error);
  if (hooks.update == nullptr) error = "the engine's frame phases were not installed";
  bool copy_answers = true;
  if (installed != nullptr) {
    Run_Room = &r.room;
    // Both sides settle first: the garbage the earlier benchmarks left is
    // collected, the collector's generations take their steady sizes.
    for (int k = 0; k < 200 && copy_answers; ++k) {
      installed(nullptr);
      copy_answers = plain_frame() >= 0.0;
    }
  }
  std::vector<double> ours;
  std::vector<double> plain;
  std::vector<double> ratios;
  for (auto _ : state) {
    if (installed == nullptr || !copy_answers) break;
    const auto a = Clock::now();
    installed(nullptr);
    const auto b = Clock::now();
    const double t = plain_frame();
    copy_answers = t >= 0.0;
    ours.push_back(Seconds(a, b));
    plain.push_back(t);
    ratios.push_back(Seconds(a, b) / t);
  }
  close(to_copy[1]);
  int status = 0;
  waitpid(copy, &status, 0);
  const GCStats stats = GC_GetStats();
  Rollback_ResetAll();
  if (installed == nullptr) {
    state.SkipWithError(error);
    return;
  }
  if (!copy_answers) {
    state.SkipWithError("the frame without rollback stopped answering");
    return;
  }
  state.counters["synctest_us"] = Median(ours) * 1e6;
  state.counters["plain_us"] = Median(plain) * 1e6;
  state.counters["ratio"] = Median(ratios);
  std::printf("whole sync-test frame: %.1f us, the same whole frame without rollback: %.1f us, ratio %.1f"
              " (objects in the collector's generations 0-4 at the end: %lld %lld %lld %lld %lld)\n",
              Median(ours) * 1e6, Median(plain) * 1e6, Median(ratios),
              static_cast<long long>(stats.numObjectsInGeneration[0]),
              static_cast<long long>(stats.numObjectsInGeneration[1]),
              static_cast<long long>(stats.numObjectsInGeneration[2]),
              static_cast<long long>(stats.numObjectsInGeneration[3]),
              static_cast<long long>(stats.numObjectsInGeneration[4]));
}
BENCHMARK(BM_WholeSyncTestFrameAgainstWholeFrame)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace
