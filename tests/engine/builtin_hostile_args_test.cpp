// Every built-in of the table called inside a running game with arguments
// that run script code when read: structs whose valueOf and toString destroy
// everything the test made before the call (containers, buffers, surfaces,
// sprites, instances, layers and elements, tilemaps and tiles, particles,
// audio, paths, time sources, vertex buffers, cameras, physics fixtures,
// bodies, a joint and a particle, sequences, files, grids, timelines, a
// virtual key), or throw to a handler outside the built-in. Before each call
// the test makes a fresh set of those things, so the ids a built-in may be
// handed (0, 1, the ids just made) are live; the first argument is also
// given as a real id with the rest hostile, and an array argument holds a
// struct whose valueOf empties that array before it destroys everything. A built-in that keeps a pointer
// across such a read works on freed memory, which the sanitizer tree turns
// into an abort naming the built-in.
//
// While mending: BUILTIN_SWEEP_TRACE=1 prints every call before it is made,
// BUILTIN_SWEEP_FROM=<name or index> starts the sweep there and
// BUILTIN_SWEEP_ONLY=<name> calls only that built-in, BUILTIN_SWEEP_SKIP=<a,b>
// passes those by (each slice skips what lies outside it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "pal/clock.h"
#include "pal/playback.h"
#include "support/console_collect.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"
#include "support/struct_values.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/method.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "world/instance.h"
#include "world/instance_id_table.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUILTIN_SWEEP_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BUILTIN_SWEEP_SANITIZER 1
#endif
#ifdef BUILTIN_SWEEP_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace builtin_hostile_args_test {

// ---- What is not called ---------------------------------------------------------

// Built-ins that must not run in a test.
const char* const kNotCalled[] = {
    // End or restart the game, or load another.
    "game_end", "game_restart", "game_change", "game_load", "game_load_buffer",
    // Wait for a user, or open a dialog.
    "show_message", "show_message_async", "show_question", "show_question_async", "get_string", "get_string_async",
    "get_integer", "get_integer_async", "get_login_async", "get_open_filename", "get_open_filename_ext",
    "get_save_filename", "get_save_filename_ext", "show_error", "keyboard_wait", "mouse_wait", "io_wait",
    // Run processes, or open a page in a browser.
    "execute_shell", "execute_program", "execute_shell_simple", "url_open", "url_open_ext", "url_open_full",
    // Reach addresses off this machine, or a server that is not the test's.
    "http_get", "http_get_file", "http_post_string", "http_request", "http_get_request_crossorigin",
    "http_set_request_crossorigin", "network_connect", "network_connect_raw", "network_connect_async",
    "network_connect_raw_async", "network_resolve", "rollback_join_game", "rollback_create_game",
    // Load a library or call into one.
    "external_define", "external_call", "external_free",
    // Sleep.
    "sleep",
    // Grow the engine's source table for good: with a real id such as an
    // instance's as its count, every later buffer free walks 100,000 sources.
    "audio_channel_num",
};

// Built-ins whose fault this sweep found and that are not mended yet (each
// with its finding).
const char* const kNotMended[] = {
    "",
};

// Makers whose things the sweep frees again right after the call: each one
// left would make every later free of its kind, and the shutdown, slower.
struct Maker {
  const char* maker;
  const char* destroyer;
};
const Maker kFreedAfterTheCall[] = {
    {"audio_create_sync_group", "audio_destroy_sync_group"},
};

// Whether a name is in the comma-separated list of an environment variable.
bool InEnvironmentList(const char* variable, const char* name) {
  const char* list = std::getenv(variable);
  if (list == nullptr) return false;
  const std::string text = std::string(",") + list + ",";
  return text.find(std::string(",") + name + ",") != std::string::npos;
}

// ---- The game -------------------------------------------------------------------

const char* const kGame = R"(name hostile_args
display "Hostile arguments"
major 2
bytecode 17
window 64 48
speed 60
code gml_Object_obj_thing_Create_0 create.asm
sprite spr_box 8 8 box colour 0x3080F0FF
sound snd_tone.wav tone 440 20
path pth_line
point 0 0
point 16 0
timeline tl_steps
moment 0 gml_Object_obj_thing_Create_0
object obj_thing sprite spr_box
event 0 0 gml_Object_obj_thing_Create_0
page_entry 0 0 0 8 8
background_asset bg_tiles entry 0
tile_set 4 4 columns 2 tiles 4
room room_first 64 48 60
room_physics 0 10 0.1
instance 10 10 obj_thing 100001
)";
const char* const kCreate = R"(
    exit.i
)";

// The game file of one slice (slices run side by side, each its own file).
std::string BuildGame(int32_t slice) {
  const std::string name = "hostile_args_" + std::to_string(slice);
  const std::string dir = std::string(ENGINE_TEST_DATA_DIR) + "/" + name + "_dir";
  std::system(("mkdir -p " + dir).c_str());
  std::ofstream(dir + "/game.txt") << kGame;
  std::ofstream(dir + "/create.asm") << kCreate;
  const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(dir));
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/" + name + ".win";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  return path;
}

// ---- Calls by name ----------------------------------------------------------------

RValue Text(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, text);
  return v;
}

// The table index of each name called so far (in this run's table).
std::map<std::string, int32_t> g_indices;

// Calls a built-in by name with its errors caught; the result is the
// caller's to free.
RValue CallNamed(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr) {
  RValue result;
  RValue_SetUndefined(&result);
  auto found = g_indices.find(name);
  if (found == g_indices.end()) found = g_indices.emplace(name, BuiltinFunction_Find(name)).first;
  const int32_t index = found->second;
  if (index < 0) return result;
  try {
    BuiltinFunction_Call(index, &result, self, self, static_cast<int32_t>(args.size()), args.data());
  } catch (...) {
  }
  for (RValue& a : args) RValue_Free(&a);
  return result;
}

int32_t IdOf(const RValue& v) {
  if (RValue_GetKind(v) == VALUE_REF) return RValue_RefIndex(&v);
  if (RValue_GetKind(v) == VALUE_REAL) return static_cast<int32_t>(v.val);
  if (RValue_GetKind(v) == VALUE_INT32) return v.v32;
  if (RValue_GetKind(v) == VALUE_INT64) return static_cast<int32_t>(v.v64);
  return -1;
}

void NothingRoutine(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) { RValue_SetUndefined(result); }

// ---- What the test makes before each call ----------------------------------------

// One made thing and the call that destroys it.
struct Made {
  RValue id;
  const char* destroyer;
  std::vector<RValue> destroy_args;  // before the id, or after it
  bool args_after = false;
};

class Things {
 public:
  // A fresh set: every maker's result is kept with its destroyer.
  void MakeAll() {
    Keep(CallNamed("ds_list_create", {}), "ds_list_destroy");
    Fill("ds_list_add", {Real(1), Real(2), Real(3)});
    Keep(CallNamed("ds_list_create", {}), "ds_list_destroy");
    Keep(CallNamed("ds_map_create", {}), "ds_map_destroy");
    Fill("ds_map_add", {Text(""), Real(1)});
    Fill("ds_map_add", {Text("0"), Real(2)});
    Keep(CallNamed("ds_map_create", {}), "ds_map_destroy");
    Keep(CallNamed("ds_grid_create", {Real(4), Real(4)}), "ds_grid_destroy");
    Keep(CallNamed("ds_grid_create", {Real(4), Real(4)}), "ds_grid_destroy");
    Keep(CallNamed("ds_stack_create", {}), "ds_stack_destroy");
    Fill("ds_stack_push", {Real(1), Real(2)});
    Keep(CallNamed("ds_queue_create", {}), "ds_queue_destroy");
    Fill("ds_queue_enqueue", {Real(1), Real(2)});
    Keep(CallNamed("ds_priority_create", {}), "ds_priority_destroy");
    Fill("ds_priority_add", {Real(1), Real(1)});
    Fill("ds_priority_add", {Real(2), Real(0)});
    const RValue buffer = Keep(CallNamed("buffer_create", {Real(256), Real(1), Real(1)}), "buffer_delete");
    Keep(CallNamed("buffer_create", {Real(64), Real(0), Real(1)}), "buffer_delete");
    const RValue surface = Keep(CallNamed("surface_create", {Real(8), Real(8)}), "surface_free");
    Keep(CallNamed("sprite_duplicate", {Real(0)}), "sprite_delete");
    RValue copy;
    RValue_Copy(&copy, &surface);
    Keep(CallNamed("sprite_create_from_surface",
                   {copy, Real(0), Real(0), Real(8), Real(8), Bool(false), Bool(false), Real(0), Real(0)}),
         "sprite_delete");
    Keep(CallNamed("instance_create_depth", {Real(4), Real(4), Real(0), Real(0)}), "instance_destroy");
    const RValue layer = Keep(CallNamed("layer_create", {Real(10)}), "layer_destroy");
    RValue_Copy(&copy, &layer);
    Keep(CallNamed("layer_sprite_create", {copy, Real(0), Real(0), Real(0)}), "layer_sprite_destroy");
    RValue_Copy(&copy, &layer);
    Keep(CallNamed("layer_background_create", {copy, Real(0)}), "layer_background_destroy");
    const RValue system = Keep(CallNamed("part_system_create", {}), "part_system_destroy");
    Keep(CallNamed("part_type_create", {}), "part_type_destroy");
    RValue_Copy(&copy, &system);
    {
      RValue emitter = CallNamed("part_emitter_create", {copy});
      RValue again;
      RValue_Copy(&again, &system);
      made_.push_back({emitter, "part_emitter_destroy", {again}});
    }
    Keep(CallNamed("audio_emitter_create", {}), "audio_emitter_free");
    Keep(CallNamed("audio_play_sound", {Real(0), Real(0), Bool(false)}), "audio_stop_sound");
    RValue_Copy(&copy, &buffer);
    Keep(CallNamed("audio_create_buffer_sound", {copy, Real(4), Real(8000), Real(0), Real(64), Real(0)}),
         "audio_free_buffer_sound");
    Keep(CallNamed("audio_create_play_queue", {Real(4), Real(8000), Real(0)}), "audio_free_play_queue");
    Keep(CallNamed("path_add", {}), "path_delete");
    {
      RValue callback;
      RValue_NewBuiltinMethod(&callback, NothingRoutine, nullptr, "sweep_callback");
      Keep(CallNamed("time_source_create", {Real(1), Real(1), Real(1), callback}), "time_source_destroy");
    }
    CallNamed("vertex_format_begin", {});
    CallNamed("vertex_format_add_position", {});
    const RValue format = Keep(CallNamed("vertex_format_end", {}), "vertex_format_delete");
    Keep(CallNamed("vertex_create_buffer", {}), "vertex_delete_buffer");
    (void)format;
    Keep(CallNamed("camera_create", {}), "camera_destroy");
    {
      // Two instances with bodies from one fixture, a joint between them and
      // a particle of the room's world.
      const RValue fixture = Keep(CallNamed("physics_fixture_create", {}), "physics_fixture_delete");
      RValue f;
      RValue_Copy(&f, &fixture);
      RValue shaped = CallNamed("physics_fixture_set_box_shape", {f, Real(2), Real(2)});
      RValue_Free(&shaped);
      RValue bodies[2];
      for (int32_t b = 0; b < 2; ++b) {
        const RValue body = Keep(CallNamed("instance_create_depth", {Real(20 + 8 * b), Real(4), Real(0), Real(0)}),
                                 "instance_destroy");
        RValue_Copy(&bodies[b], &body);
        RValue_Copy(&f, &fixture);
        RValue on;
        RValue_Copy(&on, &body);
        RValue bound = CallNamed("physics_fixture_bind", {f, on});
        RValue_Free(&bound);
      }
      Keep(CallNamed("physics_joint_distance_create",
                     {bodies[0], bodies[1], Real(20), Real(4), Real(28), Real(4), Bool(false)}),
           "physics_joint_delete");
      Keep(CallNamed("physics_particle_create", {Real(0), Real(40), Real(4), Real(0), Real(0), Real(0), Real(1), Real(0)}),
           "physics_particle_delete");
    }
    Keep(CallNamed("virtual_key_add", {Real(0), Real(0), Real(8), Real(8), Real(65)}), "virtual_key_delete");
    Keep(CallNamed("sequence_create", {}), "sequence_destroy");
    Keep(CallNamed("animcurve_create", {}), "animcurve_destroy");
    Keep(CallNamed("mp_grid_create", {Real(0), Real(0), Real(4), Real(4), Real(8), Real(8)}), "mp_grid_destroy");
    Keep(CallNamed("timeline_add", {}), "timeline_delete");
    Keep(CallNamed("file_text_open_write", {Text("sweep.txt")}), "file_text_close");
    Keep(CallNamed("file_bin_open", {Text("sweep.bin"), Real(2)}), "file_bin_close");
    Keep(CallNamed("file_text_open_read", {Text("sweep.txt")}), "file_text_close");
    Keep(CallNamed("network_create_socket", {Real(0)}), "network_destroy");
    Keep(CallNamed("font_add_sprite", {Real(0), Real(32), Bool(false), Real(0)}), "font_delete");
    RValue_Copy(&copy, &layer);
    Keep(CallNamed("layer_sequence_create", {copy, Real(0), Real(0), Real(0)}), "layer_sequence_destroy");
    RValue_Copy(&copy, &layer);
    Keep(CallNamed("layer_tilemap_create", {copy, Real(0), Real(0), Real(0), Real(4), Real(4)}), "layer_tilemap_destroy");
    RValue_Copy(&copy, &layer);
    Keep(CallNamed("layer_tile_create", {copy, Real(0), Real(0), Real(0), Real(0), Real(0), Real(4), Real(4)}),
         "layer_tile_destroy");
    // An array, "destroyed" by emptying it.
    made_.push_back({CallNamed("array_create", {Real(4), Real(7)}), "array_resize", {Real(0)}, true});
  }

  // Destroys what is still made, the last made first. Each destroyer runs
  // once: a later call finds nothing.
  void DestroyAll() {
    std::vector<Made> made;
    made.swap(made_);
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      std::vector<RValue> args;
      RValue id;
      RValue_Copy(&id, &it->id);
      args.push_back(id);
      for (const RValue& extra : it->destroy_args) {
        RValue copy;
        RValue_Copy(&copy, &extra);
        args.insert(it->args_after ? args.end() : args.begin(), copy);
      }
      RValue r = CallNamed(it->destroyer, std::move(args));
      RValue_Free(&r);
      RValue_Free(&it->id);
      for (RValue& extra : it->destroy_args) RValue_Free(&extra);
    }
  }

  // The positions of the made things whose ids differ (by kind and bits).
  std::vector<int32_t> DistinctIds() const {
    std::vector<int32_t> positions;
    std::set<std::pair<uint32_t, int64_t>> seen;
    for (size_t i = 0; i < made_.size(); ++i) {
      const RValue& id = made_[i].id;
      const uint32_t kind = RValue_GetKind(id);
      if (kind != VALUE_REAL && kind != VALUE_REF && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_ARRAY) {
        continue;
      }
      if (kind == VALUE_REAL && (id.val == 0 || id.val == 1)) continue;
      if (!seen.insert({kind, id.v64}).second) continue;
      positions.push_back(static_cast<int32_t>(i));
    }
    return positions;
  }
  // A copy of the id of the thing made at a position (the caller frees it).
  RValue IdAt(int32_t position) const {
    RValue id = Real(-1);
    if (static_cast<size_t>(position) < made_.size()) RValue_Copy(&id, &made_[static_cast<size_t>(position)].id);
    return id;
  }

 private:
  // Calls a built-in on the thing made last with the values after it.
  void Fill(const char* name, std::vector<RValue> values) {
    RValue id;
    RValue_Copy(&id, &made_.back().id);
    values.insert(values.begin(), id);
    RValue r = CallNamed(name, std::move(values));
    RValue_Free(&r);
  }

  const RValue& Keep(RValue id, const char* destroyer) {
    made_.push_back({id, destroyer, {}});
    return made_.back().id;
  }

  std::vector<Made> made_;
};

// ---- The hostile arguments ---------------------------------------------------------

Things* g_things = nullptr;
bool g_destroyArmed = false;

int64_t g_destroysRun = 0;
int64_t g_throwsRun = 0;

void DestroyEverything() {
  if (!g_destroyArmed || g_things == nullptr) return;
  g_destroyArmed = false;
  ++g_destroysRun;
  g_things->DestroyAll();
}

void DestroyingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DestroyEverything();
  RValue_SetReal(result, 0);
}
void DestroyingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  DestroyEverything();
  RValue_SetString(result, "");
}
// The array argument whose element structs empty it, then destroy
// everything (held by the call while it runs).
RValue g_hostileArray;

void EmptyingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (RValue_GetKind(g_hostileArray) == VALUE_ARRAY) {
    RValue copy;
    RValue_Copy(&copy, &g_hostileArray);
    RValue emptied = CallNamed("array_resize", {copy, Real(0)});
    RValue_Free(&emptied);
  }
  DestroyEverything();
  RValue_SetReal(result, 0);
}
void EmptyingToString(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  EmptyingValueOf(result, self, other, argc, args);
  RValue_SetString(result, "");
}

void ThrowingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  ++g_throwsRun;
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 0);
}
void ThrowingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  ++g_throwsRun;
  vm::g_exception_state.handler_found = true;
  RValue_SetString(result, "");
}

// A struct whose valueOf and toString are the two routines, kept alive as a
// member of the global struct (the collector may run inside a built-in).
RValue HostileStruct(const char* member, BuiltinHandler value_of, BuiltinHandler to_string) {
  RValue s = StructWithValueOf(value_of);
  RValue method;
  RValue_NewBuiltinMethod(&method, to_string, nullptr, "toString");
  s.pObj->SetMemberValue("toString", &method, 7);
  GC_GlobalStruct()->SetMemberValue(member, &s, 7);
  return s;
}

// ---- The sweep -----------------------------------------------------------------------

constexpr int32_t kSlices = 8;
// The argument counts a built-in of any number of arguments is called with.
constexpr int32_t kMostVariadicArgs = 3;

const char* g_current = nullptr;
int32_t g_currentCount = 0;

#ifdef BUILTIN_SWEEP_SANITIZER
void NameTheCallOnDeath() {
  if (g_current != nullptr) std::fprintf(stderr, "builtin sweep: died in %s (%d arguments)\n", g_current, g_currentCount);
}
#endif

bool Listed(const char* const* list, size_t count, const char* name) {
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(list[i], name) == 0) return true;
  }
  return false;
}

class Sweeper;

struct SweepRun {
  std::unique_ptr<Sweeper> sweeper;
  pal::OfflinePlayback* output = nullptr;
  int32_t slice = 0;
  int32_t first = 0;
  int32_t end = 0;
  int64_t calls = 0;
  int32_t builtins = 0;
  bool done = false;
};

class Sweeper {
 public:
  explicit Sweeper(SweepRun* run) : run_(run) {}

  // Before the first built-in: the hostile structs, and where the slice
  // starts.
  void Start() {
    destroying_ = HostileStruct("__sweep_destroying", DestroyingValueOf, DestroyingToString);
    throwing_ = HostileStruct("__sweep_throwing", ThrowingValueOf, ThrowingToString);
    emptying_ = HostileStruct("__sweep_emptying", EmptyingValueOf, EmptyingToString);
    g_indices.clear();
    const int32_t count = BuiltinFunction_Count();
    run_->first = count * run_->slice / kSlices;
    run_->end = count * (run_->slice + 1) / kSlices;
    next_ = run_->first;
    const char* from = std::getenv("BUILTIN_SWEEP_FROM");
    if (from != nullptr && *from != '\0') {
      const int32_t named = BuiltinFunction_Find(from);
      next_ = std::max(next_, named >= 0 ? named : std::atoi(from));
    }
    trace_ = std::getenv("BUILTIN_SWEEP_TRACE") != nullptr;
  }

  // Sweeps the next built-in of the slice (one a frame, so that the frame's
  // end frees what the calls destroyed); true once the slice is swept.
  bool SweepNext() {
    const char* only = std::getenv("BUILTIN_SWEEP_ONLY");
    g_things = &things_;
    for (; next_ < run_->end; ++next_) {
      const char* name = nullptr;
      int32_t args = 0;
      if (!BuiltinFunction_Get(next_, &name, nullptr, &args) || name == nullptr) continue;
      if (only != nullptr && *only != '\0' && std::strcmp(only, name) != 0) continue;
      if (Listed(kNotCalled, std::size(kNotCalled), name) || Listed(kNotMended, std::size(kNotMended), name) ||
          InEnvironmentList("BUILTIN_SWEEP_SKIP", name)) {
        continue;
      }
      ++run_->builtins;
      if (args >= 0) {
        CallEvery(next_, name, std::min(args, 16));
      } else {
        for (int32_t n = 0; n <= kMostVariadicArgs; ++n) CallEvery(next_, name, n);
      }
      // The sounds the calls started would play on (and pile up) while the
      // output renders nothing.
      RValue stopped = CallNamed("audio_stop_all", {});
      RValue_Free(&stopped);
      ++next_;
      break;
    }
    things_.DestroyAll();
    stale_ = true;
    g_things = nullptr;
    g_current = nullptr;
    return next_ >= run_->end;
  }

 private:
  // Every mix of one argument count: all destroying, all throwing, each real
  // id first (0, 1 and every distinct thing made) with the rest destroying
  // (throwing after 0 and 1), zeros with one destroying argument, and zeros
  // with an array whose element empties it. Each built-in starts
  // from a fresh set of things, and so does every call after one whose
  // arguments destroyed them.
  void CallEvery(int32_t index, const char* name, int32_t count) {
    stale_ = true;
    Call(index, name, count, kNoFirst, destroying_);
    if (count == 0) return;
    Call(index, name, count, kNoFirst, throwing_);
    Refresh();
    std::vector<int32_t> firsts = {kFirstZero, kFirstOne};
    for (int32_t k : things_.DistinctIds()) firsts.push_back(k);
    for (int32_t first : firsts) {
      Call(index, name, count, first, destroying_);
      if (first == kFirstZero || first == kFirstOne) Call(index, name, count, first, throwing_);
    }
    // An array whose first element's valueOf empties it, in every place,
    // zeros elsewhere (0 and 1 first before it).
    for (array_at_ = 0; array_at_ < count; ++array_at_) {
      Call(index, name, count, array_at_ == 0 ? kNoFirst : kFirstZero, destroying_);
      if (array_at_ > 0) Call(index, name, count, kFirstOne, destroying_);
    }
    array_at_ = -1;
    // Every argument 0 but one, from the second on (a built-in may look up
    // things by several arguments before it reads the others).
    for (only_hostile_ = count > 2 ? 1 : count; only_hostile_ < count; ++only_hostile_) {
      Call(index, name, count, kFirstZero, destroying_);
    }
    only_hostile_ = -1;
  }

  // [emptying struct, 1, 2, 1, 1...] (16 elements, as many as a matrix), also
  // kept in g_hostileArray.
  RValue HostileArray() {
    RValue array = CallNamed("array_create", {Real(16), Real(1)});
    RValue copy;
    RValue_Copy(&copy, &array);
    RValue element;
    RValue_Copy(&element, &emptying_);
    RValue set = CallNamed("array_set", {copy, Real(0), element});
    RValue_Free(&set);
    RValue_Copy(&copy, &array);
    set = CallNamed("array_set", {copy, Real(2), Real(2)});
    RValue_Free(&set);
    RValue_Free(&g_hostileArray);
    RValue_Copy(&g_hostileArray, &array);
    return array;
  }

  static constexpr int32_t kNoFirst = -3;
  static constexpr int32_t kFirstZero = -2;
  static constexpr int32_t kFirstOne = -1;

  void Refresh() {
    if (!stale_) return;
    things_.DestroyAll();
    things_.MakeAll();
    stale_ = false;
  }

  void Call(int32_t index, const char* name, int32_t count, int32_t first, const RValue& hostile) {
    Refresh();
    RValue self_id = CallNamed("instance_create_depth", {Real(8), Real(8), Real(0), Real(0)});
    CInstance* self = Instance_FindByID(IdOf(self_id));
    std::vector<RValue> args(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      if (i == 0 && first != kNoFirst) {
        args[0] = first == kFirstZero ? Real(0) : first == kFirstOne ? Real(1) : things_.IdAt(first);
      } else if (array_at_ >= 0) {
        args[i] = i == array_at_ ? HostileArray() : Real(0);
      } else if (only_hostile_ >= 0 && i != only_hostile_) {
        args[i] = Real(0);
      } else {
        RValue_Copy(&args[i], &hostile);
      }
    }
    g_current = name;
    g_currentCount = count;
    if (trace_) {
      std::fprintf(stderr, "builtin sweep: %d %s (%d arguments)\n", index, name, count);
      std::fflush(stderr);
    }
    const int64_t destroys = g_destroysRun;
    g_destroyArmed = true;
    RValue result;
    RValue_SetUndefined(&result);
    try {
      BuiltinFunction_Call(index, &result, self, self, count, args.data());
    } catch (...) {
    }
    ++run_->calls;
    g_destroyArmed = false;
    if (g_destroysRun != destroys) stale_ = true;
    vm::g_exception_state.handler_found = false;
    for (const Maker& m : kFreedAfterTheCall) {
      if (std::strcmp(m.maker, name) != 0 || IdOf(result) < 0) continue;
      RValue copy;
      RValue_Copy(&copy, &result);
      RValue freed = CallNamed(m.destroyer, {copy});
      RValue_Free(&freed);
    }
    RValue_Free(&result);
    for (RValue& a : args) RValue_Free(&a);
    RValue_Free(&g_hostileArray);
    RValue gone = CallNamed("instance_destroy", {self_id});
    RValue_Free(&gone);
  }

  SweepRun* run_;
  Things things_;
  int32_t next_ = 0;
  bool stale_ = true;
  int32_t only_hostile_ = -1;  // the one hostile argument among zeros (or -1)
  int32_t array_at_ = -1;      // the place of the emptying array (or -1)
  RValue destroying_;
  RValue throwing_;
  RValue emptying_;
  bool trace_ = false;
};

class HostileArgsSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    ConsoleCollected().clear();
    Console_SetOutputCallback(CollectConsoleLine);
    pal::Playback_Install(&offline_);
#ifdef BUILTIN_SWEEP_SANITIZER
    __sanitizer_set_death_callback(NameTheCallOnDeath);
#endif
  }
  void TearDown() override {
    Error_SetSuppressed(false);
    Vesker_ResetEngine();
    Console_SetOutputCallback(nullptr);
    pal::Playback_Install(nullptr);
#ifdef BUILTIN_SWEEP_SANITIZER
    __sanitizer_set_death_callback(nullptr);
#endif
  }

  // Runs the game and sweeps slice `slice` of the table after its first turn.
  void Sweep(int32_t slice) {
    run_.slice = slice;
    const std::string game = BuildGame(slice);
    const char* argv[] = {"vesker", "-game", game.c_str()};
    VeskerRunOptions options;
    // A turn for every built-in of the slice at most, and a few more.
    options.max_turns = 2000;
    options.user = &run_;
    run_.output = &offline_;
    options.after_turn = [](void* user) {
      SweepRun* run = static_cast<SweepRun*>(user);
      // The output plays a frame's worth after every turn, so that the sounds
      // the calls queued are played and let go.
      run->output->Render(800);
      if (run->done) return;
      // The frames between the built-ins run with errors suppressed: a
      // built-in may leave the instance or the renderer in a state whose
      // errors would end the game before the slice is swept.
      Error_SetSuppressed(false);
      if (run->sweeper == nullptr) {
        run->sweeper = std::make_unique<Sweeper>(run);
        run->sweeper->Start();
      }
      const bool swept = run->sweeper->SweepNext();
      Error_SetSuppressed(!swept);
      if (!swept) return;
      run->done = true;
      RValue ended = CallNamed("game_end", {});
      RValue_Free(&ended);
    };
    Vesker_Run(3, argv, options);
    run_.sweeper.reset();
    EXPECT_TRUE(run_.done) << ConsoleCollected();
    EXPECT_GT(run_.builtins, 0) << "built-ins " << run_.first << " to " << run_.end;
    std::fprintf(stderr, "builtin sweep: slice %d, built-ins %d to %d: %d called, %lld calls, %lld destroyed, %lld threw\n",
                 slice, run_.first, run_.end, run_.builtins, static_cast<long long>(run_.calls),
                 static_cast<long long>(g_destroysRun), static_cast<long long>(g_throwsRun));
  }

  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
  pal::OfflinePlayback offline_;
  SweepRun run_;
};

// One suite a slice of the table, so that a parallel run spreads them.
#define HOSTILE_ARGS_SLICE(n)                                   \
  class HostileArgsSlice##n : public HostileArgsSweep {};       \
  TEST_F(HostileArgsSlice##n, EveryBuiltinLeavesFreedThingsAlone) { Sweep(n); }

HOSTILE_ARGS_SLICE(0)
HOSTILE_ARGS_SLICE(1)
HOSTILE_ARGS_SLICE(2)
HOSTILE_ARGS_SLICE(3)
HOSTILE_ARGS_SLICE(4)
HOSTILE_ARGS_SLICE(5)
HOSTILE_ARGS_SLICE(6)
HOSTILE_ARGS_SLICE(7)

}  // namespace builtin_hostile_args_test
