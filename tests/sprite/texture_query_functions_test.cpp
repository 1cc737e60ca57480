// The texture and UV query built-ins on the recording device: the handle of
// a sprite frame or a font's page, the UV arrays (the worked trimming
// example, frame wrapping, the whole-texture default), handles coming back
// from scripts checked against the live page entries, the refusals and the
// texture scale with its halving of PNG pages.
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/image_decode.h"
#include "gfx/image_writer.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/graphic_functions.h"
#include "sprite_draw_fixture.h"
#include "support/struct_values.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/ref_array.h"
#include "world/instance.h"

namespace texture_query_functions_test {

using sprite_test::Raised;

// Type tags for Ref arguments. A reference with the wrong tag draws an "incorrect type" message,
// which a plain Real index does not.
constexpr uint32_t kSpriteTag = 0x01000001u;
constexpr uint32_t kFontTag = 0x01000007u;

using Numbers = std::vector<double>;
// Left, top, right and bottom as fractions of the page, then the trim offset in pixels, then the
// kept share of the width and height. An untrimmed frame filling its page gives these values; font
// queries return only the first four.
const Numbers kWhole{0, 0, 1, 1, 0, 0, 1, 1};

// The result of one call: its kind, its payload and, for an array, its
// numbers.
struct Answer {
  // Stays undefined when Call finds no row, so a misspelt name fails the kind checks too.
  uint32_t kind = VALUE_UNDEFINED;
  int64_t v64 = 0;
  double real = 0;
  Numbers numbers;
};

using sprite_test::PageEntry;

// A 1024 x 1024 page; sprite 0 has three frames on it, registered as the
// data file's entries are; slot 1 is empty (a deleted sprite).
class TextureQueryFunctionsTest : public sprite_test::SpriteDrawTest {
 protected:
  // The base SetUp must come first, since it prepares the tables and the device that the page,
  // entries and sprites below are made on.
  void SetUp() override {
    SpriteDrawTest::SetUp();
    big_ = GR_Texture_Create(1024, 1024, false, false, 6);
    ASSERT_GE(big_, 0);
    // Source position 128,256 and size 30 x 20 on the page, placed at 5,6 inside an untrimmed
    // frame of 64 x 32. Entry 1 fills its frame, so its trimming values are 0, 0, 1, 1.
    entries_[0] = PageEntry(128, 256, 30, 20, 5, 6, 64, 32, big_);
    entries_[1] = PageEntry(512, 0, 64, 32, 0, 0, 64, 32, big_);
    entries_[2] = PageEntry(0, 512, 16, 16, 8, 8, 32, 32, big_);
    static_assert(sizeof(TPE) == kTPESize);
    // An entry is known by its address, which is also the handle scripts receive. The entries are
    // therefore fixture members that stay in place for the whole test.
    for (TPE& e : entries_) TexturePages_Register(reinterpret_cast<const uint8_t*>(&e));
    sprite_ = TestSprite_At(0, 64, 32);
    TestSprite_At(1);
    // Making the slot and then deleting it leaves index 1 in range but empty, which is why the
    // reference errors below say "max is 2".
    Sprite_Delete(1);
    sprite_->frameCount = 3;
    sprite_->tpes = {&entries_[0], &entries_[1], &entries_[2]};
    instance_ = std::make_unique<CInstance>(0, nullptr);
  }
  // Fonts and TextureScale are global and outlive the fixture. The scale test ends with 4, which
  // would shrink PNG pages decoded by later tests if it were not put back to 1.
  void TearDown() override {
    Font_Init();
    TextureScale = 1;
    instance_.reset();
    SpriteDrawTest::TearDown();
  }

  // Runs a built-in straight from its table row, without a script, and copies what the tests need
  // out of the result before freeing it. With no arguments the handler gets a null pointer and a
  // count of 0.
  Answer Call(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr) {
    Answer answer;
    const BuiltinStandInRow* row = nullptr;
    for (const BuiltinStandInRow& r : TextureQueryFunctions_Rows())
      if (std::strcmp(r.name, name) == 0) row = &r;
    if (row == nullptr) {
      ADD_FAILURE() << name << " has no row";
      return answer;
    }
    const BuiltinFunction record{row->name, row->handler, row->argCount};
    // Marks the built-in as the running one for the length of the call. The record is a local
    // declared first, so it outlives the scope that points to it.
    BuiltinRunningScope running(&record);
    RValue result;
    // A handler that returns without writing a result must read as undefined, and the refusal
    // tests depend on that.
    RValue_SetUndefined(&result);
    row->handler(&result, self, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    answer.kind = RValue_GetKind(result);
    answer.v64 = result.v64;
    // Copied whatever the kind is, so it means something only when the kind is VALUE_REAL.
    answer.real = result.val;
    // The numbers have to be copied before RValue_Free, which gives up the result's hold on the
    // array.
    if (answer.kind == VALUE_ARRAY && result.pRefArray != nullptr) {
      for (int32_t i = 0; i < result.pRefArray->length; ++i) answer.numbers.push_back(result.pRefArray->pElements[i].val);
    }
    RValue_Free(&result);
    return answer;
  }
  static RValue Ptr(int64_t handle) {
    RValue v;
    RValue_SetPtr(&v, nullptr);
    // Written after RValue_SetPtr so that arbitrary integers, such as -1 or a texture id, can be
    // passed with the pointer kind.
    v.v64 = handle;
    return v;
  }
  static int64_t Address(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

  int32_t big_ = -1;
  TPE entries_[3];
  CSprite* sprite_ = nullptr;
  std::unique_ptr<CInstance> instance_;
};

TEST_F(TextureQueryFunctionsTest, TrimmedFrameGivesItsRectangleAndTrimming) {
  // On the 1024 page: 128/1024 = 0.125, 256/1024 = 0.25, (128+30)/1024 = 0.154296875 and
  // (256+20)/1024 = 0.26953125. The offset is 5,6 and the kept share is 30/64 = 0.46875 by 20/32 =
  // 0.625. All are exact in binary, so plain equality works.
  const Numbers expected{0.125, 0.25, 0.154296875, 0.26953125, 5, 6, 0.46875, 0.625};
  const Answer uvs = Call("sprite_get_uvs", {Real(0), Real(0)});
  ASSERT_EQ(uvs.kind, static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_EQ(uvs.numbers, expected);
  const Answer handle = Call("sprite_get_texture", {Ref(kSpriteTag, 0), Real(0)});
  ASSERT_EQ(handle.kind, static_cast<uint32_t>(VALUE_PTR));
  EXPECT_EQ(handle.v64, Address(&entries_[0]));
  // Round trip: a handle given out by sprite_get_texture must lead texture_get_uvs to the same
  // eight numbers as asking by sprite and frame.
  for (int32_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const int64_t h = Call("sprite_get_texture", {Real(0), Real(frame)}).v64;
    EXPECT_EQ(Call("texture_get_uvs", {Ptr(h)}).numbers, Call("sprite_get_uvs", {Real(0), Real(frame)}).numbers);
  }
  EXPECT_EQ(Raised(), "");
}

TEST_F(TextureQueryFunctionsTest, FramesWrapAndNegativeUvFramesUseTheImageIndex) {
  // Truncates to frame 2. Rounding would give 3, which wraps to frame 0 and fails the cases.
  instance_->image_index = 2.7f;
  struct Case {
    const char* name;
    double frame;
    int32_t entry;
  };
  // With three frames, 7 wraps to 1. For the UVs, -5 must give the image index's frame 2, where
  // wrapping would give 1. For the texture, -4 wraps to 2.
  const Case cases[] = {
      {"sprite_get_uvs", -1, 2}, {"sprite_get_uvs", -5, 2},    {"sprite_get_uvs", 7, 1},
      {"sprite_get_texture", -1, 2}, {"sprite_get_texture", -4, 2}, {"sprite_get_texture", 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.frame));
    const Answer a = Call(c.name, {Real(0), Real(c.frame)}, instance_.get());
    if (std::strcmp(c.name, "sprite_get_texture") == 0) {
      EXPECT_EQ(a.v64, Address(&entries_[c.entry]));
    } else {
      EXPECT_EQ(a.numbers, Call("texture_get_uvs", {Ptr(Address(&entries_[c.entry]))}).numbers);
    }
  }
  // sprite_get_texture keeps -1 even where an image index would say 0.
  instance_->image_index = 0.0f;
  // Wrapping gives -1 + 3 = 2, while the image index would now choose entry 0. This separates the
  // two rules, which agreed on frame 2 in the table above.
  EXPECT_EQ(Call("sprite_get_texture", {Real(0), Real(-1)}, instance_.get()).v64, Address(&entries_[2]));
  EXPECT_EQ(Raised(), "");
}

TEST_F(TextureQueryFunctionsTest, HandlesThatNameNoLiveEntryGiveTheWholeTexture) {
  const int32_t surface = GR_Texture_Create(32, 16, true, false, 6);
  ASSERT_GE(surface, 0);
  // Both copies hold valid page data, so only their absence from the live entries can make the
  // query fall back to the whole texture.
  TPE unregistered = entries_[0];
  TPE removed = entries_[0];
  TexturePages_Register(reinterpret_cast<const uint8_t*>(&removed));
  TexturePages_Remove(reinterpret_cast<const uint8_t*>(&removed));
  struct Case {
    const char* what;
    RValue handle;
  };
  const Case cases[] = {
      {"surface texture id", Real(surface)},
      {"page texture id", Ptr(big_)},
      {"0", Real(0)},
      {"-1", Real(-1)},
      {"-1 as a pointer", Ptr(-1)},
      {"address of an entry never registered", Ptr(Address(&unregistered))},
      {"address of a removed entry", Ptr(Address(&removed))},
      {"made-up number", Int64(0x7FFF12345678)},
      {"negative number", Real(-123456789)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call("texture_get_uvs", {c.handle}).numbers, kWhole);
  }
  // A live entry whose page is gone.
  TPE orphan = entries_[0];
  // The entry itself is live, but no texture has this id, so there is no page size to divide by.
  orphan.texture = 4000;
  // The handle is the address TexturePages_Add returns, not that of the local orphan.
  const uint8_t* owned = TexturePages_Add(orphan);
  EXPECT_EQ(Call("texture_get_uvs", {Ptr(Address(owned))}).numbers, kWhole);
  // A frame without a page entry.
  sprite_->tpes[1] = nullptr;
  EXPECT_EQ(Call("sprite_get_uvs", {Real(0), Real(1)}).numbers, kWhole);
  // frameCount is still 3 here, so the frame number passes the wrap and the empty entry list has
  // to be caught separately.
  sprite_->tpes.clear();
  EXPECT_EQ(Call("sprite_get_uvs", {Real(0), Real(0)}).numbers, kWhole);
  EXPECT_EQ(Raised(), "");
}

TEST_F(TextureQueryFunctionsTest, SpriteRefusalsAndBadSpritesInOrder) {
  struct Case {
    const char* name;
    int32_t kind;
    RValue sprite;
    const char* messages;
    uint32_t result_kind;
  };
  // The functions refuse differently: sprite_get_texture returns -1 for an unsupported kind, while
  // sprite_get_uvs leaves the result undefined. A font reference raises two reference messages,
  // because after the type error the index becomes -1 and fails the range check as well.
  const Case cases[] = {
      {"sprite_get_texture", SPRITE_TYPE_VECTOR, Real(0), "sprite_get_texture: not supported for vector sprites\n",
       VALUE_REAL},
      {"sprite_get_texture", SPRITE_TYPE_SKELETON, Real(0),
       "sprite_get_texture: not supported for skeleton based sprites\n", VALUE_REAL},
      {"sprite_get_uvs", SPRITE_TYPE_VECTOR, Real(0), "sprite_get_uvs: not supported for vector sprites\n",
       VALUE_UNDEFINED},
      {"sprite_get_uvs", SPRITE_TYPE_SKELETON, Real(0), "sprite_get_uvs: not supported for vector sprites\n",
       VALUE_UNDEFINED},
      {"sprite_get_texture", SPRITE_TYPE_BITMAP, Real(1),
       "sprite_get_texture argument 1 invalid reference to (sprite) - requested 1 max is 2\n"
       "Trying to get texture from non-existing sprite.\n",
       VALUE_UNDEFINED},
      {"sprite_get_uvs", SPRITE_TYPE_BITMAP, Real(-2),
       "sprite_get_uvs argument 1 invalid reference to (sprite) - requested -2 max is 2\n"
       "Trying to get texture from non-existing sprite.\n",
       VALUE_UNDEFINED},
      {"sprite_get_uvs", SPRITE_TYPE_BITMAP, Ref(kFontTag, 0),
       "sprite_get_uvs argument 1 incorrect type (font) expecting a sprite\n"
       "sprite_get_uvs argument 1 invalid reference to (sprite) - requested -1 max is 2\n"
       "Trying to get texture from non-existing sprite.\n",
       VALUE_UNDEFINED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
    // Messages accumulate across calls, so each case starts empty to allow an exact comparison.
    Raised().clear();
    sprite_->type = c.kind;
    const Answer a = Call(c.name, {c.sprite, Real(0)}, instance_.get());
    EXPECT_EQ(Raised(), c.messages);
    EXPECT_EQ(a.kind, c.result_kind);
    if (c.result_kind == VALUE_REAL) {
      EXPECT_EQ(a.real, -1.0);
    }
  }
  sprite_->type = SPRITE_TYPE_BITMAP;
}

TEST_F(TextureQueryFunctionsTest, FontsGiveTheirPageOrTheirOwnTexture) {
  // 256/1024 = 0.25, 128/1024 = 0.125, (256+128)/1024 = 0.375 and (128+64)/1024 = 0.1875, the four
  // numbers expected below.
  TPE glyphs = PageEntry(256, 128, 128, 64, 0, 0, 128, 64, big_);
  const uint8_t* entry = TexturePages_Add(glyphs);
  auto* on_page = new CFont();
  on_page->tpe = entry;
  const int32_t a = Font_TakeSlot();
  Font_SetSlot(a, on_page, "fnt_page");
  const int32_t own_texture = GR_Texture_Create(16, 16, false, false, 6);
  auto* own = new CFont();
  own->texture = own_texture;
  const int32_t b = Font_TakeSlot();
  Font_SetSlot(b, own, "fnt_own");
  // Taken but never filled: the index passes the reference check, so only the "non-existing font"
  // message is raised, unlike index 9 further down.
  const int32_t empty = Font_TakeSlot();

  EXPECT_EQ(Call("font_get_uvs", {Ref(kFontTag, a), Real(0)}).numbers, (Numbers{0.25, 0.125, 0.375, 0.1875}));
  Answer t = Call("font_get_texture", {Real(a)});
  EXPECT_EQ(t.kind, static_cast<uint32_t>(VALUE_PTR));
  EXPECT_EQ(t.v64, Address(entry));
  EXPECT_EQ(Call("font_get_uvs", {Real(b), Real(0)}).numbers, (Numbers{0, 0, 1, 1}));
  t = Call("font_get_texture", {Real(b)});
  EXPECT_EQ(t.kind, static_cast<uint32_t>(VALUE_PTR));
  // A font without a page entry hands back its texture id under the pointer kind, where one on a
  // page gives the entry's address.
  EXPECT_EQ(t.v64, own_texture);
  EXPECT_EQ(Raised(), "");

  Call("font_get_texture", {Real(empty)});
  EXPECT_EQ(Raised(), "trying to get texture from non-existing font\n");
  Raised().clear();
  Call("font_get_uvs", {Real(9), Real(0)});
  EXPECT_EQ(Raised(),
            "font_get_uvs argument 1 invalid reference to (font) - requested 9 max is " +
                std::to_string(Font_GetCount()) + "\ntrying to get texture from non-existing font\n");
  Raised().clear();
  Call("font_get_texture", {Ref(kSpriteTag, a)});
  // rfind with position 0 tests for a prefix, so whatever follows the type error is left open.
  EXPECT_EQ(Raised().rfind("font_get_texture argument 1 incorrect type (sprite) expecting a font\n", 0), 0u)
      << Raised();
}

// A font argument whose valueOf adds the font it then names: its texture,
// with no reference error (the font count was taken before the read, and
// refused the new font).
TEST_F(TextureQueryFunctionsTest, AFontWhoseValueOfAddsItGivesItsTexture) {
  const int32_t own_texture = GR_Texture_Create(16, 16, false, false, 6);
  // The count before the call is the index the new font will take, so valueOf returns a number
  // that becomes valid only through its own side effect.
  test_values::g_valueOfNumber = Font_GetCount();
  test_values::g_valueOfAction = [own_texture] {
    auto* added = new CFont();
    added->texture = own_texture;
    Font_SetSlot(Font_TakeSlot(), added, "fnt_added");
  };
  const Answer t = Call("font_get_texture", {StructWithValueOf(test_values::ActingValueOf)});
  // The action is global; left set, it would add another font whenever a later test used this
  // valueOf.
  test_values::g_valueOfAction = nullptr;
  EXPECT_EQ(Raised(), "");
  EXPECT_EQ(t.kind, static_cast<uint32_t>(VALUE_PTR));
  EXPECT_EQ(t.v64, own_texture);
}

TEST_F(TextureQueryFunctionsTest, GlobalScaleTakesPowersOfTwoAndHalvesPngPages) {
  // 1024 comes last on purpose: the refused values below must leave the scale at 1024.
  for (int32_t n : {1, 2, 4, 8, 1024}) {
    SCOPED_TRACE(n);
    Call("texture_global_scale", {Real(n)});
    EXPECT_EQ(TextureScale, n);
  }
  EXPECT_EQ(Raised(), "");
  for (int32_t n : {0, -2, 3, 6}) {
    SCOPED_TRACE(n);
    Raised().clear();
    Call("texture_global_scale", {Real(n)});
    EXPECT_EQ(Raised(), "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)\n");
    EXPECT_EQ(TextureScale, 1024);
  }

  Call("texture_global_scale", {Real(4)});
  struct Case {
    int32_t w, h, scaled_w, scaled_h;
  };
  // At scale 4, 256 x 128 becomes 64 x 32. For 3 x 2 plain division would reach 0, so this case
  // pins the lower limit of 1 on each side.
  for (const Case& c : {Case{256, 128, 64, 32}, Case{3, 2, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    std::vector<uint8_t> pixels(static_cast<size_t>(c.w) * c.h * 4, 90);
    std::vector<uint8_t> png;
    ASSERT_TRUE(ImageWriter_EncodePNG(pixels.data(), c.w, c.h, &png));
    int32_t w = 0, h = 0;
    uint8_t* decoded = DecodePNG(png.data(), png.size(), &w, &h, true);
    ASSERT_NE(decoded, nullptr);
    // The decoded buffer belongs to the caller and goes back through MemoryManager; only the
    // reported size is checked.
    MemoryManager::Free(decoded);
    EXPECT_EQ(w, c.scaled_w);
    EXPECT_EQ(h, c.scaled_h);
  }
}

TEST_F(TextureQueryFunctionsTest, TooFewArgumentsAreReportedNotRead) {
  // Walks the whole table, so a new row is covered without editing the test. Since Call passes a
  // null argument pointer here, a handler that read an argument before checking the count would
  // dereference null.
  for (const BuiltinStandInRow& row : TextureQueryFunctions_Rows()) {
    SCOPED_TRACE(row.name);
    Raised().clear();
    const Answer a = Call(row.name, {});
    EXPECT_NE(Raised().find("expects"), std::string::npos) << Raised();
    EXPECT_EQ(a.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
  }
}

}  // namespace texture_query_functions_test
