// Text drawn on llvmpipe (EGL, off-screen) against an expected image worked
// out on the CPU: a sprite font whose frames are solid blocks, and DejaVu
// Sans opened with font_add, whose expected image is its glyph cache's own
// texels placed where each glyph's cell goes and blended over the clear
// colour. Tolerance: at most 2 per channel, except on at most 0.5% of the
// pixels (the rasteriser's rounding on cell edges).
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/image_writer.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_font.h"
#include "sprite/sprite_table.h"
#include "sprite/text_draw.h"
#include "sprite/text_layout.h"
#include "support/test_sprites.h"
#include "support/gl_text_frame.h"

namespace {

constexpr int32_t kW = 192;
constexpr int32_t kH = 32;

// RGB images, rows from the top.
struct Image {
  std::vector<int> px = std::vector<int>(static_cast<size_t>(kW * kH * 3), 0);
  int* At(int32_t x, int32_t y) { return &px[static_cast<size_t>((y * kW + x) * 3)]; }
  const int* At(int32_t x, int32_t y) const { return &px[static_cast<size_t>((y * kW + x) * 3)]; }
};

class TextPixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    if (!StartGlTextFrame(kW, kH)) ENGINE_NEEDS() << "no OpenGL 4.5 context";
  }
  void TearDown() override {
    TestSprites_Reset();
    Font_Init();
    Text_ResetState();
    Font_DestroyDefault();
    TexturePages_Reset();
    GR_Texture_FreeAllWithBackends();
    Primitives_Reset();
    Graphics::ResetAll();
    ViewArea_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_);
  }

  static Image ReadBack() {
    Graphics::Flush();
    Image out;
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, kW, kH);
    EXPECT_NE(px, nullptr);
    if (px == nullptr) return out;
    for (int32_t i = 0; i < kW * kH; ++i)
      for (int c = 0; c < 3; ++c) out.px[static_cast<size_t>(i * 3 + c)] = px[static_cast<size_t>(i * 4 + c)];
    return out;
  }

  // Writes the image to the test data folder (for a look by eye).
  static void Save(const Image& image, const char* name) {
    std::vector<uint8_t> rgba(static_cast<size_t>(kW * kH * 4), 255);
    for (int32_t i = 0; i < kW * kH; ++i)
      for (int c = 0; c < 3; ++c)
        rgba[static_cast<size_t>(i * 4 + c)] = static_cast<uint8_t>(image.px[static_cast<size_t>(i * 3 + c)]);
    std::vector<uint8_t> png;
    if (!ImageWriter_EncodePNG(rgba.data(), kW, kH, &png)) return;
    std::ofstream(std::string(ENGINE_TEST_DATA_DIR) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }

  // Pixels off by more than 2 in a channel.
  static int32_t Mismatches(const Image& got, const Image& want) {
    int32_t bad = 0;
    for (size_t i = 0; i < got.px.size(); i += 3) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(got.px[i + c] - want.px[i + c]) > 2) {
          ++bad;
          break;
        }
      }
    }
    return bad;
  }
  static constexpr int32_t kAllowed = kW * kH / 200;

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
};

TEST_F(TextPixelTest, ASpriteFontDrawsItsFramesAsBlocks) {
  // An 8 x 6 page: the left half red (frame 0, 'A'), the right half green
  // (frame 1, 'B').
  std::vector<uint8_t> page(8 * 6 * 4);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      uint8_t* p = &page[static_cast<size_t>((y * 8 + x) * 4)];
      p[0] = x < 4 ? 255 : 0;
      p[1] = x < 4 ? 0 : 255;
      p[2] = 0;
      p[3] = 255;
    }
  const int32_t texture = GR_Texture_CreateFromData(8, 6, page.data(), page.size(), 6);
  ASSERT_GE(texture, 0);
  TPE frames[2];
  for (int16_t i = 0; i < 2; ++i) {
    TPE& e = frames[i];
    e.srcX = static_cast<int16_t>(4 * i);
    e.srcW = e.targetW = e.boundW = 4;
    e.srcH = e.targetH = e.boundH = 6;
    e.texture = static_cast<int16_t>(texture);
  }
  CSprite* sprite = TestSprite_At(0, 4, 6);
  sprite->frameCount = 2;
  sprite->tpes = {&frames[0], &frames[1]};
  sprite->boundingRadius = 8;
  const int32_t font = Font_AddSpriteExt(0, "AB", 0, 2.0f);
  ASSERT_GE(font, 0);
  Font_SetCurrent(font);

  Graphics::Clear(0xFF000000u, 1.0f, 0, 3);
  Text_Draw(3, 5, "AB A\nBA", 10, -1);
  const Image got = ReadBack();
  Save(got, "text_sprite_font.png");

  // Every glyph 4 + 2 wide, the space too; lines 10 apart.
  Image want;
  auto block = [&](int32_t x0, int32_t y0, bool red) {
    for (int32_t y = y0; y < y0 + 6; ++y)
      for (int32_t x = x0; x < x0 + 4; ++x) {
        int* p = want.At(x, y);
        p[0] = red ? 255 : 0;
        p[1] = red ? 0 : 255;
      }
  };
  block(3, 5, true);
  block(9, 5, false);
  block(21, 5, true);
  block(3, 15, false);
  block(9, 15, true);
  EXPECT_LE(Mismatches(got, want), kAllowed);
}

TEST_F(TextPixelTest, DejaVuSansMatchesItsGlyphCells) {
  const int32_t font = Font_Add("DejaVuSans.ttf", 12.0f, false, false, 32, 127);
  if (font < 0) ENGINE_NEEDS() << "DejaVuSans.ttf not found (fonts-dejavu-core)";
  Font_SetCurrent(font);
  CFont* f = Font_Get(font);
  ASSERT_NE(f, nullptr);
  const char* text = "Hello, World! AVA";
  const int32_t x = 4, y = 6;

  Graphics::Clear(0xFF000000u, 1.0f, 0, 3);
  Text_Draw(static_cast<float>(x), static_cast<float>(y), text, -1, -1);
  const Image got = ReadBack();
  Save(got, "text_dejavu.png");

  // The expected image: each glyph's cell with its border, from the cache's
  // CPU copy, at the pen + offset - 1, white text blended over black.
  const Texture* cache = GR_Texture_GetRecord(f->texture);
  ASSERT_NE(cache, nullptr);
  ASSERT_NE(cache->backend, nullptr);
  const Graphics::TexelBlock& texels = cache->backend->cpu_pixels;
  const int32_t tw = cache->backend->width, th = cache->backend->height;
  ASSERT_EQ(texels.size(), static_cast<size_t>(tw) * static_cast<size_t>(th) * 4);
  Image want;
  TextLineList lines;
  Text_SplitLines(text, -1, &lines);
  ASSERT_EQ(lines.GetCount(), 1);
  float pen = static_cast<float>(x);
  const float top = static_cast<float>(y - f->ascenderOffset);
  const CFontGlyph* previous = nullptr;
  int32_t inked = 0;
  for (const int32_t* p = lines.Head()->codePoints; *p != 0; ++p) {
    const CFontGlyph* g = f->GetGlyph(static_cast<uint32_t>(*p));
    ASSERT_NE(g, nullptr) << *p;
    if (previous != nullptr && g->kerningCount > 0)
      if (const CFontKerning* k = CFontGlyph::FindKerning(g, previous->ch)) pen += k->amount;
    previous = g;
    if (g->w * g->h > 0) {
      const auto left = static_cast<int32_t>(pen) + g->offset - 1, up = static_cast<int32_t>(top) - 1;
      for (int32_t j = 0; j < g->h + 2; ++j)
        for (int32_t i = 0; i < g->w + 2; ++i) {
          const int32_t sx = g->x - 1 + i, sy = g->y - 1 + j, dx = left + i, dy = up + j;
          if (sx < 0 || sy < 0 || sx >= tw || sy >= th || dx < 0 || dy < 0 || dx >= kW || dy >= kH) continue;
          const uint8_t* s = texels.data() + static_cast<size_t>((sy * tw + sx) * 4);
          int* d = want.At(dx, dy);
          const int a = s[3];
          if (a > 0) ++inked;
          for (int c = 0; c < 3; ++c) d[c] = (s[c] * a + d[c] * (255 - a) + 127) / 255;
        }
    }
    pen += static_cast<float>(g->shift);
  }
  EXPECT_GT(inked, 100);  // the text has ink
  EXPECT_LE(Mismatches(got, want), kAllowed);
  // Nothing is drawn right of the last glyph.
  for (int32_t yy = 0; yy < kH; ++yy)
    for (int32_t xx = static_cast<int32_t>(pen) + 4; xx < kW; ++xx) EXPECT_EQ(got.At(xx, yy)[0], 0) << xx << "," << yy;
}

}  // namespace
