// Font effects exchanged with script structs (clamps, Colour before Color,
// absent members) and the SDF uniform values of each kind.
#include "sprite/font_effects.h"
#include "sprite/font_fixture.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace font_test {
namespace {

// Gives each test a struct to fill and a standalone CFont that is not in the font table, so its
// effects start from the constructor's values.
class FontEffectsTest : public FontLoadTest {
 protected:
  void SetUp() override {
    FontLoadTest::SetUp();
    ASSERT_TRUE(Load(GameWithPage())) << GameLoad_LastError();
    RValue_NewStruct(&params_);
    Struct_InitPlain(&params_);
    ASSERT_NE(params_.pObj, nullptr);
  }
  void TearDown() override {
    // The struct is released before the base TearDown resets the engine.
    RValue_Free(&params_);
    FontLoadTest::TearDown();
  }
  // Reads the pointer afresh at each call, so it stays right after a test replaces params_.
  CScriptObject* Params() { return params_.pObj; }

  RValue params_;
  CFont font_;
};

TEST_F(FontEffectsTest, OnlyTheMembersGivenChange) {
  Params()->SetMemberReal("glowColor", 255);
  // The copy is taken before the read so that the whole struct can be compared, which catches a
  // change to any other member.
  const FontEffects before = font_.effects;
  FontEffects_ReadStruct(&font_, &params_);
  EXPECT_EQ(font_.effects.glowColour, 255u);
  FontEffects expected = before;
  expected.glowColour = 255;
  EXPECT_TRUE(font_.effects == expected);
  // "Colour" wins over "Color" for every colour property.
  for (const char* base : {"core", "glow", "outline", "dropShadow"}) {
    SCOPED_TRACE(base);
    // A new struct for each property keeps the spellings set in earlier passes out of this one.
    RValue_Free(&params_);
    RValue_NewStruct(&params_);
    Struct_InitPlain(&params_);
    // The two spellings carry different values, 65280 and 255, so the result tells which one was
    // used.
    Params()->SetMemberReal((std::string(base) + "Color").c_str(), 65280);
    Params()->SetMemberReal((std::string(base) + "Colour").c_str(), 255);
    CFont f;
    FontEffects_ReadStruct(&f, &params_);
    const uint32_t got = std::string(base) == "core"   ? f.effects.coreColour
                         : std::string(base) == "glow" ? f.effects.glowColour
                         : std::string(base) == "outline" ? f.effects.outlineColour
                                                          : f.effects.dropShadowColour;
    EXPECT_EQ(got, 255u);
  }
}

TEST_F(FontEffectsTest, ValuesAreClampedToTheirRanges) {
  const struct {
    const char* name;
    double value;
    // A pointer to member lets one loop check a different field in each row.
    float FontEffects::*field;
    float expect;
  } cases[] = {
      {"thickness", 100, &FontEffects::thickness, 32},
      {"thickness", -100, &FontEffects::thickness, -32},
      {"glowEnd", -5, &FontEffects::glowEnd, 0},
      {"glowStart", 70, &FontEffects::glowStart, 64},
      {"outlineDistance", 99, &FontEffects::outlineDistance, 64},
      {"dropShadowAlpha", 2, &FontEffects::dropShadowAlpha, 1},
      {"coreAlpha", -1, &FontEffects::coreAlpha, 0},
      {"dropShadowSoftness", 65, &FontEffects::dropShadowSoftness, 64},
      {"dropShadowOffsetX", -500, &FontEffects::dropShadowOffsetX, -500},
      {"dropShadowOffsetY", 1e4, &FontEffects::dropShadowOffsetY, 1e4f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // params_ keeps the members of earlier rows, and a later value replaces one of the same name,
    // as with the two thickness rows. Each row checks its own field on a new CFont, so the
    // leftovers do not matter.
    Params()->SetMemberReal(c.name, c.value);
    CFont f;
    FontEffects_ReadStruct(&f, &params_);
    // The member access c.field binds before the .* operator, so no parentheses are needed.
    EXPECT_FLOAT_EQ(f.effects.*c.field, c.expect);
  }
  Params()->SetMemberBool("outlineEnable", true);
  FontEffects_ReadStruct(&font_, &params_);
  EXPECT_TRUE(font_.effects.outlineEnable);
  EXPECT_FALSE(font_.effects.effectsEnabled);  // set by font_enable_effects itself
}

TEST_F(FontEffectsTest, EmptyStructsAndOtherValuesChangeNothing) {
  // A value set by hand shows that an ignored argument leaves the settings alone instead of
  // resetting them.
  font_.effects.thickness = 3;
  FontEffects_ReadStruct(&font_, &params_);
  EXPECT_FLOAT_EQ(font_.effects.thickness, 3.0f);
  RValue real;
  RValue_SetReal(&real, 7);
  FontEffects_ReadStruct(&font_, &real);
  EXPECT_FLOAT_EQ(font_.effects.thickness, 3.0f);
  // Nothing to compare here: a null font must simply return.
  FontEffects_ReadStruct(nullptr, &params_);
}

TEST_F(FontEffectsTest, ToStructGivesTheEighteenMembers) {
  font_.effects.effectsEnabled = true;
  font_.effects.thickness = 2.5f;
  font_.effects.glowEnable = true;
  // This colour is above 0x7FFFFFFF, so passing through a signed 32-bit value would turn it
  // negative. As a real it must be 4279312947.
  font_.effects.dropShadowColour = 0xFF112233u;
  RValue out;
  FontEffects_ToStruct(&font_, &out);
  ASSERT_EQ(out.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
  CScriptObject* obj = out.pObj;
  const char* names[] = {"thickness",         "coreColour",        "coreAlpha",          "glowEnable",
                         "glowStart",         "glowEnd",           "glowColour",         "glowAlpha",
                         "outlineEnable",     "outlineDistance",   "outlineColour",      "outlineAlpha",
                         "dropShadowEnable",  "dropShadowSoftness", "dropShadowOffsetX", "dropShadowOffsetY",
                         "dropShadowColour",  "dropShadowAlpha"};
  for (const char* n : names) EXPECT_TRUE(obj->HasMember(n)) << n;
  // The on/off switch is not among the parameters, in line with FontEffects_ReadStruct, which
  // leaves it alone as well.
  EXPECT_FALSE(obj->HasMember("effectsEnabled"));
  // Switches keep the bool kind instead of becoming reals.
  EXPECT_EQ(obj->GetMemberSlot("glowEnable")->kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
  EXPECT_DOUBLE_EQ(obj->GetMemberSlot("thickness")->val, 2.5);
  EXPECT_DOUBLE_EQ(obj->GetMemberSlot("dropShadowColour")->val, static_cast<double>(0xFF112233u));
  // Read back, it gives the same settings.
  CFont copy;
  FontEffects_ReadStruct(&copy, &out);
  EXPECT_FLOAT_EQ(copy.effects.thickness, 2.5f);
  EXPECT_TRUE(copy.effects.glowEnable);
  EXPECT_EQ(copy.effects.dropShadowColour, 0xFF112233u);
  RValue_Free(&out);
}

// The threshold is 0.5 - thickness / (2 * spread), held between 0.001 and 0.9999. Thickness 4 with
// spread 8 gives 0.5 - 0.25 = 0.25, while 8 with 8 would give 0 and is raised to 0.001.
TEST(FontSDFUniformsTest, ThresholdsFollowThicknessAndSpread) {
  const struct {
    float thickness;
    int32_t spread;
    float core;
  } cases[] = {{0, 8, 0.5f}, {8, 8, 0.001f}, {-8, 8, 0.9999f}, {4, 8, 0.25f}, {2, 4, 0.25f}, {-1, 2, 0.75f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.thickness << " / " << c.spread);
    FontEffects e;
    e.thickness = c.thickness;
    EXPECT_FLOAT_EQ(FontSDF_ComputeUniforms(e, c.spread).coreThresh, c.core);
  }
  FontEffects e;
  e.thickness = 1;
  e.glowStart = 2;
  e.glowEnd = 6;
  e.glowEnable = true;
  e.outlineDistance = 3;
  // Red is the low byte, so this colour sets outlineCol[0] to 1. The alpha comes from its own
  // setting and lands in element 3.
  e.outlineColour = 0x0000FF;
  e.outlineAlpha = 0.5f;
  e.dropShadowSoftness = 4;
  const FontSDFUniforms u = FontSDF_ComputeUniforms(e, 8);
  EXPECT_FLOAT_EQ(u.drawGlow, 1.0f);
  EXPECT_FLOAT_EQ(u.drawOutline, 0.0f);
  // Distances add to the thickness: the end gives 1 + 6 = 7 and the start 1 + 2 = 3, each over 16,
  // twice the spread. The end therefore yields the lower bound, 0.0625 against 0.3125.
  EXPECT_FLOAT_EQ(u.glowMinMax[0], 1.0f - (7.0f / 16.0f + 0.5f));
  EXPECT_FLOAT_EQ(u.glowMinMax[1], 1.0f - (3.0f / 16.0f + 0.5f));
  // The outline values are worked out even though drawOutline is 0: 1 + 3 = 4 over 16 gives 0.25.
  EXPECT_FLOAT_EQ(u.outlineThresh, 0.25f);
  EXPECT_FLOAT_EQ(u.outlineCol[0], 1.0f);
  EXPECT_FLOAT_EQ(u.outlineCol[1], 0.0f);
  EXPECT_FLOAT_EQ(u.outlineCol[3], 0.5f);
  EXPECT_FLOAT_EQ(u.coreCol[3], 1.0f);
  // The blur's upper value is not clamped.
  EXPECT_FLOAT_EQ(u.blurMinMax[0], 1.0f - (3.0f / 16.0f + 0.5f));
  // The blur reaches half the softness to each side of the thickness: 1 + 2 = 3 for the lower
  // value and 1 - 2 = -1 for the upper one.
  EXPECT_FLOAT_EQ(u.blurMinMax[1], 1.0f - (-1.0f / 16.0f + 0.5f));
  // Without softness both blur values start from -32 / 4 = -8, which gives 8.5. The upper one
  // keeps it and the lower one is cut to 0.9999.
  e.thickness = -32;
  e.dropShadowSoftness = 0;
  EXPECT_FLOAT_EQ(FontSDF_ComputeUniforms(e, 2).blurMinMax[1], 1.0f - (-8.0f + 0.5f));
  EXPECT_FLOAT_EQ(FontSDF_ComputeUniforms(e, 2).blurMinMax[0], 0.9999f);
}

}  // namespace
}  // namespace font_test
