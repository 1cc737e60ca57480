// The colours of a decoded picture as the game draws them: a smptebars
// clip's frame at 0.5 s is read back from video_draw's surface on the GL
// device (an off-screen context, Mesa's llvmpipe) and compared with
// ffmpeg's own conversion of the same frame to RGB24.
#include "gfx/texture_table.h"
#include "video_world.h"

namespace video_test {
namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int kTolerance = 3;

using VideoGlWorld = VideoWorldOf<GlDevice>;

TEST_F(VideoGlWorld, ASmpteBarsFrameMatchesFfmpegsOwnConversionAtEveryBar) {
  if (!has_gl_) ENGINE_NEEDS() << "no OpenGL 4.5 context";
  if (!HaveTool("ffmpeg")) ENGINE_NEEDS() << "ffmpeg is missing";
  pal::Video_InstallBackend(nullptr);
  ClipFolder folder;
  const std::string clip = folder.File("bars.mp4");
  ASSERT_TRUE(
      Ffmpeg("-f lavfi -i smptebars=size=640x480:rate=30:duration=1 -c:v libx264 -preset ultrafast -qp 0 "
             "-pix_fmt yuv420p",
             clip));
  const std::string rgb =
      Shell("ffmpeg -nostdin -loglevel error -ss 0.5 -i '" + clip + "' -frames:v 1 -pix_fmt rgb24 -f rawvideo -");
  ASSERT_EQ(rgb.size(), size_t{kWidth} * kHeight * 3);

  Open(clip);
  ASSERT_TRUE(Until(Noticed("video_start")));
  // The engine clock to 0.5 s: the frame of that time is the newest.
  engine_clock_.Advance(500000);
  std::vector<double> drawn;
  ASSERT_TRUE(Until([&] {
    if (Real(F_VideoGetPosition) < 500.0) return false;
    drawn = Draw();
    IBuffer* b = Buffer_Get(Video_DrawState().buffer);
    return drawn.size() == 3 && drawn[0] == 0.0 && b != nullptr && b->Size() == size_t{kWidth} * kHeight * 4 &&
           b->DataPtr()[3] == 255;
  }));
  Real(F_VideoPause);
  ASSERT_TRUE(Until([] { return Status() == 3.0; }));
  drawn = Draw();
  const int32_t surface = static_cast<int32_t>(drawn[1]);
  ASSERT_EQ(GR_Surface_GetWidth(surface), kWidth);
  Graphics::Flush();
  std::unique_ptr<uint8_t[]> pixels =
      Graphics::ReadSurfacePixels(GR_Texture_GetBackend(GR_Surface_GetTexture(surface)), 0, 0, kWidth, kHeight);
  ASSERT_NE(pixels, nullptr);

  // The seven bars of the top two thirds, and the row of short bars below.
  std::vector<std::pair<int, int>> centres;
  for (int bar = 0; bar < 7; ++bar) {
    const int x = (2 * bar + 1) * kWidth / 14;
    centres.emplace_back(x, kHeight / 3);
    centres.emplace_back(x, kHeight * 70 / 100);
  }
  for (const auto& [x, y] : centres) {
    const size_t at = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
    for (int c = 0; c < 3; ++c) {
      const int ours = pixels[at * 4 + static_cast<size_t>(c)];
      const int theirs = static_cast<uint8_t>(rgb[at * 3 + static_cast<size_t>(c)]);
      EXPECT_NEAR(ours, theirs, kTolerance) << "bar at " << x << "," << y << " channel " << c;
    }
    EXPECT_EQ(pixels[at * 4 + 3], 255);
  }
}

}  // namespace
}  // namespace video_test
