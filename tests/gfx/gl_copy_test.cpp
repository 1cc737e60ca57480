// Whole-texture copies on the OpenGL device (Mesa's llvmpipe, off-screen):
// a texture copied into another or into the back buffer arrives pixel for
// pixel, top row on the top row, whatever scissor is set; textures that do
// not qualify are refused with nothing copied. The back end's present copy
// of the application target goes the same way and leaves behind what its
// drawn copy does; the application surface's copy onto the application
// target is taken only where the drawn copy would give the same pixels.
// Textures keep their texels in another channel order than the off-screen
// back buffer; every copy between the two keeps each channel in place.
// Skipped when no GL 4.5 context can be made.
#include <epoxy/gl.h>
#include "support/test_needs.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/application_target_copy.h"
#include "gfx/graphics.h"
#include "gfx/render_front.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"
#include "pal/gpu_gl.h"

namespace gfx_test {
namespace {

// Not square, so a copy that turned or transposed rows shows.
constexpr int32_t kWidth = 4, kHeight = 2;

// Every pixel of the picture different.
std::vector<uint8_t> Picture(uint8_t seed) {
  std::vector<uint8_t> p(kWidth * kHeight * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return p;
}

class GlCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = pal::GpuDevice_CreateGl(nullptr);
    if (device_ == nullptr || device_->Kind() != pal::GpuDeviceKind::kOpenGl) ENGINE_NEEDS() << "no OpenGL 4.5 context";
    ASSERT_EQ(device_->CreateSwapChain(kWidth, kHeight, false), pal::GpuResult::kOk);
  }
  void TearDown() override {
    if (device_ == nullptr) return;
    for (pal::GpuTexture t : made_) device_->DestroyTexture(t);
    device_.reset();
  }

  pal::GpuTexture Make(int32_t width, int32_t height, const std::vector<uint8_t>* pixels, int32_t samples = 1,
                       bool render_target = true, int32_t mip_levels = 1) {
    pal::GpuTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.render_target = render_target;
    desc.samples = samples;
    desc.mip_levels = mip_levels;
    const pal::GpuTexture t = device_->CreateTexture(desc, pixels != nullptr ? pixels->data() : nullptr);
    EXPECT_TRUE(t);
    made_.push_back(t);
    return t;
  }
  std::vector<uint8_t> Read(pal::GpuTexture t) {
    std::vector<uint8_t> out(kWidth * kHeight * 4);
    const bool ok = t ? device_->ReadTexture(t, 0, 0, kWidth, kHeight, out.data())
                      : device_->ReadBackBuffer(0, 0, kWidth, kHeight, out.data());
    EXPECT_TRUE(ok);
    return out;
  }
  void Fill(pal::GpuTexture t, uint8_t value) {
    const float v = value / 255.0f;
    const float rgba[4] = {v, v, v, v};
    device_->ClearRenderTarget(t, rgba);
  }

  std::unique_ptr<pal::GpuDevice> device_;
  std::vector<pal::GpuTexture> made_;
};

TEST_F(GlCopyTest, AWholeTextureArrivesPixelForPixelPastTheScissor) {
  const std::vector<uint8_t> picture = Picture(3);
  const pal::GpuTexture source = Make(kWidth, kHeight, &picture);
  const pal::GpuTexture dest = Make(kWidth, kHeight, nullptr);
  Fill(dest, 0);
  Fill(pal::GpuTexture{}, 0);
  device_->SetScissor(0, 0, 1, 1);  // the copy is not cut to it
  ASSERT_TRUE(pal::GlCopyTexture(device_.get(), source, dest));
  EXPECT_EQ(Read(dest), picture);
  ASSERT_TRUE(pal::GlCopyTexture(device_.get(), source, pal::GpuTexture{}));
  EXPECT_EQ(Read(pal::GpuTexture{}), picture) << "the back buffer, top row first";
  EXPECT_EQ(Read(source), picture);
}

TEST_F(GlCopyTest, EveryChannelStaysInPlaceBetweenTargetsPlainTexturesAndTheBackBuffer) {
  enum Kind { kTarget, kMipmappedTarget, kPlain, kBackBuffer };
  struct Case {
    const char* what;
    Kind source, dest;
  };
  const Case cases[] = {
      {"target to target", kTarget, kTarget},
      {"target to plain texture", kTarget, kPlain},
      {"plain texture to target", kPlain, kTarget},
      {"target to back buffer", kTarget, kBackBuffer},
      {"plain texture to back buffer", kPlain, kBackBuffer},
      {"mipmapped target to target", kMipmappedTarget, kTarget},
      {"target to mipmapped target", kTarget, kMipmappedTarget},
  };
  uint8_t seed = 50;
  for (const Case& c : cases) {
    const std::vector<uint8_t> picture = Picture(seed++);
    auto make = [&](Kind kind, const std::vector<uint8_t>* pixels) {
      if (kind == kBackBuffer) return pal::GpuTexture{};
      return Make(kWidth, kHeight, pixels, 1, kind != kPlain, kind == kMipmappedTarget ? 2 : 1);
    };
    const pal::GpuTexture source = make(c.source, &picture);
    const pal::GpuTexture dest = make(c.dest, nullptr);
    Fill(dest, 0);
    EXPECT_EQ(Read(source), picture) << c.what << ": the upload";
    ASSERT_TRUE(pal::GlCopyTexture(device_.get(), source, dest)) << c.what;
    EXPECT_EQ(Read(dest), picture) << c.what;
  }
}

TEST_F(GlCopyTest, MakingATargetLeavesTheBoundTexturesAsTheyWere) {
  const std::vector<uint8_t> picture = Picture(7);
  const pal::GpuTexture plain = Make(kWidth, kHeight, &picture, 1, false);
  device_->SetTexture(0, plain);
  GLint before = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &before);
  ASSERT_NE(before, 0);
  Make(kWidth, kHeight, &picture);
  GLint after = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &after);
  EXPECT_EQ(after, before);
}

TEST_F(GlCopyTest, TexturesThatDoNotQualifyAreRefusedWithNothingCopied) {
  const std::vector<uint8_t> picture = Picture(11);
  const pal::GpuTexture source = Make(kWidth, kHeight, &picture);
  const pal::GpuTexture wide = Make(kWidth * 2, kHeight, nullptr);
  const pal::GpuTexture dest = Make(kWidth, kHeight, nullptr);
  Fill(dest, 0x40);
  Fill(pal::GpuTexture{}, 0x40);
  const std::vector<uint8_t> untouched(kWidth * kHeight * 4, 0x40);
  struct Case {
    const char* what;
    pal::GpuTexture source, dest;
  };
  const Case cases[] = {
      {"a destination of another size", source, wide},
      {"a source of another size than the back buffer", wide, pal::GpuTexture{}},
      {"a source that does not exist", pal::GpuTexture{9999}, dest},
      {"a destination that does not exist", source, pal::GpuTexture{9999}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(pal::GlCopyTexture(device_.get(), c.source, c.dest)) << c.what;
    EXPECT_EQ(Read(dest), untouched) << c.what;
    EXPECT_EQ(Read(pal::GpuTexture{}), untouched) << c.what;
  }
  // A multisampled source is resolved by its own path, not copied.
  const pal::GpuTexture multisampled = Make(kWidth, kHeight, nullptr, 4);
  if (device_->MultisampleQualityLevels(pal::GpuFormat::kRGBA8, 4) > 0) {
    EXPECT_FALSE(pal::GlCopyTexture(device_.get(), multisampled, dest));
    EXPECT_EQ(Read(dest), untouched);
  }
  // Another kind of device has no such copy.
  std::unique_ptr<pal::GpuDevice> null_device = pal::GpuDevice_CreateNull();
  EXPECT_FALSE(pal::GlCopyTexture(null_device.get(), source, dest));
  EXPECT_FALSE(pal::GlCopyTexture(nullptr, source, dest));
}

// The back end on the off-screen GL device: the present copy of the
// application target.
class GlPresentCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kWidth, kHeight);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
  }
  void TearDown() override {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

TEST_F(GlPresentCopyTest, TheApplicationTargetReachesTheBackBufferAndTheDrawnCopysStateIsKept) {
  GR_D3D_StartFrame();
  Graphics::BackendTexture* app = Graphics::ApplicationTarget();
  ASSERT_NE(app, nullptr);
  ASSERT_NE(app->gpu, nullptr);
  const std::vector<uint8_t> picture = Picture(29);
  Graphics::GpuDevice()->UpdateTexture(app->gpu->texture, 0, 0, 0, kWidth, kHeight, picture.data(), kWidth * 4);
  Graphics::Flush();
  Graphics::SetRenderState(12, 0);  // blending off before the copy
  Graphics::SetViewport(1, 0, 2, 1);
  Graphics::EndFrame();
  Graphics::CopyAppTargetToBackBuffer();

  std::vector<uint8_t> shown(picture.size());
  ASSERT_TRUE(Graphics::GpuDevice()->ReadBackBuffer(0, 0, kWidth, kHeight, shown.data()));
  EXPECT_EQ(shown, picture);
  // As after the drawn copy: blending on, the viewport over the client area,
  // stage 0 without a texture, the application target drawn into again.
  EXPECT_TRUE(Graphics::States().blend_enable);
  int32_t viewport[4];
  Graphics::GetViewport(viewport);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], kWidth);
  EXPECT_EQ(viewport[3], kHeight);
  EXPECT_EQ(Graphics::StageTexture(0), nullptr);
  EXPECT_EQ(Graphics::TargetSlot(Graphics::TargetLevel(), 0), app);
}

TEST_F(GlPresentCopyTest, TheSurfaceCopyIsTakenOnlyWhereTheDrawnCopyWouldGiveTheSamePixels) {
  GR_D3D_StartFrame();
  Graphics::BackendTexture* app = Graphics::ApplicationTarget();
  ASSERT_NE(app, nullptr);
  const std::vector<uint8_t> picture = Picture(41);
  auto make = [&](int32_t width, int32_t height) {
    Graphics::BackendTexture* t = Graphics::CreateTexture(width, height, 0, 0, 6);
    std::memcpy(t->cpu_pixels.data(), picture.data(), std::min(picture.size(), t->cpu_pixels.size()));
    Graphics::PrepareTexture(t, true, -1);
    return t;
  };
  Graphics::BackendTexture* surface = make(kWidth, kHeight);
  Graphics::BackendTexture* wide = make(kWidth * 2, kHeight);
  ASSERT_NE(surface->gpu, nullptr);
  auto app_pixels = [&] {
    std::vector<uint8_t> out(picture.size());
    EXPECT_TRUE(Graphics::GpuDevice()->ReadTexture(app->gpu->texture, 0, 0, kWidth, kHeight, out.data()));
    return out;
  };
  Graphics::SetSamplerState(0, 0, 0);  // point sampling
  Graphics::SetSamplerState(0, 1, 0);
  Graphics::Clear(0xFF000000, 1.0f, 0, 7);
  const std::vector<uint8_t> cleared = app_pixels();
  ASSERT_NE(cleared, picture);

  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};  // one pixel right
  struct Case {
    const char* what;
    std::function<void()> change, undo;
    Graphics::BackendTexture* source;
  };
  const Case cases[] = {
      {"a source of another size", [] {}, [] {}, wide},
      {"a channel not written", [] { Graphics::SetRenderState(24, 7); }, [] { Graphics::SetRenderState(24, 15); },
       surface},
      {"the depth test on", [] { Graphics::SetRenderState(1, 1); }, [] { Graphics::SetRenderState(1, 0); }, surface},
      {"filtered sampling", [] { Graphics::SetSamplerState(0, 0, 1); }, [] { Graphics::SetSamplerState(0, 0, 0); },
       surface},
      {"a viewport over half the target", [] { Graphics::SetViewport(0, 0, kWidth / 2, kHeight); },
       [] { Graphics::SetViewport(0, 0, kWidth, kHeight); }, surface},
      {"a scissor over half the target", [] { Graphics::SetScissor(0, 0, kWidth / 2, kHeight); },
       [] { Graphics::SetViewport(0, 0, kWidth, kHeight); }, surface},
      {"a world matrix one pixel over", [&] { Graphics::SetMatrix(2, moved); },
       [&] { Graphics::SetMatrix(2, identity); }, surface},
      {"a second target bound", [&] { Graphics::SetTargetSlot(1, wide); }, [] { Graphics::SetTargetSlot(1, nullptr); },
       surface},
      {"the application target itself", [] {}, [] {}, app},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_FALSE(Graphics::CopyOntoApplicationTarget(c.source, false)) << c.what;
    EXPECT_EQ(app_pixels(), cleared) << c.what;
    c.undo();
  }
  // The depth test is no hindrance where the drawn copy turns it off.
  Graphics::SetRenderState(1, 1);
  EXPECT_TRUE(Graphics::CopyOntoApplicationTarget(surface, true));
  EXPECT_EQ(app_pixels(), picture);
  Graphics::SetRenderState(1, 0);
  Graphics::Clear(0xFF000000, 1.0f, 0, 7);
  EXPECT_TRUE(Graphics::CopyOntoApplicationTarget(surface, false));
  EXPECT_EQ(app_pixels(), picture);
  Graphics::EndFrame();
  Graphics::FreeTexture(surface);
  Graphics::FreeTexture(wide);
}

}  // namespace
}  // namespace gfx_test
