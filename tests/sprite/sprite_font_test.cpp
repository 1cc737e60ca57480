// Sprite fonts: glyphs from frames (characters of the map cut to 16 bits,
// the added space, fixed and proportional advances), the font table's
// slots and names, and replacing a font in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/texture_table.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_font.h"
#include "sprite/sprite_table.h"
#include "sprite/text_font_fixture.h"
#include "sprite/text_layout.h"
#include "support/test_sprites.h"

namespace {

class SpriteFontTest : public text_test::FontTableTest {
 protected:
  void TearDown() override {
    TestSprites_Reset();
    text_test::FontTableTest::TearDown();
  }
  // Sprite 0: `frames` frames of 6 x 9, each page entry trimmed to the
  // columns [left, left + width) given (whole frames by default).
  CSprite* MakeSprite(int32_t frames, std::vector<std::pair<int16_t, int16_t>> trims = {}) {
    CSprite* sprite = TestSprite_At(0, 6, 9);
    sprite->frameCount = frames;
    entries_.assign(static_cast<size_t>(frames), TPE{});
    sprite->tpes.clear();
    for (int32_t i = 0; i < frames; ++i) {
      TPE& e = entries_[static_cast<size_t>(i)];
      e.srcW = 6;
      e.srcH = 9;
      e.targetW = 6;
      e.targetH = 9;
      e.boundW = 6;
      e.boundH = 9;
      if (static_cast<size_t>(i) < trims.size()) {
        e.targetX = trims[static_cast<size_t>(i)].first;
        e.targetW = trims[static_cast<size_t>(i)].second;
      }
      sprite->tpes.push_back(&e);
    }
    return sprite;
  }
  static std::vector<uint16_t> Chars(const CFont* font) {
    std::vector<uint16_t> out;
    for (int32_t i = 0; i < font->glyphCount; ++i) out.push_back(font->glyphs[i]->ch);
    return out;
  }
  std::vector<TPE> entries_;
};

TEST_F(SpriteFontTest, ConsecutiveCharactersGetAnAddedSpaceAsWideAsTheWidest) {
  MakeSprite(3);
  const int32_t index = Font_AddSprite(0, 65, 0, 2.0f);
  ASSERT_GE(index, 0);
  const CFont* font = Font_Get(index);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(Chars(font), (std::vector<uint16_t>{32, 65, 66, 67}));
  for (int32_t i = 0; i < font->glyphCount; ++i) {
    const CFontGlyph* g = font->glyphs[i];
    EXPECT_EQ(g->shift, 6 + 2) << g->ch;
    EXPECT_EQ(g->offset, 0) << g->ch;
    EXPECT_EQ(g->h, 9) << g->ch;
    EXPECT_EQ(g->kerningCount, 0) << g->ch;
  }
  // 'A' is frame 0 .. 'C' frame 2; the space took position 3.
  EXPECT_EQ(font->glyphs[1]->w, 0);
  EXPECT_EQ(font->glyphs[3]->w, 2);
  EXPECT_EQ(font->glyphs[0]->w, 3);
  EXPECT_EQ(font->first, 32);
  EXPECT_EQ(font->last, 36);
  EXPECT_EQ(font->lineHeight, 9);
  EXPECT_EQ(font->spriteIndex, 0);
  EXPECT_STREQ(font->name, Sprite_GetName(0));  // the sprite's name, copied
  EXPECT_EQ(font->tpe, nullptr);
  EXPECT_EQ(font->texture, -1);
  EXPECT_STREQ(Font_GetName(index), ("__newfont" + std::to_string(index)).c_str());
}

TEST_F(SpriteFontTest, TheMapIsCutToTheFrameCount) {
  MakeSprite(3);
  struct Case {
    const char* map;
    std::vector<uint16_t> chars;
  } cases[] = {
      {"ABCDE", {32, 65, 66, 67}},
      {"A B", {32, 65, 66}},         // a space of its own: none added
      {"\xF0\x9F\x98\x80", {32, 0xF600}},  // beyond U+FFFF: the low 16 bits
      {"", {32}},
  };
  for (const Case& c : cases) {
    const int32_t index = Font_AddSpriteExt(0, c.map, 0, 0.0f);
    ASSERT_GE(index, 0) << c.map;
    EXPECT_EQ(Chars(Font_Get(index)), c.chars) << c.map;
  }
  // The map's own space keeps its frame's width.
  const CFont* font = Font_Get(Font_AddSpriteExt(0, "A B", 0, 1.0f));
  EXPECT_EQ(font->glyphs[0]->shift, 7);
  EXPECT_EQ(font->glyphs[0]->w, 1);
}

TEST_F(SpriteFontTest, ProportionalGlyphsAdvanceByTheDrawnWidth) {
  // Frame 0 drawn from x = 3 to 10 of its frame, frame 1 whole.
  CSprite* sprite = MakeSprite(2, {{3, 7}});
  sprite->width = 12;
  const int32_t index = Font_AddSpriteExt(0, "ab", 1, 2.0f);
  const CFont* font = Font_Get(index);
  ASSERT_EQ(font->glyphCount, 3);
  const CFontGlyph* a = font->glyphs[1];
  ASSERT_EQ(a->ch, 'a');
  EXPECT_EQ(a->offset, -3);
  EXPECT_EQ(a->shift, 7 + 2);
  EXPECT_EQ(font->glyphs[2]->shift, 6 + 2);
  // The added space is past the frames: the sprite's width, then the widest.
  EXPECT_EQ(font->glyphs[0]->shift, 9);
  // Not exactly 1: fixed widths.
  const CFont* fixed = Font_Get(Font_AddSpriteExt(0, "ab", 2, 2.0f));
  EXPECT_EQ(fixed->glyphs[1]->shift, 12 + 2);
  EXPECT_EQ(fixed->glyphs[1]->offset, 0);
}

TEST_F(SpriteFontTest, ASpriteWithoutPagesMakesNoFont) {
  CSprite* sprite = MakeSprite(2);
  sprite->tpes.clear();
  const int32_t before = Font_GetCount();
  EXPECT_EQ(Font_AddSprite(0, 65, 0, 0.0f), -1);
  EXPECT_EQ(Font_AddSpriteExt(0, "AB", 0, 0.0f), -1);
  EXPECT_EQ(Font_GetCount(), before);
  EXPECT_EQ(Font_AddSprite(5, 65, 0, 0.0f), -1);  // no sprite at all
  EXPECT_EQ(Font_GetCount(), before);
  // A first entry that is null counts as no pages.
  sprite->tpes = {nullptr, &entries_[1]};
  EXPECT_EQ(Font_AddSprite(0, 65, 0, 0.0f), -1);
}

TEST_F(SpriteFontTest, ReplacingKeepsTheSlotAndItsName) {
  MakeSprite(3);
  const int32_t index = Font_AddSprite(0, 65, 0, 0.0f);
  ASSERT_GE(index, 0);
  const std::string name = Font_GetName(index);
  const int32_t count = Font_GetCount();
  EXPECT_TRUE(Font_ReplaceSpriteExt(index, 0, "xy", 0, 3.0f));
  EXPECT_EQ(Font_GetCount(), count);
  EXPECT_EQ(Font_GetName(index), name);
  const CFont* font = Font_Get(index);
  EXPECT_EQ(Chars(font), (std::vector<uint16_t>{32, 'x', 'y'}));
  EXPECT_EQ(font->glyphs[1]->shift, 9);
  EXPECT_TRUE(Font_ReplaceSprite(index, 0, 97, 0, 0.0f));
  EXPECT_EQ(Chars(Font_Get(index)), (std::vector<uint16_t>{32, 'a', 'b', 'c'}));
  // A sprite whose pages are gone leaves the old font in place.
  const CFont* kept = Font_Get(index);
  Sprite_Get(0)->tpes.clear();
  EXPECT_FALSE(Font_ReplaceSprite(index, 0, 65, 0, 0.0f));
  EXPECT_EQ(Font_Get(index), kept);
  // Slots out of range.
  EXPECT_FALSE(Font_ReplaceSprite(-1, 0, 65, 0, 0.0f));
  EXPECT_FALSE(Font_ReplaceSpriteExt(count, 0, "A", 0, 0.0f));
}

// The font drawn with is the slot's: after a replacement it is the new
// font, not the destroyed one, for both forms and also when the
// replacement is refused.
TEST_F(SpriteFontTest, TheCurrentFontFollowsItsSlotThroughAReplacement) {
  MakeSprite(3);
  const int32_t index = Font_AddSprite(0, 65, 0, 0.0f);
  const int32_t other = Font_AddSprite(0, 97, 0, 0.0f);
  ASSERT_GE(other, 0);
  Font_SetCurrent(index);
  ASSERT_EQ(Font_SelectCurrent(), Font_Get(index));
  ASSERT_TRUE(Font_ReplaceSprite(index, 0, 100, 0, 0.0f));
  ASSERT_EQ(Font_Current(), Font_Get(index));
  EXPECT_EQ(Font_Current()->glyphs[1]->ch, 'd');
  ASSERT_TRUE(Font_ReplaceSpriteExt(index, 0, "pq", 0, 0.0f));
  ASSERT_EQ(Font_Current(), Font_Get(index));
  EXPECT_EQ(Font_Current()->glyphs[1]->ch, 'p');
  // Replacing another slot leaves the current font alone.
  const CFont* current = Font_Current();
  ASSERT_TRUE(Font_ReplaceSprite(other, 0, 65, 0, 0.0f));
  EXPECT_EQ(Font_Current(), current);
  Sprite_Get(0)->tpes.clear();
  EXPECT_FALSE(Font_ReplaceSprite(index, 0, 65, 0, 0.0f));
  EXPECT_EQ(Font_Current(), current);
}

TEST_F(SpriteFontTest, AnEmptySlotCanBeReplaced) {
  MakeSprite(1);
  const int32_t index = Font_AddSprite(0, 65, 0, 0.0f);
  ASSERT_TRUE(Font_Delete(index));
  EXPECT_TRUE(Font_ReplaceSprite(index, 0, 66, 0, 0.0f));
  ASSERT_TRUE(Font_Exists(index));
  EXPECT_EQ(Chars(Font_Get(index)), (std::vector<uint16_t>{32, 'B'}));
}

TEST_F(SpriteFontTest, TheTableGrowsForSpriteFonts) {
  MakeSprite(1);
  std::vector<int32_t> made;
  for (int i = 0; i < 12; ++i) made.push_back(Font_AddSprite(0, 65 + i, 0, 0.0f));
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(made[static_cast<size_t>(i)], i);
    EXPECT_EQ(Font_Get(i)->glyphs[1]->ch, 65 + i);
  }
  EXPECT_EQ(Font_Find("__newfont11"), 11);
}

TEST_F(SpriteFontTest, SpriteFontsMeasureByTheirAdvances) {
  MakeSprite(2);
  Font_SetCurrent(Font_AddSpriteExt(0, "AB", 0, 1.0f));
  EXPECT_EQ(Text_Width("AB A", -1), 7 * 4);
  EXPECT_EQ(Text_Height("AB\nA", -1, -1), 18);
}

}  // namespace
