// sprite_get_info: the members of bitmap, vector and run-time sprites, the
// frames' page entries, the shared nine-slice settings, the defaults of a
// sprite without an embedded sequence, and the reference errors.
#include <span>
#include <string>
#include <vector>

#include "sprite/graphic_functions.h"
#include "sprite_draw_fixture.h"
#include "support/struct_values.h"
#include "support/value_makers.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_links.h"

namespace {

using sprite_test::Raised;

// Calls the handler in the one row of SpriteInfoFunctions_Rows directly and inspects the struct it
// leaves in the result. A test first puts sprites into table slots with TestSprite_At, then calls
// Info, then looks members up by name through Member, Kind, Number and Frames. Frame structs are
// flattened to eleven numbers by FrameNumbers and compared with the page entry flattened in the
// same order by EntryNumbers. Error text gathers in Raised, so a case that looks for a message
// clears it first.
class SpriteInfoFunctionsTest : public sprite_test::SpriteDrawTest {
 protected:
  // The result starts as undefined, so a handler that writes nothing is seen as undefined by the
  // caller. The row count is only an EXPECT, which does not stop the test, hence the early return
  // before rows[0] is read.
  static RValue Info(RValue arg) {
    RValue result;
    RValue_SetUndefined(&result);
    const std::span<const BuiltinStandInRow> rows = SpriteInfoFunctions_Rows();
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty()) return result;
    EXPECT_STREQ(rows[0].name, "sprite_get_info");
    EXPECT_EQ(rows[0].argCount, 1);
    rows[0].handler(&result, nullptr, nullptr, 1, &arg);
    return result;
  }
  static RValue Info(int32_t index) { return Info(Real(index)); }
  // Gives null for a value that is not an object, for a name without an id and for an object
  // without that slot. A member that exists but holds undefined gives a non-null pointer, and the
  // tests rely on that difference.
  static const RValue* Member(const RValue& v, const char* name) {
    if ((v.kind & KIND_MASK) != VALUE_OBJECT || v.pObj == nullptr) return nullptr;
    const int32_t id = Value_FindByName(name);
    return id < 0 ? nullptr : v.pObj->FindSlot(id);
  }
  // An absent member yields -1, so a comparison with VALUE_UNDEFINED passes only when the member
  // is there and undefined.
  static int32_t Kind(const RValue& v, const char* name) {
    const RValue* m = Member(v, name);
    return m == nullptr ? -1 : static_cast<int32_t>(m->kind & KIND_MASK);
  }
  // Reads val without looking at the kind, so it serves bools as well as reals; check Kind too
  // where the type matters. The odd fallback number lets the test run on after the recorded
  // failure without reading through null.
  static double Number(const RValue& v, const char* name) {
    const RValue* m = Member(v, name);
    EXPECT_NE(m, nullptr) << name;
    return m == nullptr ? -12345.0 : m->val;
  }
  // The 11 numbers of a frame struct, in page-entry order.
  static std::vector<double> FrameNumbers(const RValue& frame) {
    std::vector<double> out;
    for (const char* n : {"x", "y", "w", "h", "x_offset", "y_offset", "crop_width", "crop_height", "original_width",
                          "original_height", "texture"}) {
      out.push_back(Number(frame, n));
    }
    return out;
  }
  // The order must match the names in FrameNumbers: target position pairs with x_offset and
  // y_offset, target size with the crop members and bound size with the original size.
  static std::vector<double> EntryNumbers(const TPE& e) {
    return {static_cast<double>(e.srcX),    static_cast<double>(e.srcY),    static_cast<double>(e.srcW),
            static_cast<double>(e.srcH),    static_cast<double>(e.targetX), static_cast<double>(e.targetY),
            static_cast<double>(e.targetW), static_cast<double>(e.targetH), static_cast<double>(e.boundW),
            static_cast<double>(e.boundH),  static_cast<double>(e.texture)};
  }
  // Null also covers a frames member that is the number 0. No reference is taken on the array, so
  // use the pointer only while info still holds it.
  static const RefArray* Frames(const RValue& info) {
    const RValue* f = Member(info, "frames");
    return f != nullptr && (f->kind & KIND_MASK) == VALUE_ARRAY ? f->pRefArray : nullptr;
  }

  // Sprites keep pointers into this array through tpes, so it is a fixture member and outlasts the
  // test body.
  TPE entries_[3];
};

TEST_F(SpriteInfoFunctionsTest, BitmapSpriteReportsItsRecordAndEveryFrame) {
  CSprite* s = TestSprite_At(0, 20, 10);
  for (int16_t i = 0; i < 3; ++i) {
    // The first and sixth arguments and targetW change with i, giving 3, 6 and 9 for frame 2, so a
    // repeated or misplaced entry fails the comparison.
    entries_[i] = Entry(static_cast<int16_t>(1 + i), 2, 10, 6, 3, static_cast<int16_t>(4 + i), 20, 10);
    entries_[i].targetW = static_cast<int16_t>(7 + i);
    s->tpes.push_back(&entries_[i]);
  }
  s->frameCount = 3;
  s->xoffset = 5;
  s->yoffset = -2;
  s->transparent = false;
  s->smooth = true;
  s->preload = false;
  s->bbox_left = 1.5f;
  s->bbox_top = 2;
  s->bbox_right = 18;
  s->bbox_bottom = 9.25f;
  s->collisionKind = SPRITE_COLLISION_PRECISE;
  // A row of 20 pixels takes 3 bytes, so ten rows need 30. Two masks for three frames keep
  // num_masks distinguishable from num_subimages.
  TestSprite_SetMasks(s, {std::vector<uint8_t>(30), std::vector<uint8_t>(30)});
  s->playbackSpeed = 12;  // the sprite's own speed is not what is reported
  s->playbackSpeedType = 1;

  const RValue info = Info(0);
  ASSERT_EQ(info.kind & KIND_MASK, VALUE_OBJECT);
  // frame_speed 1 and frame_type -1 are the values without a sequence, despite the 12 and 1 set
  // above. use_mask and rotated_bounds both follow from the collision kind.
  const struct {
    const char* name;
    double value;
    int32_t kind;
  } members[] = {
      {"width", 20, VALUE_REAL},         {"height", 10, VALUE_REAL},       {"xoffset", 5, VALUE_REAL},
      {"yoffset", -2, VALUE_REAL},       {"transparent", 0, VALUE_BOOL},   {"smooth", 1, VALUE_BOOL},
      {"preload", 0, VALUE_BOOL},        {"type", 0, VALUE_REAL},          {"bbox_left", 1.5, VALUE_REAL},
      {"bbox_top", 2, VALUE_REAL},       {"bbox_right", 18, VALUE_REAL},   {"bbox_bottom", 9.25, VALUE_REAL},
      {"num_subimages", 3, VALUE_REAL},  {"frame_speed", 1, VALUE_REAL},   {"frame_type", -1, VALUE_REAL},
      {"use_mask", 1, VALUE_BOOL},       {"rotated_bounds", 0, VALUE_BOOL}, {"num_masks", 2, VALUE_REAL},
  };
  for (const auto& m : members) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(Kind(info, m.name), m.kind);
    EXPECT_EQ(Number(info, m.name), m.value);
  }
  ASSERT_EQ(Kind(info, "name"), VALUE_STRING);
  EXPECT_STREQ(RefString_Text(Member(info, "name")->pRefString), Sprite_GetName(0));
  // No embedded sequence, no nine-slice settings.
  for (const char* undefined : {"messages", "frame_info", "nineslice"}) {
    // These members are present with the value undefined, whereas num_atlas below is missing
    // altogether.
    EXPECT_EQ(Kind(info, undefined), VALUE_UNDEFINED) << undefined;
  }
  // No skeleton members for a bitmap sprite.
  EXPECT_EQ(Member(info, "num_atlas"), nullptr);

  const RefArray* frames = Frames(info);
  ASSERT_NE(frames, nullptr);
  // The length is asserted first because pElements is a plain pointer that the loop indexes
  // without a bounds check.
  ASSERT_EQ(frames->length, 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FrameNumbers(frames->pElements[i]), EntryNumbers(entries_[i]));
  }
  EXPECT_TRUE(Raised().empty()) << Raised();
}

TEST_F(SpriteInfoFunctionsTest, FrameListsOfSpritesWithoutPages) {
  // No frames at all: the count 0 and the number 0 for the list.
  CSprite* none = TestSprite_At(0, 4, 4);
  none->frameCount = 0;
  RValue info = Info(0);
  EXPECT_EQ(Number(info, "num_subimages"), 0.0);
  // An empty list is reported as a real number, not as an array of length 0, so Frames would
  // return null here.
  EXPECT_EQ(Kind(info, "frames"), VALUE_REAL);
  EXPECT_EQ(Number(info, "frames"), 0.0);

  // A sprite made at run time whose frames have textures but no page array.
  CSprite* textured = TestSprite_At(1, 4, 4);
  textured->frameCount = 2;
  textured->textures = {page_, page_};
  info = Info(1);
  // The count is 0 although frameCount is 2, because tpes is empty; textures alone do not make a
  // frame list.
  EXPECT_EQ(Number(info, "num_subimages"), 0.0);
  EXPECT_EQ(Number(info, "frames"), 0.0);

  // A frame after the first without a page entry: its whole texture.
  CSprite* partial = TestSprite_At(2, 6, 3);
  entries_[0] = Entry(0, 0, 6, 3, 0, 0, 6, 3);
  partial->frameCount = 2;
  partial->tpes = {&entries_[0], nullptr};
  // Frame 0 takes its numbers from its entry, so its texture of -1 does not matter; frame 1 has
  // only page_ to go by.
  partial->textures = {-1, page_};
  info = Info(2);
  const RefArray* frames = Frames(info);
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(frames->length, 2);
  // The size 6 x 3 fills source, crop and original size alike, with zero offsets. Multiplying by
  // 1.0 makes page_ a double, since a braced list refuses a narrowing conversion.
  EXPECT_EQ(FrameNumbers(frames->pElements[1]), (std::vector<double>{0, 0, 6, 3, 0, 0, 6, 3, 6, 3, 1.0 * page_}));
  // Fewer entries than frames.
  partial->tpes = {&entries_[0]};
  info = Info(2);
  ASSERT_NE(Frames(info), nullptr);
  // The list length follows frameCount, not the size of tpes, so an index past the end of tpes
  // must be handled like a null entry.
  EXPECT_EQ(Frames(info)->length, 2);
  EXPECT_TRUE(Raised().empty()) << Raised();
}

TEST_F(SpriteInfoFunctionsTest, VectorAndSkeletonSpritesHaveNoFrameList) {
  const struct {
    int32_t type;
    int32_t frames;
  } cases[] = {{SPRITE_TYPE_VECTOR, 4}, {SPRITE_TYPE_SKELETON, kSkeletonFrameCount}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CSprite* s = TestSprite_At(0, 8, 8);
    s->type = c.type;
    s->frameCount = c.frames;
    // The rotated kind turns the two flags round compared with the precise sprite: use_mask is 0
    // and rotated_bounds is 1.
    s->collisionKind = SPRITE_COLLISION_ROTATED;
    const RValue info = Info(0);
    EXPECT_EQ(Number(info, "type"), c.type);
    EXPECT_EQ(Number(info, "num_subimages"), c.frames);
    EXPECT_EQ(Number(info, "use_mask"), 0.0);
    EXPECT_EQ(Number(info, "rotated_bounds"), 1.0);
    // The member is missing here, not 0 as for a bitmap sprite without pages.
    EXPECT_EQ(Member(info, "frames"), nullptr);
    EXPECT_EQ(Member(info, "num_atlas"), nullptr);
    EXPECT_EQ(Kind(info, "nineslice"), VALUE_UNDEFINED);
    // Only the type was changed, with no vector or skeleton data attached, so it goes back to
    // bitmap before slot 0 is used again.
    s->type = SPRITE_TYPE_BITMAP;
  }
}

TEST_F(SpriteInfoFunctionsTest, NineSliceIsTheSpritesOwnSettings) {
  CSprite* s = TestSprite_At(0, 32, 32);
  entries_[0] = Entry(0, 0, 32, 32, 0, 0, 32, 32);
  s->tpes = {&entries_[0]};
  auto* settings = new NineSlice();
  s->SetNineSlice(settings);
  const RValue info = Info(0);
  const RValue* member = Member(info, "nineslice");
  ASSERT_NE(member, nullptr);
  ASSERT_EQ(member->kind & KIND_MASK, VALUE_OBJECT);
  // Pointer equality shows that the struct holds the sprite's own settings object and not a copy
  // of it.
  EXPECT_EQ(member->pObj, settings);
  // A change made through the struct reaches the sprite.
  static_cast<NineSlice*>(member->pObj)->left = 7;
  EXPECT_EQ(s->nineSlice->left, 7);
}

// A sprite argument whose valueOf adds the sprite it then names: its info,
// with no reference error (the sprite count was taken before the read, and
// refused the new sprite).
TEST_F(SpriteInfoFunctionsTest, ASpriteWhoseValueOfAddsItIsFound) {
  TestSprite_At(0, 4, 4);
  test_values::g_valueOfNumber = 1;
  // Slot 1 is filled only while the argument is being converted to 1, so the range check has to
  // come after that conversion.
  test_values::g_valueOfAction = [] { TestSprite_At(1, 4, 4); };
  Raised().clear();
  const RValue info = Info(StructWithValueOf(test_values::ActingValueOf));
  // The action is a global and would otherwise run again in a later valueOf call.
  test_values::g_valueOfAction = nullptr;
  EXPECT_EQ(info.kind & KIND_MASK, VALUE_OBJECT);
  EXPECT_EQ(Raised(), "");
}

TEST_F(SpriteInfoFunctionsTest, InvalidSpritesRaiseTheReferenceError) {
  TestSprite_At(0, 4, 4);
  // Filling slot 2 makes the table three long, and deleting slot 1 leaves a hole in it. The cases
  // are thus one below the range, one just past it and one inside it but empty.
  TestSprite_At(2, 4, 4);
  Sprite_Delete(1);
  ASSERT_FALSE(Sprite_Exists(1));
  const struct {
    int32_t index;
    const char* text;
  } cases[] = {
      {-1, "argument 1 invalid reference to (sprite) - requested -1 max is 3"},
      {3, "argument 1 invalid reference to (sprite) - requested 3 max is 3"},
      {1, "argument 1 invalid reference to (sprite) - requested 1 max is 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    Raised().clear();
    const RValue info = Info(c.index);
    EXPECT_EQ((info.kind & KIND_MASK), VALUE_UNDEFINED);
    EXPECT_NE(Raised().find(c.text), std::string::npos) << Raised();
    // Equal first and last positions mean one occurrence or none, and the line above has ruled out
    // none.
    EXPECT_EQ(Raised().find("invalid reference"), Raised().rfind("invalid reference")) << "reported once";
  }
  // A ref of another asset type.
  Raised().clear();
  // Index 0 is a live sprite, so only the type held in the ref can cause this error.
  Info(Ref(0x01000007u, 0));
  EXPECT_NE(Raised().find("incorrect type (font) expecting a sprite"), std::string::npos) << Raised();
  // A sprite ref is accepted.
  Raised().clear();
  EXPECT_EQ(Info(Ref(0x01000001u, 2)).kind & KIND_MASK, VALUE_OBJECT);
  EXPECT_TRUE(Raised().empty()) << Raised();
  // No argument: nothing is read.
  RValue result;
  RValue_SetUndefined(&result);
  // The argument pointer is null, so the handler has to test the count before it touches an
  // argument.
  SpriteInfoFunctions_Rows()[0].handler(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(result.kind & KIND_MASK, VALUE_UNDEFINED);
}

}  // namespace
