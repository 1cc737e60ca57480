// Text drawing on the recording device: glyph quads and their texture
// coordinates, the alignment offsets of every draw, transformed quads
// (axis-aligned below 0.001 degrees), corner ids, colour gradients, kerning,
// the shadow pass of an SDF font, the spaced line of the text elements and
// sprite fonts drawn as sprite frames.
#include <cmath>
#include <limits>

#include "core/colour.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/sprite_font.h"
#include "sprite/text_draw.h"
#include "sprite/text_font_fixture.h"
#include "sprite/text_layout.h"
#include "sprite_draw_fixture.h"

namespace {

using sprite_test::DrawnVertex;
using text_test::GlyphSpec;
using text_test::MakeFont;

// A page font on the fixture's 32 x 32 page: 'A' and 'B' 7 wide, 'C' 8,
// 'V' 6, a space of 4; cells 5 x 6 at (1, 1), (8, 1), (15, 1), (22, 1).
class TextDrawTest : public sprite_test::SpriteDrawTest {
 protected:
  void SetUp() override {
    SpriteDrawTest::SetUp();
    GR_Draw_SetColour(0xFFFFFF);  // the draw colour starts black
    Font_Init();
    Text_SetHAlign(0);
    Text_SetVAlign(0);
    font_ = MakeFont({{'A', 1, 1, 5, 6, 7, 0, {{'V', -2}}},
                      {'B', 8, 1, 5, 6, 7, 0, {}},
                      {'C', 15, 1, 5, 6, 8, 0, {}},
                      {'V', 22, 1, 5, 6, 6, 0, {}},
                      {' ', 0, 0, 0, 0, 4, 0, {}}},
                     16);
    font_->tpe = TexturePages_Add(Entry(0, 0, 32, 32, 0, 0, 32, 32));
    index_ = Font_TakeSlot();
    Font_SetSlot(index_, font_, "page_font");
    Font_SetCurrent(index_);
    Drawn();
  }
  void TearDown() override {
    Font_Init();
    Text_ResetState();
    Font_DestroyDefault();
    Text_SetHAlign(0);
    Text_SetVAlign(0);
    SpriteDrawTest::TearDown();
  }

  // A 2-frame sprite font of 4 x 6 frames ('A', 'B'; separation 1) made
  // current; frame i is the page's column 4i.
  CSprite* UseSpriteFont(int32_t xoffset = 0, int32_t yoffset = 0) {
    frames_[0] = Entry(0, 0, 4, 6, 0, 0, 4, 6);
    frames_[1] = Entry(4, 0, 4, 6, 0, 0, 4, 6);
    CSprite* sprite = TestSprite_At(0, 4, 6);
    sprite->frameCount = 2;
    sprite->tpes = {&frames_[0], &frames_[1]};
    sprite->xoffset = xoffset;
    sprite->yoffset = yoffset;
    sprite->boundingRadius = 8;
    const int32_t index = Font_AddSpriteExt(0, "AB", 0, 1.0f);
    EXPECT_GE(index, 0);
    Font_SetCurrent(index);
    return sprite;
  }

  // Top-left corner of quad q (vertex 6q).
  static float X(const std::vector<DrawnVertex>& v, size_t q) { return v.at(6 * q).x; }
  static float Y(const std::vector<DrawnVertex>& v, size_t q) { return v.at(6 * q).y; }

  CFont* font_ = nullptr;
  int32_t index_ = -1;
  TPE frames_[2];
};

TEST_F(TextDrawTest, AGlyphQuadCoversItsBorderedCell) {
  Text_Draw(10, 20, "B", -1, -1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // left = offset + x - 1, top = y - 1; (w + 2) x (h + 2).
  EXPECT_FLOAT_EQ(v[0].x, 9.0f);
  EXPECT_FLOAT_EQ(v[0].y, 19.0f);
  EXPECT_FLOAT_EQ(v[2].x, 16.0f);
  EXPECT_FLOAT_EQ(v[2].y, 27.0f);
  // The cell (8, 1) with its one-pixel border: u 7..14, v 0..8.
  EXPECT_FLOAT_EQ(v[0].u, 7.0f * tw_);
  EXPECT_FLOAT_EQ(v[0].v, 0.0f);
  EXPECT_FLOAT_EQ(v[2].u, 14.0f * tw_);
  EXPECT_FLOAT_EQ(v[2].v, 8.0f * th_);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  // Triangles TL TR BR, BR BL TL.
  EXPECT_FLOAT_EQ(v[3].x, v[2].x);
  EXPECT_FLOAT_EQ(v[4].x, v[0].x);
  EXPECT_FLOAT_EQ(v[4].y, v[2].y);
  EXPECT_FLOAT_EQ(v[5].x, v[0].x);
}

TEST_F(TextDrawTest, SpacesAdvanceAndMissingCharactersAreSkipped) {
  Text_Draw(0, 0, "A zB", -1, -1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  // 'A' 7 + space 4; 'z' has no glyph (and no fallback): no advance.
  EXPECT_FLOAT_EQ(X(v, 1), 11.0f - 1.0f);
}

TEST_F(TextDrawTest, KerningMovesTheGlyphAfterItsPair) {
  Text_Draw(0, 0, "VA", -1, -1);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_FLOAT_EQ(X(v, 1), 6.0f - 2.0f - 1.0f);
  font_->scaleX = 2.0f;
  Text_Draw(0, 0, "VA", -1, -1);
  v = Drawn();
  EXPECT_FLOAT_EQ(X(v, 1), 12.0f - 4.0f - 1.0f);
}

TEST_F(TextDrawTest, AlignmentOffsetsOfThePlainDraw) {
  // Advances 7, 7, 8: centre moves the line left by 11, right by 22.
  struct Case {
    int32_t halign;
    float left;
  } cases[] = {{0, 99.0f}, {1, 88.0f}, {2, 77.0f}};
  for (const Case& c : cases) {
    Text_SetHAlign(c.halign);
    Text_Draw(100, 50, "ABC", -1, -1);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_FLOAT_EQ(X(v, 0), c.left) << c.halign;
  }
  // Bottom: three lines of line height 16 start at y - 16 - 32.
  Text_SetHAlign(0);
  Text_SetVAlign(2);
  Text_Draw(0, 100, "A\nA\nA", -1, -1);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 18u);
  EXPECT_FLOAT_EQ(Y(v, 0), 100.0f - 48.0f - 1.0f);
  EXPECT_FLOAT_EQ(Y(v, 2), 100.0f - 16.0f - 1.0f);
  // Middle, separation 20: up by 16 / 2 + 2 x 20 / 2.
  Text_SetVAlign(1);
  Text_Draw(0, 100, "A\nA\nA", 20, -1);
  v = Drawn();
  EXPECT_FLOAT_EQ(Y(v, 0), 100.0f - 28.0f - 1.0f);
  // The coloured draw: up by 3 x 20 / 2.
  Text_DrawColour(0, 100, "A\nA\nA", 20, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
  v = Drawn();
  ASSERT_EQ(v.size(), 18u);
  EXPECT_FLOAT_EQ(Y(v, 0), 100.0f - 30.0f - 1.0f);
  Text_SetVAlign(2);
  Text_DrawColour(0, 100, "A\nA\nA", 20, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
  v = Drawn();
  EXPECT_FLOAT_EQ(Y(v, 0), 100.0f - 60.0f - 1.0f);
}

TEST_F(TextDrawTest, EmptyLinesAreSkippedButKeepTheirPlace) {
  Text_Draw(0, 0, "A\n\nA", 10, -1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_FLOAT_EQ(Y(v, 1), 20.0f - 1.0f);
}

TEST_F(TextDrawTest, TransformedRightAlignmentMovesByTheScaledWidth) {
  Text_SetHAlign(2);
  Text_DrawTransformed(100, 0, "ABC", -1, -1, 2.0f, 1.0f, 0.0f);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 18u);
  // 100 - 2 x 22, then (offset - 1) x 2.
  EXPECT_FLOAT_EQ(X(v, 0), 100.0f - 44.0f - 2.0f);
  EXPECT_FLOAT_EQ(v[2].x - v[0].x, 14.0f);
}

TEST_F(TextDrawTest, TinyRotationsStayAxisAlignedLargerOnesRotate) {
  Text_DrawTransformed(10, 10, "A", -1, -1, 1.0f, 1.0f, 0.0005f);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].y, v[1].y);
  EXPECT_EQ(v[0].x, v[4].x);
  EXPECT_FLOAT_EQ(v[0].x, 9.0f);
  const auto flat = v;
  Text_DrawTransformed(10, 10, "A", -1, -1, 1.0f, 1.0f, 0.002f);
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_NE(v[0].y, v[1].y);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(v[i].x, flat[i].x, 0.01f) << i;
    EXPECT_NEAR(v[i].y, flat[i].y, 0.01f) << i;
  }
  // A quarter turn: the glyph's top edge runs up the screen.
  Text_DrawTransformed(10, 10, "A", -1, -1, 1.0f, 1.0f, 90.0f);
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_NEAR(v[0].x, 9.0f, 1e-4f);
  EXPECT_NEAR(v[0].y, 11.0f, 1e-4f);
  EXPECT_NEAR(v[1].x, 9.0f, 1e-4f);
  EXPECT_NEAR(v[1].y, 4.0f, 1e-4f);
}

TEST_F(TextDrawTest, SpriteFontsArePlacedTheSameAtTinyAndSmallAngles) {
  UseSpriteFont();
  Text_DrawTransformed(10, 10, "AB", -1, -1, 1.0f, 1.0f, 0.0005f);
  const auto flat = Drawn();
  ASSERT_EQ(flat.size(), 12u);
  Text_DrawTransformed(10, 10, "AB", -1, -1, 1.0f, 1.0f, 0.002f);
  const auto turned = Drawn();
  ASSERT_EQ(turned.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(turned[i].x, flat[i].x, 0.01f) << i;
    EXPECT_NEAR(turned[i].y, flat[i].y, 0.01f) << i;
  }
  // 'B' is frame 1, one glyph advance (4 + 1) on.
  EXPECT_FLOAT_EQ(X(flat, 1) - X(flat, 0), 5.0f);
  EXPECT_FLOAT_EQ(flat[6].u, 4.0f * tw_);
}

TEST_F(TextDrawTest, CornerIdsMarkTheFourCorners) {
  GR_Draw_SetCornerIdMode(true);
  Text_Draw(0, 0, "A", -1, -1);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  const uint32_t bits[6] = {0x00000u, 0x00001u, 0x10000u, 0x10000u, 0x10001u, 0x00000u};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour & 0x10001u, bits[i]) << i;
  Text_DrawTransformed(0, 0, "A", -1, -1, 1.0f, 1.0f, 30.0f);
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour & 0x10001u, bits[i]) << i;
  GR_Draw_SetCornerIdMode(false);
}

TEST_F(TextDrawTest, ColourAndAlphaReachEveryCorner) {
  GR_Draw_SetColour(0x102030);
  GR_Draw_SetAlpha(0.5);
  Text_Draw(0, 0, "A", -1, -1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  for (const auto& q : v) EXPECT_EQ(q.colour, 0x7F102030u);
}

TEST_F(TextDrawTest, GradientsRunAcrossTheWholeLine) {
  const uint32_t red = 0x0000FF, blue = 0xFF0000;
  Text_DrawColour(0, 0, "AB", -1, -1, red, blue, blue, red, 1.0f);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  // 'A' spans fractions 0 .. 0.5 of the 14-pixel line, 'B' 0.5 .. 1.
  EXPECT_EQ(v[0].colour & 0xFFFFFFu, red);        // A top-left
  EXPECT_EQ(v[4].colour & 0xFFFFFFu, red);        // A bottom-left
  EXPECT_EQ(v[7].colour & 0xFFFFFFu, blue);       // B top-right
  EXPECT_EQ(v[1].colour, v[6].colour);            // A's right = B's left
  const uint32_t mid = Colour_Merge(red, blue, 0.5f);
  EXPECT_EQ(v[1].colour & 0xFFFFFFu, mid);
  EXPECT_EQ(v[0].colour >> 24, 0xFFu);
  // The cell and its place as in the plain draw.
  EXPECT_FLOAT_EQ(v[0].x, -1.0f);
  EXPECT_FLOAT_EQ(v[2].x, 6.0f);
  EXPECT_FLOAT_EQ(v[0].u, 0.0f);
}

TEST_F(TextDrawTest, TransformedGradientsRotateTheCells) {
  Text_DrawTransformedColour(10, 10, "AB", -1, -1, 1.0f, 1.0f, 90.0f, 0xFF, 0xFF0000, 0xFF0000, 0xFF, 1.0f);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  // The pen runs up the screen: 'B' starts 7 above 'A'.
  EXPECT_NEAR(Y(v, 1) - Y(v, 0), -7.0f, 1e-3f);
  EXPECT_NEAR(X(v, 1), X(v, 0), 1e-3f);
  EXPECT_EQ(v[7].colour & 0xFFFFFFu, 0xFF0000u);
}

TEST_F(TextDrawTest, TransformedAndTransformedColourPlaceGlyphsAlike) {
  // Unequal scales and a quarter turn: the coloured form must put every
  // corner where the plain form does, for a page font and for a sprite
  // font with an origin.
  for (int kind = 0; kind < 2; ++kind) {
    if (kind == 1) UseSpriteFont(1, 2);
    Text_DrawTransformed(30, 40, "AB", -1, -1, 2.0f, 3.0f, 90.0f);
    const auto plain = Drawn();
    Text_DrawTransformedColour(30, 40, "AB", -1, -1, 2.0f, 3.0f, 90.0f, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                               1.0f);
    const auto coloured = Drawn();
    ASSERT_EQ(plain.size(), 12u) << kind;
    ASSERT_EQ(coloured.size(), 12u) << kind;
    for (size_t i = 0; i < 12; ++i) {
      EXPECT_NEAR(coloured[i].x, plain[i].x, 1e-3f) << kind << " " << i;
      EXPECT_NEAR(coloured[i].y, plain[i].y, 1e-3f) << kind << " " << i;
    }
  }
}

TEST_F(TextDrawTest, AnSdfShadowIsASecondPassMovedByItsOffsets) {
  font_->sdfEnabled = true;
  font_->sdfSpread = 2;
  Text_Draw(20, 20, "A", -1, -1);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);  // no shadow: one pass
  // The spread widens the cell on every side.
  EXPECT_FLOAT_EQ(v[0].x, 20.0f - 2.0f - 1.0f);
  font_->effects.effectsEnabled = true;
  font_->effects.dropShadowEnable = true;
  font_->effects.dropShadowOffsetX = 3.0f;
  font_->effects.dropShadowOffsetY = 4.0f;
  Text_Draw(20, 20, "A", -1, -1);
  v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_FLOAT_EQ(X(v, 0) - X(v, 1), 3.0f);
  EXPECT_FLOAT_EQ(Y(v, 0) - Y(v, 1), 4.0f);
  // Transformed: the offsets are scaled and rotated (90 degrees, xscale 2).
  Text_DrawTransformed(20, 20, "A", -1, -1, 2.0f, 1.0f, 90.0f);
  v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_NEAR(X(v, 0) - X(v, 1), 4.0f, 1e-3f);
  EXPECT_NEAR(Y(v, 0) - Y(v, 1), -6.0f, 1e-3f);
  // Effects off: one pass again; not an SDF font: the shadow is ignored.
  font_->effects.effectsEnabled = false;
  Text_Draw(20, 20, "A", -1, -1);
  EXPECT_EQ(Drawn().size(), 6u);
  font_->effects.effectsEnabled = true;
  font_->sdfEnabled = false;
  Text_Draw(20, 20, "A", -1, -1);
  EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(TextDrawTest, TheLayoutDrawUsesItsEffectsForThePasses) {
  TextLineList list;
  Text_LayoutBox("A", &list, 100, 0, 0, false, 0, 0, 0, nullptr, nullptr);
  font_->sdfEnabled = true;
  font_->sdfSpread = 0;
  FontEffects effects;
  effects.effectsEnabled = true;
  effects.dropShadowEnable = true;
  effects.dropShadowOffsetX = 5.0f;
  Text_DrawLayout(0, 0, &list, 0.0f, &effects);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_FLOAT_EQ(X(v, 0) - X(v, 1), 5.0f);
  Text_DrawLayout(0, 0, &list, 0.0f, nullptr);  // the font's effects: no shadow
  EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(TextDrawTest, TheSpacedLineAddsCharacterSpacingAndTheJustifyGap) {
  font_->ascender = 10;
  const int32_t line[] = {'A', ' ', 'A', 0};
  Text_DrawLineSpaced(font_, 0, 0, line, 0xFFFFFF, 1.0f, 1.0f, 5.0f);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  // Down by lineHeight - ascender; A 7 + 1, space 4 + 1 + 5.
  EXPECT_FLOAT_EQ(Y(v, 0), 6.0f - 1.0f);
  EXPECT_FLOAT_EQ(X(v, 0), -1.0f);
  EXPECT_FLOAT_EQ(X(v, 1), 18.0f - 1.0f);
}

TEST_F(TextDrawTest, AscenderOffsetMovesTextUp) {
  font_->ascenderOffset = 3;
  font_->scaleY = 2.0f;
  Text_Draw(0, 10, "A", -1, -1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].y, 10.0f - 6.0f - 1.0f);
  EXPECT_FLOAT_EQ(v[2].y - v[0].y, 16.0f);
}

// The vertical scale comes from the game's data: one that makes the scaled
// line height NaN or past the integer range is held inside it (NaN 0) by the
// measures and by every multi-line draw.
TEST_F(TextDrawTest, AScaledLineHeightPastTheIntegerRangeIsHeldInsideIt) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float scale;
    int32_t line_height;
  } cases[] = {{std::nanf(""), 0}, {inf, INT32_MAX}, {1e30f, INT32_MAX}, {-1e30f, INT32_MIN}, {-inf, INT32_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    font_->scaleY = c.scale;
    EXPECT_EQ(Text_LineHeight(), c.line_height);
    Text_Height("A\nB", -1, -1);
    Text_Draw(0, 10, "A\nB", -1, -1);
    Text_DrawColour(0, 10, "A\nB", -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
    Text_DrawTransformed(0, 10, "A\nB", -1, -1, 1.0f, 1.0f, 0.0f);
  }
}

TEST_F(TextDrawTest, TheDebugFontInsetWidensQuadsAndTheirTextureRectangles) {
  font_->quadInset = 0.5f;
  Text_Draw(10, 10, "A", -1, -1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 8.5f);
  EXPECT_FLOAT_EQ(v[2].x, 16.5f);
  EXPECT_FLOAT_EQ(v[0].u, -0.5f * tw_);
  EXPECT_FLOAT_EQ(v[2].u, 7.5f * tw_);
}

TEST_F(TextDrawTest, AFontWithoutTextureDrawsNothingButStillMeasures) {
  font_->tpe = nullptr;
  Text_SetHAlign(1);
  Text_Draw(0, 0, "ABC", -1, -1);
  Text_DrawTransformed(0, 0, "ABC", -1, -1, 1, 1, 10);
  Text_DrawColour(0, 0, "ABC", -1, -1, 0, 0, 0, 0, 1);
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(Text_Width("ABC", -1), 22);
}

TEST_F(TextDrawTest, SpriteFontsDrawTheirFramesWithTheSpriteOrigin) {
  UseSpriteFont(1, 2);
  Text_Draw(10, 20, "AB A", -1, -1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 18u);
  // Frame 0 at the pen minus the origin; every glyph 4 + 1 wide, the added
  // space as wide as the widest glyph.
  EXPECT_FLOAT_EQ(X(v, 0), 9.0f);
  EXPECT_FLOAT_EQ(Y(v, 0), 18.0f);
  EXPECT_FLOAT_EQ(X(v, 1), 14.0f);
  EXPECT_FLOAT_EQ(v[6].u, 4.0f * tw_);
  EXPECT_FLOAT_EQ(X(v, 2), 24.0f);
  // The coloured draw places frames the same way.
  Text_DrawColour(10, 20, "AB", -1, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f);
  const auto c = Drawn();
  ASSERT_EQ(c.size(), 12u);
  EXPECT_FLOAT_EQ(X(c, 0), 9.0f);
  EXPECT_FLOAT_EQ(Y(c, 0), 18.0f);
  EXPECT_EQ(c[0].colour & 0xFFFFFFu, 0xFFu);
  // The text element's line cancels the origin.
  const int32_t line[] = {'A', 0};
  Text_DrawLineSpaced(Font_Current(), 10, 20, line, 0xFFFFFF, 1.0f, 0.0f, 0.0f);
  const auto s = Drawn();
  ASSERT_EQ(s.size(), 6u);
  EXPECT_FLOAT_EQ(X(s, 0), 10.0f);
  EXPECT_FLOAT_EQ(Y(s, 0), 20.0f + 6.0f);
}

TEST_F(TextDrawTest, ASpriteFontWhoseSpriteIsGoneDrawsNothing) {
  UseSpriteFont();
  Sprite_Delete(0);
  Text_Draw(10, 20, "AB", -1, -1);
  Text_DrawColour(10, 20, "AB", -1, -1, 0, 0, 0, 0, 1);
  Text_DrawTransformed(10, 20, "AB", -1, -1, 1, 1, 45);
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextDrawTest, AlignmentSettersKeepOnlyKnownValues) {
  const int32_t values[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (const auto& c : values) {
    Text_SetHAlign(c[0]);
    EXPECT_EQ(Text_GetHAlign(), c[1]);
    Text_SetVAlign(c[0]);
    EXPECT_EQ(Text_GetVAlign(), c[1]);
  }
  Text_SetHAlign(2);
  Text_SetVAlign(1);
  Text_ResetState();
  EXPECT_EQ(Text_GetHAlign(), 0);
  EXPECT_EQ(Text_GetVAlign(), 0);
}

}  // namespace
