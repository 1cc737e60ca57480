// Asset lookup across kinds, asset_get_index / _type / _ids, the asset
// argument rule and the family's registration.
#include <string>
#include <vector>

#include "asset/asset_lookup.h"
#include "lookup_game.h"
#include "asset_fixture.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_instance.h"
#include "value/builtin_registrars.h"
#include "world/object_def.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::Num;
using asset_test::Ref;

// Looks up assets by name in a loaded game, where several names are shared between kinds or within
// one, and compares the kind and index that come back with fixed expectations. In the fixture
// tests LoadLookupGame must run first; Index then calls asset_get_index and splits its answer into
// a pair, while other answers are read through Real and Refs. Engine settings and the built-in
// registry outlive a single check, so the tests that change them put them back or empty them.
class AssetLookupTest : public AssetGameTest {
 protected:
  // The version has to be in the header before loading. A failed ASSERT_TRUE leaves just this
  // helper, and the calling test carries on.
  void LoadLookupGame(uint32_t major = 2) {
    gamekit::GameDesc desc = asset_test::LookupGameDesc();
    desc.header.major_version = major;
    ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  }
  // asset_get_index's result as (type, index); (-1, -1) for the number -1.
  std::pair<int32_t, int32_t> Index(const std::string& name) {
    const RValue r = Call("asset_get_index", {Str(name)});
    if (r.kind == VALUE_REAL && r.val == -1.0) return {-1, -1};
    EXPECT_EQ(r.kind, VALUE_REF) << name;
    // The low byte of the tag is the asset type: 0x01000006 & 0xFF gives 6, a script.
    return {static_cast<int32_t>(RValue_RefTag(&r) & 0xFF), RValue_RefIndex(&r)};
  }
};

TEST_F(AssetLookupTest, SearchOrderAndTieRules) {
  LoadLookupGame();
  const int32_t obj_shared = Object_FindByName("shared");
  ASSERT_GE(obj_shared, 0);
  // Script indices are the slot plus 100000, so scr_dup in slots 1 and 2 is expected as 100002;
  // snd_dup is sounds 3 and 7, hence 7.
  struct Case {
    const char* name;
    std::pair<int32_t, int32_t> expected;
  } cases[] = {
      {"shared", {kAssetObject, obj_shared}},  // an object wins over a sprite
      {"spr_player", {kAssetSprite, 1}},
      {"snd_dup", {kAssetSound, 7}},          // two sounds: the higher index
      {"bg_tiles", {kAssetTiles, 0}},         // data version 2: tiles
      {"pth_a", {kAssetPath, 0}},
      {"scr_dup", {kAssetScript, 100002}},    // two scripts: the higher slot
      {"scr_pref", {kAssetScript, 100003}},   // "zav_Script_" found by the bare name
      {"room0", {kAssetRoom, 0}},
      {"psys_a", {kAssetParticleSystem, 0}},
      {"nothing", {-1, -1}},
      {"", {-1, -1}},
  };
  // One expected pair serves both built-ins: its first half is what asset_get_type gives, and -1
  // there means that no asset has the name.
  for (const Case& c : cases) {
    EXPECT_EQ(Index(c.name), c.expected) << c.name;
    EXPECT_EQ(Real("asset_get_type", {Str(c.name)}), c.expected.first) << c.name;
  }
  // The internal object is found by its full name.
  const std::string internal = "__ZZInternalObject__" + std::to_string(Object_InternalIndex());
  EXPECT_EQ(Index(internal), std::make_pair(int32_t{kAssetObject}, Object_InternalIndex()));
}

TEST_F(AssetLookupTest, DataVersionBelowTwoReportsBackgrounds) {
  LoadLookupGame(1);
  EXPECT_EQ(Index("bg_tiles"), std::make_pair(int32_t{kAssetBackground}, 0));
}

TEST_F(AssetLookupTest, NoAudioRemovesSoundsFromTheSearch) {
  LoadLookupGame();
  // The flag is engine-wide. The checks below do not end the test when they fail, so the line that
  // turns it off again is still reached.
  Engine_Settings().no_audio = true;
  EXPECT_EQ(Index("snd_dup").first, -1);
  // A path named like a sound is found once sounds are left out.
  EXPECT_EQ(Index("snd_shadow"), std::make_pair(int32_t{kAssetPath}, 1));
  EXPECT_EQ(Asset_GetName(3, kAssetSound), nullptr);
  Engine_Settings().no_audio = false;
  // With sounds back, sound 0 wins over path 1 of the same name: sounds are searched before paths.
  EXPECT_EQ(Index("snd_shadow"), std::make_pair(int32_t{kAssetSound}, 0));
}

TEST_F(AssetLookupTest, SequencesAndCurvesThroughTheirTables) {
  LoadLookupGame();
  Sequence* first = Sequence_Create();
  Sequence* second = Sequence_Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Of two sequences with one name the first made wins, unlike sounds and scripts, where the
  // higher index does.
  first->name = second->name = "seq_twice";
  first->hasName = second->hasName = true;
  EXPECT_EQ(Index("seq_twice"), std::make_pair(int32_t{kAssetSequence}, first->index));
  AnimationCurve* curve = AnimCurve_Create();
  curve->name = "curve_neg";
  curve->hasName = true;
  curve->index = -5;  // a negative stored index: no hit
  // This curve keeps the index it was created with, so a search that went on past the first match
  // would return it.
  AnimationCurve* later = AnimCurve_Create();
  later->name = "curve_neg";
  later->hasName = true;
  EXPECT_EQ(Index("curve_neg").first, -1) << "the first curve of that name ends the search";
  curve->name = "curve_ok";
  curve->index = 0;
  EXPECT_EQ(Index("curve_ok"), std::make_pair(int32_t{kAssetAnimCurve}, 0));
  EXPECT_EQ(Refs(Call("asset_get_ids", {Num(kAssetAnimCurve)})).size(), 2u);
  SequenceInstances_Reset();
  AnimCurve_FreeAll();
}

// The answer comes from the tag: 0x01000001 has low byte 1, and 0x0100000D has 0x0D, or 13. In
// 0x02000001 the low byte is also 1, but the top byte differs, so it is no asset.
TEST_F(AssetLookupTest, AssetGetTypeOfReferences) {
  LoadLookupGame();
  EXPECT_EQ(Real("asset_get_type", {Ref(0x01000001u, 999)}), 1) << "the index is not checked";
  EXPECT_EQ(Real("asset_get_type", {Ref(0x02000001u, 0)}), -1) << "a ds_map reference";
  EXPECT_EQ(Real("asset_get_type", {Ref(0x0100000Du, 0)}), 13);
}

TEST_F(AssetLookupTest, AssetGetIdsPerType) {
  LoadLookupGame();
  // Objects: the internal object is left out.
  const auto objects = Refs(Call("asset_get_ids", {Num(0)}));
  EXPECT_EQ(static_cast<int32_t>(objects.size()), Object_GetCount() - 1);
  for (const auto& [tag, index] : objects) {
    EXPECT_EQ(tag, 0x01000000u);
    EXPECT_NE(index, Object_InternalIndex());
  }
  // The two scr_dup entries are listed separately, so slots 0 to 3 appear as 100000 to 100003.
  const auto scripts = Refs(Call("asset_get_ids", {Num(6)}));
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0], std::make_pair(0x01000006u, 100000));
  EXPECT_EQ(scripts[3], std::make_pair(0x01000006u, 100003));
  // Types 4 and 9 both list the one tile set, and the tag carries the type that was asked for.
  const auto as4 = Refs(Call("asset_get_ids", {Num(4)}));
  const auto as9 = Refs(Call("asset_get_ids", {Num(9)}));
  ASSERT_EQ(as4.size(), 1u);
  ASSERT_EQ(as9.size(), 1u);
  EXPECT_EQ(as4[0], std::make_pair(0x01000004u, 0));
  EXPECT_EQ(as9[0], std::make_pair(0x01000009u, 0));
  EXPECT_EQ(Refs(Call("asset_get_ids", {Num(2)})).size(), 8u);
  EXPECT_EQ(Refs(Call("asset_get_ids", {Num(14)})).size(), 0u);
  EXPECT_EQ(Refs(Call("asset_get_ids", {Num(-1)})).size(), 0u);
}

TEST_F(AssetLookupTest, NamesAndReferences) {
  LoadLookupGame();
  EXPECT_STREQ(Asset_GetName(1, kAssetSprite), "spr_player");
  EXPECT_STREQ(Asset_GetName(100003, kAssetScript), "scr_pref");
  // A script can be named by its slot or by slot plus 100000; either way the zav_Script_ prefix is
  // gone from the name.
  EXPECT_STREQ(Asset_GetName(3, kAssetScript), "scr_pref");
  EXPECT_STREQ(Asset_GetName(0, kAssetBackground), "bg_tiles");
  EXPECT_STREQ(Asset_GetName(0, kAssetTiles), "bg_tiles");
  // A negative index, one past the end and type 14 give null, so callers must test the pointer
  // before using it as text.
  EXPECT_EQ(Asset_GetName(-1, kAssetSprite), nullptr);
  EXPECT_EQ(Asset_GetName(99, kAssetPath), nullptr);
  EXPECT_EQ(Asset_GetName(0, 14), nullptr);
  RValue out;
  EXPECT_TRUE(Asset_RefFromName("pth_a", &out));
  EXPECT_EQ(out.kind, VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&out), 0x01000005u);
  // Failure still writes the output: the path reference from the call above is replaced by the
  // number -1.
  EXPECT_FALSE(Asset_RefFromName("no such", &out));
  EXPECT_EQ(out.kind, VALUE_REAL);
  EXPECT_EQ(out.val, -1.0);
}

TEST(AssetIdentifier, Validity) {
  for (const char* good : {"a1_b", "_x", "Z", "_"}) EXPECT_TRUE(Identifier_IsValid(good)) << good;
  for (const char* bad : {"1a", "a-b", "", "\xC3\xA9t\xC3\xA9", "a b"}) EXPECT_FALSE(Identifier_IsValid(bad)) << bad;
  EXPECT_FALSE(Identifier_IsValid(nullptr));
}

// kQuiet answers -1 in silence, kType reports a wrong kind but lets the number 50 through, and
// kFull also checks the range.
TEST_F(AssetLookupTest, ArgumentRuleInBothForms) {
  LoadLookupGame();
  const RValue font_ref = Ref(0x01000007u, 0);
  RValue args[1] = {font_ref};
  EXPECT_EQ(AssetArg_Read(args, 0, kAssetSprite, AssetArgForm::kQuiet), -1) << "quiet: no message";
  EXPECT_NE(RaisedBy([&] { AssetArg_Read(args, 0, kAssetSprite, AssetArgForm::kType); })
                .find("argument 1 incorrect type (font) expecting a sprite"),
            std::string::npos);
  args[0] = Num(50);
  EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(AssetArg_Read(args, 0, kAssetSprite, AssetArgForm::kType), 50); }), "")
      << "type form: no range test";
  // The 4 in the message is the number of sprites; their indices run from 0 to 3.
  EXPECT_NE(RaisedBy([&] { AssetArg_Read(args, 0, kAssetSprite, AssetArgForm::kFull); })
                .find("argument 1 invalid reference to (sprite) - requested 50 max is 4"),
            std::string::npos);
  args[0] = Ref(0x01000001u, 1);
  EXPECT_EQ(AssetArg_Read(args, 0, kAssetSprite, AssetArgForm::kFull), 1);
}

TEST(AssetRegistration, RowsInOrderWithTheirCounts) {
  // The registry is global; emptying it first makes the positions below count from 0.
  BuiltinFunction_Clear();
  Resource_InitFunctions();
  ASSERT_EQ(BuiltinFunction_Count(), 207);
  struct Row {
    int32_t at;
    const char* name;
    int32_t count;
  } rows[] = {
      {0, "sprite_exists", 1},           {12, "sprite_collision_mask", 9}, {15, "font_set_cache_size", 2},
      {41, "sprite_nineslice_create", 0}, {50, "texturegroup_load", -1},   {55, "font_exists", 1},
      {71, "script_exists", 1},           {75, "path_exists", 1},          {137, "room_set_background_color", 3},
      {138, "room_set_background_colour", 3}, {149, "asset_get_index", 1}, {151, "asset_get_ids", 1},
      {171, "sequence_create", 0},        {191, "fx_set_parameter", -1},   {199, "tag_get_asset_ids", 2},
      {206, "asset_clear_tags", 1},
  };
  for (const Row& r : rows) {
    const BuiltinFunction* record = BuiltinFunction_Record(r.at);
    ASSERT_NE(record, nullptr) << r.at;
    EXPECT_STREQ(record->name, r.name) << r.at;
    EXPECT_EQ(record->argCount, r.count) << r.name;
  }
  const BuiltinFunction* color = BuiltinFunction_Record(BuiltinFunction_Find("room_set_background_color"));
  const BuiltinFunction* colour = BuiltinFunction_Record(BuiltinFunction_Find("room_set_background_colour"));
  EXPECT_NE(BuiltinFunction_Find("room_set_background_color"), BuiltinFunction_Find("room_set_background_colour"));
  EXPECT_EQ(color->handler, colour->handler);
  BuiltinFunction_Clear();
}

}  // namespace
