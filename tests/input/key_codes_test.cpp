// The scancode-to-virtual-key table, and the window's input path driven by
// a fake event source: neutral input events through the window system's
// translation into window messages, the window procedure and the frame's
// input update.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <vector>

#include "gfx/window_test_support.h"
#include "input/input_state.h"
#include "input/key_codes.h"
#include "pal/input_translate.h"

namespace {

using pal::InputEvent;

// The expected values are Windows virtual-key numbers, in which letters and digits equal their
// ASCII codes: SDL_SCANCODE_A must give 0x41. Scancodes without a key, negative ones and ones past
// the end give 0.
TEST(KeyCodeTable, ScancodesGiveTheirVirtualKeys) {
  struct Case {
    int32_t scancode;
    uint32_t vk;
  };
  // SDL orders its scancodes differently, so the ends of each run are listed. The digit 0 follows
  // 9 in SDL but precedes 1 here, and F13 does not follow F12 in SDL although 0x7C follows 0x7B.
  // Keypad Enter shares 0x0D with Return, while the keypad digits have codes of their own.
  const Case cases[] = {
      {SDL_SCANCODE_A, 'A'},           {SDL_SCANCODE_Z, 'Z'},
      {SDL_SCANCODE_1, '1'},           {SDL_SCANCODE_9, '9'},
      {SDL_SCANCODE_0, '0'},           {SDL_SCANCODE_RETURN, 0x0D},
      {SDL_SCANCODE_KP_ENTER, 0x0D},   {SDL_SCANCODE_ESCAPE, 0x1B},
      {SDL_SCANCODE_BACKSPACE, 0x08},  {SDL_SCANCODE_TAB, 0x09},
      {SDL_SCANCODE_SPACE, 0x20},      {SDL_SCANCODE_LEFT, 0x25},
      {SDL_SCANCODE_UP, 0x26},         {SDL_SCANCODE_RIGHT, 0x27},
      {SDL_SCANCODE_DOWN, 0x28},       {SDL_SCANCODE_F1, 0x70},
      {SDL_SCANCODE_F12, 0x7B},        {SDL_SCANCODE_F13, 0x7C},
      {SDL_SCANCODE_F24, 0x87},        {SDL_SCANCODE_KP_0, 0x60},
      {SDL_SCANCODE_KP_1, 0x61},       {SDL_SCANCODE_KP_9, 0x69},
      {SDL_SCANCODE_KP_PERIOD, 0x6E},  {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
      {SDL_SCANCODE_KP_DIVIDE, 0x6F},  {SDL_SCANCODE_KP_MINUS, 0x6D},
      {SDL_SCANCODE_KP_PLUS, 0x6B},    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90},
      {SDL_SCANCODE_CAPSLOCK, 0x14},   {SDL_SCANCODE_SCROLLLOCK, 0x91},
      {SDL_SCANCODE_PAUSE, 0x13},      {SDL_SCANCODE_PRINTSCREEN, 0x2C},
      {SDL_SCANCODE_INSERT, 0x2D},     {SDL_SCANCODE_DELETE, 0x2E},
      {SDL_SCANCODE_HOME, 0x24},       {SDL_SCANCODE_END, 0x23},
      {SDL_SCANCODE_PAGEUP, 0x21},     {SDL_SCANCODE_PAGEDOWN, 0x22},
      {SDL_SCANCODE_MINUS, 0xBD},      {SDL_SCANCODE_EQUALS, 0xBB},
      {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
      {SDL_SCANCODE_BACKSLASH, 0xDC},  {SDL_SCANCODE_SEMICOLON, 0xBA},
      {SDL_SCANCODE_APOSTROPHE, 0xDE}, {SDL_SCANCODE_GRAVE, 0xC0},
      {SDL_SCANCODE_COMMA, 0xBC},      {SDL_SCANCODE_PERIOD, 0xBE},
      {SDL_SCANCODE_SLASH, 0xBF},      {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
      {SDL_SCANCODE_APPLICATION, 0x5D},
      // Both sides give the generic shift, control and alt codes.
      {SDL_SCANCODE_LSHIFT, 16},       {SDL_SCANCODE_RSHIFT, 16},
      {SDL_SCANCODE_LCTRL, 17},        {SDL_SCANCODE_RCTRL, 17},
      {SDL_SCANCODE_LALT, 18},         {SDL_SCANCODE_RALT, 18},
      {SDL_SCANCODE_LGUI, 0x5B},       {SDL_SCANCODE_RGUI, 0x5C},
      {SDL_SCANCODE_MUTE, 0xAD},       {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
      {SDL_SCANCODE_VOLUMEUP, 0xAF},   {SDL_SCANCODE_AUDIONEXT, 0xB0},
      {SDL_SCANCODE_AUDIOPREV, 0xB1},  {SDL_SCANCODE_AUDIOSTOP, 0xB2},
      {SDL_SCANCODE_AUDIOPLAY, 0xB3},  {SDL_SCANCODE_MAIL, 0xB4},
      {SDL_SCANCODE_AC_BACK, 0xA6},    {SDL_SCANCODE_AC_FORWARD, 0xA7},
      {SDL_SCANCODE_AC_REFRESH, 0xA8}, {SDL_SCANCODE_AC_STOP, 0xA9},
      {SDL_SCANCODE_AC_SEARCH, 0xAA},  {SDL_SCANCODE_AC_BOOKMARKS, 0xAB},
      {SDL_SCANCODE_AC_HOME, 0xAC},    {SDL_SCANCODE_SLEEP, 0x5F},
      {SDL_SCANCODE_CLEAR, 0x0C},      {SDL_SCANCODE_HELP, 0x2F},
      {SDL_SCANCODE_SELECT, 0x29},     {SDL_SCANCODE_EXECUTE, 0x2B},
      {SDL_SCANCODE_LANG1, 0x15},      {SDL_SCANCODE_LANG2, 0x19},
      // No key: 0.
      {SDL_SCANCODE_UNKNOWN, 0},       {SDL_SCANCODE_KP_EQUALS, 0},
      {-1, 0},                         {SDL_NUM_SCANCODES, 0},
      {100000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyCodes_VirtualKeyOfScancode(c.scancode), c.vk) << "scancode " << c.scancode;
  }
  // Every code the table gives is a key code of the game.
  for (int32_t sc = 0; sc < SDL_NUM_SCANCODES; ++sc) EXPECT_LE(KeyCodes_VirtualKeyOfScancode(sc), 255u);
}

// Both shift keys translate to 16, so the side has to be read from bits 16 to 23 of lparam, where
// a Windows key message keeps its scancode.
TEST(KeyCodeTable, TheShiftSideComesFromTheMessagesScancodeByte) {
  struct Case {
    uint64_t lparam;
    int32_t side;
  };
  // SDL_SCANCODE_RSHIFT is 229, or 0xE5, so its row is 0xE50001: the scancode byte above a repeat
  // count of 1. A byte that names neither shift, here 0, falls back to the left side.
  const Case cases[] = {
      {uint64_t{SDL_SCANCODE_LSHIFT & 0xFF} << 16 | 1, kVkLShift},
      {uint64_t{SDL_SCANCODE_RSHIFT & 0xFF} << 16 | 1, kVkRShift},
      {uint64_t{0x2A} << 16, kVkLShift},  // the PC keyboard's own numbers
      {uint64_t{0x36} << 16, kVkRShift},
      {0, kVkLShift},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyCodes_ShiftSideOfMessage(c.lparam), c.side) << c.lparam;
}

// ---- The window's input path through a fake event source ----------------------------

class FakeEventSourceTest : public window_test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    Create();
    Start();
  }
  // Start-up and the first frame (its poll takes the live state).
  static void Start() {
    IO_Init();
    IO_UpdateFrame();
  }
  void TearDown() override {
    // The input state is reset while the window fixture still stands, the reverse of the order in
    // SetUp.
    IO_Reset();
    WindowFixture::TearDown();
  }
  // Translates the events into window messages for the window procedure,
  // then runs the frame's input update.
  void Feed(const std::vector<InputEvent>& events) {
    // All events of one call fall into the same frame, since the input update runs once after the
    // loop. A test that wants a press and its release in separate frames needs two calls.
    for (const InputEvent& e : events) {
      pal::TranslateInputEvent(e, windows.ClientRect(), [](uint32_t m, pal::win::WParam w, pal::win::LParam l) {
        Window_WndProc(m, w, l);
      });
    }
    IO_UpdateFrame();
  }
  // The alt flag is the modifier state sent along with the key and is not worked out from the
  // scancode, so a test that presses an Alt key has to set it too.
  static InputEvent Key(int32_t scancode, bool down, bool repeat = false, bool alt = false) {
    InputEvent e;
    e.kind = down ? InputEvent::kKeyDown : InputEvent::kKeyUp;
    e.scancode = scancode;
    e.repeat = repeat;
    e.alt = alt;
    return e;
  }
  static InputEvent Text(const char* text) {
    InputEvent e;
    e.kind = InputEvent::kText;
    e.text = text;
    return e;
  }
  static InputEvent Button(int32_t button, bool down, int32_t x = 0, int32_t y = 0) {
    InputEvent e;
    e.kind = down ? InputEvent::kButtonDown : InputEvent::kButtonUp;
    e.button = button;
    e.x = x;
    e.y = y;
    return e;
  }
  static InputEvent Move(int32_t x, int32_t y) {
    InputEvent e;
    e.kind = InputEvent::kMouseMove;
    e.x = x;
    e.y = y;
    return e;
  }
};

// A modifier press must set two codes at once, for example 16 and 160 for the left shift, and
// leave the opposite side's code alone.
TEST_F(FakeEventSourceTest, ModifierKeysGiveTheGenericAndTheSideCodes) {
  struct Case {
    const char* name;
    int32_t scancode;
    bool alt;
    int32_t generic, side, other_side;
  };
  const Case cases[] = {
      {"left shift", SDL_SCANCODE_LSHIFT, false, 16, 160, 161},
      {"right shift", SDL_SCANCODE_RSHIFT, false, 16, 161, 160},
      {"left control", SDL_SCANCODE_LCTRL, false, 17, 162, 163},
      {"right control", SDL_SCANCODE_RCTRL, false, 17, 163, 162},
      {"left alt", SDL_SCANCODE_LALT, true, 18, 164, 165},
      {"right alt", SDL_SCANCODE_RALT, true, 18, 165, 164},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Feed({Key(c.scancode, true, false, c.alt)});
    EXPECT_EQ(IO_KeyDownRaw(c.generic), 1);
    EXPECT_EQ(IO_KeyPressedRaw(c.generic), 1);
    EXPECT_EQ(IO_KeyDownRaw(c.side), 1);
    EXPECT_EQ(IO_KeyDownRaw(c.other_side), 0);
    Feed({Key(c.scancode, false, false, c.alt)});
    EXPECT_EQ(IO_KeyDownRaw(c.generic), 0);
    EXPECT_EQ(IO_KeyReleasedRaw(c.generic), 1);
    EXPECT_EQ(IO_KeyDownRaw(c.side), 0);
    EXPECT_EQ(IO_KeyReleasedRaw(c.side), 1);
  }
}

TEST_F(FakeEventSourceTest, ARepeatIsNoNewPress) {
  Feed({Key(SDL_SCANCODE_SPACE, true)});
  EXPECT_EQ(IO_KeyPressedRaw(' '), 1);
  // Both repeats arrive in one frame while the key is still held. The pressed flag has to fall
  // back to 0, yet the key stays down and stays the current key.
  Feed({Key(SDL_SCANCODE_SPACE, true, true), Key(SDL_SCANCODE_SPACE, true, true)});
  EXPECT_EQ(IO_KeyPressedRaw(' '), 0);
  EXPECT_EQ(IO_KeyDownRaw(' '), 1);
  EXPECT_EQ(IO_GetCurrentKey(), ' ');
}

TEST_F(FakeEventSourceTest, TextAndTheCharactersTextInputDoesNotGive) {
  // In order: the first text gives two characters, the A key by itself adds nothing, the second
  // text adds an a, Backspace removes it, and the last text adds the euro sign and an exclamation
  // mark. Had the A key added a character too, one a would be left.
  Feed({Text("h\xC3\xA9"), Key(SDL_SCANCODE_A, true), Text("a"), Key(SDL_SCANCODE_BACKSPACE, true),
        Text("\xE2\x82\xAC!")});
  EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9\xE2\x82\xAC!");
  EXPECT_EQ(IO_GetLastChar(), '!');
  struct Case {
    int32_t scancode;
    int32_t ch;
  };
  // Text events do not carry these characters, so the key press has to produce them.
  for (const Case& c : {Case{SDL_SCANCODE_RETURN, 13}, Case{SDL_SCANCODE_TAB, 9}, Case{SDL_SCANCODE_ESCAPE, 27},
                        Case{SDL_SCANCODE_BACKSPACE, 8}, Case{SDL_SCANCODE_KP_ENTER, 13}}) {
    Feed({Key(c.scancode, true)});
    EXPECT_EQ(IO_GetLastChar(), c.ch) << c.scancode;
  }
  Feed({Text("x"), Key(SDL_SCANCODE_RETURN, true, false, true)});
  EXPECT_EQ(IO_GetLastChar(), 'x') << "Alt+Return gives no character";
  // 0xC3 opens a two-byte sequence, but the parenthesis, 0x28, is no continuation byte, so it has
  // to be taken as a character in its own right.
  Feed({Text("\xC3(")});
  EXPECT_EQ(IO_GetLastChar(), '(') << "a broken sequence does not swallow the next character";
}

TEST_F(FakeEventSourceTest, MouseButtonsWheelAndCapture) {
  // Buttons 2 and 3 trade places between SDL, where 2 is the middle one, and the IO functions,
  // where 2 is the right one.
  struct Case {
    int32_t sdl_button;
    int32_t button;
  };
  // The window system's numbering: 1 left, 2 middle, 3 right, 4 and 5 extra.
  const Case cases[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sdl_button);
    Feed({Move(30, 40), Button(c.sdl_button, true, 30, 40)});
    EXPECT_EQ(IO_MouseCheckPressed(c.button, 0), 1);
    EXPECT_EQ(IO_GetLastButton(), c.button);
    // Capture keeps mouse messages coming when the pointer leaves the window, so a release outside
    // is still seen. It ends with the release below, as no other button is held.
    EXPECT_TRUE(windows.HasCapture()) << "capture on the first press";
    Feed({Button(c.sdl_button, false, 30, 40)});
    EXPECT_EQ(IO_MouseCheckReleased(c.button, 0), 1);
    EXPECT_FALSE(windows.HasCapture());
  }
  EXPECT_EQ(IO_State().mouse_x[0], 30);
  EXPECT_EQ(IO_State().window_mouse_y, 40);
  InputEvent wheel;
  wheel.kind = InputEvent::kWheel;
  // The wheel getters report a direction and not a distance: a movement of 2 still gives 1. The
  // downward step in the next frame finds wheel-up back at 0.
  wheel.wheel = 2;
  Feed({wheel});
  EXPECT_EQ(IO_GetWheelUp(), 1);
  wheel.wheel = -1;
  Feed({wheel});
  EXPECT_EQ(IO_GetWheelDown(), 1);
  EXPECT_EQ(IO_GetWheelUp(), 0);
}

TEST_F(FakeEventSourceTest, FingersArePointersWithNonZeroIds) {
  struct Case {
    int64_t finger;
    int32_t id;
  };
  // The ids stay within 1 and 0xFFFF. Finger 0xFFFE gives the highest one and 0xFFFF wraps round
  // to 1, so two distant finger numbers can share an id.
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{0xFFFE, 0xFFFF}, Case{0xFFFF, 1}, Case{-1, 1}}) {
    EXPECT_EQ(pal::InputEvent_PointerId(c.finger), c.id) << c.finger;
  }
  InputEvent down;
  down.kind = InputEvent::kFingerDown;
  down.finger = 0;
  // Finger positions are fractions of the client area, here 640 by 480: 0.5 of the width is 320
  // and 0.25 of the height is 120, as expected below.
  down.fx = 0.5f;
  down.fy = 0.25f;
  Feed({down});
  const TouchSlot& slot = IO_WindowTouchSlots()[0];
  EXPECT_TRUE(TouchSlot_InUse(slot));
  EXPECT_EQ(slot.pointer_id, 1);
  EXPECT_EQ(IO_FindMouseTouchSlot(), -1) << "a finger is not the mouse";
  EXPECT_EQ(slot.x, 320);
  EXPECT_EQ(slot.y, 120);
  // The finger also acts as the left button of device 0, so code that asks for the mouse sees the
  // touch.
  EXPECT_EQ(IO_MouseCheckPressed(1, 0), 1);
  InputEvent up = down;
  up.kind = InputEvent::kFingerUp;
  Feed({up});
  EXPECT_FALSE(TouchSlot_InUse(IO_WindowTouchSlots()[0]));
  EXPECT_EQ(IO_WindowTouchSlots()[0].pointer_id, -1);
  // Slot 0 free again: the mouse drives device 0 once more.
  EXPECT_EQ(IO_MouseCheckDown(1, 0), 0);
}

TEST_F(FakeEventSourceTest, FocusLossClearsKeyboardThenMouse) {
  Feed({Key(SDL_SCANCODE_LSHIFT, true), Key(SDL_SCANCODE_B, true), Text("b"), Button(1, true)});
  // Asserted before the focus goes, since the zeros expected afterwards would prove nothing if the
  // key had never been down.
  ASSERT_EQ(IO_KeyDownRaw('B'), 1);
  // What the window system sends when the window loses the focus.
  Window_WndProc(pal::win::WM_ACTIVATEAPP, 0, 0);
  // No key-up or button-up is sent. The message's zero wParam means deactivation, and the checks
  // read the state after this update.
  IO_UpdateFrame();
  EXPECT_EQ(IO_KeyDownRaw('B'), 0);
  EXPECT_EQ(IO_KeyDownRaw(16), 0);
  EXPECT_EQ(IO_KeyDownRaw(160), 0) << "the side key's platform state went too";
  EXPECT_EQ(IO_GetLastChar(), 0);
  EXPECT_EQ(IO_GetButton(), 0);
  EXPECT_STREQ(IO_GetKeyboardString(), "b") << "the typed text stays";
}

TEST_F(FakeEventSourceTest, TheLockedCursorIsWarpedToTheClientCentre) {
  // The changed table is a copy of the current one, so the hooks other than cursor_locked stay as
  // they were.
  InputPlatform platform = IO_Platform();
  const InputPlatform saved = platform;
  platform.cursor_locked = [] { return true; };
  IO_SetPlatform(platform);
  Feed({Move(400, 300)});
  // The movement is measured from the centre, (320, 240), to which the first frame returned the
  // cursor: 330 - 320 and 250 - 240 give 10 each. Measured from the previous position, (400, 300),
  // it would be -70 and -50.
  Feed({Move(330, 250)});
  IO_SetPlatform(saved);
  EXPECT_EQ(IO_State().lock_delta_x, 10);
  EXPECT_EQ(IO_State().lock_delta_y, 10);
  const pal::WindowRect client = windows.ClientRect();
  int32_t x = 0, y = 0;
  windows.CursorPosition(&x, &y);
  EXPECT_EQ(x, client.left + 320);
  EXPECT_EQ(y, client.top + 240);
}

TEST_F(FakeEventSourceTest, ADeviceChangeReachesTheWindow) {
  InputEvent change;
  change.kind = InputEvent::kDeviceChange;
  // The count is taken first so that a message recorded during set-up cannot satisfy the check.
  // The assertion also guards back(), which needs a non-empty list.
  const size_t before = windows.Defaulted().size();
  Feed({change});
  ASSERT_GT(windows.Defaulted().size(), before);
  EXPECT_EQ(windows.Defaulted().back().message, pal::win::WM_DEVICECHANGE);
}

}  // namespace
