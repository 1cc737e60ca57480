// The surface read-back built-ins on llvmpipe (EGL, off-screen): which
// formats the device renders to, single pixels of every surface format and
// of the screen through a view, copies (also of a surface onto itself), and
// the PNG files of surface_save, screen_save (letterboxed) and
// screen_save_part (clipped to the window), decoded back with libpng.
// Skipped when no GL 4.5 context can be made.
#include <gtest/gtest.h>
#include "support/test_needs.h"
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/view_area.h"
#include "gfx/views.h"
#include "io/io_roots_fixture.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "surface_functions_fixture.h"
#include "value/exception.h"
#include "value/value_links.h"

namespace surface_gl_test {

using surface_test::SurfaceRef;
using surface_test::Text;

// The window is small enough for ScreenColour to give each column and row its own byte value: the
// largest are 63 * 3 = 189 and 47 * 4 = 188.
constexpr int32_t kW = 64;
constexpr int32_t kH = 48;

struct Png {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Rows are packed without padding, top row first, four bytes a pixel. In a picture 4 wide, (3,
  // 2) starts at byte (2 * 4 + 3) * 4 = 44. Nothing checks the range, so callers compare width and
  // height first or stay inside them.
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(y * width + x) * 4]; }
};

// libpng's simplified reader, as another program would read the file.
bool ReadPng(const std::string& path, Png* out) {
  png_image image;
  // The simplified reader wants a zeroed structure with its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The format is chosen between the two read calls: the header has given the size by now, and
  // PNG_IMAGE_SIZE depends on both. Asking for RGBA keeps the file's alpha, so no background
  // colour is needed below, and a row stride of 0 means tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr)) return false;
  out->width = image.width;
  out->height = image.height;
  return true;
}

// The colour written at (x, y) of the screen pattern: red and green count
// the column and row, alpha is far from opaque.
uint32_t ScreenColour(int32_t x, int32_t y) {
  // The word is 0xAABBGGRR. Column 10 of row 5 gives 0x4007141E: alpha 0x40, blue 7, green 5 * 4 =
  // 0x14, red 10 * 3 = 0x1E. The factors differ, so mixing up column and row gives another colour.
  return 0x40000000u | (7u << 16) | (static_cast<uint32_t>(y * 4) << 8) | static_cast<uint32_t>(x * 3);
}

// SetUp prepares the built-ins, then starts a GL device with a 64 x 48 window and opens a frame; a
// test skips if no such device came up. Tests put known pixels into a surface or the back buffer,
// call a built-in by name, and compare what it returns or the PNG it leaves below the save root.
class SurfaceFunctionsGlTest : public ::testing::Test, protected surface_test::SurfaceCalls {
 protected:
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    StartCalls();
    // The factory has to be in place before GR_D3D_Init, which makes the device.
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kW, kH);
    // The init call may leave no device at all, so that is asked before the device's kind is
    // looked at.
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    GR_D3D_SetViewArea(0, 0, kW, kH, 0);
  }
  void TearDown() override {
    // Surfaces and textures are released while the device still exists; only then does ResetAll
    // take the graphics state down.
    StopCalls();
    // ScreenSaveTakesTheLetterboxedArea leaves this at 0, so it goes back to 1 for the tests after
    // it.
    GR_ApplicationSurfaceInUse = 1;
    Graphics::ResetAll();
    ViewArea_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_);
  }

  // Writes the whole surface: `pixel` at (x, y), zero bytes elsewhere.
  static void WriteOnePixel(int32_t id, int32_t x, int32_t y, const std::vector<uint8_t>& pixel) {
    // The pixel's length stands for the format's bytes per pixel, so a caller must pass exactly
    // one whole pixel of the surface's format.
    const size_t bpp = pixel.size();
    std::vector<uint8_t> all(static_cast<size_t>(GR_Surface_GetWidth(id) * GR_Surface_GetHeight(id)) * bpp, 0);
    // On a surface 4 wide with four-byte pixels, (2, 1) starts at byte (1 * 4 + 2) * 4 = 24.
    std::memcpy(&all[(static_cast<size_t>(y) * GR_Surface_GetWidth(id) + x) * bpp], pixel.data(), bpp);
    ASSERT_TRUE(GR_Surface_WritePixels(id, all.data()));
  }
  // Takes one word per pixel, row by row, for the whole surface. On a little-endian machine
  // 0x80332211 lies in memory as 11 22 33 80, that is red, green, blue, alpha.
  static void WriteWords(int32_t id, const std::vector<uint32_t>& words) {
    ASSERT_TRUE(GR_Surface_WritePixels(id, reinterpret_cast<const uint8_t*>(words.data())));
  }
  // The screen (the back buffer) filled with the pattern of ScreenColour.
  static void FillScreen() {
    std::vector<uint32_t> words;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) words.push_back(ScreenColour(x, y));
    Graphics::WriteSurfacePixels(words.data(), Graphics::ApplicationTarget(), kW, kH);
  }
  // For formats read as one number. A double holds all 32-bit values exactly, so the cast back
  // loses nothing; formats read as an array go through Channels instead.
  uint32_t Pixel(int32_t id, int32_t x, int32_t y) {
    return static_cast<uint32_t>(Num("surface_getpixel_ext", {SurfaceRef(id), Real(x), Real(y)}));
  }
  std::vector<double> Channels(const RValue& r) {
    std::vector<double> out;
    // A result that is no array gives an empty list, which then fails the comparison with the
    // expected channels.
    if (RValue_GetKind(r) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < Array_Length(r.pRefArray); ++i) out.push_back(Array_ElementAt(r.pRefArray, i)->val);
    return out;
  }
  std::string Saved(const char* name) const { return roots_.Root("save/") + name; }

  io_test::IoRoots roots_;
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
};

TEST_F(SurfaceFunctionsGlTest, TheDeviceRendersToEverySurfaceFormat) {
  // The range runs past both ends of the surface formats, so codes just outside them are asked for
  // too. Codes 7 and 8 lie between supported ones and are refused.
  for (int32_t code = -2; code <= 17; ++code) {
    const double want = code == 6 || (code >= 9 && code <= 15) ? 1 : 0;
    EXPECT_EQ(Num("surface_format_is_supported", {Real(code)}), want) << "format " << code;
  }
}

TEST_F(SurfaceFunctionsGlTest, GetPixelReadsEveryFormat) {
  // Splits the bit pattern of a half float into bytes, low byte first: 0xC100 becomes 00 C1.
  auto half = [](uint16_t h) { return std::vector<uint8_t>{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)}; };
  auto floats = [](std::vector<float> f) {
    std::vector<uint8_t> out(f.size() * 4);
    std::memcpy(out.data(), f.data(), out.size());
    return out;
  };
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A case fills either ext and plain or ext_channels; an empty ext_channels marks a format that
  // reads as one number.
  struct Case {
    int32_t format;
    std::vector<uint8_t> pixel;
    double ext, plain;                    // one-number formats
    std::vector<double> ext_channels;     // array formats
  };
  // Format 11 keeps four bits a channel: 21 8F holds blue 1, green 2, red F and alpha 8, and each
  // is widened by 17 to 0x881122FF. The half 0xC100 is -(1 + 256/1024) * 2 = -2.5, and 0x7BFF is
  // the largest finite half, 65504. 1e20f stays a float literal on both sides, since the double
  // 1e20 is another number.
  const Case cases[] = {
      {6, {0x11, 0x22, 0x33, 0x80}, 0x80332211u, 0x332211, {}},
      {11, {0x21, 0x8F}, 0x881122FFu, 0x1122FF, {}},
      {12, {0xAB}, 0xAB, 0xAB, {}},
      {13, {0x34, 0x12}, 0x1234, 0x1234, {}},
      {9, half(0xC100), 0, 0, {-2.5, 0, 0, 0}},
      {10, floats({0.125f}), 0, 0, {0.125, 0, 0, 0}},
      {14, cat({half(0x3C00), half(0x3800), half(0xC000), half(0x7BFF)}), 0, 0, {1, 0.5, -2, 65504}},
      {15, floats({1.5f, -3.0f, 0.25f, 1e20f}), 0, 0, {1.5, -3, 0.25, 1e20f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GR_Surface_FormatName(c.format));
    const int32_t id = Create(4, 4, c.format);
    ASSERT_EQ(Num("surface_get_format", {SurfaceRef(id)}), c.format);
    // The position is off the diagonal, so a read with x and y swapped would find zero bytes.
    WriteOnePixel(id, 2, 1, c.pixel);
    const RValue& ext = Call("surface_getpixel_ext", {SurfaceRef(id), Real(2), Real(1)});
    const RValue& plain = Call("surface_getpixel", {SurfaceRef(id), Real(2), Real(1)});
    EXPECT_EQ(Errors(), "");
    if (c.ext_channels.empty()) {
      EXPECT_EQ(ext.val, c.ext);
      EXPECT_EQ(plain.val, c.plain);
    } else {
      EXPECT_EQ(Channels(ext), c.ext_channels);
      // surface_getpixel leaves out alpha: an array ends after three channels, and a number loses
      // its top byte, as 0x80332211 becomes 0x332211.
      EXPECT_EQ(Channels(plain), std::vector<double>(c.ext_channels.begin(), c.ext_channels.begin() + 3));
    }
    const RValue& blank = Call("surface_getpixel_ext", {SurfaceRef(id), Real(1), Real(1)});
    if (c.ext_channels.empty()) {
      EXPECT_EQ(blank.val, 0);
    } else {
      EXPECT_EQ(Channels(blank), std::vector<double>(4, 0.0));
    }
    // Column 4 is one past the last of a surface 4 wide. This and the negative column below read
    // as 0 in each format of the table.
    EXPECT_EQ(Num("surface_getpixel_ext", {SurfaceRef(id), Real(4), Real(0)}), 0) << "outside the surface";
    EXPECT_EQ(Num("surface_getpixel_ext", {SurfaceRef(id), Real(-1), Real(0)}), 0);
  }
}

TEST_F(SurfaceFunctionsGlTest, WhatIsDrawnIntoASurfaceReadsBack) {
  const int32_t id = Create(8, 8);
  ASSERT_EQ(Num("surface_set_target", {SurfaceRef(id)}), 1);
  // Clear works on the bound target, so it has to stand between the set and the reset to reach the
  // surface and not the screen.
  Graphics::Clear(0x80332211u, 1.0f, 0, 1);
  ASSERT_EQ(Num("surface_reset_target", {}), 1);
  EXPECT_EQ(Pixel(id, 7, 7), 0x80332211u);
  EXPECT_EQ(Num("surface_getpixel", {SurfaceRef(id), Real(0), Real(0)}), 0x332211);
}

TEST_F(SurfaceFunctionsGlTest, CopiesMovePixelsUnblended) {
  // The upper row is partly transparent: a blended copy would mix these words with the
  // destination, and the exact comparisons below would fail.
  const uint32_t a0 = 0x80000011u, a1 = 0x80002200u, a2 = 0x80330000u, a3 = 0x10444444u;
  const uint32_t b0 = 0xFF0000AAu, b1 = 0xFF00BB00u, b2 = 0xFFCC0000u, b3 = 0xFFDDDDDDu;
  const int32_t from = Create(4, 2), to = Create(4, 2);
  WriteWords(from, {a0, a1, a2, a3, b0, b1, b2, b3});
  WriteWords(to, std::vector<uint32_t>(8, 0));
  // The destination and its position come first, then the source rectangle. The 2 x 2 block lands
  // with its left edge at column 1, so columns 0 and 3 keep their zeros.
  Call("surface_copy_part", {SurfaceRef(to), Real(1), Real(0), SurfaceRef(from), Real(0), Real(0), Real(2), Real(2)});
  EXPECT_EQ(Errors(), "");
  const std::vector<uint32_t> part = {Pixel(to, 0, 0), Pixel(to, 1, 0), Pixel(to, 2, 0), Pixel(to, 3, 0),
                                      Pixel(to, 0, 1), Pixel(to, 1, 1), Pixel(to, 2, 1), Pixel(to, 3, 1)};
  EXPECT_EQ(part, (std::vector<uint32_t>{0, a0, a1, 0, 0, b0, b1, 0}));

  Call("surface_copy", {SurfaceRef(to), Real(0), Real(0), SurfaceRef(from)});
  // Column 3 was still zero after the partial copy, so these values can only come from the whole
  // copy.
  EXPECT_EQ(Pixel(to, 3, 0), a3);
  EXPECT_EQ(Pixel(to, 3, 1), b3);

  // Onto itself, overlapping: the row moves one pixel right.
  Call("surface_copy_part", {SurfaceRef(from), Real(1), Real(0), SurfaceRef(from), Real(0), Real(0), Real(3), Real(1)});
  const std::vector<uint32_t> shifted = {Pixel(from, 0, 0), Pixel(from, 1, 0), Pixel(from, 2, 0), Pixel(from, 3, 0)};
  // A copy that read pixels it had just written would spread a0 over the whole row.
  EXPECT_EQ(shifted, (std::vector<uint32_t>{a0, a0, a1, a2}));
  EXPECT_EQ(Pixel(from, 0, 1), b0) << "the row below stays";

  // A float surface keeps its values.
  const int32_t f1 = Create(2, 2, 10), f2 = Create(2, 2, 10);
  // 0.3 is no multiple of 1/255, so a detour through an 8-bit target would change it.
  WriteOnePixel(f1, 1, 1, [] {
    std::vector<uint8_t> b(4);
    const float v = 0.3f;
    std::memcpy(b.data(), &v, 4);
    return b;
  }());
  Call("surface_copy", {SurfaceRef(f2), Real(0), Real(0), SurfaceRef(f1)});
  EXPECT_EQ(Channels(Call("surface_getpixel_ext", {SurfaceRef(f2), Real(1), Real(1)})),
            (std::vector<double>{0.3f, 0, 0, 0}));
}

// Positions and sizes at the ends of the integer range: the rectangle's far
// edge lies beyond what 32 bits hold. Nothing lands on the destination when
// the rectangle lies outside it, and the render-target stack is left as it
// was.
TEST_F(SurfaceFunctionsGlTest, CopiesWithRectanglesAtTheEndsOfTheIntegerRangeLeaveTheDestination) {
  // As doubles both ends are exact. A rectangle 4 wide at kMax would end at 2147483651, which 32
  // bits cannot hold, while one at kMin ends at -2147483644, still far left of the surface.
  constexpr double kMax = 2147483647.0, kMin = -2147483648.0;
  struct Case {
    const char* what;
    double x, y, xs, ys, ws, hs;
  };
  const Case cases[] = {
      {"destination x at the largest int", kMax, 0, 0, 0, 4, 2},
      {"destination y at the largest int", 0, kMax, 0, 0, 4, 2},
      {"destination x just below the largest int", kMax - 1, kMax - 1, 0, 0, 4, 2},
      {"destination at the smallest int, width past zero", kMin, kMin, 0, 0, 4, 2},
      {"largest width and height", kMax, kMax, 0, 0, kMax, kMax},
      {"smallest width and height", -8, -8, 0, 0, kMin, kMin},
  };
  // The kept colour differs from the source's, so a single pixel that lands shows.
  const uint32_t kKept = 0x80402010u;
  for (const Case& c : cases) {
    const int32_t from = Create(4, 2), to = Create(4, 2);
    WriteWords(from, std::vector<uint32_t>(8, 0xFF0000FFu));
    WriteWords(to, std::vector<uint32_t>(8, kKept));
    Call("surface_copy_part",
         {SurfaceRef(to), Real(c.x), Real(c.y), SurfaceRef(from), Real(c.xs), Real(c.ys), Real(c.ws), Real(c.hs)});
    EXPECT_EQ(Errors(), "") << c.what;
    // A copy binds its destination for a while; depth 0 shows that it also gave it back.
    EXPECT_EQ(GR_Surface_StackDepth(), 0) << c.what;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Pixel(to, x, y), kKept) << c.what << " at " << x << "," << y;
  }
  // The whole-surface form with the destination at the end of the range.
  const int32_t from = Create(4, 2), to = Create(4, 2);
  WriteWords(from, std::vector<uint32_t>(8, 0xFF0000FFu));
  WriteWords(to, std::vector<uint32_t>(8, kKept));
  Call("surface_copy", {SurfaceRef(to), Real(kMax), Real(kMax), SurfaceRef(from)});
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(Pixel(to, 0, 0), kKept);
  // A source rectangle starting at the end of the range samples nothing of
  // the source's inside, and the call completes with the stack balanced.
  Call("surface_copy_part", {SurfaceRef(to), Real(0), Real(0), SurfaceRef(from), Real(kMax), Real(kMax), Real(4), Real(2)});
  // Here the pixels of the destination are left out of the check.
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
}

// A surface copied onto itself while the script's own targets use every
// level of the back end's target stack: the copy still reads what the
// surface held, and the script's targets stay bound.
TEST_F(SurfaceFunctionsGlTest, ASelfCopyUnderAFullTargetStackMovesThePixels) {
  const uint32_t a0 = 0xFF000011, a1 = 0xFF002200, a2 = 0xFF330000, a3 = 0xFF444444;
  std::vector<int32_t> targets;
  // Seven sets use up the target levels, so the copy has no free one to bind its destination on.
  for (int32_t i = 0; i < 7; ++i) {
    targets.push_back(Create(4, 1));
    ASSERT_EQ(Num("surface_set_target", {SurfaceRef(targets.back())}), 1) << i;
  }
  const int32_t top = targets.back();
  // The pixels are written once the surface is already the current target.
  WriteWords(top, {a0, a1, a2, a3});
  Call("surface_copy_part", {SurfaceRef(top), Real(1), Real(0), SurfaceRef(top), Real(0), Real(0), Real(3), Real(1)});
  EXPECT_EQ(Errors(), "");
  const std::vector<uint32_t> shifted = {Pixel(top, 0, 0), Pixel(top, 1, 0), Pixel(top, 2, 0), Pixel(top, 3, 0)};
  EXPECT_EQ(shifted, (std::vector<uint32_t>{a0, a0, a1, a2}));
  EXPECT_EQ(GR_Surface_StackDepth(), 7);
  // The stack depth alone would not show a wrong binding, so the back end's slot is compared as
  // well: it must hold the top surface's texture again.
  EXPECT_EQ(Graphics::TargetSlot(Graphics::TargetLevel(), 0), GR_Texture_GetBackend(GR_Surface_GetTexture(top)));
  // Each of the seven sets still has its reset, and after them the back end is at level 0.
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(Num("surface_reset_target", {}), 1) << i;
  EXPECT_EQ(Graphics::TargetLevel(), 0);
}

TEST_F(SurfaceFunctionsGlTest, DrawGetPixelReadsTheScreenThroughTheView) {
  FillScreen();
  // No view: the room position rounded.
  EXPECT_EQ(Num("draw_getpixel_ext", {Real(3.4), Real(2.6)}), ScreenColour(3, 3));
  // 3.4 rounds to 3 and 2.6 to 3; cutting off the fraction would have read row 2. The plain form
  // gives the same pixel without its alpha.
  EXPECT_EQ(Num("draw_getpixel", {Real(3.4), Real(2.6)}), ScreenColour(3, 3) & 0xFFFFFF);
  // Room (100, 50)-(164, 98) shown at half size in the top-left port.
  GR_View_Set(0, 0, 0, 32, 24, 100, 50, 64, 48, 0, -1, -1);
  Render_CurrentView = 0;
  // The view shows 64 x 48 room units in a 32 x 24 port, so the position is (120 - 100) / 2 = 10
  // across and (60 - 50) / 2 = 5 down.
  EXPECT_EQ(Num("draw_getpixel_ext", {Real(120), Real(60)}), ScreenColour(10, 5));
  // This position maps to (-500 - 100) / 2 = -300, left of the screen.
  EXPECT_EQ(Num("draw_getpixel_ext", {Real(-500), Real(0)}), 0) << "off the screen";
}

TEST_F(SurfaceFunctionsGlTest, SurfaceSaveKeepsTheSurfaceAlpha) {
  const int32_t id = Create(4, 3);
  std::vector<uint32_t> words;
  // Each channel counts at its own pace, so a swapped channel or a shifted pixel shows. The
  // largest, alpha of the last pixel, is 11 * 20 = 220 and fits its byte.
  for (uint32_t i = 0; i < 12; ++i) words.push_back((i * 20u) << 24 | (i * 7u) << 16 | (i * 5u) << 8 | i);
  WriteWords(id, words);
  Call("surface_save", {SurfaceRef(id), Text("whole.png")});
  Call("surface_save_part", {SurfaceRef(id), Text("shots/part.png"), Real(1), Real(1), Real(2), Real(2)});
  // The part starts at the surface's last pixel, (3, 2), so of its nine pixels just the first lies
  // inside.
  Call("surface_save_part", {SurfaceRef(id), Text("over.png"), Real(3), Real(2), Real(3), Real(3)});
  EXPECT_EQ(Errors(), "");
  auto word_at = [](const Png& png, uint32_t x, uint32_t y) {
    uint32_t w;
    // Copying the four bytes avoids reading a byte buffer through a word pointer, and gives the
    // word in the same layout WriteWords put in.
    std::memcpy(&w, png.At(x, y), 4);
    return w;
  };
  Png whole, part, over;
  ASSERT_TRUE(ReadPng(Saved("whole.png"), &whole));
  ASSERT_EQ(whole.width, 4u);
  ASSERT_EQ(whole.height, 3u);
  // Low alphas must come through with their colours unchanged, so a save that multiplied colour by
  // alpha would fail here.
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(word_at(whole, i % 4, i / 4), words[i]) << "pixel " << i;
  ASSERT_TRUE(ReadPng(Saved("shots/part.png"), &part));
  ASSERT_EQ(part.width, 2u);
  ASSERT_EQ(part.height, 2u);
  // The part starts at (1, 1), which is word 1 * 4 + 1 = 5; its far corner is (2, 2), word 10.
  EXPECT_EQ(word_at(part, 0, 0), words[5]);
  EXPECT_EQ(word_at(part, 1, 1), words[10]);
  ASSERT_TRUE(ReadPng(Saved("over.png"), &over));
  ASSERT_EQ(over.width, 3u) << "a part beyond the surface keeps its size";
  EXPECT_EQ(word_at(over, 0, 0), words[11]);
  EXPECT_EQ(word_at(over, 1, 0), 0u) << "outside the surface: transparent black";
}

TEST_F(SurfaceFunctionsGlTest, ScreenSaveTakesTheLetterboxedArea) {
  FillScreen();
  struct Case {
    bool keep_aspect;
    int32_t app_w, app_h;
    uint32_t x, y, w, h;
  };
  // The picture is scaled by the smaller of the two ratios and centred. For 32 x 32 that is
  // min(64/32, 48/32) = 1.5, giving 48 x 48 with (64 - 48) / 2 = 8 columns on each side. For 64 x
  // 32 the scale is 1, with (48 - 32) / 2 = 8 rows above and below.
  const Case cases[] = {
      {true, 32, 32, 8, 0, 48, 48},   // bars left and right
      {true, 64, 32, 0, 8, 64, 32},   // bars above and below
      {true, 64, 48, 0, 0, 64, 48},   // the same shape: no bars
      {false, 32, 32, 0, 0, 64, 48},  // stretched: the whole screen
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own file, so none can pass by reading the one before.
    const std::string name = "screen" + std::to_string(n++) + ".png";
    SCOPED_TRACE(name);
    Graphics::Device().keep_aspect = c.keep_aspect;
    GR_ApplicationSurfaceInUse = 1;
    GR_ApplicationSurfaceWidth = c.app_w;
    GR_ApplicationSurfaceHeight = c.app_h;
    Call("screen_save", {Text(name.c_str())});
    EXPECT_EQ(Errors(), "");
    Png png;
    ASSERT_TRUE(ReadPng(Saved(name.c_str()), &png));
    ASSERT_EQ(png.width, c.w);
    ASSERT_EQ(png.height, c.h);
    // A grid of samples is enough: the pattern changes with each column and row, so an offset of
    // one shows at the first sample.
    for (uint32_t y = 0; y < c.h; y += 7) {
      for (uint32_t x = 0; x < c.w; x += 5) {
        // The screen's alpha is 0x40, yet the file must be opaque, so the expected word keeps the
        // colour bits and sets the top byte.
        const uint32_t want = (ScreenColour(static_cast<int32_t>(c.x + x), static_cast<int32_t>(c.y + y)) &
                               0xFFFFFFu) | 0xFF000000u;
        uint32_t got;
        std::memcpy(&got, png.At(x, y), 4);
        ASSERT_EQ(got, want) << "at " << x << ", " << y << ": the screen's colour, opaque";
      }
    }
  }
  Graphics::Device().keep_aspect = true;
  GR_ApplicationSurfaceInUse = 0;
  // The height is still 32 from the last case. If this 32 x 32 size still counted, the file would
  // be 48 wide.
  GR_ApplicationSurfaceWidth = 32;
  Call("screen_save", {Text("unused.png")});
  Png png;
  ASSERT_TRUE(ReadPng(Saved("unused.png"), &png));
  EXPECT_EQ(png.width, static_cast<uint32_t>(kW)) << "without the application surface: the whole screen";
}

// screen_save_part given a struct for a number whose valueOf (script code)
// throws to a handler outside writes no file.
void ThrowingNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // A throw to an outer handler is shown by this flag alone. The result is still set to a number,
  // so the built-in must ask the flag to notice.
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 0);
}

TEST_F(SurfaceFunctionsGlTest, AScreenSavePartWhoseNumberThrowsWritesNoFile) {
  // The struct's valueOf is found by its name, which needs these resolvers.
  Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  FillScreen();
  // Apart from the struct the rectangle is a good one: with the 0 it yields, 8 x 8 pixels of the
  // screen would be saved if the throw went unnoticed.
  Call("screen_save_part", {Text("thrown.png"), StructWithValueOf(ThrowingNumber), Real(0), Real(8), Real(8)});
  EXPECT_TRUE(Exception_HandlerFound());
  // The flag is global and would look like a pending throw to whatever runs next.
  Exception_ResetState();
  Value_SetNameResolvers(nullptr, nullptr);
  EXPECT_EQ(Errors(), "");
  EXPECT_FALSE(std::filesystem::exists(Saved("thrown.png")));
}

TEST_F(SurfaceFunctionsGlTest, ScreenSavePartIsClippedToTheWindow) {
  FillScreen();
  struct Case {
    const char* name;
    double x, y, w, h;
    bool written;
    uint32_t ox, oy, pw, ph;
  };
  // Clipping cuts the far edge as well as the near one: -10 with width 50 ends at 40, leaving 0 to
  // 40, and 50 with width 100 ends at 64, leaving 14. Rectangles with nothing left, whether
  // outside or of zero width, write no file and raise no error.
  const Case cases[] = {
      {"corner.png", -10, -10, 50, 50, true, 0, 0, 40, 40},
      {"edge.png", 50, 40, 100, 100, true, 50, 40, 14, 8},
      {"inside.png", 5, 6, 7, 8, true, 5, 6, 7, 8},
      {"beyond.png", 70, 0, 5, 5, false, 0, 0, 0, 0},
      {"empty.png", 10, 5, 0, 4, false, 0, 0, 0, 0},
      {"left.png", -20, 0, 10, 10, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call("screen_save_part", {Text(c.name), Real(c.x), Real(c.y), Real(c.w), Real(c.h)});
    EXPECT_EQ(Errors(), "");
    Png png;
    if (!c.written) {
      EXPECT_FALSE(std::filesystem::exists(Saved(c.name)));
      continue;
    }
    ASSERT_TRUE(ReadPng(Saved(c.name), &png));
    EXPECT_EQ(png.width, c.pw);
    EXPECT_EQ(png.height, c.ph);
    // The first pixel proves the origin and the last one the extent; for edge.png they are screen
    // pixels (50, 40) and (63, 47).
    uint32_t first, last;
    std::memcpy(&first, png.At(0, 0), 4);
    std::memcpy(&last, png.At(png.width - 1, png.height - 1), 4);
    EXPECT_EQ(first, (ScreenColour(c.ox, c.oy) & 0xFFFFFFu) | 0xFF000000u);
    EXPECT_EQ(last, (ScreenColour(c.ox + c.pw - 1, c.oy + c.ph - 1) & 0xFFFFFFu) | 0xFF000000u);
  }
}

}  // namespace surface_gl_test
