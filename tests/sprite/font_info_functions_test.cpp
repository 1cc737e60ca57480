// The font information and font rendering built-ins: font_get_info of data
// file, sprite and run-time fonts (page offsets, UTF-8 glyph keys, kerning
// arrays, effect settings), font_cache_glyph with its fallback, the SDF
// switches and their cache resets, font_enable_effects, and the refusals.
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/thread.h"
#include "gfx/texture_table.h"
#include "sprite/font_fixture.h"
#include "sprite/graphic_functions.h"
#include "support/struct_values.h"
#include "support/value_makers.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/value_hooks.h"
#include "value/value_links.h"

namespace font_test {
namespace {

std::string& Raised() {
  static std::string text;
  return text;
}

class FontInfoFunctionsTest : public FontLoadTest {
 protected:
  void SetUp() override {
    FontLoadTest::SetUp();
    Thread_InitMainThread();  // errors are reported (not only logged) on it
    saved_ = Value_Hooks();
    ValueHooks hooks = saved_;
    hooks.report_runtime_error = [](const char* text) { Raised() += std::string(text) + "\n"; };
    Value_InstallHooks(&hooks);
    Raised().clear();
  }
  void TearDown() override {
    Value_InstallHooks(&saved_);
    Raised().clear();
    Thread_ShutdownMainThread();
    FontLoadTest::TearDown();
  }

  // A game whose page entry 0 lies at (8, 4) on its page, with SmallFont on it.
  void LoadSmallFont(std::vector<gamekit::FontDesc> more = {}) {
    gamekit::GameDesc d = GameWithPage();
    d.page_entries[0].src_x = 8;
    d.page_entries[0].src_y = 4;
    d.fonts.push_back(SmallFont());
    for (auto& f : more) d.fonts.push_back(f);
    ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  }

  static BuiltinHandler Handler(const char* name) {
    for (const BuiltinStandInRow& row : FontInfoFunctions_Rows()) {
      if (std::string(row.name) == name) return row.handler;
    }
    return nullptr;
  }
  // Calls the handler; the result starts undefined.
  static RValue Call(const char* name, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinHandler h = Handler(name);
    EXPECT_NE(h, nullptr) << name;
    if (h != nullptr) h(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result;
  }
  static const RValue* Member(const RValue& v, const char* name) {
    if ((v.kind & KIND_MASK) != VALUE_OBJECT || v.pObj == nullptr) return nullptr;
    const int32_t id = Value_FindByName(name);
    return id < 0 ? nullptr : v.pObj->FindSlot(id);
  }
  static double Number(const RValue& v, const char* name) {
    const RValue* m = Member(v, name);
    EXPECT_NE(m, nullptr) << name;
    if (m == nullptr) return NAN;
    EXPECT_TRUE((m->kind & KIND_MASK) == VALUE_REAL || (m->kind & KIND_MASK) == VALUE_BOOL) << name;
    return m->val;
  }
  static std::vector<double> Numbers(const RValue* array) {
    std::vector<double> out;
    if (array == nullptr || (array->kind & KIND_MASK) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < Array_Length(array->pRefArray); ++i) out.push_back(array->pRefArray->pElements[i].val);
    return out;
  }
  static bool IsUndefined(const RValue& v) { return (v.kind & KIND_MASK) == VALUE_UNDEFINED; }

  ValueHooks saved_{};
};

TEST_F(FontInfoFunctionsTest, InfoDescribesTheFontAndEveryGlyph) {
  LoadSmallFont();
  CFont* f = Font_Get(0);
  ASSERT_NE(f, nullptr);
  f->effects.effectsEnabled = true;
  const RValue info = Call("font_get_info", {Real(0)});
  ASSERT_EQ(info.kind & KIND_MASK, VALUE_OBJECT);
  EXPECT_EQ(Number(info, "size"), 12.0);
  EXPECT_EQ(Number(info, "spriteIndex"), -1.0);
  EXPECT_EQ(Number(info, "texture"), TPE_Decode(f->tpe).texture);
  EXPECT_EQ(Number(info, "sdfSpread"), f->sdfSpread);
  EXPECT_EQ(Member(info, "freetype")->kind & KIND_MASK, VALUE_BOOL);
  EXPECT_EQ(Number(info, "freetype"), 0.0);
  EXPECT_EQ(Number(info, "effectsEnabled"), 1.0);
  const RValue* name = Member(info, "name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(RefString_Text(name->pRefString)), "Test Sans");

  // A fresh font's effect settings.
  const RValue* params = Member(info, "effectParams");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(Number(*params, "coreColour"), 4294967295.0);
  EXPECT_EQ(Number(*params, "dropShadowColour"), 4278190080.0);
  EXPECT_EQ(Number(*params, "glowEnd"), 32.0);
  EXPECT_EQ(Number(*params, "outlineDistance"), 1.0);

  // Glyphs keyed by their character, placed on the page (entry at 8, 4).
  const RValue* glyphs = Member(info, "glyphs");
  ASSERT_NE(glyphs, nullptr);
  const RValue* a = Member(*glyphs, "A");
  ASSERT_NE(a, nullptr);
  const CFontGlyph* ga = f->GetGlyph('A');
  EXPECT_EQ(Number(*a, "char"), 'A');
  EXPECT_EQ(Number(*a, "x"), ga->x + 8);
  EXPECT_EQ(Number(*a, "y"), ga->y + 4);
  EXPECT_EQ(Number(*a, "w"), 7);
  EXPECT_EQ(Number(*a, "h"), 9);
  EXPECT_EQ(Number(*a, "shift"), 8);
  EXPECT_EQ(Number(*a, "offset"), 1);
  EXPECT_EQ(Numbers(Member(*a, "kerning")), (std::vector<double>{'T', -1, 'V', -2}));
  // Without pairs there is no kerning member.
  const RValue* v = Member(*glyphs, "V");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Member(*v, "kerning"), nullptr);
  // U+25AF is keyed by its three UTF-8 bytes.
  EXPECT_NE(Member(*glyphs, "\xE2\x96\xAF"), nullptr);
  EXPECT_EQ(Member(*glyphs, "\xAF\x25"), nullptr);
  EXPECT_TRUE(Raised().empty()) << Raised();
}

TEST_F(FontInfoFunctionsTest, GlyphKeysAreUTF8OfEveryLength) {
  gamekit::FontDesc wide;
  wide.name = "fnt_wide";
  wide.page_entry = 0;
  wide.glyphs = {Glyph(0x41, 4, 4, 4), Glyph(0xE9, 4, 4, 4), Glyph(0x20AC, 4, 4, 4, {{0x41, 3}, {0xE9, -4}, {0x20AC, 5}})};
  LoadSmallFont({wide});
  const RValue info = Call("font_get_info", {Real(1)});
  const RValue* glyphs = Member(info, "glyphs");
  ASSERT_NE(glyphs, nullptr);
  const struct {
    const char* key;
    double code;
  } cases[] = {{"A", 0x41}, {"\xC3\xA9", 0xE9}, {"\xE2\x82\xAC", 0x20AC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const RValue* g = Member(*glyphs, c.key);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Number(*g, "char"), c.code);
  }
  EXPECT_EQ(Numbers(Member(*Member(*glyphs, "\xE2\x82\xAC"), "kerning")),
            (std::vector<double>{0x41, 3, 0xE9, -4, 0x20AC, 5}));
}

TEST_F(FontInfoFunctionsTest, SpriteFontGlyphsReportTheirFrame) {
  LoadSmallFont();
  CFont* f = Font_Get(0);
  f->spriteIndex = 3;
  f->GetGlyph('V')->w = 5;  // a sprite font's width field is the frame index
  const RValue info = Call("font_get_info", {Real(0)});
  EXPECT_EQ(Number(info, "spriteIndex"), 3.0);
  const RValue* v = Member(*Member(info, "glyphs"), "V");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Number(*v, "char"), 5.0);
  EXPECT_EQ(Member(*v, "x"), nullptr);
  EXPECT_EQ(Member(*v, "shift"), nullptr);
}

TEST_F(FontInfoFunctionsTest, RunTimeFontReportsTheMetricsOfEveryGlyph) {
  LoadSmallFont();
  const int32_t index = Font_Add("DejaVuSans.ttf", 16.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  const RValue info = Call("font_get_info", {Real(index)});
  EXPECT_EQ(Number(info, "freetype"), 1.0);
  EXPECT_EQ(Number(info, "texture"), f->texture);
  // 'W' was never looked up before the call: its metrics are still reported.
  const RValue* w = Member(*Member(info, "glyphs"), "W");
  ASSERT_NE(w, nullptr);
  EXPECT_GT(Number(*w, "w"), 0.0);
  EXPECT_GT(Number(*w, "shift"), 0.0);
  EXPECT_EQ(Number(*w, "x"), -1.0) << "not rendered yet";
  // font_cache_glyph renders it and answers its cell.
  const RValue at = Call("font_cache_glyph", {Real(index), Real('W')});
  EXPECT_GE(Number(at, "x"), 0.0);
  EXPECT_EQ(Number(at, "x"), f->GetGlyph('W')->x);
  EXPECT_EQ(Number(at, "y"), f->GetGlyph('W')->y);
  Font_Delete(index);
}

TEST_F(FontInfoFunctionsTest, CacheGlyphAnswersThePagePositionWithTheFallback) {
  LoadSmallFont();
  const CFont* f = Font_Get(0);
  const RValue a = Call("font_cache_glyph", {Real(0), Real('A')});
  EXPECT_EQ(Number(a, "x"), f->glyphs[0]->x + 8);
  EXPECT_EQ(Number(a, "y"), f->glyphs[0]->y + 4);
  // A code the font lacks gives the white rectangle's place.
  const RValue missing = Call("font_cache_glyph", {Real(0), Real('z')});
  const CFontGlyph* box = const_cast<CFont*>(f)->GetGlyph(0x25AF);
  EXPECT_EQ(Number(missing, "x"), box->x + 8);
  EXPECT_EQ(Number(missing, "y"), box->y + 4);
  EXPECT_TRUE(Raised().empty()) << Raised();

  // Without the white rectangle there is no answer and no error.
  gamekit::FontDesc plain;
  plain.name = "fnt_plain";
  plain.page_entry = 0;
  plain.glyphs = {Glyph('A', 4, 4, 4)};
  LoadSmallFont({plain});
  EXPECT_TRUE(IsUndefined(Call("font_cache_glyph", {Real(1), Real('z')})));
  EXPECT_TRUE(Raised().empty()) << Raised();
}

TEST_F(FontInfoFunctionsTest, MissingFontsAreRefusedWithEachBuiltinsText) {
  gamekit::FontDesc hole;
  hole.empty_slot = true;
  LoadSmallFont({hole});
  ASSERT_FALSE(Font_Exists(1));
  const struct {
    const char* name;
    std::vector<RValue> rest;
    const char* text;
  } cases[] = {
      {"font_cache_glyph", {Real('A')}, "trying to get texture from non-existing font"},
      {"font_enable_sdf", {Bool(true)}, "font_enable_sdf() - font not found"},
      {"font_get_sdf_enabled", {}, "font_get_sdf_enabled() - font not found"},
      {"font_sdf_spread", {Real(4)}, "font_sdf_spread() - font not found"},
      {"font_get_sdf_spread", {}, "font_get_sdf_spread() - font not found"},
      {"font_enable_effects", {Bool(true)}, "font_enable_effects() - font not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty slot: the built-in's own text alone.
    Raised().clear();
    std::vector<RValue> args{Real(1)};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    EXPECT_TRUE(IsUndefined(Call(c.name, args)));
    EXPECT_EQ(Raised(), std::string(c.text) + "\n");
    // Past the table: the reference error first, except for
    // font_enable_effects, which reads a plain index.
    Raised().clear();
    args[0] = Real(7);
    Call(c.name, args);
    EXPECT_NE(Raised().find(c.text), std::string::npos) << Raised();
    const bool referenceError = Raised().find("invalid reference to (font)") != std::string::npos;
    EXPECT_EQ(referenceError, std::string(c.name) != "font_enable_effects") << Raised();
  }
  // font_get_info: silent for an empty slot, the reference error past the table.
  Raised().clear();
  EXPECT_TRUE(IsUndefined(Call("font_get_info", {Real(1)})));
  EXPECT_TRUE(Raised().empty()) << Raised();
  Call("font_get_info", {Real(-1)});
  EXPECT_NE(Raised().find("argument 1 invalid reference to (font) - requested -1 max is 2"), std::string::npos)
      << Raised();
  // Too few arguments never reach past the array.
  Raised().clear();
  Call("font_enable_effects", {Real(0)});
  EXPECT_FALSE(Raised().empty());
}

TEST_F(FontInfoFunctionsTest, SdfSwitchesAreForRunTimeFontsOnly) {
  LoadSmallFont();
  Call("font_enable_sdf", {Real(0), Bool(true)});
  EXPECT_EQ(Raised(),
            "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added "
            "using font_add()\n");
  Raised().clear();
  Call("font_sdf_spread", {Real(0), Real(4)});
  EXPECT_EQ(Raised(),
            "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()\n");
  // The getters answer for every font.
  Raised().clear();
  EXPECT_EQ(Call("font_get_sdf_enabled", {Real(0)}).val, 0.0);
  EXPECT_EQ(Call("font_get_sdf_spread", {Real(0)}).val, Font_Get(0)->sdfSpread);
  EXPECT_TRUE(Raised().empty()) << Raised();
  EXPECT_FALSE(Font_Get(0)->sdfEnabled);
}

TEST_F(FontInfoFunctionsTest, SdfModeAndSpreadResetTheCacheOnlyWhenTheyChangeIt) {
  LoadSmallFont();
  const int32_t index = Font_Add("DejaVuSans.ttf", 16.0f, false, false, 32, 127);
  ASSERT_GE(index, 0);
  CFont* f = Font_Get(index);
  CFontGlyph* i = f->GetGlyph('I');
  ASSERT_GE(i->x, 0);
  const auto cached = [&] { return i->x >= 0; };

  Call("font_enable_sdf", {Real(index), Bool(false)});  // unchanged: kept
  EXPECT_TRUE(cached());
  // With SDF off a new spread is only stored.
  Call("font_sdf_spread", {Real(index), Real(6)});
  EXPECT_EQ(f->sdfSpread, 6);
  EXPECT_TRUE(cached());
  Call("font_enable_sdf", {Real(index), Bool(true)});
  EXPECT_EQ(Call("font_get_sdf_enabled", {Real(index)}).val, 1.0);
  EXPECT_FALSE(cached());
  f->GetGlyph('I');
  ASSERT_TRUE(cached());
  Call("font_sdf_spread", {Real(index), Real(6)});  // the same spread: kept
  EXPECT_TRUE(cached());
  Call("font_sdf_spread", {Real(index), Real(10)});
  EXPECT_FALSE(cached());
  EXPECT_EQ(Call("font_get_sdf_spread", {Real(index)}).val, 10.0);
  EXPECT_TRUE(Raised().empty()) << Raised();

  // Out of range: a debug line, the spread kept; the bounds are accepted.
  const struct {
    int32_t spread;
    int32_t stored;
  } cases[] = {{1, 10}, {33, 10}, {2, 2}, {32, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spread);
    out_.Clear();
    Call("font_sdf_spread", {Real(index), Real(c.spread)});
    EXPECT_EQ(f->sdfSpread, c.stored);
    const std::string line = "font_sdf_spread() - specified spread value " + std::to_string(c.spread) +
                             " out of range (must be between 2 and 32)\n";
    const std::string written = out_.Stdout() + out_.Debugger();
    EXPECT_EQ(written.find(line) != std::string::npos, c.spread != c.stored) << written;
  }
  EXPECT_TRUE(Raised().empty()) << Raised();
  Font_Delete(index);
}

TEST_F(FontInfoFunctionsTest, EnableEffectsSetsTheFlagAndReadsTheStruct) {
  LoadSmallFont();
  CFont* f = Font_Get(0);
  RValue params;
  RValue_NewStruct(&params);
  Struct_InitPlain(&params);
  params.pObj->SetMemberBool("outlineEnable", true);
  params.pObj->SetMemberReal("outlineDistance", 100);
  params.pObj->SetMemberReal("coreColor", 255);
  params.pObj->SetMemberReal("thickness", -50);
  params.pObj->SetMemberReal("coreAlpha", 3);
  params.pObj->SetMemberReal("glowAlpha", -0.5);
  Call("font_enable_effects", {Real(0), Bool(true), params});
  EXPECT_TRUE(f->effects.effectsEnabled);
  EXPECT_TRUE(f->effects.outlineEnable);
  EXPECT_EQ(f->effects.outlineDistance, 64.0f);
  EXPECT_EQ(f->effects.coreColour, 255u);
  EXPECT_EQ(f->effects.thickness, -32.0f);
  EXPECT_EQ(f->effects.coreAlpha, 1.0f);
  EXPECT_EQ(f->effects.glowAlpha, 0.0f);
  EXPECT_EQ(f->effects.glowEnd, 32.0f) << "members not given keep their values";

  // "Colour" wins over "Color"; a third argument that is no struct is ignored.
  RValue second;
  RValue_NewStruct(&second);
  Struct_InitPlain(&second);
  second.pObj->SetMemberReal("coreColour", 65280);
  second.pObj->SetMemberReal("coreColor", 255);
  Call("font_enable_effects", {Real(0), Bool(true), second});
  EXPECT_EQ(f->effects.coreColour, 65280u);
  Call("font_enable_effects", {Real(0), Bool(false), Real(12)});
  EXPECT_FALSE(f->effects.effectsEnabled);
  EXPECT_EQ(f->effects.coreColour, 65280u);

  const RValue info = Call("font_get_info", {Real(0)});
  EXPECT_EQ(Number(info, "effectsEnabled"), 0.0);
  EXPECT_EQ(Number(*Member(info, "effectParams"), "outlineDistance"), 64.0);
  EXPECT_TRUE(Raised().empty()) << Raised();
}

// What a struct argument's valueOf does before it gives its number.
std::function<void()> g_fontNumberAction;
double g_fontNumber = 0;

void FontActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_fontNumberAction) g_fontNumberAction();
  RValue_SetReal(result, g_fontNumber);
}

// A font argument whose valueOf adds the font it then names: its info, with
// no reference error (the font count was taken before the read, and refused
// the new font).
TEST_F(FontInfoFunctionsTest, AFontWhoseValueOfAddsItIsFound) {
  LoadSmallFont();
  int32_t added = -1;
  g_fontNumber = Font_GetCount();
  g_fontNumberAction = [&added] { added = Font_Add("DejaVuSans.ttf", 16.0f, false, false, 32, 127); };
  const RValue info = Call("font_get_info", {StructWithValueOf(FontActingValueOf)});
  g_fontNumberAction = nullptr;
  ASSERT_EQ(added, g_fontNumber);
  EXPECT_TRUE(Raised().empty()) << Raised();
  EXPECT_EQ(Number(info, "size"), 16);
}

// A number read after the font was found (or an effects member) whose
// valueOf deletes the font, or throws to a handler outside: the call then
// neither touches the freed font nor changes the font it found.
TEST_F(FontInfoFunctionsTest, ANumberWhoseValueOfDeletesTheFontOrThrowsEndsTheCall) {
  LoadSmallFont();
  struct Case {
    const char* name;
    double number;  // the struct's number
    bool member;    // the struct is a member of font_enable_effects' parameters
  };
  const Case cases[] = {
      {"font_cache_glyph", 'W', false},
      {"font_sdf_spread", 10, false},
      {"font_enable_effects", 1, true},
  };
  for (const Case& c : cases) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (c.member ? " member" : "") + (thrown ? " thrown" : " deleted"));
      const int32_t index = Font_Add("DejaVuSans.ttf", 16.0f, false, false, 32, 127);
      ASSERT_GE(index, 0);
      const int32_t spread = Font_Get(index)->sdfSpread;
      const FontEffects effects = Font_Get(index)->effects;
      std::vector<RValue> args{Real(index), c.member ? Bool(false) : Real(c.number)};
      g_fontNumber = c.number;
      if (c.member) {
        RValue params;
        RValue_NewStruct(&params);
        Struct_InitPlain(&params);
        RValue thickness = StructWithValueOf(FontActingValueOf);
        params.pObj->SetMemberValue("thickness", &thickness, 0);
        args.push_back(params);
      } else {
        args[1] = StructWithValueOf(FontActingValueOf);
      }
      if (thrown) {
        g_fontNumberAction = [] { vm::g_exception_state.handler_found = true; };
      } else {
        g_fontNumberAction = [index] { Font_Delete(index); };
      }
      const RValue r = Call(c.name, args);
      g_fontNumberAction = nullptr;
      EXPECT_EQ(Exception_HandlerFound(), thrown);
      Exception_ResetState();
      EXPECT_TRUE(Raised().empty()) << Raised();
      EXPECT_TRUE(IsUndefined(r));
      EXPECT_EQ(Font_Exists(index), thrown);
      if (!thrown) continue;
      const CFont* f = Font_Get(index);
      EXPECT_EQ(f->sdfSpread, spread);
      EXPECT_TRUE(f->effects == effects);
      Font_Delete(index);
    }
  }
}

}  // namespace
}  // namespace font_test
