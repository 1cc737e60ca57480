// The picture conversions: the BT.601 formula on known colours, the YUY2
// rows of the frame grabber with the H.264 stride, and planar pictures.
#include "video/video_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Rgba = std::array<int, 4>;

// Every picture test below takes its expected colour from here, so those tests check that a
// whole-picture conversion agrees with Video_Bt601 at each pixel, while the table of known colours
// checks the formula itself. The channels are widened to int, which makes gtest print them as
// plain numbers.
Rgba Convert(int y, int u, int v) {
  uint8_t out[4];
  Video_Bt601(y, u, v, out);
  return {out[0], out[1], out[2], out[3]};
}

TEST(VideoConvertTest, KnownColoursComeOutInRgbaOrder) {
  struct Case {
    int y, u, v;
    Rgba rgba;
  };
  // Luma runs from 16 (black) to 235 (white), and chroma 128 means no colour. The grey row works
  // out as (126 - 16) * 255 / 219 = 128.08, hence 128.
  const Case cases[] = {
      {81, 90, 240, {255, 0, 0, 255}},        // red
      {16, 128, 128, {0, 0, 0, 255}},         // black
      {235, 128, 128, {255, 255, 255, 255}},  // white
      {145, 54, 34, {0, 255, 1, 255}},        // green (BT.601 rounds blue up)
      {41, 240, 110, {0, 0, 255, 255}},       // blue
      {126, 128, 128, {128, 128, 128, 255}},  // grey, rounded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.y, c.u, c.v), c.rgba) << c.y << " " << c.u << " " << c.v;
  }
}

TEST(VideoConvertTest, TheSourceStrideRoundsH264WidthsUpToSixteen) {
  // YUY2 takes two bytes a pixel. 1366 is 85 * 16 + 6, so the H.264 flag rounds it up to 86 * 16 =
  // 1376; 1280 is already 80 * 16 and stays.
  EXPECT_EQ(Video_SourceStride(1366, true), 2 * 1376);
  EXPECT_EQ(Video_SourceStride(1366, false), 2 * 1366);
  EXPECT_EQ(Video_SourceStride(1280, true), 2 * 1280);
}

// Rows of 2 x 1376 bytes: the 1366 pixels of each row are red, the padding
// after them is white and must not show.
TEST(VideoConvertTest, YuyTwoRowsWithTheH264StrideGiveAFrameOfTheVideosWidth) {
  constexpr int32_t kWidth = 1366;
  constexpr int32_t kHeight = 3;
  const int32_t stride = Video_SourceStride(kWidth, true);
  std::vector<uint8_t> src(static_cast<size_t>(stride) * kHeight);
  for (int32_t row = 0; row < kHeight; ++row) {
    // Four bytes hold two pixels in the order Y, U, Y, V, so both pixels share one chroma pair.
    for (int32_t x = 0; x < stride; x += 4) {
      uint8_t* p = &src[static_cast<size_t>(row) * stride + x];
      // The visible part ends at byte 2732 of 2752, a multiple of four, so no group is half red
      // and half padding.
      const bool padding = x >= kWidth * 2;
      p[0] = p[2] = padding ? 235 : 81;
      p[1] = padding ? 128 : 90;
      p[3] = padding ? 128 : 240;
    }
  }
  // The fill value 7 occurs in no expected pixel, so a pixel left unwritten fails the comparison.
  std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * kHeight * 4, 7);
  EXPECT_EQ(Video_ConvertYuy2(src.data(), src.size(), stride, kWidth, kHeight, dst.data()), int64_t{kWidth} * kHeight);
  for (size_t i = 0; i < dst.size(); i += 4) {
    ASSERT_EQ((Rgba{dst[i], dst[i + 1], dst[i + 2], dst[i + 3]}), (Rgba{255, 0, 0, 255})) << "pixel " << i / 4;
  }
  // A sample that ends early stops the conversion at the last whole pair.
  std::vector<uint8_t> short_dst(dst.size(), 7);
  // The source holds one full row and 10 bytes of the next. Those 10 bytes are two whole groups of
  // four, or 4 pixels, and the last 2 bytes are ignored: 1366 + 4 = 1370 pixels.
  EXPECT_EQ(Video_ConvertYuy2(src.data(), static_cast<size_t>(stride) + 10, stride, kWidth, kHeight, short_dst.data()),
            kWidth + 4);
  // The output rows are packed without padding, so pixel 1370 is the first one that must be
  // untouched.
  EXPECT_EQ(short_dst[static_cast<size_t>(kWidth + 4) * 4], 7);
  EXPECT_EQ(Video_ConvertYuy2(nullptr, 0, stride, kWidth, kHeight, short_dst.data()), 0);
}

TEST(VideoConvertTest, PlanarPicturesShareEachChromaSampleAmongFourPixels) {
  // 3 x 3 (odd sides): chroma 2 x 2.
  const uint8_t y[9] = {16, 81, 235, 145, 41, 126, 16, 16, 235};
  // Odd sides round up, (3 + 1) / 2 = 2, so the last column and row have chroma samples of their
  // own: the pixel at 2,2 uses sample 3, which is U 240 and V 110.
  const uint8_t u[4] = {90, 128, 54, 240};
  const uint8_t v[4] = {240, 128, 34, 110};
  pal::VideoPicture picture;
  picture.width = 3;
  picture.height = 3;
  picture.plane[0] = y;
  picture.plane[1] = u;
  picture.plane[2] = v;
  picture.stride[0] = 3;
  picture.stride[1] = picture.stride[2] = 2;
  std::vector<uint8_t> out(9 * 4);
  Video_ConvertPicture(picture, out.data());
  for (int row = 0; row < 3; ++row) {
    for (int x = 0; x < 3; ++x) {
      const size_t c = static_cast<size_t>(row / 2) * 2 + static_cast<size_t>(x / 2);
      const uint8_t* p = &out[static_cast<size_t>(row * 3 + x) * 4];
      EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), Convert(y[row * 3 + x], u[c], v[c])) << row << "," << x;
    }
  }
  // A wide picture (blocks of 16 pixels and a rest) gives the formula's
  // colour at every pixel, extremes included.
  constexpr int kWide = 53;  // 32 + 16 + 5
  constexpr int kRows = 4;
  // The chroma rows are (53 + 1) / 2 = 27 samples wide, and the 4 luma rows need 2 of them.
  std::vector<uint8_t> wy(kWide * kRows), wu(27 * 2), wv(27 * 2);
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed gives the same bytes on each run, so a
  // failure can be repeated. Bits 16 to 23 are taken because the low bits of such a generator
  // repeat after short periods.
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (uint8_t& b : wy) b = next();
  for (uint8_t& b : wu) b = next();
  for (uint8_t& b : wv) b = next();
  // The first two pixels pair luma 0 and 255 with U 0 and V 255; the next chroma sample has the
  // opposite extremes. These lie outside the nominal video range, where results have to be clamped
  // to a byte.
  wy[0] = 0;
  wy[1] = 255;
  wu[0] = 0;
  wv[0] = 255;
  wu[1] = 255;
  wv[1] = 0;
  pal::VideoPicture wide;
  wide.width = kWide;
  wide.height = kRows;
  wide.plane[0] = wy.data();
  wide.plane[1] = wu.data();
  wide.plane[2] = wv.data();
  wide.stride[0] = kWide;
  wide.stride[1] = wide.stride[2] = 27;
  std::vector<uint8_t> wide_out(static_cast<size_t>(kWide) * kRows * 4);
  Video_ConvertPicture(wide, wide_out.data());
  for (int row = 0; row < kRows; ++row) {
    for (int x = 0; x < kWide; ++x) {
      const size_t c = static_cast<size_t>(row / 2) * 27 + static_cast<size_t>(x / 2);
      const uint8_t* p = &wide_out[static_cast<size_t>(row * kWide + x) * 4];
      ASSERT_EQ((Rgba{p[0], p[1], p[2], p[3]}), Convert(wy[static_cast<size_t>(row * kWide + x)], wu[c], wv[c]))
          << row << "," << x;
    }
  }
  // RGBA rows are copied without their padding.
  const uint8_t rgba[2 * 12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 10, 11, 12, 13, 14, 15, 16, 17, 9, 9, 9, 9};
  pal::VideoPicture rows;
  rows.width = 2;
  rows.height = 2;
  rows.rgba = true;
  rows.plane[0] = rgba;
  // Each row is 2 * 4 = 8 bytes of pixels and 4 bytes of padding. The padding value 9 is absent
  // from the expected output.
  rows.stride[0] = 12;
  std::vector<uint8_t> copied(16);
  Video_ConvertPicture(rows, copied.data());
  EXPECT_EQ(copied, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17}));
}

}  // namespace

namespace {

TEST(VideoFrameSizeTest, PicturesUpTo256MegabytesOfRgbaAreAccepted) {
  struct Case {
    int64_t width, height;
    bool accepted;
  };
  // 8192 * 8192 * 4 is exactly 256 MiB and still accepted; one row more is not. The product of -2
  // and 4 is below the limit, so signs need a check of their own, and a width of 2^40 would become
  // 0 if cut to 32 bits.
  const Case cases[] = {
      {1366, 768, true}, {8192, 8192, true}, {8192, 8193, false}, {16384, 16384, false},
      {0, 768, false},   {1366, 0, false},   {-2, 4, false},      {int64_t{1} << 40, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pal::Video_FrameSizeAccepted(c.width, c.height), c.accepted) << c.width << " x " << c.height;
  }
}

}  // namespace
