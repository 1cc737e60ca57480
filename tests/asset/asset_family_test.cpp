// The sprite query and setting, font and path built-ins: one table of cases
// per family with its edge cases, success paths and refusals.
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asset/asset_lookup.h"
#include "asset_fixture.h"
#include "io/load_save.h"
#include "support/scoped_save_area.h"
#include "support/struct_values.h"
#include "lookup_game.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_resources.h"
#include "sprite/sprite_table.h"
#include "world/instance.h"
#include "world/path.h"
#include "world/room.h"
#include "value/exception.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::Num;
using asset_test::Ref;
using asset_test::kFontTag;
using asset_test::kObjectTag;
using asset_test::kPathTag;
using asset_test::kSoundTag;
using asset_test::kSpriteTag;


// Adds to the lookup game two paths and an animated tile set, then loads the result, so a test
// body starts with the asset tables filled. SetUp must extend the description before Load, because
// Load builds the game bytes from it. The tests call built-ins by name through the base class and
// compare the returned value, the raised text and, where no query shows enough, the engine's own
// records.
class AssetFamilyTest : public AssetGameTest {
 protected:
  // Copies DejaVuSans.ttf (fonts-dejavu-core) into the save area, where
  // font_add resolves the file name.
  static void CopyFontIntoSaveArea() {
    const std::string source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(std::filesystem::exists(source)) << "scripts/setup installs fonts-dejavu-core";
    // The save path depends on the save area in force, so the callers open a ScopedSaveArea first.
    // A failed ASSERT in here returns from this helper alone, which is why they wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    const std::filesystem::path target = LoadSave_SavePath("DejaVuSans.ttf");
    std::filesystem::create_directories(target.parent_path());
    // Without overwrite_existing, copy_file would report an error when the target is already
    // there.
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  }
  void SetUp() override {
    AssetGameTest::SetUp();
    gamekit::GameDesc d = asset_test::LookupGameDesc();
    for (std::vector<std::pair<float, float>> points : {std::vector<std::pair<float, float>>{{0, 0}, {10, 0}},
                                                        std::vector<std::pair<float, float>>{{0, 0}, {10, 4}}}) {
      gamekit::PathDesc p;
      // The name takes the path count before the push. The lookup game brings two paths, so these
      // become pth_2 (level, 10 long) and pth_3 (rising to 4), the names PathTransforms searches
      // for.
      p.name = "pth_" + std::to_string(d.paths.size());
      for (auto [x, y] : points) p.points.push_back({x, y, 100.0f});
      d.paths.push_back(p);
    }
    // A tile set of 10 tiles, 3 frame entries each: tile 5 animates 5, 6, 7;
    // tile 9 shows 9, 9, 9 and tile 4 the list 4, 0 (neither animates).
    gamekit::BackgroundDesc tiles;
    tiles.name = "ts_anim";
    tiles.tile_width = tiles.tile_height = 8;
    tiles.columns = 5;
    tiles.tile_count = 10;
    tiles.frame_count = 3;
    // tileset_get_info gives this back divided by 1000: 16666 is read as a frame_length_ms of
    // 16.666.
    tiles.frame_length = 16666;
    // One flat list with frame_count entries per tile, so tile t starts at t * 3. Tiles that are
    // not filled in below keep 0, 0, 0.
    tiles.frames.assign(30, 0);
    for (int k = 0; k < 3; ++k) {
      // Tile 5 starts at 5 * 3 = 15 and tile 9 at 9 * 3 = 27, so the loop fills entries 15 to 17
      // and 27 to 29.
      tiles.frames[static_cast<size_t>(15 + k)] = static_cast<uint32_t>(5 + k);
      tiles.frames[static_cast<size_t>(27 + k)] = 9;
    }
    // Entry 12 is 4 * 3, the first frame of tile 4. Its list opens with the tile itself and then
    // differs, which sets it apart from tile 9 with three equal entries.
    tiles.frames[12] = 4;
    d.backgrounds.push_back(tiles);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a game
    // that failed to load.
    ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  }
  // A script call whose error, if any, went to the reporter: its text.
  std::string ErrorOf(const char* name, std::vector<RValue> args) { return Raised(name, std::move(args)); }
};

// One row of a query table. The error must be "" and not null when none is expected, since
// RunQueries reads its first character.
struct QueryCase {
  const char* builtin;
  std::vector<RValue> args;
  double expected;
  const char* error;  // a part of the raised text; "" for none
};

// Runs each row twice, first for its error text and then for its value, so a row must give the
// same answer on a second call. The two callbacks are there because Raised and Real are protected
// members of the fixture, which a free function cannot call.
void RunQueries(AssetFamilyTest* test, std::vector<QueryCase> cases,
                const std::function<double(const char*, std::vector<RValue>)>& real,
                const std::function<std::string(const char*, std::vector<RValue>)>& raised) {
  for (QueryCase& c : cases) {
    const std::string error = raised(c.builtin, c.args);
    if (c.error[0] == '\0') {
      // Raised falls back to the console text, so a row with no expected error also fails if the
      // built-in prints a line.
      EXPECT_EQ(error, "") << c.builtin;
    } else {
      // A part of the text is enough here, which lets a row leave out a number such as the current
      // font count.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.builtin << ": " << error;
    }
    // Checked for refused rows too, since they must still give their fallback. This call is
    // outside the try block in Raised, so the error of a refused row has to arrive through the
    // reporter and not as a C++ exception.
    EXPECT_EQ(real(c.builtin, c.args), c.expected) << c.builtin;
  }
  (void)test;
}

TEST_F(AssetFamilyTest, SpriteQueries) {
  auto real = [this](const char* n, std::vector<RValue> a) { return Real(n, std::move(a)); };
  auto raised = [this](const char* n, std::vector<RValue> a) { return Raised(n, std::move(a)); };
  // The rows pin down how the built-ins differ on a bad index: for sprite 99, sprite_get_width
  // gives -1 silently, while sprite_get_height gives -1 and raises the range error. A reference
  // with the font tag fails on its type even though its index 0 would be in range.
  RunQueries(this,
             {
                 {"sprite_exists", {Num(1)}, 1, ""},
                 {"sprite_exists", {Ref(kFontTag, 0)}, 0, ""},
                 {"sprite_exists", {Num(99)}, 0, ""},
                 {"sprite_get_number", {Ref(kSpriteTag, 1)}, 1, ""},
                 {"sprite_get_number", {Ref(kFontTag, 0)}, -1, "incorrect type (font) expecting a sprite"},
                 {"sprite_get_width", {Num(1)}, 8, ""},
                 {"sprite_get_width", {Num(99)}, -1, ""},
                 {"sprite_get_height", {Num(99)}, -1, "invalid reference to (sprite) - requested 99 max is 4"},
                 {"sprite_get_height", {Num(1)}, 8, ""},
                 {"sprite_get_xoffset", {Num(1)}, 0, ""},
                 {"sprite_get_bbox_mode", {Num(1)}, 0, ""},
                 {"sprite_get_speed", {Num(1)}, 30, ""},
                 {"sprite_get_speed_type", {Num(1)}, 0, ""},
                 {"sprite_set_cache_size", {Num(1), Num(3)}, 0, ""},
                 {"sprite_get_tpe", {Num(1), Num(0)}, 0, ""},
             },
             real, raised);
  EXPECT_EQ(std::string(RefString_Text(Call("sprite_get_name", {Num(1)}).pRefString)), "spr_player");
  EXPECT_EQ(std::string(RefString_Text(Call("sprite_get_name", {Num(42)}).pRefString)), "<undefined>");
  // The rows above leave their text in the collector, so it is emptied to make the search below
  // see this one call.
  ConsoleCollected().clear();
  EXPECT_EQ(Real("sprite_get_speed", {Num(-1)}), -1);
  EXPECT_NE(ConsoleCollected().find("Sprite id -1 not found"), std::string::npos) << ConsoleCollected();
}

// The argument rule in the font and path rows: the quiet *_exists form, the
// type form and the range form (an empty slot inside the range is the row's
// own fallback, not an error).
TEST_F(AssetFamilyTest, ArgumentRuleOfFontAndPathRows) {
  auto real = [this](const char* n, std::vector<RValue> a) { return Real(n, std::move(a)); };
  auto raised = [this](const char* n, std::vector<RValue> a) { return Raised(n, std::move(a)); };
  // The fallbacks belong to each built-in and not to the family: a wrong type gives 0 from
  // font_get_size, while a bad index gives -1 from font_get_first. The path limit of 4 in the
  // message counts the two paths SetUp adds.
  RunQueries(this,
             {
                 {"font_exists", {Ref(kSpriteTag, 0)}, 0, ""},
                 {"font_get_size", {Ref(kSpriteTag, 0)}, 0, "incorrect type (sprite) expecting a font"},
                 {"font_get_first", {Num(50)}, -1, "invalid reference to (font) - requested 50 max is"},
                 {"path_exists", {Ref(kFontTag, 0)}, 0, ""},
                 {"path_get_length", {Ref(kSpriteTag, 0)}, -1, "incorrect type (sprite) expecting a path"},
                 {"path_get_kind", {Num(60)}, -1, "invalid reference to (path) - requested 60 max is 4"},
                 {"path_get_number", {Ref(kPathTag, 2)}, 2, ""},
             },
             real, raised);
}

TEST_F(AssetFamilyTest, SpriteSettings) {
  // The record is read directly because the test checks fields such as bboxMode and bbox_right
  // after each call, and the pointer is kept across all of them.
  CSprite* sprite = Sprite_Get(1);
  ASSERT_NE(sprite, nullptr);
  Call("sprite_set_offset", {Num(1), Num(3), Num(4)});
  EXPECT_EQ(sprite->xoffset, 3);
  EXPECT_EQ(sprite->yoffset, 4);
  // Mode 3 leaves the mode; a box on a mode other than manual is not stored.
  Call("sprite_set_bbox_mode", {Num(1), Num(3)});
  EXPECT_EQ(sprite->bboxMode, 0);
  // Kept before the refused call, so the check does not depend on what box the loader gave the
  // sprite.
  const float right = sprite->bbox_right;
  Call("sprite_set_bbox", {Num(1), Num(1), Num(1), Num(5), Num(5)});
  EXPECT_EQ(sprite->bbox_right, right);
  // Mode 2 is the manual mode, so the same built-in that was ignored above now stores its box. The
  // four sides 1, 2, 5 and 6 all differ, so a swapped order of arguments would show.
  Call("sprite_set_bbox_mode", {Num(1), Num(2)});
  Call("sprite_set_bbox", {Num(1), Num(1), Num(2), Num(5), Num(6)});
  EXPECT_EQ(sprite->bbox_left, 1.0f);
  EXPECT_EQ(sprite->bbox_bottom, 6.0f);
  Call("sprite_set_speed", {Num(1), Num(12), Num(1)});
  EXPECT_EQ(Real("sprite_get_speed", {Num(1)}), 12);
  EXPECT_EQ(Real("sprite_get_speed_type", {Num(1)}), 1);
  // The mask kind: 1 is the plain rectangle, any other kind tests the masks.
  Call("sprite_collision_mask", {Num(1), Num(0), Num(0), Num(0), Num(0), Num(7), Num(7), Num(1), Num(0)});
  EXPECT_FALSE(sprite->IsPrecise());
  Call("sprite_collision_mask", {Num(1), Num(0), Num(0), Num(0), Num(0), Num(7), Num(7), Num(0), Num(0)});
  EXPECT_TRUE(sprite->IsPrecise());
}

TEST_F(AssetFamilyTest, NineSlices) {
  const RValue first = Call("sprite_get_nineslice", {Num(1)});
  ASSERT_EQ(first.kind, VALUE_OBJECT);
  EXPECT_EQ(first.pObj->m_objectKind, kNineSliceObjectKind);
  // Compared by pointer: the second call must hand out the struct the sprite already has and not
  // an equal copy.
  EXPECT_EQ(Call("sprite_get_nineslice", {Num(1)}).pObj, first.pObj) << "the same struct twice";
  ConsoleCollected().clear();
  // The number 0 is neither a nine-slice struct nor the -1 that clears the slot, so it is refused
  // with a console line and the result -1.
  EXPECT_EQ(Real("sprite_set_nineslice", {Num(1), Num(0)}), -1);
  EXPECT_NE(ConsoleCollected().find("should be a nineslice object"), std::string::npos);
  EXPECT_EQ(Sprite_Get(1)->nineSlice, first.pObj) << "left as it was";
  // A value of -1 removes the nine-slice, and both sprite fields that refer to it must become null
  // together.
  Call("sprite_set_nineslice", {Num(1), Num(-1)});
  EXPECT_EQ(Sprite_Get(1)->nineSlice, nullptr);
  EXPECT_EQ(Sprite_Get(1)->nineSliceObject, nullptr);
  const RValue made = Call("sprite_nineslice_create");
  ASSERT_EQ(made.kind, VALUE_OBJECT);
  Call("sprite_set_nineslice", {Num(1), made});
  // The sprite takes the very struct it was given, not a copy of its values.
  EXPECT_EQ(Sprite_Get(1)->nineSlice, made.pObj);
  EXPECT_EQ(Raised("sprite_get_nineslice", {Num(1), Num(2)}),
            "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
}

// The sprite's users in the active and deactivated lists get a dirty box;
// an instance that uses the sprite only as its mask does not.
TEST_F(AssetFamilyTest, InvalidatingBoxesOfTheSpritesUsers) {
  auto room = std::make_unique<CRoom>();
  std::vector<std::unique_ptr<CInstance>> instances;
  auto make = [&](int32_t id, int32_t sprite, int32_t mask) {
    // The vector owns the instances while the room's lists merely link them. It is declared after
    // the room and so destroyed before it, which is why the instances are unlinked at the end of
    // the test.
    instances.push_back(std::make_unique<CInstance>(id, nullptr));
    CInstance* i = instances.back().get();
    i->sprite_index = sprite;
    i->mask_index = mask;
    // The dirty bit is cleared up front, so a bit found set later comes from the call under test.
    i->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    return i;
  };
  CInstance* active = make(100001, 1, -1);
  CInstance* parked = make(100002, 1, -1);
  // Sprite 0 with mask 1: the changed sprite is reached through mask_index alone.
  CInstance* masked = make(100003, 0, 1);
  room->m_Active.Append(active);
  room->m_Active.Append(masked);
  room->m_Deactive.Append(parked);
  // Run_Room is a global and the room here is a local, so the old value must be put back before
  // the room is destroyed. The checks in between are EXPECTs, which do not return early and skip
  // that step.
  CRoom* saved = Run_Room;
  Run_Room = room.get();
  // Setting the offset stands for the edits that move a sprite's box. It must reach its users in
  // both lists of the running room.
  Call("sprite_set_offset", {Num(1), Num(2), Num(2)});
  EXPECT_NE(active->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
  EXPECT_NE(parked->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
  EXPECT_EQ(masked->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
  Run_Room = saved;
  room->m_Active.Unlink(active);
  room->m_Active.Unlink(masked);
  room->m_Deactive.Unlink(parked);
}

TEST_F(AssetFamilyTest, Fonts) {
  EXPECT_EQ(Real("font_add_get_enable_aa"), 1);
  const int32_t count = Font_GetCount();
  // A file that cannot be found still gives a font reference, but with index -1, and the font
  // table must not grow.
  const RValue missing = Call("font_add", {Str("no_such_font.ttf"), Num(12), Num(0), Num(0), Num(32), Num(127)});
  ASSERT_EQ(missing.kind, VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&missing), kFontTag);
  EXPECT_EQ(RValue_RefIndex(&missing), -1);
  EXPECT_EQ(Font_GetCount(), count);
  // A sprite font from code 65 over the 3 frames of spr_abc: A, B and C.
  const int32_t abc = Sprite_Find("spr_abc");
  ASSERT_GE(abc, 0);
  const RValue made = Call("font_add_sprite", {Num(abc), Num(65), Num(1), Num(2)});
  ASSERT_EQ(made.kind, VALUE_REF);
  const int32_t font = RValue_RefIndex(&made);
  ASSERT_GE(font, 0) << "the sprite font is made";
  CFont* record = Font_Get(font);
  ASSERT_NE(record, nullptr);
  for (uint32_t code : {65u, 66u, 67u}) {
    const CFontGlyph* glyph = record->GetGlyph(code);
    ASSERT_NE(glyph, nullptr) << code;
    // In a sprite font the w field of a glyph holds the sprite frame and not a width: code 65
    // gives 0, 66 gives 1 and 67 gives 2.
    EXPECT_EQ(glyph->w, static_cast<int16_t>(code - 65)) << "the glyph draws frame " << code - 65;
  }
  EXPECT_EQ(Real("font_exists", {made}), 1);
  // The index is the same as in the row above and the tag is not, so this shows that the type of
  // the reference is checked before the table.
  EXPECT_EQ(Real("font_exists", {Ref(kSpriteTag, font)}), 0);
  // The name is made from the table index, so a font at index 3 would be called __newfont3.
  EXPECT_EQ(std::string(RefString_Text(Call("font_get_name", {made}).pRefString)),
            "__newfont" + std::to_string(font));
  // Sprite 77 does not exist, so the replacement is refused. The font survives the refusal, as the
  // successful font_delete further down needs it.
  EXPECT_EQ(Raised("font_replace_sprite", {made, Num(77), Num(65), Num(1), Num(0)}),
            "Trying to replace font from non-existing sprite.");
  EXPECT_EQ(Raised("font_add_sprite", {Num(77), Num(65), Num(1), Num(0)}),
            "Trying to create font from non-existing sprite.");
  EXPECT_EQ(Real("font_delete", {made}), 1);
  // The reference still carries the old index after the delete, and a second delete through it
  // must raise an error instead of answering 1.
  EXPECT_EQ(Raised("font_delete", {made}), "Trying to delete non-existing font.");
  // A deleted font below the count: the fallbacks, without an error.
  EXPECT_EQ(Raised("font_get_size", {made}), "");
  EXPECT_EQ(Real("font_get_size", {made}), 0);
  EXPECT_EQ(Real("font_get_first", {made}), -1);
  EXPECT_EQ(std::string(RefString_Text(Call("font_get_fontname", {made}).pRefString)), "");
  Call("font_add_enable_aa", {Num(0)});
  EXPECT_EQ(Real("font_add_get_enable_aa"), 0);
  // Switched back on, so the setting ends at the value the test found at its start.
  Call("font_add_enable_aa", {Num(1)});
}

// font_add_sprite_ext and font_replace_sprite_ext read the character map
// after checking the font and the sprite: the map's toString (script code)
// may delete either, or throw to a handler outside. A font or sprite that
// went is reported as missing (a deleted font is not filled again), and
// after a throw no font is made or replaced.
std::function<void()> g_fontMapAction;

void FontMapToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The test empties the action after each case, and calling an empty std::function would throw,
  // hence the check.
  if (g_fontMapAction) g_fontMapAction();
  // The text is given even after the action deleted something or marked a throw. The built-in thus
  // receives a usable map and has to look again at the font, the sprite and the exception state.
  RValue_SetString(result, "ABC");
}

TEST_F(AssetFamilyTest, ACharacterMapWhoseTextDeletesTheFontOrSpriteOrThrows) {
  const int32_t abc = Sprite_Find("spr_abc");
  ASSERT_GE(abc, 0);
  enum class Taken { kSprite, kFont, kThrown };
  const struct {
    const char* what;
    bool replace;
    Taken taken;
    const char* raised;
  } cases[] = {
      {"add, sprite deleted", false, Taken::kSprite, "Trying to create font from non-existing sprite."},
      {"add, thrown", false, Taken::kThrown, ""},
      {"replace, sprite deleted", true, Taken::kSprite, "Trying to replace font from non-existing sprite."},
      {"replace, font deleted", true, Taken::kFont, "Trying to replace non-existing font."},
      {"replace, thrown", true, Taken::kThrown, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on its own copy because some cases delete the sprite, and spr_abc has to
    // last for the next one.
    const int32_t sprite = static_cast<int32_t>(Real("sprite_duplicate", {Num(abc)}));
    ASSERT_GE(sprite, 0);
    // Made for the add cases as well, so that every case can check that an existing font was left
    // alone.
    const RValue made = Call("font_add_sprite", {Num(sprite), Num(65), Num(1), Num(0)});
    const int32_t font = RValue_RefIndex(&made);
    ASSERT_GE(font, 0);
    // Kept to be compared by address later: a font that was replaced or made again would have
    // another record or none.
    const CFont* before = Font_Get(font);
    const int32_t count = Font_GetCount();
    // The lambda refers to locals of this loop turn, so it must be emptied before they go out of
    // scope.
    g_fontMapAction = [&] {
      if (c.taken == Taken::kSprite) Sprite_Delete(sprite);
      if (c.taken == Taken::kFont) Font_Delete(font);
      // A script throw with a handler further out is seen by the built-ins as this flag, so
      // setting it imitates the throw without running any script.
      if (c.taken == Taken::kThrown) vm::g_exception_state.handler_found = true;
    };
    const RValue map = StructWithToString(FontMapToString);
    const std::string raised =
        c.replace ? Raised("font_replace_sprite_ext", {made, Num(sprite), map, Num(1), Num(0)})
                  : Raised("font_add_sprite_ext", {Num(sprite), map, Num(1), Num(0)});
    g_fontMapAction = nullptr;
    EXPECT_EQ(raised, c.raised);
    // The flag must still be up after the throwing case, since the built-in is to stop without
    // using up the exception. It must be down in the others.
    EXPECT_EQ(Exception_HandlerFound(), c.taken == Taken::kThrown);
    // The state is global, so a flag left standing would spoil the next case.
    Exception_ResetState();
    // This holds for the deleted font too: its slot stays in the table, and the existence check
    // below is what tells that it went.
    EXPECT_EQ(Font_GetCount(), count) << "no font made";
    if (c.taken == Taken::kFont) {
      EXPECT_FALSE(Font_Exists(font));
    } else {
      EXPECT_EQ(Font_Get(font), before) << "the font stays as it was";
    }
    Font_Delete(font);
    Sprite_Delete(sprite);
  }
}

// A number whose valueOf throws to a handler outside: the font built-ins
// that make, replace or delete a font make, replace and delete none.
void ThrowingFontNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  // A plain number is written even after the flag is set, so the result looks like any other real
  // and the flag is the sign that the read failed.
  RValue_SetReal(result, 1);
}

TEST_F(AssetFamilyTest, AFontNumberWhoseValueOfThrowsMakesOrDeletesNoFont) {
  ScopedSaveArea area;
  ASSERT_NO_FATAL_FAILURE(CopyFontIntoSaveArea());
  const int32_t abc = Sprite_Find("spr_abc");
  ASSERT_GE(abc, 0);
  const RValue made = Call("font_add_sprite", {Num(abc), Num(65), Num(1), Num(0)});
  ASSERT_GE(RValue_RefIndex(&made), 0);
  const CFont* before = Font_Get(RValue_RefIndex(&made));
  const RValue throwing = StructWithValueOf(ThrowingFontNumber);
  // The throwing value is the size in font_add and the last argument in the other rows, so in
  // those the earlier arguments are valid and read before the throw. A built-in that made its font
  // without checking the state afterwards would fail here.
  const struct {
    const char* name;
    std::vector<RValue> args;
  } cases[] = {
      {"font_add", {Str("DejaVuSans.ttf"), throwing, Num(0), Num(0), Num(32), Num(127)}},
      {"font_add_sprite", {Num(abc), Num(65), Num(1), throwing}},
      {"font_add_sprite_ext", {Num(abc), Str("ABC"), Num(1), throwing}},
      {"font_replace_sprite", {made, Num(abc), Num(65), Num(1), throwing}},
      {"font_replace_sprite_ext", {made, Num(abc), Str("ABC"), Num(1), throwing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t count = Font_GetCount();
    const RValue r = Call(c.name, c.args);
    // This also proves that the built-in did read the throwing argument, without which the other
    // checks would mean little.
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    EXPECT_EQ(Font_GetCount(), count) << "no font made";
    EXPECT_EQ(Font_Get(RValue_RefIndex(&made)), before) << "the font stays as it was";
    // Two answers are accepted as "no font": a result that is not a reference, or a reference with
    // a negative index.
    EXPECT_TRUE(r.kind != VALUE_REF || RValue_RefIndex(&r) < 0);
  }
  // font_delete of a thrown number deletes no font (the thrown read gives 0).
  const int32_t fonts = Font_GetCount();
  std::vector<bool> existed;
  // The thrown read gives 0, so font 0 is the one a missing check would delete. Comparing every
  // slot before and after catches that and any other loss.
  for (int32_t i = 0; i < fonts; ++i) existed.push_back(Font_Exists(i));
  EXPECT_EQ(Real("font_delete", {throwing}), 0);
  EXPECT_TRUE(Exception_HandlerFound());
  Exception_ResetState();
  for (int32_t i = 0; i < fonts; ++i) EXPECT_EQ(Font_Exists(i), existed[static_cast<size_t>(i)]) << i;
  Font_Delete(RValue_RefIndex(&made));
}

// font_add of DejaVuSans.ttf (fonts-dejavu-core) copied into the save area,
// where the file name resolves.
TEST_F(AssetFamilyTest, FontFromAFontFile) {
  ScopedSaveArea area;
  ASSERT_NO_FATAL_FAILURE(CopyFontIntoSaveArea());
  // The arguments after the file name are size 16, bold 1, italic 0 and the character range 32 to
  // 127, and the queries below read most of them back.
  const RValue font = Call("font_add", {Str("DejaVuSans.ttf"), Num(16), Num(1), Num(0), Num(32), Num(127)});
  ASSERT_EQ(font.kind, VALUE_REF);
  ASSERT_GE(RValue_RefIndex(&font), 0);
  EXPECT_EQ(Real("font_get_size", {font}), 16);
  EXPECT_EQ(Real("font_get_bold", {font}), 1);
  EXPECT_EQ(Real("font_get_italic", {font}), 0);
  EXPECT_EQ(Real("font_get_last", {font}), 127);
  EXPECT_EQ(Real("font_delete", {font}), 1);
}

// font_add with sizes a script can pass: sizes FreeType cannot be given
// (NaN, infinite, past its 26.6 range) are refused like a size FreeType
// refuses, leaving no font behind.
TEST_F(AssetFamilyTest, FontSizesFreeTypeCannotTake) {
  ScopedSaveArea area;
  ASSERT_NO_FATAL_FAILURE(CopyFontIntoSaveArea());
  struct Case {
    double size;
  } cases[] = {{NAN}, {INFINITY}, {-INFINITY}, {1e300}, {3e38}, {-3e38}, {1.5e17}};
  for (const Case& c : cases) {
    const int32_t count = Font_GetCount();
    // Emptied for each size, or the message of an earlier size would satisfy the search for a
    // later one.
    ConsoleCollected().clear();
    const RValue font = Call("font_add", {Str("DejaVuSans.ttf"), Num(c.size), Num(0), Num(0), Num(32), Num(127)});
    ASSERT_EQ(font.kind, VALUE_REF) << c.size;
    EXPECT_EQ(RValue_RefIndex(&font), -1) << c.size;
    EXPECT_EQ(Font_GetCount(), count) << c.size;
    EXPECT_NE(ConsoleCollected().find("Unable to set font pixel size"), std::string::npos)
        << c.size << ": " << ConsoleCollected();
  }
}

// The tile-set built-ins over a tile set read from the game data.
TEST_F(AssetFamilyTest, TileSetInfoFromTheGameData) {
  // Index 1 is ts_anim, which SetUp appended after the lookup game's own background.
  const RValue info = Call("tileset_get_info", {Num(1)});
  ASSERT_EQ(info.kind, VALUE_OBJECT);
  struct Member {
    const char* name;
    double value;
  } members[] = {{"tile_width", 8}, {"tile_columns", 5}, {"tile_count", 10}, {"frame_count", 3},
                 {"frame_length_ms", 16.666}};
  for (const Member& m : members) {
    const RValue* v = info.pObj->GetMemberSlot(m.name);
    ASSERT_NE(v, nullptr) << m.name;
    EXPECT_DOUBLE_EQ(v->val, m.value) << m.name;
  }
  const RValue* frames = info.pObj->GetMemberSlot("frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(frames->kind, VALUE_OBJECT);
  // The frames struct is keyed by the tile index written as text, and its values are arrays of
  // frame_count entries.
  const RValue* five = frames->pObj->GetMemberSlot("5");
  ASSERT_NE(five, nullptr);
  ASSERT_EQ(five->kind, VALUE_ARRAY);
  ASSERT_EQ(five->pRefArray->length, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(five->pRefArray->pElements[k].val, 5 + k);
  // A tile that does not animate has no member at all: tile 0 with its zeros, tile 4 whose list
  // goes on to 0, and tile 9 with one repeated frame.
  for (const char* quiet : {"0", "4", "9"}) EXPECT_FALSE(frames->pObj->HasMember(quiet)) << quiet;
  EXPECT_EQ(std::string(RefString_Text(Call("tileset_get_name", {Num(1)}).pRefString)), "ts_anim");
  EXPECT_EQ(std::string(RefString_Text(Call("tileset_get_name", {Num(7)}).pRefString)), "<undefined>");
  // An unknown tile set gives the value undefined here, while tileset_get_name gives a string with
  // the text <undefined>.
  EXPECT_EQ(Call("tileset_get_info", {Num(7)}).kind, VALUE_UNDEFINED);
}

struct Point {
  float x, y;
};
// Gives an empty list for a path that does not exist, so the caller fails on the size check and
// does not read through a null pointer.
std::vector<Point> PointsOf(int32_t path) {
  std::vector<Point> out;
  const CPath* p = Path_Get(path);
  for (int32_t i = 0; p != nullptr && i < p->GetPointCount(); ++i) {
    out.push_back({p->GetControlPoint(i)->x, p->GetControlPoint(i)->y});
  }
  return out;
}

// The slope rows run on one path and build on each other, so their order matters and each expected
// list starts from the one before. In the rescale row, point (10, 0) lies (5, -2) from the centre
// (5, 2); scaled by 2 and 0.5 that is (10, -1), which gives (15, 1).
TEST_F(AssetFamilyTest, PathTransforms) {
  const int32_t line = Path_FindByName("pth_2");
  const int32_t slope = Path_FindByName("pth_3");
  ASSERT_GE(line, 0);
  ASSERT_GE(slope, 0);
  struct Case {
    const char* builtin;
    int32_t path;
    std::vector<RValue> extra;
    std::vector<Point> expected;
  } cases[] = {
      {"path_rotate", line, {Num(90)}, {{5, 5}, {5, -5}}},
      {"path_mirror", slope, {}, {{10, 0}, {0, 4}}},
      // The mirrored points, about their centre (5, 2).
      {"path_rescale", slope, {Num(2), Num(0.5)}, {{15, 1}, {-5, 3}}},
      {"path_flip", slope, {}, {{15, 3}, {-5, 1}}},
      {"path_shift", slope, {Num(1), Num(-1)}, {{16, 2}, {-4, 0}}},
      {"path_reverse", slope, {}, {{-4, 0}, {16, 2}}},
  };
  for (Case& c : cases) {
    std::vector<RValue> args = {Ref(kPathTag, c.path)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Call(c.builtin, args);
    const std::vector<Point> got = PointsOf(c.path);
    // Must be fatal, because the loop below indexes the expected points by the size of the list it
    // got.
    ASSERT_EQ(got.size(), c.expected.size()) << c.builtin;
    for (size_t i = 0; i < got.size(); ++i) {
      // The rotation goes through floating-point sine and cosine, so the points are compared with
      // a tolerance.
      EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-4) << c.builtin << " point " << i;
      EXPECT_NEAR(got[i].y, c.expected[i].y, 1e-4) << c.builtin << " point " << i;
    }
  }
}

TEST_F(AssetFamilyTest, PathTableAndPoints) {
  const int32_t added = static_cast<int32_t>(Real("path_add"));
  // The new path goes to the end of the table. The next checks pin its defaults with no points:
  // closed, precision 4, length 0, position 0 and speed 100.
  EXPECT_EQ(added, Path_GetCount() - 1);
  EXPECT_EQ(Real("path_get_closed", {Num(added)}), 1);
  EXPECT_EQ(Real("path_get_precision", {Num(added)}), 4);
  EXPECT_EQ(Real("path_get_length", {Num(added)}), 0);
  EXPECT_EQ(Real("path_get_x", {Num(added), Num(0.5)}), 0);
  EXPECT_EQ(Real("path_get_speed", {Num(added), Num(0.5)}), 100);
  for (int i = 0; i < 3; ++i) Call("path_add_point", {Num(added), Num(i * 10), Num(0), Num(50)});
  EXPECT_EQ(Real("path_get_number", {Num(added)}), 3);
  EXPECT_EQ(Real("path_get_point_x", {Num(added), Num(99)}), 0) << "the default point";
  // The default point has speed 1, unlike the 100 that path_get_speed gave for the empty path.
  EXPECT_EQ(Real("path_get_point_speed", {Num(added), Num(99)}), 1);
  EXPECT_EQ(Real("path_get_point_x", {Num(added), Num(2)}), 20);
  // Index 9 lies past the 3 points. The call is ignored and does not append.
  Call("path_insert_point", {Num(added), Num(9), Num(1), Num(1), Num(1)});
  EXPECT_EQ(Real("path_get_number", {Num(added)}), 3) << "an index past the count inserts nothing";
  Call("path_set_kind", {Num(added), Num(2)});
  // Kind 2 is not kept as given: the path reads back as kind 0.
  EXPECT_EQ(Real("path_get_kind", {Num(added)}), 0);
  // The precision is held to the range 0 to 8, so 12 is stored as 8 and the -3 below as 0.
  Call("path_set_precision", {Num(added), Num(12)});
  EXPECT_EQ(Real("path_get_precision", {Num(added)}), 8);
  Call("path_set_precision", {Num(added), Num(-3)});
  EXPECT_EQ(Real("path_get_precision", {Num(added)}), 0);
  // A find result of 0 means the text begins with this message, and whatever follows it is left
  // open.
  EXPECT_EQ(Raised("path_assign", {Num(added), Num(added)}).find("ERROR: Can not assign a path to itself!"), 0u);
  const int32_t copy = static_cast<int32_t>(Real("path_duplicate", {Num(added)}));
  EXPECT_EQ(Real("path_get_number", {Num(copy)}), 3);
  // Appending joins the 3 points of the source to the 3 of the copy. The source must still exist
  // here, as the same call is refused once it is deleted.
  Call("path_append", {Num(copy), Num(added)});
  EXPECT_EQ(Real("path_get_number", {Num(copy)}), 6);
  EXPECT_EQ(Real("path_delete", {Num(added)}), 1);
  EXPECT_EQ(Raised("path_duplicate", {Num(added)}), "Trying to duplicate non-existing path.");
  EXPECT_EQ(Raised("path_append", {Num(copy), Num(added)}), "Appending a non-existing path.");
  EXPECT_EQ(Raised("path_delete", {Num(added)}), "Trying to delete non-existing path.");
  EXPECT_EQ(Real("path_exists", {Num(added)}), 0);
  // The index is that of a live path, but the sprite tag makes the answer a quiet 0.
  EXPECT_EQ(Real("path_exists", {Ref(kSpriteTag, copy)}), 0);
  EXPECT_EQ(std::string(RefString_Text(Call("path_get_name", {Num(copy)}).pRefString)),
            "__newpath" + std::to_string(copy));
  Call("path_clear_points", {Num(copy)});
  EXPECT_EQ(Real("path_get_number", {Num(copy)}), 0);
}

// What a number argument's valueOf does while a path built-in runs, and the
// number it gives.
std::function<void()> g_pathNumberAction;
double g_pathNumber = 0.0;

void PathActingNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The action runs before the number is given, so the built-in gets a valid number at a moment
  // when the path may already be gone.
  if (g_pathNumberAction) g_pathNumberAction();
  RValue_SetReal(result, g_pathNumber);
}

// A path's settings and control points, to tell whether a call changed it.
std::vector<float> PathState(int32_t index) {
  const CPath* p = Path_Get(index);
  // A missing path gives an empty state, which differs from that of any existing path, as those
  // have at least the four settings.
  if (p == nullptr) return {};
  std::vector<float> state = {static_cast<float>(p->GetKind()), p->GetClosed() ? 1.0f : 0.0f,
                              static_cast<float>(p->GetPrecision()), p->GetLength()};
  for (int32_t i = 0; i < p->GetPointCount(); ++i) {
    const PathControlPoint* point = p->GetControlPoint(i);
    state.insert(state.end(), {point->x, point->y, point->speed});
  }
  return state;
}

// A number argument's valueOf deletes the path or throws to a handler
// outside: the query answers its fallback and the edit stops, neither
// reading nor changing the freed path; one that does neither answers or
// edits as its number says.
TEST_F(AssetFamilyTest, PathCallsWhoseNumbersDeleteThePathOrThrow) {
  // A one-point path for the path_append row. It stays outside the loops because no case deletes
  // it.
  const int32_t source = static_cast<int32_t>(Real("path_add"));
  Call("path_add_point", {Num(source), Num(1), Num(2), Num(100)});
  struct Case {
    const char* builtin;
    std::vector<double> args;  // after the path; the struct's number at `struct_at`
    size_t struct_at;
    bool query;  // else an edit
  };
  // The numbers are picked so that the plain run can be told from a stopped one: the queries do
  // not truly answer -1, which is read as the fallback, and the edits do change the path, such as
  // precision 2 against the default 4.
  const Case cases[] = {
      {"path_get_point_x", {1}, 0, true},
      {"path_get_point_y", {2}, 0, true},
      {"path_get_point_speed", {1}, 0, true},
      {"path_get_x", {0.5}, 0, true},
      {"path_get_y", {0.75}, 0, true},
      {"path_get_speed", {0.5}, 0, true},
      {"path_set_kind", {1}, 0, false},
      {"path_set_precision", {2}, 0, false},
      {"path_add_point", {5, 6, 70}, 1, false},
      {"path_insert_point", {1, 5, 6, 70}, 3, false},
      {"path_change_point", {0, 5, 6, 70}, 0, false},
      {"path_delete_point", {1}, 0, false},
      {"path_rotate", {90}, 0, false},
      {"path_rescale", {2, 3}, 1, false},
      {"path_shift", {3, 4}, 0, false},
      {"path_append", {static_cast<double>(source)}, 0, false},
  };
  enum class Action { kNone, kDelete, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
      SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(static_cast<int>(action)));
      // Made anew for every action, since one action deletes it and the edits change it. The
      // points are (0, 0), (10, 0) and (20, 5) with speeds 50, 60 and 70.
      const int32_t path = static_cast<int32_t>(Real("path_add"));
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 0}, std::pair{20, 5}}) {
        Call("path_add_point", {Num(path), Num(x), Num(y), Num(50 + x)});
      }
      const std::vector<float> before = PathState(path);
      std::vector<RValue> args = {Num(path)};
      for (double a : c.args) args.push_back(Num(a));
      g_pathNumber = c.args[c.struct_at];
      // struct_at counts from the first argument after the path, hence the + 1. For
      // path_insert_point it is 3, so the struct takes place 4, the last one.
      args[c.struct_at + 1] = StructWithValueOf(PathActingNumber);
      if (action == Action::kDelete) {
        // Deletes through the script built-in while the outer call is still reading its arguments,
        // the way a valueOf written in script would.
        g_pathNumberAction = [this, path] { Call("path_delete", {Num(path)}); };
      } else if (action == Action::kThrow) {
        g_pathNumberAction = [] { vm::g_exception_state.handler_found = true; };
      }
      const RValue result = Call(c.builtin, args);
      // The action and the exception state are both cleared before the checks, so the cleanup
      // calls below run as ordinary ones.
      g_pathNumberAction = nullptr;
      Exception_ResetState();
      if (c.query) {
        const bool answered = RValue_GetKind(&result) == VALUE_REAL && result.val != -1.0;
        EXPECT_EQ(answered, action == Action::kNone);
      }
      if (action == Action::kDelete) {
        EXPECT_FALSE(Path_Exists(path));
        // The path is already gone, and another path_delete would raise an error.
        continue;
      }
      // The state may differ in one case alone, an edit whose number did nothing else. A query, or
      // an edit stopped by a throw, must leave it equal.
      EXPECT_EQ(PathState(path) != before, action == Action::kNone && !c.query);
      Call("path_delete", {Num(path)});
    }
  }
  Call("path_delete", {Num(source)});
}

}  // namespace
