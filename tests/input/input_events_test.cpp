// The keyboard, mouse and joystick events of the update phase over a running
// room: event order, the any-key subtypes, instances made during a pass,
// the pointer tests, enter/leave and the legacy joysticks.
#include <gtest/gtest.h>

#include <vector>

#include "services/game_header.h"
#include "interaction/input_events.h"
#include "input/input_state.h"
#include "input/joystick.h"
#include "support/collision_world.h"

namespace {

// Feeds fake keyboard, mouse and joystick input into a small room and checks the exact sequence of
// events its instances receive. Each test registers listeners with Listen, builds the room with
// Finish, adds any instances, then feeds input and runs the event steps. The listeners append to
// seen_, which no step empties, so a test clears it between the frames it wants to compare
// separately. Expected lists therefore check order and missing events as well as content.
struct EventSeen {
  // Expected lists write types as numbers: 5 is EVENT_KEYBOARD, 6 EVENT_MOUSE, 9 EVENT_KEYPRESS
  // and 10 EVENT_KEYRELEASE.
  int32_t type, subtype, id;
  bool operator==(const EventSeen&) const = default;
};

// Lets gtest print a failed comparison as triples such as (5,65,#id) instead of raw bytes. It has
// to stay in the namespace of EventSeen to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const EventSeen& e) {
  return out << "(" << e.type << "," << e.subtype << ",#" << e.id << ")";
}

// The fake legacy joysticks.
struct FakeJoysticks {
  // What detection sees. It is separate from answers so that a test can have a joystick that is
  // present but no longer replies.
  bool attached[2] = {};
  bool answers[2] = {};
  JoystickPosition pos[2];
  // Counts failed queries too, because the callback increments it before it looks at answers.
  int32_t queries = 0;
};
// The static outlives each test, so SetUp assigns a fresh value to keep state from leaking into
// the next one.
FakeJoysticks& LegacySticks() {
  static FakeJoysticks sticks;
  return sticks;
}

class InputEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IO_Reset();
    IO_UpdateFrame();  // the first poll, which starts from the live state
    GameHeader_Reset();
    LegacySticks() = FakeJoysticks{};
    JoystickSource source;
    source.query = [](int32_t j, JoystickPosition* pos) {
      ++LegacySticks().queries;
      if (!LegacySticks().answers[j]) return false;
      *pos = LegacySticks().pos[j];
      return true;
    };
    source.attached = [](int32_t j) { return LegacySticks().attached[j]; };
    Joystick_SetSource(&source);
    world_ = std::make_unique<CollisionWorld>();
    // Both objects share this 20 by 20 box: a pointer at (10, 10) is over an instance added at (0,
    // 0) but not over one at (200, 200).
    box_ = world_->AddSprite(20, 20);
    world_->AddObject(0, box_);
    world_->AddObject(1, box_);
  }
  void TearDown() override {
    world_.reset();
    Joystick_SetSource(nullptr);
    GameHeader_Reset();
    IO_Reset();
  }

  // The event records what it sees; `then` runs afterwards.
  void Listen(int32_t object, int32_t type, int32_t subtype, std::function<void(CInstance*)> then = nullptr) {
    // The event is recorded before the follow-up runs, so a follow-up that reads seen_.size()
    // already counts its own event.
    Event_SetCode(object, type, subtype, [this, type, subtype, then](CScriptObject* self, CScriptObject*) {
      auto* instance = static_cast<CInstance*>(self);
      seen_.push_back({type, subtype, instance->m_id});
      if (then) then(instance);
    });
  }
  // Comes after every Listen and before the first Add in each test.
  void Finish() { world_->Finish(); }
  CInstance* Add(int32_t object, float x, float y) { return world_->Add(object, x, y); }
  // The frame's input update, then the three steps in the update's order.
  void Frame() {
    IO_UpdateFrame();
    IO_HandleKeyboardEvents();
    Joystick_HandleEvents();
    IO_HandleMouseEvents();
  }
  // Drops type and id, which suits tests where the subtype sequence alone settles the result.
  std::vector<int32_t> Subtypes() const {
    std::vector<int32_t> out;
    for (const EventSeen& e : seen_) out.push_back(e.subtype);
    return out;
  }

  std::unique_ptr<CollisionWorld> world_;
  int32_t box_ = -1;
  std::vector<EventSeen> seen_;
};

// ---- Keyboard ------------------------------------------------------------------------

TEST_F(InputEventsTest, WithoutInputEachFrameFiresTheNoKeySubtypes) {
  for (int32_t type : {EVENT_KEYBOARD, EVENT_KEYPRESS, EVENT_KEYRELEASE}) {
    // Both subtypes are listened to, so an any-key event fired by mistake would show up in the
    // list.
    Listen(0, type, kKeySubtypeNone);
    Listen(0, type, kKeySubtypeAny);
  }
  Finish();
  const int32_t id = Add(0, 0, 0)->m_id;
  Frame();
  Frame();
  const std::vector<EventSeen> want = {{5, 0, id}, {9, 0, id}, {10, 0, id},
                                       {5, 0, id}, {9, 0, id}, {10, 0, id}};
  EXPECT_EQ(seen_, want);
}

TEST_F(InputEventsTest, IndividualKeysComeBeforeTheAnyKeySubtypes) {
  for (int32_t type : {EVENT_KEYBOARD, EVENT_KEYPRESS, EVENT_KEYRELEASE}) {
    for (int32_t subtype : {0, 1, int32_t{'A'}, int32_t{'B'}}) Listen(0, type, subtype);
  }
  Finish();
  const int32_t id = Add(0, 0, 0)->m_id;
  // B goes down one frame early, so that the compared frame holds a release of B and a fresh press
  // of A at once.
  IO_OnKeyDown('B', false);
  Frame();
  seen_.clear();
  IO_OnKeyDown('A', false);
  IO_OnKeyUp('B');
  Frame();
  // A is both held and pressed, B only released. The three individual events come first, then
  // subtype 1 for each type; B has no type 5 entry because it is no longer down.
  const std::vector<EventSeen> want = {{5, 'A', id}, {9, 'A', id}, {10, 'B', id},
                                       {5, 1, id},   {9, 1, id},   {10, 1, id}};
  EXPECT_EQ(seen_, want);
  seen_.clear();
  Frame();  // A still held
  // The any or none choice is made per type: A keeps type 5 at subtype 1, while types 9 and 10
  // fall back to 0 as nothing was pressed or released.
  const std::vector<EventSeen> held = {{5, 'A', id}, {5, 1, id}, {9, 0, id}, {10, 0, id}};
  EXPECT_EQ(seen_, held);
}

TEST_F(InputEventsTest, CodesBelowEightFireNoEventsOfTheirOwn) {
  Listen(0, EVENT_KEYBOARD, 5);
  Listen(0, EVENT_KEYBOARD, kKeySubtypeNone);
  Listen(0, EVENT_KEYBOARD, 8);
  Finish();
  const int32_t id = Add(0, 0, 0)->m_id;
  IO_OnKeyDown(5, false);
  Frame();
  EXPECT_EQ(seen_, (std::vector<EventSeen>{{5, 0, id}})) << "code 5 is not even any key";
  seen_.clear();
  IO_OnKeyDown(8, false);
  Frame();
  // The missing 0 shows that code 8 counts as a key. Subtype 1 has no listener here, so it cannot
  // appear.
  EXPECT_EQ(Subtypes(), (std::vector<int32_t>{8}));
}

TEST_F(InputEventsTest, PlaybackAnyKeyFlagsForceTheAnySubtypes) {
  struct Case {
    const char* name;
    uint8_t down, pressed, released;
    std::vector<int32_t> want;  // subtypes of 5, 9, 10 in order
  };
  const Case cases[] = {
      {"any key down", 1, 0, 0, {1, 0, 0}},
      {"any key pressed counts as down too", 0, 1, 0, {1, 1, 0}},
      {"any key released", 0, 0, 1, {0, 0, 1}},
  };
  for (int32_t type : {EVENT_KEYBOARD, EVENT_KEYPRESS, EVENT_KEYRELEASE}) {
    Listen(0, type, 0);
    Listen(0, type, 1);
  }
  Finish();
  Add(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    // The flags are set with no key down, so no individual key event can interfere. All three are
    // written for each row, so nothing carries over from the row before.
    IO_State().any_key_down = c.down;
    IO_State().any_key_pressed = c.pressed;
    IO_State().any_key_released = c.released;
    IO_HandleKeyboardEvents();
    EXPECT_EQ(Subtypes(), c.want);
  }
}

TEST_F(InputEventsTest, AnInstanceMadeInAKeyEventMissesThatPassOnly) {
  Listen(0, EVENT_KEYBOARD, 'K', [this](CInstance*) {
    // The size is 1 only during the first recorded event, which limits this to a single new
    // instance.
    if (seen_.size() == 1) Add(0, 0, 0);
  });
  Listen(0, EVENT_KEYPRESS, 'K');
  Finish();
  const int32_t first = Add(0, 0, 0)->m_id;
  IO_OnKeyDown('K', false);
  Frame();
  ASSERT_EQ(seen_.size(), 3u) << "the new instance got no keyboard event of the pass that made it";
  EXPECT_EQ(seen_[0], (EventSeen{5, 'K', first}));
  EXPECT_EQ(seen_[1], (EventSeen{9, 'K', first}));
  EXPECT_EQ(seen_[2].type, 9) << "but it takes part in the next pass";
  EXPECT_NE(seen_[2].id, first);
}

// ---- Mouse ---------------------------------------------------------------------------

TEST_F(InputEventsTest, HeldAndPressedOrderDependsOnTheGameVersion) {
  for (int32_t subtype : {kMouseLeftButton, kMouseLeftPressed, kMouseAnyPressed, kMouseGlobalLeftButton,
                          kMouseGlobalLeftPressed}) {
    Listen(0, EVENT_MOUSE, subtype);
  }
  Finish();
  Add(0, 0, 0);
  struct Case {
    uint32_t major;
    std::vector<int32_t> want;
  };
  // Subtypes 0 and 50 are the held events, 4, 12 and 53 the pressed ones. Major version 1 runs the
  // held group first, version 2 the pressed group.
  const Case cases[] = {
      {1, {0, 50, 4, 12, 53}},
      {2, {4, 12, 53, 0, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major);
    GameHeader().major_version = c.major;
    seen_.clear();
    IO_OnMouseMove(5, 5);
    IO_MouseButtonDown(1, 5, 5);
    Frame();
    EXPECT_EQ(Subtypes(), c.want);
    // Ends the hold before the next row; with the button still down, that row would see no new
    // press. The events of this frame are dropped by the clear at the top of the loop.
    IO_MouseButtonUp(1, 5, 5);
    Frame();
  }
}

TEST_F(InputEventsTest, HoldingAndReleasingOverAnInstance) {
  for (int32_t subtype : {kMouseLeftButton, kMouseNoButton, kMouseLeftReleased, kMouseAnyReleased,
                          kMouseGlobalLeftReleased, kMouseGlobalLeftButton}) {
    Listen(0, EVENT_MOUSE, subtype);
  }
  Finish();
  const int32_t under = Add(0, 0, 0)->m_id;
  const int32_t away = Add(0, 200, 200)->m_id;
  IO_OnMouseMove(10, 10);
  IO_MouseButtonDown(1, 10, 10);
  // Takes in the press itself, so that the next frame shows holding alone.
  Frame();
  seen_.clear();
  Frame();
  // Held: "Left Button" at the pointer (the instance under it only), the
  // global one for both.
  std::vector<EventSeen> want = {{6, 0, under}, {6, 50, under}, {6, 50, away}};
  EXPECT_EQ(seen_, want);
  seen_.clear();
  IO_MouseButtonUp(1, 10, 10);
  Frame();
  // No-button (3) and left released (7) reach only the instance under the pointer. Any-released
  // (13) reaches both, like the global release (56), although its name does not say global.
  want = {{6, 3, under}, {6, 7, under}, {6, 13, under}, {6, 13, away}, {6, 56, under}, {6, 56, away}};
  EXPECT_EQ(seen_, want);
  seen_.clear();
  Frame();
  EXPECT_EQ(seen_, (std::vector<EventSeen>{{6, 3, under}})) << "released fires once";
}

TEST_F(InputEventsTest, OnlyTheFirstThreeButtonsOfDeviceZeroFireEvents) {
  Listen(0, EVENT_MOUSE, kMouseNoButton);
  Listen(0, EVENT_MOUSE, kMouseGlobalLeftButton + 1);  // right
  Listen(0, EVENT_MOUSE, kMouseGlobalLeftButton + 2);  // middle
  Finish();
  Add(0, 0, 0);
  IO_MouseButtonDown(4, 0, 0);
  IO_MouseButtonDown(5, 0, 0);
  Frame();
  // The no-button event still fires with buttons 4 and 5 down, so they do not count as held
  // either.
  EXPECT_EQ(Subtypes(), (std::vector<int32_t>{kMouseNoButton}));
  seen_.clear();
  IO_MouseButtonDown(3, 0, 0);
  IO_MouseButtonDown(2, 0, 0);
  Frame();
  EXPECT_EQ(Subtypes(), (std::vector<int32_t>{51, 52})) << "right before middle";
}

TEST_F(InputEventsTest, EnterAndLeave) {
  Listen(0, EVENT_MOUSE, kMouseEnter);
  Listen(0, EVENT_MOUSE, kMouseLeave);
  Finish();
  // The pointer is in place before the instances exist, so the first enter comes from creation and
  // not from movement.
  IO_OnMouseMove(5, 5);
  Frame();
  const int32_t under = Add(0, 0, 0)->m_id;
  const int32_t away = Add(0, 100, 0)->m_id;
  Frame();
  EXPECT_EQ(seen_, (std::vector<EventSeen>{{6, 10, under}})) << "a new instance under the pointer enters";
  seen_.clear();
  Frame();
  EXPECT_TRUE(seen_.empty()) << "staying inside fires nothing";
  IO_OnMouseMove(105, 5);
  Frame();
  // Enter events run before leave events across the instances: the one at x 100 enters before the
  // one at x 0 leaves, although it was added later.
  EXPECT_EQ(seen_, (std::vector<EventSeen>{{6, 10, away}, {6, 11, under}}));
  seen_.clear();
  IO_OnMouseMove(300, 300);
  Frame();
  Frame();
  EXPECT_EQ(seen_, (std::vector<EventSeen>{{6, 11, away}}));
}

TEST_F(InputEventsTest, AnInstanceListedForEnterAndLeaveIsTestedOnce) {
  // Object 1 inherits nothing; both events on one object, one instance: a
  // second test in the same frame would turn "entered" back into "stayed".
  Listen(1, EVENT_MOUSE, kMouseEnter);
  Listen(1, EVENT_MOUSE, kMouseLeave);
  Finish();
  CInstance* instance = Add(1, 0, 0);
  IO_OnMouseMove(3, 3);
  Frame();
  EXPECT_EQ(seen_, (std::vector<EventSeen>{{6, 10, instance->m_id}}));
  // Checks the stored state besides the event, since a second test in the frame could change these
  // bits without firing anything.
  EXPECT_EQ(instance->m_mouseOver & 3, 1);
}

TEST_F(InputEventsTest, TheWheelFiresOnceInItsFrame) {
  Listen(0, EVENT_MOUSE, kMouseWheelUp);
  Listen(0, EVENT_MOUSE, kMouseWheelDown);
  Finish();
  Add(0, 300, 300);  // nowhere near the pointer: these are global
  // Down is reported before up, yet the events come out as 60 then 61: their order is fixed, not
  // that of the input.
  IO_OnWheelDown();
  IO_OnWheelUp();
  Frame();
  Frame();
  EXPECT_EQ(Subtypes(), (std::vector<int32_t>{60, 61}));
}

TEST_F(InputEventsTest, TheMouseRoomPositionIsDeviceZeros) {
  Finish();
  // The negative y checks that a position outside the room is passed through without clamping.
  IO_OnMouseMove(12, -3);
  Frame();
  int32_t x = 0, y = 0;
  IO_MouseRoomPosition(&x, &y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, -3);
}

// ---- Joysticks -----------------------------------------------------------------------

TEST_F(InputEventsTest, LegacyJoystickDirectionsAndButtons) {
  // Covers the directions and buttons of both joysticks, so any stray event in this range would
  // break a comparison.
  for (int32_t s = 16; s <= 43; ++s) Listen(0, EVENT_MOUSE, s);
  Finish();
  Add(0, 0, 0);
  LegacySticks().attached[0] = LegacySticks().attached[1] = true;
  LegacySticks().answers[0] = LegacySticks().answers[1] = true;
  struct Case {
    const char* name;
    JoystickPosition one, two;
    std::vector<int32_t> want;
  };
  // Each position is x, y and button bits. Below 20000 is left or up and above 44000 is right or
  // down, both strict: 19999 fires and 20000 does not. Button bits count up from 21 for joystick 1
  // and from 36 for joystick 2, so 0x5 gives 21 and 23, and 0x80 (bit 7) gives 43.
  const Case cases[] = {
      {"centred", {32767, 32767, 0}, {32767, 32767, 0}, {}},
      {"joystick 1 left", {10000, 32767, 0}, {32767, 32767, 0}, {16}},
      {"at the thresholds nothing fires", {20000, 44000, 0}, {32767, 32767, 0}, {}},
      {"right and down", {44001, 65535, 0}, {32767, 32767, 0}, {17, 19}},
      {"joystick 2 up-left", {32767, 32767, 0}, {0, 19999, 0}, {31, 33}},
      {"buttons 1 and 3 of joystick 1, 8 of joystick 2", {32767, 32767, 0x5}, {32767, 32767, 0x80},
       {21, 23, 43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacySticks().pos[0] = c.one;
    LegacySticks().pos[1] = c.two;
    seen_.clear();
    Joystick_HandleEvents();
    EXPECT_EQ(Subtypes(), c.want);
  }
  // Held: every frame.
  LegacySticks().pos[0] = {10000, 32767, 0};
  LegacySticks().pos[1] = {32767, 32767, 0};
  seen_.clear();
  Joystick_HandleEvents();
  Joystick_HandleEvents();
  EXPECT_EQ(Subtypes(), (std::vector<int32_t>{16, 16}));
  // A joystick that stops answering fires nothing but stays present.
  LegacySticks().answers[0] = false;
  seen_.clear();
  Joystick_HandleEvents();
  EXPECT_TRUE(seen_.empty());
  // One bit per joystick: 1 for the first plus 2 for the second.
  EXPECT_EQ(Joystick_PresenceWord(), 3);
}

TEST_F(InputEventsTest, DetectionRunsAtTheFirstStepAndOnDeviceChanges) {
  Listen(0, EVENT_MOUSE, kJoystick2Left);
  Finish();
  Add(0, 0, 0);
  LegacySticks().attached[1] = true;
  LegacySticks().answers[0] = LegacySticks().answers[1] = true;
  LegacySticks().pos[0] = LegacySticks().pos[1] = {0, 32767, 0};
  // The request bit lies above the presence bits, and the first step replaces it with the result,
  // here 2 for joystick 2 alone.
  EXPECT_EQ(Joystick_PresenceWord(), 0x10000) << "detection is requested from the start";
  Joystick_HandleEvents();
  EXPECT_EQ(Joystick_PresenceWord(), 2);
  EXPECT_EQ(Subtypes(), (std::vector<int32_t>{kJoystick2Left}));
  LegacySticks().attached[0] = true;
  Joystick_HandleEvents();
  EXPECT_EQ(Joystick_PresenceWord(), 2) << "presence changes only when detection runs";
  Joystick_Detect();  // a device change
  EXPECT_EQ(Joystick_PresenceWord(), 3);
  LegacySticks().attached[0] = LegacySticks().attached[1] = false;
  Joystick_Detect();
  EXPECT_EQ(Joystick_PresenceWord(), 0);
  // Compared with the count after one more step, since the total so far does not matter.
  const int32_t queries = LegacySticks().queries;
  Joystick_HandleEvents();
  EXPECT_EQ(LegacySticks().queries, queries) << "no joystick present: nothing is queried";
}

TEST_F(InputEventsTest, AGameWithoutJoystickEventsNeverQueriesTheJoysticks) {
  Listen(0, EVENT_MOUSE, kMouseLeftButton);
  Finish();
  Add(0, 0, 0);
  LegacySticks().attached[0] = LegacySticks().answers[0] = true;
  // If this were ever queried it would read as left, up and all eight buttons.
  LegacySticks().pos[0] = {0, 0, 0xFF};
  for (int32_t i = 0; i < 3; ++i) Joystick_HandleEvents();
  EXPECT_EQ(LegacySticks().queries, 0);
  Joystick_Detect();
  // The request bit is still set, so detection was skipped, not run with an empty result, which
  // would read 0.
  EXPECT_EQ(Joystick_PresenceWord(), 0x10000) << "detection does nothing either";
}

}  // namespace
