// The drawing state and colour built-ins called by name: the draw alpha's
// byte, the colour word kept in step by both setters, colours built and
// taken apart (carries, HSV both ways, merges past the ends), the clears,
// the switches, and every row of the family called with too few arguments.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "draw_state_functions_fixture.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "sprite/graphic_functions.h"
#include "sprite/vector_sprite.h"
#include "support/value_makers.h"

namespace {

// Runs the built-ins by name through CallNamed and NumberOf, then compares what they return with
// the state read straight from the GR_Draw, Render and VectorSprite getters. That state outlives a
// single test, so it is put back to its defaults both before and after each one.
class DrawStateFunctionsTest : public sprite_test::GraphicCallTest {
 protected:
  void SetUp() override {
    GraphicCallTest::SetUp();
    VectorSprite_ResetDrawState();
    Render_SetDrawEnabled(true);
  }
  // Restores the state before the base class tears down, the reverse of SetUp, so nothing set here
  // reaches the next test.
  void TearDown() override {
    VectorSprite_ResetDrawState();
    Render_SetDrawEnabled(true);
    GraphicCallTest::TearDown();
  }
};

TEST_F(DrawStateFunctionsTest, AlphaIsClampedTruncatedAndReadBackOver255) {
  struct Case {
    double alpha;
    int32_t byte;
  };
  const Case cases[] = {{0.5, 127}, {0.999, 254}, {2.0, 255}, {-1.0, 0}, {1.0, 255},
                        {0.0, 0},   {1.0 / 255.0, 1}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    // Set anew for each case so that the low 24 bits are known; with alpha 0.5 the whole word must
    // then be 0x7F123456.
    CallNamed("draw_set_colour", {Real(0x123456)});
    CallNamed("draw_set_alpha", {Real(c.alpha)});
    EXPECT_EQ(GR_Draw_GetAlphaByte(), c.byte) << c.alpha;
    EXPECT_EQ(GR_Draw_GetColour(), (static_cast<uint32_t>(c.byte) << 24) | 0x123456u) << c.alpha;
    // The division is done in float and then widened, because the comparison is exact and 127/255
    // in double is a different number.
    EXPECT_EQ(NumberOf("draw_get_alpha"), static_cast<double>(static_cast<float>(c.byte) / 255.0f)) << c.alpha;
    EXPECT_EQ(NumberOf("draw_get_colour"), 0x123456) << c.alpha;
  }
  // What draw_get_alpha gives back stores the same byte again.
  for (int32_t byte = 0; byte < 256; ++byte) {
    CallNamed("draw_set_alpha", {Real(byte / 255.0)});
    // Truncation makes this round trip delicate: a quotient that fell just under the exact value
    // would come back as the byte below, so all 256 bytes are tried.
    CallNamed("draw_set_alpha", {Real(NumberOf("draw_get_alpha"))});
    ASSERT_EQ(GR_Draw_GetAlphaByte(), byte);
  }
}

// Colour then alpha must give the same word as alpha then colour. Alpha 0.25 is 63.75, truncated
// to 63, the 0x3F in the top byte.
TEST_F(DrawStateFunctionsTest, ColourWordKeepsBothSettersInStep) {
  CallNamed("draw_set_colour", {Real(0xABCDEF)});
  CallNamed("draw_set_alpha", {Real(0.25)});
  const uint32_t colourFirst = GR_Draw_GetColour();
  // Moves both halves of the word away from their first values, so the second order has to write
  // each of them again to match.
  CallNamed("draw_set_alpha", {Real(1)});
  CallNamed("draw_set_colour", {Real(0)});
  CallNamed("draw_set_alpha", {Real(0.25)});
  CallNamed("draw_set_color", {Real(0xABCDEF)});
  EXPECT_EQ(GR_Draw_GetColour(), colourFirst);
  EXPECT_EQ(colourFirst, 0x3FABCDEFu);

  // Only the low 24 bits of a colour count.
  CallNamed("draw_set_colour", {Real(-1)});
  // -1 has every bit set, yet only 0xFFFFFF is kept; the alpha byte stays 0x3F from the call
  // before, and the same goes for the 0x7F on top of the next colour.
  EXPECT_EQ(NumberOf("draw_get_colour"), 16777215);
  EXPECT_EQ(NumberOf("draw_get_color"), 16777215);
  EXPECT_EQ(GR_Draw_GetColour(), 0x3FFFFFFFu);
  CallNamed("draw_set_colour", {Real(0x7F123456)});
  EXPECT_EQ(GR_Draw_GetColour(), 0x3F123456u);
}

// The expected results are r + g * 256 + b * 65536 in 32 bits, with no clamping of a channel: 300
// in red is 44 plus a carry of 1 into green. Red is the lowest byte, so 0x10, 0x20, 0x30 give
// 0x302010.
TEST_F(DrawStateFunctionsTest, MakeColourRgbCarriesBetweenChannels) {
  struct Case {
    double r, g, b;
    double colour;
  };
  const Case cases[] = {
      {300, 0, 0, 300},                // red 44, green 1
      {255, 255, 255, 16777215},
      {0, 1, 0, 256},
      {0, 0, 256, 16777216},           // past blue
      {-1, 0, 0, -1},                  // borrows through every byte
      {0, 0, -1, -65536},
      {0, 0, 0x8000, -2147483648.0},   // a signed 32-bit result
      {0x10, 0x20, 0x30, 0x302010},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberOf("make_colour_rgb", {Real(c.r), Real(c.g), Real(c.b)}), c.colour)
        << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(NumberOf("make_color_rgb", {Real(c.r), Real(c.g), Real(c.b)}), c.colour);
  }
}

// Hue, saturation and value each run over 0..255, with 255 of hue a full turn: 85 / 255 * 360 is
// 120 degrees. Red sits in the low byte, so pure red is 0x0000FF and pure blue 0xFF0000.
TEST_F(DrawStateFunctionsTest, MakeColourHsvClampsAndWrapsTheHue) {
  struct Case {
    double h, s, v;
    double colour;
  };
  const Case cases[] = {
      {0, 0, 255, 16777215},
      {0, 255, 255, 0x0000FF},     // red
      {255, 255, 255, 0x0000FF},   // a full turn: red again
      {85, 255, 255, 0x00FF00},    // 120 degrees
      {170, 255, 255, 0xFF0000},   // 240 degrees
      {-20, 300, 1000, 0x0000FF},  // each clamped to 0..255
      {900, 255, 255, 0x0000FF},   // clamped to 255, then a full turn
      {0, 0, 0, 0},
      {42.5, 255, 255, 0x00FFFF},  // 60 degrees: yellow
      {0, 255, 127.5, 0x000080},   // value 0.5: 127.5 + 0.5 = 128
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberOf("make_colour_hsv", {Real(c.h), Real(c.s), Real(c.v)}), c.colour)
        << c.h << " " << c.s << " " << c.v;
    EXPECT_EQ(NumberOf("make_color_hsv", {Real(c.h), Real(c.s), Real(c.v)}), c.colour);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double fromNaN = NumberOf("make_colour_hsv", {Real(nan), Real(nan), Real(nan)});
  // Only the range is pinned for NaN input. A NaN result would fail too, since both comparisons
  // are false for it.
  EXPECT_TRUE(fromNaN >= 0 && fromNaN <= 16777215) << fromNaN;
}

TEST_F(DrawStateFunctionsTest, ColourGettersReadTheLowBytesAndHsv) {
  EXPECT_EQ(NumberOf("colour_get_red", {Real(-1)}), 255);
  EXPECT_EQ(NumberOf("color_get_red", {Real(0x123456)}), 0x56);
  EXPECT_EQ(NumberOf("colour_get_green", {Real(0x123456)}), 0x34);
  EXPECT_EQ(NumberOf("color_get_green", {Real(-256)}), 0xFF);  // 0xFFFFFF00
  EXPECT_EQ(NumberOf("colour_get_blue", {Real(0x123456)}), 0x12);
  EXPECT_EQ(NumberOf("color_get_blue", {Real(0x7F000000)}), 0);

  struct Case {
    double colour;
    double hue, saturation, value;
  };
  // Hue comes back in 255ths of a turn, so 300 degrees is 300 * 255 / 360 = 212.5. Greys and black
  // have no hue and give 0.
  const Case cases[] = {
      {0x0000FF, 0, 255, 255},
      {0x00FF00, 85, 255, 255},
      {0xFF0000, 170, 255, 255},
      {0x0080FF, 128.0 / 6.0, 255, 255},  // 60 x 128/255 degrees: the fraction stays
      {0x808080, 0, 0, 128},
      {0, 0, 0, 0},
      {0xFF00FF, 212.5, 255, 255},        // 300 degrees
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(NumberOf("colour_get_hue", {Real(c.colour)}), c.hue, 1e-4) << c.colour;
    EXPECT_NEAR(NumberOf("color_get_hue", {Real(c.colour)}), c.hue, 1e-4) << c.colour;
    EXPECT_NEAR(NumberOf("colour_get_saturation", {Real(c.colour)}), c.saturation, 1e-4) << c.colour;
    EXPECT_NEAR(NumberOf("color_get_saturation", {Real(c.colour)}), c.saturation, 1e-4) << c.colour;
    EXPECT_NEAR(NumberOf("colour_get_value", {Real(c.colour)}), c.value, 1e-4) << c.colour;
    EXPECT_NEAR(NumberOf("color_get_value", {Real(c.colour)}), c.value, 1e-4) << c.colour;
  }
  // Out and back in gives the colour again.
  for (const double colour : {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x808080, 0xFFFFFF, 0x0080FF}) {
    const double h = NumberOf("colour_get_hue", {Real(colour)});
    const double s = NumberOf("colour_get_saturation", {Real(colour)});
    const double v = NumberOf("colour_get_value", {Real(colour)});
    EXPECT_EQ(NumberOf("make_colour_hsv", {Real(h), Real(s), Real(v)}), colour) << colour;
  }
}

// Each channel is c1 * (1 - amount) + c2 * amount, and the amount is not clamped: 16 and 144 at 2
// give -16 + 288 = 272, of which the low byte, 16, remains. The 2.5 case tells rounding to even
// from rounding up, which would give 3.
TEST_F(DrawStateFunctionsTest, MergeColourRoundsHalvesToEvenAndExtrapolates) {
  struct Case {
    double c1, c2, amount;
    double colour;
  };
  const Case cases[] = {
      {0x0000FF, 0xFF0000, 0.5, 0x800080},  // 127.5 rounds to 128 in red and blue
      {0x000001, 0x000002, 0.5, 0x000002},  // 1.5 rounds to 2
      {0x000003, 0x000002, 0.5, 0x000002},  // 2.5 rounds to 2
      {0x102030, 0x405060, 0, 0x102030},
      {0x102030, 0x405060, 1, 0x405060},
      {0x000010, 0x000090, 2, 0x000010},    // 272 wraps to 16
      {0x000010, 0x000090, -1, 0x000090},   // -112 wraps to 144
      {0xFFFFFF, 0xFFFFFF, 0.5, 16777215},  // an unsigned result
      {-1, 0, 0, 16777215},                 // only the colour bytes count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberOf("merge_colour", {Real(c.c1), Real(c.c2), Real(c.amount)}), c.colour)
        << std::hex << c.c1 << " " << c.c2 << " " << c.amount;
    EXPECT_EQ(NumberOf("merge_color", {Real(c.c1), Real(c.c2), Real(c.amount)}), c.colour);
  }
}

TEST_F(DrawStateFunctionsTest, ClearsFlushFirstAndLeaveTheDrawStateAlone) {
  // Green at half alpha differs from the clears below, so a clear that took its alpha from the
  // draw state would show: draw_clear must give alpha 1 here.
  CallNamed("draw_set_colour", {Real(0x00FF00)});
  CallNamed("draw_set_alpha", {Real(0.5)});
  const uint32_t word = GR_Draw_GetColour();
  struct Case {
    const char* name;
    std::vector<double> args;
    float rgba[4];
  };
  const Case cases[] = {
      {"draw_clear", {0x0000FF}, {1, 0, 0, 1}},
      {"draw_clear", {-1}, {1, 1, 1, 1}},
      {"draw_clear_alpha", {0, 0}, {0, 0, 0, 0}},
      {"draw_clear_alpha", {0xFF0000, 2}, {0, 0, 1, 1}},
      {"draw_clear_alpha", {0x00FF00, 0.5}, {0, 1, 0, 127.0f / 255.0f}},
      {"draw_clear_alpha", {0xFFFFFF, -3}, {1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    // Drops the records of the previous case, so the single draw counted below can only be this
    // case's point.
    Gpu().ClearRecords();
    GR_Draw_Point(1, 1);  // pending in the batch
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(Real(a));
    CallNamed(c.name, std::move(args));
    EXPECT_EQ(Gpu().Draws().size(), 1u) << c.name << ": the point is drawn before the clear";
    // Must stop the test when it fails, as back() on an empty list is undefined.
    ASSERT_FALSE(Gpu().Clears().empty()) << c.name;
    const pal::RecordedClear& clear = Gpu().Clears().back();
    EXPECT_TRUE(clear.colour);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(clear.rgba[i], c.rgba[i], 1e-6f) << c.name << " channel " << i;
    EXPECT_EQ(GR_Draw_GetColour(), word) << c.name;
  }
}

TEST_F(DrawStateFunctionsTest, SwitchesSetTheirFlags) {
  // The fixture starts with drawing enabled, so reading false here shows that the call took
  // effect.
  CallNamed("draw_enable_drawevent", {Real(0)});
  EXPECT_FALSE(Render_DrawEnabled());
  CallNamed("draw_enable_drawevent", {Bool(true)});
  EXPECT_TRUE(Render_DrawEnabled());

  EXPECT_FALSE(VectorSprite_AntiAlias());
  CallNamed("draw_enable_swf_aa", {Real(1)});
  EXPECT_TRUE(VectorSprite_AntiAlias());
  CallNamed("draw_enable_swf_aa", {Real(0.4)});  // not above 0.5
  EXPECT_FALSE(VectorSprite_AntiAlias());

  EXPECT_EQ(NumberOf("draw_get_swf_aa_level"), 1.0);
  struct Case {
    double level, stored;
  };
  // Levels are clamped to 0..1. 0.25 is exact in binary, which lets the stored level be compared
  // without a tolerance.
  for (const Case& c : {Case{1.5, 1}, Case{-0.5, 0}, Case{0.25, 0.25}, Case{0, 0}}) {
    CallNamed("draw_set_swf_aa_level", {Real(c.level)});
    EXPECT_EQ(NumberOf("draw_get_swf_aa_level"), c.stored) << c.level;
  }

  CallNamed("shader_enable_corner_id", {Real(1)});
  EXPECT_TRUE(GR_Draw_GetCornerIdMode());
  CallNamed("shader_enable_corner_id", {Real(0)});
  EXPECT_FALSE(GR_Draw_GetCornerIdMode());
}

TEST_F(DrawStateFunctionsTest, SettersLeaveTheResultAlone) {
  for (const char* name : {"draw_set_colour", "draw_set_alpha", "draw_clear", "draw_enable_drawevent",
                           "draw_enable_swf_aa", "draw_set_swf_aa_level", "shader_enable_corner_id"}) {
    EXPECT_EQ(RValue_GetKind(CallNamed(name, {Real(1)})), VALUE_UNDEFINED) << name;
  }
  // Called apart from the loop because it takes two arguments.
  EXPECT_EQ(RValue_GetKind(CallNamed("draw_clear_alpha", {Real(0), Real(1)})), VALUE_UNDEFINED);
}

TEST_F(DrawStateFunctionsTest, RowsCalledWithTooFewArgumentsReadNothing) {
  // The lower bound keeps the test from passing on an empty or much shortened table of rows.
  EXPECT_GT(ExpectTooFewArgumentsRefused(DrawStateFunctions_Rows()), 20);
}

}  // namespace
