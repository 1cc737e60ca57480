// The FONT reader: both record layouts, the header words, line heights,
// empty slots, corrupt records refused with the loader's message, glyph
// lookup with the U+25AF fallback and kerning.
#include <cmath>

#include "gfx/texture_table.h"
#include "sprite/font_fixture.h"

namespace font_test {
namespace {

// Each row is built into a game, loaded through both loader passes and compared field by field.
// Versions 15 and 16 take the old layout and 17 the new one, with the same description fields set
// for all of them, so differences between the rows come from the layout.
TEST_F(FontLoadTest, BothRecordLayoutsReadTheirWords) {
  // The old layout has the glyph count at 40 and an integer size; a reader
  // that takes the wrong layout reads the glyph table from the wrong words.
  const struct {
    uint8_t version;
    float size;
    // The sign of the stored size is dropped: -12 and -9 are expected as 12 and 9, while 14.5
    // passes unchanged.
    float expect_size;
    // The fallback of 12 is the height of 'g', the tallest glyph of SmallFont, so a new glyph
    // height in the fixture changes these rows too.
    int32_t line_height, expect_line_height;
    int32_t spread;
    // SDF follows a non-zero spread in version 17 records. The version 16 row also asks for a
    // spread of 6 and must still come out without SDF.
    bool expect_sdf;
  } cases[] = {
      {17, -12.0f, 12.0f, 0, 12, 0, false},  // line height from the tallest glyph
      {17, 14.5f, 14.5f, 20, 20, 6, true},   // kept even when every glyph is shorter
      {16, 13.0f, 13.0f, 20, 12, 6, false},  // old records: always the tallest glyph, no SDF
      {15, -9.0f, 9.0f, 0, 12, 0, false},
  };
  for (const auto& c : cases) {
    // The version is a uint8_t, which a stream would print as a character, hence the int.
    SCOPED_TRACE(testing::Message() << "version " << int{c.version} << " size " << c.size);
    gamekit::GameDesc d = GameWithPage(c.version);
    gamekit::FontDesc f = SmallFont();
    f.size = c.size;
    f.bold = true;
    f.line_height = c.line_height;
    f.sdf_spread = c.spread;
    f.ascender_offset = 3;
    f.ascender = 11;
    f.scale_x = 2.0f;
    f.scale_y = 0.5f;
    // 300 does not fit in a byte; a reader that kept 8 bits would give 44.
    f.last = 300;
    d.fonts.push_back(f);
    ASSERT_TRUE(Load(d)) << GameLoad_LastError();
    // A count of 1 on each pass also shows that the font of the previous row did not survive the
    // new load.
    ASSERT_EQ(Font_GetCount(), 1);
    CFont* font = Font_Get(0);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(Font_GetName(0), "fnt_a");
    EXPECT_STREQ(font->name, "Test Sans");
    EXPECT_FLOAT_EQ(font->size, c.expect_size);
    EXPECT_TRUE(font->bold);
    EXPECT_FALSE(font->italic);
    EXPECT_EQ(font->last, 300);
    EXPECT_FLOAT_EQ(font->scaleX, 2.0f);
    EXPECT_FLOAT_EQ(font->scaleY, 0.5f);
    EXPECT_EQ(font->lineHeight, c.expect_line_height);
    EXPECT_EQ(font->sdfEnabled, c.expect_sdf);
    // The description sets 3 and 11 in each row, but the old layout yields 0 for both fields.
    EXPECT_EQ(font->ascenderOffset, c.version >= 17 ? 3 : 0);
    EXPECT_EQ(font->ascender, c.version >= 17 ? 11 : 0);
    if (c.version >= 17) {
      EXPECT_EQ(font->sdfSpread, c.spread);
    }
    // A fatal check, because the lines below index the glyph array up to 3.
    ASSERT_EQ(font->glyphCount, 4);
    EXPECT_EQ(font->glyphs[0]->ch, 'A');
    EXPECT_EQ(font->glyphs[3]->ch, 0x25AF);
    EXPECT_EQ(font->glyphs[2]->h, 12);
    ASSERT_NE(font->tpe, nullptr);
    // The fixture makes the page and its page entry the same 64 by 32, so these numbers do not
    // tell which of the two the size comes from.
    EXPECT_EQ(font->texWidth, 64);
    EXPECT_EQ(font->texHeight, 32);
    EXPECT_FALSE(font->IsFreeType());
    // The glyphs are the font's own copy, not the data file's bytes.
    EXPECT_FALSE(font->glyphs[0] >= reinterpret_cast<const CFontGlyph*>(Base()) &&
                 font->glyphs[0] < reinterpret_cast<const CFontGlyph*>(Base() + bytes_.size()));
  }
}

TEST_F(FontLoadTest, RangeWordGivesFirstCharsetAndAntialias) {
  const struct {
    uint32_t first, charset, antialias_word;
    // The antialias value is one less than the stored word and stops at 0: 3 gives 2, 1 gives 0
    // and 0 stays 0. The last row has first at 0xFFFF, which a signed 16-bit read would turn into
    // -1.
    int32_t expect_first, expect_charset, expect_antialias;
  } cases[] = {{32, 1, 3, 32, 1, 2}, {65, 0, 0, 65, 0, 0}, {0xFFFF, 255, 1, 0xFFFF, 255, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "," << c.charset << "," << c.antialias_word);
    gamekit::GameDesc d = GameWithPage();
    gamekit::FontDesc f = SmallFont();
    f.first = c.first;
    f.charset = c.charset;
    f.antialias_word = c.antialias_word;
    d.fonts.push_back(f);
    ASSERT_TRUE(Load(d)) << GameLoad_LastError();
    CFont* font = Font_Get(0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->first, c.expect_first);
    EXPECT_EQ(font->charset, c.expect_charset);
    EXPECT_EQ(font->antialias, c.expect_antialias);
  }
}

TEST_F(FontLoadTest, EmptyChunkAndEmptySlots) {
  gamekit::GameDesc d = GameWithPage();
  gamekit::FontDesc empty;
  // An empty slot still takes up its index, so the fonts after it keep theirs: fnt_a is 1 and
  // fnt_b is 2.
  empty.empty_slot = true;
  gamekit::FontDesc b = SmallFont();
  b.name = "fnt_b";
  b.page_entry = -1;
  b.typeface.clear();
  d.fonts = {empty, SmallFont(), b};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  // The count covers slots, empty ones included; Font_CountValid covers the slots that hold a
  // font.
  EXPECT_EQ(Font_GetCount(), 3);
  EXPECT_EQ(Font_CountValid(), 2);
  EXPECT_FALSE(Font_Exists(0));
  EXPECT_EQ(Font_Get(0), nullptr);
  EXPECT_STREQ(Font_GetName(0), "<undefined>");
  EXPECT_EQ(Font_Find("fnt_b"), 2);
  // "fnt_" starts both names but equals neither, so the search must match whole names.
  EXPECT_EQ(Font_Find("fnt_"), -1);
  std::vector<int32_t> indices;
  Font_ListIndices(&indices);
  EXPECT_EQ(indices, (std::vector<int32_t>{1, 2}));
  // No page entry and no typeface.
  EXPECT_EQ(Font_Get(2)->tpe, nullptr);
  EXPECT_EQ(Font_Get(2)->name, nullptr);
  EXPECT_EQ(Font_Get(2)->texWidth, 0);

  // A chunk of no slots leaves an empty table.
  gamekit::GameDesc none = GameWithPage();
  // The chunk is written by hand as a slot count of zero with nothing after it.
  none.extra_chunks.push_back({"FONT", {0, 0, 0, 0}});
  ASSERT_TRUE(Load(none)) << GameLoad_LastError();
  EXPECT_EQ(Font_GetCount(), 0);
  EXPECT_FALSE(Font_Exists(0));
}

TEST_F(FontLoadTest, CorruptRecordsAreRefusedWithOneMessage) {
  const struct {
    const char* what;
    // Each function changes a fresh SmallFont, so a row carries its own damage and none from the
    // rows before.
    void (*spoil)(gamekit::FontDesc*);
    const char* message;
  } cases[] = {
      {"glyph count past the file", [](gamekit::FontDesc* f) { f->glyph_count_word = 0x40000000; },
       "glyph table"},
      {"glyph count above 16 bits", [](gamekit::FontDesc* f) {
         // 0x10001 is 65,537 real glyphs. Cut to 16 bits the count would be 1 and look valid, so
         // the refusal has to come from the full word.
         f->glyphs.resize(0x10001, f->glyphs[0]);
       }, "more glyphs"},
      {"kerning past the file", [](gamekit::FontDesc* f) { f->glyphs.back().kerning_count_word = 0x7FFF; },
       "kerning"},
      {"negative kerning count", [](gamekit::FontDesc* f) { f->glyphs[0].kerning_count_word = 0x8000; },
       "negative kerning"},
      {"glyph offset 0", [](gamekit::FontDesc* f) { f->zero_glyph_offsets = {1}; }, "glyph offset is 0"},
      {"overlapping long records", [](gamekit::FontDesc* f) {
         // 30,000 offsets naming one record of 2,000 pairs: a 240 MB copy.
         f->glyphs.resize(1);
         // A pair takes 4 bytes, so this one record carries 8,000 bytes of pairs and 30,000 copies
         // of it give the 240 MB. The pairs go in before the list grows, which leaves the other
         // glyphs without pairs and the file small.
         for (uint16_t k = 0; k < 2000; ++k) f->glyphs[0].kerning.push_back({k, -1});
         f->glyphs.resize(30000);  // the others are written but never named
         f->offsets_to_first_glyph = true;
       }, "more than the file"},
      {"odd page entry", [](gamekit::FontDesc* f) {
         // page_entry goes back to -1, the value for no entry, and the raw offset takes its place.
         // 9 lies within the file, so alignment is what gets it refused.
         f->page_entry = -1;
         f->page_entry_offset = 9;
       }, "texture page entry"},
      {"page entry past the file", [](gamekit::FontDesc* f) {
         // 0x7FFFFFF0 is a multiple of 16, so alignment cannot be the reason here. It is also
         // within 16 of the signed 32-bit limit, where adding a record size could overflow.
         f->page_entry = -1;
         f->page_entry_offset = 0x7FFFFFF0;
       }, "texture page entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp clears the errors once per test, but each row expects a count of exactly 1.
    GameLoad_ResetErrors();
    gamekit::GameDesc d = GameWithPage();
    gamekit::FontDesc f = SmallFont();
    c.spoil(&f);
    d.fonts.push_back(f);
    EXPECT_FALSE(Load(d));
    EXPECT_EQ(GameLoad_ErrorCount(), 1);
    const std::string error = GameLoad_LastError();
    EXPECT_NE(error.find("FONT"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST_F(FontLoadTest, BadNameOrRecordReferencesAreRefused) {
  // A record offset past the file: the list framing refuses it.
  gamekit::GameDesc d = GameWithPage();
  // Little-endian words: one record, at offset 0x7FFFFFF0.
  std::vector<uint8_t> chunk = {1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F};
  d.extra_chunks.push_back({"FONT", chunk});
  EXPECT_FALSE(Load(d));
  EXPECT_NE(std::string(GameLoad_LastError()).find("FONT"), std::string::npos) << GameLoad_LastError();
}

TEST_F(FontLoadTest, GlyphLookupFallsBackToTheWhiteRectangle) {
  gamekit::GameDesc d = GameWithPage();
  gamekit::FontDesc without = SmallFont();
  without.name = "fnt_plain";
  // This relies on SmallFont listing U+25AF last.
  without.glyphs.pop_back();  // no U+25AF
  d.fonts = {SmallFont(), without};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  CFont* font = Font_Get(0);
  CFont* plain = Font_Get(1);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(font->GetGlyph('A')->ch, 'A');
  EXPECT_EQ(font->GetGlyph('g')->ch, 'g');
  EXPECT_EQ(font->GetGlyph('B')->ch, 0x25AF);
  EXPECT_EQ(font->GetGlyph(0x1F600)->ch, 0x25AF);  // above 16 bits: missing
  EXPECT_EQ(font->GetGlyph(0x10041)->ch, 0x25AF);  // not 'A' cut to 16 bits
  // Asking for the fallback character itself gives null when the font lacks it, so callers must be
  // ready for null from GetGlyph.
  EXPECT_EQ(plain->GetGlyph(0x25AF), nullptr);
  EXPECT_EQ(plain->GetGlyph('B'), nullptr);
  EXPECT_EQ(font->GetCharShift('A'), 8);
  // With neither the glyph nor the fallback present the shift is 0.
  EXPECT_EQ(plain->GetCharShift('B'), 0);
}

TEST_F(FontLoadTest, KerningPairsAreFoundByThePreviousCharacter) {
  gamekit::GameDesc d = GameWithPage();
  d.fonts.push_back(SmallFont());
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  // Pairs are kept with the second character of a pair: the glyph 'A' lists 'T' and 'V' as
  // characters that may come before it.
  const CFontGlyph* a = Font_Get(0)->GetGlyph('A');
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->kerningCount, 2);
  const CFontKerning* v = CFontGlyph::FindKerning(a, 'V');
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->amount, -2);
  EXPECT_EQ(CFontGlyph::FindKerning(a, 'T')->amount, -1);
  EXPECT_EQ(CFontGlyph::FindKerning(a, 'W'), nullptr);
  // 0x10056 cut to 16 bits would be 'V', which does have a pair.
  EXPECT_EQ(CFontGlyph::FindKerning(a, 0x10056), nullptr);
  // The pair works in one direction; 'V' after 'A' has none.
  EXPECT_EQ(CFontGlyph::FindKerning(Font_Get(0)->GetGlyph('V'), 'A'), nullptr);
  // A null glyph is accepted, so a failed GetGlyph result can be passed straight in.
  EXPECT_EQ(CFontGlyph::FindKerning(nullptr, 'V'), nullptr);
}

TEST_F(FontLoadTest, GlyphsOutOfOrderAreSortedForTheLookup) {
  gamekit::GameDesc d = GameWithPage();
  gamekit::FontDesc f = SmallFont();
  // The file now holds 'g', 'V', 'A' and U+25AF, codes 103, 86, 65 and 9647, which no longer rise.
  std::swap(f.glyphs[0], f.glyphs[2]);
  d.fonts.push_back(f);
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  CFont* font = Font_Get(0);
  // A missed lookup would return U+25AF rather than null, so comparing the code itself is what
  // reveals it.
  for (uint32_t ch : {uint32_t{'A'}, uint32_t{'V'}, uint32_t{'g'}}) EXPECT_EQ(font->GetGlyph(ch)->ch, ch);
}

TEST_F(FontLoadTest, AnotherDataFileEmptiesTheTable) {
  gamekit::GameDesc d = GameWithPage();
  // Two fonts of the same name each keep a slot.
  d.fonts = {SmallFont(), SmallFont()};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  EXPECT_EQ(Font_CountValid(), 2);
  ASSERT_TRUE(Load(GameWithPage())) << GameLoad_LastError();
  EXPECT_EQ(Font_GetCount(), 0);
}

}  // namespace
}  // namespace font_test
