// A real window under a private X server: the SDL window system makes the
// game window with its GL 4.5 core context, a clear is read back from the
// window's framebuffer and presented, events are pumped, and the window
// closes. The window's part runs in a child process that ends with _exit:
// the desktop GL library keeps allocations made through its generated entry
// points, whose stacks the leak checker cannot follow to a library name.
#include <epoxy/gl.h>
#include "support/child_checks.h"
#include "support/test_needs.h"
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "core/shared_block_view.h"
#include "gfx/game_window.h"
#include "gfx/window_messages.h"
#include "support/xvfb_server.h"

namespace {

void OpenDrawReadBackAndClose(const XvfbServer& server);

TEST(WindowSmokeTest, OpensDrawsReadsBackAndCloses) {
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  ExpectChildChecksPass([&server] { OpenDrawReadBackAndClose(server); });
}

void OpenDrawReadBackAndClose(const XvfbServer& server) {
  std::unique_ptr<pal::WindowSystem> windows = pal::WindowSystem_CreateSdl();
  ASSERT_NE(windows, nullptr) << "SDL opens " << server.Display();

  const std::vector<pal::DisplayInfo> displays = windows->Displays();
  ASSERT_FALSE(displays.empty());
  EXPECT_EQ(displays[0].bounds.Width(), 1280);
  EXPECT_EQ(displays[0].bounds.Height(), 720);
  EXPECT_GT(displays[0].refresh_hz, 0);

  SharedVeskerBlockData_SetDefaults(SharedVeskerBlock_Get().data);
  GameWindow_SetSystem(windows.get());
  WindowCreateParams params;
  params.requested_width = 160;
  params.requested_height = 120;
  params.display_name = "smoke";
  ASSERT_TRUE(Window_Create(params));
  Window_BringToFront();
  EXPECT_EQ(windows->Title(), "smoke");

  {
    std::unique_ptr<GlContext> gl = windows->CreateGlContext();
    ASSERT_NE(gl, nullptr);
    ASSERT_TRUE(gl->MakeCurrent());
    EXPECT_TRUE(gl->HasWindow());
    EXPECT_GE(epoxy_gl_version(), 45);
    int w = 0, h = 0;
    gl->DrawableSize(&w, &h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);

    // Left half one colour, right half another: the read-back shows both
    // where they were drawn.
    glViewport(0, 0, w, h);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, w / 2, h);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
    uint8_t left[4] = {}, right[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
    glReadPixels(w - 10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    EXPECT_EQ(left[0], 255);
    EXPECT_NEAR(left[1], 128, 1);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 255);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    gl->SetSwapInterval(0);
    gl->SwapBuffers();
  }

  // The server's events reach the window procedure; none of them quits.
  for (int i = 0; i < 5; ++i) windows->PumpPending();
  EXPECT_EQ(GR_Window_GetWidth(), 160);

  Window_Destroy();
  EXPECT_FALSE(windows->HasWindow());
  GameWindow_SetSystem(nullptr);
  windows.reset();
  SharedVeskerBlockData_SetDefaults(SharedVeskerBlock_Get().data);
}

}  // namespace
