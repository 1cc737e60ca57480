// The display and window built-ins through their family's rows, on the null
// window system (and one case in a real window under a private X server):
// the display's size and refresh rate, the fixed rows, the timing options,
// the back-buffer reset, fullscreen and the re-fit countdown, the window's
// size, place, border, caption, colour and limits, the pointer on the screen
// and in the window, the mouse lock, the views' mouse and the displays'
// visible parts.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/timing.h"
#include "services/frame_timing.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/views.h"
#include "gfx/window_helpers.h"
#include "gfx/window_test_support.h"
#include "input/input_state.h"
#include "sprite/graphic_functions.h"
#include "support/child_checks.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "support/value_makers.h"
#include "support/xvfb_server.h"
#include "value/ref_array.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"
#include "value/value_links.h"
#include "world/room.h"

// The application surface's size (kept by the surfaces).
extern int32_t GR_ApplicationSurfaceWidth;
extern int32_t GR_ApplicationSurfaceHeight;

namespace display_functions_test {

// Finds a row by exact name in the family's own list, so the tests run handlers without
// registering them in a built-in table. An unknown name gives null, which Call reports as a failed
// expectation before skipping the handler.
const BuiltinStandInRow* Row(const char* name) {
  for (const BuiltinStandInRow& row : DisplayFunctions_Rows()) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

// Call, Num, Text, S, RunRefit and held_ are public because InARealWindow, a free function outside
// the fixture, uses them too. Views, frame timing and window helpers are process-wide state, so
// both SetUp and TearDown put shared parts back and no test depends on the one before.
class DisplayFunctionsTest : public window_test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    value_test::ResetValueSubsystem();
    Views_Reset();
    FrameTiming_Reset();
    // Sends console output to the collector behind window_test::Output(), where the
    // missing-argument test looks for each handler's report.
    Console_SetOutputCallback(window_test::Collect);
  }
  void TearDown() override {
    // The held results go first, while the value subsystem they belong to is still in its running
    // state; the reset comes further down.
    for (RValue& r : held_) RValue_Free(&r);
    held_.clear();
    // Run_Room is a plain pointer into room_, so it is cleared before the room is destroyed and
    // never points at a dead room.
    Run_Room = nullptr;
    room_.reset();
    GR_ApplicationSurfaceWidth = GR_ApplicationSurfaceHeight = 0;
    Views_Reset();
    FrameTiming_Reset();
    Timing_SetSleepMargin(10);
    WindowHelpers_Reset();
    value_test::ResetValueSubsystem();
    WindowFixture::TearDown();
  }

 public:
  // Calls the family's handler of that name; the result starts as `start`.
  RValue Call(const char* name, std::vector<RValue> args = {}, RValue start = Real(-12345)) {
    // The handler is called directly with null for both instances and, when there are no
    // arguments, a null argument pointer. The result is preset to -12345, so a handler that writes
    // nothing is told apart from one that answers 0.
    const BuiltinStandInRow* row = Row(name);
    EXPECT_NE(row, nullptr) << name;
    RValue result = start;
    if (row != nullptr) {
      row->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    }
    // Call takes over its arguments and frees them after the handler has run, so a value built by
    // S or StructWithToString needs no cleanup at the call site.
    for (RValue& a : args) RValue_Free(&a);
    // Callers may read the returned value but must not free it: the release happens once, through
    // held_, in TearDown or at the end of InARealWindow.
    held_.push_back(result);
    return result;
  }
  // Reads the number without checking the result's kind, so a handler that left the result alone
  // shows up as -12345. Results that are strings go through Text, which checks the kind.
  double Num(const char* name, std::vector<RValue> args = {}) { return Call(name, std::move(args)).val; }
  std::string Text(const char* name) {
    RValue r = Call(name);
    EXPECT_EQ(r.kind, VALUE_STRING) << name;
    return RValue_GetStringOrEmpty(&r);
  }
  // The value is made undefined before the string is set, so that RValue_SetString starts from an
  // initialised value and not from stray memory.
  static RValue S(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
  }
  // Mouse-move messages up to the frame's poll, then the poll.
  static void MouseAt(int32_t x, int32_t y) {
    IO_OnMouseMove(x, y);
    IO_UpdateFrame();
  }
  // The main loop's re-fit steps until the countdown has run out.
  static int32_t RunRefit() {
    // Returns only the resize steps, not the final device reset. From a countdown of 10 the loop
    // runs at 10 down to 2, which is nine steps, and the value 1 then triggers GR_D3D_Reset and
    // becomes 0. A countdown that is already 0 does nothing and returns 0.
    int32_t steps = 0;
    // This is a reference to the live countdown, so the decrements here are seen by the graphics
    // code, just as a later read of GameWindow_ResetCountdown sees the 0 left at the end.
    int32_t& refit = GameWindow_ResetCountdown();
    while (refit > 1) {
      GR_Window_ApplyRequestedSize();
      --refit;
      ++steps;
    }
    if (refit == 1) {
      GR_D3D_Reset();
      refit = 0;
    }
    return steps;
  }

  // Every result handed out by Call, kept until it is freed in one place.
  std::vector<RValue> held_;
  // Owns the room that Run_Room points to in the views test; it stays empty in tests that need no
  // room.
  std::unique_ptr<CRoom> room_;
};

TEST_F(DisplayFunctionsTest, DisplaySizeAndRefreshRate) {
  EXPECT_EQ(Num("display_get_width"), 1920) << "the null system's display";
  EXPECT_EQ(Num("display_get_height"), 1080);
  // Rectangles are left, top, right, bottom, so the second display is 3840 - 2560 = 1280 wide and
  // 1024 high. The third field is the refresh rate.
  windows.SetDisplays({{{0, 0, 2560, 1440}, 144, true}, {{2560, 0, 3840, 1024}, 75, false}});
  EXPECT_EQ(Num("display_get_width"), 1920) << "no window yet: nothing measured";
  Create();
  EXPECT_EQ(Num("display_get_width"), 2560) << "the display the window is on";
  EXPECT_EQ(Num("display_get_height"), 1440);
  EXPECT_EQ(Num("display_get_frequency"), 144);
  // An x of 2700 lies past the first display's right edge at 2560, so the window now stands on the
  // second display and the size and rate must follow it.
  GR_Window_SetPosition(2700, 100);
  EXPECT_EQ(Num("display_get_width"), 1280);
  EXPECT_EQ(Num("display_get_frequency"), 75);
  // The window is taken down while its system is still attached; only then is the system detached,
  // leaving the frequency row with nothing to query.
  GameWindow_Reset(true);
  GameWindow_SetSystem(nullptr);
  EXPECT_EQ(Num("display_get_frequency"), 0) << "nothing to ask";
}

// The rows for other platforms: a fixed number, or the result untouched.
TEST_F(DisplayFunctionsTest, RowsWithoutEffectGiveTheirFixedResults) {
  struct Case {
    const char* name;
    int32_t argc;
    double want;  // -12345: untouched
  } cases[] = {
      {"display_get_orientation", 0, 0},  {"display_set_ui_visibility", 1, 0},
      {"display_set_windows_alternate_sync", 1, 0},
      {"window_get_visible", 0, 1},       {"window_get_showicons", 0, 0},
      {"window_get_stayontop", 0, 0},     {"window_get_sizeable", 0, 0},
      {"window_set_visible", 1, -12345},  {"window_set_showicons", 1, -12345},
      {"window_set_stayontop", 1, -12345}, {"window_set_sizeable", 1, -12345},
      {"window_default", 0, -12345},      {"window_view_mouse_set", 3, -12345},
      {"window_views_mouse_set", 2, -12345},
  };
  Create();
  // The client rectangle is kept from before the calls, so the checks after the loop can show that
  // the setters among these rows neither moved nor resized the window.
  const pal::WindowRect before = windows.ClientRect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RValue> args(static_cast<size_t>(c.argc), Real(0));
    const RValue r = Call(c.name, args);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, c.want);
  }
  EXPECT_EQ(windows.ClientRect().left, before.left);
  EXPECT_EQ(windows.ClientRect().Width(), before.Width());
  EXPECT_EQ(GameWindow_ResetCountdown(), 0);
}

// A handler reached with fewer arguments than it reads reports it and reads
// none of them.
TEST_F(DisplayFunctionsTest, MissingArgumentsAreReportedNotRead) {
  Create();
  for (const BuiltinStandInRow& row : DisplayFunctions_Rows()) {
    // Rows that take no arguments, or declare a negative count, have nothing that could be
    // missing.
    if (row.argCount <= 0) continue;
    SCOPED_TRACE(row.name);
    window_test::Output().clear();
    RValue result = Real(-12345);
    // The argument pointer is null as well as the count being 0, so a handler that read an
    // argument anyway would be reading through null.
    row.handler(&result, nullptr, nullptr, 0, nullptr);
    // Rows that ignore their arguments may answer without complaint, so the untouched result is
    // demanded only of those that print the "expects" report.
    const bool reads = window_test::Output().find("expects") != std::string::npos;
    if (reads) {
      EXPECT_EQ(result.val, -12345);
    }
  }
  EXPECT_EQ(GameWindow_ResetCountdown(), 0);
  window_test::Output().clear();
  // One argument short must be refused like none at all: the handler may not use the three it was
  // given.
  Call("window_set_rectangle", {Real(1), Real(2), Real(3)});
  EXPECT_NE(window_test::Output().find("expects 4 arguments, got 3"), std::string::npos) << window_test::Output();
}

// The cases depend on their order. A value outside 0 to 2 is ignored and the previous method
// stays: 5 after 0 leaves 0, -1 after 2 leaves 2, and 3 after 1 leaves 1. Each accepted value has
// to reach both the present's settings and the main loop's.
TEST_F(DisplayFunctionsTest, TimingMethodAndSleepMargin) {
  struct Case {
    double set;
    int32_t want;
  } cases[] = {{0, 0}, {5, 0}, {2, 2}, {-1, 2}, {1, 1}, {3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    Call("display_set_timing_method", {Real(c.set)});
    EXPECT_EQ(Num("display_get_timing_method"), c.want);
    EXPECT_EQ(Graphics::Frame().timing_method, c.want) << "the present's";
    EXPECT_EQ(FrameTiming_Settings().timing_method, c.want) << "the main loop's";
  }
  Call("display_set_sleep_margin", {Real(-1)});
  EXPECT_EQ(Timing_GetSleepMargin(), -1) << "stored unchanged";
  // The margin is kept as the signed -1, but the getter reports the same 32 bits as an unsigned
  // number, which gives 2^32 - 1 = 4294967295.
  EXPECT_EQ(Num("display_get_sleep_margin"), 4294967295.0);
  Call("display_set_sleep_margin", {Real(25)});
  EXPECT_EQ(Num("display_get_sleep_margin"), 25);
}

// The level is cut to its low byte and kept only if it shares a bit with the device's mask. With
// mask 0x6, level 4 passes, level 8 has no common bit and becomes 0, and 260 is 0x104, whose low
// byte is 4 again. The vsync choice is stored whatever happens to the level.
TEST_F(DisplayFunctionsTest, ResetTakesASupportedLevelAndVsyncOnTheNextFrame) {
  struct Case {
    const char* what;
    int32_t mask;
    double level;
    bool vsync;
    int32_t want;
  } cases[] = {
      {"supported", 0x6, 4, true, 4},
      {"not supported", 0x6, 8, false, 0},
      {"only the low byte", 0x6, 256 + 4, true, 4},
      {"a level sharing no bit", 0x2, 4, true, 0},
      {"none asked", 0x6, 0, false, 0},
      {"no device levels", 0, 4, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::MultisampleMask = c.mask;
    // Cleared for each case, so the 1 expected below can only come from this call. A countdown of
    // 1 means the device reset is due with no resize steps before it.
    GameWindow_ResetCountdown() = 0;
    Call("display_reset", {Real(c.level), Bool(c.vsync)});
    EXPECT_EQ(Graphics::Device().antialias, c.want);
    EXPECT_EQ(Graphics::Device().vsync, c.vsync);
    EXPECT_EQ(FrameTiming_Settings().vsync, c.vsync);
    EXPECT_EQ(GameWindow_ResetCountdown(), 1);
  }
  ::MultisampleMask = 0;
  // The countdown is global, so a pending reset is not left behind for the next test.
  GameWindow_ResetCountdown() = 0;
}

TEST_F(DisplayFunctionsTest, FullscreenTwiceCountsDownToOneRefit) {
  Create();
  EXPECT_EQ(Num("window_get_fullscreen"), 0);
  Call("window_set_fullscreen", {Bool(false)});
  EXPECT_EQ(GameWindow_ResetCountdown(), 0) << "no change";
  Call("window_set_fullscreen", {Bool(true)});
  EXPECT_EQ(GameWindow_ResetCountdown(), 10);
  EXPECT_TRUE(Graphics::Device().keep_position);
  EXPECT_EQ(Graphics::Device().saved_width, 640) << "the windowed size to return to";
  EXPECT_EQ(Graphics::Device().saved_height, 480);
  // Pretends a re-fit is partly done. Asking for fullscreen while it is already on must leave the
  // 4 alone, where a real change would put it back to 10.
  GameWindow_ResetCountdown() = 4;
  Call("window_set_fullscreen", {Real(1)});
  EXPECT_EQ(GameWindow_ResetCountdown(), 4) << "the running re-fit is not restarted";
  EXPECT_EQ(Num("window_get_fullscreen"), 1);
  // Fullscreen: the window is neither moved, sized nor centred.
  const pal::WindowRect before = windows.ClientRect();
  Call("window_set_position", {Real(5), Real(5)});
  Call("window_center");
  EXPECT_EQ(windows.ClientRect().left, before.left);
  EXPECT_EQ(windows.ClientRect().top, before.top);
  // Starts from 0 so that any re-fit asked for by window_set_size in fullscreen would be visible.
  GameWindow_ResetCountdown() = 0;
  Call("window_set_size", {Real(300), Real(200)});
  EXPECT_EQ(GameWindow_ResetCountdown(), 0);
  Call("window_set_fullscreen", {Bool(false)});
  EXPECT_EQ(Num("window_get_fullscreen"), 0);
  GameWindow_ResetCountdown() = 0;
}

// No re-fit step runs during the table, so the window stays 640 x 480 and 800 x 600 counts as new
// each time. A new size raises the countdown to at least 10: 0 and 6 become 10, while 30 stays 30.
// A countdown of 1 is the exception and is left at 1.
TEST_F(DisplayFunctionsTest, SetSizeCountsDownToTheNewClientSize) {
  Create();
  struct Case {
    const char* what;
    double width, height;
    int32_t countdown_before, countdown_after;
  } cases[] = {
      {"not positive", 0, 300, 0, 0},
      {"the current size", 640, 480, 0, 0},
      {"a new size", 800, 600, 0, 10},
      {"a re-fit already counting", 800, 600, 6, 10},
      {"a reset due on the next frame", 800, 600, 1, 1},
      {"a longer countdown", 800, 600, 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameWindow_ResetCountdown() = c.countdown_before;
    Call("window_set_size", {Real(c.width), Real(c.height)});
    EXPECT_EQ(GameWindow_ResetCountdown(), c.countdown_after);
  }
  // The last case left 30 behind; clearing it makes the next call count from 10, which is why
  // RunRefit then reports 9 steps.
  GameWindow_ResetCountdown() = 0;
  Call("window_set_size", {Real(800), Real(600)});
  EXPECT_EQ(Num("window_get_width"), 640) << "the window follows on a later frame";
  EXPECT_EQ(RunRefit(), 9);
  EXPECT_EQ(Num("window_get_width"), 800);
  EXPECT_EQ(Num("window_get_height"), 600);
  EXPECT_EQ(GameWindow_ResetCountdown(), 0);
}

TEST_F(DisplayFunctionsTest, PositionRectangleCentreAndLimits) {
  Create();
  Call("window_set_position", {Real(120), Real(90)});
  EXPECT_EQ(Num("window_get_x"), 120);
  EXPECT_EQ(Num("window_get_y"), 90);
  // Cleared by hand so that the true checked below is known to come from window_set_rectangle.
  Graphics::Device().keep_position = false;
  Call("window_set_rectangle", {Real(30), Real(40), Real(500), Real(400)});
  EXPECT_EQ(Num("window_get_x"), 30);
  EXPECT_EQ(Num("window_get_y"), 40);
  EXPECT_TRUE(Graphics::Device().keep_position) << "the re-fit keeps the new place";
  // The position changed at once, but the size is only applied by these steps; x is checked again
  // afterwards because the resize must not move the window.
  RunRefit();
  EXPECT_EQ(Num("window_get_width"), 500);
  EXPECT_EQ(Num("window_get_height"), 400);
  EXPECT_EQ(Num("window_get_x"), 30);
  // The whole window (frame included) is centred on the 1920 x 1080 display.
  Call("window_center");
  // Taken after centring and used twice: to check the arithmetic here, and as the place the
  // wallpaper case must still find the window in.
  const pal::WindowRect outer = windows.OuterRect();
  EXPECT_EQ(outer.left, (1920 - outer.Width()) / 2);
  EXPECT_EQ(outer.top, (1080 - outer.Height()) / 2);
  EXPECT_EQ(outer.Width(), 500 + windows.FrameBorder(false).left + windows.FrameBorder(false).right);
  // A live wallpaper is not moved.
  GameWindow_State().wallpaper = true;
  Call("window_set_position", {Real(0), Real(0)});
  Call("window_center");
  EXPECT_EQ(windows.OuterRect().left, outer.left);
  GameWindow_State().wallpaper = false;

  struct Limit {
    const char* name;
    // A pointer to member lets one loop check four setters, each against its own atomic field in
    // the shared block.
    std::atomic<int32_t> SharedVeskerBlockData::*field;
  } limits[] = {
      {"window_set_min_width", &SharedVeskerBlockData::min_width},
      {"window_set_max_width", &SharedVeskerBlockData::max_width},
      {"window_set_min_height", &SharedVeskerBlockData::min_height},
      {"window_set_max_height", &SharedVeskerBlockData::max_height},
  };
  int32_t value = 200;
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.name);
    // The four setters get 201, 202, 203 and 204, so a value that landed in another setter's field
    // cannot pass for the right one.
    Call(l.name, {Real(++value)});
    EXPECT_EQ((Block().*l.field).load(), value);
  }
  GameWindow_ResetCountdown() = 0;
}

// A caption struct's toString (script code) that throws to a handler outside
// leaves the caption as it was; one that gives its text sets it.
bool g_captionThrows = false;

// Stands in for script code. Raising handler_found imitates a throw caught further out, and the
// text is still written in that case, so a caption setter that ignored the flag would be caught
// showing "from a struct".
void CaptionToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_captionThrows) vm::g_exception_state.handler_found = true;
  RValue_SetString(result, "from a struct");
}

TEST_F(DisplayFunctionsTest, ACaptionWhoseTextThrowsLeavesTheCaption) {
  params.display_name = "Start";
  Create();
  Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  // The throwing case has to come first: it expects the caption "Start", which the second case
  // replaces.
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws);
    g_captionThrows = throws;
    const std::string title = windows.Title();
    Call("window_set_caption", {StructWithToString(CaptionToString)});
    EXPECT_EQ(Exception_HandlerFound(), throws);
    // The flag is cleared before the caption is read back, so the pretended throw does not carry
    // over into the getter or the next case.
    Exception_ResetState();
    EXPECT_EQ(Text("window_get_caption"), throws ? "Start" : "from a struct");
    EXPECT_EQ(windows.Title(), throws ? title : "from a struct");
  }
  g_captionThrows = false;
}

TEST_F(DisplayFunctionsTest, BorderCaptionColourAndCursor) {
  params.display_name = "Start";
  Create();
  EXPECT_EQ(Num("window_get_showborder"), 1);
  Call("window_set_showborder", {Bool(false)});
  EXPECT_EQ(Num("window_get_showborder"), 0);
  EXPECT_TRUE(windows.LastDesc().borderless);
  Call("window_set_showborder", {Bool(true)});
  EXPECT_EQ(Num("window_get_showborder"), 1);
  GameWindow_ResetCountdown() = 0;

  EXPECT_EQ(Text("window_get_caption"), "Start");
  // The text holds two-byte UTF-8 letters and must reach the title unchanged. A hex escape takes
  // in every hex digit that follows it, so the character right after \xA9 must not be one; "t" is
  // fine, while "e" would be swallowed.
  Call("window_set_caption", {S("Level 2 \xC3\xA9t\xC3\xA9")});
  EXPECT_EQ(Text("window_get_caption"), "Level 2 \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(windows.Title(), "Level 2 \xC3\xA9t\xC3\xA9");
  Call("window_set_caption", {S("")});
  EXPECT_EQ(Text("window_get_caption"), "");
  EXPECT_EQ(windows.Title(), "") << "an empty title";
  // A caption that is not a string is converted to text first, so the number 12 becomes "12".
  Call("window_set_caption", {Real(12)});
  EXPECT_EQ(windows.Title(), "12");
  GameWindow_State().caption_mode = 0;
  Call("window_set_caption", {S("ignored")});
  EXPECT_EQ(Text("window_get_caption"), "12") << "other caption modes keep the caption";
  EXPECT_EQ(windows.Title(), "12");
  GameWindow_State().caption_mode = 3;
  Call("window_set_caption", {S("three")});
  EXPECT_EQ(windows.Title(), "three");

  struct Colour {
    // Only the low 24 bits are kept: -1 becomes 0xFFFFFF, which is 16777215, and 0x7F00FF00 loses
    // its top byte and becomes 0x00FF00. Both spellings of the getter must agree.
    double set, want;
  } colours[] = {{-1, 16777215}, {0x123456, 0x123456}, {0x7F00FF00, 0x00FF00}, {0, 0}};
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.set);
    Call("window_set_colour", {Real(c.set)});
    EXPECT_EQ(Num("window_get_colour"), c.want);
    EXPECT_EQ(Num("window_get_color"), c.want);
  }

  Call("window_set_cursor", {Real(-3)});
  EXPECT_EQ(Num("window_get_cursor"), -3);
  // The getter returns the script's own cursor number, while the window system works with a slot
  // of its own, so the two are checked separately.
  EXPECT_EQ(windows.CursorSlot(), 2);
  Call("window_set_cursor", {Real(-1)});
  EXPECT_EQ(windows.CursorSlot(), -1) << "no cursor";
}

TEST_F(DisplayFunctionsTest, PointerOnTheScreenAndInTheWindow) {
  Create();
  // With the client area's corner at (200, 100), the client position (10, 20) must become (210,
  // 120) on the screen, whereas display_mouse_set takes screen positions as they are.
  Call("window_set_position", {Real(200), Real(100)});
  Call("display_mouse_set", {Real(1000), Real(700)});
  EXPECT_EQ(Num("display_mouse_get_x"), 1000);
  EXPECT_EQ(Num("display_mouse_get_y"), 700);
  Call("window_mouse_set", {Real(10), Real(20)});
  EXPECT_EQ(Num("display_mouse_get_x"), 210) << "client positions are placed on the screen";
  EXPECT_EQ(Num("display_mouse_get_y"), 120);
  // Without the focus neither moves the pointer.
  Block().window_active.store(0);
  Call("display_mouse_set", {Real(5), Real(5)});
  Call("window_mouse_set", {Real(5), Real(5)});
  EXPECT_EQ(Num("display_mouse_get_x"), 210);
  Block().window_active.store(1);

  // The window's mouse position comes from the move messages taken in by the frame's poll, so it
  // is fed through MouseAt and not by moving the pointer.
  MouseAt(33, 44);
  EXPECT_EQ(Num("window_mouse_get_x"), 33);
  EXPECT_EQ(Num("window_mouse_get_y"), 44);
}

// The client area is 640 x 480 with its corner at (100, 50), so its centre is (320, 240) in the
// window and (420, 290) on the screen. Locking sets a skip counter of 10; while it runs down, each
// poll puts the pointer back but reports a delta of 0.
TEST_F(DisplayFunctionsTest, LockedMouseIsHeldAtTheCentreAndReportsItsDeltas) {
  Create();
  Call("window_set_position", {Real(100), Real(50)});
  Call("window_set_cursor", {Real(-3)});
  MouseAt(10, 10);
  EXPECT_EQ(Call("window_mouse_get_locked").kind, VALUE_BOOL);
  EXPECT_EQ(Num("window_mouse_get_locked"), 0);

  Call("window_mouse_set_locked", {Bool(true)});
  EXPECT_EQ(Num("window_mouse_get_locked"), 1);
  EXPECT_EQ(IO_State().lock_skip_counter, 10);
  EXPECT_EQ(windows.CursorSlot(), -1) << "the pointer is hidden";
  EXPECT_EQ(Num("window_get_cursor"), -3);
  // The frames that settle the lock warp the pointer but report no movement.
  for (int32_t frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    MouseAt(300 + frame, 200);
    EXPECT_EQ(Num("window_mouse_get_delta_x"), 0);
    EXPECT_EQ(Num("display_mouse_get_x"), 100 + 320);
    EXPECT_EQ(Num("display_mouse_get_y"), 50 + 240);
  }
  // The counter has run out, so this move is measured from the centre: 327 - 320 = 7 and 235 - 240
  // = -5.
  MouseAt(320 + 7, 240 - 5);
  EXPECT_EQ(Num("window_mouse_get_delta_x"), 7);
  EXPECT_EQ(Num("window_mouse_get_delta_y"), -5);
  EXPECT_EQ(Num("display_mouse_get_x"), 420) << "warped back to the centre";
  // Locking again changes nothing.
  Call("window_mouse_set_locked", {Bool(true)});
  // A repeated lock must not set the counter to 10 again, as that would swallow ten more frames of
  // movement.
  EXPECT_EQ(IO_State().lock_skip_counter, 0);

  Call("window_mouse_set_locked", {Bool(false)});
  EXPECT_EQ(Num("window_mouse_get_locked"), 0);
  EXPECT_EQ(IO_State().lock_skip_counter, 10);
  EXPECT_EQ(windows.CursorSlot(), 2) << "the stored cursor shows again";
  // The pointer is moved in the window system itself, away from the centre, so a warp made by the
  // next poll would show.
  windows.SetCursorPosition(5, 5);
  MouseAt(330, 250);
  EXPECT_EQ(Num("display_mouse_get_x"), 5) << "an unlocked pointer stays where it is";
}

TEST_F(DisplayFunctionsTest, MouseThroughTheViews) {
  Create();
  Graphics::DeviceState& d = Graphics::Device();
  // Window, back buffer and application surface all get the same size, so nothing but the view's
  // own scaling affects the expected numbers.
  d.back_width = d.client_width = 640;
  d.back_height = d.client_height = 480;
  GR_ApplicationSurfaceWidth = 640;
  GR_ApplicationSurfaceHeight = 480;
  MouseAt(10, 20);
  EXPECT_EQ(Num("window_views_mouse_get_x"), 10) << "no room: the window position";
  EXPECT_EQ(Num("window_views_mouse_get_y"), 20);
  EXPECT_EQ(Num("window_view_mouse_get_x", {Real(0)}), 10) << "an inactive view maps nothing";

  room_ = std::make_unique<CRoom>();
  room_->m_width = 1280;
  room_->m_height = 960;
  Run_Room = room_.get();
  room_->m_views[0].visible = true;
  room_->m_views[0].surface_id = -1;
  // The port covers the window and shows twice its size from (100, 50).
  GR_View_Set(0, 0, 0, 640, 480, 100, 50, 1280, 960, 0, -1, -1);
  struct Case {
    const char* name;
    std::vector<RValue> args;
    double want;
  } cases[] = {
      {"window_view_mouse_get_x", {Real(0)}, 100 + 20},
      {"window_view_mouse_get_y", {Real(0)}, 50 + 40},
      {"window_view_mouse_get_x", {Real(3)}, 10},
      {"window_view_mouse_get_x", {Real(-1)}, 10},
      {"window_view_mouse_get_y", {Real(99)}, 20},
      {"window_views_mouse_get_x", {}, 120},
      {"window_views_mouse_get_y", {}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Num(c.name, c.args), c.want);
  }
}

// Each display adds the part of the rectangle it shows, then its own bounds. The span 1800 to 2400
// is split at 1920 into 1800-1920 and 1920-2400. A display with no overlap still gives its eight
// numbers, the first four being 0. Right edges are exclusive, so a rectangle starting at x 1920
// does not touch the first display.
TEST_F(DisplayFunctionsTest, VisibleRectsGiveEightNumbersPerDisplay) {
  windows.SetDisplays({{{0, 0, 1920, 1080}, 60, true}, {{1920, 0, 3200, 1024}, 75, false}});
  Create();
  struct Case {
    const char* what;
    double x1, y1, x2, y2;
    std::vector<double> want;
  } cases[] = {
      {"across both", 1800, 100, 2400, 500,
       {1800, 100, 1920, 500, 0, 0, 1920, 1080, 1920, 100, 2400, 500, 1920, 0, 3200, 1024}},
      {"on no display", 4000, 2000, 4100, 2100,
       {0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3200, 1024}},
      {"touching an edge only", 1920, 0, 1930, 10,
       {0, 0, 0, 0, 0, 0, 1920, 1080, 1920, 0, 1930, 10, 1920, 0, 3200, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RValue r = Call("window_get_visible_rects", {Real(c.x1), Real(c.y1), Real(c.x2), Real(c.y2)});
    ASSERT_EQ(r.kind, VALUE_ARRAY);
    ASSERT_EQ(Array_Length(r.pRefArray), static_cast<int32_t>(c.want.size()));
    for (int32_t i = 0; i < Array_Length(r.pRefArray); ++i) {
      EXPECT_EQ(Array_ElementAt(r.pRefArray, i)->val, c.want[static_cast<size_t>(i)]) << "number " << i;
    }
  }
  windows.SetDisplays({});
  // With no displays the result is still an array, only with no elements, so a script can loop
  // over it without a special case.
  const RValue none = Call("window_get_visible_rects", {Real(0), Real(0), Real(1), Real(1)});
  ASSERT_EQ(none.kind, VALUE_ARRAY);
  EXPECT_EQ(Array_Length(none.pRefArray), 0);
}

// The same rows in a real window: its display, the caption it shows, its
// re-fitted size and the pointer the lock warps. The window's part runs in a
// child process that ends with _exit, as the display library keeps
// allocations the leak checker cannot place.
void InARealWindow(DisplayFunctionsTest* test);

TEST_F(DisplayFunctionsTest, ARealWindowUnderXvfb) {
  // The server lives until the end of the test, so it outlasts the child process that opens its
  // window on it.
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  ExpectChildChecksPass([this] { InARealWindow(this); });
}

void InARealWindow(DisplayFunctionsTest* test) {
  DisplayFunctionsTest& t = *test;
  std::unique_ptr<pal::WindowSystem> sdl = pal::WindowSystem_CreateSdl();
  ASSERT_NE(sdl, nullptr);
  GameWindow_SetSystem(sdl.get());
  t.params.requested_width = 320;
  t.params.requested_height = 240;
  t.params.display_name = "first";
  ASSERT_TRUE(Window_Create(t.params));
  // The pointer rows used further down move nothing in a window without the focus.
  Window_BringToFront();
  EXPECT_EQ(t.Num("display_get_width"), 1280);
  EXPECT_EQ(t.Num("display_get_height"), 720);
  // The rate of a real display is not fixed by the test, so it only has to be above zero.
  EXPECT_GT(t.Num("display_get_frequency"), 0);

  t.Call("window_set_caption", {DisplayFunctionsTest::S("second")});
  EXPECT_EQ(t.Text("window_get_caption"), "second");
  EXPECT_EQ(sdl->Title(), "second");

  t.Call("window_set_size", {Real(400), Real(300)});
  EXPECT_EQ(GameWindow_ResetCountdown(), 10);
  DisplayFunctionsTest::RunRefit();
  EXPECT_EQ(t.Num("window_get_width"), 400);
  EXPECT_EQ(t.Num("window_get_height"), 300);

  // The window's place is not chosen here, so it is read back and the pointer checks are made
  // relative to it.
  const double x = t.Num("window_get_x"), y = t.Num("window_get_y");
  t.Call("window_mouse_set", {Real(10), Real(20)});
  EXPECT_EQ(t.Num("display_mouse_get_x"), x + 10);
  EXPECT_EQ(t.Num("display_mouse_get_y"), y + 20);
  t.Call("window_mouse_set_locked", {Bool(true)});
  // The warp to the centre happens in the poll, not in the call that sets the lock. For a 400 x
  // 300 client area the centre is (200, 150).
  IO_UpdateFrame();
  EXPECT_EQ(t.Num("display_mouse_get_x"), x + 200) << "held at the client area's centre";
  EXPECT_EQ(t.Num("display_mouse_get_y"), y + 150);
  // The child leaves through _exit and never reaches TearDown, so the held results are freed here.
  for (RValue& r : t.held_) RValue_Free(&r);
  t.held_.clear();
  // The window is destroyed and the system detached before sdl goes out of scope, so the game
  // window keeps no pointer to a destroyed system.
  GameWindow_Reset(true);
  GameWindow_SetSystem(nullptr);
}

}  // namespace display_functions_test
