// Layer effect descriptions: the JSON reader's parameter table (kinds,
// value counts, defaults, ranges, sampler options, malformed entries and
// oversized counts), the FEDS chunk of a gamekit-made game (replacement of
// a repeated name, records outside the file), and the lookup's three
// sources in their order.
#include <gtest/gtest.h>

#include <string>

#include "gamekit/chunk_assets.h"
#include "layer/effect_descriptions.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "vm/variables.h"
#include "world/world_load_fixture.h"

namespace {

// Feeds effect descriptions to the engine in three ways: JSON handed straight to the reader,
// records in a loaded game's FEDS chunk, and a lookup by name. Tests of the reader load a minimal
// game first and then look at the parsed fields and value buffers. Tests of the chunk build a game
// description, load it and ask the shared description map what arrived. That map outlives a single
// test, so the fixture empties it before and after each one; otherwise the counts and the lookup
// results would depend on the order of the tests.
class EffectDescriptionsTest : public world_test::WorldLoadTest {
 protected:
  void SetUp() override {
    WorldLoadTest::SetUp();
    EffectDescriptions_Reset();
  }
  // The readers work on script values: a loaded game gives them their tables.
  void LoadEmptyGame() { ASSERT_TRUE(Load(gamekit::MinimalGameDesc("exit.i\n"))); }
  void TearDown() override {
    // Undoes SetUp in reverse: the descriptions go first, while the loaded world still stands, and
    // the base class takes that down last.
    EffectDescriptions_Reset();
    WorldLoadTest::TearDown();
  }

  // The texts are held by unique pointers, so they move out with the result. Pointers taken from
  // them last only as long as the caller's description.
  static EffectDescription Read(const std::string& json) {
    EffectDescription d;
    d.ReadJson(json.c_str());
    return d;
  }
  // A description with one parameter object.
  static EffectDescription ReadParameter(const std::string& parameter) {
    // The parameter is pasted in as it stands, with no escaping, so it must be one complete JSON
    // value. The surrounding name "fx" also keeps the top level valid, so a test sees the effect
    // of its parameter alone.
    return Read(R"({"name":"fx","type":"filter","parameters":[)" + parameter + "]}");
  }
  // A std::string must not be built from a null pointer; a missing text becomes "<null>" here and
  // shows up as an ordinary mismatch.
  static std::string Text(const std::unique_ptr<char[]>& text) { return text != nullptr ? text.get() : "<null>"; }
};

TEST_F(EffectDescriptionsTest, TheTopLevelFieldsAndTheShaderName) {
  LoadEmptyGame();
  struct Case {
    const char* json;
    int32_t type;
    const char* shader;
  };
  // The type is matched with its case: "Filter" ends up unknown, just like a missing type. Only
  // "effect" takes the bare name as its shader; a filter and an unknown type both append
  // "_shader", so "odd" gives "odd_shader".
  for (const Case& c : {Case{R"({"name":"_filter_glow","displayname":"Glow","type":"filter"})", kEffectTypeFilter,
                             "_filter_glow_shader"},
                        Case{R"({"name":"_effect_rain","type":"effect"})", kEffectTypeEffect, "_effect_rain"},
                        Case{R"({"name":"odd","type":"Filter"})", kEffectTypeUnknown, "odd_shader"},
                        Case{R"({"name":"none"})", kEffectTypeUnknown, "none_shader"}}) {
    SCOPED_TRACE(c.json);
    const EffectDescription d = Read(c.json);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(Text(d.shaderName), c.shader);
    EXPECT_EQ(d.parameterCount, 0);
  }
  const EffectDescription d = Read(R"({"name":"_filter_glow","displayname":"Glow","type":"filter"})");
  EXPECT_EQ(Text(d.name), "_filter_glow");
  EXPECT_EQ(Text(d.displayName), "Glow");
}

TEST_F(EffectDescriptionsTest, ValueCountsFollowElementsAndArraySize) {
  LoadEmptyGame();
  struct Case {
    const char* parameter;
    int32_t kind;
    int64_t count;
  };
  // The count is elements times array size, with a missing array size counting as one: 4 gives 4,
  // 4 with 3 gives 12. Missing elements count as 0. An unknown type such as "matrix" is kept as a
  // parameter and still has its count of 2.
  for (const Case& c : {Case{R"({"name":"a","type":"float","elements":4})", kEffectParamFloat, 4},
                        Case{R"({"name":"a","type":"float","elements":4,"arraysize":3})", kEffectParamFloat, 12},
                        Case{R"({"name":"a","type":"int","elements":1})", kEffectParamInt, 1},
                        Case{R"({"name":"a","type":"bool"})", kEffectParamBool, 0},
                        Case{R"({"name":"a","type":"matrix","elements":2})", kEffectParamUnknown, 2}}) {
    SCOPED_TRACE(c.parameter);
    const EffectDescription d = ReadParameter(c.parameter);
    ASSERT_EQ(d.parameterCount, 1);
    EXPECT_EQ(d.parameters[0].kind, c.kind);
    EXPECT_EQ(d.parameters[0].ValueCount(), c.count);
  }
}

TEST_F(EffectDescriptionsTest, DefaultsAndRangesFillTheirBuffers) {
  LoadEmptyGame();
  // Part of an array: the first two of four values, the rest zero.
  EffectDescription d = ReadParameter(R"({"name":"c","type":"float","elements":4,"defaults":[1,2],
                                          "min":[-1,-2,-3,-4,-5],"max":0.5})");
  ASSERT_EQ(d.parameterCount, 1);
  const EffectParameter& p = d.parameters[0];
  // An assertion that stops the test, because the reads below go through this buffer.
  ASSERT_NE(p.defaults, nullptr);
  EXPECT_EQ(p.FloatAt(p.defaults.get(), 0), 1.0f);
  EXPECT_EQ(p.FloatAt(p.defaults.get(), 1), 2.0f);
  EXPECT_EQ(p.FloatAt(p.defaults.get(), 3), 0.0f);
  ASSERT_NE(p.minimum, nullptr);
  // Five numbers are given for four values. Index 3, the last valid one, holds the fourth number,
  // -4, so the surplus entry neither shifts nor overwrites it.
  EXPECT_EQ(p.FloatAt(p.minimum.get(), 3), -4.0f);
  EXPECT_EQ(p.maximum, nullptr) << "a single value is a range only for a plain value";

  // A plain value: "default" (or "defaults") of one value.
  d = ReadParameter(R"({"name":"n","type":"int","elements":1,"default":7,"min":2,"max":9})");
  const EffectParameter& n = d.parameters[0];
  EXPECT_EQ(n.IntAt(n.defaults.get(), 0), 7);
  EXPECT_EQ(n.IntAt(n.minimum.get(), 0), 2);
  EXPECT_EQ(n.IntAt(n.maximum.get(), 0), 9);
  // The plural key also takes a bare number, not just a list, when the parameter holds one value.
  d = ReadParameter(R"({"name":"n","type":"int","elements":1,"defaults":5})");
  EXPECT_EQ(d.parameters[0].IntAt(d.parameters[0].defaults.get(), 0), 5);

  // No elements: nothing is read, not even a plain default.
  d = ReadParameter(R"({"name":"z","type":"float","default":3})");
  // With a count of 0 no buffer is made, so a reader of defaults must test the pointer or the
  // count before using an index.
  EXPECT_EQ(d.parameters[0].ValueCount(), 0);
  EXPECT_EQ(d.parameters[0].defaults, nullptr);

  // A plain bool's range buffer exists and stays zero; its default is read.
  d = ReadParameter(R"({"name":"b","type":"bool","elements":1,"default":true,"min":1})");
  const EffectParameter& b = d.parameters[0];
  EXPECT_TRUE(b.BoolAt(b.defaults.get(), 0));
  // The JSON gives a minimum of 1, yet the value read back is false: for a bool the buffer's
  // presence says nothing about a range having been read.
  ASSERT_NE(b.minimum, nullptr);
  EXPECT_FALSE(b.BoolAt(b.minimum.get(), 0));
}

TEST_F(EffectDescriptionsTest, SamplersKeepTheirNamesAndOptions) {
  LoadEmptyGame();
  struct Case {
    const char* options;
    bool repeat, filter;
  };
  // Options are whole words between bars, in either order. "linear" is passed over without
  // spoiling the "repeat" after it, while "repeatfilter" is one unknown word and sets neither
  // flag.
  for (const Case& c : {Case{"repeat|filter", true, true}, Case{"filter", false, true}, Case{"linear|repeat", true, false},
                        Case{"repeatfilter", false, false}}) {
    SCOPED_TRACE(c.options);
    // The options come last in the object, so the pieces added after them only close the string
    // and the object.
    const EffectDescription d = ReadParameter(std::string(R"({"name":"tex","type":"sampler","elements":1,"default":"spr_noise","options":")") +
                                              c.options + "\"}");
    const EffectParameter& p = d.parameters[0];
    EXPECT_EQ(p.repeat, c.repeat);
    EXPECT_EQ(p.filter, c.filter);
    ASSERT_NE(p.SamplerAt(p.defaults.get(), 0), nullptr);
    EXPECT_STREQ(p.SamplerAt(p.defaults.get(), 0), "spr_noise");
  }
  // Options of another kind are ignored.
  const EffectDescription d = ReadParameter(R"({"name":"f","type":"float","elements":1,"options":"repeat"})");
  EXPECT_FALSE(d.parameters[0].repeat);
}

TEST_F(EffectDescriptionsTest, MalformedParametersAreDroppedWithALine) {
  LoadEmptyGame();
  // Of five entries three are dropped: the bare 3 is no object, -1 is no count, and 65536 times
  // 65536 is 4294967296, which would wrap to 0 in 32 bits. The two good ones close up to indices 0
  // and 1.
  const EffectDescription d = Read(R"({"name":"fx","type":"filter","parameters":[
      3, {"name":"a","type":"float","elements":1},
      {"name":"huge","type":"float","elements":65536,"arraysize":65536},
      {"name":"negative","type":"float","elements":-1},
      {"name":"b","type":"int","elements":2}]})");
  ASSERT_EQ(d.parameterCount, 2);
  EXPECT_STREQ(d.parameters[0].name.get(), "a");
  EXPECT_STREQ(d.parameters[1].name.get(), "b");
  int lines = 0;
  // The line names the effect but not the parameter, so the three messages are identical and have
  // to be counted; each comparison adds 0 or 1.
  for (const std::string& line : world_test::Lines()) lines += line == "Malformed parameter in filter/effect fx\n";
  EXPECT_EQ(lines, 3);
}

TEST_F(EffectDescriptionsTest, BadJsonRaisesAndLeavesTheDescriptionEmpty) {
  LoadEmptyGame();
  // Declared outside the lambda so that it can still be examined after the error has left
  // ReadJson.
  EffectDescription d;
  const std::string raised = convert_test::RaisedBy([&] { d.ReadJson("{\"name\": "); });
  // The error may arrive as the raised text or as a logged line; either one passes.
  EXPECT_TRUE(raised.find("JSON parse error") != std::string::npos || AnyLineContains("JSON parse error")) << raised;
  EXPECT_EQ(d.name, nullptr);
  EXPECT_EQ(d.type, kEffectTypeUnknown);
  // A top level that is not an object: empty, no message.
  EffectDescription list;
  EXPECT_EQ(convert_test::RaisedBy([&] { list.ReadJson("[1, 2]"); }), "");
  EXPECT_EQ(list.name, nullptr);
}

TEST_F(EffectDescriptionsTest, TheChunkFillsTheMapAndARepeatedNameReplaces) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  // Four entries leave two descriptions: the nameless one adds nothing, and the second
  // "_filter_glow" takes the place of the first instead of standing beside it.
  desc.effects = {{"_filter_glow", R"({"name":"_filter_glow","type":"filter"})"},
                  {"", "", true},
                  {"_filter_glow", R"({"name":"_filter_glow","type":"effect"})"},
                  {"_effect_rain", R"({"name":"_effect_rain","type":"effect","parameters":[{"name":"n","type":"int","elements":1}]})"}};
  ASSERT_TRUE(Load(desc));
  EXPECT_EQ(EffectDescriptions_Count(), 2);
  const EffectDescription* glow = EffectDescriptions_Find("_filter_glow");
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->type, kEffectTypeEffect) << "the second record replaced the first";
  const EffectDescription* rain = EffectDescriptions_Find("_effect_rain");
  ASSERT_NE(rain, nullptr);
  EXPECT_EQ(rain->parameterCount, 1);
}

TEST_F(EffectDescriptionsTest, AnEmptyChunkAddsNothing) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  gamekit::ExtraChunk feds;
  feds.id = "FEDS";
  // The second little-endian word is the number of records. It is 0, so nothing is read after it,
  // whatever the first word holds.
  feds.data = {0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0};  // any first word, no records
  desc.extra_chunks.push_back(feds);
  ASSERT_TRUE(Load(desc));
  EXPECT_EQ(EffectDescriptions_Count(), 0);
}

TEST_F(EffectDescriptionsTest, ARecordPointingOutsideTheFileFailsTheLoad) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  gamekit::ExtraChunk feds;
  feds.id = "FEDS";
  // The count is 1 and the record's offset is 0x0FFFFFF0, or 268435440, far beyond a minimal
  // game's size. The offset has to be checked before it is followed, and the load then returns
  // false with the map still empty.
  feds.data = {1, 0, 0, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x0F};  // one record far past the end
  desc.extra_chunks.push_back(feds);
  EXPECT_FALSE(Load(desc));
  EXPECT_EQ(EffectDescriptions_Count(), 0);
}

TEST_F(EffectDescriptionsTest, LookupTakesTheMapThenTheInfoGlobalThenTheName) {
  LoadEmptyGame();
  CScriptObject* global = Variable_GetGlobalObject();
  ASSERT_NE(global, nullptr);
  RValue info;
  RValue_SetUndefined(&info);
  RValue_SetString(&info, R"({"name":"_filter_tint","type":"filter","parameters":[{"name":"c","type":"float","elements":3}]})");
  // The lookup finds the global by adding "_info" to the effect's name. The local value is freed
  // before that lookup, so the member must hold the string by itself.
  global->SetMemberValue("_filter_tint_info", &info, 0);
  RValue_Free(&info);

  EffectDescription* tint = EffectDescriptions_Get("_filter_tint");
  ASSERT_NE(tint, nullptr);
  EXPECT_EQ(tint->parameterCount, 1);
  EXPECT_TRUE(AnyLineContains("Info string found for filter/effect \"_filter_tint\":\n"));
  // The same pointer comes back: the first call stored the description in the map, and the second
  // finds it there without parsing the string again.
  EXPECT_EQ(EffectDescriptions_Get("_filter_tint"), tint) << "made once";

  struct Case {
    const char* name;
    int32_t type;
    const char* shader;
  };
  // With neither a map entry nor a global, the name decides. A leading "effect_" or "_effect_"
  // makes an effect whose shader is the bare name; "blur" becomes a filter drawn with
  // "blur_shader". The name also serves as the display name.
  for (const Case& c : {Case{"effect_snow", kEffectTypeEffect, "effect_snow"},
                        Case{"_effect_snow", kEffectTypeEffect, "_effect_snow"},
                        Case{"blur", kEffectTypeFilter, "blur_shader"}}) {
    SCOPED_TRACE(c.name);
    EffectDescription* d = EffectDescriptions_Get(c.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, c.type);
    EXPECT_STREQ(d->shaderName.get(), c.shader);
    EXPECT_STREQ(d->displayName.get(), c.name);
  }
  // An "_info" global defined after the default was made changes nothing.
  RValue late;
  RValue_SetUndefined(&late);
  RValue_SetString(&late, R"({"name":"blur","type":"effect"})");
  global->SetMemberValue("blur_info", &late, 0);
  RValue_Free(&late);
  // The loop above already stored a default for "blur", and the map is asked before the global, so
  // the type "effect" in the late string is never seen.
  EXPECT_EQ(EffectDescriptions_Get("blur")->type, kEffectTypeFilter);
}

}  // namespace
