// Gesture events: who receives them (the instance event under the point, the
// global event everywhere, the drag's targets kept from its start, the
// flick's additions), their order, event_data and the life of the maps, the
// keys of both map kinds, the events-used switch, and the gesture_*
// built-ins' argument rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/console.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "interaction/gesture_events.h"
#include "input/gesture_test_support.h"
#include "interaction/gestures.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"

namespace gesture_test {
namespace {

// Kinds 0 to 12 keep their number, and the global form adds 64, so kind 5 becomes 69. A kind
// outside that range gives -1 in both forms: a global kind of -1 must not turn into 63, nor 13
// into 77.
TEST(GestureSubtypeTest, InstanceAndGlobalSubtypes) {
  struct Case {
    int32_t kind;
    bool global;
    int32_t subtype;
  } cases[] = {{0, false, 0},   {0, true, 64},   {5, true, 69},    {12, false, 12},
               {12, true, 76},  {13, false, -1}, {13, true, -1},   {-1, true, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Gesture_EventSubtype(c.kind, c.global), c.subtype) << c.kind << " " << c.global;
  }
}

// What an instance received: (instance id, subtype, the event's "gesture"
// key as the code read it through event_data).
struct Received {
  int32_t id;
  int32_t subtype;
  // The defaulted comparison lets a whole received_ list be compared at once, so a wrong order
  // fails as well as a wrong receiver.
  bool operator==(const Received&) const = default;
};

// Each recording handler pushes to received_ and data_seen_ together, so equal positions in the
// two lists belong to the same call. The handlers capture the fixture itself and may only run
// while it is alive. Tests add their objects first, then call world_->Finish(), then add
// instances.
class GestureEventsTest : public GestureTimeline {
 protected:
  // An object whose listed gesture subtypes record into received_.
  void AddObject(int32_t index, std::initializer_list<int32_t> subtypes) {
    world_->AddObject(index, box_);
    for (const int32_t s : subtypes) {
      Event_SetCode(index, EVENT_GESTURE, s, [this, s](CScriptObject* self, CScriptObject*) {
        received_.push_back({static_cast<CInstance*>(self)->m_id, s});
        // The index is noted while the handler runs, because after the dispatch EventDataMapIndex
        // is back at -1.
        data_seen_.push_back(EventDataMapIndex);
        // The hook runs after the recording, so a call is logged even if the hook changes the
        // world. Calling an empty std::function throws, hence the test.
        if (during_) during_(static_cast<CInstance*>(self), s);
      });
    }
  }
  // A tap takes two frames, one that sees the contact down and one that sees it gone. The events
  // of both frames are returned in order, so an event raised too early by the press would show up
  // as well.
  std::vector<LoggedEvent> TapAt(int32_t x, int32_t y) {
    Press(0, x, y);
    std::vector<LoggedEvent> events = Step();
    Release(0);
    const auto& more = Step();
    events.insert(events.end(), more.begin(), more.end());
    return events;
  }

  std::vector<Received> received_;
  std::vector<int32_t> data_seen_;
  std::function<void(CInstance*, int32_t)> during_;
};

constexpr int32_t kTapGlobal = kGestureTap + kGestureGlobalOffset;

TEST_F(GestureEventsTest, InstanceEventUnderThePointGlobalEventEverywhere) {
  AddObject(1, {kGestureTap});
  AddObject(2, {kTapGlobal});
  world_->Finish();
  CInstance* pad = world_->Add(1, 0, 0);
  CInstance* watcher = world_->Add(2, 0, 0);  // under the point too, but only the global event

  const auto inside = TapAt(10, 10);
  // One tap is logged although two handlers run for it. The targets list holds just the instance
  // event's receivers; the watcher, reached through the global event, is not in it.
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].targets, (std::vector<int32_t>{pad->m_id}));
  EXPECT_EQ(received_, (std::vector<Received>{{pad->m_id, kGestureTap}, {watcher->m_id, kTapGlobal}}));

  received_.clear();
  Steps(4);  // the tap times out
  // This point lies outside the boxes of both instances, which leaves the global event as the one
  // thing that can be received.
  TapAt(200, 200);
  EXPECT_EQ(received_, (std::vector<Received>{{watcher->m_id, kTapGlobal}}));
}

TEST_F(GestureEventsTest, TargetsFollowObjectListsAndInstanceOrderThenTheGlobalEvent) {
  // Object 3 is set up before object 1, and instance b is made between a and c. The expected order
  // b, a, c therefore matches neither the order of setup nor the order of creation, just the order
  // of the object lists.
  AddObject(3, {kGestureTap, kTapGlobal});
  AddObject(1, {kGestureTap});
  world_->Finish();
  CInstance* a = world_->Add(3, 0, 0);
  CInstance* b = world_->Add(1, 5, 5);
  CInstance* c = world_->Add(3, 4, 4);
  CInstance* away = world_->Add(3, 100, 100);
  TapAt(10, 10);
  // Object 1's list comes before object 3's; then the global event reaches
  // every instance of object 3, the one away from the point too.
  EXPECT_EQ(received_, (std::vector<Received>{{b->m_id, kGestureTap},
                                              {a->m_id, kGestureTap},
                                              {c->m_id, kGestureTap},
                                              {a->m_id, kTapGlobal},
                                              {c->m_id, kTapGlobal},
                                              {away->m_id, kTapGlobal}}));
}

TEST_F(GestureEventsTest, AnEventGoesOutOnceHoweverOftenTheFrameDispatches) {
  AddObject(1, {kGestureTap, kTapGlobal});
  world_->Finish();
  CInstance* pad = world_->Add(1, 0, 0);
  TapAt(10, 10);
  // The tap was already sent during the release step. If dispatching did not mark events as sent,
  // this second call would double both entries in received_.
  Gesture_DispatchEvents();  // the mouse step may dispatch after the gesture step
  EXPECT_EQ(received_, (std::vector<Received>{{pad->m_id, kGestureTap}, {pad->m_id, kTapGlobal}}));
  EXPECT_EQ(EventDataMapIndex, -1);
}

TEST_F(GestureEventsTest, DestroyedAndNewInstancesAreSkipped) {
  AddObject(1, {kGestureTap, kTapGlobal});
  world_->Finish();
  CInstance* first = world_->Add(1, 0, 0);
  CInstance* second = world_->Add(1, 0, 0);
  int32_t made = -1;
  // The change is made from inside the first receiver's handler, when second has already been
  // under the tapped point but has not had its turn.
  during_ = [&](CInstance* self, int32_t subtype) {
    // The first instance also gets the global event. Without the subtype test the hook would run a
    // second time and make another instance.
    if (self != first || subtype != kGestureTap) return;
    // Setting the flag is enough: second stays where it is, and the dispatch has to check the flag
    // right before each call.
    second->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    made = world_->Add(1, 0, 0)->m_id;
  };
  TapAt(10, 10);
  ASSERT_NE(made, -1);
  // The new instance exists before the global event goes out and lies under the point, yet it
  // receives neither event. The dead one gets neither as well, which leaves the two calls on
  // first.
  EXPECT_EQ(received_, (std::vector<Received>{{first->m_id, kGestureTap}, {first->m_id, kTapGlobal}}));
}

TEST_F(GestureEventsTest, DragKeepsItsTargetsAndTheFlickAddsThoseUnderTheRelease) {
  // Code for a later stage of the drag is enough to become a target when the drag starts, so this
  // object is collected although nothing handles the start itself.
  AddObject(1, {kGestureDragging, kGestureDragEnd});  // no drag start, no flick
  AddObject(2, {kGestureFlick});
  AddObject(3, {kGestureTap});  // not a drag target
  world_->Finish();
  CInstance* dragged = world_->Add(1, 0, 0);
  CInstance* catcher = world_->Add(2, 300, 0);
  // This instance lies under the press as well, but a tap handler alone does not make it a target
  // of the drag.
  world_->Add(3, 0, 0);
  Press(0, 10, 10);
  Step();
  Move(0, 40, 10);  // 30 pixels in one frame: a drag
  const auto start = Step();
  ASSERT_EQ(Kinds(start), (KindList{kGestureDragStart}));
  EXPECT_EQ(start[0].targets, (std::vector<int32_t>{dragged->m_id}));
  Move(0, 200, 10);  // far from the dragged instance
  Step();
  // The last held frame covers 110 pixels in 50 ms. At 96 pixels per inch that is about 23 inches
  // per second, far over the flick speed of 2.
  Move(0, 310, 10);  // over the catcher, fast
  Step();
  Release(0);
  const auto end = Step();
  ASSERT_EQ(Kinds(end), (KindList{kGestureDragEnd, kGestureFlick}));
  EXPECT_EQ(end[0].targets, (std::vector<int32_t>{dragged->m_id}));  // queued before the flick's collection
  EXPECT_EQ(end[1].targets, (std::vector<int32_t>{dragged->m_id, catcher->m_id}));
  // Being a target does not mean having code: dragged is listed for the drag start and the flick
  // but has no handler for them, so neither is recorded. The two dragging entries come from the
  // two moves after the start.
  EXPECT_EQ(received_, (std::vector<Received>{{dragged->m_id, kGestureDragging},
                                              {dragged->m_id, kGestureDragging},
                                              {dragged->m_id, kGestureDragEnd},
                                              {catcher->m_id, kGestureFlick}}));
}

TEST_F(GestureEventsTest, EventDataNamesTheMapUntilTheNextStep) {
  AddObject(1, {kGestureTap});
  world_->Finish();
  world_->Add(1, 0, 0);
  // Receives the value stored under "tapcount", which is 1 for a first tap. It stays -1 if the map
  // or the key is not found.
  int32_t gesture_key = -1;
  during_ = [&](CInstance*, int32_t) {
    // The lock is held for as long as the map pointer and the entry pointer are in use.
    DsLockGuard lock;
    const CDsMap* map = DS_GetMap(EventDataMapIndex);
    // A failed ASSERT leaves just this lambda, not the test. The test still fails later, because
    // gesture_key is then left at -1.
    ASSERT_NE(map, nullptr);
    RValue key;
    RValue_SetUndefined(&key);
    RValue_SetString(&key, "tapcount");
    const CDsMapEntry* e = map->Find(&key);
    // The key can be freed before the entry is read, since the entry belongs to the map and not to
    // the key used for the search.
    RValue_Free(&key);
    gesture_key = e != nullptr ? static_cast<int32_t>(e->value.val) : -1;
  };
  TapAt(10, 10);
  ASSERT_EQ(data_seen_.size(), 1u);
  // The index has to come from the handler's record; by now the global variable no longer names
  // the map.
  const int32_t map = data_seen_[0];
  EXPECT_EQ(gesture_key, 1);
  EXPECT_EQ(EventDataMapIndex, -1);
  // A live map has a serial other than 0, and an index without a map gives 0, so the serial shows
  // whether the map still exists.
  EXPECT_NE(DS_MapSerial(map), 0u);  // still readable for the rest of the frame
  Step();
  EXPECT_EQ(DS_MapSerial(map), 0u);  // freed by the next step
}

TEST_F(GestureEventsTest, ClearingTheQueueLeavesAMapThatTookTheEventsSlot) {
  AddObject(1, {kGestureTap});
  world_->Finish();
  world_->Add(1, 0, 0);
  int32_t replacement = -1;
  // The script destroys the event's own map and makes a new one, which takes over the freed index.
  // When the queue is cleared, the index alone would then point at a map that belongs to the
  // script.
  during_ = [&](CInstance*, int32_t) {
    DS_DestroyMap(EventDataMapIndex);
    replacement = DS_CreateMap(1, "mine", 1.0, nullptr);
  };
  TapAt(10, 10);
  ASSERT_EQ(data_seen_.size(), 1u);
  // The rest of the test means something only if the index was really reused, so this is a
  // condition and not just a check.
  ASSERT_EQ(replacement, data_seen_[0]);  // the script's map has the event's slot
  // The serial tells two maps with the same index apart. An unchanged serial after the step means
  // that this very map survived the clearing.
  const uint64_t serial = DS_MapSerial(replacement);
  Step();
  EXPECT_EQ(DS_MapSerial(replacement), serial);
}

// Drops the values and keeps the names. Comparing whole sets finds a key too many as well as a
// missing one.
std::set<std::string> KeySet(const LoggedEvent& e) {
  std::set<std::string> keys;
  for (const auto& [k, v] : e.keys) keys.insert(k);
  return keys;
}

// The 20 keys shared by the single-touch events tested here. A tap adds "tapcount" and a drag end
// adds "isflick"; see With.
const std::set<std::string> kSingleKeys = {
    "gesture",      "touch",        "posX",         "posY",          "rawposX",       "rawposY",     "guiposX",
    "guiposY",      "diffX",        "diffY",        "rawdiffX",      "rawdiffY",      "guidiffX",    "guidiffY",
    "rawstartposX", "rawstartposY", "guistartposX", "guistartposY", "viewstartposX", "viewstartposY"};

// Takes the set by value, so the shared constant is not changed.
std::set<std::string> With(std::set<std::string> keys, const char* extra) {
  keys.insert(extra);
  return keys;
}

TEST_F(GestureEventsTest, SingleTouchMapKeys) {
  // One gesture handler of some kind is needed or the step does nothing. The drag events checked
  // below are still queued, although no object handles them.
  AddObject(1, {kTapGlobal});
  world_->Finish();
  Press(1, 30, 40);  // device 1: a touch contact
  Step();
  Move(1, 60, 45);
  const auto drag = Step();
  // From (60, 45) this moves 10 and -4 pixels, about 10.8 in all. In 50 ms that is about 2.2
  // inches per second, just enough for the release to add a flick.
  Move(1, 70, 41);
  const auto dragging = Step();
  Release(1);
  const auto end = Step();
  ASSERT_EQ(Kinds(dragging), (KindList{kGestureDragging}));
  ASSERT_EQ(Kinds(end), (KindList{kGestureDragEnd, kGestureFlick}));
  EXPECT_EQ(KeySet(drag[0]), kSingleKeys);
  EXPECT_EQ(KeySet(dragging[0]), kSingleKeys);
  EXPECT_EQ(KeySet(end[0]), With(kSingleKeys, "isflick"));
  EXPECT_EQ(KeySet(end[1]), kSingleKeys);
  const LoggedEvent& e = dragging[0];
  EXPECT_EQ(e.At("touch"), 1.0);
  // The room and GUI positions map one to one in a room without views.
  struct Pair {
    const char* key;
    double value;
  } pairs[] = {{"posX", 70},          {"posY", 41},         {"rawposX", 70},       {"rawposY", 41},
               {"guiposX", 70},       {"guiposY", 41},      {"diffX", 10},         {"diffY", -4},
               {"rawdiffX", 10},      {"rawdiffY", -4},     {"guidiffX", 10},      {"guidiffY", -4},
               {"rawstartposX", 30},  {"rawstartposY", 40}, {"guistartposX", 30},  {"guistartposY", 40},
               {"viewstartposX", 30}, {"viewstartposY", 40}};
  for (const Pair& p : pairs) EXPECT_EQ(e.At(p.key), p.value) << p.key;

  Steps(2);
  // The lambda is called on the spot and returns just the events of the release frame.
  const auto tap = [&] {
    Press(2, 5, 6);
    Step();
    Release(2);
    return Step();
  }();
  ASSERT_EQ(Kinds(tap), (KindList{kGestureTap}));
  EXPECT_EQ(KeySet(tap[0]), With(kSingleKeys, "tapcount"));
  EXPECT_EQ(tap[0].At("touch"), 2.0);
}

TEST_F(GestureEventsTest, TwoTouchMapKeys) {
  AddObject(1, {kTapGlobal});
  world_->Finish();
  Press(0, 100, 100);
  Press(1, 301, 100);
  Step();
  // The contacts are now at 100 and 281, so the midpoint is (100 + 281) / 2 = 190.5. The odd
  // distance is needed to tell the whole room position from the raw and GUI ones.
  Move(1, 281, 100);
  Step();
  std::vector<LoggedEvent> pinch;
  // The pinch is detected in the step before and starts in this one. Contact 1 also moved far
  // enough for a drag of its own, so other kinds may come along and are left out.
  for (const LoggedEvent& e : Step()) {
    if (e.kind == kGesturePinchStart) pinch.push_back(e);
  }
  ASSERT_EQ(pinch.size(), 1u);
  const std::set<std::string> expected = {
      "gesture",  "touch1",   "touch2",      "posX1",        "posY1",        "rawposX1",     "rawposY1",
      "guiposX1", "guiposY1", "posX2",       "posY2",        "rawposX2",     "rawposY2",     "guiposX2",
      "guiposY2", "midpointX", "midpointY",  "rawmidpointX", "rawmidpointY", "guimidpointX", "guimidpointY",
      "relativescale", "absolutescale"};
  EXPECT_EQ(KeySet(pinch[0]), expected);
  EXPECT_EQ(pinch[0].At("rawmidpointX"), 190.5);  // halves stay
  EXPECT_EQ(pinch[0].At("midpointX"), 190.0);      // the room position is whole
  EXPECT_EQ(pinch[0].At("guimidpointX"), 190.5);

  // The rotation's keys are derived from the pinch's by replacing part of the name: "rawmidpointX"
  // becomes "rawpivotX" and "relativescale" becomes "relativeangle". A key without any of these
  // parts is the same in both maps.
  std::set<std::string> rotate;
  for (const std::string& k : expected) {
    std::string r = k;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"midpoint", "pivot"},
                                   {"relativescale", "relativeangle"}, {"absolutescale", "absoluteangle"}}) {
      const size_t at = r.find(from);
      if (at != std::string::npos) r.replace(at, from.size(), to);
    }
    rotate.insert(r);
  }
  GestureTwoTouchPoints p;
  p.touch1 = 0;
  p.touch2 = -1;
  p.x1 = 3;
  p.cx = 1.5f;
  // The map is built directly, without a timeline. The false selects the pivot and angle names,
  // and the last two numbers are the relative and the absolute value.
  const int32_t map = Gesture_MakeTwoTouchMap(7, -1, false, p, 0.0, 12.0);
  // The contents are copied out first, since the map is destroyed on the next line.
  LoggedEvent made{kGestureRotateEnd, {}, GestureMapContents(map)};
  DS_DestroyMap(map);
  EXPECT_EQ(KeySet(made), rotate);
  EXPECT_EQ(made.At("touch2"), -1.0);
  EXPECT_EQ(made.At("absoluteangle"), 12.0);
  EXPECT_EQ(made.At("rawpivotX"), 1.5);
}

TEST_F(GestureEventsTest, EventsUsedIsWorkedOutOnceOnTheFirstStep) {
  world_->Finish();  // no gesture events at all
  Press(0, 10, 10);
  // This first step finds no gesture events and remembers that answer, so not even a track is made
  // for the contact that is down.
  Step();
  EXPECT_TRUE(Gesture_Tracks().empty());
  // Gesture events added later do not switch the step on.
  AddObject(1, {kTapGlobal});
  world_->Finish();
  Step();
  Release(0);
  EXPECT_TRUE(Step().empty());
  EXPECT_TRUE(Gesture_Tracks().empty());
  // Forgetting the answer makes the next step look again, and it then finds the handler added
  // above.
  Gesture_ResetEventsUsed();
  Press(0, 10, 10);
  Step();
  EXPECT_EQ(Gesture_Tracks().size(), 1u);
}

// ---- The settings built-ins -----------------------------------------------------------

std::string& GestureConsoleText() {
  static std::string text;
  return text;
}
void CollectGestureConsole(const char* text) { GestureConsoleText() += text; }

class GestureBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the table first makes the gesture functions start at index 0, which the
    // registration test counts on.
    BuiltinFunction_Clear();
    Gesture_InitFunctions();
    Gesture_Reset();
    Error_ResetState();
    Error_SetShowDialogs(false);
    Console_SetOutputCallback(&CollectGestureConsole);
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Gesture_Reset();
    BuiltinFunction_Clear();
    Error_ResetState();
  }

  // Calls the built-in by name; returns its result, and its error text in
  // *error.
  RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr) {
    const int32_t index = BuiltinFunction_Find(name);
    // ASSERT macros need a function that returns void, so the missing function is reported here
    // and the early return below keeps the index from being used.
    EXPECT_GE(index, 0) << name;
    RValue result;
    RValue_SetUndefined(&result);
    if (index < 0) return result;
    const BuiltinFunction* record = BuiltinFunction_Record(index);
    // Error state and console text from an earlier call are cleared, so that what is collected
    // belongs to this call alone.
    Error_ResetState();
    GestureConsoleText().clear();
    std::string raised;
    try {
      // The scope ends with the try block, also when the handler throws.
      BuiltinRunningScope running(record);
      record->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                      args.empty() ? nullptr : args.data());
    } catch (const ZZKZLException& e) {
      raised = e.what();
    }
    raised += GestureConsoleText();
    if (error != nullptr) *error = raised;
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  double Get(const char* name) { return Call(name, {}).val; }
  static RValue Text(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
  }
};

TEST_F(GestureBuiltinsTest, RegisteredAsElevenSettersThenElevenGetters) {
  const char* setters[] = {"gesture_drag_time",          "gesture_drag_distance",      "gesture_flick_speed",
                           "gesture_double_tap_time",    "gesture_double_tap_distance", "gesture_pinch_distance",
                           "gesture_pinch_angle_towards", "gesture_pinch_angle_away",  "gesture_rotate_time",
                           "gesture_rotate_angle",       "gesture_tap_count"};
  ASSERT_EQ(BuiltinFunction_Count(), 22);
  for (int32_t i = 0; i < 11; ++i) {
    const std::string setter = setters[i];
    // "gesture_" has 8 characters, so cutting them off turns "gesture_drag_time" into
    // "gesture_get_drag_time". Setter i and its getter lie 11 places apart.
    const std::string getter = "gesture_get_" + setter.substr(8);
    EXPECT_EQ(BuiltinFunction_Find(setter.c_str()), i);
    EXPECT_EQ(BuiltinFunction_Find(getter.c_str()), 11 + i);
    EXPECT_EQ(BuiltinFunction_Record(i)->argCount, 1);
    EXPECT_EQ(BuiltinFunction_Record(11 + i)->argCount, 0);
  }
}

TEST_F(GestureBuiltinsTest, DefaultsThroughTheGetters) {
  struct Case {
    const char* getter;
    double value;
  } cases[] = {{"gesture_get_drag_time", 0.16},          {"gesture_get_drag_distance", 0.1f},
               {"gesture_get_flick_speed", 2.0},         {"gesture_get_double_tap_time", 0.1},
               {"gesture_get_double_tap_distance", 0.1f}, {"gesture_get_pinch_distance", 0.1f},
               {"gesture_get_pinch_angle_towards", 45},   {"gesture_get_pinch_angle_away", 45},
               {"gesture_get_rotate_time", 0.16},         {"gesture_get_rotate_angle", 5},
               {"gesture_get_tap_count", 1}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Get(c.getter), c.value) << c.getter;
}

TEST_F(GestureBuiltinsTest, EachSetterReachesItsGetter) {
  struct Case {
    const char* setter;
    double argument;
    // Differs from the argument where storing loses something: 1.5 microseconds become 1, 0.3
    // becomes the nearest float, and the tap count becomes 0 or 1.
    double read_back;
  } cases[] = {
      {"gesture_drag_time", 0.25, 0.25},
      {"gesture_drag_time", 0.0000015, 0.000001},  // whole microseconds, truncated
      {"gesture_drag_time", -2.0, -2.0},           // no range test
      {"gesture_double_tap_time", 0.3, 0.3},
      {"gesture_rotate_time", 1.5, 1.5},
      {"gesture_drag_distance", 0.3, 0.3f},
      {"gesture_flick_speed", -1.0, -1.0},
      {"gesture_double_tap_distance", 0.25, 0.25},
      {"gesture_pinch_distance", 2.0, 2.0},
      {"gesture_pinch_angle_towards", 30.0, 30.0},
      {"gesture_pinch_angle_away", 60.0, 60.0},
      {"gesture_rotate_angle", 12.5, 12.5},
      {"gesture_tap_count", 0.0, 0.0},
      {"gesture_tap_count", 0.4, 0.0},
      {"gesture_tap_count", 0.6, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setter << " " << c.argument);
    // Each case starts from the defaults, so a setter that does nothing cannot pass on the value
    // left by the case before.
    Gesture_Reset();
    std::string error;
    const RValue result = Call(c.setter, {Real(c.argument)}, &error);
    EXPECT_EQ(error, "");
    // The mask compares just the low 24 bits of the kind.
    EXPECT_EQ(result.kind & 0xFFFFFFu, static_cast<uint32_t>(VALUE_UNDEFINED));  // no result
    const std::string name = c.setter;
    EXPECT_DOUBLE_EQ(Get(("gesture_get_" + name.substr(8)).c_str()), c.read_back);
  }
  Gesture_Reset();
  Call("gesture_drag_time", {Real(0.25)});
  EXPECT_EQ(Gesture_Settings().drag_time, 250000);
}

TEST_F(GestureBuiltinsTest, ArgumentRules) {
  std::string error;
  // A digit-led text is read as a number.
  Call("gesture_double_tap_time", {Text("0.5")}, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(Gesture_Settings().double_tap_time, 500000);
  // Other texts are the getters' type errors, and the setting stays.
  struct Case {
    const char* setter;
    // Time and distance settings read their argument in different ways, and the tag in the message
    // shows which one refused the text.
    const char* tag;
  } cases[] = {{"gesture_drag_time", "(ZZGR)"}, {"gesture_pinch_distance", "(ZZGF)"}};
  for (const Case& c : cases) {
    Gesture_Reset();
    Call(c.setter, {Text("far")}, &error);
    EXPECT_NE(error.find(std::string(c.setter) + " argument 1 incorrect type"), std::string::npos) << error;
    EXPECT_NE(error.find(c.tag), std::string::npos) << error;
  }
  // A call without its argument changes nothing.
  Gesture_Reset();
  Call("gesture_flick_speed", {}, &error);
  EXPECT_NE(error.find("gesture_flick_speed() - wrong number of arguments"), std::string::npos) << error;
  EXPECT_EQ(Gesture_Settings().flick_speed, 2.0f);
  // Getters ignore arguments.
  EXPECT_DOUBLE_EQ(Call("gesture_get_flick_speed", {Real(9)}).val, 2.0);
}

}  // namespace
}  // namespace gesture_test
