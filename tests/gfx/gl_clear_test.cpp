// Clears on the OpenGL device (Mesa's llvmpipe, off-screen): a target that
// is bound is cleared through the bound framebuffer, one that is not through
// a framebuffer of its own; either way only that target changes. A bound
// target's clear waits for its next use, and a copy over the whole target
// drops it. Skipped when no GL 4.5 context can be made.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pal/gpu_device.h"
#include "pal/gpu_gl.h"

namespace gfx_test {
namespace {

constexpr int32_t kClearSize = 4;
using Pixel = std::array<uint8_t, 4>;

class GlClearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = pal::GpuDevice_CreateGl(nullptr);
    if (device_ == nullptr || device_->Kind() != pal::GpuDeviceKind::kOpenGl) ENGINE_NEEDS() << "no OpenGL 4.5 context";
    ASSERT_EQ(device_->CreateSwapChain(kClearSize, kClearSize, false), pal::GpuResult::kOk);
    pal::GpuTextureDesc desc;
    desc.width = desc.height = kClearSize;
    desc.render_target = true;
    desc.depth_stencil = true;
    for (pal::GpuTexture& t : targets_) {
      t = device_->CreateTexture(desc, nullptr);
      ASSERT_TRUE(t);
    }
  }
  void TearDown() override {
    if (device_ == nullptr) return;
    for (pal::GpuTexture t : targets_)
      if (t) device_->DestroyTexture(t);
    device_.reset();
  }

  void Clear(pal::GpuTexture target, Pixel p) {
    const float rgba[4] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    device_->ClearRenderTarget(target, rgba);
  }
  Pixel Read(pal::GpuTexture target) {
    std::vector<uint8_t> out(kClearSize * kClearSize * 4);
    const bool ok = target ? device_->ReadTexture(target, 0, 0, kClearSize, kClearSize, out.data())
                           : device_->ReadBackBuffer(0, 0, kClearSize, kClearSize, out.data());
    EXPECT_TRUE(ok);
    for (size_t i = 4; i < out.size(); ++i) EXPECT_EQ(out[i], out[i % 4]) << "a clear covers the whole target";
    return {out[0], out[1], out[2], out[3]};
  }

  std::unique_ptr<pal::GpuDevice> device_;
  pal::GpuTexture targets_[3];
};

constexpr Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kGrey{128, 128, 128, 128},
    kWhite{255, 255, 255, 255};

TEST_F(GlClearTest, EachClearChangesItsOwnTargetWhetherBoundOrNot) {
  // Targets 0 and 1 bound as slots 0 and 1, target 2 not bound.
  const pal::GpuTexture bound[2] = {targets_[0], targets_[1]};
  device_->SetRenderTargets(bound, 2, targets_[0]);
  Clear(targets_[0], kRed);
  Clear(targets_[1], kGreen);
  Clear(targets_[2], kBlue);
  Clear(pal::GpuTexture{}, kGrey);  // the back buffer, not bound now
  device_->ClearDepthStencil(targets_[0], 1.0f, 0);
  device_->ClearDepthStencil(targets_[2], 1.0f, 0);
  EXPECT_EQ(Read(targets_[0]), kRed);
  EXPECT_EQ(Read(targets_[1]), kGreen);
  EXPECT_EQ(Read(targets_[2]), kBlue);

  // The back buffer bound: its clear goes through it, the targets keep theirs.
  device_->SetRenderTargets(nullptr, 0, pal::GpuTexture{});
  EXPECT_EQ(Read(pal::GpuTexture{}), kGrey);
  Clear(pal::GpuTexture{}, kWhite);
  Clear(targets_[1], kBlue);
  EXPECT_EQ(Read(pal::GpuTexture{}), kWhite);
  EXPECT_EQ(Read(targets_[0]), kRed);
  EXPECT_EQ(Read(targets_[1]), kBlue);
}

TEST_F(GlClearTest, ABoundTargetsClearWaitsForItsNextUseAndACopyOverItDropsIt) {
  // A 1 x 1 picture for the partial upload; a whole one for the copy.
  const Pixel white_pixel = kWhite;
  std::vector<uint8_t> whole(kClearSize * kClearSize * 4);
  for (size_t i = 0; i < whole.size(); i += 4) std::copy(kGreen.begin(), kGreen.end(), whole.begin() + i);
  const pal::GpuTexture cleared = targets_[0], other = targets_[1], picture = targets_[2];
  device_->UpdateTexture(picture, 0, 0, 0, kClearSize, kClearSize, whole.data(), kClearSize * 4);
  struct Case {
    const char* what;
    std::function<void()> use;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"read back", [] {}, [&] { EXPECT_EQ(Read(cleared), kRed); }},
      {"another target bound in its slot",
       [&] { device_->SetRenderTargets(&other, 1, pal::GpuTexture{}); },
       [&] { EXPECT_EQ(Read(cleared), kRed); }},
      {"copied from", [&] { ASSERT_TRUE(pal::GlCopyTexture(device_.get(), cleared, other)); },
       [&] { EXPECT_EQ(Read(other), kRed); }},
      {"one texel uploaded",
       [&] { device_->UpdateTexture(cleared, 0, 0, 0, 1, 1, white_pixel.data(), 4); },
       [&] {
         std::vector<uint8_t> out(kClearSize * kClearSize * 4);
         ASSERT_TRUE(device_->ReadTexture(cleared, 0, 0, kClearSize, kClearSize, out.data()));
         EXPECT_EQ(Pixel({out[0], out[1], out[2], out[3]}), kWhite);
         EXPECT_EQ(Pixel({out[4], out[5], out[6], out[7]}), kRed);
       }},
      {"copied over whole", [&] { ASSERT_TRUE(pal::GlCopyTexture(device_.get(), picture, cleared)); },
       [&] { EXPECT_EQ(Read(cleared), kGreen) << "the copy replaced the clear"; }},
      {"copied over whole, then bound elsewhere",
       [&] {
         ASSERT_TRUE(pal::GlCopyTexture(device_.get(), picture, cleared));
         device_->SetRenderTargets(&other, 1, pal::GpuTexture{});
       },
       [&] { EXPECT_EQ(Read(cleared), kGreen); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_->SetRenderTargets(&cleared, 1, pal::GpuTexture{});
    Clear(other, kBlue);
    Clear(cleared, kBlue);
    EXPECT_EQ(Read(cleared), kBlue);
    Clear(cleared, kRed);
    c.use();
    c.check();
  }
}

}  // namespace
}  // namespace gfx_test
