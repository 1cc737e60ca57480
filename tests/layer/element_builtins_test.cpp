// The element built-ins' shared course (count messages, first values,
// registration) and the background, sprite and layer-activation built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "value/builtin_registrars.h"
#include "engine/builtin_registration.h"
#include "layer/element_builtin_fixture.h"
#include "layer/layer_builtins.h"
#include "support/struct_values.h"
#include "value/builtin_table.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "vm/variable_names.h"

namespace layer_test {
namespace {

// Calls the layer element built-ins' handlers directly on a test room and checks results, error
// text and the room's layer state. One table of handler rows drives both the wrong-count test and
// the registration test; the other tests make layers and elements, change them through setters or
// destroys, and read them back through getters. Call clears the console and error text on entry,
// so a check on either must come before the next Call or Num. The struct-argument tests set
// g_valueOfAction, which fires while the handler under test is still running, and they clear it
// before their own checks.
struct ElementRow {
  const char* name;
  ElementHandler handler;
  int32_t count;      // the count the handler wants
  double firstValue;  // the result a count error leaves
};

// Pastes the F_ prefix onto the handler, so ROW("draw_tile", DrawTile, 5, -1) becomes
// {"draw_tile", F_DrawTile, 5, -1}. The script name and the handler are typed separately; the
// registrar test is what catches a row that pairs the wrong two.
#define ROW(n, f, c, v) {n, F_##f, c, v}
// Each count here is at least 1, which the wrong-count test relies on when it goes one below. The
// last column is the result after a count error, not the default for a missing element:
// layer_background_get_xscale leaves -1 here but gives 1 for an unknown id.
const ElementRow kElementRows[] = {
    ROW("layer_background_get_id", LayerBackgroundGetId, 1, -1),
    ROW("layer_background_exists", LayerBackgroundExists, 2, 0),
    ROW("layer_background_create", LayerBackgroundCreate, 2, -1),
    ROW("layer_background_destroy", LayerBackgroundDestroy, 1, -1),
    ROW("layer_background_visible", LayerBackgroundVisible, 2, -1),
    ROW("layer_background_htiled", LayerBackgroundHTiled, 2, -1),
    ROW("layer_background_vtiled", LayerBackgroundVTiled, 2, -1),
    ROW("layer_background_xscale", LayerBackgroundXScale, 2, -1),
    ROW("layer_background_yscale", LayerBackgroundYScale, 2, -1),
    ROW("layer_background_stretch", LayerBackgroundStretch, 2, -1),
    ROW("layer_background_blend", LayerBackgroundBlend, 2, -1),
    ROW("layer_background_alpha", LayerBackgroundAlpha, 2, -1),
    ROW("layer_background_index", LayerBackgroundIndex, 2, -1),
    ROW("layer_background_speed", LayerBackgroundSpeed, 2, -1),
    ROW("layer_background_sprite", LayerBackgroundSprite, 2, -1),
    ROW("layer_background_get_visible", LayerBackgroundGetVisible, 1, -1),
    ROW("layer_background_get_sprite", LayerBackgroundGetSprite, 1, -1),
    ROW("layer_background_get_htiled", LayerBackgroundGetHTiled, 1, -1),
    ROW("layer_background_get_vtiled", LayerBackgroundGetVTiled, 1, -1),
    ROW("layer_background_get_xscale", LayerBackgroundGetXScale, 1, -1),
    ROW("layer_background_get_yscale", LayerBackgroundGetYScale, 1, -1),
    ROW("layer_background_get_stretch", LayerBackgroundGetStretch, 1, -1),
    ROW("layer_background_get_blend", LayerBackgroundGetBlend, 1, -1),
    ROW("layer_background_get_alpha", LayerBackgroundGetAlpha, 1, -1),
    ROW("layer_background_get_index", LayerBackgroundGetIndex, 1, -1),
    ROW("layer_background_get_speed", LayerBackgroundGetSpeed, 1, -1),
    ROW("layer_sprite_get_id", LayerSpriteGetId, 2, -1),
    ROW("layer_sprite_exists", LayerSpriteExists, 2, 0),
    ROW("layer_sprite_create", LayerSpriteCreate, 4, -1),
    ROW("layer_sprite_destroy", LayerSpriteDestroy, 1, -1),
    ROW("layer_sprite_change", LayerSpriteChange, 2, -1),
    ROW("layer_sprite_index", LayerSpriteIndex, 2, 0),
    ROW("layer_sprite_speed", LayerSpriteSpeed, 2, -1),
    ROW("layer_sprite_xscale", LayerSpriteXScale, 2, -1),
    ROW("layer_sprite_yscale", LayerSpriteYScale, 2, -1),
    ROW("layer_sprite_angle", LayerSpriteAngle, 2, -1),
    ROW("layer_sprite_blend", LayerSpriteBlend, 2, -1),
    ROW("layer_sprite_alpha", LayerSpriteAlpha, 2, -1),
    ROW("layer_sprite_x", LayerSpriteX, 2, -1),
    ROW("layer_sprite_y", LayerSpriteY, 2, -1),
    ROW("layer_sprite_get_sprite", LayerSpriteGetSprite, 1, -1),
    ROW("layer_sprite_get_index", LayerSpriteGetIndex, 1, -1),
    ROW("layer_sprite_get_speed", LayerSpriteGetSpeed, 1, -1),
    ROW("layer_sprite_get_xscale", LayerSpriteGetXScale, 1, -1),
    ROW("layer_sprite_get_yscale", LayerSpriteGetYScale, 1, -1),
    ROW("layer_sprite_get_angle", LayerSpriteGetAngle, 1, -1),
    ROW("layer_sprite_get_blend", LayerSpriteGetBlend, 1, -1),
    ROW("layer_sprite_get_alpha", LayerSpriteGetAlpha, 1, -1),
    ROW("layer_sprite_get_x", LayerSpriteGetX, 1, -1),
    ROW("layer_sprite_get_y", LayerSpriteGetY, 1, -1),
    ROW("instance_activate_layer", InstanceActivateLayer, 1, 0),
    ROW("instance_deactivate_layer", InstanceDeactivateLayer, 1, 0),
    ROW("layer_tilemap_get_id", LayerTilemapGetId, 1, -1),
    ROW("layer_tilemap_exists", LayerTilemapExists, 2, 0),
    ROW("layer_tilemap_create", LayerTilemapCreate, 6, -1),
    ROW("layer_tilemap_destroy", LayerTilemapDestroy, 1, -1),
    ROW("tilemap_tileset", TilemapTileset, 2, -1),
    ROW("tilemap_x", TilemapX, 2, -1),
    ROW("tilemap_y", TilemapY, 2, -1),
    ROW("tilemap_set", TilemapSet, 4, 0),
    ROW("tilemap_set_at_pixel", TilemapSetAtPixel, 4, 0),
    ROW("tilemap_get_tileset", TilemapGetTileset, 1, -1),
    ROW("tilemap_get_tile_width", TilemapGetTileWidth, 1, -1),
    ROW("tilemap_get_tile_height", TilemapGetTileHeight, 1, -1),
    ROW("tilemap_get_width", TilemapGetWidth, 1, -1),
    ROW("tilemap_get_height", TilemapGetHeight, 1, -1),
    ROW("tilemap_set_width", TilemapSetWidth, 2, -1),
    ROW("tilemap_set_height", TilemapSetHeight, 2, -1),
    ROW("tilemap_get_x", TilemapGetX, 1, -1),
    ROW("tilemap_get_y", TilemapGetY, 1, -1),
    ROW("tilemap_get", TilemapGet, 3, -1),
    ROW("tilemap_get_at_pixel", TilemapGetAtPixel, 3, -1),
    ROW("tilemap_get_cell_x_at_pixel", TilemapGetCellXAtPixel, 3, -1),
    ROW("tilemap_get_cell_y_at_pixel", TilemapGetCellYAtPixel, 3, -1),
    ROW("tilemap_clear", TilemapClear, 2, -1),
    ROW("draw_tilemap", DrawTilemap, 3, -1),
    ROW("draw_tile", DrawTile, 5, -1),
    ROW("tilemap_set_global_mask", TilemapSetGlobalMask, 1, -1),
    ROW("tilemap_set_mask", TilemapSetMask, 2, -1),
    ROW("tilemap_get_mask", TilemapGetMask, 1, -1),
    ROW("tilemap_get_frame", TilemapGetFrame, 1, -1),
    ROW("tile_set_empty", TileSetEmpty, 1, -1),
    ROW("tile_set_index", TileSetIndex, 2, -1),
    ROW("tile_set_flip", TileSetFlip, 2, -1),
    ROW("tile_set_mirror", TileSetMirror, 2, -1),
    ROW("tile_set_rotate", TileSetRotate, 2, -1),
    ROW("tile_get_empty", TileGetEmpty, 1, -1),
    ROW("tile_get_index", TileGetIndex, 1, -1),
    ROW("tile_get_flip", TileGetFlip, 1, -1),
    ROW("tile_get_mirror", TileGetMirror, 1, -1),
    ROW("tile_get_rotate", TileGetRotate, 1, -1),
    ROW("layer_instance_get_instance", LayerInstanceGetInstance, 1, -1),
    ROW("layer_sequence_create", LayerSequenceCreate, 4, -1),
    ROW("layer_sequence_destroy", LayerSequenceDestroy, 1, -1),
    ROW("layer_sequence_exists", LayerSequenceExists, 2, 0),
    ROW("layer_sequence_x", LayerSequenceX, 2, -1),
    ROW("layer_sequence_y", LayerSequenceY, 2, -1),
    ROW("layer_sequence_angle", LayerSequenceAngle, 2, -1),
    ROW("layer_sequence_xscale", LayerSequenceXScale, 2, -1),
    ROW("layer_sequence_yscale", LayerSequenceYScale, 2, -1),
    ROW("layer_sequence_headpos", LayerSequenceHeadPos, 2, -1),
    ROW("layer_sequence_headdir", LayerSequenceHeadDir, 2, -1),
    ROW("layer_sequence_pause", LayerSequencePause, 1, -1),
    ROW("layer_sequence_play", LayerSequencePlay, 1, -1),
    ROW("layer_sequence_speedscale", LayerSequenceSpeedScale, 2, -1),
    ROW("layer_sequence_get_x", LayerSequenceGetX, 1, -1),
    ROW("layer_sequence_get_y", LayerSequenceGetY, 1, -1),
    ROW("layer_sequence_get_angle", LayerSequenceGetAngle, 1, -1),
    ROW("layer_sequence_get_xscale", LayerSequenceGetXScale, 1, -1),
    ROW("layer_sequence_get_yscale", LayerSequenceGetYScale, 1, -1),
    ROW("layer_sequence_get_headpos", LayerSequenceGetHeadPos, 1, -1),
    ROW("layer_sequence_get_headdir", LayerSequenceGetHeadDir, 1, 1),
    ROW("layer_sequence_get_sequence", LayerSequenceGetSequence, 1, -1),
    ROW("layer_sequence_get_instance", LayerSequenceGetInstance, 1, -1),
    ROW("layer_sequence_is_paused", LayerSequenceIsPaused, 1, -1),
    ROW("layer_sequence_is_finished", LayerSequenceIsFinished, 1, -1),
    ROW("layer_sequence_get_speedscale", LayerSequenceGetSpeedScale, 1, -1),
    ROW("layer_sequence_get_length", LayerSequenceGetLength, 1, -1),
    ROW("sequence_instance_exists", SequenceInstanceExists, 1, 0),
};
#undef ROW

// A result as a number: bools and refs as the number they carry.
double AsNumber(const RValue& r) {
  // Lets one number column in the table cover reals, bools and refs: a -1 handed back as a ref
  // compares equal to a real -1. The price is that the kind of the result is not checked.
  switch (RValue_GetKind(r)) {
    case VALUE_BOOL: return r.val != 0.0 ? 1.0 : 0.0;
    case VALUE_REF: return RValue_RefIndex(&r);
    default: return r.val;
  }
}

using ElementCourseTest = ElementBuiltinTest;

// One count too few and one too many: the count error names the built-in,
// the result keeps its first value, and the handler reads none of the
// arguments it was given when the count is wrong (the sanitizer sees a read
// past the short array).
TEST_F(ElementCourseTest, EveryWrongCountRaisesItsMessageAndKeepsTheFirstValue) {
  // The arguments below are all 1, so this layer gives them something real to name. A handler that
  // went on after its count error could then make an element, and the map check at the end of the
  // loop would show it.
  NamedLayer(1, 0, "Back");
  for (const ElementRow& row : kElementRows) {
    // A row with count 1 is called with 0 and then 2 arguments. With none, Call passes a null
    // argument pointer, so a handler that reads an argument before checking the count would fail
    // here.
    for (int32_t argc : {row.count - 1, row.count + 1}) {
      std::vector<RValue> args;
      for (int32_t i = 0; i < argc; ++i) args.push_back(N(1));
      RValue r = Call(row.handler, std::move(args));
      std::string want = std::string(row.name) + "() - wrong number of arguments";
      // The message is looked for as a substring, so a trailing line break goes unnoticed for the
      // other rows. For tilemap_set the break is part of what is wanted.
      if (std::strcmp(row.name, "tilemap_set") == 0) want += "\n";
      EXPECT_NE(ErrorText().find(want), std::string::npos) << row.name << " argc " << argc << ": " << ErrorText();
      // Call hands in an undefined result, and the handler is expected to put its first value
      // there before it raises the count error.
      EXPECT_EQ(AsNumber(r), row.firstValue) << row.name << " argc " << argc;
      EXPECT_EQ(Room_Layers(&room_)->elementMap.Count(), 0) << row.name << " made an element";
    }
  }
}

// This getter has no row in the table because it raises no count error: three needless arguments
// still give the mask.
TEST_F(ElementCourseTest, TheGlobalMaskGetterChecksNoCount) {
  Layer_SetTilemapGlobalMask(0x12345u);
  RValue r = Call(F_TilemapGetGlobalMask, {N(1), N(2), N(3)});
  // A double holds every 32-bit value exactly, so the mask can be compared without a tolerance.
  EXPECT_EQ(r.val, double(0x12345u));
  EXPECT_EQ(ErrorText(), "");
}

TEST_F(ElementCourseTest, EachRowOfTheRegistrarCarriesItsHandler) {
  // Starts from a reset so that the rows come from Layer_InitFunctions; the last-row check below
  // compares against the size of the whole table.
  BuiltinRegistration_Reset();
  Layer_InitFunctions();
  for (const ElementRow& row : kElementRows) {
    const BuiltinFunction* f = BuiltinFunction_Record(BuiltinFunction_Find(row.name));
    // Must be an ASSERT, as the record is dereferenced on the next lines.
    ASSERT_NE(f, nullptr) << row.name;
    EXPECT_EQ(f->handler, row.handler) << row.name;
    // The registered count and the count the handler itself checks are two separate numbers. The
    // same row feeds both this test and the wrong-count test, so they cannot drift apart
    // unnoticed.
    EXPECT_EQ(f->argCount, row.count) << row.name;
  }
  // This name cannot be a row of the table: the handler is not told which name it was called by,
  // and its count message says layer_background_sprite, so the wrong-count test would fail for it.
  const BuiltinFunction* change = BuiltinFunction_Record(BuiltinFunction_Find("layer_background_change"));
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->handler, F_LayerBackgroundSprite) << "one handler serves both names";
  // The rows keep their order: the first element row follows the forced
  // depth query, the last is the sequence query.
  EXPECT_EQ(BuiltinFunction_Find("layer_background_get_id"), BuiltinFunction_Find("layer_get_forced_depth") + 1);
  // Indices start at 0, so the last row is the count minus one. Registering another layer built-in
  // after the sequence query breaks this check.
  EXPECT_EQ(BuiltinFunction_Find("sequence_instance_exists"), BuiltinFunction_Count() - 1);
  BuiltinRegistration_Reset();
}

// ---- Defaults -------------------------------------------------------------------------

struct DefaultCase {
  ElementHandler handler;
  // The result when the count is right but the element cannot be used. It is the neutral value of
  // the field, such as 1 for a scale, 0 for an offset and -1 for a sprite.
  double fallback;
};

TEST_F(ElementCourseTest, GettersGiveTheirDefaultForMissingAndMistypedElements) {
  const DefaultCase cases[] = {
      {F_LayerBackgroundGetVisible, 1}, {F_LayerBackgroundGetSprite, -1}, {F_LayerBackgroundGetHTiled, 0},
      {F_LayerBackgroundGetVTiled, 0},  {F_LayerBackgroundGetXScale, 1},  {F_LayerBackgroundGetYScale, 1},
      {F_LayerBackgroundGetStretch, 0}, {F_LayerBackgroundGetBlend, 0},   {F_LayerBackgroundGetAlpha, 0},
      {F_LayerBackgroundGetIndex, -1},  {F_LayerBackgroundGetSpeed, 0},   {F_LayerSpriteGetSprite, -1},
      {F_LayerSpriteGetIndex, -1},      {F_LayerSpriteGetSpeed, 0},       {F_LayerSpriteGetXScale, 1},
      {F_LayerSpriteGetYScale, 1},      {F_LayerSpriteGetAngle, 0},       {F_LayerSpriteGetBlend, 0},
      {F_LayerSpriteGetAlpha, 0},       {F_LayerSpriteGetX, 0},           {F_LayerSpriteGetY, 0},
  };
  CLayer* layer = NamedLayer(1, 0, "Back");
  // A tilemap: of another type for every getter above.
  CLayerTilemapElement* map = Layer_NewTilemapElement();
  const int32_t other_type = Layer_AddNewElement(&room_, layer, map, false);
  for (const DefaultCase& c : cases) {
    // 999 has to stay an id that no element holds; the tilemap is the one element this test makes.
    EXPECT_EQ(Num(c.handler, {N(999)}), c.fallback) << "missing id";
    EXPECT_EQ(Num(c.handler, {N(other_type)}), c.fallback) << "another type";
    // Console holds the text of the latest call, so this covers the lookup that found a tilemap: a
    // wrong type is answered with the default and without a message.
    EXPECT_EQ(Console(), "");
  }
  // Has to come after the loop above, which needs the room to find the tilemap in. The id is the
  // same one as before, so the missing room is the only difference.
  Run_Room = nullptr;
  for (const DefaultCase& c : cases) EXPECT_EQ(Num(c.handler, {N(other_type)}), c.fallback) << "no room";
}

// ---- Background elements ---------------------------------------------------------------

using BackgroundBuiltinTest = ElementBuiltinTest;

TEST_F(BackgroundBuiltinTest, CreateGivesTheDescriptionItsDefaultsAndSettersRoundTrip) {
  NamedLayer(7, 0, "Sky");
  // Names the layer by text in another case than it was made with, so the create also covers the
  // lookup by name.
  const double id = Num(F_LayerBackgroundCreate, {Str("sky"), N(3)});
  // A failed create gives -1, and the getters would then answer with their defaults, some of which
  // equal the values expected below.
  ASSERT_GE(id, 0);
  EXPECT_EQ(Num(F_LayerBackgroundExists, {N(7), N(id)}), 1);
  EXPECT_EQ(Num(F_LayerBackgroundGetSprite, {N(id)}), 3);
  EXPECT_EQ(Num(F_LayerBackgroundGetVisible, {N(id)}), 1);
  // The blend is read back as an unsigned 32-bit number: all bits set is 4294967295, not -1.
  EXPECT_EQ(Num(F_LayerBackgroundGetBlend, {N(id)}), 4294967295.0);
  EXPECT_EQ(Num(F_LayerBackgroundGetAlpha, {N(id)}), 1);
  EXPECT_EQ(Num(F_LayerBackgroundGetSpeed, {N(id)}), 1);
  EXPECT_EQ(Num(F_LayerBackgroundGetIndex, {N(id)}), 0);
  EXPECT_TRUE(Room_Layers(&room_)->lastElement->m_active) << "current room: activated";

  Call(F_LayerBackgroundHTiled, {N(id), N(1)});
  Call(F_LayerBackgroundStretch, {N(id), N(1)});
  Call(F_LayerBackgroundXScale, {N(id), N(2.5)});
  // -1 wraps to 4294967295 when stored as 32 bits without a sign. That equals the default, so what
  // this shows is that a negative blend neither fails nor is clamped to 0.
  Call(F_LayerBackgroundBlend, {N(id), N(-1)});
  EXPECT_EQ(Num(F_LayerBackgroundGetHTiled, {N(id)}), 1);
  // The vertical flag was not set; a setter that wrote both tiling flags would show here.
  EXPECT_EQ(Num(F_LayerBackgroundGetVTiled, {N(id)}), 0);
  EXPECT_EQ(Num(F_LayerBackgroundGetStretch, {N(id)}), 1);
  EXPECT_EQ(Num(F_LayerBackgroundGetXScale, {N(id)}), 2.5);
  EXPECT_EQ(Num(F_LayerBackgroundGetBlend, {N(id)}), 4294967295.0);
  // The index must be moved off 0 before the sprite is changed, or a sprite change that reset it
  // to 0 would look the same as one that kept it.
  Call(F_LayerBackgroundIndex, {N(id), N(0.5)});
  Call(F_LayerBackgroundSprite, {N(id), N(4)});
  EXPECT_EQ(Num(F_LayerBackgroundGetIndex, {N(id)}), 0.5) << "the image index stays";
}

TEST_F(BackgroundBuiltinTest, TheImageIndexWrapsByTheSpritesFrameCount) {
  CSprite& sprite = *TestSprite_At(2);
  // The wrap below depends on this count: an index is brought into the range from 0 up to, but not
  // including, 4.
  sprite.frameCount = 4;
  TestSprite_FullBox(&sprite);
  NamedLayer(1, 0, "Sky");
  const double id = Num(F_LayerBackgroundCreate, {N(1), N(2)});
  const struct {
    // With 4 frames, 9 loses 4 twice and becomes 1, and -1 gains 4 and becomes 3. 4 is already out
    // of range and becomes 0, while 3.5 is inside and stays. -4.5 gains 4 twice and becomes 3.5,
    // so the fraction survives the wrap.
    double value, stored;
  } cases[] = {{9, 1}, {-1, 3}, {3.5, 3.5}, {4, 0}, {-4.5, 3.5}};
  for (const auto& c : cases) {
    Call(F_LayerBackgroundIndex, {N(id), N(c.value)});
    // Compared with float tolerance, since the wrap is arithmetic on fractions.
    EXPECT_FLOAT_EQ(Num(F_LayerBackgroundGetIndex, {N(id)}), c.stored) << c.value;
  }
  Call(F_LayerBackgroundSprite, {N(id), N(9)});  // no such sprite: not wrapped
  // The same 9 that became 1 above now stays 9, because there is no frame count to wrap by.
  Call(F_LayerBackgroundIndex, {N(id), N(9)});
  EXPECT_EQ(Num(F_LayerBackgroundGetIndex, {N(id)}), 9);
}

class ElementValueOfTest : public ValueOfFixture<ElementBuiltinTest> {
 protected:
  // 2.0 is what the struct's valueOf gives unless a test overwrites g_valueOfNumber after SetUp.
  // It differs from the unchanged values in the setter test, so a store that should not have
  // happened is visible.
  ElementValueOfTest() : ValueOfFixture(2.0) {}
};

// A setter whose value is a struct: its valueOf destroys the element (and
// its description) or throws to a handler outside. The setter then stores
// nothing, where it wrote into the freed description or went on.
TEST_F(ElementValueOfTest, AValueWhoseValueOfTakesTheElementAwayIsNotStored) {
  // This layer is reused by every pass. It is not a dynamic one, so it stays in the room when a
  // pass destroys the last element on it.
  NamedLayer(1, 0, "Sky");
  const struct {
    const char* what;
    ElementHandler setter;
    ElementHandler getter;
    // What the getter gives right after the create, and so what it must still give when the
    // valueOf threw.
    double unchanged;
  } cases[] = {
      {"xscale", F_LayerBackgroundXScale, F_LayerBackgroundGetXScale, 1},
      {"yscale", F_LayerBackgroundYScale, F_LayerBackgroundGetYScale, 1},
      {"blend", F_LayerBackgroundBlend, F_LayerBackgroundGetBlend, 4294967295.0},
      {"alpha", F_LayerBackgroundAlpha, F_LayerBackgroundGetAlpha, 1},
      {"speed", F_LayerBackgroundSpeed, F_LayerBackgroundGetSpeed, 1},
      {"sprite", F_LayerBackgroundSprite, F_LayerBackgroundGetSprite, 0},
      {"index", F_LayerBackgroundIndex, F_LayerBackgroundGetIndex, 0},
  };
  for (const auto& c : cases) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (thrown ? " thrown" : " destroyed"));
      // A new element for each pass, since the previous one has been destroyed in either branch.
      const double id = Num(F_LayerBackgroundCreate, {N(1), N(0)});
      ASSERT_GE(id, 0);
      int32_t fired = 0;
      // The destroy runs as a Call nested inside the setter's own Call, after the setter was given
      // a valid id. The action does its work on the first run only, so a second conversion of the
      // value would raise the count without destroying twice.
      g_valueOfAction = ThrowOrDestroyOnce(thrown, [&] { Call(F_LayerBackgroundDestroy, {N(id)}); }, &fired);
      Call(c.setter, {N(id), StructWithValueOf(ActingValueOf)});
      // The action holds references to `id` and `fired`, which end with this pass, so it must be
      // gone before they are.
      g_valueOfAction = nullptr;
      // Shows that the action really ran and that the setter converted its value once. With 0
      // runs, the checks below would say nothing about this case.
      EXPECT_EQ(fired, 1);
      if (thrown) {
        EXPECT_TRUE(Exception_HandlerFound());
        // The flag set by the action is cleared before further built-ins are called, so the throw
        // does not carry over into the getter or the next pass.
        Exception_ResetState();
        EXPECT_EQ(Num(c.getter, {N(id)}), c.unchanged);
        // The throw left the element in place. It is removed here so that both branches reach the
        // check below with the element gone.
        Call(F_LayerBackgroundDestroy, {N(id)});
      }
      EXPECT_EQ(Num(F_LayerBackgroundExists, {N(1), N(id)}), 0);
    }
  }
  // A plain struct value is still read and stored.
  const double id = Num(F_LayerBackgroundCreate, {N(1), N(0)});
  // No action is set at this point, so the valueOf just gives its number.
  Call(F_LayerBackgroundXScale, {N(id), StructWithValueOf(ActingValueOf)});
  EXPECT_EQ(Num(F_LayerBackgroundGetXScale, {N(id)}), 2);
}

// A create built-in whose number argument is a struct: its valueOf destroys
// the layer the call found, or throws to a handler outside. The call then
// makes nothing, where it put the new element on the freed layer record.
TEST_F(ElementValueOfTest, ACreateWhoseNumberTakesTheLayerAwayMakesNothing) {
  const struct {
    const char* what;
    ElementHandler create;
    // The full count the handler wants; with another one the call would stop at the count error
    // and not reach the struct.
    int32_t argc;
    // Counted from 0, where argument 0 is the layer. For layer_tile_create, 6 means the seventh of
    // eight arguments.
    int32_t struct_arg;
    const char* gone;  // what the call reports when the layer went
  } cases[] = {
      {"layer_background_create", F_LayerBackgroundCreate, 2, 1,
       "layer_background_create() - could not find specified layer in current room"},
      {"layer_sprite_create", F_LayerSpriteCreate, 4, 2,
       "layer_sprite_create() - could not find specified layer in current room"},
      {"layer_tile_create", F_LayerTileCreate, 8, 6,
       "layer_tile_create() - could not find specified layer in current room"},
      {"layer_tilemap_create", F_LayerTilemapCreate, 6, 4,
       "layer_tilemap_create() - could not find specified layer in current room"},
  };
  for (const auto& c : cases) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (thrown ? " thrown" : " destroyed"));
      // 7 is the id of the layer that the helper makes. The remaining arguments are plain 1s, and
      // the helper then replaces the one at struct_arg.
      std::vector<RValue> args{N(7)};
      while (static_cast<int32_t>(args.size()) < c.argc) args.push_back(N(1));
      // The helper makes layer 7 at its start and leaves it destroyed in both branches, so each
      // pass can use the id again.
      ExpectCreateOnAGoneLayerMakesNothing(c.create, std::move(args), static_cast<size_t>(c.struct_arg), thrown,
                                           c.gone);
    }
  }
}

// layer_add_instance in another room whose instance id is a struct: its
// valueOf destroys the layer, or throws to a handler outside. No instance
// element is put on the freed layer record.
TEST_F(ElementValueOfTest, AnInstanceIdThatTakesTheLayerAwayAddsNothing) {
  CRoom* other = TargetOtherRoom();
  // Replaces the 2 from SetUp with an instance id, because the number from the valueOf is used
  // here as the instance to add. The map lookup below asks for the same id.
  g_valueOfNumber = 100005;
  for (const bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "thrown" : "destroyed");
    // Made in the target room, not the current one, and made again for each pass because the
    // destroying pass takes it away.
    ASSERT_NE(layer_support::MakeLayer(other, 8, 0, true), nullptr);
    int32_t fired = 0;
    g_valueOfAction = ThrowOrDestroyOnce(thrown, [&] { Call(F_LayerDestroy, {N(8)}); }, &fired);
    std::string raised;
    try {
      Call(F_LayerAddInstance, {N(8), StructWithValueOf(ActingValueOf)});
    } catch (const std::exception& e) {
      // An error raised as a C++ exception leaves Call early, so its text is kept here. Joined
      // with the console text below, it lets one check serve both ways of reporting.
      raised = e.what();
    }
    // Without the game's tables the error goes to the console instead.
    raised += Console();
    g_valueOfAction = nullptr;
    EXPECT_EQ(fired, 1);
    // Holds for both branches: neither a destroyed layer nor a pending throw may leave an instance
    // element behind.
    EXPECT_EQ(InstanceElementMap_Find(other, 100005), nullptr);
    if (thrown) {
      EXPECT_TRUE(Exception_HandlerFound());
      Exception_ResetState();
      // A throw from the valueOf is the script's own error; the built-in must not add a message of
      // its own to it.
      EXPECT_EQ(raised, "");
      ASSERT_NE(Layer_FindById(other, 8), nullptr);
      EXPECT_EQ(Layer_FindById(other, 8)->m_elements.count, 0);
      Call(F_LayerDestroy, {N(8)});
    } else {
      EXPECT_NE(raised.find("layer_add_instance() - could not find specified layer"), std::string::npos) << raised;
    }
  }
}

TEST_F(BackgroundBuiltinTest, CreateOnAMissingLayerRaisesAndMakesNothing) {
  // Compared after the failed create. The counter also shows an id that was taken and then
  // dropped, which looking through the element map would miss.
  const int32_t before = Layer_Globals().nextElementId;
  EXPECT_EQ(Num(F_LayerBackgroundCreate, {N(44), N(0)}), -1);
  EXPECT_NE(ErrorText().find("layer_background_create() - could not find specified layer in current room"),
            std::string::npos);
  EXPECT_EQ(Layer_Globals().nextElementId, before);
  EXPECT_EQ(Num(F_LayerSpriteCreate, {N(44), N(0), N(0), N(0)}), -1);
  EXPECT_NE(ErrorText().find("layer_sprite_create() - could not find specified layer in current room\n"),
            std::string::npos);
}

TEST_F(BackgroundBuiltinTest, DestroyTakesAnyKindAndAnEmptiedDynamicLayer) {
  CLayer* dynamic = layer_support::MakeLayer(&room_, 5, 100, true);
  CLayerSpriteElement* sprite = Layer_NewSpriteElement();
  const int32_t id = Layer_AddNewElement(&room_, dynamic, sprite, true);
  // The background destroy is given the id of a sprite: the element is found by id and its type
  // does not matter. From here on the checks go by id, since the pointers made above may not be
  // used any more.
  Call(F_LayerBackgroundDestroy, {N(id)});
  EXPECT_EQ(ElementMap_Find(&room_, id), nullptr);
  EXPECT_EQ(LayerMap_Find(&room_, 5), nullptr) << "the emptied dynamic layer goes";

  CLayer* kept = NamedLayer(6, 0, "Kept");
  const int32_t a = Layer_AddNewElement(&room_, kept, Layer_NewSpriteElement(), true);
  Call(F_LayerSpriteDestroy, {N(a)});
  EXPECT_EQ(LayerMap_Find(&room_, 6), kept) << "a named layer stays when emptied";
  Call(F_LayerSpriteDestroy, {N(a)});  // gone already: nothing
}

TEST_F(BackgroundBuiltinTest, GetIdTakesTheFirstElementNamedLikeTheLayer) {
  // Appends a named element (the name borrowed from a static text).
  auto append = [this](CLayer* layer, CLayerElement* e, const char* name) {
    e->m_name = name;
    // Taken before the insert, as the element goes into the room already carrying its name and id.
    e->m_id = Layer_NewElementId();
    Layer_InsertElement(&room_, layer, e, true);
    return e->m_id;
  };
  CLayer* sky = NamedLayer(1, 0, "Sky");
  EXPECT_EQ(Num(F_LayerBackgroundGetId, {Str("sky")}), -1);
  Num(F_LayerBackgroundCreate, {N(1), N(0)});
  EXPECT_EQ(Num(F_LayerBackgroundGetId, {Str("sky")}), -1) << "created elements have no name";
  // The order of these two appends is the point of the test. The sprite comes first and matches
  // the layer's name without regard to case, so the search ends there with the wrong type and
  // gives -1, although a matching background follows.
  append(sky, Layer_NewSpriteElement(), "SKY");
  append(sky, Layer_NewBackgroundElement(), "sky");
  EXPECT_EQ(Num(F_LayerBackgroundGetId, {N(1)}), -1) << "the sprite named like the layer decides";

  CLayer* sea = NamedLayer(2, 5, "Sea");
  append(sea, Layer_NewSpriteElement(), nullptr);
  // Here the first match is a background, so its id is the answer. The later "Sea" would match as
  // well, and shows that the first one wins.
  const int32_t bg = append(sea, Layer_NewBackgroundElement(), "SEA");
  append(sea, Layer_NewBackgroundElement(), "Sea");
  EXPECT_EQ(Num(F_LayerBackgroundGetId, {Str("sea")}), bg) << "unnamed elements are passed over";
}

TEST_F(BackgroundBuiltinTest, ExistsLooksOnlyInTheNamedLayer) {
  CLayer* a = NamedLayer(1, 0, "A");
  NamedLayer(2, 10, "B");
  const double id = Num(F_LayerBackgroundCreate, {Str("A"), N(0)});
  EXPECT_EQ(Num(F_LayerBackgroundExists, {Str("a"), N(id)}), 1);
  // The id is valid in the room, but the search covers the elements of the layer that was named.
  EXPECT_EQ(Num(F_LayerBackgroundExists, {Str("B"), N(id)}), 0);
  EXPECT_EQ(Num(F_LayerSpriteExists, {Str("A"), N(id)}), 0) << "another type";
  // No layer has this name: the answer is a plain 0, as for an element that is not there.
  EXPECT_EQ(Num(F_LayerBackgroundExists, {Str("C"), N(id)}), 0);
  EXPECT_EQ(a->m_elements.count, 1);
}

// ---- Sprite elements -------------------------------------------------------------------

using SpriteElementBuiltinTest = ElementBuiltinTest;

TEST_F(SpriteElementBuiltinTest, CreateReadsItsArgumentsAndSettersRoundTrip) {
  NamedLayer(1, 0, "Props");
  const double id = Num(F_LayerSpriteCreate, {Str("props"), N(12.5), N(-3), N(6)});
  ASSERT_GE(id, 0);
  EXPECT_EQ(Num(F_LayerSpriteGetX, {N(id)}), 12.5);
  EXPECT_EQ(Num(F_LayerSpriteGetY, {N(id)}), -3);
  EXPECT_EQ(Num(F_LayerSpriteGetSprite, {N(id)}), 6);
  EXPECT_EQ(Num(F_LayerSpriteExists, {N(1), N(id)}), 1);
  const struct {
    ElementHandler set, get;
    // The two numbers differ for the blend alone, where -1 comes back as 4294967295.
    double value, read;
  } cases[] = {
      {F_LayerSpriteSpeed, F_LayerSpriteGetSpeed, 0.25, 0.25}, {F_LayerSpriteXScale, F_LayerSpriteGetXScale, -2, -2},
      {F_LayerSpriteYScale, F_LayerSpriteGetYScale, 3, 3},     {F_LayerSpriteAngle, F_LayerSpriteGetAngle, 90, 90},
      {F_LayerSpriteBlend, F_LayerSpriteGetBlend, -1, 4294967295.0},
      {F_LayerSpriteAlpha, F_LayerSpriteGetAlpha, 0.5, 0.5},   {F_LayerSpriteX, F_LayerSpriteGetX, 7, 7},
      {F_LayerSpriteY, F_LayerSpriteGetY, 8, 8},               {F_LayerSpriteChange, F_LayerSpriteGetSprite, 2, 2},
      {F_LayerSpriteIndex, F_LayerSpriteGetIndex, 5.5, 5.5},
  };
  for (const auto& c : cases) {
    // The values pile up on one element, and each is read back right after it is set. Index 5.5
    // comes back as given, since this test sets up no sprite with frames to wrap it by.
    Call(c.set, {N(id), N(c.value)});
    EXPECT_EQ(Num(c.get, {N(id)}), c.read);
  }
}

TEST_F(SpriteElementBuiltinTest, IndexOnAnotherTypeReturnsZeroAndChangesNothing) {
  NamedLayer(1, 0, "Props");
  const double bg = Num(F_LayerBackgroundCreate, {N(1), N(0)});
  RValue r = Call(F_LayerSpriteIndex, {N(bg), N(3)});
  // 0 rather than the -1 that most setters leave, in line with this handler's row in the table.
  EXPECT_EQ(r.val, 0);
  // Backgrounds have an image index too, so a setter that skipped the type check could have
  // written the 3 there.
  EXPECT_EQ(Num(F_LayerBackgroundGetIndex, {N(bg)}), 0);
}

TEST_F(SpriteElementBuiltinTest, CreateInAnotherRoomDoesNotActivateButUsesAnId) {
  CRoom* other = TargetOtherRoom();
  // This layer exists in the other room alone, so the create succeeds only if it looks in the
  // target room.
  CLayer* layer = layer_support::MakeLayer(other, 3, 0, false);
  const int32_t before = Layer_Globals().nextElementId;
  const double id = Num(F_LayerSpriteCreate, {N(3), N(0), N(0), N(1)});
  // Both rooms draw on one id counter: the new element gets the value the counter had, and the
  // counter moves on by one.
  EXPECT_EQ(id, before);
  EXPECT_EQ(Layer_Globals().nextElementId, before + 1);
  ASSERT_NE(layer->m_elements.first, nullptr);
  EXPECT_FALSE(layer->m_elements.first->m_active);
  // The element went into the target room's records; the current room's map stays empty.
  EXPECT_EQ(Room_Layers(&room_)->elementMap.Count(), 0);
}

TEST_F(SpriteElementBuiltinTest, GetIdNeedsANamedSpriteFirst) {
  CLayer* layer = NamedLayer(1, 0, "Props");
  CLayerSpriteElement* s = Layer_NewSpriteElement();
  s->m_name = "tree";
  const int32_t id = Layer_AddNewElement(&room_, layer, s, false);
  EXPECT_EQ(Num(F_LayerSpriteGetId, {N(1), Str("TREE")}), id);
  EXPECT_EQ(Num(F_LayerSpriteGetId, {N(1), Str("bush")}), -1);
  // The name is a string literal that the element does not own, so it is taken off before the
  // fixture tears the room down.
  s->m_name = nullptr;
}

// ---- Instances on a layer ------------------------------------------------------------------

using LayerActivationBuiltinTest = ElementBuiltinTest;

TEST_F(LayerActivationBuiltinTest, DeactivatingTwiceQueuesEachInstanceOnce) {
  CLayer* layer = NamedLayer(1, 0, "Actors");
  CInstance* a = MakeInstance(100001);
  CInstance* b = MakeInstance(100002);
  Layer_AddInstance(&room_, layer, a);
  Layer_AddInstance(&room_, layer, b);
  // A sprite on the same layer, to show that the walk over the elements copes with other types;
  // the queue size of 2 below counts the instances.
  Layer_AddNewElement(&room_, layer, Layer_NewSpriteElement(), true);
  // Set to false by hand so that the check below can tell that the deactivation marked the
  // snapshot stale.
  Instance_ActiveSnapshotStale = false;
  Call(F_InstanceDeactivateLayer, {Str("actors")});
  EXPECT_TRUE(a->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED);
  EXPECT_TRUE(b->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED);
  EXPECT_TRUE(Instance_ActiveSnapshotStale);
  EXPECT_EQ(Instance_ActivationQueue.items.size(), 2u);
  Call(F_InstanceDeactivateLayer, {Str("actors")});
  EXPECT_EQ(Instance_ActivationQueue.items.size(), 2u) << "the walk stops at the first deactivated instance";

  // Emptied so that the size of 2 below belongs to the activation and not to what the deactivation
  // left. The instances keep their deactivated flags, which the activation then has to lift.
  Instance_ClearActivationQueue();
  Call(F_InstanceActivateLayer, {N(1)});
  EXPECT_FALSE(a->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED);
  EXPECT_FALSE(b->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED);
  EXPECT_EQ(Instance_ActivationQueue.items.size(), 2u);
  EXPECT_EQ(Num(F_InstanceActivateLayer, {N(55)}), 0) << "a missing layer: nothing";
}

}  // namespace
}  // namespace layer_test
