// The font table's slots, the current font with its default-font fallback,
// the two default fonts and the text state reset.
#include "debug/debug_overlay.h"
#include "engine/game_flow.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "sprite/font_fixture.h"
#include "sprite/text_draw.h"

namespace font_test {
namespace {

TEST_F(FontLoadTest, SlotsGrowByFiveAndNeverMove) {
  gamekit::GameDesc d = GameWithPage();
  d.fonts = {SmallFont(), SmallFont()};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  CFont* first = Font_Get(0);
  const int32_t a = Font_TakeSlot();
  EXPECT_EQ(a, 2);
  EXPECT_FALSE(Font_Exists(a));
  Font_SetSlot(a, new CFont(), "added");
  EXPECT_STREQ(Font_GetName(a), "added");
  // A null name keeps the slot's name; a new one replaces it.
  CFont* replacement = new CFont();
  CFont* old = Font_Get(a);
  Font_SetSlot(a, replacement, nullptr);
  delete old;
  EXPECT_STREQ(Font_GetName(a), "added");
  Font_SetSlot(a, replacement, "renamed");
  EXPECT_STREQ(Font_GetName(a), "renamed");
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(Font_TakeSlot(), 3 + i);
  EXPECT_EQ(Font_GetCount(), 9);
  Font_GiveBackSlot();
  EXPECT_EQ(Font_GetCount(), 8);
  EXPECT_EQ(Font_Get(0), first);  // slots never move
  EXPECT_EQ(Font_CountValid(), 3);
  // Deleting empties the slot; a second delete and a bad index give false.
  EXPECT_TRUE(Font_Delete(1));
  EXPECT_FALSE(Font_Delete(1));
  EXPECT_FALSE(Font_Delete(-1));
  EXPECT_FALSE(Font_Delete(100));
  EXPECT_STREQ(Font_GetName(1), "<undefined>");
  EXPECT_EQ(Font_Find("fnt_a"), 0);
  EXPECT_EQ(Font_CountValid(), 2);
  EXPECT_EQ(Font_GetCount(), 8);
}

TEST_F(FontLoadTest, CurrentFontFallsBackToTheDefaultFont) {
  gamekit::GameDesc d = GameWithPage();
  d.fonts = {SmallFont(), SmallFont()};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  Font_SetCurrent(1);
  EXPECT_EQ(Font_GetCurrent(), 1);
  EXPECT_EQ(Font_SelectCurrent(), Font_Get(1));
  EXPECT_EQ(Font_Current(), Font_Get(1));
  // A deleted font is never drawn: the next selection takes the default.
  ASSERT_TRUE(Font_Delete(1));
  EXPECT_EQ(Font_Current(), nullptr);
  CFont* fallback = Font_SelectCurrent();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback, Font_Default());
  // An index of a deleted font, -1 or one out of range selects the default.
  for (int32_t index : {1, -1, 2, 1000}) {
    SCOPED_TRACE(index);
    Font_SetCurrent(0);
    Font_SetCurrent(index);
    EXPECT_EQ(Font_GetCurrent(), -1);
    EXPECT_EQ(Font_SelectCurrent(), Font_Default());
  }
  // One default font: it is made once.
  Font_CreateDefault();
  EXPECT_EQ(Font_SelectCurrent(), fallback);
}

TEST_F(FontLoadTest, BuiltinFontOfVersionTwoGames) {
  ASSERT_TRUE(Load(GameWithPage(17, 2))) << GameLoad_LastError();
  Font_CreateDefault();
  CFont* f = Font_Default();
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "Roboto Mono");
  EXPECT_FLOAT_EQ(f->size, 11.0f);
  EXPECT_TRUE(f->bold);
  EXPECT_FALSE(f->italic);
  EXPECT_EQ(f->first, 32);
  EXPECT_EQ(f->charset, 1);
  EXPECT_EQ(f->antialias, 2);
  EXPECT_EQ(f->last, 127);
  EXPECT_FLOAT_EQ(f->scaleX, 1.0f);
  ASSERT_EQ(f->glyphCount, 96);
  int32_t tallest = 0;
  for (int32_t i = 0; i < f->glyphCount; ++i) {
    EXPECT_EQ(f->glyphs[i]->ch, 32 + i);
    EXPECT_EQ(f->glyphs[i]->kerningCount, 0);
    tallest = std::max<int32_t>(tallest, f->glyphs[i]->h);
  }
  EXPECT_EQ(f->lineHeight, tallest);
  EXPECT_GT(f->GetGlyph('M')->w, 0);
  ASSERT_NE(f->tpe, nullptr);
  EXPECT_TRUE(TexturePages_IsValid(f->tpe));
  TPE page;
  ASSERT_TRUE(TexturePages_Read(f->tpe, &page));
  const Texture* t = GR_Texture_GetRecord(page.texture);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(page.srcW, t->width);
  EXPECT_EQ(page.boundH, t->height);
  EXPECT_EQ(f->texWidth, t->width);
  // Every glyph lies on the image.
  for (int32_t i = 0; i < f->glyphCount; ++i) {
    const CFontGlyph* g = f->glyphs[i];
    EXPECT_LE(g->x + g->w, t->width);
    EXPECT_LE(g->y + g->h, t->height);
  }
  // The font and its page go with the next data file.
  const uint8_t* entry = f->tpe;
  Font_Init();
  EXPECT_EQ(Font_Default(), nullptr);
  EXPECT_FALSE(TexturePages_IsValid(entry));
}

TEST_F(FontLoadTest, DebugFontOfOlderGamesDrawsFromTheOverlayTexture) {
  ASSERT_TRUE(Load(GameWithPage(17, 1))) << GameLoad_LastError();
  Font_CreateDefault();
  CFont* f = Font_Default();
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "debug");
  EXPECT_FLOAT_EQ(f->size, 10.0f);
  EXPECT_EQ(f->first, 32);
  EXPECT_EQ(f->last, 136);
  EXPECT_EQ(f->antialias, 3);
  EXPECT_FLOAT_EQ(f->quadInset, 0.5f);
  ASSERT_EQ(f->glyphCount, 105);
  const CFontGlyph* m = f->GetGlyph('M');
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->shift, m->w);
  EXPECT_EQ(m->offset, 0);
  EXPECT_EQ(m->y, ('M' / 16) * 16);
  EXPECT_EQ(f->lineHeight, 16);
  TPE page;
  ASSERT_TRUE(TexturePages_Read(f->tpe, &page));
  EXPECT_EQ(page.srcW, 256);
  EXPECT_EQ(page.srcH, 128);
  const Texture* t = GR_Texture_GetRecord(page.texture);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->inUse);
  EXPECT_FALSE(t->borrowed);
  EXPECT_EQ(t->width, 256);
  EXPECT_EQ(t->height, 128);
  EXPECT_FLOAT_EQ(t->texelWidth, 1.0f / 256.0f);
  ASSERT_NE(t->backend, nullptr);
  // The glyph cells of the table hold the overlay image's glyphs: 'M' has
  // coverage inside its cell, the space none. (The image: "RAW ", width,
  // height, 0, then RGBA rows.)
  size_t bytes = 0;
  const uint8_t* image = DebugOverlay_FontImage(&bytes);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(bytes, 16u + 256u * 128u * 4u);
  const auto alpha_in = [&](const CFontGlyph* g) {
    int32_t sum = 0;
    for (int32_t y = g->y; y < g->y + g->h; ++y)
      for (int32_t x = g->x; x < g->x + g->w; ++x) sum += image[16 + (y * 256 + x) * 4 + 3];
    return sum;
  };
  EXPECT_GT(alpha_in(m), 1000);
  EXPECT_EQ(alpha_in(f->GetGlyph(' ')), 0);
  // Its texture goes with the font.
  const int32_t slot = page.texture;
  Font_Init();
  EXPECT_FALSE(GR_Texture_GetRecord(slot) != nullptr && GR_Texture_GetRecord(slot)->backend != nullptr);
}

TEST_F(FontLoadTest, TextResetStateForgetsTheCurrentFontAndAlignments) {
  gamekit::GameDesc d = GameWithPage();
  d.fonts = {SmallFont()};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  Font_SetCurrent(0);
  Text_SetHAlign(2);
  Text_SetVAlign(1);
  Text_ResetState();
  EXPECT_EQ(Font_GetCurrent(), -1);
  EXPECT_EQ(Text_GetHAlign(), 0);
  EXPECT_EQ(Text_GetVAlign(), 0);
  // The font itself stays in the table.
  EXPECT_TRUE(Font_Exists(0));

  // The end of a game does the same, and the draw colour and alpha go back.
  Font_SetCurrent(0);
  Text_SetHAlign(1);
  GR_Draw_SetColour(0x123456);
  GR_Draw_SetAlpha(0.25);
  Run_End();
  EXPECT_EQ(Font_GetCurrent(), -1);
  EXPECT_EQ(Text_GetHAlign(), 0);
  EXPECT_EQ(GR_Draw_GetAlphaByte(), 255);
  EXPECT_EQ(GR_Draw_GetColour() & 0xFFFFFFu, 0xFFFFFFu);
}

}  // namespace
}  // namespace font_test
