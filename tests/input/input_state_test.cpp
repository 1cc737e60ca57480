// The keyboard and mouse state driven through its message handlers (the
// window's side) and the once-a-frame update, with the platform's key state,
// client area and pointer warps faked.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input/input_state.h"
#include "input/keyboard_string.h"

namespace {

// The fake platform behind the state: the held side keys, the client area
// and the pointer warps it was asked for.
struct FakeInputPlatform {
  // Indexed by key code. The key_held hook checks the range before it reads here, so a query
  // outside 0-255 answers false.
  bool held[256] = {};
  bool locked = false;
  // When false, the client_size hook fails before it writes either output, so the code under test
  // has to supply its own size.
  bool client_ok = true;
  int32_t client_w = 640, client_h = 480;
  std::vector<std::pair<int32_t, int32_t>> warps;
  std::vector<int32_t> overlay_chars;
};

// The hooks installed in SetUp capture nothing, so they reach the fake through this one shared
// object. SetUp assigns a fresh value over it, which keeps one test's held keys and warps out of
// the next.
FakeInputPlatform& StateFake() {
  static FakeInputPlatform fake;
  return fake;
}

class InputStateTest : public ::testing::Test {
 protected:
  // The order matters: the real platform is saved before it is replaced, and the hooks are in
  // place before Start, whose frame already polls through them.
  void SetUp() override {
    saved_ = IO_Platform();
    StateFake() = FakeInputPlatform{};
    InputPlatform p;
    p.key_held = [](int32_t vk) { return vk >= 0 && vk < 256 && StateFake().held[vk]; };
    // A fixed screen position far from the window coordinates the tests send, so the two cannot be
    // mistaken for each other in a check.
    p.cursor_position = [](int32_t* x, int32_t* y) { *x = 1000, *y = 2000; };
    p.cursor_locked = [] { return StateFake().locked; };
    p.client_size = [](int32_t* w, int32_t* h) {
      if (!StateFake().client_ok) return false;
      *w = StateFake().client_w;
      *h = StateFake().client_h;
      return true;
    };
    p.set_mouse_position = [](int32_t x, int32_t y) { StateFake().warps.emplace_back(x, y); };
    p.overlay_char = [](int32_t ch) { StateFake().overlay_chars.push_back(ch); };
    IO_SetPlatform(p);
    Start();
  }
  void TearDown() override {
    IO_SetPlatform(saved_);
    IO_Reset();
  }
  // Start-up and the first frame, whose poll starts the pending state from
  // the live one (messages before it are not kept).
  static void Start() {
    IO_Init();
    IO_UpdateFrame();
  }
  static const InputState& S() { return IO_State(); }
  static void Frame() { IO_UpdateFrame(); }
  static void Type(const std::string& text) {
    // The cast keeps a byte above 127 from reaching the handler as a negative code where char is
    // signed.
    for (char c : text) IO_OnChar(static_cast<unsigned char>(c));
  }
  // Built from the live length rather than the terminator, so comparing the result checks the
  // stored length together with the characters.
  static std::u32string Text() {
    std::u32string t;
    for (int32_t i = 0; i < S().keyboard_string_length; ++i) t += static_cast<char32_t>(S().keyboard_string[i]);
    return t;
  }

 private:
  InputPlatform saved_;
};

// ---- Keys ----------------------------------------------------------------------------

TEST_F(InputStateTest, KeyMessagesBetweenTwoFrames) {
  struct Step {
    bool down;  // key down, else key up
    int32_t vk;
    bool repeat;
  };
  // The flags are read for `key` alone, which in the two-key cases is not necessarily the key that
  // moved last; current_key is what the poll leaves as the current key.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int32_t key;
    int down, pressed, released;
    int32_t current_key;
  };
  // With A down and then B, the current key is B. Letting B go falls back to A if A is still held,
  // and to 0 if A went up first. The out-of-range rows look at the key a cut to 8 bits would hit:
  // 256 + 'A' is 321, whose low byte is 65 ('A'), and the low byte of -1 is 255.
  const Case cases[] = {
      {"press and release in one frame: pressed and released, not down",
       {{true, 'A', false}, {false, 'A', false}}, 'A', 0, 1, 1, 0},
      {"a repeat of a key not yet down does not press it", {{true, 'A', true}}, 'A', 1, 0, 0, 'A'},
      {"a release of a key that was never down still reports released", {{false, 'Q', false}}, 'Q', 0, 0, 1, 0},
      {"the current key returns to the first key held",
       {{true, 'A', false}, {true, 'B', false}, {false, 'B', false}}, 'A', 1, 1, 0, 'A'},
      {"the current key is 0 when the earlier key went up first",
       {{true, 'A', false}, {true, 'B', false}, {false, 'A', false}, {false, 'B', false}}, 'B', 0, 1, 1, 0},
      {"releasing a key that is not the current one keeps the current key",
       {{true, 'A', false}, {true, 'B', false}, {false, 'A', false}}, 'B', 1, 1, 0, 'B'},
      {"a key above 255 is ignored", {{true, 256 + 'A', false}}, 'A', 0, 0, 0, 0},
      {"a negative key is ignored", {{true, -1, false}}, 255, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case starts over; otherwise a key left down by
    // one case would show up in the next.
    Start();
    for (const Step& s : c.steps) {
      if (s.down) {
        IO_OnKeyDown(s.vk, s.repeat);
      } else {
        IO_OnKeyUp(s.vk);
      }
    }
    // The handlers write the pending state and the queries below read the live one, so nothing can
    // be checked until a frame has copied it across.
    Frame();
    EXPECT_EQ(IO_KeyDownRaw(c.key), c.down);
    EXPECT_EQ(IO_KeyPressedRaw(c.key), c.pressed);
    EXPECT_EQ(IO_KeyReleasedRaw(c.key), c.released);
    EXPECT_EQ(IO_GetCurrentKey(), c.current_key);
  }
}

TEST_F(InputStateTest, PressedAndReleasedLastOneFrameAndRepeatsDoNotPressAgain) {
  IO_OnKeyDown('W', false);
  Frame();
  EXPECT_EQ(IO_KeyPressedRaw('W'), 1);
  EXPECT_EQ(IO_GetLastKey(), 'W');
  // Neither message may press the key again: the first carries the repeat flag, and the second
  // arrives while the key is already down from the frame before.
  IO_OnKeyDown('W', true);  // auto-repeat
  IO_OnKeyDown('W', false);  // a second down without the repeat flag
  Frame();
  EXPECT_EQ(IO_KeyDownRaw('W'), 1);
  EXPECT_EQ(IO_KeyPressedRaw('W'), 0) << "the key was held through the frame";
  IO_OnKeyUp('W');
  Frame();
  EXPECT_EQ(IO_KeyReleasedRaw('W'), 1);
  Frame();
  EXPECT_EQ(IO_KeyReleasedRaw('W'), 0);
  EXPECT_EQ(IO_KeyDownRaw('W'), 0);
}

TEST_F(InputStateTest, ScriptSetCurrentKeyLastsUntilTheNextPoll) {
  IO_OnKeyDown('A', false);
  Frame();
  IO_SetCurrentKey(66);
  EXPECT_EQ(IO_GetCurrentKey(), 66);
  // 256 is the first value outside the range, so the 66 set just before has to survive.
  IO_SetCurrentKey(256);
  EXPECT_EQ(IO_GetCurrentKey(), 66) << "outside 0-255: unchanged";
  // The setter changed only the live value. The poll writes the pending current key over it, and
  // that is still 'A' because no key-up was sent.
  Frame();
  EXPECT_EQ(IO_GetCurrentKey(), 'A') << "the poll restores the key held";

  // Unlike the current-key setter, this one reaches the pending state as well. A is still held,
  // yet the next poll reads a current key of 0, because setting the last key also cleared the
  // pending current key.
  IO_SetLastKey(90);
  EXPECT_EQ(IO_GetLastKey(), 90);
  Frame();
  EXPECT_EQ(IO_GetLastKey(), 90) << "the pending last key was set too";
  EXPECT_EQ(IO_GetCurrentKey(), 0) << "and the pending current key cleared";
}

TEST_F(InputStateTest, KeyMapStoresTheMappedCode) {
  IO_SetKeyMap('A', 'B');
  IO_SetKeyMap('C', 300);  // maps outside the key range
  IO_SetKeyMap(300, 'D');  // no such entry
  EXPECT_EQ(IO_GetKeyMap('A'), 'B');
  // A code without an entry comes back as itself, which also shows that the rejected write for 300
  // above stored nothing.
  EXPECT_EQ(IO_GetKeyMap(300), 300);
  EXPECT_EQ(IO_GetKeyMap(-5), -5);
  // The map is applied as the message arrives, so A is recorded as B and never as A. C is sent
  // second: a last key of B therefore also shows that the ignored code 300 did not become the last
  // key.
  IO_OnKeyDown('A', false);
  IO_OnKeyDown('C', false);
  Frame();
  EXPECT_EQ(IO_KeyDownRaw('B'), 1);
  EXPECT_EQ(IO_KeyDownRaw('A'), 0);
  EXPECT_EQ(IO_KeyDownRaw('C'), 0) << "a mapped code outside 0-255 is ignored";
  EXPECT_EQ(IO_GetLastKey(), 'B');
  IO_Clear();
  EXPECT_EQ(IO_GetKeyMap('A'), 'B') << "clearing leaves the key map";
  IO_ResetKeyMap();
  EXPECT_EQ(IO_GetKeyMap('A'), 'A');
  EXPECT_EQ(IO_GetKeyMap('C'), 'C');
}

TEST_F(InputStateTest, SideShiftKeysFollowThePlatformWhileShiftIsDown) {
  StateFake().held[160] = true;  // left shift only
  // Only the generic shift key (16) arrives as a message. The poll works out 160 and 161 by asking
  // the platform, and does so while 16 is down.
  IO_OnKeyDown(16, false);
  Frame();
  EXPECT_EQ(IO_KeyDownRaw(16), 1);
  EXPECT_EQ(IO_KeyDownRaw(160), 1);
  EXPECT_EQ(IO_KeyPressedRaw(160), 1);
  EXPECT_EQ(IO_KeyDownRaw(161), 0);
  Frame();
  EXPECT_EQ(IO_KeyPressedRaw(160), 0) << "pressed only while it was not down";
  EXPECT_EQ(IO_KeyDownRaw(160), 1);

  StateFake().held[160] = false;
  IO_OnKeyUp(16);
  Frame();
  EXPECT_EQ(IO_KeyDownRaw(160), 0);
  EXPECT_EQ(IO_KeyReleasedRaw(160), 1);
  EXPECT_EQ(IO_KeyReleasedRaw(161), 0) << "the right key was never down";
  Frame();
  EXPECT_EQ(IO_KeyReleasedRaw(160), 0);

  // A side key the platform holds while the generic key is not down.
  StateFake().held[161] = true;
  // The platform reports 161 as held, but 16 went up earlier, so the side key must stay up.
  Frame();
  EXPECT_EQ(IO_KeyDownRaw(161), 0);
}

TEST_F(InputStateTest, TheFirstPollStartsFromTheLiveState) {
  // Starting up again undoes the fixture's own first frame, so that the Frame call below is once
  // more the first poll after start-up.
  IO_Init();
  IO_OnKeyDown('Z', false);  // before the first poll: not kept
  IO_State().last_key = 42;
  IO_State().key_down[50] = 1;
  Frame();
  EXPECT_EQ(IO_GetLastKey(), 42);
  EXPECT_EQ(IO_KeyDownRaw(50), 1);
  EXPECT_EQ(IO_KeyDownRaw('Z'), 0);
  // From the second poll on the copy runs the other way: the pending 42, taken over from the live
  // state by the first poll, overwrites this 7.
  IO_State().last_key = 7;
  Frame();
  EXPECT_EQ(IO_GetLastKey(), 42) << "later polls copy the pending state";
}

// ---- Characters and the keyboard string ---------------------------------------------

TEST_F(InputStateTest, CharactersEditTheKeyboardString) {
  struct Case {
    const char* name;
    std::vector<int32_t> chars;
    std::u32string text;
    int32_t last_char;
  };
  const Case cases[] = {
      {"printable characters are added", {'h', 'i'}, U"hi", 'i'},
      {"backspace removes the last one", {'h', 'i', 8}, U"h", 8},
      {"backspace on an empty string changes nothing", {8, 8}, U"", 8},
      {"other control characters are not added", {'a', 7, 9, 13, 27, 31}, U"a", 31},
      {"a code point above the byte range", {0x20AC, 0x1F600}, U"\u20AC\U0001F600", 0x1F600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    for (int32_t ch : c.chars) IO_OnChar(ch);
    Frame();
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(IO_GetLastChar(), c.last_char);
    // The entry just past the text must be zero, also after a backspace has shortened it.
    EXPECT_EQ(S().keyboard_string[S().keyboard_string_length], 0u);
  }
  // Start does not reset the fake, so the count runs over all the cases: 2 + 3 + 2 + 6 + 2 = 15.
  // Backspaces and control characters are among them although they add no text.
  EXPECT_EQ(StateFake().overlay_chars.size(), 15u) << "the overlay sees every character first";
}

TEST_F(InputStateTest, AFullKeyboardStringRestartsFromItsLastCharacter) {
  // 1022 + 1 = 1023 characters is the longest text typing can build. The next character does not
  // fit, so the text restarts as the old last character followed by the new one.
  Type(std::string(1022, 'a') + "b");
  Frame();
  ASSERT_EQ(S().keyboard_string_length, 1023);
  IO_OnChar('c');
  Frame();
  EXPECT_EQ(Text(), U"bc") << "the text goes on usable, not empty";
  // Three backspaces for two characters: the third meets an empty text and must not take the
  // length below 0.
  IO_OnChar(8);
  IO_OnChar(8);
  IO_OnChar(8);
  Frame();
  EXPECT_EQ(Text(), U"");

  // A script's text of 1024 characters, then one typed character.
  IO_SetKeyboardString((std::string(1023, 'x') + "y").c_str());
  // The setter accepts 1024 characters, one more than typing can reach, so the restart must also
  // cope with a text that is already longer than the typing limit.
  IO_OnChar('z');
  Frame();
  EXPECT_EQ(Text(), U"yz");
}

TEST_F(InputStateTest, KeyboardStringSetterDecodesUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::u32string want;
  };
  // A broken sequence gives one U+FFFD for the lead and the continuation bytes that did follow it,
  // and the byte that broke it is decoded afresh: F0 9F 98 'q' gives U+FFFD and then q. When
  // adding rows, remember that a hex escape swallows every hex digit after it, so the plain letter
  // that follows one must not be a to f.
  const Case cases[] = {
      {"one- to four-byte characters", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
      {"a truncated sequence at the end", "ab\xE2\x82", U"ab\uFFFD"},
      {"a lead byte followed by plain text", "\xC3x\xE2y", U"\uFFFDx\uFFFDy"},
      {"a stray continuation byte", "\x80z", U"\uFFFDz"},
      {"bytes that lead nothing", "\xF8\xFF!", U"\uFFFD\uFFFD!"},
      {"a four-byte lead with two continuation bytes", "\xF0\x9F\x98q", U"\uFFFDq"},
      {"the empty text", "", U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setter replaces the whole text and writes the live state at once, so the cases need
    // neither a restart nor a frame between them.
    IO_SetKeyboardString(c.text.c_str());
    EXPECT_EQ(Text(), c.want);
  }
  IO_SetKeyboardString(std::string(2000, 'k').c_str());
  EXPECT_EQ(S().keyboard_string_length, 1024) << "the first 1024 code points are kept";
  EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'k'));
  // A null text counts as an empty one.
  IO_SetKeyboardString(nullptr);
  EXPECT_EQ(S().keyboard_string_length, 0);
  EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InputStateTest, KeyboardStringDecoderNeverReadsPastTheTerminator) {
  // A lead byte as the last byte of a buffer with nothing after it but the
  // terminator: the decoder must stop there (the sanitizer tree checks).
  const char text[] = {'q', '\xF0', '\0'};
  uint32_t points[4] = {};
  // The result is the number of code points written: q, then U+FFFD for the lead byte that has
  // nothing to follow it.
  EXPECT_EQ(KeyboardString_Decode(text, points, 4), 2);
  EXPECT_EQ(points[1], 0xFFFDu);
  EXPECT_EQ(KeyboardString_Decode("abcdef", points, 3), 3) << "at most `max` code points";
}

TEST_F(InputStateTest, KeyboardStringReadsBackAsUtf8) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  IO_SetKeyboardString(text.c_str());
  EXPECT_EQ(std::string(IO_GetKeyboardString()), text);
  // Had the setter written only the live text, this poll would bring back the older pending one.
  Frame();
  EXPECT_EQ(std::string(IO_GetKeyboardString()), text) << "the pending copy follows the setter";
}

TEST_F(InputStateTest, LastCharAndButtonSetters) {
  // 0xC3 is 195, and with its top bit set it reads as 195 - 256 = -61. 0x141 below loses its ninth
  // bit and becomes 0x41, whose top bit is clear, so it stays positive.
  IO_SetLastChar(0xC3);
  EXPECT_EQ(IO_GetLastChar(), -61) << "the low 8 bits, sign-extended";
  IO_SetLastChar(0x141);
  EXPECT_EQ(IO_GetLastChar(), 0x41);
  Frame();
  EXPECT_EQ(IO_GetLastChar(), 0x41) << "the pending value too";

  struct Case {
    int32_t n;
    int32_t want;
  };
  // The order of the cases matters: a rejected number must leave the last accepted one, so 0 and 6
  // still read 3, and -1 reads the 5 set just before it.
  for (const Case& c : {Case{3, 3}, Case{0, 3}, Case{6, 3}, Case{5, 5}, Case{-1, 5}}) {
    IO_SetButton(c.n);
    IO_SetLastButton(c.n);
    EXPECT_EQ(IO_GetButton(), c.want) << c.n;
    EXPECT_EQ(IO_GetLastButton(), c.want) << c.n;
  }
}

// ---- Mouse ---------------------------------------------------------------------------

TEST_F(InputStateTest, MouseButtonsBetweenTwoFrames) {
  // Mouse buttons differ from keys here: a key pressed and let go within one frame reports both
  // edges, while for a button the release takes the press back.
  IO_MouseButtonDown(2, 5, 5);
  IO_MouseButtonUp(2, 5, 5);
  Frame();
  EXPECT_EQ(IO_MouseCheckPressed(2, 0), 0) << "a press and a release leave released only";
  EXPECT_EQ(IO_MouseCheckReleased(2, 0), 1);
  EXPECT_EQ(IO_MouseCheckDown(2, 0), 0);
  EXPECT_EQ(IO_GetLastButton(), 2);
  EXPECT_EQ(IO_GetButton(), 0);

  IO_MouseButtonDown(5, 5, 5);
  Frame();
  EXPECT_EQ(IO_MouseCheckPressed(5, 0), 1);
  EXPECT_EQ(IO_MouseCheckDown(5, 0), 1);
  EXPECT_EQ(IO_MouseCheckReleased(2, 0), 0);
  EXPECT_EQ(IO_GetButton(), 5);
  Frame();
  EXPECT_EQ(IO_MouseCheckPressed(5, 0), 0);
  EXPECT_EQ(IO_MouseCheckDown(5, 0), 1);
}

TEST_F(InputStateTest, OutOfRangeQueriesReadZero) {
  // The outermost key and both outermost buttons are set first, so a zero below comes from the
  // range check and not from an idle state.
  IO_OnKeyDown(255, false);
  IO_MouseButtonDown(1, 0, 0);
  IO_MouseButtonDown(5, 0, 0);
  Frame();
  ASSERT_EQ(IO_KeyDownRaw(255), 1);
  struct Case {
    int32_t button, device;
  };
  for (const Case& c : {Case{0, 0}, Case{6, 0}, Case{1, -1}, Case{1, 10}, Case{-1, 0}}) {
    EXPECT_EQ(IO_MouseCheckDown(c.button, c.device), 0) << c.button << "," << c.device;
    EXPECT_EQ(IO_MouseCheckPressed(c.button, c.device), 0) << c.button << "," << c.device;
  }
  for (int32_t key : {-1, 256, 1 << 20}) {
    EXPECT_EQ(IO_KeyDownRaw(key), 0) << key;
    EXPECT_EQ(IO_KeyPressedRaw(key), 0) << key;
  }
  IO_MouseButtonDown(6, 0, 0);  // no such button: nothing
  IO_MouseButtonDown(0, 0, 0);
  Frame();
  // Button 5 was the last valid press; the two presses without a button must not replace it.
  EXPECT_EQ(IO_GetLastButton(), 5);
}

TEST_F(InputStateTest, TheWheelLastsOneFrame) {
  EXPECT_TRUE(IO_OnWheelUp());
  Frame();
  EXPECT_EQ(IO_GetWheelUp(), 1);
  EXPECT_EQ(IO_GetWheelDown(), 0);
  Frame();
  EXPECT_EQ(IO_GetWheelUp(), 0);
  EXPECT_TRUE(IO_OnWheelDown());
  Frame();
  EXPECT_EQ(IO_GetWheelDown(), 1);
}

TEST_F(InputStateTest, TheHeldLeftButtonDrivesDeviceZeroThroughTouchSlotZero) {
  // The left button occupies a touch slot under pointer id 0, and the slot's index is the device
  // it drives, so slot 0 makes the mouse act as device 0.
  IO_OnMouseMove(30, 40);
  IO_MouseButtonDown(1, 30, 40);
  IO_MouseButtonDown(2, 30, 40);
  Frame();
  const TouchSlot& slot = IO_WindowTouchSlots()[0];
  EXPECT_TRUE(TouchSlot_InUse(slot));
  EXPECT_EQ(slot.pointer_id, 0);
  EXPECT_EQ(slot.state, kTouchMoved) << "the poll moves the mouse's slot";
  EXPECT_EQ(IO_MouseCheckDown(1, 0), 1);
  EXPECT_EQ(IO_MouseCheckPressed(1, 0), 1);
  EXPECT_EQ(IO_MouseCheckDown(2, 0), 0) << "the right button reads as not held while the left is";
  EXPECT_EQ(IO_MouseCheckPressed(2, 0), 1);
  EXPECT_EQ(S().mouse_x[0], 30);

  // The release frees the slot, yet the same frame must still report it and take device 0's
  // position straight from the window mouse.
  IO_OnMouseMove(35, 45);
  IO_MouseButtonUp(1, 35, 45);
  Frame();
  EXPECT_FALSE(TouchSlot_InUse(IO_WindowTouchSlots()[0]));
  EXPECT_EQ(IO_MouseCheckReleased(1, 0), 1);
  EXPECT_EQ(IO_MouseCheckDown(2, 0), 1) << "without the left button the right one reads again";
  EXPECT_EQ(S().mouse_x[0], 35);
  EXPECT_EQ(S().window_mouse_y, 45);
}

TEST_F(InputStateTest, TouchContactsDriveTheirDevices) {
  IO_OnMouseMove(7, 8);
  ASSERT_TRUE(IO_OnPointerDown(5, 100, 110));  // slot 0: a touch contact
  ASSERT_TRUE(IO_OnPointerDown(6, 200, 210));  // slot 1
  Frame();
  EXPECT_EQ(S().mouse_x[0], 100) << "the mouse drives no device while slot 0 holds a touch";
  EXPECT_EQ(S().mouse_x[1], 200);
  EXPECT_EQ(IO_MouseCheckPressed(1, 0), 1);
  EXPECT_EQ(IO_MouseCheckPressed(1, 1), 1);
  // The window's own mouse position keeps following the mouse even while no device does.
  EXPECT_EQ(S().window_mouse_x, 7);

  ASSERT_TRUE(IO_OnPointerMove(6, 220, 230));
  EXPECT_FALSE(IO_OnPointerMove(99, 0, 0)) << "an unknown pointer takes no slot";
  Frame();
  EXPECT_EQ(IO_MouseCheckPressed(1, 1), 0);
  EXPECT_EQ(IO_MouseCheckDown(1, 1), 1);
  EXPECT_EQ(S().mouse_y[1], 230);

  ASSERT_TRUE(IO_OnPointerUp(6, 220, 230));
  Frame();
  EXPECT_EQ(IO_MouseCheckReleased(1, 1), 1);
  EXPECT_EQ(IO_MouseCheckDown(1, 1), 0);
  EXPECT_EQ(IO_WindowTouchSlots()[1].pointer_id, -1);

  // The left button now takes the first free slot, 1: the mouse drives
  // device 1.
  IO_OnMouseMove(50, 60);
  IO_MouseButtonDown(1, 50, 60);
  Frame();
  EXPECT_EQ(IO_FindMouseTouchSlot(), 1);
  EXPECT_EQ(S().mouse_x[1], 50);
  EXPECT_EQ(IO_MouseCheckPressed(1, 1), 1);
  EXPECT_EQ(S().mouse_x[0], 100) << "device 0 stays with its touch contact";
}

TEST_F(InputStateTest, TouchWrittenAnyWayAfterQuietFramesIsSeenByTheNextPoll) {
  // Each writer after frames without touch: the poll looks at the slots
  // and words again.
  struct Case {
    const char* name;
    // A plain void function, because ASSERT_TRUE leaves its function with a bare return and so
    // cannot be used in one that returns a value.
    void (*write)();
    int32_t device;       // the device whose first button is looked at
    bool pressed;         // ... and whether it went down
    bool mouse_drives_0;  // the window mouse still drives device 0
  };
  const Case cases[] = {
      {"a pointer message", [] { ASSERT_TRUE(IO_OnPointerDown(5, 100, 110)); }, 0, true, false},
      {"the left button", [] { IO_MouseButtonDown(1, 7, 8); }, 0, true, true},
      {"a finger written into the window's slot table without its word",
       [] { IO_WindowTouchSlots()[0] = TouchSlot{kTouchJustPressed, 100, 110, 0, 5}; }, 0, false, false},
      {"the pending touch words", [] { IO_Pending().touch_word[3] = 1; }, 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    // A contact that came and went, then a quiet frame.
    ASSERT_TRUE(IO_OnPointerDown(9, 1, 2));
    // The contact is seen once and then lifted, and the extra frame after the release has nothing
    // to do with touch, so the write under test arrives when the poll has had no reason to look at
    // the slots.
    Frame();
    EXPECT_EQ(IO_MouseCheckDown(1, 0), 1);
    ASSERT_TRUE(IO_OnPointerUp(9, 1, 2));
    Frame();
    EXPECT_EQ(IO_MouseCheckDown(1, 0), 0);
    Frame();
    IO_OnMouseMove(7, 8);
    c.write();
    Frame();
    // The finger written into the table alone reads as not pressed although its slot says just
    // pressed: the button comes from the touch word, the position from the slot.
    EXPECT_EQ(IO_MouseCheckPressed(1, c.device), c.pressed ? 1 : 0);
    EXPECT_EQ(IO_MouseCheckDown(1, c.device), c.pressed ? 1 : 0);
    // The mouse was moved to x 7 and the contacts stand at x 100, so device 0's x tells which of
    // them drives it.
    EXPECT_EQ(S().mouse_x[0] == 7, c.mouse_drives_0);
  }
}

TEST_F(InputStateTest, AMousePressWithEveryTouchSlotTakenStillRecordsTheButton) {
  // The ids start at 1 because 0 belongs to the mouse; the loop below relies on that to show that
  // the press took no slot.
  for (int32_t id = 1; id <= kMouseDeviceCount; ++id) ASSERT_TRUE(IO_OnPointerDown(id, id, id));
  EXPECT_EQ(IO_FindFreeTouchSlot(), -1);
  IO_MouseButtonDown(1, 3, 3);
  for (int32_t i = 0; i < kMouseDeviceCount; ++i) EXPECT_NE(IO_WindowTouchSlots()[i].pointer_id, 0);
  Frame();
  EXPECT_EQ(IO_GetLastButton(), 1);
  EXPECT_EQ(IO_GetButton(), 1);
  IO_MouseButtonUp(1, 3, 3);  // no slot with id 0: the slots stay
  for (int32_t i = 0; i < kMouseDeviceCount; ++i) EXPECT_TRUE(TouchSlot_InUse(IO_WindowTouchSlots()[i]));
}

TEST_F(InputStateTest, TheGameSideTouchCopyIsTakenByTheMainLoopTurn) {
  ASSERT_TRUE(IO_OnPointerDown(3, 10, 20));
  EXPECT_FALSE(TouchSlot_InUse(IO_GameTouchSlots()[0]));
  // The window's table and the game's copy are separate: the contact stays invisible to the game
  // side until this call.
  IO_CopyTouchSlots();
  EXPECT_TRUE(TouchSlot_InUse(IO_GameTouchSlots()[0]));
  EXPECT_EQ(IO_GameTouchSlots()[0].x, 10);
  IO_Init();
  EXPECT_FALSE(TouchSlot_InUse(IO_GameTouchSlots()[0])) << "start-up clears the copy";
}

TEST_F(InputStateTest, MovementAndTheLockedCursor) {
  IO_OnMouseMove(10, 20);
  Frame();
  // The unlocked movement is the difference from the frame before: 15 - 10 = 5 and 12 - 20 = -8.
  IO_OnMouseMove(15, 12);
  Frame();
  EXPECT_EQ(S().lock_delta_x, 5);
  EXPECT_EQ(S().lock_delta_y, -8);
  EXPECT_TRUE(StateFake().warps.empty()) << "an unlocked cursor stays where it is";
  EXPECT_EQ(S().screen_mouse_x, 1000);

  StateFake().locked = true;
  IO_State().lock_skip_counter = 10;  // what changing the lock does
  // The counter holds the movement at 0 for ten frames. The eleventh measures from the centre of
  // the 640 by 480 client area: 400 - 320 = 80 and 300 - 240 = 60. The cursor is warped in the
  // skipped frames too, hence 11 warps.
  for (int32_t frame = 0; frame < 10; ++frame) {
    IO_OnMouseMove(400, 300);
    Frame();
    EXPECT_EQ(S().lock_delta_x, 0) << frame;
    EXPECT_EQ(S().lock_delta_y, 0) << frame;
  }
  IO_OnMouseMove(400, 300);
  Frame();
  EXPECT_EQ(S().lock_delta_x, 80) << "measured from the client area's centre";
  EXPECT_EQ(S().lock_delta_y, 60);
  ASSERT_EQ(StateFake().warps.size(), 11u);
  EXPECT_EQ(StateFake().warps.back(), std::make_pair(320, 240));

  StateFake().client_ok = false;
  IO_OnMouseMove(7, 9);
  Frame();
  EXPECT_EQ(S().lock_delta_x, 7) << "a failed client query gives the centre 0, 0";
  EXPECT_EQ(S().lock_delta_y, 9);
  EXPECT_EQ(StateFake().warps.back(), std::make_pair(0, 0));
}

// ---- Clearing ------------------------------------------------------------------------

TEST_F(InputStateTest, ClearingKeyboardMouseAndEverything) {
  // Leaves K, button 1, the wheel and a character in the live state, and L and button 3 only in
  // the pending one, so each clear can be checked on both sides.
  const auto fill = [] {
    IO_OnKeyDown('K', false);
    IO_OnChar('s');
    IO_MouseButtonDown(1, 0, 0);
    IO_OnWheelDown();
    Frame();
    IO_OnKeyDown('L', false);  // pending only
    IO_MouseButtonDown(3, 0, 0);
  };
  fill();
  IO_ClearKeyboard();
  EXPECT_EQ(IO_KeyDownRaw('K'), 0);
  EXPECT_EQ(IO_GetLastChar(), 0);
  EXPECT_EQ(IO_GetLastKey(), 0);
  EXPECT_EQ(IO_MouseCheckDown(1, 0), 1) << "the mouse is another clear";
  // The poll would bring L in from the pending state if the clear had emptied only the live one.
  Frame();
  EXPECT_EQ(IO_KeyDownRaw('L'), 0) << "the pending key went too";
  EXPECT_EQ(IO_GetCurrentKey(), 0);
  EXPECT_EQ(Text(), U"s") << "the keyboard string stays";

  Start();
  fill();
  IO_ClearMouse();
  EXPECT_EQ(IO_GetWheelDown(), 0);
  EXPECT_EQ(IO_GetLastButton(), 0);
  Frame();
  EXPECT_EQ(IO_MouseCheckDown(3, 0), 0);
  EXPECT_EQ(IO_KeyDownRaw('K'), 1);

  Start();
  fill();
  // Compared as a difference, because the counter may already have moved before this point.
  const uint32_t clears = IO_ClearCount();
  IO_Clear();
  EXPECT_EQ(IO_ClearCount(), clears + 1);
  Frame();
  // The full clear empties the text as well, which the keyboard clear above left alone.
  EXPECT_EQ(Text(), U"");
  EXPECT_EQ(IO_KeyDownRaw('L'), 0);
  EXPECT_EQ(IO_MouseCheckDown(3, 0), 0);

  IO_OnKeyDown('M', false);
  IO_MouseButtonDown(2, 0, 0);
  Frame();
  IO_ClearKey('M');
  IO_ClearMouseButton(2);
  IO_ClearKey(999);  // nothing
  IO_ClearMouseButton(9);
  // The single clears are followed by a frame, so that M or button 2 left in the pending state
  // would come back and be noticed.
  Frame();
  EXPECT_EQ(IO_KeyDownRaw('M'), 0) << "live and pending";
  EXPECT_EQ(IO_MouseCheckDown(2, 0), 0);
}

TEST_F(InputStateTest, ClearingTheMouseLetsTheLeftButtonsTouchSlotGo) {
  IO_MouseButtonDown(1, 4, 4);
  Frame();
  ASSERT_EQ(IO_MouseCheckDown(1, 0), 1);
  IO_ClearMouse();  // focus loss, a room start, a dialog
  Frame();
  EXPECT_EQ(IO_MouseCheckDown(1, 0), 0) << "not held through the slot";
  EXPECT_EQ(IO_MouseCheckReleased(1, 0), 0) << "and no release to report";
  EXPECT_EQ(IO_FindMouseTouchSlot(), -1);
  // The slot is already gone, but the late release is still recorded as an edge and must not bring
  // the button back down.
  IO_MouseButtonUp(1, 4, 4);  // the button's own release later
  Frame();
  EXPECT_EQ(IO_MouseCheckReleased(1, 0), 1);
  EXPECT_EQ(IO_MouseCheckDown(1, 0), 0);
}

TEST_F(InputStateTest, ClearKeyboardClearsTheAnyKeyFlags) {
  // The flags are set directly in the live state and read back without a frame, so the clear
  // itself has to reset them.
  IO_State().any_key_down = IO_State().any_key_pressed = IO_State().any_key_released = 1;
  IO_ClearKeyboard();
  EXPECT_EQ(S().any_key_down + S().any_key_pressed + S().any_key_released, 0);
}

}  // namespace
