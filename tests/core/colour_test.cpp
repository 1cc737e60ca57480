/*
 * Checks conversions and arithmetic on colours packed with red in bits 0-7, green in 8-15 and blue
 * in 16-23. The same colours also exist as HSV floats and as three-byte triples, and several tests
 * pass a colour from one form to another and compare the results. Most tests are tables whose rows
 * sit at rounding, wrapping or clamping edges, with NaN and infinity among the inputs.
 */
#include "core/colour.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// Hue, saturation and value all run from 0 to 255. A full turn of hue is 255, so degrees are hue *
// 360 / 255: 85 is 120 degrees and 212.5 is 300.
struct HsvCase {
  uint32_t colour;
  float hue, saturation, value;
};

TEST(ColourTest, ToHSVOfPrimariesAndGreys) {
  const HsvCase cases[] = {
      {0x0000FF, 0, 255, 255},    // red
      {0x00FF00, 85, 255, 255},   // green
      {0xFF0000, 170, 255, 255},  // blue
      {0x808080, 0, 0, 128},      // grey
      {0x000000, 0, 0, 0},        // black: max 0
      {0xFFFFFF, 0, 0, 255},
      {0xFF00FF, 212.5f, 255, 255},  // magenta: -60 degrees + 360
      {0xAA0000FF, 0, 255, 255},     // bits 24-31 are ignored
  };
  for (const auto& c : cases) {
    const ColourHSV hsv = Colour_ToHSV(c.colour);
    EXPECT_FLOAT_EQ(hsv.hue, c.hue) << std::hex << c.colour;
    EXPECT_FLOAT_EQ(hsv.saturation, c.saturation) << std::hex << c.colour;
    EXPECT_FLOAT_EQ(hsv.value, c.value) << std::hex << c.colour;
  }
}

TEST(ColourTest, ToHSVNegativeHueWrapsTo360) {
  // Red is the maximum and blue above green: hue (g - b) * 60 / d is negative.
  const ColourHSV hsv = Colour_ToHSV(0x8000FF);  // r 255, g 0, b 128
  // (0 - 128) * 60 / 255 is about -30.1 degrees; adding 360 gives 329.9, which is about 233.7 on
  // the 255 scale. Without the added turn the hue would be negative.
  EXPECT_GT(hsv.hue, 200.0f);
  EXPECT_LE(hsv.hue, 255.0f);
}

TEST(ColourTest, FromHSVTable) {
  struct Case {
    ColourHSV hsv;
    uint32_t colour;
  };
  // Hue is turned into degrees and cut into sectors of 60: 85 is 120 degrees, sector 2. Hue -10 is
  // about -14.1 degrees, or -0.24 sectors, which truncates to 0.
  const Case cases[] = {
      {{0, 255, 255}, 0x0000FF},
      {{255, 255, 255}, 0x0000FF},  // hue 255 is 360 degrees, the same as 0
      {{85, 255, 255}, 0x00FF00},
      {{170, 255, 255}, 0xFF0000},
      {{0, 0, 128}, 0x808080},
      {{123, 0, 128}, 0x808080},  // saturation 0: a grey whatever the hue
      {{0, 0, 0}, 0x000000},
      {{0, 0, 300}, 0xFFFFFF},     // channels above 255 stop at 255
      {{0, 0, -20}, 0x000000},     // negative channels stop at 0
      {{297.5f, 255, 255}, 0xFF00FF},  // 420 degrees, sector 7: (v, p, q)
      {{-10, 255, 255}, 0x0000FF}, // small negative hue cuts toward zero: sector 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Colour_FromHSV(c.hsv), c.colour)
        << c.hsv.hue << "," << c.hsv.saturation << "," << c.hsv.value;
  }
}

TEST(ColourTest, FromHSVSurvivesNonFiniteInput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The results of these two calls are not compared with anything; the calls only have to return.
  Colour_FromHSV({inf, 255, 255});
  Colour_FromHSV({nan, 255, 255});
  EXPECT_EQ(Colour_FromHSV({0, 0, nan}), 0u);
  // A huge hue may give any colour, but the top byte must stay clear.
  EXPECT_EQ(Colour_FromHSV({FLT_MAX, 255, 255}) & 0xFF000000u, 0u);
}

TEST(ColourTest, HSVRoundTripOfEveryHueStep) {
  // The three loops give 4 * 3 * 3 = 36 colours, greys such as 0 and 0xFFFFFF among them.
  for (uint32_t r : {0u, 64u, 200u, 255u}) {
    for (uint32_t g : {0u, 100u, 255u}) {
      for (uint32_t b : {0u, 33u, 255u}) {
        const uint32_t colour = (b << 16) | (g << 8) | r;
        const uint32_t back = Colour_FromHSV(Colour_ToHSV(colour));
        for (int shift = 0; shift <= 16; shift += 8) {
          // Both channels become int before the subtraction; as unsigned values a difference of -1
          // would wrap to a huge number.
          const int diff = static_cast<int>((back >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF);
          // One step of error per channel is allowed, since the float hue and the return to whole
          // channels both lose precision.
          EXPECT_LE(std::abs(diff), 1) << std::hex << colour << " -> " << back;
        }
      }
    }
  }
}

TEST(ColourTest, MergeRoundsHalvesToEvenAndWraps) {
  struct Case {
    uint32_t a, b;
    float t;
    uint32_t expected;
  };
  // Each channel is a + (b - a) * t, rounded and then cut to its low 8 bits, not clamped. In the
  // last row green is 255 * 0.75 = 191.25, giving 0xBF, and blue is 63.75, giving 0x40.
  const Case cases[] = {
      {0x000000, 0x0000FF, 0.5f, 0x000080},    // 127.5 -> 128
      {0x000000, 0x000005, 0.5f, 0x000002},    // 2.5 -> 2
      {0x000000, 0x000007, 0.5f, 0x000004},    // 3.5 -> 4
      {0x000000, 0x0000C8, 2.0f, 0x000090},    // 400 wraps to 144
      {0x0000C8, 0x000000, 2.0f, 0x000038},    // -200 wraps to 56
      {0x123456, 0xABCDEF, 0.0f, 0x123456},
      {0x123456, 0xABCDEF, 1.0f, 0xABCDEF},
      {0xFF000000, 0xFF000000, 0.5f, 0x000000},  // alpha bits ignored
      {0x00FF00, 0xFF0000, 0.25f, 0x40BF00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Colour_Merge(c.a, c.b, c.t), c.expected) << std::hex << c.a << " " << c.b << " " << c.t;
  }
  EXPECT_EQ(Colour_Merge(0x000000, 0x0000FF, std::numeric_limits<float>::quiet_NaN()), 0u);
}

TEST(ColourTest, TripleMergeMatchesColourMerge) {
  const ColourTriple a = ColourTriple_Make(0, 100, 200);
  const ColourTriple b = ColourTriple_Make(200, 50, 0);
  // Weights 2 and -1 push channels out of range: red 0 to 200 at weight 2 is 400, which must wrap
  // to 144 on both paths.
  for (float t : {0.0f, 0.5f, 0.3f, 2.0f, -1.0f}) {
    const ColourTriple m = ColourTriple_Merge(a, b, t);
    EXPECT_EQ(ColourTriple_ToColour(m),
              Colour_Merge(ColourTriple_ToColour(a), ColourTriple_ToColour(b), t))
        << t;
  }
}

TEST(ColourTest, ToABGRAlphaByte) {
  struct Case {
    float alpha;
    uint32_t byte;
  };
  // Alpha is clamped to 0..1, scaled by 255 and truncated: 0.999 gives 254.7 and so 254, and 0.5
  // gives 127, where a merge would round 127.5 up to 128. The alpha byte replaces the 0xAB already
  // in the colour.
  const Case cases[] = {{1.0f, 255}, {1.5f, 255}, {-0.1f, 0}, {0.999f, 254}, {0.0f, 0},
                        {0.5f, 127}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(Colour_ToABGR(0xAB123456u, c.alpha), (c.byte << 24) | 0x123456u) << c.alpha;
  }
}

TEST(ColourTest, MultiplyPerChannel) {
  EXPECT_EQ(Colour_Multiply(0xFFFFFF, 0x123456), 0x123456u);
  EXPECT_EQ(Colour_Multiply(0x000000, 0xFFFFFF), 0x000000u);
  // 128 * 128 / 255 = 64.25 -> 64; 254 * 2 / 255 -> 1; 1 * 254 / 255 -> 0.
  EXPECT_EQ(Colour_Multiply(0x8001FE, 0x80FE02), 0x400001u);
  // The top byte takes no part in the product and comes out as 0.
  EXPECT_EQ(Colour_Multiply(0xFF000000, 0xFF000000), 0u);
}

TEST(ColourTest, TripleLayoutAndConversions) {
  const ColourTriple t = ColourTriple_FromColour(0xFF123456u);
  // Reading the raw bytes fixes the memory order, which the conversion functions alone would not
  // reveal.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&t);
  static_assert(sizeof(ColourTriple) == 3);
  EXPECT_EQ(bytes[0], 0x12);  // blue
  EXPECT_EQ(bytes[1], 0x34);  // green
  EXPECT_EQ(bytes[2], 0x56);  // red
  EXPECT_EQ(ColourTriple_ToColour(t), 0x123456u);
  // ColourTriple_Make takes red first although red is stored last.
  const ColourTriple red = ColourTriple_FromHSV(ColourTriple_ToHSV(ColourTriple_Make(255, 0, 0)));
  EXPECT_EQ(ColourTriple_ToColour(red), 0x0000FFu);
}

TEST(ColourTest, HSVMakeClamps) {
  // Out-of-range parts are clamped one by one, so 128 passes through unchanged.
  const ColourHSV hsv = ColourHSV_Make(-5.0f, 300.0f, 128.0f);
  EXPECT_EQ(hsv.hue, 0.0f);
  EXPECT_EQ(hsv.saturation, 255.0f);
  EXPECT_EQ(hsv.value, 128.0f);
}

TEST(ColourTest, FloatClassifyDistinguishesKinds) {
  const int codes[] = {
      Float_Classify(std::numeric_limits<double>::quiet_NaN()),
      Float_Classify(std::numeric_limits<double>::infinity()),
      Float_Classify(1.5),
      Float_Classify(std::numeric_limits<double>::denorm_min()),
      Float_Classify(0.0),
  };
  EXPECT_EQ(codes[0], kFloatClassNaN);
  EXPECT_EQ(codes[1], kFloatClassInfinite);
  EXPECT_EQ(codes[2], kFloatClassNormal);
  EXPECT_EQ(codes[3], kFloatClassSubnormal);
  EXPECT_EQ(codes[4], kFloatClassZero);
  // The sign does not affect the class, for infinity or for zero.
  EXPECT_EQ(Float_Classify(-std::numeric_limits<double>::infinity()), kFloatClassInfinite);
  EXPECT_EQ(Float_Classify(-0.0), kFloatClassZero);
}

}  // namespace
