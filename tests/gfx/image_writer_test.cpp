// The PNG writer into the save area: what it writes decodes back with
// libpng's own reader to the same pixels, folders are made on the way, a
// refused name fails quietly, and a failed save leaves an existing file as
// it was. The bitmap writer's layout.
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../io/io_roots_fixture.h"
#include "gfx/image_writer.h"
#include "pal/console_output.h"

namespace {

using Bytes = std::vector<uint8_t>;

// libpng's simplified reader, as a program other than ours would read it.
bool ReadBackRgba(const std::string& path, Bytes* pixels, uint32_t* w, uint32_t* h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  pixels->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) return false;
  *w = image.width;
  *h = image.height;
  return true;
}

class ImageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = pal::InstallConsoleOutput(&console_); }
  void TearDown() override { pal::InstallConsoleOutput(previous_); }
  io_test::IoRoots roots_;
  pal::CapturingConsoleOutput console_;
  pal::ConsoleOutput* previous_ = nullptr;
};

TEST_F(ImageWriterTest, ScreenshotDecodesBackToTheSamePixels) {
  struct Case {
    const char* name;
    int32_t w, h;
  };
  for (const Case& c : {Case{"one.png", 1, 1}, Case{"shots/new/wide.png", 37, 3}, Case{"tall.png", 2, 19}}) {
    SCOPED_TRACE(c.name);
    Bytes px(static_cast<size_t>(c.w) * c.h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + i / 4);
    ASSERT_TRUE(write_png_file(c.name, px.data(), c.w, c.h));
    Bytes back;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ReadBackRgba(roots_.Root("save/") + c.name, &back, &w, &h));
    EXPECT_EQ(w, static_cast<uint32_t>(c.w));
    EXPECT_EQ(h, static_cast<uint32_t>(c.h));
    EXPECT_EQ(back, px);
  }
  const std::string written = io_test::IoRoots::Read(roots_.Root("save/one.png"));
  ASSERT_GT(written.size(), 26u);
  EXPECT_EQ(written[24], 8) << "8 bits a channel";
  EXPECT_EQ(written[25], 6) << "colour type RGBA";
  EXPECT_FALSE(std::filesystem::exists(roots_.Root("save/one.png.~new"))) << "no temporary is left behind";
}

TEST_F(ImageWriterTest, FailedSaveLeavesTheOldFile) {
  io_test::IoRoots::Write(roots_.Root("save/keep.png"), "old contents");
  const uint8_t px[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    int32_t w, h;
    const char* line;
  };
  // A width above libpng's limit fails while writing the header.
  for (const Case& c : {Case{"too wide for libpng", 2000000, 1, "[write_png_file] Error during writing header\n"},
                        Case{"no pixels to write", 0, 1, ""}}) {
    SCOPED_TRACE(c.what);
    console_.Clear();
    EXPECT_FALSE(write_png_file("keep.png", px, c.w, c.h));
    EXPECT_EQ(io_test::IoRoots::Read(roots_.Root("save/keep.png")), "old contents");
    if (*c.line != 0) {
      EXPECT_NE(console_.Stdout().find(c.line), std::string::npos) << console_.Stdout();
    }
  }
  // A good save replaces it.
  ASSERT_TRUE(write_png_file("keep.png", px, 1, 1));
  EXPECT_NE(io_test::IoRoots::Read(roots_.Root("save/keep.png")), "old contents");
}

TEST_F(ImageWriterTest, RefusedNameFailsWithoutAConsoleLine) {
  const uint8_t px[4] = {1, 2, 3, 4};
  console_.Clear();
  EXPECT_FALSE(write_png_file("", px, 1, 1));
  EXPECT_FALSE(write_png_file(nullptr, px, 1, 1));
  EXPECT_EQ(console_.Stdout(), "");
}

TEST(BitmapWriter, HeaderAndBottomUpRows) {
  // 2 x 2 pixels of stride 4: rows top (1, 2) and bottom (3, 4).
  const uint8_t px[16] = {1, 1, 1, 9, 2, 2, 2, 9, 3, 3, 3, 9, 4, 4, 4, 9};
  const Bytes bmp = ImageWriter_EncodeBMP(px, 2, 2, 4);
  ASSERT_EQ(bmp.size(), 54u + 12);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  uint32_t size = 0, offset = 0, info = 0;
  std::memcpy(&size, bmp.data() + 2, 4);
  std::memcpy(&offset, bmp.data() + 10, 4);
  std::memcpy(&info, bmp.data() + 14, 4);
  EXPECT_EQ(size, 66u);
  EXPECT_EQ(offset, 54u);
  EXPECT_EQ(info, 40u);
  EXPECT_EQ(bmp[28], 24);
  const Bytes rows(bmp.begin() + 54, bmp.end());
  EXPECT_EQ(rows, (Bytes{3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2}));
}

}  // namespace
