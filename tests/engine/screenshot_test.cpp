// The screenshot command on the recording device: the PNG it writes decodes
// (with libpng) to the target's pixels in RGBA order with their alpha as
// read, and its two errors write nothing.
#include <gtest/gtest.h>
#include <png.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/shared_block_view.h"
#include "engine/screenshot.h"
#include "gfx/surfaces.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "io/file_system.h"
#include "value/error.h"
#include "value/error_fixture.h"

namespace {

namespace fs = std::filesystem;

// The RGBA pixels of a PNG file, decoded by libpng itself; empty when it
// does not decode.
std::vector<uint8_t> DecodeScreenshotPng(const fs::path& path, uint32_t* width, uint32_t* height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  *width = image.width;
  *height = image.height;
  return pixels;
}

class ScreenshotTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Start(16, 12);
    char pattern[] = "/tmp/screenshot_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    FileSystemRoots roots;
    roots.save = dir_ + "/";
    roots.bundle = dir_ + "/";
    roots.current = dir_;
    FileSystem::Engine().SetRootsOverride(roots);
    // Errors are reported (and kept) as on the game's main thread; the
    // environment resets the engine globals, the shared block among them.
    errors_.emplace();
    SharedVeskerBlockData& block = *SharedVeskerBlock_Get().data;
    // The window the block records is smaller than the target: only its
    // area is taken.
    block.client_width.store(5);
    block.client_height.store(3);
  }
  void TearDown() override {
    errors_.reset();
    FileSystem::Engine().SetRootsOverride(std::nullopt);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    RecordingTest::TearDown();
  }

  // Fills the target with BGRA pixels: blue x, green y, red 200 - x, alpha
  // a different value in every pixel.
  static void FillTarget(Graphics::BackendTexture* target) {
    std::vector<uint8_t> pixels(static_cast<size_t>(target->width) * target->height * 4);
    for (int32_t y = 0; y < target->height; ++y)
      for (int32_t x = 0; x < target->width; ++x) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * target->width + x) * 4];
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(200 - x);
        p[3] = static_cast<uint8_t>(17 * x + 3 * y);
      }
    Graphics::WriteSurfacePixels(pixels.data(), target, target->width, target->height);
  }

  fs::path Saved(const char* name) const { return fs::path(dir_) / name; }

  std::string dir_;
  std::optional<error_test::ErrorEnvironment> errors_;
};

TEST_F(ScreenshotTest, PngDecodesToTheTargetPixelsInRgbaOrder) {
  Graphics::BackendTexture* target = Graphics::ApplicationTarget();
  ASSERT_NE(target, nullptr);
  FillTarget(target);
  Command_ScreenShot("shots/screen.png");  // a missing folder is made
  EXPECT_STREQ(Error_LastText(), "");

  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> rgba = DecodeScreenshotPng(Saved("shots/screen.png"), &width, &height);
  ASSERT_FALSE(rgba.empty());
  ASSERT_EQ(width, 5u);
  ASSERT_EQ(height, 3u);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(y * width + x) * 4];
      EXPECT_EQ(p[0], 200 - x) << x << "," << y;  // red was the third byte
      EXPECT_EQ(p[1], y) << x << "," << y;
      EXPECT_EQ(p[2], x) << x << "," << y;
      EXPECT_EQ(p[3], 17 * x + 3 * y) << x << "," << y;  // alpha as read
    }
}

TEST_F(ScreenshotTest, EmptyNameIsAnErrorAndWritesNothing) {
  FillTarget(Graphics::ApplicationTarget());
  const char* names[] = {"", nullptr};
  for (const char* name : names) {
    Error_ResetState();
    Command_ScreenShot(name);
    EXPECT_NE(std::string(Error_LastText()).find("Trying to save screen to empty image file name."),
              std::string::npos)
        << Error_LastText();
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ScreenshotTest, TargetOfAnotherFormatIsAnErrorNamingTheFormat) {
  struct FormatCase {
    int32_t format;
    const char* name;
  };
  const FormatCase cases[] = {{10, "surface_r32float"}, {12, "surface_r8unorm"}, {14, "surface_rgba16float"}};
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Graphics::BackendTexture* target = Graphics::CreateTexture(8, 8, 0, 0x2, c.format);
    ASSERT_NE(target, nullptr);
    Graphics::PrepareTexture(target, true, -1);
    Graphics::SetTargetSlot(0, target);
    Error_ResetState();
    Command_ScreenShot("float.png");
    EXPECT_NE(std::string(Error_LastText())
                  .find(std::string("Command_ScreenShot() trying to save screen from surface with "
                                    "unsupported format ") + c.name),
              std::string::npos)
        << Error_LastText();
    Graphics::SetTargetSlot(0, nullptr);
    Graphics::FreeTexture(target);
    EXPECT_FALSE(fs::exists(Saved("float.png")));
  }
}

TEST(ScreenshotFormatNames, EveryCodeHasItsScriptName) {
  const std::pair<int32_t, const char*> cases[] = {
      {6, "surface_rgba8unorm"},  {9, "surface_r16float"},    {10, "surface_r32float"},    {11, "surface_rgba4unorm"},
      {12, "surface_r8unorm"},    {13, "surface_rg8unorm"},    {14, "surface_rgba16float"},
      {15, "surface_rgba32float"}, {0, "surface_unknown"},      {99, "surface_unknown"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(GR_Surface_FormatName(code), name) << code;
}

}  // namespace
