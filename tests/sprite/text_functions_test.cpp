// The text drawing built-ins called by name on the recording device: the
// draw font chosen or falling back to the default, font references of
// another type refused, alignments clamped, the measures' rounding of the
// separation and the wrapping width, every draw_text form handing its
// arguments on in order, the high-score table drawn row by row, and every
// row called with too few arguments.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "draw_state_functions_fixture.h"
#include "value/builtin_registrars.h"
#include "io/high_score_table.h"
#include "gfx/primitives.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/graphic_functions.h"
#include "sprite/text_draw.h"
#include "sprite/text_font_fixture.h"
#include "support/struct_values.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/exception.h"
#include "value/ref_string.h"

namespace {

using sprite_test::DrawnVertex;

constexpr uint32_t kFontRefTag = 0x01000007u;
constexpr uint32_t kSpriteRefTag = 0x01000001u;

RValue TextValueOf(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, text);
  return v;
}

// A page font: 'A' and 'B' advance 7, 'C' 8, 'V' 6, a space 4, the digits
// 5; line height 16.
class TextFunctionsTest : public sprite_test::GraphicCallTest {
 protected:
  void SetUp() override {
    GraphicCallTest::SetUp();
    GR_Draw_SetColour(0xFFFFFF);
    Font_Init();
    Text_SetHAlign(0);
    Text_SetVAlign(0);
    std::vector<text_test::GlyphSpec> glyphs = {{'A', 1, 1, 5, 6, 7, 0, {}},
                                                {'B', 8, 1, 5, 6, 7, 0, {}},
                                                {'C', 15, 1, 5, 6, 8, 0, {}},
                                                {'V', 22, 1, 5, 6, 6, 0, {}},
                                                {' ', 0, 0, 0, 0, 4, 0, {}}};
    for (char c = '0'; c <= '9'; ++c) glyphs.push_back({static_cast<uint16_t>(c), 1, 9, 4, 6, 5, 0, {}});
    font_ = text_test::MakeFont(glyphs, 16);
    font_->tpe = TexturePages_Add(Entry(0, 0, 32, 32, 0, 0, 32, 32));
    index_ = Font_TakeSlot();
    Font_SetSlot(index_, font_, "page_font");
    Font_SetCurrent(index_);
    HighScore_Reset();
    Drawn();
  }
  void TearDown() override {
    HighScore_Reset();
    Font_Init();
    Text_ResetState();
    Font_DestroyDefault();
    Text_SetHAlign(0);
    Text_SetVAlign(0);
    GraphicCallTest::TearDown();
  }

  // draw_get_font's reference: its index, after checking its type.
  static int32_t CurrentFontRef() {
    const RValue r = CallNamed("draw_get_font");
    EXPECT_EQ(RValue_GetKind(r), VALUE_REF);
    EXPECT_EQ(RValue_RefTag(&r), kFontRefTag);
    return RValue_RefIndex(&r);
  }

  CFont* font_ = nullptr;
  int32_t index_ = -1;
};

TEST_F(TextFunctionsTest, SetFontTakesIndicesAndFontReferences) {
  // A second font whose slot is emptied again.
  const int32_t gone = Font_TakeSlot();
  Font_SetSlot(gone, text_test::MakeFont({{'A', 1, 1, 5, 6, 9, 0, {}}}, 10), "gone_font");
  ASSERT_TRUE(Font_Delete(gone));

  struct Case {
    RValue arg;
    int32_t current;
  };
  const Case cases[] = {
      {Real(index_), index_},
      {Real(-1), -1},
      {Ref(kFontRefTag, index_), index_},
      {Real(gone), -1},     // deleted: the default font, no error
      {Real(9999), -1},
      {Real(-7), -1},
      {Ref(kFontRefTag, gone), -1},
      {Int32(index_), index_},
  };
  for (const Case& c : cases) {
    sprite_test::Raised().clear();
    Font_SetCurrent(c.current == -1 ? index_ : -1);  // start from the other state
    CallNamed("draw_set_font", {c.arg});
    EXPECT_EQ(Font_GetCurrent(), c.current);
    EXPECT_EQ(CurrentFontRef(), c.current);
    EXPECT_EQ(sprite_test::Raised(), "");
    if (c.current == -1) {
      EXPECT_NE(Font_Default(), nullptr);
    }
  }
  // The default font is what the measures use then.
  CallNamed("draw_set_font", {Real(-1)});
  EXPECT_EQ(Font_SelectCurrent(), Font_Default());
}

TEST_F(TextFunctionsTest, SetFontRefusesAReferenceOfAnotherType) {
  sprite_test::Raised().clear();
  CallNamed("draw_set_font", {Ref(kSpriteRefTag, index_)});
  EXPECT_NE(sprite_test::Raised().find("draw_set_font argument 1 incorrect type (sprite) expecting a font"),
            std::string::npos)
      << sprite_test::Raised();
  // The report returned here: the default font is selected.
  EXPECT_EQ(Font_GetCurrent(), -1);
  EXPECT_NE(Font_Default(), nullptr);
}

TEST_F(TextFunctionsTest, AlignmentsKeepOnlyTheirThreeValues) {
  struct Case {
    double set;
    double stored;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{5, 0}, Case{-1, 0}, Case{3, 0}, Case{1.9, 1}}) {
    CallNamed("draw_set_halign", {Real(2)});
    CallNamed("draw_set_halign", {Real(c.set)});
    EXPECT_EQ(NumberOf("draw_get_halign"), c.stored) << c.set;
    CallNamed("draw_set_valign", {Real(2)});
    CallNamed("draw_set_valign", {Real(c.set)});
    EXPECT_EQ(NumberOf("draw_get_valign"), c.stored) << c.set;
  }
}

TEST_F(TextFunctionsTest, PlainMeasuresUseTheCurrentFont) {
  EXPECT_EQ(NumberOf("string_width", {TextValueOf("AB")}), 14);
  EXPECT_EQ(NumberOf("string_width", {TextValueOf("A B")}), 18);
  EXPECT_EQ(NumberOf("string_width", {TextValueOf("AB\nABC")}), 22);
  EXPECT_EQ(NumberOf("string_width", {Real(12)}), 10);  // measured as its text
  EXPECT_EQ(NumberOf("string_width", {TextValueOf("")}), 0);
  EXPECT_EQ(NumberOf("string_height", {TextValueOf("A")}), 16);
  EXPECT_EQ(NumberOf("string_height", {TextValueOf("A\nB\nC")}), 48);
  EXPECT_EQ(NumberOf("string_height", {TextValueOf("")}), 0);
}

TEST_F(TextFunctionsTest, ExtMeasuresRoundSeparationAndWidth) {
  // "A B" is 18 wide: a width of 18 keeps it on one line, 17 wraps it.
  struct Case {
    const char* text;
    double separation, width;
    double wide, high;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"A B", 20, 17.5, 18, 16},     // 17.5 rounds up to 18
      {"A B", 20, 17.4, 7, 36},      // 17: two lines, 16 + 20
      {"A B", 1000, 17.4, 7, 1016},  // the width ignores the separation
      {"A B", 20.5, 17.4, 7, 37},    // 20.5 rounds away from zero to 21
      {"A B", -1, 17, 7, 32},        // the font's line height
      {"A B", -2.5, 17, 7, 32},      // -3: below 0 means the line height too
      {"A\nB", -0.4, -1, 7, 16},     // -0.4 rounds to 0
      {"A B", 20, -1, 18, 16},       // no wrapping
      {"A B", 20, -17.5, 18, 16},    // -18: no wrapping either
      {"A B", nan, nan, 18, 16},     // NaN stands for the defaults
      {"A B", 20, 1e12, 18, 16},     // clamped to the int32 range
      {"A\nB", 1e12, -1, 7, 2147483647.0},  // a height past int32 saturates
      {"A\nB", -1e12, -1, 7, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberOf("string_width_ext", {TextValueOf(c.text), Real(c.separation), Real(c.width)}), c.wide)
        << c.text << " " << c.separation << " " << c.width;
    EXPECT_EQ(NumberOf("string_height_ext", {TextValueOf(c.text), Real(c.separation), Real(c.width)}), c.high)
        << c.text << " " << c.separation << " " << c.width;
  }
}

// Every form against the text operation it stands for, with a distinct
// value in every argument so that a swapped or dropped argument shows.
TEST_F(TextFunctionsTest, DrawFormsHandTheirArgumentsOnInOrder) {
  using Direct = void (*)();
  struct Case {
    const char* name;
    std::vector<double> numbers;  // the arguments after x, y and the text
    Direct direct;
  };
  const char* kText = "AB CV";
  const Case cases[] = {
      {"draw_text", {}, [] { Text_Draw(10, 20, "AB CV", -1, -1); }},
      {"draw_text_ext", {30, 20}, [] { Text_Draw(10, 20, "AB CV", 30, 20); }},
      {"draw_text_transformed",
       {2, 3, 30},
       [] { Text_DrawTransformed(10, 20, "AB CV", -1, -1, 2, 3, 30); }},
      {"draw_text_ext_transformed",
       {30, 20, 2, 3, 30},
       [] { Text_DrawTransformed(10, 20, "AB CV", 30, 20, 2, 3, 30); }},
      {"draw_text_colour",
       {0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0.5},
       [] { Text_DrawColour(10, 20, "AB CV", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0.5f); }},
      {"draw_text_ext_colour",
       {30, 20, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0.5},
       [] { Text_DrawColour(10, 20, "AB CV", 30, 20, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0.5f); }},
      {"draw_text_transformed_colour",
       {2, 3, 30, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0.5},
       [] {
         Text_DrawTransformedColour(10, 20, "AB CV", -1, -1, 2, 3, 30, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0.5f);
       }},
      {"draw_text_ext_transformed_colour",
       {30, 20, 2, 3, 30, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0.5},
       [] {
         Text_DrawTransformedColour(10, 20, "AB CV", 30, 20, 2, 3, 30, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0.5f);
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names = {c.name};
    const size_t colour = names[0].find("colour");
    if (colour != std::string::npos) names.push_back(std::string(names[0]).replace(colour, 6, "color"));
    for (const std::string& n : names) {
      std::vector<RValue> args = {Real(10), Real(20), TextValueOf(kText)};
      for (double d : c.numbers) args.push_back(Real(d));
      CallNamed(n.c_str(), std::move(args));
      const std::vector<DrawnVertex> got = Drawn();
      c.direct();
      const std::vector<DrawnVertex> want = Drawn();
      ASSERT_FALSE(want.empty()) << n;
      ASSERT_EQ(got.size(), want.size()) << n;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << n << " vertex " << i;
        EXPECT_EQ(got[i].y, want[i].y) << n << " vertex " << i;
        EXPECT_EQ(got[i].u, want[i].u) << n << " vertex " << i;
        EXPECT_EQ(got[i].colour, want[i].colour) << n << " vertex " << i;
      }
    }
  }
}

// Separations at the top of the integer range (the draw forms take the
// number's low 32 bits): the vertical alignment's offsets are whole-number
// products of the line count and the separation that go past 32 bits, and
// the block moves up by all of it.
TEST_F(TextFunctionsTest, HugeSeparationsMoveAlignedBlocksByTheWholeOffset) {
  constexpr int64_t kTop = 2147483647;
  struct Case {
    const char* name;
    int32_t valign;
    double separation;
    float line;   // the line height's part of the move (the plain form only)
    int64_t lines;  // the lines' part
  };
  const Case cases[] = {
      {"draw_text_ext", 1, 2147483647.0, 8.0f, 2 * kTop / 2},
      {"draw_text_ext", 2, 2147483647.0, 16.0f, 2 * kTop},
      {"draw_text_ext", 2, 6442450943.0, 16.0f, 2 * kTop},  // 2^32 + the top
      {"draw_text_ext_colour", 1, 2147483647.0, 0.0f, 3 * kTop / 2},
      {"draw_text_ext_colour", 2, 6442450943.0, 0.0f, 3 * kTop},
  };
  for (const Case& c : cases) {
    CallNamed("draw_set_valign", {Real(c.valign)});
    std::vector<RValue> args = {Real(0), Real(100), TextValueOf("A\nA\nA"), Real(c.separation), Real(-1)};
    if (std::string(c.name) == "draw_text_ext_colour")
      for (double d : {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1}) args.push_back(Real(d));
    CallNamed(c.name, std::move(args));
    const std::vector<DrawnVertex> v = Drawn();
    ASSERT_EQ(v.size(), 18u) << c.name << " valign " << c.valign;
    // Subtracted one after the other, in single precision.
    float want = 100.0f;
    want -= c.line;
    want -= static_cast<float>(c.lines);
    EXPECT_FLOAT_EQ(v[0].y, want - 1.0f) << c.name << " valign " << c.valign << " separation " << c.separation;
  }
}

TEST_F(TextFunctionsTest, PlainDrawsTakeTheDrawStateAndTextForms) {
  CallNamed("draw_set_colour", {Real(0x00FF00)});
  CallNamed("draw_set_alpha", {Real(0.5)});
  CallNamed("draw_text", {Real(10), Real(20), Real(12)});  // draws "12"
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].colour, 0x7F00FF00u);
  EXPECT_FLOAT_EQ(v[0].x, 9.0f);
  EXPECT_FLOAT_EQ(v[6].x, 14.0f);
  // The result stays unset.
  EXPECT_EQ(RValue_GetKind(CallNamed("draw_text", {Real(0), Real(0), TextValueOf("A")})), VALUE_UNDEFINED);
  Drawn();
}

// A draw whose position's valueOf (or text's toString) throws to a handler
// outside draws nothing.
void ThrowingTextNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 10);
}

TEST_F(TextFunctionsTest, ADrawWhoseArgumentThrowsDrawsNothing) {
  const struct {
    const char* name;
    size_t count;  // the arguments after the text
    size_t at;     // the argument the struct stands for
  } cases[] = {
      {"draw_text", 0, 0},
      {"draw_text_ext", 2, 4},
      {"draw_text_transformed", 3, 1},
      {"draw_text_ext_transformed_colour", 10, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RValue> args{Real(10), Real(20), TextValueOf("AB")};
    for (size_t k = 0; k < c.count; ++k) args.push_back(Real(1));
    RValue_Free(&args[c.at]);
    args[c.at] = StructWithValueOf(ThrowingTextNumber);
    CallNamed(c.name, std::move(args));
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    EXPECT_TRUE(Drawn().empty());
  }
  // The same arguments as plain numbers draw.
  CallNamed("draw_text_ext_transformed_colour", {Real(10), Real(20), TextValueOf("AB"), Real(-1), Real(-1), Real(1),
                                                  Real(1), Real(0), Real(0xFFFFFF), Real(0xFFFFFF), Real(0xFFFFFF),
                                                  Real(0xFFFFFF), Real(1)});
  EXPECT_FALSE(Drawn().empty());
}

TEST_F(TextFunctionsTest, RowsCalledWithTooFewArgumentsReadNothing) {
  EXPECT_GT(ExpectTooFewArgumentsRefused(TextFunctions_Rows()), 100);
  EXPECT_TRUE(Drawn().empty());
}

class DrawHighscoreTest : public TextFunctionsTest {
 protected:
  void SetUp() override {
    TextFunctionsTest::SetUp();
    Interaction_InitFunctions();
    // Place p: name "A" (odd places) or "BC", score 7p.
    for (int32_t place = 1; place <= kHighScoreEntries; ++place)
      HighScore_SetEntry(place, place % 2 == 1 ? "A" : "BC", 7 * place);
  }

  // The rows as drawn: each name's first quad and its score's first quad,
  // with the score's digit count.
  struct Row {
    float nameX, nameY, scoreX, scoreY;
  };
  std::vector<Row> DrawnRows() {
    const auto v = Drawn();
    std::vector<Row> rows;
    size_t q = 0;
    for (int32_t place = 1; place <= kHighScoreEntries && 6 * q < v.size(); ++place) {
      const size_t nameQuads = place % 2 == 1 ? 1 : 2;
      const size_t scoreQuads = std::to_string(7 * place).size();
      if (6 * (q + nameQuads + scoreQuads) > v.size()) break;
      rows.push_back({v[6 * q].x, v[6 * q].y, v[6 * (q + nameQuads)].x, v[6 * (q + nameQuads)].y});
      q += nameQuads + scoreQuads;
    }
    EXPECT_EQ(6 * q, v.size()) << "every quad belongs to a row";
    return rows;
  }
};

TEST_F(DrawHighscoreTest, RowsStepATenthDownAndScoresEndAtTheRightEdge) {
  struct Case {
    double x1, y1, x2, y2;
    float step;
  };
  // 95 / 10 steps 9; -95 / 10 steps -9 (truncated toward zero).
  for (const Case& c : {Case{0, 0, 200, 95, 9}, Case{40, 95, 100, 0, -9}, Case{0, 5, 50, 5, 0}}) {
    CallNamed("draw_highscore", {Real(c.x1), Real(c.y1), Real(c.x2), Real(c.y2)});
    const std::vector<Row> rows = DrawnRows();
    ASSERT_EQ(rows.size(), 10u);
    for (size_t i = 0; i < rows.size(); ++i) {
      const int32_t place = static_cast<int32_t>(i) + 1;
      const float y = static_cast<float>(c.y1) + c.step * static_cast<float>(i);
      // A glyph quad starts one pixel left of and above its pen position.
      EXPECT_FLOAT_EQ(rows[i].nameX, static_cast<float>(c.x1) - 1) << "place " << place;
      EXPECT_FLOAT_EQ(rows[i].nameY, y - 1) << "place " << place;
      const float digits = static_cast<float>(std::to_string(7 * place).size());
      EXPECT_FLOAT_EQ(rows[i].scoreX, static_cast<float>(c.x2) - 5 * digits - 1) << "place " << place;
      EXPECT_FLOAT_EQ(rows[i].scoreY, y - 1) << "place " << place;
    }
  }
  // The whole int32 range steps without overflowing.
  CallNamed("draw_highscore", {Real(0), Real(-2147483648.0), Real(0), Real(2147483647.0)});
  EXPECT_EQ(DrawnRows().size(), 10u);
}

TEST_F(DrawHighscoreTest, FollowsTheAlignmentAndNeedsItsArguments) {
  // Centred: every text is centred on its pen position.
  CallNamed("draw_set_halign", {Real(1)});
  CallNamed("draw_highscore", {Real(100), Real(0), Real(200), Real(100)});
  const std::vector<Row> rows = DrawnRows();
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_FLOAT_EQ(rows[0].nameX, 100.0f - 3.0f - 1.0f);   // "A": 7 / 2 = 3 to the left
  EXPECT_FLOAT_EQ(rows[1].nameX, 100.0f - 7.0f - 1.0f);   // "BC": 15 / 2 = 7
  EXPECT_FLOAT_EQ(rows[1].scoreX, 200.0f - 10.0f - 5.0f - 1.0f);  // "14" at 190, centred

  sprite_test::Raised().clear();
  const int32_t index = BuiltinFunction_Find("draw_highscore");
  BuiltinHandler handler = nullptr;
  ASSERT_TRUE(BuiltinFunction_Get(index, nullptr, &handler, nullptr));
  RValue args[3] = {Real(0), Real(0), Real(0)};
  RValue result;
  RValue_SetUndefined(&result);
  handler(&result, nullptr, nullptr, 3, args);
  EXPECT_NE(sprite_test::Raised().find("expects"), std::string::npos);
  EXPECT_TRUE(Drawn().empty());
}

}  // namespace
