// The game's flow in gamekit-made games run in-process under the fake
// clock: the order of the frame's passes as an event trace (every event
// prints a line), the early return of a frame after a room change, the
// creation events of a room, persistent instances and rooms, the room
// commands at the ends of the room order, room and game restarts; and, as
// processes of the vesker binary, games that end from a Create event.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/run_flags.h"
#include "debug/debug_overlay.h"
#include "engine/game_flow.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "support/extension_packages.h"
#include "gamekit/assembler.h"
#include "gamekit/game_builder.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "layer/room_draw.h"
#include "gfx/game_window.h"
#include "gfx/render_states.h"
#include "gfx/window_helpers.h"
#include "pal/clock.h"
#include "support/vesker_process.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/test_sprites.h"
#include "vm/debug_link.h"
#include "vm/interpreter.h"
#include "physics/physics_world.h"
#include "world/object_def.h"
#include "world/instance_id_table.h"
#include "world/instance.h"
#include "world/room.h"


namespace {


// ---- Listings ----------------------------------------------------------------

// Prints "@" + text, followed by the values of the instance variables named
// (each after a blank).
std::string Say(const std::string& text, const std::vector<std::string>& vars = {}) {
  std::string listing = "push.s \"@" + text + "\"\nconv.s.v\n";
  for (const std::string& var : vars) {
    listing += "push.s \" \"\nconv.s.v\nadd.v.v\n";
    listing += "push.v self." + var + "\ncall.i string 1\nadd.v.v\n";
  }
  return listing + "call.i show_debug_message 1\npopz.v\n";
}
std::string Call(const std::string& function, const std::vector<double>& args = {}) {
  std::string listing;
  // Arguments are pushed last first.
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    listing += "push.d " + std::to_string(*it) + "\nconv.d.v\n";
  }
  return listing + "call.i " + function + " " + std::to_string(args.size()) + "\npopz.v\n";
}
// Prints "@" + text + " " + the function's answer for the argument.
std::string SayAnswer(const std::string& text, const std::string& function, double arg) {
  return "push.s \"@" + text + " \"\nconv.s.v\npush.d " + std::to_string(arg) +
         "\nconv.d.v\ncall.i " + function + " 1\ncall.i string 1\nadd.v.v\n" +
         "call.i show_debug_message 1\npopz.v\n";
}
std::string Set(const std::string& var, double value) {
  return "push.d " + std::to_string(value) + "\nconv.d.v\npop.v.v self." + var + "\n";
}
std::string SetAlarm(int index, double value) {
  return "push.d " + std::to_string(value) + "\nconv.d.v\npush.i.e " + std::to_string(index) +
         "\npop.v.v self.alarm[]\n";
}
// Prints "@" + text, then " " and the value of each push (a listing line
// that pushes one value) in turn.
std::string SayPushed(const std::string& text, const std::vector<std::string>& pushes) {
  std::string listing = "push.s \"@" + text + "\"\nconv.s.v\n";
  for (const std::string& push : pushes) {
    listing += "push.s \" \"\nconv.s.v\nadd.v.v\n";
    listing += push + "\ncall.i string 1\nadd.v.v\n";
  }
  return listing + "call.i show_debug_message 1\npopz.v\n";
}
std::string Increment(const std::string& var) {
  return "push.v self." + var + "\npush.i.e 1\nadd.i.v\npop.v.v self." + var + "\n";
}

// ---- Events ------------------------------------------------------------------

struct EventKey {
  uint32_t type, subtype;
};
constexpr EventKey kCreate{0, 0};
constexpr EventKey kAlarm0{2, 0};
constexpr EventKey kStep{3, 0};
constexpr EventKey kBeginStep{3, 1};
constexpr EventKey kEndStep{3, 2};
constexpr EventKey kOutside{7, 0};
constexpr EventKey kGameStart{7, 2};
constexpr EventKey kGameEnd{7, 3};
constexpr EventKey kRoomStart{7, 4};
constexpr EventKey kRoomEnd{7, 5};
constexpr EventKey kDraw{8, 0};
constexpr EventKey kDrawBegin{8, 72};
constexpr EventKey kDrawEnd{8, 73};
constexpr EventKey kPostDraw{8, 77};
constexpr EventKey kGuiBegin{8, 74};
constexpr EventKey kGui{8, 64};
constexpr EventKey kGuiEnd{8, 75};
constexpr EventKey kCleanUp{12, 0};
constexpr EventKey kPreCreate{14, 0};

// A game under construction: code entries, objects with events, rooms with
// instances. Indices are those of the game data file.
class GameSketch {
 public:
  GameSketch() { desc_.header.game_name = "flow_game"; }

  int32_t Code(const std::string& listing) {
    gamekit::CodeBlockDesc block;
    block.name = "gml_code_" + std::to_string(desc_.code.size());
    block.listing = listing + "exit.i\n";
    desc_.code.push_back(block);
    return static_cast<int32_t>(desc_.code.size() - 1);
  }
  int32_t Object(const std::string& name, bool persistent = false) {
    gamekit::ObjectDesc object;
    object.name = name;
    object.persistent = persistent;
    desc_.objects.push_back(object);
    return static_cast<int32_t>(desc_.objects.size() - 1);
  }
  // Adds the listing to the object's event (after what the event already
  // does).
  void Event(int32_t object, EventKey key, const std::string& listing) {
    for (PendingEvent& e : events_) {
      if (e.object == object && e.key.type == key.type && e.key.subtype == key.subtype) {
        e.listing += listing;
        return;
      }
    }
    events_.push_back({object, key, listing});
  }
  // Every event of `keys` prints "@<object name> <event name>".
  void Tracing(int32_t object, const std::vector<std::pair<EventKey, const char*>>& keys) {
    const std::string& name = desc_.objects[static_cast<size_t>(object)].name;
    for (const auto& [key, event_name] : keys) Event(object, key, Say(name + " " + event_name));
  }
  int32_t Room(int16_t format, bool persistent = false, int32_t width = 640) {
    gamekit::RoomDesc room;
    room.name = "room" + std::to_string(desc_.rooms.size());
    room.format_version = format;
    room.persistent = persistent;
    room.width = width;
    desc_.rooms.push_back(room);
    return static_cast<int32_t>(desc_.rooms.size() - 1);
  }
  // An instance record of the room; ids count up from 100001 over the game.
  // `id` 0: the next one.
  int32_t Instance(int32_t room, int32_t object, int32_t x = 0, int32_t y = 0,
                   const std::string& creation = "", const std::string& pre_creation = "",
                   int32_t id = 0) {
    gamekit::RoomInstanceDesc instance;
    instance.x = x;
    instance.y = y;
    instance.object_index = object;
    instance.instance_id = id != 0 ? id : next_id_++;
    if (!creation.empty()) instance.creation_code = Code(creation);
    if (!pre_creation.empty()) instance.pre_creation_code = Code(pre_creation);
    desc_.rooms[static_cast<size_t>(room)].instances.push_back(instance);
    desc_.header.last_instance_id = static_cast<uint32_t>(next_id_);
    return instance.instance_id;
  }
  void Order(const std::vector<uint32_t>& order) { desc_.header.room_order = order; }
  void Major(uint32_t major) { desc_.header.major_version = major; }

  std::vector<uint8_t> Bytes() const {
    GameSketch done = *this;
    for (const PendingEvent& e : events_) {
      done.desc_.objects[static_cast<size_t>(e.object)].events.push_back(
          {e.key.type, e.key.subtype, done.Code(e.listing)});
    }
    return gamekit::BuildGame(done.desc_).bytes;
  }

 private:
  struct PendingEvent {
    int32_t object;
    EventKey key;
    std::string listing;
  };
  gamekit::GameDesc desc_;
  std::vector<PendingEvent> events_;
  int32_t next_id_ = 100001;
};

// The standard trace events of an object.
const std::vector<std::pair<EventKey, const char*>> kLifeEvents = {
    {kPreCreate, "precreate"}, {kCreate, "create"},     {kGameStart, "game_start"},
    {kRoomStart, "room_start"}, {kRoomEnd, "room_end"}, {kGameEnd, "game_end"}};

std::string DataPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

std::string WriteGame(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = DataPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A file name of the running test's own (the tests may run side by side).
std::string TestFileName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + ".win";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// ---- The trace ---------------------------------------------------------------

// Everything a run printed, and the trace: the lines the events printed
// (without their "@"), the frame's phase markers "[Update]", "[Draw]" and
// "[Garbage Collector]", and "|" after every turn of the main loop.
struct Recording {
  std::vector<std::string> lines;
  std::vector<std::string> trace;
};
Recording& Rec() {
  static Recording recording;
  return recording;
}

void RecordLine(const char* text) {
  std::string line(text);
  Rec().lines.push_back(line);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line[0] == '@') Rec().trace.push_back(line.substr(1));
}

void CollectMarker(const char* name, void*) {
  const std::string marker(name);
  if (marker == "Update" || marker == "Draw" || marker == "Garbage Collector") {
    Rec().trace.push_back("[" + marker + "]");
  }
}

class GameFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Rec() = Recording{};
    Console_SetOutputCallback(RecordLine);
    DebugOverlay_SetMarkerObserver(CollectMarker, nullptr);
  }
  void TearDown() override {
    DebugOverlay_SetMarkerObserver(nullptr, nullptr);
    Vesker_ResetEngine();
    Console_SetOutputCallback(nullptr);
  }

  // Runs the game in-process for at most `turns` turns of the main loop;
  // `after_turn` sees the world after each turn (the turn's number from 1).
  int Run(const GameSketch& game, int64_t turns, std::function<void(int)> after_turn = {},
          bool headless = false) {
    const std::string path = WriteGame(TestFileName(), game.Bytes());
    struct Watch {
      std::function<void(int)> after;
      int turn = 0;
    } watch{std::move(after_turn)};
    VeskerRunOptions options;
    options.max_turns = turns;
    options.user = &watch;
    options.after_turn = [](void* user) {
      auto* w = static_cast<Watch*>(user);
      ++w->turn;
      if (w->after) w->after(w->turn);
      Rec().trace.push_back("|");
    };
    std::vector<const char*> argv = {"vesker", "-game", path.c_str()};
    if (headless) argv.push_back("-headless");
    return Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);
  }

  // Runs the game from a fresh engine twice: in the interpreter's fast loop,
  // then with the debugger attached (every instruction through its handler).
  // `seen` gathers what a run left behind; both runs' exit codes and what it
  // gathered are returned.
  template <typename Seen>
  auto RunFastAndThroughHandlers(const GameSketch& game, int64_t turns, Seen seen,
                                 std::function<void(int)> after_turn = {}) {
    using Gathered = decltype(seen());
    struct Both {
      int fast_exit;
      Gathered fast;
      int handlers_exit;
      Gathered handlers;
    };
    TearDown();
    SetUp();
    const int fast_exit = Run(game, turns, after_turn);
    Gathered fast = seen();
    TearDown();
    SetUp();
    Debug_State().attached = true;
    const int handlers_exit = Run(game, turns, after_turn);
    Debug_State().attached = false;
    return Both{fast_exit, std::move(fast), handlers_exit, seen()};
  }

  static const std::vector<std::string>& Trace() { return Rec().trace; }
  // The trace's event lines: without the turn marks and the bracketed notes.
  static std::vector<std::string> EventLines() {
    std::vector<std::string> out;
    for (const std::string& line : Trace()) {
      if (line != "|" && line.front() != '[') out.push_back(line);
    }
    return out;
  }
  // The trace from the first occurrence of `from` on (all of it when absent).
  static std::vector<std::string> TraceFrom(const std::string& from, size_t count) {
    const std::vector<std::string>& t = Trace();
    size_t start = 0;
    while (start < t.size() && t[start] != from) ++start;
    if (start == t.size()) start = 0;
    const size_t end = std::min(t.size(), start + count);
    return {t.begin() + static_cast<long>(start), t.begin() + static_cast<long>(end)};
  }
  static int Occurrences(const std::string& entry) {
    int n = 0;
    for (const std::string& e : Trace()) n += e == entry ? 1 : 0;
    return n;
  }
  static bool Printed(const std::string& text) {
    for (const std::string& line : Rec().lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static std::string Dump() {
    std::string all;
    for (const std::string& e : Trace()) all += e + "\n";
    return all;
  }

  // The running room's active instances of the object, in list order.
  static std::vector<CInstance*> ActiveOf(int32_t object) {
    std::vector<CInstance*> found;
    if (Run_Room == nullptr) return found;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if (i->m_pObject != nullptr && i->m_pObject->m_index == object) found.push_back(i);
    }
    return found;
  }

  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
};

// ---- The frame's order -------------------------------------------------------

TEST_F(GameFlowTest, UpdateAndDrawPassesRunInTheirOrderEveryFrame) {
  GameSketch game;
  const int32_t room = game.Room(2);
  const int32_t tracer = game.Object("t");
  game.Tracing(tracer, kLifeEvents);
  game.Tracing(tracer, {{kBeginStep, "begin_step"},
                        {kStep, "step"},
                        {kEndStep, "end_step"},
                        {kOutside, "outside"},
                        {kDrawBegin, "draw_begin"},
                        {kDraw, "draw"},
                        {kDrawEnd, "draw_end"},
                        {kPostDraw, "post_draw"},
                        {kGuiBegin, "gui_begin"},
                        {kGui, "gui"},
                        {kGuiEnd, "gui_end"}});
  // The alarm set at creation fires in the first frame; the motion of that
  // frame takes the instance out of the room, which the outside-room pass
  // then sees.
  game.Event(tracer, kAlarm0, Say("t alarm0", {"x"}));
  game.Event(tracer, kCreate, SetAlarm(0, 1) + Set("hspeed", 20));
  game.Instance(room, tracer, 630, 10);

  EXPECT_EQ(Run(game, 2), 0);
  const std::vector<std::string> frame_one = {
      "[Update]", "t begin_step", "t alarm0 630", "t step", "t outside", "t end_step",
      "[Draw]",   "t draw_begin", "t draw",       "t draw_end", "t post_draw", "t gui_begin",
      "t gui",    "t gui_end",    "[Garbage Collector]", "|"};
  const std::vector<std::string> frame_two = {
      "[Update]", "t begin_step", "t step", "t end_step", "[Draw]", "t draw_begin", "t draw",
      "t draw_end", "t post_draw", "t gui_begin", "t gui", "t gui_end", "[Garbage Collector]",
      "|"};
  std::vector<std::string> want = {"t precreate", "t create", "t game_start", "t room_start"};
  want.insert(want.end(), frame_one.begin(), frame_one.end());
  want.insert(want.end(), frame_two.begin(), frame_two.end());
  // The turn limit ends the game: Room End, then Game End.
  want.insert(want.end(), {"t room_end", "t game_end"});
  EXPECT_EQ(Trace(), want) << Dump();
}

TEST_F(GameFlowTest, ARoomChangeInBeginStepEndsTheFrameWithNothingDrawnAndNoCollectorStep) {
  GameSketch game;
  const int32_t first = game.Room(2);
  const int32_t second = game.Room(2);
  const int32_t leaver = game.Object("a");
  game.Tracing(leaver, {{kRoomEnd, "room_end"},
                        {kStep, "step"},
                        {kEndStep, "end_step"},
                        {kAlarm0, "alarm0"},
                        {kDraw, "draw"},
                        {kGui, "gui"}});
  game.Event(leaver, kCreate, SetAlarm(0, 1));
  game.Event(leaver, kBeginStep, Say("a begin_step") + Call("room_goto", {1}));
  game.Instance(first, leaver);
  const int32_t stayer = game.Object("b");
  game.Tracing(stayer, {{kCreate, "create"},
                        {kRoomStart, "room_start"},
                        {kBeginStep, "begin_step"},
                        {kStep, "step"},
                        {kDraw, "draw"}});
  game.Instance(second, stayer);

  EXPECT_EQ(Run(game, 2), 0);
  const std::vector<std::string> want = {
      // Frame 1: the begin step asks for the change; no later pass runs,
      // nothing is drawn, the collector does not step. The room switches
      // between frames, within the same turn.
      "[Update]", "a begin_step", "a room_end", "b create", "b room_start", "|",
      // Frame 2 runs in the new room.
      "[Update]", "b begin_step", "b step", "[Draw]", "b draw", "[Garbage Collector]", "|"};
  EXPECT_EQ(TraceFrom("[Update]", want.size()), want) << Dump();
}

// ---- Creation events -----------------------------------------------------------

TEST_F(GameFlowTest, PreCreateCodeCreateAndCreationCodeRunPerInstanceInRecordOrder) {
  GameSketch game;
  const int32_t room = game.Room(1);
  for (const char* name : {"a", "b"}) {
    const int32_t object = game.Object(name);
    game.Tracing(object, {{kPreCreate, "precreate"}, {kCreate, "create"}, {kRoomStart, "room_start"}});
    game.Instance(room, object, 0, 0, Say(std::string(name) + " creation_code"),
                  Say(std::string(name) + " pre_creation_code"));
  }
  EXPECT_EQ(Run(game, 0, {}, true), 0);
  const std::vector<std::string> want = {
      "a precreate", "a pre_creation_code", "a create", "a creation_code",
      "b precreate", "b pre_creation_code", "b create", "b creation_code",
      "a room_start", "b room_start"};
  EXPECT_EQ(Trace(), want) << Dump();
}

TEST_F(GameFlowTest, RoomGotoInACreateEventOfTheFirstRoomSwitchesBeforeTheFirstFrame) {
  GameSketch game;
  const int32_t first = game.Room(2);
  const int32_t second = game.Room(2);
  const int32_t a = game.Object("a");
  const int32_t b = game.Object("b");
  const int32_t c = game.Object("c");
  const int32_t keeper = game.Object("p", true);
  const int32_t d = game.Object("d");
  for (int32_t object : {a, c, keeper, d}) {
    game.Tracing(object, {{kPreCreate, "precreate"},
                          {kCreate, "create"},
                          {kGameStart, "game_start"},
                          {kRoomStart, "room_start"},
                          {kRoomEnd, "room_end"}});
  }
  game.Tracing(b, {{kPreCreate, "precreate"}, {kRoomEnd, "room_end"}});
  game.Event(b, kCreate, Say("b create") + Call("room_goto", {1}));
  game.Instance(first, a);
  game.Instance(first, b);
  game.Instance(first, c);
  game.Instance(first, keeper);
  game.Instance(second, d);

  EXPECT_EQ(Run(game, 1), 0);
  const std::vector<std::string> want = {
      "a precreate", "a create", "b precreate", "b create",
      // The change is pending: the non-persistent c of this non-persistent
      // room gets no creation events, the persistent p gets them.
      "p precreate", "p create",
      // No Game Start and no Room Start in the first room; it ends at once
      // (c, never created, is in the room and gets its Room End).
      "a room_end", "b room_end", "c room_end", "p room_end",
      // The second room: its own instance is created; the carried p is not
      // created again; Room Start for both, and no Game Start at all.
      "d precreate", "d create"};
  EXPECT_EQ(TraceFrom("a precreate", want.size()), want) << Dump();
  EXPECT_EQ(Occurrences("d room_start"), 1) << Dump();
  EXPECT_EQ(Occurrences("p room_start"), 1) << Dump();
  EXPECT_EQ(Occurrences("a game_start") + Occurrences("p game_start") + Occurrences("d game_start"), 0)
      << Dump();
  EXPECT_EQ(Occurrences("c precreate") + Occurrences("c create"), 0) << Dump();
}

// ---- Persistence ---------------------------------------------------------------

class PersistentCarryTest : public GameFlowTest, public ::testing::WithParamInterface<int16_t> {};

TEST_P(PersistentCarryTest, APersistentInstanceIsCarriedWithItsVariablesAndPosition) {
  const int16_t format = GetParam();
  GameSketch game;
  game.Major(format >= 2 ? 2 : 1);
  const int32_t first = game.Room(format);
  const int32_t second = game.Room(format);
  const int32_t keeper = game.Object("p", true);
  game.Tracing(keeper, {{kPreCreate, "precreate"}, {kRoomEnd, "room_end"}});
  game.Event(keeper, kCreate, Say("p create") + Set("n", 7) + Set("x", 41));
  game.Event(keeper, kRoomStart, Say("p room_start", {"x", "y", "n"}) + Set("n", 8));
  const int32_t go = game.Object("go");
  game.Event(go, kStep, Call("room_goto", {1}));
  const int32_t other = game.Object("o");
  game.Tracing(other, {{kCreate, "create"}, {kRoomStart, "room_start"}});
  const int32_t keeper_id = game.Instance(first, keeper, 40, 25);
  game.Instance(first, go);
  game.Instance(second, other);
  // The second room records the same persistent instance: the carried one
  // takes its place, it is not created a second time.
  game.Instance(second, keeper, 300, 300, "", "", keeper_id);

  std::vector<int32_t> ids_in_second;
  double x_in_second = 0;
  EXPECT_EQ(Run(game, 2,
                [&](int turn) {
                  if (turn != 2) return;
                  for (CInstance* i : ActiveOf(keeper)) {
                    ids_in_second.push_back(i->m_id);
                    x_in_second = i->x;
                  }
                }),
            0);
  const std::vector<std::string> want = {
      "p precreate", "p create", "p room_start 41 25 7", "[Update]",
      // The switch: Room End in the old room, then the new room's own
      // instance is created; the carried instance gets Room Start only, and
      // first (it joins at the head of the active list).
      "p room_end", "o create", "p room_start 41 25 8", "o room_start"};
  EXPECT_EQ(TraceFrom("p precreate", want.size()), want) << Dump();
  EXPECT_EQ(Occurrences("p create"), 1) << Dump();
  EXPECT_EQ(Occurrences("p precreate"), 1) << Dump();
  EXPECT_EQ(ids_in_second, std::vector<int32_t>{keeper_id});
  EXPECT_EQ(x_in_second, 41);
}

INSTANTIATE_TEST_SUITE_P(RoomFormats, PersistentCarryTest, ::testing::Values(int16_t{1}, int16_t{2}),
                         [](const ::testing::TestParamInfo<int16_t>& info) {
                           return "Format" + std::to_string(info.param);
                         });

// A persistent instance that stood on a named layer stands on the layer of
// that name in the next room, made at its depth when the room has none; one
// without a named layer lands on the dynamic layer of its depth.
TEST_F(GameFlowTest, PersistentInstancesAreReHomedByLayerName) {
  GameSketch game;
  game.Major(2);
  game.Room(2);
  game.Room(2);
  const int32_t keeper = game.Object("p", true);
  const int32_t loose = game.Object("q", true);
  const int32_t go = game.Object("go");
  game.Event(go, kCreate, SetAlarm(0, 2));
  game.Event(go, kAlarm0, Call("room_goto", {1}));
  const int32_t keeper_id = game.Instance(0, keeper);
  const int32_t loose_id = game.Instance(0, loose);
  game.Instance(0, go);
  std::string first_name, second_name;
  int32_t first_id = -1, second_id = -1;
  bool loose_dynamic = false;
  EXPECT_EQ(Run(game, 5,
                [&](int turn) {
                  CInstance* p = Instance_FindByID(keeper_id);
                  if (turn == 1 && p != nullptr) {
                    // The keeper moves onto a named layer of the first room.
                    CLayer* named = Layer_Create(Run_Room, 250, "Actors");
                    Layer_RemoveInstanceFromItsLayer(Run_Room, p);
                    Layer_AddInstance(Run_Room, named, p);
                    first_id = named->m_id;
                    first_name = named->m_name;
                  }
                  if (turn == 5 && p != nullptr) {
                    const CLayer* on = Layer_FindById(Run_Room, p->m_layerID);
                    if (on != nullptr && on->m_name != nullptr) second_name = on->m_name;
                    second_id = p->m_layerID;
                    CInstance* q = Instance_FindByID(loose_id);
                    const CLayer* q_on = q != nullptr ? Layer_FindById(Run_Room, q->m_layerID) : nullptr;
                    loose_dynamic = q_on != nullptr && q_on->m_dynamic;
                  }
                }),
            0);
  EXPECT_EQ(first_name, "Actors");
  EXPECT_EQ(second_name, "Actors") << "re-homed by the layer's name";
  EXPECT_NE(second_id, -1);
  EXPECT_NE(second_id, first_id) << "a layer of the new room, made for the name";
  EXPECT_TRUE(loose_dynamic);
}

TEST_F(GameFlowTest, APersistentRoomRevisitedKeepsItsInstancesAndGetsRoomStartAgain) {
  GameSketch game;
  const int32_t kept = game.Room(2, true);
  const int32_t passing = game.Room(2);
  const int32_t a = game.Object("a");
  game.Tracing(a, {{kCreate, "create"}, {kRoomStart, "room_start"}, {kRoomEnd, "room_end"}});
  game.Event(a, kStep, Increment("n") + Say("a step", {"n"}) + Call("room_goto", {1}));
  game.Event(a, kPreCreate, Set("n", 0));
  const int32_t b = game.Object("b");
  game.Tracing(b, {{kCreate, "create"}, {kRoomStart, "room_start"}, {kRoomEnd, "room_end"}});
  game.Event(b, kStep, Call("room_goto", {0}));
  const int32_t a_id = game.Instance(kept, a, 10, 20);
  game.Instance(passing, b);

  std::vector<std::vector<int32_t>> a_ids;
  EXPECT_EQ(Run(game, 4,
                [&](int) {
                  std::vector<int32_t> ids;
                  for (CInstance* i : ActiveOf(a)) ids.push_back(i->m_id);
                  a_ids.push_back(ids);
                }),
            0);
  const std::vector<std::string> want = {
      "a create",   "a room_start", "a step 1", "a room_end", "b create", "b room_start", "|",
      "b room_end", "a room_start", "|",  // back: no Create, Room Start again
      "a step 2",   "a room_end",   "b create", "b room_start", "|",
      "b room_end", "a room_start", "|"};
  std::vector<std::string> got;
  for (const std::string& e : Trace()) {
    if (e[0] != '[') got.push_back(e);
  }
  got.resize(std::min(got.size(), want.size()));
  EXPECT_EQ(got, want) << Dump();
  ASSERT_EQ(a_ids.size(), 4u);
  EXPECT_EQ(a_ids[0], std::vector<int32_t>{}) << "in the second room";
  EXPECT_EQ(a_ids[1], std::vector<int32_t>{a_id}) << "the same instance, back in its room";
  EXPECT_EQ(a_ids[3], std::vector<int32_t>{a_id});
}

TEST_F(GameFlowTest, APersistentRoomRevisitedBuildsItsInstancesPhysicsBodiesAgain) {
  GameSketch game;
  const int32_t kept = game.Room(2, true);
  game.Room(2);
  // a leaves its room in the second frame; b sends the game back at once.
  const int32_t a = game.Object("a");
  game.Event(a, kCreate, SetAlarm(0, 2));
  game.Event(a, kAlarm0, Call("room_goto", {1}));
  const int32_t b = game.Object("b");
  game.Event(b, kStep, Call("room_goto", {0}));
  const int32_t a_id = game.Instance(kept, a, 10, 20);
  game.Instance(1, b);

  // The data files carry no sprites or physics yet: after the first turn the
  // test gives object a a polygon body and the kept room a physics world.
  CRoom* kept_room = nullptr;
  CPhysicsWorld* world = nullptr;
  bool body_back = false;
  size_t bindings_back = 0;
  EXPECT_EQ(Run(game, 4,
                [&](int turn) {
                  if (turn == 1) {
                    TestSprite_At(0, 8, 8);
                    CObjectDef* object = Object_FindByIndex(a);
                    object->m_spriteIndex = 0;
                    object->m_usesPhysics = true;
                    object->m_collisionShape = 2;
                    object->m_physicsPoints = {0, 0, 8, 0, 8, 8};
                    object->m_physicsPointCount = 3;
                    CInstance* i = Instance_FindByID(a_id);
                    ASSERT_NE(i, nullptr);
                    i->sprite_index = 0;
                    EXPECT_EQ(i->m_pPhysicsObject, nullptr);
                    kept_room = Run_Room;
                    world = Physics_CreateWorld(Run_Room, 0.1f);
                  } else if (turn == 4 && Run_Room == kept_room && world != nullptr) {
                    CInstance* i = Instance_FindByID(a_id);
                    body_back = i != nullptr && i->m_pPhysicsObject != nullptr;
                    bindings_back = static_cast<size_t>(world->m_pWorld->GetBodyCount());
                  }
                }),
            0);
  TestSprites_Reset();
  EXPECT_TRUE(body_back) << "the revisit rebuilt the body in the room's world";
  EXPECT_EQ(bindings_back, 1u);
}

// ---- The room order's ends ---------------------------------------------------------

TEST_F(GameFlowTest, RoomPreviousAndNextAnswerAlongTheOrderAndMinusOneAtItsEnds) {
  GameSketch game;
  for (int i = 0; i < 3; ++i) game.Room(2);
  game.Order({2, 0, 1});
  const int32_t asker = game.Object("q");
  std::string listing;
  for (int room = 0; room < 3; ++room) {
    listing += SayAnswer("previous " + std::to_string(room), "room_previous", room);
    listing += SayAnswer("next " + std::to_string(room), "room_next", room);
  }
  game.Event(asker, kCreate, listing);
  game.Instance(2, asker);  // the first room of the order
  EXPECT_EQ(Run(game, 0, {}, true), 0);
  const std::vector<std::string> want = {"previous 0 2",  "next 0 1", "previous 1 0",
                                         "next 1 -1",     "previous 2 -1", "next 2 0"};
  EXPECT_EQ(Trace(), want) << Dump();
}

struct EndOfOrderCase {
  const char* name;
  const char* command;
  const char* message;
};

class EndOfOrderTest : public GameFlowTest, public ::testing::WithParamInterface<EndOfOrderCase> {};

TEST_P(EndOfOrderTest, MovingBeyondTheEndOfTheOrderIsARuntimeError) {
  const EndOfOrderCase& c = GetParam();
  GameSketch game;
  game.Room(2);
  game.Room(2);
  // The game starts in room 0 and moves on to room 1 (the last) in the first
  // frame; from there, next goes beyond the end. Previous is asked in room 0.
  const int32_t mover = game.Object("m");
  const bool next = std::string(c.command) == "room_goto_next";
  if (next) {
    game.Event(mover, kStep, Call("room_goto", {1}));
    const int32_t last = game.Object("l");
    game.Event(last, kCreate, Say("l create") + Call(c.command) + Say("l after"));
    game.Instance(1, last);
  } else {
    game.Event(mover, kCreate, Say("m create") + Call(c.command) + Say("m after"));
  }
  game.Instance(0, mover);
  const int code = Run(game, 5);
  EXPECT_NE(code, 0);
  EXPECT_TRUE(Printed(c.message)) << Dump();
  EXPECT_EQ(Occurrences(next ? "l after" : "m after"), 0) << "the error leaves the script";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EndOfOrderTest,
    ::testing::Values(EndOfOrderCase{"NextAtTheLast", "room_goto_next", "Moving to next room after the last room."},
                      EndOfOrderCase{"PreviousAtTheFirst", "room_goto_previous",
                                     "Moving to previous room before the first room."}),
    [](const ::testing::TestParamInfo<EndOfOrderCase>& info) { return std::string(info.param.name); });

TEST_F(GameFlowTest, RoomGotoNextAndPreviousWalkTheOrder) {
  GameSketch game;
  for (int i = 0; i < 3; ++i) game.Room(2);
  game.Order({2, 0, 1});
  // Room 2 (first) -> next 0 -> next 1 -> previous 0.
  const int32_t first = game.Object("f");
  game.Event(first, kCreate, Say("in 2"));
  game.Event(first, kStep, Call("room_goto_next"));
  game.Instance(2, first);
  const int32_t middle = game.Object("m");
  game.Event(middle, kStep, Say("in 0") + Call("room_goto_next"));
  game.Instance(0, middle);
  const int32_t last = game.Object("l");
  game.Event(last, kStep, Say("in 1") + Call("room_goto_previous"));
  game.Instance(1, last);
  EXPECT_EQ(Run(game, 4), 0);
  std::vector<std::string> got;
  for (const std::string& e : Trace()) {
    if (e.rfind("in ", 0) == 0) got.push_back(e);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"in 2", "in 0", "in 1", "in 0"})) << Dump();
}

TEST_F(GameFlowTest, EachRoomStartAsksTheScreenForTheSizeOfItsRoom) {
  GameSketch game;
  game.Room(2, false, 300);
  game.Room(2, false, 200);
  const int32_t walker = game.Object("w");
  // The second frame moves on to the next room.
  game.Event(walker, kCreate, SetAlarm(0, 2));
  game.Event(walker, kAlarm0, Call("room_goto_next"));
  game.Instance(0, walker);
  std::vector<int32_t> widths;
  EXPECT_EQ(Run(game, 2, [&](int) {
              int32_t width = 0;
              RoomDraw_LastRequestedSize(&width, nullptr);
              widths.push_back(width);
            }),
            0);
  EXPECT_EQ(widths, (std::vector<int32_t>{300, 200}));
}

// ---- Restarts ----------------------------------------------------------------------

TEST_F(GameFlowTest, RoomRestartEndsTheRoomAndCreatesItsInstancesAgain) {
  GameSketch game;
  const int32_t room = game.Room(2);
  const int32_t a = game.Object("a");
  game.Tracing(a, {{kCreate, "create"}, {kGameStart, "game_start"}, {kRoomStart, "room_start"},
                   {kRoomEnd, "room_end"}});
  game.Event(a, kStep, Say("a step") + Call("room_restart"));
  game.Instance(room, a);
  EXPECT_EQ(Run(game, 2), 0);
  const std::vector<std::string> want = {
      "a create", "a game_start", "a room_start", "[Update]", "a step", "a room_end", "a create",
      "a room_start", "|", "[Update]", "a step", "a room_end", "a create", "a room_start", "|"};
  std::vector<std::string> got(Trace().begin(), Trace().begin() + static_cast<long>(std::min(Trace().size(), want.size())));
  EXPECT_EQ(got, want) << Dump();
}

TEST_F(GameFlowTest, GameRestartEndsTheGameAndStartsItAgain) {
  GameSketch game;
  const int32_t room = game.Room(2);
  const int32_t a = game.Object("a");
  game.Tracing(a, {{kCreate, "create"}, {kGameStart, "game_start"}, {kRoomStart, "room_start"},
                   {kRoomEnd, "room_end"}, {kGameEnd, "game_end"}});
  game.Event(a, kStep, Say("a step") + Call("game_restart"));
  const int32_t keeper = game.Object("p", true);
  game.Tracing(keeper, {{kCreate, "create"}, {kGameStart, "game_start"}, {kRoomEnd, "room_end"},
                        {kGameEnd, "game_end"}, {kCleanUp, "clean_up"}});
  game.Instance(room, a);
  game.Instance(room, keeper);
  std::vector<size_t> keepers;
  EXPECT_EQ(Run(game, 1, [&](int) { keepers.push_back(ActiveOf(keeper).size()); }), 0);
  const std::vector<std::string> want = {
      "a create", "p create", "a game_start", "p game_start", "a room_start",
      "[Update]", "a step",
      // The restart: the game ends (Room End, Game End, Clean Up of the
      // persistent instance) and starts again with Create and Game Start.
      "a room_end", "p room_end", "a game_end", "p game_end", "p clean_up",
      "a create", "p create", "a game_start", "p game_start", "a room_start", "|"};
  std::vector<std::string> got(Trace().begin(), Trace().begin() + static_cast<long>(std::min(Trace().size(), want.size())));
  EXPECT_EQ(got, want) << Dump();
  EXPECT_EQ(keepers, std::vector<size_t>{1}) << "the persistent instance is not doubled";
}

// The game end puts the window cursor and the render and sampler states back
// to their defaults, after the extensions are finalized; when finalizing
// fails (a finalisation function that names nothing: a runtime error that
// ends the run), the end stops before them and they keep what the game set.
TEST_F(GameFlowTest, TheGameEndResetsTheCursorAndRenderStatesOnlyAfterTheExtensionsFinalize) {
  constexpr uint32_t kState = 7;
  for (const bool finalizes : {true, false}) {
    SCOPED_TRACE(finalizes ? "finalized" : "finalizing fails");
    TearDown();
    SetUp();
    GameSketch game;
    const int32_t room = game.Room(2);
    const int32_t a = game.Object("a");
    game.Event(a, kStep, Call("game_restart"));
    game.Instance(room, a);
    const uint32_t changed = RenderState_Default(kState) + 1;
    int32_t cursor_after = 0;
    uint32_t state_after = 0, sampler_after = 0;
    // After the first turn's restart the game sets a cursor and two states;
    // the second turn's restart ends the game again.
    const int code = Run(game, 2, [&](int turn) {
      if (turn == 1) {
        if (!finalizes) {
          CExtensionFile file = ext_test::File("lib.so", {});
          file.finalFunction = "missing_final";
          CExtensionPackage package;
          package.files.push_back(file);
          Extension_AddPackage(&package);
        }
        GR_Window_SetCursor(-2);
        RenderStates().SetRenderState(kState, changed);
        RenderStates().SetSamplerState(3, 2, SamplerState_Default(2) + 1);
      } else {
        cursor_after = GR_Window_GetCursor();
        state_after = RenderStates().GetRenderState(kState);
        sampler_after = RenderStates().GetSamplerState(3, 2);
      }
    });
    if (!finalizes) {
      // The run ended at the error: what the game set is still there.
      EXPECT_NE(code, 0);
      bool reported = false;
      for (const std::string& line : Rec().lines) {
        reported = reported || line.find("Could not locate finalization function missing_final") != std::string::npos;
      }
      EXPECT_TRUE(reported);
      cursor_after = GR_Window_GetCursor();
      state_after = RenderStates().GetRenderState(kState);
      sampler_after = RenderStates().GetSamplerState(3, 2);
    } else {
      EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(cursor_after, finalizes ? 0 : -2);
    EXPECT_EQ(state_after, finalizes ? RenderState_Default(kState) : changed);
    EXPECT_EQ(sampler_after, SamplerState_Default(2) + (finalizes ? 0 : 1));
  }
}

// ---- Events in the fast loop and through the handlers ---------------------------------

// Step events that read and write built-in variables (self's and other's),
// keep a local, run the collector, and destroy their own instance print the
// same trace in the fast loop as when every instruction takes its handler
// (the debug loop): the fast loop's member forms and its runs without a
// locals struct change nothing a game sees.
TEST_F(GameFlowTest, StepEventsRunAlikeInTheFastLoopAndThroughTheHandlers) {
  GameSketch game;
  const int32_t room = game.Room(2);
  const int32_t mover = game.Object("mover");
  const int32_t doomed = game.Object("doomed");
  game.Event(mover, kCreate, Set("hspeed", 2) + Set("x", 10));
  // x += hspeed; a local of twice x; a collection; other.y = other.x + t.
  game.Event(mover, kStep, R"(
    push.v self.x
    push.v self.hspeed
    add.v.v
    pop.v.v self.x
    push.v self.x
    push.d 2
    conv.d.v
    mul.v.v
    pop.v.v local.t
)" + Call("gc_collect") + R"(
    push.v other.x
    push.l.v t
    add.v.v
    pop.v.v other.y
)" + Say("mover", {"x", "y"}));
  // Without locals: destroyed first, then a collection, then its x moves on.
  game.Event(doomed, kStep, Call("instance_destroy") + Call("gc_collect") + R"(
    push.v self.x
    push.d 1
    conv.d.v
    add.v.v
    pop.v.v self.x
)" + Say("doomed", {"x"}));
  game.Event(doomed, kCreate, Set("x", 5));
  game.Instance(room, mover);
  game.Instance(room, doomed);
  game.Instance(room, mover);

  const auto runs = RunFastAndThroughHandlers(game, 3, [] { return Trace(); });
  EXPECT_EQ(runs.fast_exit, 0);
  EXPECT_EQ(runs.handlers_exit, 0);
  const std::vector<std::string>& fast = runs.fast;
  EXPECT_EQ(fast, runs.handlers);
  // x moves by hspeed in the step and again in the motion pass.
  int movers = 0;
  for (const std::string& line : fast) {
    if (line.rfind("mover ", 0) == 0) ++movers;
  }
  EXPECT_EQ(movers, 6) << Dump();
  EXPECT_EQ(Occurrences("mover 12 36"), 2) << Dump();
  EXPECT_EQ(Occurrences("mover 16 48"), 2) << Dump();
  EXPECT_EQ(Occurrences("doomed 6"), 1) << Dump();
}

// The step events of a pass run one after another on one interpreter stack:
// a run that grows the stack far past a pool stack (the grower, listed
// first), a Create event run inside a step (its own run, on a stack of its
// own), an instance destroying itself in its step, and the instances after
// each of those, print the same trace in the fast loop as through the
// handlers, and between the frames no stack is left taken from the pool.
TEST_F(GameFlowTest, StepEventsOfAPassRunOneAfterAnotherOnOneStack) {
  GameSketch game;
  const int32_t room = game.Room(2);
  const int32_t grower = game.Object("grower");
  const int32_t walker = game.Object("walker");
  const int32_t spawned = game.Object("spawned");
  // 3,000 numbers left on the stack (48 KB), then the line: pushed one after
  // another, so that the depth at every instruction is known at load.
  std::string pushes;
  for (int i = 0; i < 3000; ++i) pushes += "    push.i.e 7\n    conv.i.v\n";
  game.Event(grower, kStep, pushes + R"(
)" + Say("grower", {"x"}));
  // Walkers at x 0 .. 3: the one at x 1 makes a spawned instance, the one at
  // x 2 destroys itself; each moves on by one.
  game.Event(walker, kStep, Say("walker", {"x"}) + R"(
    push.v self.x
    push.i.e 1
    set.i.v eq
    bf no_spawn
)" + Call("instance_create_depth", {0, 0, 0, static_cast<double>(spawned)}) + R"(
no_spawn:
    push.v self.x
    push.i.e 2
    set.i.v eq
    bf no_destroy
)" + Call("instance_destroy") + R"(
no_destroy:
)" + Increment("x"));
  game.Event(spawned, kCreate, Say("spawned create"));
  game.Event(spawned, kStep, Say("spawned step"));
  game.Instance(room, grower, 5);
  for (int32_t x = 0; x < 4; ++x) game.Instance(room, walker, x);

  std::vector<int32_t> stacks_in_use;
  const auto watch = [&](int) { stacks_in_use.push_back(VMStackPool_InUse()); };
  // A run's trace and the stacks in use after each of its turns.
  const auto seen = [&] {
    std::pair<std::vector<std::string>, std::vector<int32_t>> both{Trace(), stacks_in_use};
    stacks_in_use.clear();
    return both;
  };
  const auto runs = RunFastAndThroughHandlers(game, 3, seen, watch);
  EXPECT_EQ(runs.fast_exit, 0);
  EXPECT_EQ(runs.handlers_exit, 0);
  EXPECT_EQ(runs.fast.first, runs.handlers.first);
  const std::vector<int32_t>& fast_stacks = runs.fast.second;
  EXPECT_EQ(fast_stacks, runs.handlers.second);
  for (const int32_t n : fast_stacks) EXPECT_EQ(n, 0);
  EXPECT_EQ(Occurrences("grower 5"), 3) << Dump();
  // Frames 1 and 2 have a walker at x 1 (frame 3's are at 2, 3 and 5).
  EXPECT_EQ(Occurrences("spawned create"), 2) << Dump();
  EXPECT_EQ(Occurrences("spawned step"), 3) << Dump();
  // The first frame: every walker in order, the one at 2 its last step.
  const std::vector<std::string> first = TraceFrom("grower 5", 6);
  EXPECT_EQ(first, (std::vector<std::string>{"grower 5", "walker 0", "walker 1", "spawned create",
                                             "walker 2", "walker 3"}))
      << Dump();
}

// A pass runs an object's step events one after another inside one loop of
// the interpreter; each run there must do what it does on its own (as
// through the handlers, where every event runs alone): instances in order, a
// user event performed inside a step, an instance destroying itself, an
// instance made in a step (no step that pass), and in the middle of the
// second frame's pass either a runtime error, whose report ends the game, or
// game_end: the instances after it get no step. The lines printed, the
// errors' texts among them, are the same.
TEST_F(GameFlowTest, StepEventsOfAPassRunInOneLoopAsEachRunsOnItsOwn) {
  const struct {
    const char* name;
    std::string ending;
  } endings[] = {
      {"a runtime error", "push.v self.nope\npopz.v\n"},
      {"game_end", Call("game_end")},
  };
  for (const auto& ending : endings) {
    GameSketch game;
    const int32_t room = game.Room(2);
    const int32_t walker = game.Object("walker");
    const int32_t spawned = game.Object("spawned");
    game.Event(walker, kStep, Say("walker", {"x"}) + R"(
    push.v self.x
    push.i.e 1
    set.i.v eq
    bf no_user
)" + Call("event_user", {0}) + R"(
no_user:
    push.v self.x
    push.i.e 2
    set.i.v eq
    bf no_spawn
)" + Call("instance_create_depth", {0, 0, 0, static_cast<double>(spawned)}) + R"(
no_spawn:
    push.v self.x
    push.i.e 3
    set.i.v eq
    bf no_destroy
)" + Call("instance_destroy") + R"(
no_destroy:
    push.v self.y
    push.i.e 9
    set.i.v eq
    bf no_end
    push.v self.x
    push.i.e 6
    set.i.v eq
    bf no_end
)" + ending.ending + R"(
no_end:
    push.v self.x
    push.v self.hspeed
    add.v.v
    pop.v.v self.x
)" + Increment("x"));
    game.Event(walker, EventKey{7, 10}, Say("user", {"x"}));
    game.Event(spawned, kStep, Say("spawned step"));
    for (const auto& [x, y] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 9}, {6, 0}, {8, 0}}) {
      game.Instance(room, walker, x, y);
    }
    // The trace and the error lines of a run.
    const auto lines = [] {
      std::vector<std::string> out = Trace();
      for (const std::string& line : Rec().lines) {
        if (line.find("ERROR") != std::string::npos) out.push_back(line);
      }
      return out;
    };
    const auto runs = RunFastAndThroughHandlers(game, 4, lines);
    EXPECT_EQ(runs.fast_exit, runs.handlers_exit) << ending.name;
    const std::vector<std::string>& fast = runs.fast;
    EXPECT_EQ(fast, runs.handlers) << ending.name;
    // The events' lines alone, without the phase markers.
    std::vector<std::string> events;
    bool reported = false;
    for (const std::string& line : fast) {
      reported |= line.find("not set before reading") != std::string::npos;
      if (line != "|" && line.front() != '[' && line.find("ERROR") == std::string::npos) {
        events.push_back(line);
      }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"walker 0", "walker 1", "user 1", "walker 2",
                                                "walker 3", "walker 5", "walker 6", "walker 8",
                                                "walker 1", "user 1", "walker 2", "walker 3",
                                                "walker 6"}))
        << ending.name << "\n" << Dump();
    EXPECT_EQ(reported, ending.ending.find("nope") != std::string::npos) << ending.name;
  }
}

// The runs of one loop share the first frame: each takes its own instance as
// self and as other though a with block in the code changed both for a
// while, and code with locals (which the loop does not run one after
// another) still gets fresh locals for each instance.
TEST_F(GameFlowTest, StepEventsInOneLoopTakeTheirOwnSelfOtherAndLocals) {
  GameSketch game;
  const int32_t room = game.Room(2);
  const int32_t walker = game.Object("walker");
  const int32_t keeper = game.Object("keeper");
  const int32_t marker = game.Object("marker");
  // with (marker) global.seen = other.x; then "walker x other.x seen".
  game.Event(walker, kStep, "push.i.e " + std::to_string(marker) + R"(
    pushenv done
  body:
    push.v other.x
    pop.v.v global.seen
  done:
    popenv body
)" + SayPushed("walker", {"push.v self.x", "push.v other.x", "push.v global.seen"}));
  game.Event(keeper, kStep, R"(
    push.v self.x
    push.d 10
    conv.d.v
    mul.v.v
    pop.v.v local.t
)" + SayPushed("keeper", {"push.v self.x", "push.l.v t"}) + Increment("x"));
  for (const int32_t x : {1, 2, 3}) game.Instance(room, walker, x, 0);
  for (const int32_t x : {4, 5}) game.Instance(room, keeper, x, 0);
  game.Instance(room, marker, 100, 0);
  const auto runs = RunFastAndThroughHandlers(game, 3, EventLines);
  const std::vector<std::string>& fast = runs.fast;
  EXPECT_EQ(fast, runs.handlers);
  const std::vector<std::string> first_pass = {"walker 1 1 1", "walker 2 2 2", "walker 3 3 3",
                                               "keeper 4 40", "keeper 5 50"};
  ASSERT_GE(fast.size(), first_pass.size()) << Dump();
  EXPECT_EQ(std::vector<std::string>(fast.begin(), fast.begin() + 5), first_pass) << Dump();
}

// The member runs of self in a loop's runs work on the self of the moment:
// inside a with block that is the block's instance, not the run's own (the
// one the loop knows to be an instance). Each walker adds the marker's y to
// its x, wrapping it at the room's width, then its own y to its own x.
TEST_F(GameFlowTest, StepEventsInOneLoopRunSelfFormsOnTheWithBlocksInstance) {
  GameSketch game;
  const int32_t room = game.Room(2);
  const int32_t walker = game.Object("walker");
  const int32_t marker = game.Object("marker");
  game.Event(walker, kStep, "push.i.e " + std::to_string(marker) + R"(
    pushenv done
  body:
    push.v self.x
    push.v self.y
    add.v.v
    pop.v.v self.x
    push.v self.x
    push.b.v room_width
    set.v.v gt
    bf kept
    push.i.e 0
    pop.v.i self.x
  kept:
    push.v self.x
    pop.v.v global.seen
  done:
    popenv body
    push.v self.x
    push.v self.y
    add.v.v
    pop.v.v self.x
)" + SayPushed("walker", {"push.v self.x", "push.v global.seen"}));
  for (const int32_t x : {1, 2, 3}) game.Instance(room, walker, x, x);
  game.Instance(room, marker, 600, 7);
  const auto runs = RunFastAndThroughHandlers(game, 3, EventLines);
  const std::vector<std::string>& fast = runs.fast;
  EXPECT_EQ(fast, runs.handlers);
  const std::vector<std::string> first_passes = {"walker 2 607", "walker 4 614", "walker 6 621",
                                                 "walker 3 628", "walker 6 635", "walker 9 0"};
  ASSERT_GE(fast.size(), first_passes.size()) << Dump();
  EXPECT_EQ(std::vector<std::string>(fast.begin(), fast.begin() + 6), first_passes) << Dump();
}

// Each run of a loop's runs sees its own event in the current-event record,
// though a run before it performed other events (a user event, an event of
// another object) which set the record for a while.
TEST_F(GameFlowTest, StepEventsInOneLoopSeeTheirOwnEventRecord) {
  GameSketch game;
  const int32_t room = game.Room(2);
  const int32_t other = game.Object("other");
  const int32_t walker = game.Object("walker");
  const auto say = [](const std::string& text) {
    return SayPushed(text,
                     {"push.v self.x", "push.b.v event_type", "push.b.v event_number", "push.b.v event_object"});
  };
  game.Event(walker, kStep, R"(
    push.v self.x
    push.i.e 1
    set.i.v eq
    bf plain
)" + Call("event_user", {0}) +
                                Call("event_perform_object", {double(other), 7, 11}) + R"(
  plain:
)" + say("walker"));
  game.Event(walker, EventKey{7, 10}, say("user"));
  game.Event(other, EventKey{7, 11}, say("other's"));
  for (const int32_t x : {0, 1, 2}) game.Instance(room, walker, x, 0);
  const auto runs = RunFastAndThroughHandlers(game, 2, EventLines);
  const std::vector<std::string>& fast = runs.fast;
  EXPECT_EQ(fast, runs.handlers);
  const std::string w = " " + std::to_string(walker);
  const std::string o = " " + std::to_string(other);
  const std::vector<std::string> first_pass = {"walker 0 3 0" + w, "user 1 7 10" + w,
                                               "other's 1 7 11" + o, "walker 1 3 0" + w,
                                               "walker 2 3 0" + w};
  ASSERT_GE(fast.size(), first_pass.size()) << Dump();
  EXPECT_EQ(std::vector<std::string>(fast.begin(), fast.begin() + 5), first_pass) << Dump();
}

// A step in the middle of a loop's runs changes what the walk reads for the
// instances after it: it destroys the next one, deactivates every instance
// of its object, changes the next one to another object, makes one more of
// its own object (newer than the pass) or restarts the room (a pending room
// change, which the gate stops the rest at). The lines printed are those of
// the runs on their own, and the first pass gives the instances the change
// leaves.
TEST_F(GameFlowTest, StepEventsInOneLoopSeeWhatAStepChangesForTheWalk) {
  const struct {
    const char* name;
    // The change, made by the walker at x 1; `next` is the id of the walker
    // at x 2, `walker` and `other` the objects.
    std::function<std::string(int32_t next, int32_t walker, int32_t other)> change;
    std::vector<std::string> first_pass;  // empty: not checked
  } cases[] = {
      {"destroys the next",
       [](int32_t next, int32_t, int32_t) { return Call("instance_destroy", {double(next)}); },
       {"walker 0", "walker 1", "walker 3", "walker 4", "other 9"}},
      {"deactivates its object",
       [](int32_t, int32_t walker, int32_t) {
         return Call("instance_deactivate_object", {double(walker)});
       },
       {"walker 0", "walker 1", "other 9"}},
      {"changes the next to another object",
       [](int32_t next, int32_t, int32_t other) {
         return "push.i " + std::to_string(next) + "\npushenv done_change\nbody_change:\n" +
                Call("instance_change", {double(other), 0}) + "done_change:\npopenv body_change\n";
       },
       {}},
      {"makes one of its object",
       [](int32_t, int32_t walker, int32_t) {
         return Call("instance_create_depth", {7, 0, 0, double(walker)});
       },
       {"walker 0", "walker 1", "walker 2", "walker 3", "walker 4", "other 9"}},
      {"restarts the room", [](int32_t, int32_t, int32_t) { return Call("room_restart"); },
       {"walker 0", "walker 1"}},
  };
  for (const auto& c : cases) {
    GameSketch game;
    const int32_t room = game.Room(2);
    const int32_t walker = game.Object("walker");
    const int32_t other = game.Object("other");
    int32_t next = 0;
    std::vector<int32_t> ids;
    for (int32_t x = 0; x < 5; ++x) ids.push_back(game.Instance(room, walker, x));
    next = ids[2];
    game.Instance(room, other, 9);
    game.Event(walker, kStep, Say("walker", {"x"}) + R"(
    push.v self.x
    push.i.e 1
    set.i.v eq
    bf no_change
)" + c.change(next, walker, other) + R"(
no_change:
    push.v self.x
    push.v self.hspeed
    add.v.v
    pop.v.v self.x
)");
    game.Event(other, kStep, Say("other", {"x"}));
    const auto runs = RunFastAndThroughHandlers(game, 3, EventLines);
    EXPECT_EQ(runs.fast_exit, runs.handlers_exit) << c.name;
    const std::vector<std::string>& fast = runs.fast;
    EXPECT_EQ(fast, runs.handlers) << c.name;
    if (c.first_pass.empty()) continue;
    ASSERT_GE(fast.size(), c.first_pass.size()) << c.name << "\n" << Dump();
    EXPECT_EQ(std::vector<std::string>(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(
                                                                         c.first_pass.size())),
              c.first_pass)
        << c.name << "\n" << Dump();
  }
}

// A step in the middle of a loop's runs runs code of its own that the runs
// after it must not notice: another instance's user event in a with block (a
// run nested in the step's, which takes the current and the live context for
// a while), a throw it catches itself, a throw from a nested event of its own
// caught in the step, or a try block it leaves hooked (which ends the loop's runs
// after it). The lines printed are those of the runs on their own, and every
// walker gets its step.
// The listing with its catch offset ("CATCH_AT", the byte offset of the
// label "catch:" in the event's code) filled in, as a first assembly finds it
// (no name changes an instruction's length).
std::string WithCatchOffset(const std::string& listing) {
  struct Names : gamekit::AsmContext {
    int32_t VariableId(const std::string&) override { return 0; }
    int32_t StringIndex(const std::string&) override { return 0; }
    int32_t FunctionId(const std::string&) override { return 0; }
  } names;
  const auto filled = [&](int32_t offset) {
    std::string out = listing;
    for (size_t at = out.find("CATCH_AT"); at != std::string::npos; at = out.find("CATCH_AT")) {
      out.replace(at, 8, std::to_string(offset));
    }
    return out;
  };
  if (listing.find("CATCH_AT") == std::string::npos) return listing;
  return filled(gamekit::Assemble(filled(0), names).Label("catch"));
}

TEST_F(GameFlowTest, StepEventsInOneLoopGoOnPastNestedRunsAndCaughtThrows) {
  // A try block whose catch keeps the thrown value in global.e.
  const std::string hook =
      "push.i -1\nconv.i.v\npush.i CATCH_AT\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
  const std::string unhook = "call.i @@try_unhook@@ 0\npopz.v\n";
  const std::string caught = "pop.v.v global.e\n" + unhook +
                             "call.i @@finish_catch@@ 0\npopz.v\n" + Say("caught");
  const auto with_marker = [](int32_t marker) {
    return "push.i.e " + std::to_string(marker) + "\npushenv with_done\nwith_body:\n" +
           Call("event_user", {0}) + "with_done:\npopenv with_body\n";
  };
  const std::string thrown = "push.d 5\nconv.d.v\ncall.i @@throw@@ 1\npopz.v\n";
  const struct {
    const char* name;
    std::function<std::string(int32_t marker)> change;
    std::vector<std::string> extra;  // printed between walker 1 and walker 2
  } cases[] = {
      {"runs another instance's event in a with block",
       [&](int32_t marker) { return with_marker(marker); }, {"marker user 100"}},
      {"catches its own throw",
       [&](int32_t) { return hook + thrown + unhook + "b after\ncatch:\n" + caught + "after:\n"; },
       {"caught"}},
      {"catches a throw from a nested event",
       [&](int32_t) {
         return hook + Call("event_user", {1}) + unhook + "b after\ncatch:\n" + caught +
                "after:\n";
       },
       {"walker throws", "caught"}},
      {"leaves its try block hooked",
       [&](int32_t) { return hook + "b after\ncatch:\n" + caught + "after:\n"; }, {}},
  };
  for (const auto& c : cases) {
    GameSketch game;
    const int32_t room = game.Room(2);
    const int32_t walker = game.Object("walker");
    const int32_t marker = game.Object("marker");
    for (int32_t x = 0; x < 4; ++x) game.Instance(room, walker, x);
    game.Instance(room, marker, 100);
    game.Event(walker, kStep, WithCatchOffset(Say("walker", {"x"}) + R"(
    push.v self.x
    push.i.e 1
    set.i.v eq
    bf no_change
)" + c.change(marker) + R"(
no_change:
    push.v self.x
    push.i.e 1000
    add.i.v
    pop.v.v self.x
)"));
    game.Event(marker, EventKey{7, 10}, Say("marker user", {"x"}));
    game.Event(walker, EventKey{7, 11}, Say("walker throws") + thrown);
    const auto runs = RunFastAndThroughHandlers(game, 3, EventLines);
    EXPECT_EQ(runs.fast_exit, runs.handlers_exit) << c.name;
    const std::vector<std::string>& fast = runs.fast;
    EXPECT_EQ(fast, runs.handlers) << c.name;
    std::vector<std::string> first_pass = {"walker 0", "walker 1"};
    first_pass.insert(first_pass.end(), c.extra.begin(), c.extra.end());
    first_pass.insert(first_pass.end(), {"walker 2", "walker 3", "walker 1000", "walker 1001"});
    ASSERT_GE(fast.size(), first_pass.size()) << c.name << "\n" << Dump();
    EXPECT_EQ(std::vector<std::string>(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(
                                                                         first_pass.size())),
              first_pass)
        << c.name << "\n" << Dump();
  }
}

// ---- As a process --------------------------------------------------------------------

struct EndingGameCase {
  const char* name;
  int16_t room_format;
  bool headless;
  int exit_code;  // -1: game_end without an argument
};

class EndingGameProcessTest : public ::testing::TestWithParam<EndingGameCase> {
 protected:
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary to run the process tests";
  }
};

TEST_P(EndingGameProcessTest, ACreateEventThatEndsTheGamePrintsItsLineAndTheEndLine) {
  const EndingGameCase& c = GetParam();
  GameSketch game;
  game.Major(c.room_format >= 2 ? 2 : 1);
  const int32_t room = game.Room(c.room_format);
  const int32_t object = game.Object("obj_end");
  game.Event(object, kCreate,
             Say("created in its room") +
                 (c.exit_code < 0 ? Call("game_end") : Call("game_end", {static_cast<double>(c.exit_code)})));
  game.Instance(room, object);
  const std::string path = WriteGame(std::string("process_") + c.name + ".win", game.Bytes());
  std::vector<std::string> args = {"-game", path};
  if (c.headless) args.push_back("-headless");
  // The leak checker stays on under -headless too: the shutdown frees the
  // globals in every mode.
  const ProcessResult r = RunVesker(args, {.environment = ""});
  const int want_code = c.exit_code < 0 ? 0 : c.exit_code;
  EXPECT_EQ(r.exit_code, want_code) << r.output;
  const size_t line = r.output.find("@created in its room");
  const size_t end = r.output.find("###game_end###" + std::to_string(want_code));
  ASSERT_NE(line, std::string::npos) << r.output;
  ASSERT_NE(end, std::string::npos) << r.output;
  EXPECT_LT(line, end) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Games, EndingGameProcessTest,
    ::testing::Values(EndingGameCase{"Format2Headless", 2, true, -1},
                      EndingGameCase{"Format2Looping", 2, false, -1},
                      EndingGameCase{"Format1Headless", 1, true, -1},
                      EndingGameCase{"Format1Looping", 1, false, -1},
                      EndingGameCase{"ExitCodeThreeLooping", 2, false, 3},
                      EndingGameCase{"ExitCodeThreeHeadless", 1, true, 3}),
    [](const ::testing::TestParamInfo<EndingGameCase>& info) { return std::string(info.param.name); });

}  // namespace
