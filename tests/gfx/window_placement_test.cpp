// What the back end asks of the real window: the display it is on (size and
// refresh rate), its style when fullscreen starts and ends, where a re-fit
// puts it, and the monitor change that brings vertical-blank pacing back;
// and the live-wallpaper mouse hook and frame timer. A game window on the
// null window system with two displays, the back end on a recording device.
#include <vector>

#include "pal/gpu_recording.h"
#include "services/frame_timing.h"
#include "window_test_support.h"

namespace {

using namespace pal::win;

// The two displays share the edge x = 1920 and differ in size: the right one is 3200 - 1920 = 1280
// wide and 1024 high. Since width, height, origin and refresh rate all differ, a wrong choice of
// display shows up in every value the tests compare.
constexpr pal::WindowRect kLeftDisplay{0, 0, 1920, 1080};
constexpr pal::WindowRect kRightDisplay{1920, 0, 3200, 1024};

// SetUp puts the displays and the recording device factory in place before the window and the
// graphics device are created, so both start from them. The tests then move the window, cursor or
// buttons through the null window system and read the result back from Graphics, GameWindow_State
// or IO_Pending.
class WindowPlacementTest : public window_test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    windows.SetDisplays({pal::DisplayInfo{kLeftDisplay, 60, true}, pal::DisplayInfo{kRightDisplay, 75, false}});
    pal::GpuDevice_InstallFactory([]() -> std::unique_ptr<pal::GpuDevice> { return pal::GpuDevice_CreateRecording(); });
    Create();
    GR_D3D_Init(0, 640, 480);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the device
    // without checking for it.
    ASSERT_TRUE(Graphics::HasDevice());
  }
  // Graphics is reset before the factory goes, and the base fixture, which takes the window system
  // away, comes last: the reverse of the order in SetUp.
  void TearDown() override {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    WindowFixture::TearDown();
  }
  void MoveClientTo(int32_t x, int32_t y) { windows.SetClientPosition(x, y); }
};

TEST_F(WindowPlacementTest, TheWindowsDisplayGivesTheSizeAndTheRefreshRate) {
  struct Case {
    const char* name;
    int32_t x, y;
    int32_t width, height;
    float refresh;
  };
  // The window is 640 wide, so at x = 1800 it spans 1800 to 2440: 120 pixels on the left display
  // and 520 on the right, and the larger share wins. At (4000, 2000) it touches neither, and the
  // right display is the closer one.
  const Case cases[] = {
      {"on the primary display", 100, 100, 1920, 1080, 60.0f},
      {"mostly on the right display", 1800, 100, 1280, 1024, 75.0f},
      {"on no display: the nearest", 4000, 2000, 1280, 1024, 75.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveClientTo(c.x, c.y);
    int32_t w = 0, h = 0;
    Graphics::GetDisplaySize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // The size is asked for directly, but the refresh rate is read from the frame state, so a
    // frame is presented first to bring it up to date after the move.
    Graphics::Present();
    EXPECT_FLOAT_EQ(Graphics::Frame().refresh_rate, c.refresh);
  }
}

TEST_F(WindowPlacementTest, AMoveToAnotherMonitorBringsPacingBack) {
  Graphics::Present();
  // The state of switched-off pacing is set by hand. The non-zero write_index lets the last check
  // tell a restart of the timing record from a flag that was merely cleared.
  Graphics::Frame().vsync_timing_disabled = true;
  Graphics::Frame().write_index = 5;
  Graphics::Present();
  EXPECT_TRUE(Graphics::Frame().vsync_timing_disabled) << "same monitor: pacing stays off";
  // From x = 2000 the window lies wholly on the right display, so the next Present sees a
  // different monitor from the one before.
  MoveClientTo(2000, 10);
  Graphics::Present();
  EXPECT_FALSE(Graphics::Frame().vsync_timing_disabled);
  EXPECT_EQ(Graphics::Frame().write_index, 0);
}

TEST_F(WindowPlacementTest, FullscreenTakesTheFrameAwayAndLeavingGivesItBack) {
  ASSERT_FALSE(windows.LastDesc().borderless);
  const pal::WindowRect before = windows.ClientRect();
  GR_Window_SetFullscreen(true);
  // The fullscreen request is followed by a device reset both ways, and the window's style and
  // size are checked only after that reset.
  GR_D3D_Reset();
  EXPECT_TRUE(windows.LastDesc().borderless);
  EXPECT_TRUE(windows.Fullscreen());
  EXPECT_EQ(Graphics::Device().client_width, 1920);
  GR_Window_SetFullscreen(false);
  GR_D3D_Reset();
  EXPECT_FALSE(windows.LastDesc().borderless);
  EXPECT_FALSE(windows.Fullscreen());
  EXPECT_EQ(windows.ClientRect().Width(), 640);
  EXPECT_EQ(windows.ClientRect().Height(), 480);
  // Back at its top-left corner (the switch keeps the position).
  EXPECT_EQ(windows.ClientRect().left, before.left);
  EXPECT_EQ(windows.ClientRect().top, before.top);
}

TEST_F(WindowPlacementTest, ARefitHoldsAWindowOnTheNearestMonitor) {
  struct Case {
    const char* name;
    int32_t x, y;
    int32_t want_x, want_y;
  };
  // A window that overlaps a monitor is left alone, even where it hangs over an edge: at (1700,
  // 900) it crosses x = 1920 and runs past the bottom. One that overlaps none moves just far
  // enough to fit: x = 3500 becomes 3200 - 640 = 2560, and y = 1500 becomes 1024 - 480 = 544. The
  // other coordinate stays.
  const Case cases[] = {
      {"partly on a monitor stays", 1700, 900, 1700, 900},
      {"right of everything", 3500, 100, 3200 - 640, 100},
      {"left of everything", -900, 100, 0, 100},
      {"below the right display", 2000, 1500, 2000, 1024 - 480},
      {"above the left display", 100, -700, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveClientTo(c.x, c.y);
    // Set anew for each case, so the loop does not depend on the flag outliving a resize.
    Graphics::Device().keep_position = true;
    Graphics::ResizeWindow();
    EXPECT_EQ(windows.ClientRect().left, c.want_x);
    EXPECT_EQ(windows.ClientRect().top, c.want_y);
    EXPECT_EQ(windows.ClientRect().Width(), 640);
  }
}

TEST_F(WindowPlacementTest, TheMouseHookMapsScreenPointsFromTheWallpaperOrigin) {
  Console_SetOutputCallback(window_test::Collect);
  EXPECT_EQ(GameWindow_State().frame_timer_due, 0);
  Window_ArmFrameTimer();
  EXPECT_EQ(GameWindow_State().frame_timer_due, 0) << "no timer before the hook";
  Window_HookMouseInput();
  EXPECT_NE(window_test::Output().find("#######!!!!!####### Hooking Mouse Input\n"), std::string::npos);
  Window_ArmFrameTimer();
  EXPECT_LT(GameWindow_State().frame_timer_due, 0) << "a relative due time";
  EXPECT_GE(GameWindow_State().frame_timer_due, -10000000);

  GameWindow_State().origin_x = 1920;
  GameWindow_State().origin_y = 100;
  // Screen points become window points by subtracting the origin: 1950 - 1920 = 30 and 140 - 100 =
  // 40.
  Window_MouseHookProc(WM_MOUSEMOVE, 1950, 140, false);
  EXPECT_EQ(IO_Pending().mouse_x, 30);
  EXPECT_EQ(IO_Pending().mouse_y, 40);
  Window_MouseHookProc(WM_MOUSEMOVE, 1900, 90, false);
  EXPECT_EQ(IO_Pending().mouse_x, -20) << "left of the origin: a signed word";
  EXPECT_EQ(IO_Pending().mouse_y, -10);
  // Without the covered flag this move would give 2500 - 1920 = 580, so the old -20 shows that it
  // was dropped.
  Window_MouseHookProc(WM_MOUSEMOVE, 2500, 500, true);
  EXPECT_EQ(IO_Pending().mouse_x, -20) << "a covered wallpaper ignores the mouse";

  Window_Destroy();
  EXPECT_FALSE(GameWindow_State().mouse_hook);
  EXPECT_EQ(GameWindow_State().frame_timer_due, 0);
}

TEST_F(WindowPlacementTest, TheHooksPollFeedsTheDesktopPointerToTheWindow) {
  Window_PollMouseHook(false);
  EXPECT_EQ(IO_Pending().mouse_x, 0) << "no hook: no poll";
  // Hooking turns frame pacing off and destroying the window turns it on. The setting is shared
  // with other tests, so the value found here is put back at the end.
  const bool pacing = FrameTiming_Settings().frame_pacing;
  Window_HookMouseInput();
  EXPECT_FALSE(FrameTiming_Settings().frame_pacing) << "the timer paces the frames";
  GameWindow_State().origin_x = 1920;
  GameWindow_State().origin_y = 0;
  // Had the first poll reported this position, mouse_x would be 2000 - 1920 = 80. It only gives
  // later polls something to compare with.
  windows.SetCursorPosition(2000, 50);
  Window_PollMouseHook(false);
  EXPECT_EQ(IO_Pending().mouse_x, 0) << "the first poll only takes the state";
  // A move anywhere on the desktop, relative to the window's monitor.
  windows.SetCursorPosition(100, 200);
  Window_PollMouseHook(false);
  EXPECT_EQ(IO_Pending().mouse_x, 100 - 1920);
  EXPECT_EQ(IO_Pending().mouse_y, 200);
  // Button changes: left, right, middle down and up, each once (the
  // pending store counts buttons from 0).
  struct Step {
    uint32_t buttons;
    int32_t button;  // the button that went down (0: none)
  };
  // The mask's bits are not in button order: 0x1 is button 1, 0x4 is button 2 and 0x2 is button 3.
  // Going from 0x4 to 0x6 therefore presses button 3 while button 2 stays held, and the repeated
  // 0x1 presses nothing.
  const Step steps[] = {{0x1u, 1}, {0x1u, 0}, {0x0u, 0}, {0x4u, 2}, {0x6u, 3}, {0x0u, 0}};
  for (const Step& step : steps) {
    // Cleared before each poll, so a press seen below can only come from this step's change.
    IO_Pending().mouse_pressed[0] = IO_Pending().mouse_pressed[1] = IO_Pending().mouse_pressed[2] = 0;
    windows.SetGlobalButtons(step.buttons);
    Window_PollMouseHook(false);
    for (int32_t b = 1; b <= 3; ++b) {
      EXPECT_EQ(IO_Pending().mouse_pressed[b - 1] != 0, b == step.button) << "buttons " << step.buttons << " button " << b;
    }
  }
  // A covered wallpaper ignores the pointer.
  windows.SetCursorPosition(2500, 500);
  Window_PollMouseHook(true);
  EXPECT_EQ(IO_Pending().mouse_x, 100 - 1920);
  // The timer: armed for one frame, due once that has passed.
  EXPECT_EQ(Window_FrameTimerWait(), -1) << "not armed yet";
  Window_ArmFrameTimer();
  EXPECT_GT(Window_FrameTimerWait(), 0);
  EXPECT_LE(Window_FrameTimerWait(), 1000000);
  EXPECT_FALSE(Window_WallpaperCovered());
  Window_Destroy();
  EXPECT_EQ(Window_FrameTimerWait(), -1);
  EXPECT_TRUE(FrameTiming_Settings().frame_pacing);
  FrameTiming_Settings().frame_pacing = pacing;
}

}  // namespace
