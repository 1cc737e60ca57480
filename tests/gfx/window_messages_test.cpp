// The window procedure fed synthetic messages through the null window's
// scripted queue.
#include <cstdint>
#include <functional>
#include <vector>

#include "window_test_support.h"

namespace {

using namespace pal::win;
using window_test::Output;

// Messages reach the window procedure in two ways. Most tests queue them with Deliver, which
// posts, pumps and then runs one input frame, and afterwards look at the live input, the game
// window's state, the shared block or the graphics device. Tests that care about the return value
// call Window_WndProc directly, where input is only pending because no frame has run. Each entry
// here describes one message, and its thread flag picks the thread queue instead of the window's.
// What a message posts in turn, such as the quit after a close, needs another pump.
struct Msg {
  uint32_t message;
  WParam wparam;
  LParam lparam;
  bool thread = false;  // a thread message (what a forwarding window posts)
};

class WindowMessagesTest : public window_test::WindowFixture {
 protected:
  // The window is created here, so every test starts with one open. The output callback gathers
  // the console text that the close tests search for the game's end line.
  void SetUp() override {
    WindowFixture::SetUp();
    Create();
    Console_SetOutputCallback(window_test::Collect);
  }

 public:
  // Posts the messages to the window, pumps them and runs the frame's input
  // update, so the live state shows them.
  void Deliver(const std::vector<Msg>& messages) {
    // The whole batch falls into a single input frame, so a key pressed and released in one call
    // shows as released but not down.
    for (const Msg& m : messages) {
      if (m.thread) {
        windows.PostThreadMessage(m.message, m.wparam, m.lparam);
      } else {
        windows.Post(m.message, m.wparam, m.lparam);
      }
    }
    windows.PumpPending();
    IO_UpdateFrame();
  }
  // Public, like Deliver, because the table's checks go through a WindowMessagesTest pointer, and
  // a test class derived from it could not reach protected members that way.
  const InputState& Live() { return IO_State(); }
};

// One row of the event table: the messages are delivered as one batch to a fresh window, and the
// check then runs on the resulting state.
struct Case {
  const char* name;
  std::vector<Msg> messages;
  std::function<void(WindowMessagesTest*)> check;
};

TEST_F(WindowMessagesTest, SyntheticEventTable) {
  const int32_t kA = 'A';
  const std::vector<Case> cases = {
      {"key press sets pressed and down",
       {{WM_KEYDOWN, 'A', 0}},
       [&](WindowMessagesTest* t) {
         EXPECT_TRUE(t->Live().key_down[kA]);
         EXPECT_TRUE(t->Live().key_pressed[kA]);
         EXPECT_EQ(t->Live().current_key, kA);
         EXPECT_EQ(t->Live().last_key, kA);
       }},
      {"an auto-repeat of a released key is not a press",
       {{WM_KEYDOWN, 'A', kKeyWasDownBit}},
       [&](WindowMessagesTest* t) {
         // The was-down bit marks a repeat, so the key counts as held although this window never
         // saw it go down, but no new press is reported.
         EXPECT_TRUE(t->Live().key_down[kA]);
         EXPECT_FALSE(t->Live().key_pressed[kA]);
       }},
      {"a posted key press honours its repeat flag",
       {{kMsgKeyDown, 'B', 1, true}, {kMsgKeyDown, 'C', 0, true}},
       [&](WindowMessagesTest* t) {
         // For the posted form the third value is the repeat flag itself: 1 for B suppresses the
         // press, 0 for C lets it through.
         EXPECT_FALSE(t->Live().key_pressed[static_cast<unsigned char>('B')]);
         EXPECT_TRUE(t->Live().key_pressed[static_cast<unsigned char>('C')]);
       }},
      {"right Alt is reported as Alt and right Alt",
       {{WM_SYSKEYDOWN, VK_MENU, kKeyExtendedBit | kKeyAltBit}},
       [&](WindowMessagesTest* t) {
         // The message carries the general key code; the extended bit is what selects the
         // right-hand key. Both the general and the sided entry are set, and the left one must
         // stay clear.
         EXPECT_TRUE(t->Live().key_down[VK_MENU]);
         EXPECT_TRUE(t->Live().key_down[VK_RMENU]);
         EXPECT_FALSE(t->Live().key_down[VK_LMENU]);
       }},
      {"left Control down and up twice over",
       {{WM_KEYDOWN, VK_CONTROL, 0}, {WM_KEYUP, VK_CONTROL, kKeyReleaseBit}},
       [&](WindowMessagesTest* t) {
         // Without the extended bit Control is the left key. The release has to clear both
         // entries, or the sided key would stay held.
         EXPECT_TRUE(t->Live().key_released[VK_CONTROL]);
         EXPECT_TRUE(t->Live().key_released[VK_LCONTROL]);
         EXPECT_FALSE(t->Live().key_down[VK_LCONTROL]);
         EXPECT_FALSE(t->Live().key_released[VK_RCONTROL]);
       }},
      {"releasing the current key falls back to a held previous key",
       {{WM_KEYDOWN, 'A', 0}, {WM_KEYDOWN, 'B', 0}, {WM_KEYUP, 'B', 0}},
       [&](WindowMessagesTest* t) { EXPECT_EQ(t->Live().current_key, kA); }},
      {"releasing the current key after its previous one was released",
       {{WM_KEYDOWN, 'A', 0}, {WM_KEYDOWN, 'B', 0}, {WM_KEYUP, 'A', 0}, {WM_KEYUP, 'B', 0}},
       [&](WindowMessagesTest* t) { EXPECT_EQ(t->Live().current_key, 0); }},
      {"two buttons keep the capture until both are up",
       {{WM_LBUTTONDOWN, 0, MakePointParam(3, 4)},
        {WM_RBUTTONDOWN, 0, MakePointParam(3, 4)},
        {WM_LBUTTONUP, 0, MakePointParam(3, 4)}},
       [&](WindowMessagesTest* t) {
         // The capture is counted per button: two presses and one release leave a count of 1. The
         // second press must not take the capture again, so only one call is recorded.
         EXPECT_TRUE(t->windows.HasCapture());
         EXPECT_EQ(t->windows.CaptureCalls(), 1u);
         EXPECT_EQ(GameWindow_State().capture_count, 1);
         EXPECT_TRUE(t->Live().mouse_down[0][1]);
         EXPECT_TRUE(t->Live().mouse_released[0][0]);
       }},
      {"the second release ends the capture",
       {{WM_LBUTTONDOWN, 0, 0}, {WM_XBUTTONDOWN, MakeWParam(0, XBUTTON2), 0},
        {WM_LBUTTONUP, 0, 0}, {WM_XBUTTONUP, MakeWParam(0, XBUTTON2), 0}},
       [&](WindowMessagesTest* t) {
         EXPECT_FALSE(t->windows.HasCapture());
         EXPECT_EQ(GameWindow_State().capture_count, 0);
         // Index 4 is the second extra button; in the same numbering left is 0 and right is 1.
         EXPECT_TRUE(t->Live().mouse_released[0][4]);
       }},
      {"a stray release keeps the count at 0",
       {{WM_NCLBUTTONUP, 0, 0}},
       [&](WindowMessagesTest*) { EXPECT_EQ(GameWindow_State().capture_count, 0); }},
      {"the first size message is ignored",
       {{WM_SIZE, 0, MakePointParam(640, 480)}},
       [&](WindowMessagesTest*) {
         // A new window is set to ignore one size message. This message uses that up: the flag is
         // cleared and no re-fit starts.
         EXPECT_EQ(GameWindow_ResetCountdown(), 0);
         EXPECT_FALSE(GameWindow_State().ignore_size);
       }},
      {"the second size message starts the re-fit",
       {{WM_SIZE, 0, 0}, {WM_SIZE, 0, 0}},
       [&](WindowMessagesTest*) {
         EXPECT_EQ(GameWindow_ResetCountdown(), 10);
         EXPECT_TRUE(Graphics::Device().keep_position);
         // The messages carry a size of 0, so 640 x 480 can only have come from the window's own
         // client area.
         EXPECT_EQ(Graphics::Device().pending_width, 640);
         EXPECT_EQ(Graphics::Device().pending_height, 480);
       }},
      {"a size message during an interactive resize waits for its end",
       {{WM_SIZE, 0, 0}, {WM_SIZING, 0, 0}, {WM_SIZE, 0, 0}},
       [&](WindowMessagesTest*) { EXPECT_EQ(GameWindow_ResetCountdown(), 0); }},
      {"the end of an interactive resize starts the re-fit",
       {{WM_SIZING, 0, 0}, {WM_EXITSIZEMOVE, 0, 0}},
       [&](WindowMessagesTest*) {
         // No WM_SIZE is needed here: leaving the interactive resize starts the countdown by
         // itself and clears the flag that held it back.
         EXPECT_EQ(GameWindow_ResetCountdown(), 10);
         EXPECT_FALSE(GameWindow_State().in_size_move);
       }},
      {"focus loss clears keys and buttons",
       {{WM_KEYDOWN, 'A', 0}, {WM_LBUTTONDOWN, 0, 0}, {WM_CHAR, 'x', 0}, {WM_ACTIVATEAPP, 0, 0}},
       [&](WindowMessagesTest* t) {
         // The key, the button and the character all arrive in the same batch before the focus is
         // lost, so even presses not yet shown to a frame must be dropped.
         EXPECT_FALSE(t->Live().key_down[kA]);
         EXPECT_FALSE(t->Live().key_pressed[kA]);
         EXPECT_FALSE(t->Live().mouse_down[0][0]);
         EXPECT_EQ(t->Live().current_key, 0);
         EXPECT_EQ(t->Live().last_char, 0);
         EXPECT_EQ(t->Block().window_active.load(), 0);
       }},
      {"characters edit the keyboard string",
       {{WM_CHAR, 'h', 0}, {WM_CHAR, 'i', 0}, {WM_CHAR, 8, 0}, {WM_CHAR, 7, 0}},
       [&](WindowMessagesTest*) {
         // Character 8 is a backspace and takes the "i" away, while 7 is a control character and
         // adds nothing, leaving just "h".
         EXPECT_EQ(IO_State().keyboard_string_length, 1);
         EXPECT_EQ(IO_State().keyboard_string[0], static_cast<uint32_t>('h'));
       }},
      {"mouse moves take signed words",
       {{WM_MOUSEMOVE, 0, MakePointParam(-5, 300)}},
       [&](WindowMessagesTest* t) {
         // Each coordinate is a 16-bit word that must be sign-extended; read as unsigned, -5 would
         // become 65531.
         EXPECT_EQ(t->Live().mouse_x[0], -5);
         EXPECT_EQ(t->Live().mouse_y[0], 300);
         EXPECT_EQ(t->Live().window_mouse_x, -5);
       }},
      {"the wheel sets its direction flags",
       {{WM_MOUSEWHEEL, MakeWParam(0, -kWheelDelta), 0}},
       [&](WindowMessagesTest* t) {
         EXPECT_TRUE(t->Live().wheel_down[0]);
         EXPECT_FALSE(t->Live().wheel_up[0]);
       }},
      {"a device change goes on to the desktop and leaves the input alone",
       {{WM_KEYDOWN, 'A', 0}, {WM_DEVICECHANGE, 7, 0}},
       [&](WindowMessagesTest* t) {
         // An assertion rather than an expectation, since calling back() on an empty list is
         // undefined.
         ASSERT_FALSE(t->windows.Defaulted().empty());
         EXPECT_EQ(t->windows.Defaulted().back().message, WM_DEVICECHANGE);
         EXPECT_TRUE(t->Live().key_down[kA]);
       }},
      {"a key above 255 is ignored",
       {{kMsgKeyDown, 300, 0, true}, {WM_KEYDOWN, 0x1FF, 0}},
       [&](WindowMessagesTest* t) { EXPECT_EQ(t->Live().last_key, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a window that has seen no messages: the rows about sizes rely on the first
    // one being ignored, and the capture rows on a count of 0. The old window is destroyed before
    // Create makes the next, starting with the one from SetUp.
    GameWindow_Reset();
    windows.DestroyWindow();
    ResetShared();
    Create();
    Deliver(c.messages);
    c.check(this);
  }
}

TEST_F(WindowMessagesTest, ResultsOfSwallowedMessages) {
  struct ResultCase {
    const char* name;
    Msg msg;
    LResult result;
    bool defaulted;
  };
  // A zero delta returns 1, unlike a real wheel notch, which returns 0 in the table below.
  EXPECT_EQ(Window_WndProc(WM_MOUSEWHEEL, 0, 0), 1) << "a zero wheel delta";
  // The pending input is read because no frame update has run to carry it into the live state.
  EXPECT_FALSE(IO_Pending().wheel_up || IO_Pending().wheel_down) << "a zero delta changes nothing";
  const ResultCase cases[] = {
      {"a wheel notch", {WM_MOUSEWHEEL, MakeWParam(0, kWheelDelta), 0}, 0, false},
      {"Alt+Enter without the option", {WM_SYSCOMMAND, SC_KEYMENU, 13}, 0, false},
      {"another system command", {WM_SYSCOMMAND, SC_KEYMENU, 'f'}, 0, true},
      {"a key", {WM_KEYDOWN, 'Q', 0}, 0, false},
      {"background erase", {WM_ERASEBKGND, 0, 0}, 1, false},
      {"cursor in the client area", {WM_SETCURSOR, 0, HTCLIENT}, 1, false},
      {"cursor over the frame", {WM_SETCURSOR, 0, 2}, 0, true},
      {"Alt+F4", {WM_SYSKEYDOWN, VK_F4, kKeyAltBit}, 0, true},
      {"a touch release nobody holds", {WM_POINTERUP, 9, 0}, 0, true},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The result alone cannot tell the cases apart: a plain key and Alt+F4 both return 0, but only
    // the second goes on to the default handling. The list keeps growing over the rows, so its
    // length before and after is compared.
    const size_t before = windows.Defaulted().size();
    EXPECT_EQ(Window_WndProc(c.msg.message, c.msg.wparam, c.msg.lparam), c.result);
    EXPECT_EQ(windows.Defaulted().size() > before, c.defaulted);
  }
  EXPECT_EQ(Block().full_screen.load(), 0) << "Alt+Enter without the option changes nothing";
}

TEST_F(WindowMessagesTest, AltEnterWithTheOptionTogglesFullscreen) {
  GameWindow_State().alt_enter_option = true;
  EXPECT_EQ(Window_WndProc(WM_SYSCOMMAND, SC_KEYMENU, 13), 0);
  EXPECT_EQ(Block().full_screen.load(), 1);
  EXPECT_EQ(GameWindow_ResetCountdown(), 10);
  // The windowed width is saved as the switch is made.
  EXPECT_EQ(Graphics::Device().saved_width, 640);
}

TEST_F(WindowMessagesTest, CloseEndsTheGameWith254) {
  // Set first, so that finding it false at the end proves the close did it.
  Value_SetGameRunning(true);
  Deliver({{WM_CLOSE, 0, 0}});
  EXPECT_NE(Output().find("###game_end###254\n"), std::string::npos);
  EXPECT_TRUE(Value_GameRunning()) << "the quit arrives with the next pump";
  windows.PumpPending();
  EXPECT_FALSE(Value_GameRunning());
}

// Takes three pumps in all: the one in Deliver passes the key on to the default handling, the next
// handles the WM_CLOSE this leads to, and the last takes the quit.
TEST_F(WindowMessagesTest, AltF4ClosesThroughTheDesktop) {
  Value_SetGameRunning(true);
  Deliver({{WM_SYSKEYDOWN, VK_F4, kKeyAltBit}});
  windows.PumpPending();  // the WM_CLOSE the desktop sent
  windows.PumpPending();  // the quit
  EXPECT_NE(Output().find("###game_end###254\n"), std::string::npos);
  EXPECT_FALSE(Value_GameRunning());
}

TEST_F(WindowMessagesTest, MinimisedResizeHasNoPendingSize) {
  // Uses up the size message that a new window ignores, so the next one counts.
  Deliver({{WM_SIZE, 0, 0}});
  windows.SetMinimised(true);
  Deliver({{WM_SIZE, 0, 0}});
  // A minimised window has no useful client size, so -1 stands for none, yet the re-fit is still
  // started.
  EXPECT_EQ(Graphics::Device().pending_width, -1);
  EXPECT_EQ(Graphics::Device().pending_height, -1);
  EXPECT_EQ(GameWindow_ResetCountdown(), 10);
}

TEST_F(WindowMessagesTest, TouchPointersTakeSlotsAndDevices) {
  const pal::WindowRect client = windows.ClientRect();
  // Pointer messages carry screen coordinates, so the client corner is added here and comes off
  // again in the state: the first contact reads as (10, 20).
  Deliver({{WM_POINTERDOWN, 7, MakePointParam(client.left + 10, client.top + 20)},
           {WM_POINTERDOWN, 8, MakePointParam(client.left + 1, client.top + 2)}});
  // This pointer is used again after later deliveries, so it relies on the slots staying in the
  // same place and being updated there.
  const TouchSlot* touch = IO_WindowTouchSlots();
  EXPECT_EQ(touch[0].pointer_id, 7);
  EXPECT_EQ(touch[0].state, kTouchJustPressed);
  EXPECT_EQ(IO_State().mouse_x[0], 10);
  EXPECT_EQ(IO_State().mouse_y[0], 20);
  EXPECT_EQ(touch[1].pointer_id, 8);
  // Pointer 8 moves and pointer 7 lifts in the same batch. The freed slot 0 gets the id -1, and
  // pointer 8 stays in slot 1 rather than moving down, so it keeps its device.
  Deliver({{WM_POINTERUPDATE, 8, MakePointParam(client.left + 5, client.top + 5)},
           {WM_POINTERUP, 7, MakePointParam(client.left, client.top)}});
  EXPECT_EQ(touch[1].state, kTouchMoved);
  EXPECT_EQ(touch[0].state, 0);
  EXPECT_EQ(touch[0].pointer_id, -1);
  EXPECT_EQ(IO_MouseCheckDown(1, 0), 0);
  EXPECT_EQ(IO_MouseCheckDown(1, 1), 1) << "the second contact drives device 1";
  EXPECT_EQ(IO_State().mouse_x[1], 5);
  // The freed slot is the first free one again.
  Deliver({{WM_POINTERDOWN, 9, MakePointParam(client.left, client.top)}});
  EXPECT_EQ(touch[0].pointer_id, 9);
}

// The window of an engine that relaunched another keeps no input and does
// not end the game when it is closed; the same messages reach the state of
// a window that owns its input.
TEST_F(WindowMessagesTest, AWindowThatHandedOverKeepsNoInputAndDoesNotEndTheGame) {
  // The two rounds send the same messages and differ only in forward_input. With false neither
  // input nor the end line may appear; with true both must, which shows that the messages would
  // otherwise have had an effect.
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own input" : "handed over");
    // Clears what the previous round left; the frame update then carries the empty state into the
    // live one before anything is delivered.
    IO_Reset();
    IO_UpdateFrame();
    Output().clear();
    SharedVeskerBlock_Get().forward_input = own;
    Deliver({{WM_KEYDOWN, 'A', 0}, {WM_LBUTTONDOWN, 0, MakePointParam(1, 2)}, {WM_CHAR, 'z', 0}});
    EXPECT_EQ(Live().key_down[static_cast<unsigned char>('A')] != 0, own);
    EXPECT_EQ(Live().mouse_down[0][0] != 0, own);
    Deliver({{WM_CLOSE, 0, 0}});
    EXPECT_EQ(Output().find("###game_end###") != std::string::npos, own);
  }
  // Put back to true so that the setting does not carry over into other tests.
  SharedVeskerBlock_Get().forward_input = true;
}

TEST_F(WindowMessagesTest, LimitsGoIntoTheTrackingSizesWithTheBorder) {
  Block().min_width.store(100);
  Block().max_height.store(900);
  // Passed by address in the long parameter, as the system does with this message; the window
  // procedure writes its answer into it.
  MinMaxInfo info;
  Window_WndProc(WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&info));
  const pal::WindowRect border = windows.FrameBorder(false);
  // The limits are for the client area while tracking sizes cover the whole window, so the frame
  // is added: 100 + 8 + 8 = 116 wide, and 900 + 31 + 8 = 939 high. The two limits not set here
  // leave their fields at 0.
  EXPECT_EQ(info.min_track_x, 100 + border.left + border.right);
  EXPECT_EQ(info.max_track_y, 900 + border.top + border.bottom);
  EXPECT_EQ(info.min_track_y, 0);
  EXPECT_EQ(info.max_track_x, 0);
}

// Limits near the top of the integer range: the tracking sizes with the
// border stop at the range's end instead of wrapping to negative sizes.
TEST_F(WindowMessagesTest, LimitsNearTheTopOfTheRangeStopAtItsEnd) {
  // With every limit at INT32_MAX, adding even the 16 pixels of side border would overflow, so
  // each of the four sums must be held at the end of the range.
  for (auto* limit : {&Block().min_width, &Block().min_height, &Block().max_width, &Block().max_height}) {
    limit->store(INT32_MAX);
  }
  MinMaxInfo info;
  Window_WndProc(WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&info));
  EXPECT_EQ(info.min_track_x, INT32_MAX);
  EXPECT_EQ(info.min_track_y, INT32_MAX);
  EXPECT_EQ(info.max_track_x, INT32_MAX);
  EXPECT_EQ(info.max_track_y, INT32_MAX);
  // The limits live in the shared block, so they are set back to -1 rather than left at the
  // extreme.
  for (auto* limit : {&Block().min_width, &Block().min_height, &Block().max_width, &Block().max_height}) {
    limit->store(-1);
  }
}

}  // namespace
