// The once-a-frame update leaves out work it knows to change nothing: the
// unchanged part of the keyboard string, key-flag words no message touched,
// the virtual keys' pass while no touch slot can be in use, game
// controllers whose raw state repeats and devices whose backend's change
// count has not moved. These tests drive frames in which
// that work is left out and check that what the game reads is still what
// the messages and the devices said.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "input/gamepad_fixture.h"
#include "input/input_state.h"
#include "interaction/virtual_keys.h"

namespace input_update_skip_test {

class UpdateSkipKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = IO_Platform();
    IO_SetPlatform(InputPlatform{});
    IO_Init();
    IO_UpdateFrame();
  }
  void TearDown() override {
    IO_Shutdown();
    IO_SetPlatform(saved_);
    IO_Reset();
  }
  static std::u32string LiveText() {
    const InputState& s = IO_State();
    return std::u32string(s.keyboard_string, s.keyboard_string + s.keyboard_string_length);
  }
  // The whole live text, terminator and the entries after it included (the
  // raw frame log writes them all), against the pending one.
  static bool LiveTextEqualsPending() {
    return std::memcmp(IO_State().keyboard_string, IO_PendingView().keyboard_string,
                       sizeof IO_State().keyboard_string) == 0;
  }

 private:
  InputPlatform saved_;
};

TEST_F(UpdateSkipKeyboardTest, KeyFlagsOfFramesWithAndWithoutText) {
  // Per frame: the messages, then what the frame reads.
  struct Frame {
    std::vector<int32_t> downs;
    std::vector<int32_t> ups;
    std::string chars;
    std::u32string text;
    std::vector<int32_t> pressed;
    std::vector<int32_t> released;
  };
  const std::vector<Frame> frames = {
      {{65}, {}, "a", U"a", {65}, {}},
      {{}, {65}, "", U"a", {}, {65}},  // released while the text stays
      {{}, {}, "", U"a", {}, {}},
      {{7, 255}, {}, "", U"a", {7, 255}, {}},  // first and last flag words
      {{}, {7}, "bc", U"abc", {}, {7}},
      {{}, {255}, "\b", U"ab", {}, {255}},
      {{120, 121, 122}, {120, 121, 122}, "", U"ab", {120, 121, 122}, {120, 121, 122}},
      {{}, {}, "", U"ab", {}, {}},
  };
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const Frame& fr = frames[f];
    for (int32_t k : fr.downs) IO_OnKeyDown(k, false);
    for (int32_t k : fr.ups) IO_OnKeyUp(k);
    for (char c : fr.chars) IO_OnChar(static_cast<unsigned char>(c));
    IO_UpdateFrame();
    EXPECT_EQ(LiveText(), fr.text);
    for (int32_t k = 0; k < kKeyCount; ++k) {
      const bool pressed = std::find(fr.pressed.begin(), fr.pressed.end(), k) != fr.pressed.end();
      const bool released = std::find(fr.released.begin(), fr.released.end(), k) != fr.released.end();
      EXPECT_EQ(IO_KeyPressedRaw(k), pressed ? 1 : 0) << k;
      EXPECT_EQ(IO_KeyReleasedRaw(k), released ? 1 : 0) << k;
    }
  }
}

TEST_F(UpdateSkipKeyboardTest, EveryPollLeavesTheWholeLiveTextEqualToThePendingOne) {
  // A long run of typing, deleting, control characters and texts set by
  // scripts, across the restart of a full text; the live text is compared
  // in full after every frame.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int32_t frame = 0; frame < 400; ++frame) {
    const uint32_t n = next() % 12;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = next() % 20;
      if (r < 14) {
        IO_OnChar(static_cast<int32_t>(32 + next() % 300));
      } else if (r < 17) {
        IO_OnChar(8);
      } else if (r < 18) {
        IO_OnChar(13);  // below 32: only the terminator is written
      } else if (r < 19 && frame % 50 == 7) {
        IO_SetKeyboardString("set by a script");
      } else if (frame % 90 == 3) {
        IO_ClearKeyboardString();
      }
    }
    // Long stretches of typing only, to run the text full.
    if (frame > 150 && frame < 300) {
      for (int32_t i = 0; i < 10; ++i) IO_OnChar('x');
    }
    IO_UpdateFrame();
    ASSERT_TRUE(LiveTextEqualsPending()) << "frame " << frame;
    ASSERT_LE(IO_State().keyboard_string_length, kKeyStringMax);
  }
}

TEST_F(UpdateSkipKeyboardTest, ALiveTextWrittenDirectlyIsRestoredByTheNextPoll) {
  for (char c : std::string("abc")) IO_OnChar(c);
  IO_UpdateFrame();
  // What a reset of the live state (or a log's frame written into it) does.
  const int32_t length = IO_State().keyboard_string_length;
  IO_State() = InputState{};
  IO_State().keyboard_string_length = length;
  IO_UpdateFrame();
  EXPECT_EQ(LiveText(), U"abc");
  EXPECT_TRUE(LiveTextEqualsPending());
}

TEST_F(UpdateSkipKeyboardTest, TextsThatEndAtTheLengthTheyStartedFromAreCopiedWhole) {
  // Each frame's characters start from the text the frame before left; the
  // frames that end at the length they started from change entries all the
  // same (or only rewrite the terminator). A script's shorter text leaves
  // the entries past its terminator as they were, so a frame's characters
  // may write over old ones there.
  struct Frame {
    const char* what;
    const char* script_text;  // set before the characters; null: none
    std::string chars;
    std::u32string text;
  };
  const std::vector<Frame> frames = {
      {"typed", nullptr, "abcd", U"abcd"},
      {"typed and deleted again", nullptr, "xy\b\b", U"abcd"},
      {"deleted and typed again", nullptr, "\b\bpq", U"abpq"},
      {"deleted past the start of the frame and typed back", nullptr, "\b\b\brst", U"arst"},
      {"control characters only", nullptr, "\r\t", U"arst"},
      {"nothing", nullptr, "", U"arst"},
      {"typed past the end and deleted back", nullptr, "12345\b\b\b\b\b", U"arst"},
      {"deleted to empty and typed again", nullptr, "\b\b\b\bwxyz", U"wxyz"},
      {"a long text set by a script", "abcdefgh", "", U"abcdefgh"},
      {"a short one over it, then typed and deleted over the old entries", "ab", "xy\b", U"abx"},
      {"typed over the old entries and deleted back", nullptr, "123\b\b\b", U"abx"},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    if (f.script_text != nullptr) IO_SetKeyboardString(f.script_text);
    for (char c : f.chars) IO_OnChar(static_cast<unsigned char>(c));
    IO_UpdateFrame();
    EXPECT_EQ(LiveText(), f.text);
    EXPECT_TRUE(LiveTextEqualsPending());
  }
}

TEST_F(UpdateSkipKeyboardTest, KeyFlagsWrittenThroughThePendingCopyReadAsOneFrameOfFlags) {
  // Any non-zero flag byte in any of the 256 keys, in every 16-key group.
  const std::vector<std::pair<int32_t, uint8_t>> pressed = {{0, 1}, {15, 2}, {16, 0x80}, {100, 0xFF}, {255, 7}};
  const std::vector<std::pair<int32_t, uint8_t>> released = {{1, 0x40}, {31, 1}, {200, 3}, {254, 0xFE}};
  for (const auto& [key, value] : pressed) IO_Pending().pressed[key] = value;
  for (const auto& [key, value] : released) IO_Pending().released[key] = value;
  IO_UpdateFrame();
  for (int32_t k = 0; k < kKeyCount; ++k) {
    const bool p = std::any_of(pressed.begin(), pressed.end(), [k](const auto& e) { return e.first == k; });
    const bool r = std::any_of(released.begin(), released.end(), [k](const auto& e) { return e.first == k; });
    EXPECT_EQ(IO_KeyPressedRaw(k), p ? 1 : 0) << k;
    EXPECT_EQ(IO_KeyReleasedRaw(k), r ? 1 : 0) << k;
    EXPECT_EQ(IO_PendingView().pressed[k], 0) << k;
    EXPECT_EQ(IO_PendingView().released[k], 0) << k;
  }
  IO_UpdateFrame();
  for (int32_t k = 0; k < kKeyCount; ++k) {
    EXPECT_EQ(IO_KeyPressedRaw(k), 0) << k;
    EXPECT_EQ(IO_KeyReleasedRaw(k), 0) << k;
  }
}

TEST_F(UpdateSkipKeyboardTest, HeldKeysWrittenThroughThePendingCopyAreCopiedByteForByte) {
  // Every key, its byte as it stands (held keys are copied, not made 0 or 1).
  for (int32_t k = 0; k < kKeyCount; ++k) IO_Pending().down[k] = static_cast<uint8_t>((k * 37) % 5);
  IO_UpdateFrame();
  for (int32_t k = 0; k < kKeyCount; ++k) {
    // (160 and 161 follow the platform's shift state, none here.)
    const int32_t expected = k == 160 || k == 161 ? 0 : (k * 37) % 5;
    EXPECT_EQ(IO_KeyDownRaw(k), expected) << k;
    EXPECT_EQ(IO_PendingView().down[k], expected) << k;
  }
}

TEST_F(UpdateSkipKeyboardTest, APollOnItsOwnKeepsTheLiveKeyFlagsItFinds) {
  IO_State().key_pressed[9] = 1;
  IO_State().key_released[200] = 1;
  IO_OnKeyDown(65, false);
  IO_OnKeyUp(66);
  IO_PollState();
  EXPECT_EQ(IO_KeyPressedRaw(9), 1);
  EXPECT_EQ(IO_KeyReleasedRaw(200), 1);
  EXPECT_EQ(IO_KeyPressedRaw(65), 1);
  EXPECT_EQ(IO_KeyReleasedRaw(66), 1);
  EXPECT_EQ(IO_KeyPressedRaw(66), 0);
  // The frame's update clears them before its poll.
  IO_UpdateFrame();
  EXPECT_EQ(IO_KeyPressedRaw(9), 0);
  EXPECT_EQ(IO_KeyReleasedRaw(200), 0);
  EXPECT_EQ(IO_KeyPressedRaw(65), 0);
  EXPECT_EQ(IO_KeyReleasedRaw(66), 0);
}

// ---- Virtual keys through the main-loop turn's copy ---------------------------------

class UpdateSkipVirtualKeyTest : public UpdateSkipKeyboardTest {
 protected:
  // A main-loop turn: the game side takes its copy when asked, then the update.
  static void Turn(bool copy) {
    if (copy) IO_CopyTouchSlots();
    IO_UpdateFrame();
  }
  static int32_t Flags() { return 100 * IO_KeyPressedRaw(kKey) + 10 * IO_KeyDownRaw(kKey) + IO_KeyReleasedRaw(kKey); }
  static constexpr int32_t kKey = 90;
};

TEST_F(UpdateSkipVirtualKeyTest, AKeyIsLetGoOnTheFirstTurnWithoutATouchInIt) {
  ASSERT_GT(VirtualKey_Add(0, 0, 50, 50, kKey), 0);
  struct Step {
    const char* what;
    int32_t pointer;  // 1 down, 0 none, -1 up
    bool copy;
    int32_t flags;  // 100 pressed, 10 down, 1 released
  };
  const Step steps[] = {
      {"idle", 0, true, 0},
      {"idle, no copy", 0, false, 0},
      {"touch", 1, true, 100},
      {"held", 0, true, 10},
      {"held, the turn took no copy", 0, false, 1},
      {"held, copied again", 0, true, 100},
      {"up", -1, true, 1},
      {"after", 0, true, 0},
      {"after, no copy", 0, false, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.pointer > 0) IO_OnPointerDown(5, 10, 10);
    if (s.pointer < 0) IO_OnPointerUp(5, 10, 10);
    Turn(s.copy);
    EXPECT_EQ(Flags(), s.flags);
  }
}

TEST_F(UpdateSkipVirtualKeyTest, ATouchWrittenIntoTheCopyIsTestedOnce) {
  ASSERT_GT(VirtualKey_Add(0, 0, 50, 50, kKey), 0);
  IO_GameTouchSlots()[3] = TouchSlot{kTouchJustPressed, 20, 20, 0, 9};
  Turn(false);
  EXPECT_EQ(Flags(), 100);
  EXPECT_FALSE(TouchSlot_InUse(IO_GameTouchSlots()[3]));
  Turn(false);
  EXPECT_EQ(Flags(), 1);
  Turn(false);
  EXPECT_EQ(Flags(), 0);
}

// ---- The touch pass and the mouse button edges --------------------------------------

class UpdateSkipTouchTest : public UpdateSkipKeyboardTest {
 protected:
  // A device's button: 100 pressed, 10 down, 1 released.
  static int32_t ButtonFlags(int32_t button, int32_t device) {
    return 100 * IO_MouseCheckPressed(button, device) + 10 * IO_MouseCheckDown(button, device) +
           IO_MouseCheckReleased(button, device);
  }
};

// Frames without a contact or a button edge leave the touch pass and the
// edge copy out; the frame that lifts the last contact must still report
// its release, and edges must still reach the device the mouse drives.
// Contacts 5 and 6 take slots 0 and 1; once slot 0 is free the mouse
// drives device 0 again, and device 1 stays with contact 6.
TEST_F(UpdateSkipTouchTest, TheLastContactLiftedAndButtonEdgesAfterQuietFrames) {
  struct Step {
    const char* what;
    std::function<void()> messages;
    int32_t contact;  // ButtonFlags(1, 1)
    int32_t right;    // ButtonFlags(2, 0)
  };
  const std::vector<Step> steps = {
      {"quiet", [] {}, 0, 0},
      {"two contacts down", [] {
         IO_OnPointerDown(5, 10, 10);
         IO_OnPointerDown(6, 20, 20);
       }, 110, 0},
      {"both held", [] {}, 10, 0},
      {"the first lifted", [] { IO_OnPointerUp(5, 10, 10); }, 10, 0},
      {"the last contact lifted", [] { IO_OnPointerUp(6, 20, 20); }, 1, 0},
      {"quiet again", [] {}, 0, 0},
      {"right button down", [] { IO_MouseButtonDown(2, 0, 0); }, 0, 110},
      {"right button held", [] {}, 0, 10},
      {"right button up", [] { IO_MouseButtonUp(2, 0, 0); }, 0, 1},
      {"down and up between two frames", [] {
         IO_MouseButtonDown(2, 0, 0);
         IO_MouseButtonUp(2, 0, 0);
       }, 0, 1},
      {"quiet at the end", [] {}, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.messages();
    IO_UpdateFrame();
    EXPECT_EQ(ButtonFlags(1, 1), s.contact);
    EXPECT_EQ(ButtonFlags(2, 0), s.right);
  }
}

// ---- Game controllers whose raw state repeats ----------------------------------------

class UpdateSkipPadTest : public gamepad_test::GamepadFixture {};

TEST_F(UpdateSkipPadTest, AGamepadUserChangingAfterSteadyFrames) {
  fake_->users[0].answers = true;
  fake_->users[0].state.thumb_lx = 32767;
  Start();
  GamepadDevice* pad = Gamepad_GetPad(0);
  ASSERT_NE(pad, nullptr);
  constexpr int32_t kA = 12;  // the A button's bit
  struct Step {
    uint16_t buttons;
    int16_t lx;
    bool down, pressed, released;
    float axis;
  };
  const Step steps[] = {
      {0, 32767, false, false, false, 1.0f},
      {0, 32767, false, false, false, 1.0f},
      {0, 32767, false, false, false, 1.0f},
      {kXInputA, 32767, true, true, false, 1.0f},
      {kXInputA, 32767, true, false, false, 1.0f},
      {kXInputA, 32767, true, false, false, 1.0f},
      {kXInputA, 32767, true, false, false, 1.0f},
      {0, 32767, false, false, true, 1.0f},
      {0, -32768, false, false, false, -1.0f},
      {0, -32768, false, false, false, -1.0f},
      {0, -32768, false, false, false, -1.0f},
  };
  int32_t frame = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "frame " << frame++);
    fake_->users[0].state.buttons = s.buttons;
    fake_->users[0].state.thumb_lx = s.lx;
    Gamepad_PollAll();
    EXPECT_EQ(pad->ButtonDown(kA), s.down);
    EXPECT_EQ(pad->ButtonPressed(kA), s.pressed);
    EXPECT_EQ(pad->ButtonReleased(kA), s.released);
    EXPECT_EQ(pad->current_axes[0], s.axis);
  }
  EXPECT_EQ(fake_->users[0].vibration_sends, frame) << "every poll renews the vibration";
}

TEST_F(UpdateSkipPadTest, ValuesChangedBetweenPollsAreTakenFromTheDeviceAgain) {
  fake_->users[0].answers = true;
  fake_->users[0].state.buttons = kXInputB;
  Start();
  GamepadDevice* pad = Gamepad_GetPad(0);
  ASSERT_NE(pad, nullptr);
  constexpr int32_t kB = 13;
  for (int32_t i = 0; i < 3; ++i) Gamepad_PollAll();
  // Values stored from elsewhere, then the same raw state again.
  XInputPadState other;
  XInput_UpdatePad(0, other);
  EXPECT_FALSE(pad->ButtonDown(kB));
  Gamepad_PollAll();
  EXPECT_TRUE(pad->ButtonDown(kB));
  EXPECT_TRUE(pad->ButtonPressed(kB));
  Gamepad_PollAll();
  EXPECT_FALSE(pad->ButtonPressed(kB));

  // Lost and back with the raw state it had before.
  fake_->users[0].answers = false;
  Gamepad_PollAll();
  Gamepad_PollAll();
  EXPECT_FALSE(pad->ButtonDown(kB));
  fake_->users[0].answers = true;
  Gamepad_Rescan();
  Gamepad_PollAll();
  EXPECT_TRUE(pad->ButtonDown(kB));
  EXPECT_TRUE(pad->ButtonPressed(kB));
}

TEST_F(UpdateSkipPadTest, AJoystickChangingAfterSteadyFramesAndComingBackFromALoss) {
  auto& j = fake_->AddJoystick(7, 0x1234, 0x5678, 4, 2, 1);
  j.state.axes[0] = 500;
  Start();
  GamepadDevice* pad = Gamepad_GetPad(4);
  ASSERT_NE(pad, nullptr);
  for (int32_t i = 0; i < 4; ++i) Gamepad_PollAll();
  EXPECT_EQ(pad->current_axes[0], 0.5f);
  EXPECT_FALSE(pad->ButtonDown(2));
  j.state.buttons[2] = 1;
  j.state.povs[0] = 9000;  // right
  Gamepad_PollAll();
  EXPECT_TRUE(pad->ButtonPressed(2));
  EXPECT_EQ(pad->HatValue(0), 2);
  for (int32_t i = 0; i < 3; ++i) Gamepad_PollAll();
  EXPECT_TRUE(pad->ButtonDown(2));
  EXPECT_FALSE(pad->ButtonPressed(2));
  EXPECT_EQ(pad->HatValue(0), 2);

  j.poll_result = input::kJoyInputLost;
  Gamepad_PollAll();
  EXPECT_EQ(pad->current_axes[0], 0.0f);
  j.poll_result = input::kJoyOk;
  Gamepad_PollAll();
  EXPECT_EQ(pad->current_axes[0], 0.5f) << "the same raw state as before the loss";
  EXPECT_TRUE(pad->ButtonPressed(2));
  EXPECT_EQ(pad->HatValue(0), 2);
  EXPECT_EQ(pad->AxisCount(), 2);
}

// A backend that counts changes: a device is left unread while its count
// stands, and what the pads hold must still follow every change the count
// announces, every loss and return, and values written from elsewhere.
TEST_F(UpdateSkipPadTest, DevicesWithChangeCountsFollowEveryAnnouncedChange) {
  fake_->counts_changes = true;
  fake_->users[0].answers = true;
  fake_->users[0].state.buttons = kXInputA;
  auto& j = fake_->AddJoystick(7, 0x1234, 0x5678, 4, 2, 1);
  j.state.axes[0] = 500;
  j.state.buttons[2] = 1;
  Start();
  GamepadDevice* user = Gamepad_GetPad(0);
  GamepadDevice* joy = Gamepad_GetPad(4);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(joy, nullptr);
  constexpr int32_t kA = 12;  // the A button's bit
  input::FakeControllerBackend::User& u = fake_->users[0];
  struct Frame {
    const char* what;
    std::function<void()> before;  // the device changes (with their counts) before the poll
    bool a_down, a_pressed, a_released;
    float joy_axis;
    bool joy_down, joy_pressed;
  };
  const std::vector<Frame> frames = {
      {"first poll", [] {}, true, true, false, 0.5f, true, true},
      {"counts stand", [] {}, true, false, false, 0.5f, true, false},
      {"counts stand again", [] {}, true, false, false, 0.5f, true, false},
      {"user released", [&] { u.state.buttons = 0; ++u.changes; }, false, false, true, 0.5f, true, false},
      {"joystick moved", [&] { j.state.axes[0] = -250; ++j.changes; }, false, false, false, -0.25f, true, false},
      {"both change", [&] {
         u.state.buttons = kXInputA; ++u.changes;
         j.state.buttons[2] = 0; ++j.changes;
       }, true, true, false, -0.25f, false, false},
      {"a count moves, the state does not", [&] { ++u.changes; ++j.changes; }, true, false, false, -0.25f, false, false},
      {"values written from elsewhere", [&] {
         XInput_UpdatePad(0, XInputPadState{});
         joy->ClearValues();
       }, true, true, false, -0.25f, false, false},
      {"joystick lost", [&] { j.poll_result = input::kJoyInputLost; ++j.changes; }, true, false, false, 0.0f, false, false},
      {"joystick back", [&] {
         j.poll_result = input::kJoyOk;
         j.state.buttons[2] = 1;
         ++j.changes;
       }, true, false, false, -0.25f, true, true},
      {"user lost", [&] { u.answers = false; ++u.changes; }, false, false, false, -0.25f, true, false},
      {"user back, its count where it was", [&] {
         u.answers = true;
         Gamepad_Rescan();
       }, true, true, false, -0.25f, true, false},
      {"window in the background", [&] {
         SharedVeskerBlock_Get().data->window_active.store(0);
       }, true, true, false, -0.25f, true, false},
      {"window back", [&] {
         SharedVeskerBlock_Get().data->window_active.store(1);
       }, true, false, false, -0.25f, true, false},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    f.before();
    Gamepad_PollAll();
    EXPECT_EQ(user->ButtonDown(kA), f.a_down);
    EXPECT_EQ(user->ButtonPressed(kA), f.a_pressed);
    EXPECT_EQ(user->ButtonReleased(kA), f.a_released);
    EXPECT_EQ(joy->current_axes[0], f.joy_axis);
    EXPECT_EQ(joy->ButtonDown(2), f.joy_down);
    EXPECT_EQ(joy->ButtonPressed(2), f.joy_pressed);
  }
}

}  // namespace input_update_skip_test

namespace input_update_skip_test {

// Eight controllers (four users, four joysticks) on a backend whose whole
// change count lets a poll take every device's count from the last poll:
// the same frames run with and without the whole count must leave every
// pad, every vibration send and every connection event the same, and with
// it the counts must be taken from the backend only where something moved.
class WholeCountTest : public gamepad_test::GamepadFixture {
 protected:
  struct Snapshot {
    std::vector<std::string> pads;  // one line per slot
    std::vector<gamepad_test::PadEvent> events;
    std::vector<int32_t> vibration_sends;
    std::vector<uint32_t> vibration_levels;  // per user: left << 16 | right, as last sent
    bool operator==(const Snapshot& o) const {
      return pads == o.pads && events == o.events && vibration_sends == o.vibration_sends &&
             vibration_levels == o.vibration_levels;
    }
  };

  static std::string Describe(const GamepadDevice* pad) {
    if (pad == nullptr) return "none";
    std::string s = pad->connected ? "on" : "off";
    for (int32_t b = 0; b < pad->ButtonCount(); ++b) {
      s += ' ';
      s += std::to_string(pad->ButtonDown(b)) + std::to_string(pad->ButtonPressed(b)) +
           std::to_string(pad->ButtonReleased(b));
    }
    for (int32_t a = 0; a < pad->AxisCount(); ++a) s += " a" + std::to_string(pad->current_axes[a]);
    for (int32_t h = 0; h < pad->HatCount(); ++h) s += " h" + std::to_string(pad->HatValue(h));
    return s;
  }

  Snapshot Take() const {
    Snapshot shot;
    for (int32_t i = 0; i < Gamepad_GetCount(); ++i) shot.pads.push_back(Describe(Gamepad_GetPad(i)));
    shot.events = TakeEvents();
    for (const auto& u : fake_->users) {
      shot.vibration_sends.push_back(u.vibration_sends);
      shot.vibration_levels.push_back(static_cast<uint32_t>(u.left_motor) << 16 | u.right_motor);
    }
    return shot;
  }

  struct Frame {
    const char* what;
    std::function<void(input::FakeControllerBackend&)> before;  // between two polls
    bool counts_asked;  // with the whole count: whether any device's count is asked
  };

  // Runs the frames on a fresh set of eight controllers; one snapshot a frame.
  std::vector<Snapshot> Run(bool whole_count, const std::vector<Frame>& frames) {
    Gamepad_Reset();
    auto fake = std::make_unique<input::FakeControllerBackend>();
    fake_ = fake.get();
    fake_->counts_changes = true;
    fake_->counts_all_changes = whole_count;
    for (int32_t u = 0; u < kGamepadUserSlots; ++u) {
      fake_->users[u].answers = true;
      fake_->users[u].state.buttons = static_cast<uint16_t>(1u << u);
      fake_->users[u].state.thumb_lx = static_cast<int16_t>(1000 * u);
    }
    for (int32_t j = 0; j < 4; ++j) {
      auto& joy = fake_->AddJoystick(100 + static_cast<uint64_t>(j), 0x1234, static_cast<uint16_t>(0x100 + j), 6, 3, 1);
      joy.state.axes[0] = 250 * j;
      joy.state.buttons[j] = 1;
    }
    Gamepad_SetBackend(std::move(fake));
    XInput_Load();
    Start();
    TakeEvents();
    std::vector<Snapshot> shots;
    for (const Frame& f : frames) {
      SCOPED_TRACE(f.what);
      f.before(*fake_);
      const int32_t queries = fake_->count_queries;
      Gamepad_PollAll();
      if (whole_count) {
        EXPECT_EQ(fake_->count_queries != queries, f.counts_asked);
      }
      shots.push_back(Take());
    }
    return shots;
  }
};

TEST_F(WholeCountTest, PollsTakingCountsFromTheLastPollMatchPollsAskingEveryDevice) {
  using Fake = input::FakeControllerBackend;
  const auto joystick = [](Fake& f, uint64_t id) -> Fake::Joystick& { return *f.FindJoystick(id); };
  const std::vector<Frame> frames = {
      {"first poll", [](Fake&) {}, true},
      {"nothing moved", [](Fake&) {}, false},
      {"nothing moved again", [](Fake&) {}, false},
      {"one joystick of eight", [&](Fake& f) {
         joystick(f, 102).state.axes[0] = -1000;
         ++joystick(f, 102).changes;
       }, true},
      {"steady after it", [](Fake&) {}, false},
      {"one user of eight", [](Fake& f) {
         f.users[3].state.buttons = 0;
         ++f.users[3].changes;
       }, true},
      {"a count moves, no state", [](Fake& f) { ++f.users[1].changes; }, true},
      {"values written from elsewhere", [](Fake&) {
         XInput_UpdatePad(2, XInputPadState{});
         Gamepad_GetPad(5)->ClearValues();
       }, false},
      {"steady once more", [](Fake&) {}, false},
      // Changes made between two steady polls without any count moving.
      {"vibration set by the game", [](Fake&) { Gamepad_GetPad(1)->SetVibration(0.5f, 1.0f); }, false},
      {"steady with it vibrating", [](Fake&) {}, false},
      {"a joystick's pad resized from elsewhere", [](Fake&) { Gamepad_GetPad(6)->Resize(2, 1); }, false},
      {"steady after the resize", [](Fake&) {}, false},
      {"a user's pad cut below the user layout", [](Fake&) { Gamepad_GetPad(2)->Resize(8, 2); }, false},
      {"steady with the short pad", [](Fake&) {}, false},
      {"the user's layout back", [](Fake&) {
         Gamepad_GetPad(2)->Resize(kGamepadUserButtons, kGamepadUserAxes);
       }, false},
      {"a user's pad disconnected from elsewhere", [](Fake&) { Gamepad_GetPad(3)->SetConnected(false); }, false},
      {"steady without the user", [](Fake&) {}, false},
      {"and found again by a scan", [](Fake&) { Gamepad_Rescan(); }, true},
      {"the game stops using the gamepad users", [](Fake&) {
         GameHeader().function_usage_mask = ~uint64_t{4};
       }, false},
      {"and uses them again", [](Fake&) { GameHeader().function_usage_mask = ~uint64_t{0}; }, true},
      {"steady after that", [](Fake&) {}, false},
      {"a joystick plugged in", [](Fake& f) {
         auto& joy = f.AddJoystick(200, 0x1234, 0x0999, 4, 2, 1);
         joy.state.buttons[1] = 1;
         DInput_RefreshDevices();
       }, true},
      {"steady with it", [](Fake&) {}, false},
      {"a joystick pulled out", [](Fake& f) {
         f.RemoveJoystick(101);
         DInput_RefreshDevices();
       }, true},
      {"steady without it", [](Fake&) {}, false},
      {"a user lost", [](Fake& f) {
         f.users[0].answers = false;
         ++f.users[0].changes;
       }, true},
      {"the user back, its count where it was", [](Fake& f) {
         f.users[0].answers = true;
         Gamepad_Rescan();
       }, false},
      {"window in the background, a joystick moves", [&](Fake& f) {
         SharedVeskerBlock_Get().data->window_active.store(0);
         joystick(f, 100).state.buttons[0] = 0;
         ++joystick(f, 100).changes;
       }, false},
      {"window back", [](Fake&) { SharedVeskerBlock_Get().data->window_active.store(1); }, true},
      {"steady at the end", [](Fake&) {}, false},
  };
  const std::vector<Snapshot> asked = Run(false, frames);
  const std::vector<Snapshot> taken = Run(true, frames);
  ASSERT_EQ(asked.size(), taken.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i].what);
    EXPECT_EQ(taken[i].pads, asked[i].pads);
    EXPECT_EQ(taken[i].events, asked[i].events);
    EXPECT_EQ(taken[i].vibration_sends, asked[i].vibration_sends);
    EXPECT_EQ(taken[i].vibration_levels, asked[i].vibration_levels);
  }
}

}  // namespace input_update_skip_test
