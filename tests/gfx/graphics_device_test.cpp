// Device, frames and transforms on the recording device with a fake clock:
// antialias levels, failure reports, device loss, the refresh-rate rules,
// vertical-blank pacing, present, clears, matrices and render states.
#include <cstring>

#include "core/timing.h"
#include "gfx/graphics.h"
#include "pal/clock.h"
#include "pal/message_box.h"
#include "recording_fixture.h"

namespace gfx_test {
namespace {

// The two rates are static because the callbacks handed to the graphics code have no fixture
// object to read from. SetUp zeroes them again, since static values would otherwise carry over
// from one test to the next.
class DeviceTest : public RecordingTest {
 protected:
  void SetUp() override {
    // The timer keeps the counter's start and frequency from its first use:
    // it starts again on the fake clock (and again after, on the real one).
    Timing_Shutdown();
    RecordingTest::SetUp();
    // What is handed over is functions, not numbers, so a test can change a rate after Start and a
    // later present picks it up.
    Graphics::SetRefreshSources(&Compositor, &DisplaySetting);
    compositor_rate_ = 0;
    display_rate_ = 0;
  }
  void TearDown() override {
    // The base teardown runs first, while the fake clock is still installed; only then is the
    // timer dropped, so nothing keeps a start value taken from a clock that is about to go.
    RecordingTest::TearDown();
    Timing_Shutdown();
  }
  static float Compositor() { return compositor_rate_; }
  static float DisplaySetting() { return display_rate_; }
  static inline float compositor_rate_ = 0;
  static inline float display_rate_ = 0;
  pal::FakeClock clock_{1000000};
  // Declared after clock_ on purpose: members are destroyed in reverse order, so this lets go of
  // the clock before the clock itself is destroyed.
  pal::ScopedClock scoped_{&clock_};
};

// A level counts only if its own bit is set. Mask 2 | 4 = 6 has no bit 8, so asking for 8 gives 0,
// not the next lower level 4.
TEST_F(DeviceTest, AntialiasNeedsTheLevelInTheMask) {
  struct Case { uint32_t mask; int32_t level, result; };
  const Case cases[] = {{2 | 4, 8, 0}, {2 | 4 | 8, 8, 8}, {2 | 4 | 8, 0, 0}, {2, 2, 2}};
  for (const Case& c : cases) {
    // The mask is written directly, so this test needs no device and no Start.
    MultisampleMask = static_cast<int32_t>(c.mask);
    EXPECT_EQ(Graphics::SetAntialias(c.level), c.result) << c.mask << " " << c.level;
  }
}

TEST_F(DeviceTest, StartUpProbesMultisamplingAndMakesTheStandingTextures) {
  // Has to be set before Start, which makes the device and probes it. The bits are the levels
  // themselves: 0x4 | 0x10 stands for levels 4 and 16.
  configure_ = [](pal::RecordingGpuDevice& d) { d.multisample_mask = 0x4 | 0x10; };
  Start(32, 24);
  EXPECT_EQ(MultisampleMask, 4 | 16);
  ASSERT_NE(Graphics::ApplicationTarget(), nullptr);
  EXPECT_EQ(Graphics::ApplicationTarget()->width, 32);
  EXPECT_NE(Graphics::ApplicationTarget()->flags & Graphics::kTexHasDepth, 0u);
  // The buffer count tells the two paths apart: one buffer after start-up, two once the chain has
  // been resized.
  EXPECT_EQ(Gpu().SwapChainBuffers(), 1);
  Graphics::ResizeSwapChain(40, 30, 0);
  EXPECT_EQ(Gpu().SwapChainBuffers(), 2);
  EXPECT_NE(Console().find("Resizing swap chain...\n"), std::string::npos);
}

TEST_F(DeviceTest, FailuresAreReportedOnceAndALostDeviceSilencesThem) {
  Start();
  pal::NullMessageBox& box = pal::GetNullMessageBox();
  // The message box is shared by the whole process, so calls counted by earlier tests have to be
  // cleared first.
  box.Reset();
  Graphics::CheckHResult(pal::GpuResult::kOutOfMemory, "Call", "a\\b/File", 12);
  Graphics::CheckHResult(pal::GpuResult::kOutOfMemory, "Call", "a\\b/File", 12);
  EXPECT_EQ(box.Calls(), 1u);
  // The path is cut at its last forward slash and keeps that slash, so "a\b/File" becomes "/File".
  // The number is the Windows out-of-memory HRESULT.
  EXPECT_EQ(box.LastText(), "Win32 function failed: HRESULT: 0x8007000e\n\nCall: Call at line 12 in file /File");
  Gpu().SimulateDeviceLoss();
  // A removed device is handled apart from other failures: it sets device_removed and writes the
  // reason to the console. The box count, still 1 at the end, shows that it opens no box.
  Graphics::CheckHResult(pal::GpuResult::kDeviceRemoved, "Present", "x", 1);
  EXPECT_TRUE(Graphics::Device().device_removed);
  EXPECT_NE(Console().find("Device lost - reason: 0x887a0005"), std::string::npos);
  ClearConsole();
  // This failure has a new call name and line, so it is no repeat of the first one; only the lost
  // device can keep it quiet.
  Graphics::CheckHResult(pal::GpuResult::kFail, "Other", "x", 2);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(box.Calls(), 1u);
}

TEST_F(DeviceTest, APresentThatFindsTheDeviceLostMakesANewOne) {
  Start();
  Graphics::BackendTexture* t = Graphics::CreateTexture(4, 4, 0, 0, 6);
  Graphics::PrepareTexture(t, false, 0);
  ASSERT_NE(t->gpu, nullptr);
  GR_D3D_StartFrame();
  // The loss comes between the start and the end of the frame, so it is the present inside
  // GR_D3D_EndFrame that has to notice it and replace the device.
  Gpu().SimulateDeviceLoss();
  GR_D3D_EndFrame(true);
  ASSERT_EQ(devices_.size(), 2u);
  EXPECT_FALSE(Graphics::Device().device_removed);
  EXPECT_EQ(t->gpu, nullptr);  // made again on its next use, from its pixels
  Graphics::PrepareTexture(t, false, 0);
  ASSERT_NE(t->gpu, nullptr);
  // The texture and the application target are both looked up on the current device, since a
  // handle left from the lost one would be no use for drawing.
  EXPECT_NE(Gpu().FindTexture(t->gpu->texture), nullptr);
  EXPECT_NE(Gpu().FindTexture(Graphics::ApplicationTarget()->gpu->texture), nullptr);
  Graphics::FreeTexture(t);
}

struct RateCase {
  const char* name;
  float compositor, display, expected;
};

TEST_F(DeviceTest, TheRefreshRateFollowsTheCompositorWithinOnePercent) {
  // 59.94 and 60 differ by 0.1 percent, so the compositor's finer value is kept. A compositor rate
  // of 0 means there is none, and the result is then the display's rate or 60, whichever is less:
  // 144 gives 60, 50 stays 50.
  const RateCase cases[] = {
      {"59.94 against 60", 59.94f, 60.0f, 59.94f},
      {"120 capped by 60", 60.0f, 120.0f, 60.0f},
      {"no compositor caps at 60", 0.0f, 144.0f, 60.0f},
      {"no compositor, 50 Hz display", 0.0f, 50.0f, 50.0f},
  };
  Start();
  for (const RateCase& c : cases) {
    // A fresh state for each case, so that a rate settled in the one before cannot influence the
    // result.
    Graphics::Frame() = Graphics::FrameState{};
    Graphics::Frame().show_window_pending = false;
    compositor_rate_ = c.compositor;
    display_rate_ = c.display;
    Graphics::Present();
    EXPECT_FLOAT_EQ(Graphics::Frame().refresh_rate, c.expected) << c.name;
  }
}

TEST_F(DeviceTest, TenLongWaitsWithinTheHistorySwitchPacingOff) {
  Start();
  // Tests both sides of the limit: nine long waits keep pacing on, the tenth turns it off.
  for (int long_waits : {9, 10}) {
    Graphics::Frame() = Graphics::FrameState{};
    Graphics::Frame().vsync_multiple = 1;
    ClearConsole();
    // 20,000 us is longer than a whole 60 Hz frame of 16,666 us, 1,000 us is well within one. The
    // long waits come first and in a row.
    for (int i = 0; i < 30; ++i) Gpu().vblank_waits.push_back(i < long_waits ? 20000 : 1000);
    for (int i = 0; i < 30; ++i) {
      clock_.Advance(100);  // early in the frame: the wait runs
      Graphics::WaitForVSync();
    }
    EXPECT_EQ(Graphics::Frame().vsync_timing_disabled, long_waits == 10) << long_waits;
    EXPECT_EQ(Console().find("Vsync wait times out of bounds - reverting to sleep based timing\n") != std::string::npos,
              long_waits == 10);
    // Waits still in the queue would be served ahead of those of the next case.
    Gpu().vblank_waits.clear();
  }
}

TEST_F(DeviceTest, WaitsSleepUntilShortlyBeforeTheFrameEnds) {
  Start();
  Graphics::FrameState& f = Graphics::Frame();
  f.vsync_multiple = 1;
  Graphics::WaitForVSync();  // the first call sets the stamp
  clock_.Advance(5000);
  // Read after the clock was advanced, so the difference below is only the time spent in the wait:
  // 16,666 - 1,500 - 5,000 = 10,166 us, give or take 500.
  const int64_t before = clock_.Now();
  Graphics::WaitForVSync();
  // Asleep until 1.5 ms before the end of the 16,666 us frame.
  EXPECT_NEAR(static_cast<double>(clock_.Now() - before), 16666 - 1500 - 5000, 500);
  // A late frame skips the wait and reports it.
  clock_.Advance(40000);
  EXPECT_TRUE(Graphics::WaitForVSync());
  // Without an output to wait on, pacing is switched off.
  Gpu().has_output = false;
  // The 40,000 us delay above would otherwise still count as lateness, and the call could skip the
  // wait before it finds that there is no output.
  f.last_stamp = -1;  // on schedule again
  f.drift = 0;
  Graphics::WaitForVSync();
  EXPECT_TRUE(f.vsync_timing_disabled);
}

TEST_F(DeviceTest, TheSwapIntervalFollowsTheTimingMethod) {
  struct Case { int32_t method; bool vsync; int32_t interval; };
  // Methods 0 and 2 must behave alike here: the interval is 1 with vsync on and 0 with it off.
  const Case cases[] = {{0, true, 1}, {0, false, 0}, {2, true, 1}, {2, false, 0}};
  Start();
  for (const Case& c : cases) {
    Graphics::Frame().timing_method = c.method;
    Graphics::SetVSync(c.vsync);
    Graphics::Present();
    EXPECT_EQ(Gpu().PresentIntervals().back(), c.interval) << c.method << " " << c.vsync;
  }
}

TEST_F(DeviceTest, ADueResetSkipsThePresentButNotTheCopy) {
  Start();
  // With the countdown at 1 the picture is still copied from the application target to the back
  // buffer, one draw, but the swap chain is not presented.
  Graphics::Frame().reset_countdown = 1;
  Gpu().ClearRecords();
  Graphics::Present();
  EXPECT_EQ(Gpu().Presents(), 0);
  ASSERT_EQ(Gpu().Draws().size(), 1u);
  EXPECT_FALSE(Gpu().Draws()[0].targets[0]);  // into the back buffer
  EXPECT_EQ(Gpu().Draws()[0].textures[0].id, Graphics::ApplicationTarget()->gpu->texture.id);
  Graphics::Frame().reset_countdown = 0;
  Graphics::Present();
  EXPECT_EQ(Gpu().Presents(), 1);
}

int s_shows = 0;
// Counts the calls made through the window link; each case sets the counter back to 0 before it
// starts.
void CountShow() { ++s_shows; }

TEST_F(DeviceTest, ABorderlessWindowIsShownWithOnePass) {
  Graphics::WindowLink link;
  link.show_window = CountShow;
  Graphics::SetWindowLink(link);
  // Over two presents together the window is shown once with option 0x4000 and ten times without
  // it, so with the option the second present must not show it again.
  for (uint32_t options : {0x4000u, 0u}) {
    Graphics::ResetAll();
    // Set again after ResetAll, so the link is sure to be in place when Start runs.
    Graphics::SetWindowLink(link);
    s_shows = 0;
    Start(64, 48, options);
    Graphics::Present();
    Graphics::Present();
    EXPECT_EQ(s_shows, options != 0 ? 1 : 10);
  }
  // An empty link, so that later tests do not call CountShow.
  Graphics::SetWindowLink(Graphics::WindowLink{});
}

TEST_F(DeviceTest, FullClearsUseTheDeviceAndViewportClearsDrawAQuad) {
  Start(16, 16);
  GR_D3D_StartFrame();
  Gpu().ClearRecords();
  // In the last argument 1 stands for colour and 2 for depth, so 3 gives two clears. Red is the
  // lowest byte of the colour and alpha the highest: 0x80FF0000 is half-transparent blue, which is
  // why rgba[2] is 1.
  Graphics::Clear(0x80FF0000u, 0.25f, 0, 3);
  ASSERT_EQ(Gpu().Clears().size(), 2u);
  EXPECT_TRUE(Gpu().Clears()[0].colour);
  EXPECT_FLOAT_EQ(Gpu().Clears()[0].rgba[2], 1.0f);
  EXPECT_FLOAT_EQ(Gpu().Clears()[1].depth, 1.0f);  // a full clear ignores the depth given
  EXPECT_TRUE(Gpu().Draws().empty());

  Gpu().ClearRecords();
  // The viewport starts at x = 1 and so leaves out part of the 16 x 16 target. A device clear
  // would wipe that part too, so a quad is drawn instead.
  Graphics::SetViewport(1, 0, 16, 16);
  Graphics::Clear(0xFF00FF00u, 0.25f, 0, 2);
  EXPECT_TRUE(Gpu().Clears().empty());
  ASSERT_EQ(Gpu().Draws().size(), 1u);
  const pal::RecordedDraw& d = Gpu().Draws()[0];
  EXPECT_EQ(d.topology, pal::GpuTopology::kTriangleStrip);
  EXPECT_EQ(d.blend_desc.write_mask, 0);  // depth only: colour untouched
  EXPECT_TRUE(d.depth_desc.depth_write);
  EXPECT_EQ(d.depth_desc.depth_compare, pal::GpuCompare::kAlways);
  float z;
  // The position comes first in the vertex, so z of the first vertex lies 8 bytes in, after x and
  // y. Unlike the full clear, the quad does use the depth given.
  std::memcpy(&z, d.vertices.data() + 8, 4);
  EXPECT_FLOAT_EQ(z, 0.25f);
  // The state description is back as it was.
  EXPECT_EQ(Graphics::States().write_mask, 15);
  GR_D3D_EndFrame(false);
}

TEST_F(DeviceTest, ClearingWithoutASurfaceClearsTheBackBuffer) {
  Start(20, 10);
  Gpu().ClearRecords();
  // No frame was started, so no surface is set as the target. The viewport covers all 20 x 10
  // pixels, which allows a device clear rather than a quad.
  Graphics::SetViewport(0, 0, 20, 10);
  Graphics::Clear(0xFF0000FFu, 1.0f, 0, 1);
  ASSERT_EQ(Gpu().Clears().size(), 1u);
  EXPECT_FALSE(Gpu().Clears()[0].target);
  uint8_t px[4];
  ASSERT_TRUE(Gpu().ReadBackBuffer(3, 3, 1, 1, px));
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 0);
}

TEST_F(DeviceTest, MatrixUpdatesRecomputeTheProductsAndFlagTheView) {
  Start();
  float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Graphics::SetMatrix(1, identity);  // start-up gave the 2-D camera's projection
  // Cleared by hand because setting the projection just above may have raised it. After this,
  // changing the world matrix (2) must leave it down and changing the view (0) must raise it.
  Graphics::ViewFlags().view_projection_changed = false;
  Graphics::SetMatrix(2, scale);
  EXPECT_FALSE(Graphics::ViewFlags().view_projection_changed);
  Graphics::SetMatrix(0, move);
  EXPECT_TRUE(Graphics::ViewFlags().view_projection_changed);
  float wv[16], wvp[16];
  Graphics::GetMatrix(3, wv);
  Graphics::GetMatrix(4, wvp);
  EXPECT_FLOAT_EQ(wv[0], 2);
  // Shows the order of the product: scaling by 2 and then moving by 5 leaves 5 in element 12,
  // while the opposite order would give 2 x 5 = 10.
  EXPECT_FLOAT_EQ(wv[12], 5);  // world first, then view
  EXPECT_FLOAT_EQ(wvp[12], 5);
  // The draw depth is clamped to -16000..16000, so values beyond either end come back as the
  // limit.
  Graphics::SetDrawDepth(20000);
  EXPECT_EQ(Graphics::DrawDepth(), 16000);
  Graphics::SetDrawDepth(-20000);
  EXPECT_EQ(Graphics::DrawDepth(), -16000);
}

TEST_F(DeviceTest, StateValuesAreTranslated) {
  struct Case { int32_t v, colour, alpha, compare, stencil; };
  // In Direct3D's numbering the alpha channel can't use colour factors, so each maps to its alpha
  // counterpart: 3 to 5, 4 to 6, 9 to 7, 10 to 8. Values with no meaning get a default: 1 for a
  // blend factor such as 12, 8 (always pass) for a comparison and 1 (keep) for a stencil
  // operation.
  const Case cases[] = {{0, 1, 1, 8, 1}, {3, 3, 5, 3, 3}, {4, 4, 6, 4, 4}, {7, 7, 7, 7, 7},
                        {8, 8, 8, 8, 8}, {9, 9, 7, 8, 1}, {10, 10, 8, 8, 1}, {12, 1, 1, 8, 1}, {14, 14, 14, 8, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Graphics::ColourBlendFactor(c.v), c.colour) << c.v;
    EXPECT_EQ(Graphics::AlphaBlendFactor(c.v), c.alpha) << c.v;
    EXPECT_EQ(Graphics::Comparison(c.v), c.compare) << c.v;
    EXPECT_EQ(Graphics::StencilOperation(c.v), c.stencil) << c.v;
  }
}

TEST_F(DeviceTest, DepthTestCarriesDepthWriteOnlyInOldFormatGames) {
  for (bool new_format : {false, true}) {
    Graphics::SetNewFormatGame(new_format);
    Graphics::SetRenderState(4, 1);
    // Turning the depth test off after depth writing was turned on: in an old-format game this
    // takes the writing with it, in a new-format game the writing stays on.
    Graphics::SetRenderState(1, 0);
    EXPECT_EQ(Graphics::States().depth_write, new_format) << new_format;
  }
}

TEST_F(DeviceTest, ASamplerStateOnAnEmptyStageWaitsForItsTexture) {
  Start();
  Graphics::ResetTextures();
  // Cleared so that any bit seen later comes from the calls below. Stage 3 has the bit 0x10 << 3 =
  // 0x80, which appears only once a texture is bound there.
  Graphics::DirtyWord() = 0;
  Graphics::SetSamplerState(3, 2, 0);
  EXPECT_EQ(Graphics::DirtyWord(), 0u);
  Graphics::BackendTexture* t = Graphics::CreateTexture(4, 4, 0, 0, 6);
  Graphics::SetTexture(3, t, false);
  EXPECT_NE(Graphics::DirtyWord() & (0x10u << 3), 0u);
  Graphics::SetSamplerState(3, 3, 0);
  Graphics::FreeTexture(t);
}

TEST_F(DeviceTest, TheNullDeviceDrawsNothing) {
  // Has to come before GR_D3D_Init, which would otherwise make a recording device.
  pal::GpuDevice_InstallFactory(nullptr);
  GR_D3D_Init(0, 64, 48);
  EXPECT_FALSE(Graphics::HasDevice());
  GR_D3D_StartFrame();
  Graphics::AllocVerts(4, nullptr, 16, 3);
  GR_D3D_EndFrame(true);
  // The frame still counts as presented without a device, while reading pixels back gives null.
  EXPECT_EQ(FramePresent_Counts().presents, 1u);
  EXPECT_EQ(Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, 1, 1), nullptr);
}

}  // namespace
}  // namespace gfx_test

namespace gfx_test {
namespace {

TEST_F(DeviceTest, LeavingFullscreenRestoresTheWindowedSizeOnce) {
  Start(64, 48, 0x1);  // fullscreen from the start
  EXPECT_EQ(Graphics::Device().client_width, 1920);
  // Going fullscreen puts the display's width in client_width and keeps the windowed 64 in
  // saved_width, which the reset below restores.
  EXPECT_EQ(Graphics::Device().saved_width, 64);
  Graphics::Device().fullscreen_requested = false;
  ClearConsole();
  GR_D3D_Reset();
  EXPECT_EQ(Graphics::Device().client_width, 64);
  EXPECT_EQ(Graphics::Device().client_height, 48);
  EXPECT_EQ(Graphics::ApplicationTarget()->width, 64);
  EXPECT_NE(Console().find("Resizing window..."), std::string::npos);
  ClearConsole();
  GR_D3D_Reset();  // no mode change: the window stays where it is
  EXPECT_EQ(Graphics::Device().client_width, 64);
  EXPECT_EQ(Console().find("Resizing window..."), std::string::npos);
}

}  // namespace
}  // namespace gfx_test

#include "gfx/game_window.h"
#include "gfx/texture_table.h"
#include "pal/window_system.h"

namespace gfx_test {
namespace {

// Graphics starts at the game's size, but never larger than the window's
// client area; without a window the game's size stands.
TEST_F(DeviceTest, TheGraphicsSizeIsLimitedToTheWindowsClientArea) {
  struct Case {
    const char* name;
    int32_t window_width, window_height;  // 0: no window
    int32_t want_width, want_height;
  };
  // Each side is limited separately and the proportions are not kept: a 500 x 900 window turns 640
  // x 480 into 500 x 480.
  const Case cases[] = {{"no window", 0, 0, 640, 480},
                        {"a smaller window", 320, 200, 320, 200},
                        {"a larger window", 800, 600, 640, 480},
                        {"narrower only", 500, 900, 500, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graphics::ResetAll();
    pal::NullWindowSystem windows;
    GameWindow_SetSystem(&windows);
    if (c.window_width > 0) {
      WindowCreateParams params;
      params.requested_width = c.window_width;
      params.requested_height = c.window_height;
      ASSERT_TRUE(Window_Create(params));
    }
    // The window has to exist by now, since its client area is what limits the size.
    GR_D3D_Init(0, 640, 480);
    EXPECT_EQ(Graphics::Device().client_width, c.want_width);
    EXPECT_EQ(Graphics::Device().client_height, c.want_height);
    EXPECT_EQ(Graphics::Device().back_width, c.want_width);
    EXPECT_EQ(Graphics::Device().back_height, c.want_height);
    GR_D3D_Finish();
    // The window goes while its system is still installed; then the system is detached, because it
    // is a local object that ends with this pass of the loop.
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
  }
}

// The white texture is one entry of the texture table: made once by the
// start-up, made again after the table was emptied, freed by the shutdown.
TEST_F(DeviceTest, TheWhiteTextureIsATextureTableEntryUntilTheShutdown) {
  // Empties the table first, so that entries left by earlier tests do not get into the counts.
  GR_Texture_FreeAll();
  Start();
  const int32_t id = GR_D3D_WhiteTextureId();
  ASSERT_NE(id, -1);
  Texture* record = GR_D3D_WhiteTextureRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record, GR_Texture_GetRecord(id));
  EXPECT_EQ(record->width, 1);
  EXPECT_EQ(record->height, 1);
  EXPECT_NE(record->backend, nullptr);
  const int32_t count = GR_Texture_Count();
  GR_D3D_Init(0, 64, 48);
  EXPECT_EQ(GR_D3D_WhiteTextureId(), id) << "a second start-up keeps the one entry";
  EXPECT_EQ(GR_Texture_Count(), count);

  // Emptying the table takes the white texture with it, so its id must turn to -1 rather than go
  // on naming a freed entry; the next start-up then makes a new one.
  GR_Texture_FreeAll();
  EXPECT_EQ(GR_D3D_WhiteTextureId(), -1) << "gone with the table";
  GR_D3D_Init(0, 64, 48);
  ASSERT_NE(GR_D3D_WhiteTextureId(), -1);

  GR_D3D_Finish();
  EXPECT_EQ(GR_D3D_WhiteTextureId(), -1);
  EXPECT_EQ(GR_D3D_WhiteTextureRecord(), nullptr);
  GR_Texture_FreeAll();
}

}  // namespace
}  // namespace gfx_test
