// Window creation and the window helpers on the null window system.
#include <cstdint>
#include <vector>

#include "window_test_support.h"

namespace {

using window_test::WindowFixture;

TEST(WindowFitTest, RequestedSizeFitsTheScreen) {
  struct Case {
    const char* name;
    int32_t width, height;
    uint32_t options;
    int32_t allowance;
    int32_t want_width, want_height;
  };
  const std::vector<pal::WindowRect> screen = {{0, 0, 1280, 1024}};
  // Keeping the aspect, 1920x1080 shrinks to 1280 wide and 1080 * 1280 / 1920 = 720 high. With an
  // allowance of 400 only 1024 - 400 = 624 rows are left, so the width shrinks again to 1280 * 624
  // / 720 = 1109, rounded down. Without the aspect flag each side is cut by itself: 1280 and 1024
  // - 30 = 994.
  const Case cases[] = {
      {"fits as it is", 800, 600, 0, 30, 800, 600},
      {"too wide, aspect kept", 1920, 1080, kWindowOptionKeepAspect, 30, 1280, 720},
      {"too wide, aspect kept, then too tall", 1920, 1080, kWindowOptionKeepAspect, 400, 1109, 624},
      {"too wide and tall, aspect not kept", 1920, 1080, 0, 30, 1280, 994},
      {"borderless has no caption allowance", 1000, 1024, kWindowOptionBorderless, 30, 1000, 1024},
      {"too tall, aspect kept", 1000, 2000, kWindowOptionKeepAspect, 24, 500, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowCreateParams p;
    p.requested_width = c.width;
    p.requested_height = c.height;
    p.options = c.options;
    const WindowFit fit = Window_FitSize(p, screen, 0, c.allowance);
    EXPECT_EQ(fit.width, c.want_width);
    EXPECT_EQ(fit.height, c.want_height);
    EXPECT_EQ(fit.origin_x, 0);
  }
}

TEST(WindowFitTest, WallpaperCoversItsMonitorArea) {
  // The rectangles hold edges, not sizes: the second monitor is 1920 wide and 1080 high, and
  // starts 200 above the first.
  const std::vector<pal::WindowRect> monitors = {{0, 0, 1920, 1080}, {1920, -200, 3840, 880}};
  struct Case {
    int32_t mode, index;
    pal::WindowRect want;
  };
  // The union takes the outermost edge on each side: top -200 from the second monitor and bottom
  // 1080 from the first, so the window is 3840 by 1280.
  const Case cases[] = {
      {2, 0, {0, -200, 3840, 1080}},   // the union of both
      {1, 1, {1920, -200, 3840, 880}},  // the chosen monitor
      {1, 5, {0, 0, 1920, 1080}},       // a chosen index outside the list: the primary
      {0, 1, {0, 0, 1920, 1080}},       // the primary
  };
  for (const Case& c : cases) {
    // Packs mode and index into one number for the failure message: 15 is mode 1 with index 5.
    SCOPED_TRACE(c.mode * 10 + c.index);
    WindowCreateParams p;
    p.wallpaper = true;
    p.wallpaper_monitor_mode = c.mode;
    p.wallpaper_monitor_index = c.index;
    // The caption allowance of 40 is passed but has no effect on a wallpaper: the expected heights
    // are the full monitor heights.
    const WindowFit fit = Window_FitSize(p, monitors, 0, 40);
    EXPECT_EQ(fit.origin_x, c.want.left);
    EXPECT_EQ(fit.origin_y, c.want.top);
    EXPECT_EQ(fit.width, c.want.Width());
    EXPECT_EQ(fit.height, c.want.Height());
  }
  // The monitor index is left at its default, since mode 2 spans all monitors and picks none. Two
  // monitors of equal height give 1920 + 1920 = 3840 by 1080.
  WindowCreateParams side_by_side;
  side_by_side.wallpaper = true;
  side_by_side.wallpaper_monitor_mode = 2;
  const WindowFit fit =
      Window_FitSize(side_by_side, {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}, 0, 40);
  EXPECT_EQ(fit.width, 3840);
  EXPECT_EQ(fit.height, 1080);
}

using GameWindowTest = WindowFixture;

TEST_F(GameWindowTest, CreateCentresTheWindowAndFillsTheBlock) {
  params.display_name = "Caption";
  Create();
  const pal::WindowDesc& desc = windows.LastDesc();
  EXPECT_EQ(desc.client_width, 640);
  EXPECT_EQ(desc.client_height, 480);
  // Centred on the 1920 wide screen: (1920 - 640) / 2 = 640.
  EXPECT_EQ(desc.x, (1920 - 640) / 2);
  EXPECT_TRUE(desc.hidden) << "the first present shows it";
  EXPECT_FALSE(desc.fullscreen);
  EXPECT_EQ(windows.Title(), "Caption");
  EXPECT_EQ(Block().client_width.load(), 640);
  // The border holds a thickness for each side, so the outer width is the client width plus left
  // and right.
  const pal::WindowRect border = windows.FrameBorder(false);
  EXPECT_EQ(Block().window_width.load(), 640 + border.left + border.right);
  EXPECT_EQ(Block().window_handle.load(), windows.WindowHandle());
  EXPECT_EQ(GameWindow_State().windowed_style, kStyleFramed);
  EXPECT_EQ(Graphics::Device().windowed_width, 640);
  // Two calls have to give the same object, or the address comparison on the next line would prove
  // nothing.
  EXPECT_EQ(&pal::GetMessagePump(), &pal::GetMessagePump());
  EXPECT_NE(static_cast<void*>(&pal::GetMessagePump()), static_cast<void*>(&pal::GetNullMessagePump()))
      << "the window's pump is installed";
}

TEST_F(GameWindowTest, OptionsChooseStyleAndCursor) {
  struct Case {
    const char* name;
    uint32_t options;
    int32_t cursor_option;
    uint32_t windowed_style, creation_style;
    int32_t cursor;
  };
  // Slot 0 appears only in rows that have both the show-cursor option and a cursor option of 1.
  // The fullscreen row has two different styles: it is created with the fullscreen one, while the
  // framed one is kept as its windowed style.
  const Case cases[] = {
      {"framed with cursor", kWindowOptionShowCursor, 1, kStyleFramed, kStyleFramed, 0},
      {"sizeable", kWindowOptionSizeable | kWindowOptionShowCursor, 1, kStyleFramedSizeable,
       kStyleFramedSizeable, 0},
      {"borderless", kWindowOptionBorderless, 1, kStyleBorderless, kStyleBorderless, -1},
      {"fullscreen start", kWindowOptionFullscreen | kWindowOptionShowCursor, 0, kStyleFramed,
       kStyleFullscreen, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the window of the case before, so that each Create starts afresh. The params are kept,
    // which is why both varied fields are set again for each case.
    GameWindow_Reset();
    params.options = c.options;
    params.cursor_option = c.cursor_option;
    Create();
    EXPECT_EQ(GameWindow_State().windowed_style, c.windowed_style);
    EXPECT_EQ(GameWindow_State().creation_style, c.creation_style);
    EXPECT_EQ(GameWindow_State().window_cursor, c.cursor);
    EXPECT_EQ(windows.CursorSlot(), c.cursor);
    const bool fullscreen = (c.options & kWindowOptionFullscreen) != 0;
    EXPECT_EQ(windows.LastDesc().fullscreen, fullscreen);
    // A fullscreen start already records 640 as the windowed width; a windowed start has nothing
    // saved and leaves -1.
    EXPECT_EQ(Graphics::Device().saved_width, fullscreen ? 640 : -1);
  }
}

TEST_F(GameWindowTest, NoWindowSystemReportsTheFailure) {
  GameWindow_SetSystem(nullptr);
  // Installed before the attempt, so that the message written during Window_Create is caught.
  Console_SetOutputCallback(window_test::Collect);
  EXPECT_FALSE(Window_Create(params));
  EXPECT_NE(window_test::Output().find("Failed to create mainwindow\n"), std::string::npos);
  // The size query has to work without a window, and answers 0.
  EXPECT_EQ(GR_Window_GetWidth(), 0);
}

TEST_F(GameWindowTest, SetSizeSchedulesARefitOnlyForANewSize) {
  Create();
  struct Case {
    const char* name;
    int32_t width, height;
    bool fullscreen;
    int32_t countdown;
  };
  // The last two rows ask for the same 800x600 and differ only in the fullscreen flag, so the flag
  // alone decides whether the countdown starts.
  const Case cases[] = {
      {"non-positive width", 0, 300, false, 0},
      {"non-positive height", 300, -1, false, 0},
      {"the current size", 640, 480, false, 0},
      {"in fullscreen", 800, 600, true, 0},
      {"a new size", 800, 600, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function returns a reference to the counter, so the test can write to it. Zeroing it
    // keeps one case's request from showing up in the next.
    GameWindow_ResetCountdown() = 0;
    Block().full_screen.store(c.fullscreen ? 1 : 0);
    GR_Window_SetSize(c.width, c.height);
    EXPECT_EQ(GameWindow_ResetCountdown(), c.countdown);
  }
  // SetSize only records the size. The client rectangle and the render size change in
  // GR_Window_ApplyPendingSize below.
  EXPECT_EQ(Graphics::Device().pending_width, 800);
  // A pending size is not applied in fullscreen, so the flag has to be off before the next call.
  Block().full_screen.store(0);
  GR_Window_ApplyPendingSize();
  EXPECT_EQ(windows.ClientRect().Width(), 800);
  EXPECT_EQ(windows.ClientRect().Height(), 600);
  EXPECT_EQ(Graphics::Device().client_width, 800) << "the render size follows";
}

// Sizes past the largest window and corners outside the corner range are
// taken at their limits: the window's right and bottom edges stay inside the
// integer range, and no back buffer of a size no window can have is asked for.
TEST_F(GameWindowTest, SizesAndCornersPastTheirLimitsAreTakenAtTheLimits) {
  Create();
  constexpr int32_t kBig = INT32_MAX, kLow = INT32_MIN;
  struct Case {
    const char* name;
    int32_t x, y, width, height;
    pal::WindowRect want;
  };
  // In the third row a width one past the limit becomes kWindowMaxExtent, so the right edge is 10
  // + kWindowMaxExtent, while the height of 50 stays and gives a bottom of 20 + 50 = 70. Only the
  // side past its limit changes. The last row shows that ordinary values still pass unchanged
  // after the extreme ones.
  const Case cases[] = {
      {"largest size at the far corner", kBig, kBig, kBig, kBig,
       {kWindowMaxPosition, kWindowMaxPosition, kWindowMaxPosition + kWindowMaxExtent,
        kWindowMaxPosition + kWindowMaxExtent}},
      {"lowest corner", kLow, kLow, 300, 200,
       {kWindowMinPosition, kWindowMinPosition, kWindowMinPosition + 300, kWindowMinPosition + 200}},
      {"one side past its limit", 10, 20, kWindowMaxExtent + 1, 50, {10, 20, 10 + kWindowMaxExtent, 70}},
      {"at the limits", kWindowMaxPosition, kWindowMinPosition, kWindowMaxExtent, kWindowMaxExtent,
       {kWindowMaxPosition, kWindowMinPosition, kWindowMaxPosition + kWindowMaxExtent,
        kWindowMinPosition + kWindowMaxExtent}},
      {"in range", 40, 30, 800, 600, {40, 30, 840, 630}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The move takes effect at once, the size only when it is applied, and applying it keeps the
    // corner set here. The four edges checked below depend on both calls.
    GR_Window_SetPosition(c.x, c.y);
    GR_Window_SetSize(c.width, c.height);
    // The wanted size is worked out from the edges. The subtraction cannot overflow, because the
    // edges themselves were built from a clamped corner and a clamped extent.
    const int32_t want_width = c.want.right - c.want.left, want_height = c.want.bottom - c.want.top;
    EXPECT_EQ(Graphics::Device().pending_width, want_width);
    EXPECT_EQ(Graphics::Device().pending_height, want_height);
    GR_Window_ApplyPendingSize();
    const pal::WindowRect r = windows.ClientRect();
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
    EXPECT_EQ(Graphics::Device().client_width, want_width) << "the render size follows";
  }
}

TEST_F(GameWindowTest, FullscreenSavesTheWindowedSizeOnce) {
  Create();
  GR_Window_SetFullscreen(false);
  EXPECT_EQ(GameWindow_ResetCountdown(), 0) << "no change, nothing happens";
  GR_Window_SetFullscreen(true);
  EXPECT_EQ(Block().full_screen.load(), 1);
  EXPECT_EQ(GameWindow_ResetCountdown(), 10);
  EXPECT_TRUE(Graphics::Device().keep_position);
  // The windowed size is recorded on the way into fullscreen.
  EXPECT_EQ(Graphics::Device().saved_width, 640);
  EXPECT_EQ(Graphics::Device().saved_height, 480);
  // In fullscreen neither moves nor pending sizes apply.
  Graphics::Device().pending_width = 100;
  Graphics::Device().pending_height = 100;
  GR_Window_ApplyPendingSize();
  GR_Window_SetPosition(5, 5);
  EXPECT_EQ(windows.ClientRect().Width(), 640);
  // Any left edge but 5 will do: the point is that the move was ignored.
  EXPECT_NE(windows.ClientRect().left, 5);
  GR_Window_SetFullscreen(false);
  EXPECT_EQ(Block().full_screen.load(), 0);
  // The same call is obeyed as soon as the fullscreen flag is off, without waiting for the
  // countdown to run out.
  GR_Window_SetPosition(5, 6);
  EXPECT_EQ(windows.ClientRect().left, 5);
  EXPECT_EQ(windows.ClientRect().top, 6);
}

// The window's re-fit requests, the size messages and the present all use
// one countdown: a request made while a re-fit is counting is not restarted
// by a size message, and a due reset skips the present.
TEST_F(GameWindowTest, RefitRequestsShareTheFramesResetCountdown) {
  Create();
  GR_Window_SetSize(1000, 700);
  EXPECT_EQ(Graphics::Frame().reset_countdown, 10);
  // Stands for a re-fit partly counted down. Being neither 0 nor 10, it tells an untouched counter
  // from a cleared or restarted one.
  Graphics::Frame().reset_countdown = 4;
  Window_HandleMessage(kMsgClientResized, 0, 0);
  EXPECT_EQ(Graphics::Frame().reset_countdown, 4) << "a running re-fit is not restarted";
  // The size message leaves the requested width waiting too; taking over the window's present size
  // here would lose the request.
  EXPECT_EQ(Graphics::Device().pending_width, 1000);
  // Back to idle, so that the 10 below can only come from the fullscreen request.
  Graphics::Frame().reset_countdown = 0;
  GR_Window_SetFullscreen(true);
  EXPECT_EQ(Graphics::Frame().reset_countdown, 10);
  Graphics::Frame().reset_countdown = 0;
}

// Constants that select no slot (-20, positive ones, below -22) leave the
// cursor as the case before set it.
TEST_F(GameWindowTest, CursorConstantsPickTableSlots) {
  Create();
  // Each pair is a constant and the slot expected after it, and the order matters. The -20 row
  // expects 11 because -15 set it just before, -40 keeps the 10 of -12, and 5 keeps the 12 of -19.
  // Moving or adding a row can change what the next one has to expect.
  const int32_t cases[][2] = {{0, 0},   {-1, -1},  {-3, 2},   {-4, 3},  {-5, -1}, {-15, 11}, {-20, 11}, {-2, 0},
                              {-12, 10}, {-40, 10}, {-19, 12}, {5, 12}, {-21, 10}, {-22, 14}, {-11, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    GR_Window_SetCursor(c[0]);
    EXPECT_EQ(windows.CursorSlot(), c[1]);
  }
}

TEST_F(GameWindowTest, MonitorsAreListedAndPicked) {
  // The second monitor is 1280 wide and starts where the first ends, so the two share the edge at
  // 1920.
  windows.SetDisplays({{{0, 0, 1920, 1080}, 60, true}, {{1920, 0, 3200, 1024}, 75, false}});
  Create();
  // This call takes edges, left, top, right and bottom, while GR_Window_PickMonitor takes a corner
  // and a size. 1800 to 2400 by 100 to 500 is the same rectangle as 600 by 400 at (1800, 100).
  const std::vector<MonitorOverlap> list = GR_Window_ListMonitors(1800, 100, 2400, 500);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].intersects);
  EXPECT_DOUBLE_EQ(list[0].right, 1920);
  EXPECT_DOUBLE_EQ(list[1].left, 1920);
  // The rectangle covers 1920 - 1800 = 120 columns of the first monitor and 2400 - 1920 = 480 of
  // the second, so the second is picked.
  EXPECT_EQ(GR_Window_PickMonitor(1800, 100, 600, 400, list, false), 1);
  // Lies wholly to the right of both monitors, the last of which ends at 3200.
  const std::vector<MonitorOverlap> away = GR_Window_ListMonitors(4000, 0, 4100, 100);
  EXPECT_EQ(GR_Window_PickMonitor(4000, 0, 100, 100, away, false), -1);
  // The last argument asks for a monitor even when none overlaps. The answer is the second, whose
  // right edge is 800 away from 4000, against 2080 for the first.
  EXPECT_EQ(GR_Window_PickMonitor(4000, 0, 100, 100, away, true), 1);
}

}  // namespace
