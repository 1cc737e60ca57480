// gamekit's text statements that describe fonts: a font's record fields and
// its glyphs with their kerning pairs, as the FONT chunk writer takes them.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"

namespace {

// Parses a description held in a string, compares the two fonts it yields with the values written
// there, then builds a game from the result and looks for its FONT chunk. The first font sets many
// options and owns two glyphs, while the second leaves most out and so shows defaults. The closing
// loop hands malformed font and glyph lines to the parser, which must throw DescriptionError.
TEST(GamekitFonts, TheTextStatementsDescribeFontsAndTheirGlyphs) {
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "page_entry 0 0 0 16 8\n"
      "font fnt_main Sans 10.5 bold range 32 90 entry 0 scale 2 0.5 ascender 1 9 sdf 3 line_height 11\n"
      "glyph 65 0 0 6 8 7 0\n"
      "glyph 66 6 0 5 8 6 -1 kern 65 -2 kern 66 1\n"
      "font fnt_plain Serif 8 italic\n",
      "");
  ASSERT_EQ(desc.fonts.size(), 2u);
  const gamekit::FontDesc& a = desc.fonts[0];
  EXPECT_EQ(a.name, "fnt_main");
  EXPECT_EQ(a.typeface, "Sans");
  EXPECT_FLOAT_EQ(a.size, 10.5f);
  EXPECT_TRUE(a.bold);
  EXPECT_FALSE(a.italic);
  EXPECT_EQ(a.first, 32u);
  EXPECT_EQ(a.last, 90u);
  EXPECT_EQ(a.page_entry, 0);
  EXPECT_FLOAT_EQ(a.scale_x, 2.0f);
  EXPECT_FLOAT_EQ(a.scale_y, 0.5f);
  EXPECT_EQ(a.ascender_offset, 1);
  EXPECT_EQ(a.ascender, 9);
  EXPECT_EQ(a.sdf_spread, 3);
  EXPECT_EQ(a.line_height, 11);
  ASSERT_EQ(a.glyphs.size(), 2u);
  EXPECT_EQ(a.glyphs[0].ch, 65);
  EXPECT_EQ(a.glyphs[0].w, 6);
  EXPECT_EQ(a.glyphs[0].shift, 7);
  EXPECT_TRUE(a.glyphs[0].kerning.empty());
  EXPECT_EQ(a.glyphs[1].x, 6);
  EXPECT_EQ(a.glyphs[1].offset, -1);
  using Pair = std::pair<uint16_t, int16_t>;
  // Pairs keep their written order, character first and amount second.
  EXPECT_EQ(a.glyphs[1].kerning, (std::vector<Pair>{{65, -2}, {66, 1}}));
  const gamekit::FontDesc& b = desc.fonts[1];
  EXPECT_TRUE(b.italic);
  // Without the entry word the value is -1, because 0 names a real page entry, as in fnt_main.
  EXPECT_EQ(b.page_entry, -1);
  EXPECT_TRUE(b.glyphs.empty());
  EXPECT_NE(gamekit::BuildGame(desc).Chunk("FONT"), nullptr);

  // The fifth text is a well-formed glyph line, refused because no font comes before it.
  for (const char* bad : {"font fnt Sans\n", "font fnt Sans big\n", "font fnt Sans 8 shiny\n",
                          "font fnt Sans 8 range 32\n", "glyph 65 0 0 6 8 7 0\n", "font fnt Sans 8\nglyph 65 0 0\n",
                          "font fnt Sans 8\nglyph 65 0 0 6 8 7 0 kern 65\n",
                          "font fnt Sans 8\nglyph 65 0 0 6 8 7 0 bend 65 1\n"}) {
    EXPECT_THROW(gamekit::ParseGameDescription(bad, ""), gamekit::DescriptionError) << bad;
  }
}

}  // namespace
