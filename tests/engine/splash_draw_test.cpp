// The splash picture on the recording device: five frames, each cleared to
// black and given the picture as one letterboxed textured quad with linear
// filtering, then presented; the interpolation switch and the back end's
// textures are as they were afterwards.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/run_flags.h"
#include "core/shared_block_view.h"
#include "core/timing.h"
#include "services/engine_settings.h"
#include "services/platform_services.h"
#include "gfx/image_writer.h"
#include "gfx/primitives.h"
#include "gfx/recording_fixture.h"
#include "gfx/render_states.h"
#include "pal/gpu_device.h"
#include "pal/clock.h"

namespace fs = std::filesystem;

namespace splash_draw_test {

class SplashDrawTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    PlatformServices_Reset();
    EngineSettings_Reset();
    Run_Headless = false;
    std::string pattern = (fs::temp_directory_path() / "splash_draw_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    cwd_ = fs::current_path();
    fs::current_path(dir_);  // the bundle path policy maps names to the working folder
    SharedVeskerBlockData* block = SharedVeskerBlock_Get().data;
    ASSERT_NE(block, nullptr);
    block->client_width.store(640);
    block->client_height.store(480);
  }
  void TearDown() override {
    fs::current_path(cwd_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    PlatformServices_Reset();
    EngineSettings_Reset();
    RecordingTest::TearDown();
  }
  // A 100 x 50 picture in splash.png.
  void WriteSplash() {
    const std::vector<uint8_t> pixels(100 * 50 * 4, 0xC0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(ImageWriter_EncodePNG(pixels.data(), 100, 50, &png));
    std::ofstream("splash.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                        static_cast<std::streamsize>(png.size()));
  }

  fs::path dir_, cwd_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_{&clock_};
};

TEST_F(SplashDrawTest, FiveBlackFramesWithTheLetterboxedPicture) {
  Start(640, 480);
  WriteSplash();
  GR_SetTextureInterpolation(false);
  const int32_t textures_before = Graphics::TextureCount();
  const int32_t presents_before = Gpu().Presents();
  Gpu().ClearRecords();

  Win32_ShowSplash();

  EXPECT_EQ(Splash_FrameCount(), 5);
  EXPECT_EQ(Gpu().Presents() - presents_before, 5);
  int32_t black_clears = 0;
  for (const pal::RecordedClear& c : Gpu().Clears()) {
    if (c.colour && c.rgba[0] == 0.0f && c.rgba[1] == 0.0f && c.rgba[2] == 0.0f && c.rgba[3] == 1.0f) ++black_clears;
  }
  EXPECT_EQ(black_clears, 5);

  // The picture's quads: drawn into the application target with a 100 x 50
  // texture of their own.
  const std::vector<pal::RecordedDraw> draws = DrawsOnTarget(Graphics::ApplicationTarget());
  ASSERT_EQ(draws.size(), 5u);
  for (const pal::RecordedDraw& d : draws) {
    EXPECT_EQ(d.topology, pal::GpuTopology::kTriangleList);
    ASSERT_EQ(d.vertex_count, 6u) << "a fan of four corners";
    EXPECT_TRUE(d.sampler_descs[0].min_linear && d.sampler_descs[0].mag_linear) << "interpolation on";
    ASSERT_EQ(d.vertices.size(), 6 * sizeof(Vertex24));
    // 640 x 480 window, 2:1 picture: bars above and below, the quad from
    // y = -160 to 160 about the window's centre, at depth 1, white, the whole
    // texture.
    float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
    for (size_t i = 0; i < 6; ++i) {
      Vertex24 v;
      std::memcpy(&v, d.vertices.data() + i * sizeof(Vertex24), sizeof(v));
      EXPECT_EQ(v.colour, 0xFFFFFFFFu);
      EXPECT_FLOAT_EQ(v.z, 1.0f);
      EXPECT_FLOAT_EQ(v.u, v.x < 0 ? 0.0f : 1.0f);
      EXPECT_FLOAT_EQ(v.v, v.y < 0 ? 0.0f : 1.0f);
      min_x = std::min(min_x, v.x), max_x = std::max(max_x, v.x);
      min_y = std::min(min_y, v.y), max_y = std::max(max_y, v.y);
    }
    EXPECT_FLOAT_EQ(min_x, -320.0f);
    EXPECT_FLOAT_EQ(max_x, 320.0f);
    EXPECT_NEAR(min_y, -160.0f, 1e-3);
    EXPECT_NEAR(max_y, 160.0f, 1e-3);
  }

  EXPECT_FALSE(GR_GetTextureInterpolation()) << "the interpolation switch is put back";
  EXPECT_EQ(Graphics::TextureCount(), textures_before) << "the splash texture is freed";
  int32_t w = -1, h = -1;
  Splash_ImageSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(SplashDrawTest, APictureThatDoesNotDecodeDrawsNothing) {
  Start(640, 480);
  // A PNG signature and header but no image data.
  static const char kHeader[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x64\0\0\0\x32\x08\x06\0\0\0";
  std::ofstream("splash.png", std::ios::binary) << std::string(kHeader, sizeof(kHeader) - 1);
  const int32_t textures_before = Graphics::TextureCount();
  Gpu().ClearRecords();
  Win32_ShowSplash();
  EXPECT_EQ(Splash_FrameCount(), 0);
  EXPECT_TRUE(DrawsOnTarget(Graphics::ApplicationTarget()).empty());
  EXPECT_EQ(Graphics::TextureCount(), textures_before);
}

// The same on the OpenGL device (an off-screen context), read back: the
// picture in the middle band, black bars above and below.
class SplashGlTest : public SplashDrawTest {
 protected:
  void SetUp() override {
    SplashDrawTest::SetUp();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, 64, 64);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    SharedVeskerBlock_Get().data->client_width.store(64);
    SharedVeskerBlock_Get().data->client_height.store(64);
  }
};

TEST_F(SplashGlTest, ThePictureIsDrawnLetterboxed) {
  // A red 100 x 50 picture.
  std::vector<uint8_t> pixels(100 * 50 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 0xFF;
    pixels[i + 3] = 0xFF;
  }
  std::vector<uint8_t> png;
  ASSERT_TRUE(ImageWriter_EncodePNG(pixels.data(), 100, 50, &png));
  std::ofstream("splash.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                      static_cast<std::streamsize>(png.size()));
  Win32_ShowSplash();
  ASSERT_EQ(Splash_FrameCount(), 5);
  std::unique_ptr<uint8_t[]> out = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, 64, 64);
  ASSERT_NE(out, nullptr);
  auto at = [&](int x, int y) {
    const uint8_t* p = out.get() + (static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // 64 x 64 window, 2:1 picture: rows 16 to 47 hold it.
  EXPECT_EQ(at(32, 32), (std::vector<int>{255, 0, 0, 255})) << "the picture";
  EXPECT_EQ(at(2, 20), (std::vector<int>{255, 0, 0, 255})) << "the picture spans the width";
  EXPECT_EQ(at(32, 4), (std::vector<int>{0, 0, 0, 255})) << "the bar above";
  EXPECT_EQ(at(32, 60), (std::vector<int>{0, 0, 0, 255})) << "the bar below";
}

}  // namespace splash_draw_test
