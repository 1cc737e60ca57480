// Text layout and measuring: the UTF-8 decoder and its mend of bad input,
// line splitting at CR/LF with and without wrap, the paragraph box layout,
// and the width and height measures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/text_font_fixture.h"
#include "sprite/text_layout.h"

namespace {

using text_test::FontTableTest;
using text_test::LineTexts;
using text_test::MakeFont;
using text_test::MakeMonoFont;

// ------------------------------------------------------------ decoding

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<int32_t> want;
};

TEST(TextDecodeTest, SequencesDecodeAndBadOnesBecomeOneReplacementEach) {
  const int32_t R = 0xFFFD;
  const DecodeCase cases[] = {
      {"ascii", "ab", {'a', 'b'}},
      {"two bytes", "\xC3\xA9", {0xE9}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
      {"stray continuation", "a\x80z", {'a', R, 'z'}},
      {"lead then ascii", "\xC3z", {R, 'z'}},
      {"three-byte lead with one good continuation", "\xE2\x82z", {R, 'z'}},
      {"cut short at the end", "a\xF0\x9F\x98", {'a', R}},
      {"lone lead at the end", "\xE2", {R}},
      {"over-long NUL does not end the text", std::string("\xC0\x80", 2) + "b", {R, 'b'}},
      {"over-long line feed is no break", "\xE0\x80\x8A", {R}},
      {"bad leads F8-FF", "\xF8\xFF", {R, R}},
  };
  for (const DecodeCase& c : cases) {
    std::vector<int32_t> out(c.bytes.size() + 1, -1);
    const int32_t n = Text_Decode(c.bytes.data(), c.bytes.size(), out.data());
    ASSERT_EQ(n, static_cast<int32_t>(c.want.size())) << c.name;
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n), c.want) << c.name;
    EXPECT_EQ(out[static_cast<size_t>(n)], 0) << c.name;
  }
}

TEST(TextDecodeTest, DecodingNeverReadsPastTheGivenBytes) {
  // A heap block of exactly the lead byte: ASan catches any read past it.
  std::unique_ptr<char[]> one(new char[1]);
  one[0] = '\xF0';
  const char* cursor = one.get();
  EXPECT_EQ(Text_DecodeChar(&cursor, one.get() + 1), kTextReplacementChar);
  EXPECT_EQ(cursor, one.get() + 1);
}

TEST(TextDecodeTest, BreakCharacters) {
  const uint32_t breaks[] = {0, 9, 10, 11, 12, 13, 32, 0x85, 0x1680, 0x180E, 0x2000, 0x2006,
                             0x2008, 0x200D, 0x2028, 0x2029, 0x205F, 0x3000};
  for (uint32_t c : breaks) EXPECT_TRUE(Text_IsBreakSpace(c)) << c;
  const uint32_t others[] = {8, 14, 'a', 0xA0, 0x2007, 0x200E, 0x2027, 0x202F, 0xFFFD};
  for (uint32_t c : others) EXPECT_FALSE(Text_IsBreakSpace(c)) << c;
}

// ------------------------------------------------------------ splitting

class TextSplitTest : public FontTableTest {
 protected:
  void SetUp() override {
    FontTableTest::SetUp();
    Install(MakeMonoFont(10));
  }
  std::vector<std::string> Split(const char* text, int32_t wrap) {
    TextLineList list;
    Text_SplitLines(text, wrap, &list);
    EXPECT_EQ(list.GetCount(), static_cast<int32_t>(LineTexts(list).size()));
    return LineTexts(list);
  }
};

struct SplitCase {
  const char* text;
  int32_t wrap;
  std::vector<std::string> lines;
};

TEST_F(TextSplitTest, LineBreaksAndPairs) {
  const SplitCase cases[] = {
      {"", -1, {}},
      {"a\n", -1, {"a"}},
      {"a\r\nb", -1, {"a", "b"}},
      {"a\n\nb", -1, {"a", "", "b"}},
      {"a\n\rb", -1, {"a", "b"}},
      {"a\r\rb", -1, {"a", "", "b"}},
      {"\n", -1, {""}},
      {"ab\r\ncd\n\ref", -1, {"ab", "cd", "ef"}},
      // The same with a wrap width wide enough for every line.
      {"a\r\nb", 1000, {"a", "b"}},
      {"a\n\nb", 1000, {"a", "", "b"}},
      {"a\n\rb", 1000, {"a", "b"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(Split(c.text, c.wrap), c.lines) << c.text << " / " << c.wrap;
}

TEST_F(TextSplitTest, WrapCutsAtSpacesAndKeepsWordsWhole) {
  const SplitCase cases[] = {
      // The space at the break is consumed.
      {"aaa bbb", 35, {"aaa", "bbb"}},
      // A word wider than the width stays whole on its own line.
      {"aaaaa bb", 35, {"aaaaa", "bb"}},
      // A second space after the break starts the next line.
      {"aaa  bb", 35, {"aaa", " bb"}},
      // Trailing spaces before the cut are dropped.
      {"aa  bbbb", 35, {"aa", "bbbb"}},
      {"aaa bbb ccc", 75, {"aaa bbb", "ccc"}},
      // Breaks inside wrapped text.
      {"aa\nbbbb cc", 45, {"aa", "bbbb", "cc"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(Split(c.text, c.wrap), c.lines) << c.text << " / " << c.wrap;
}

TEST_F(TextSplitTest, NothingFitsAWidthOfZero) {
  EXPECT_TRUE(Split("abc", 0).empty());
  const std::string out = out_.Stdout();
  EXPECT_NE(out.find("string \"abc\" with width 0 - unable to fit\ncallstack - "), std::string::npos) << out;
}

TEST_F(TextSplitTest, ALeadingSpaceWiderThanTheWidthCannotFit) {
  EXPECT_TRUE(Split(" a", 5).empty());
  EXPECT_NE(out_.Stdout().find("with width 5 - unable to fit"), std::string::npos);
}

TEST_F(TextSplitTest, LinesMadeBeforeAFailureRemain) {
  // The first line is empty (a break fits any width); then nothing fits.
  EXPECT_EQ(Split("\nabc", 0), (std::vector<std::string>{""}));
}

TEST_F(TextSplitTest, ANullTextMakesNoLines) {
  TextLineList list;
  Text_SplitLines(nullptr, -1, &list);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetLine(0), nullptr);
}

TEST_F(TextSplitTest, LinesAreReachedByIndex) {
  TextLineList list;
  Text_SplitLines("a\nbb\nccc", -1, &list);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(text_test::LineText(list.GetLine(2)->codePoints), "ccc");
  EXPECT_EQ(list.GetLine(3), nullptr);
  EXPECT_EQ(list.GetLine(-1), nullptr);
}

// ------------------------------------------------------------ measuring

class TextMeasureTest : public FontTableTest {};

TEST_F(TextMeasureTest, WidthAndHeightOfTexts) {
  CFont* font = MakeMonoFont(10);
  Install(font);
  EXPECT_EQ(Text_Width("", -1), 0);
  EXPECT_EQ(Text_Height("", -1, -1), 0);
  EXPECT_EQ(Text_Width("abc\nab", -1), 30);
  EXPECT_EQ(Text_Width("aaa bbb", 35), 30);
  // Three lines of line height 16.
  EXPECT_EQ(Text_Height("a\nb\nc", 20, -1), 16 + 40);
  EXPECT_EQ(Text_Height("a\nb\nc", -1, -1), 48);
  font->scaleY = 1.5f;
  EXPECT_EQ(Text_LineHeight(), 24);
  EXPECT_EQ(Text_Height("a\nb", -1, -1), 48);
}

TEST_F(TextMeasureTest, MeasureLineTruncatesEveryStepAndSkipsMissingGlyphs) {
  CFont* font = MakeFont({{'a', 0, 0, 5, 5, 7, 0, {}}, {'b', 0, 0, 5, 5, 7, 0, {}}, {'c', 0, 0, 5, 5, 8, 0, {}}},
                         10);
  Install(font);
  const int32_t abc[] = {'a', 'b', 'c', 0};
  EXPECT_EQ(font->MeasureLine(abc, 0.0f), 22);
  EXPECT_EQ(font->MeasureLine(abc, 2.0f), 26);  // spacing between glyphs only
  const int32_t missing[] = {'a', 'z', 'b', 0};  // no glyph and no U+25AF: counts 0
  EXPECT_EQ(font->MeasureLine(missing, 0.0f), 14);
  EXPECT_EQ(font->MeasureLine(nullptr, 0.0f), 0);
  font->scaleX = 1.5f;
  // trunc(10.5) = 10, trunc(20.5) = 20, trunc(32) = 32 (33 without truncation).
  EXPECT_EQ(font->MeasureLine(abc, 0.0f), 32);
  // The run is a float sum: 10.5 + 10.5 + 12 plus 0.25 twice.
  EXPECT_FLOAT_EQ(Text_MeasureRun(abc, 3, 0.25f), 33.5f);
  EXPECT_FLOAT_EQ(Text_MeasureRun(abc, 2, 0.25f), 21.25f);
}

TEST_F(TextMeasureTest, TheFallbackGlyphMeasuresForMissingCharacters) {
  CFont* font = MakeFont({{'a', 0, 0, 5, 5, 7, 0, {}}, {0x25AF, 0, 0, 5, 5, 9, 0, {}}}, 10);
  Install(font);
  const int32_t line[] = {'a', 'q', 0x1F600, 0};
  EXPECT_EQ(font->MeasureLine(line, 0.0f), 7 + 9 + 9);
}

// ------------------------------------------------------------ the box layout

class TextBoxTest : public FontTableTest {
 protected:
  void SetUp() override {
    FontTableTest::SetUp();
    Install(MakeMonoFont(10, 8, 12, 12));
  }
  struct Line {
    std::string text;
    float x, y, width, gap;
    bool end;
    int32_t words;
  };
  std::vector<Line> Lay(const char* text, int32_t w, int32_t h, int32_t align, bool wrap, float cs = 0, float ls = 0,
                        float ps = 0) {
    Text_LayoutBox(text, &list_, w, h, align, wrap, cs, ls, ps, &width_, &height_);
    std::vector<Line> out;
    for (TextLine* l = list_.Head(); l != nullptr; l = l->next)
      out.push_back({text_test::LineText(l->codePoints), l->offsetX, l->offsetY, l->width, l->gapExtra,
                     l->paragraphEnd, l->wordCount});
    return out;
  }
  TextLineList list_;
  float width_ = -1, height_ = -1;
};

TEST_F(TextBoxTest, JustifySpreadsTheGapsOfNonFinalLines) {
  const auto lines = Lay("aa aa aa aaaa", 100, 0, TEXT_BOX_JUSTIFY, true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "aa aa aa");
  EXPECT_FLOAT_EQ(lines[0].width, 80.0f);
  EXPECT_EQ(lines[0].words, 3);
  EXPECT_FALSE(lines[0].end);
  EXPECT_FLOAT_EQ(lines[0].gap, 10.0f);
  EXPECT_EQ(lines[1].text, "aaaa");
  EXPECT_TRUE(lines[1].end);
  EXPECT_FLOAT_EQ(lines[1].gap, 0.0f);
  EXPECT_FLOAT_EQ(lines[1].y, 12.0f);
  EXPECT_FLOAT_EQ(width_, 80.0f);
  EXPECT_FLOAT_EQ(height_, 24.0f);
}

TEST_F(TextBoxTest, VerticalAlignmentMovesEveryLineWithWrap) {
  struct Case {
    int32_t valign;
    float first;
  } cases[] = {{TEXT_BOX_TOP, 0.0f}, {TEXT_BOX_MIDDLE, 38.0f}, {TEXT_BOX_BOTTOM, 76.0f}};
  for (const Case& c : cases) {
    const auto lines = Lay("aaaa bbbb", 50, 100, c.valign << 8, true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FLOAT_EQ(lines[0].y, c.first) << c.valign;
    EXPECT_FLOAT_EQ(lines[1].y, c.first + 12.0f) << c.valign;
  }
  // Without wrap the vertical alignment is not applied.
  const auto lines = Lay("aaaa", 50, 100, TEXT_BOX_BOTTOM << 8, false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FLOAT_EQ(lines[0].y, 0.0f);
}

TEST_F(TextBoxTest, HorizontalAlignmentUsesTheFrameWithWrapAndTheWidestLineWithout) {
  auto lines = Lay("aaaa\naa", 100, 0, TEXT_BOX_RIGHT, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FLOAT_EQ(lines[0].x, 0.0f);
  EXPECT_FLOAT_EQ(lines[1].x, 20.0f);
  lines = Lay("aaaa\naa", 100, 0, TEXT_BOX_CENTRE, false);
  EXPECT_FLOAT_EQ(lines[1].x, 10.0f);
  lines = Lay("aaaa\naa", 100, 0, TEXT_BOX_CENTRE, true);
  EXPECT_FLOAT_EQ(lines[0].x, 30.0f);
  EXPECT_FLOAT_EQ(lines[1].x, 40.0f);
}

TEST_F(TextBoxTest, ParagraphSpacingWithAndWithoutWrap) {
  // Without wrap only the last paragraph adds it, so the height ignores it.
  auto lines = Lay("ab\ncd", 100, 0, 0, false, 0, 2, 5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].end);
  EXPECT_TRUE(lines[1].end);
  EXPECT_FLOAT_EQ(lines[1].y, 14.0f);
  EXPECT_FLOAT_EQ(height_, 26.0f);
  // With wrap every paragraph but the last adds it.
  lines = Lay("ab\ncd", 100, 0, 0, true, 0, 2, 5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].end);
  EXPECT_FLOAT_EQ(lines[1].y, 19.0f);
  EXPECT_FLOAT_EQ(height_, 31.0f);
  // An empty paragraph makes no line but takes its height.
  lines = Lay("ab\n\ncd", 100, 0, 0, true, 0, 0, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FLOAT_EQ(lines[1].y, 24.0f);
}

TEST_F(TextBoxTest, ParagraphsAndBreakPairs) {
  EXPECT_EQ(Lay("", 100, 0, 0, false).size(), 0u);
  EXPECT_FLOAT_EQ(height_, 0.0f);
  EXPECT_FLOAT_EQ(width_, 0.0f);
  EXPECT_EQ(Lay("ab\r\ncd\n", 100, 0, 0, false).size(), 2u);  // a trailing break adds nothing
  const auto lines = Lay("ab\n\rcd\n\nef", 100, 0, 0, false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].text, "ef");
}

TEST_F(TextBoxTest, WordsWiderThanTheFrameAndCollapsedSpaces) {
  auto lines = Lay("aaaaaaaaaaaa bb", 50, 0, 0, true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "aaaaaaaaaaaa");
  EXPECT_EQ(lines[0].words, 1);
  EXPECT_FLOAT_EQ(lines[0].width, 120.0f);
  EXPECT_EQ(lines[1].text, "bb");
  EXPECT_FLOAT_EQ(width_, 120.0f);
  // Runs of spaces after a word are one space in the line.
  lines = Lay("  aa    bb", 100, 0, 0, true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "aa bb");
  EXPECT_FLOAT_EQ(lines[0].width, 50.0f);
  EXPECT_EQ(lines[0].words, 2);
}

TEST_F(TextBoxTest, CharacterSpacingCountsBetweenCharacters) {
  // Two words of 2 characters, spacing 1: the first word carries one
  // trailing spacing when followed by a space; the last line is measured.
  const auto lines = Lay("ab cd ef", 50, 0, 0, true, 1.0f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ab cd");
  EXPECT_FLOAT_EQ(lines[0].width, 22.0f + 11.0f + 22.0f);
  EXPECT_EQ(lines[1].text, "ef");
  EXPECT_FLOAT_EQ(lines[1].width, 21.0f);
}

}  // namespace
