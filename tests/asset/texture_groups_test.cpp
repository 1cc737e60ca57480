// The texture-group and prefetch built-ins: group lists, names, load and
// unload refusals, status, the load mode and its fallback sprite, the
// prefetch results and their diagnostics.
#include <string>
#include <vector>

#include "asset_fixture.h"
#include "gfx/graphics.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_load_manager.h"
#include "lookup_game.h"
#include "sprite/sprite_table.h"
#include "support/struct_values.h"
#include "value/exception.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::Num;

// Fixture with two groups that differ in load type, since the load and unload built-ins treat the
// two kinds differently.
class TextureGroupsTest : public AssetGameTest {
 protected:
  // grp_main keeps the default load type and lists sprites, a font and a tileset by index.
  // grp_dynamic has load type 1 and no members. Passing false leaves the description without the
  // two groups.
  void LoadGroups(bool with_groups = true) {
    gamekit::GameDesc d = asset_test::LookupGameDesc();
    if (with_groups) {
      gamekit::TextureGroupDesc main;
      main.name = "grp_main";
      main.sprites = {0, 1};
      main.fonts = {3};
      main.tilesets = {0};
      gamekit::TextureGroupDesc dynamic;
      dynamic.name = "grp_dynamic";
      dynamic.load_type = 1;
      d.texture_groups = {main, dynamic};
    }
    ASSERT_TRUE(Load(d)) << GameLoad_LastError();
    // The manager is created only when none exists yet. Tests read its fields directly through
    // TextureLoadManager_Get, so it has to be there once this returns.
    if (TextureLoadManager_Get() == nullptr) TextureLoadManager_Create();
  }
  // Collects the elements' numbers. EXPECT_EQ records a wrong kind but does not return, so the
  // second check is what keeps the loop from reading an array pointer out of a value that holds
  // none.
  std::vector<double> Numbers(const RValue& v) {
    std::vector<double> out;
    EXPECT_EQ(v.kind, VALUE_ARRAY);
    if (v.kind != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(v.pRefArray->pElements[i].val);
    return out;
  }
  // Searches everything collected since the last clear, so a test clears the console first when an
  // earlier call could have printed the same text.
  bool Printed(const std::string& text) { return ConsoleCollected().find(text) != std::string::npos; }
};

TEST_F(TextureGroupsTest, ListsNamesAndStatus) {
  LoadGroups();
  EXPECT_EQ(Numbers(Call("texturegroup_get_sprites", {Str("grp_main")})), (std::vector<double>{0, 1}));
  EXPECT_EQ(Numbers(Call("texturegroup_get_fonts", {Str("grp_main")})), (std::vector<double>{3}));
  EXPECT_EQ(Numbers(Call("texturegroup_get_tilesets", {Str("grp_main")})), (std::vector<double>{0}));
  // A known group without textures and an unknown group give the same empty array, so a script
  // cannot tell them apart here. texturegroup_get_status can, with its -1.
  EXPECT_TRUE(Numbers(Call("texturegroup_get_textures", {Str("grp_main")})).empty());
  EXPECT_TRUE(Numbers(Call("texturegroup_get_sprites", {Str("no such group")})).empty());
  EXPECT_EQ(Raised("texturegroup_get_textures", {}), "texturegroup_get_textures() - needs the name of the texture group");
  EXPECT_EQ(Strings(Call("texturegroup_get_names")), (std::vector<std::string>{"grp_main", "grp_dynamic"}));
  // A group without textures is loaded and fetched.
  EXPECT_EQ(Real("texture_is_ready", {Str("grp_main")}), 1);
  ConsoleCollected().clear();
  EXPECT_EQ(Real("texture_is_ready", {Str("grp_none")}), 0);
  EXPECT_TRUE(Printed("texture_is_ready(): Texture group grp_none not found"));
  EXPECT_EQ(Real("texture_is_ready", {Num(9999)}), 0);
  ConsoleCollected().clear();
  EXPECT_EQ(Real("texturegroup_get_status", {Str("grp_none")}), -1);
  // The status call prints its diagnostic under the name texturegroup_load(), and the text is
  // matched as it is.
  EXPECT_TRUE(Printed("texturegroup_load(): Texture group grp_none not found"));
  EXPECT_EQ(Real("texturegroup_get_status", {Num(0)}), -1) << "a number names no group";
}

TEST_F(TextureGroupsTest, LoadingAndUnloading) {
  LoadGroups();
  ConsoleCollected().clear();
  // A refused load of a default group still gives 0, while an unknown name gives -1. The refusal
  // shows just in the console, which is why the text is checked as well.
  EXPECT_EQ(Real("texturegroup_load", {Str("grp_main")}), 0);
  EXPECT_TRUE(Printed("Only dynamic groups can be loaded with texturegroup_load() - \"grp_main\" is of type Default"));
  ConsoleCollected().clear();
  EXPECT_EQ(Real("texturegroup_unload", {Str("grp_main")}), -1);
  EXPECT_TRUE(Printed("Texture group grp_main is in WAD and can't be unloaded"));
  ConsoleCollected().clear();
  EXPECT_EQ(Real("texturegroup_load", {Str("grp_none"), Num(0)}), -1);
  EXPECT_TRUE(Printed("texturegroup_load(): Texture group \"grp_none\" not found"));
  EXPECT_EQ(Real("texturegroup_load", {Num(1)}), -1);
  EXPECT_EQ(Real("texturegroup_unload", {Str("grp_dynamic")}), 0);
  EXPECT_EQ(Real("texture_prefetch", {Str("grp_main")}), -1) << "-1 even when it succeeds";
  EXPECT_EQ(Real("texture_flush", {Str("grp_main")}), -1);
  ConsoleCollected().clear();
  EXPECT_EQ(Real("texture_flush", {Str("grp_none")}), -1);
  // Since a flush gives -1 either way, this message is what separates an unknown group from a
  // successful call.
  EXPECT_TRUE(Printed("texture_flush(): Texture group grp_none not found"));
}

TEST_F(TextureGroupsTest, GameWithoutGroups) {
  LoadGroups(false);
  // Without groups the result is undefined, not an empty array, so a caller has to check the kind
  // before reading a length.
  EXPECT_EQ(Call("texturegroup_get_names").kind, VALUE_UNDEFINED);
}

// A struct number whose valueOf throws to a handler outside.
void ThrowingSpriteIndex(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 0);
}

TEST_F(TextureGroupsTest, ModeAndDiagnostics) {
  LoadGroups();
  TextureLoadManager* manager = TextureLoadManager_Get();
  ConsoleCollected().clear();
  // The first argument is the reverse of the field it sets: 1 turns implicitLoading off and 0
  // turns it on. Sprite 999 does not exist, so the fallback becomes -1, yet the other two settings
  // are still applied.
  EXPECT_EQ(Real("texturegroup_set_mode", {Num(1), Num(0), Num(999)}), -1);
  EXPECT_TRUE(Printed("texturegroup_mode: Specified sprite 999 does not exist, switching back to default"));
  EXPECT_FALSE(manager->implicitLoading);
  EXPECT_FALSE(manager->debugMode);
  EXPECT_EQ(manager->fallbackSprite, -1);
  Call("texturegroup_set_mode", {Num(0), Num(0), Num(1)});
  EXPECT_TRUE(manager->implicitLoading);
  EXPECT_EQ(manager->fallbackSprite, 1);
  // A fallback sprite whose valueOf throws to a handler outside leaves the
  // fallback (the thrown read gives 0, the first sprite).
  Call("texturegroup_set_mode", {Num(0), Num(0), StructWithValueOf(ThrowingSpriteIndex)});
  EXPECT_TRUE(Exception_HandlerFound());
  Exception_ResetState();
  // The throwing valueOf wrote 0, which is a valid sprite index. A fallback still at 1 therefore
  // shows that the value was dropped because of the throw and not because the sprite was missing.
  EXPECT_EQ(manager->fallbackSprite, 1);
  EXPECT_EQ(Real("texture_debug_messages", {Num(2)}), -1);
  EXPECT_EQ(Graphics::TextureMessages(), 2);
  // The message level is kept outside the fixture, so it is put back to 0 for the tests that
  // follow.
  Graphics::SetTextureMessages(0);
}

TEST_F(TextureGroupsTest, SpritePrefetchResults) {
  LoadGroups();
  EXPECT_EQ(Real("sprite_prefetch", {Num(1)}), 0);
  EXPECT_EQ(Real("sprite_flush", {Num(1)}), 0);
  ASSERT_TRUE(Sprite_Delete(2));
  ConsoleCollected().clear();
  EXPECT_EQ(Real("sprite_prefetch", {Num(-1)}), 0) << "a missing sprite gives 0 as a prefetch does";
  EXPECT_TRUE(Printed("sprite_prefetch: Sprite id -1 not found"));
  ConsoleCollected().clear();
  // A plain number is not taken as a list of one sprite: the call prints its diagnostic and gives
  // -1, where a valid array gives 0.
  EXPECT_EQ(Real("sprite_prefetch_multi", {Num(3)}), -1);
  EXPECT_TRUE(Printed("sprite_prefetch_multi: parameter should be array of sprite indices"));
  EXPECT_EQ(Real("sprite_prefetch_multi", {StrArray({Num(0), Num(1)})}), 0);
  EXPECT_EQ(Real("sprite_flush_multi", {StrArray({Num(0), Num(1)})}), 0);
}

// An element whose valueOf throws to a handler outside ends the walk: the
// sprites after it are neither prefetched nor flushed, and the call fails.
TEST_F(TextureGroupsTest, AMultiElementWhoseValueOfThrowsEndsTheWalk) {
  LoadGroups();
  for (const char* name : {"sprite_prefetch_multi", "sprite_flush_multi"}) {
    SCOPED_TRACE(name);
    ConsoleCollected().clear();
    // Index -7 names no sprite, so reaching it would print a diagnostic. The missing text is the
    // proof that the walk stopped at the first element, and the -1 marks the failure.
    EXPECT_EQ(Real(name, {StrArray({StructWithValueOf(ThrowingSpriteIndex), Num(-7)})}), -1);
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    EXPECT_FALSE(Printed("Sprite id -7 not found")) << ConsoleCollected();
  }
}

}  // namespace
