// The window helpers on the null window system: the border switch keeps the
// client area in place, rectangle, centring, limits, colour, the mouse
// position (focus only), the mouse lock and the cursor, and the displays:
// overlap, choice and a window brought back onto the nearest display.
#include <atomic>
#include <vector>

#include "gfx/views.h"
#include "gfx/window_helpers.h"
#include "window_test_support.h"

namespace {

using window_test::WindowFixture;

// Each test creates the null system's window, calls the GR_Window or GR_Display helpers, and then
// reads the effect back from wherever it lands. That may be the window itself (its rectangles,
// description and cursor), the shared block, or the graphics device and frame state. A change that
// needs a re-fit shows up as a countdown of 10 rather than as an immediate resize. The helpers'
// own state is reset before the base fixture is torn down, so a cursor or mouse delta set in one
// test does not reach the next.
class WindowHelpersTest : public WindowFixture {
 protected:
  void TearDown() override {
    WindowHelpers_Reset();
    WindowFixture::TearDown();
  }
};

// The order of the cases matters, since each one starts from the border the previous one left. The
// window begins bordered, so showing the border is no change, hiding it is one, hiding it again is
// none, and showing it is one again.
TEST_F(WindowHelpersTest, BorderSwitchKeepsTheClientAreaOnTheScreen) {
  Create();
  GR_Window_SetPosition(300, 200);
  const pal::WindowRect before = windows.ClientRect();
  struct Case {
    bool show;
    bool countdown;  // the style changed: a re-fit is started
  } cases[] = {{true, false}, {false, true}, {false, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.show * 10 + c.countdown);
    // Cleared for each case, so that a 10 left by an earlier switch cannot pass for this one's.
    Graphics::Frame().reset_countdown = 0;
    GR_Window_SetShowBorder(c.show);
    EXPECT_EQ(GR_Window_GetShowBorder(), c.show);
    EXPECT_EQ(windows.LastDesc().borderless, !c.show);
    EXPECT_EQ(Graphics::Frame().reset_countdown, c.countdown ? 10 : 0);
    // Compared with the corner taken before the loop, not before the case, so a shift by the
    // frame's width would be caught even if it built up over several switches.
    EXPECT_EQ(windows.ClientRect().left, before.left);
    EXPECT_EQ(windows.ClientRect().top, before.top);
  }
  // Fullscreen: only the style is recorded for the return to a window.
  Block().full_screen.store(1);
  Graphics::Frame().reset_countdown = 0;
  GR_Window_SetShowBorder(false);
  EXPECT_FALSE(GR_Window_GetShowBorder());
  // The loop ended with the border shown, so the window's description still says bordered while
  // the getter already reports the new choice.
  EXPECT_FALSE(windows.LastDesc().borderless);
  EXPECT_EQ(Graphics::Frame().reset_countdown, 0);
  EXPECT_TRUE(GR_Window_GetFullscreen());
  Block().full_screen.store(0);
  Graphics::Frame().reset_countdown = 0;
}

TEST_F(WindowHelpersTest, PositionSizeRectangleAndCentre) {
  Create();
  GR_Window_SetRectangle(100, 50, 800, 600);
  EXPECT_EQ(GR_Window_GetX(), 100);
  EXPECT_EQ(GR_Window_GetY(), 50);
  // The size is looked for in the device's pending width, because the helper hands it to the
  // re-fit; the position is read from the window at once.
  EXPECT_EQ(Graphics::Device().pending_width, 800);
  EXPECT_TRUE(Graphics::Device().keep_position);
  // The whole window (frame 8 left and right, 31 top, 8 bottom) is centred
  // on the 1920 x 1080 display.
  GR_Window_Centre();
  // The expected corner is worked out from the window's actual outer size. A 640 x 480 client, for
  // example, has an outer size of 656 x 519, which gives left 632 and top 280 (561 / 2,
  // truncated).
  const pal::WindowRect outer = windows.OuterRect();
  EXPECT_EQ(outer.left, (1920 - outer.Width()) / 2);
  EXPECT_EQ(outer.top, (1080 - outer.Height()) / 2);
  // Not while fullscreen.
  Block().full_screen.store(1);
  GR_Window_SetPosition(0, 0);
  GR_Window_Centre();
  EXPECT_EQ(windows.OuterRect().left, outer.left);
  Block().full_screen.store(0);
  Graphics::Frame().reset_countdown = 0;
}

TEST_F(WindowHelpersTest, LimitsColourAndCaption) {
  Create();
  // Pairs each setter with the shared block field it must write, through a pointer to member, so
  // one loop serves all four.
  struct Case {
    void (*set)(int32_t);
    std::atomic<int32_t> SharedVeskerBlockData::*field;
  } cases[] = {
      {GR_Window_SetMinWidth, &SharedVeskerBlockData::min_width},
      {GR_Window_SetMaxWidth, &SharedVeskerBlockData::max_width},
      {GR_Window_SetMinHeight, &SharedVeskerBlockData::min_height},
      {GR_Window_SetMaxHeight, &SharedVeskerBlockData::max_height},
  };
  int32_t value = 100;
  for (const Case& c : cases) {
    // The value rises with each case (101 to 104), so a setter that wrote another limit's field
    // would not match.
    c.set(++value);
    EXPECT_EQ((Block().*c.field).load(), value);
  }
  GR_Window_SetColour(0x12345678u);
  // Only the low 24 bits are kept; the top byte 0x12 is dropped.
  EXPECT_EQ(GR_Window_GetColour(), 0x345678);
  GR_Window_SetCaption("Hello");
  EXPECT_EQ(GR_Window_GetCaption(), "Hello");
}

TEST_F(WindowHelpersTest, MousePositionNeedsTheFocus) {
  Create();
  GR_Window_SetPosition(200, 100);
  // The position is relative to the client area, whose corner is at (200, 100), so the pointer
  // lands at (210, 120) on the screen.
  GR_Window_SetMousePosition(10, 20);
  int32_t x = 0, y = 0;
  windows.CursorPosition(&x, &y);
  EXPECT_EQ(x, 210);
  EXPECT_EQ(y, 120);
  // Without the focus the call must leave the pointer where it was; had it been obeyed, x would
  // now be 201.
  Block().window_active.store(0);
  GR_Window_SetMousePosition(1, 1);
  windows.CursorPosition(&x, &y);
  EXPECT_EQ(x, 210);
  Block().window_active.store(1);
}

// A client position past the ends of the integer range puts the pointer at
// the range's end rather than wrapping it round to the other side.
TEST_F(WindowHelpersTest, MousePositionsPastTheIntegerRangeStopAtItsEnds) {
  Create();
  struct Case {
    const char* name;
    int32_t left, top, x, y;
    int32_t want_x, want_y;
  };
  // The first two rows add up to values beyond the range in both coordinates, such as 100 +
  // INT32_MAX - 50. The "just inside" row lands exactly on the ends, -300 + INT32_MIN + 300 and
  // 100 + INT32_MAX - 100, so it needs no clamping.
  const Case cases[] = {
      {"past the top", 200, 100, INT32_MAX, INT32_MAX - 50, INT32_MAX, INT32_MAX},
      {"past the bottom", -300, -400, INT32_MIN, INT32_MIN + 100, INT32_MIN, INT32_MIN},
      {"just inside", -300, 100, INT32_MIN + 300, INT32_MAX - 100, INT32_MIN, INT32_MAX},
      {"in range", 200, 100, -5, 7, 195, 107},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GR_Window_SetPosition(c.left, c.top);
    GR_Window_SetMousePosition(c.x, c.y);
    int32_t x = 0, y = 0;
    windows.CursorPosition(&x, &y);
    EXPECT_EQ(x, c.want_x);
    EXPECT_EQ(y, c.want_y);
  }
}

TEST_F(WindowHelpersTest, MouseLockHidesTheCursorAndUnlockRestoresIt) {
  Create();
  GR_Window_SetCursor(-3);
  const int32_t shown = windows.CursorSlot();
  GR_Window_SetMouseLocked(true);
  EXPECT_TRUE(GR_Window_GetMouseLocked());
  EXPECT_EQ(GR_Window_MouseLockCountdown(), 10);
  EXPECT_EQ(windows.CursorSlot(), -1) << "no cursor while locked";
  // The chosen cursor is remembered apart from the one the window shows, which is what lets the
  // unlock bring it back.
  EXPECT_EQ(GR_Window_GetCursor(), -3);
  GR_Window_SetCursor(-4);
  EXPECT_EQ(windows.CursorSlot(), -1);
  // Chosen again while still locked, so that the slot after the unlock can be compared with the
  // one noted at the start.
  GR_Window_SetCursor(-3);
  GR_Window_SetMouseLocked(false);
  EXPECT_EQ(windows.CursorSlot(), shown);
  GR_Window_SetMouseDeltas(4, -2);
  EXPECT_EQ(GR_Window_GetMouseDeltaX(), 4);
  EXPECT_EQ(GR_Window_GetMouseDeltaY(), -2);
}

TEST_F(WindowHelpersTest, DisplaysAreEnumeratedAndChosen) {
  windows.SetDisplays({{{0, 0, 1920, 1080}, 60, true}, {{1920, 0, 3200, 1024}, 75, false}});
  Create();
  // The rectangle runs from 1800 to 2400 and crosses the shared edge at 1920, so each display's
  // visible part is its own intersection with it: 120 pixels wide on the first and 480 on the
  // second.
  const std::vector<DisplayRecord> list = GR_Display_Enumerate(1800, 100, 2400, 500);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_DOUBLE_EQ(list[0].visible_left, 1800);
  EXPECT_DOUBLE_EQ(list[0].visible_right, 1920);
  EXPECT_DOUBLE_EQ(list[1].visible_left, 1920);
  EXPECT_DOUBLE_EQ(list[1].right, 3200);
  const std::vector<DisplayRecord> away = GR_Display_Enumerate(4000, 2000, 4100, 2100);
  EXPECT_DOUBLE_EQ(away[0].visible_right, 0) << "untouched displays have an empty visible part";
  // The larger overlap wins and a tie goes to the lower index: 1820 to 2020 puts 100 columns on
  // each display. With no overlap the answer is -1 unless the nearest is asked for. The window at
  // (3300, 1100) is 100 by 76 away from the second display's corner (3200, 1024), much closer than
  // the first.
  struct Case {
    const char* what;
    int32_t x, y, w, h;
    bool nearest;
    int32_t want;
  } cases[] = {
      {"mostly on the second", 1800, 100, 600, 400, false, 1},
      {"mostly on the first", 1500, 100, 600, 400, false, 0},
      {"an equal overlap: the first", 1820, 0, 200, 100, false, 0},
      {"on none", 4000, 0, 100, 100, false, -1},
      {"nearest by closest points", 3300, 1100, 100, 100, true, 1},
      {"nearest below the first", 100, 1200, 100, 100, true, 0},
      {"nearest left of the first", -500, 500, 100, 100, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Enumerated afresh for each case, because the visible parts in the records belong to one
    // particular rectangle.
    const std::vector<DisplayRecord> records = GR_Display_Enumerate(c.x, c.y, c.x + c.w, c.y + c.h);
    EXPECT_EQ(GR_Display_Choose(c.x, c.y, c.w, c.h, records, c.nearest), c.want);
  }
}

TEST_F(WindowHelpersTest, AWindowOffEveryDisplayIsBroughtBackFlush) {
  windows.SetDisplays({{{0, 0, 1920, 1080}, 60, true}, {{1920, 0, 3200, 1024}, 75, false}});
  Create();
  // The client area is 640 x 480. Only the axis that is off the display is moved, and just far
  // enough for the edges to meet: x 4000 becomes 2560 while y stays 100.
  struct Case {
    int32_t x, y;
    int32_t want_x, want_y;
  } cases[] = {
      {4000, 100, 3200 - 640, 100},  // right of the second display
      {-900, 200, 0, 200},           // left of the first
      {500, 2000, 500, 1080 - 480},  // below the first
      {300, 100, 300, 100},          // on a display: stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // Placed through the window system directly, so the window really is off the displays when the
    // helper is called.
    windows.SetClientPosition(c.x, c.y);
    GR_Window_KeepOnDisplay();
    EXPECT_EQ(windows.ClientRect().left, c.want_x);
    EXPECT_EQ(windows.ClientRect().top, c.want_y);
  }
}

}  // namespace
