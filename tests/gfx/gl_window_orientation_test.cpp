// The window's default framebuffer, under a private X server: the back end
// on the OpenGL device of a real window copies an asymmetric picture to the
// back buffer the right way up (GL keeps that framebuffer's bottom row
// first, so the raw rows are turned and the back end's read-back turns them
// again), and the cull modes keep their meaning when drawing straight into
// it. The window's part runs in a child process that ends with _exit (the
// desktop GL library's allocations cannot be named for the leak checker).
#include <epoxy/gl.h>
#include "support/child_checks.h"
#include "support/test_needs.h"
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/shared_block_view.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "pal/gpu_device.h"
#include "pal/window_system.h"
#include "support/xvfb_server.h"

namespace gfx_window_orientation {
namespace {

constexpr int32_t kSide = 32;

struct TexturedVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// The whole window as two triangles, clockwise on screen or not.
void WindowQuad(Graphics::BackendTexture* texture, bool clockwise) {
  const float s = static_cast<float>(kSide);
  const TexturedVertex a{0, 0, 0xFFFFFFFF, 0, 0, 0}, b{1, 0, 0xFFFFFFFF, s, 0, 0}, c{0, 1, 0xFFFFFFFF, 0, s, 0},
      d{1, 1, 0xFFFFFFFF, s, s, 0};
  const TexturedVertex cw[6] = {a, b, c, b, d, c};
  const TexturedVertex ccw[6] = {a, c, b, b, c, d};
  std::memcpy(Graphics::AllocVerts(4, texture, 24, 6), clockwise ? cw : ccw, sizeof cw);
  Graphics::Flush();
}

void SetWindowState(int32_t state, uint32_t value) {
  Graphics::Flush();
  Graphics::SetRenderState(state, value);
}

// Red, green, blue and white of the four corners of the back buffer read
// through the device (rows top first).
struct Corners {
  uint8_t top_left[4], top_right[4], bottom_left[4], bottom_right[4];
};
bool ReadCorners(Corners* out) {
  pal::GpuDevice* gpu = Graphics::GpuDevice();
  return gpu->ReadBackBuffer(1, 1, 1, 1, out->top_left) && gpu->ReadBackBuffer(kSide - 2, 1, 1, 1, out->top_right) &&
         gpu->ReadBackBuffer(1, kSide - 2, 1, 1, out->bottom_left) &&
         gpu->ReadBackBuffer(kSide - 2, kSide - 2, 1, 1, out->bottom_right);
}

void DrawIntoTheWindow();

TEST(GlWindowOrientationTest, TheDefaultFramebufferShowsThePictureUprightAndCullsAlike) {
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  ExpectChildChecksPass([] { DrawIntoTheWindow(); });
}

void DrawIntoTheWindow() {
  std::unique_ptr<pal::WindowSystem> windows = pal::WindowSystem_CreateSdl();
  ASSERT_NE(windows, nullptr);
  SharedVeskerBlockData_SetDefaults(SharedVeskerBlock_Get().data);
  GameWindow_SetSystem(windows.get());
  WindowCreateParams params;
  params.requested_width = kSide;
  params.requested_height = kSide;
  ASSERT_TRUE(Window_Create(params));
  pal::WindowSystem* system = windows.get();
  pal::GpuDevice_InstallFactory([system]() -> std::unique_ptr<pal::GpuDevice> {
    return pal::GpuDevice_CreateGl(system->CreateGlContext());
  });
  GR_D3D_Init(0, kSide, kSide);
  ASSERT_TRUE(Graphics::HasDevice());
  ASSERT_EQ(Graphics::GpuDevice()->Kind(), pal::GpuDeviceKind::kOpenGl);
  Graphics::Frame().timing_method = 0;

  GR_D3D_StartFrame();
  // The application target's depth buffer is cleared by the game's first
  // clear (the reset states test depth).
  Graphics::Clear(0xFF000000, 1.0f, 0, 3);
  GR_D3D_SetViewArea(0, 0, kSide, kSide, 0);
  SetWindowState(12, 0);  // blending off
  SetWindowState(8, 0);   // no culling
  const uint32_t r = 0xFF0000FF, g = 0xFF00FF00, b = 0xFFFF0000, w = 0xFFFFFFFF;
  Graphics::BackendTexture* picture = Graphics::CreateTexture(2, 2, 0, 0, 6);
  const uint32_t texels[4] = {r, g, b, w};
  std::memcpy(picture->cpu_pixels.data(), texels, sizeof texels);
  Graphics::SetSamplerState(0, 0, 0);
  Graphics::SetSamplerState(0, 1, 0);
  WindowQuad(picture, true);
  Graphics::EndFrame();
  Graphics::CopyAppTargetToBackBuffer();

  Corners c{};
  ASSERT_TRUE(ReadCorners(&c));
  EXPECT_EQ(c.top_left[0], 255);
  EXPECT_EQ(c.top_left[1], 0);
  EXPECT_EQ(c.top_right[1], 255);
  EXPECT_EQ(c.top_right[0], 0);
  EXPECT_EQ(c.bottom_left[2], 255);
  EXPECT_EQ(c.bottom_left[0], 0);
  EXPECT_EQ(c.bottom_right[0], 255);
  EXPECT_EQ(c.bottom_right[2], 255);
  // The raw framebuffer keeps the bottom row first: blue at GL's origin.
  uint8_t raw[4] = {};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, raw);
  EXPECT_EQ(raw[2], 255);
  EXPECT_EQ(raw[0], 0);

  // Straight into the back buffer (every target slot empty): the cull modes
  // see clockwise on screen as the front, as in every other target.
  GR_D3D_StartFrame();
  ASSERT_TRUE(Graphics::PushTargets());
  for (int32_t slot = 0; slot <= 4; ++slot) Graphics::SetTargetSlot(slot, nullptr);
  Graphics::ApplyTargets();
  struct CullCase {
    int32_t cull;
    bool clockwise;
    bool drawn;
  };
  const CullCase cases[] = {{0, false, true}, {2, true, true}, {2, false, false}, {1, true, false}, {1, false, true}};
  for (const CullCase& k : cases) {
    const std::string what = "cull " + std::to_string(k.cull) + (k.clockwise ? " clockwise" : " counter-clockwise");
    Graphics::Clear(0xFF000000, 1.0f, 0, 3);
    SetWindowState(8, static_cast<uint32_t>(k.cull));
    WindowQuad(picture, k.clockwise);
    ASSERT_TRUE(ReadCorners(&c)) << what;
    if (!k.drawn) {
      EXPECT_EQ(c.top_left[0], 0) << what;
      continue;
    }
    EXPECT_EQ(c.top_left[0], 255) << what;
    EXPECT_EQ(c.bottom_left[2], 255) << what;
    EXPECT_EQ(c.bottom_left[0], 0) << what;
  }
  SetWindowState(8, 0);
  ASSERT_TRUE(Graphics::PopTargets());
  Graphics::EndFrame();
  Graphics::Present();

  Graphics::FreeTexture(picture);
  Graphics::ResetAll();
  pal::GpuDevice_InstallFactory(nullptr);
  Window_Destroy();
  GameWindow_SetSystem(nullptr);
  windows.reset();
  SharedVeskerBlockData_SetDefaults(SharedVeskerBlock_Get().data);
}

}  // namespace
}  // namespace gfx_window_orientation
