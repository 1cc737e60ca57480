// The synchronous run-time sprite operations: sprite_add and sprite_replace
// from PNG, JPEG and GIF strips and vector files in the save area and the
// bundle, URL names, duplicates with their own frames, slot copies, sprites
// from pixels and the placeholder ellipse.
#include <cstdio>
#include "support/test_needs.h"
#include <memory>
#include <string>
#include <vector>

#include "gamekit/vector_payload.h"
#include "gfx/bitmap32.h"
#include "gfx/primitives.h"
#include "gfx/surfaces.h"
#include "pal/gpu_device.h"
#include "sprite/sprite_add_fixture.h"
#include "support/room_support.h"
#include "world/bounding_box.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

namespace sprite_add_test {
namespace {

// Builds the name a slot made at run time is expected to carry: index 3 gives "__newsprite3". The
// tests compare it with the stored name and also look the index up by it, so both directions are
// covered. The buffer has room to spare: 11 characters of prefix, at most 11 for the number and
// the terminator.
std::string SlotName(int32_t index) {
  char text[64];
  std::snprintf(text, sizeof text, "__newsprite%d", index);
  return text;
}

// The predicate is true everywhere, so each pixel takes the one opaque colour of StripPixels.
// Images made here differ only in size, which is why the tests tell files apart by width and
// height.
Bytes SolidPng(int32_t w, int32_t h) {
  return PngOf(w, h, StripPixels(w, h, [](int32_t, int32_t) { return true; }));
}

TEST_F(SpriteAddTest, TwoAddsGiveConsecutiveIndicesNamedByTheirIndex) {
  WriteSave("a.png", SolidPng(4, 4));
  Sprite_AddEmpty();  // the table need not start empty
  const int32_t first = Sprite_Add("a.png", 1, false, false, 0, 0);
  const int32_t second = Sprite_Add("a.png", 1, false, false, 0, 0);
  // The empty slot took index 0, so the two adds must get 1 and 2 even though they load the same
  // file.
  ASSERT_EQ(first, 1);
  ASSERT_EQ(second, 2);
  for (int32_t index : {first, second}) {
    EXPECT_STREQ(Sprite_GetName(index), SlotName(index).c_str());
    EXPECT_EQ(Sprite_Find(SlotName(index).c_str()), index);
    ASSERT_NE(Sprite_Get(index), nullptr);
    EXPECT_EQ(Sprite_Get(index)->index, index);
    // This compares the two pointers and not their characters: a sprite holding its own copy of an
    // equal name would fail here.
    EXPECT_EQ(Sprite_Get(index)->name, Sprite_GetName(index)) << "the sprite names its slot's text";
  }
}

TEST_F(SpriteAddTest, StripsOfEachImageKindGiveTheirFrameSizes) {
  // The frames field is the count handed to Sprite_Add, and width is the expected width of one
  // frame, the image width divided by the count and rounded down: 40 / 4 gives 10, and 31 / 3
  // gives 10 with one column left over.
  const struct {
    const char* name;
    Bytes bytes;
    int32_t frames, width, height;
    bool in_bundle;
  } cases[] = {
      {"strip.png", SolidPng(30, 10), 3, 10, 10, false},
      {"strip.jpg", JpegOf(40, 8), 4, 10, 8, false},
      {"strip.gif", GifOf(20, 5), 2, 10, 5, true},
      {"odd.png", SolidPng(31, 6), 3, 10, 6, true},  // the remainder column is dropped
      {"one.png", SolidPng(7, 3), 0, 7, 3, false},   // no count: one frame
  };
  for (const auto& c : cases) {
    if (c.in_bundle) {
      WriteBundle(c.name, c.bytes);
    } else {
      WriteSave(c.name, c.bytes);
    }
    // The two offsets differ so that a swap of x and y would show in the checks below.
    const int32_t index = Sprite_Add(c.name, c.frames, false, false, 2, 3);
    ASSERT_GE(index, 0) << c.name;
    const CSprite* s = Sprite_Get(index);
    // A count of 0 is taken as 1: one.png passes 0 and must come back as a single frame over the
    // full 7 pixels.
    EXPECT_EQ(s->frameCount, c.frames > 0 ? c.frames : 1) << c.name;
    EXPECT_EQ(s->width, c.width) << c.name;
    EXPECT_EQ(s->height, c.height) << c.name;
    EXPECT_EQ(s->xoffset, 2) << c.name;
    EXPECT_EQ(s->yoffset, 3) << c.name;
    EXPECT_EQ(s->type, SPRITE_TYPE_BITMAP) << c.name;
    EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_RECTANGLE) << "sprite_add is never precise: " << c.name;
    // Each frame must have a texture entry of its own. The size is asserted first because the loop
    // below would pass without a check on an empty list.
    ASSERT_EQ(s->textures.size(), static_cast<size_t>(s->frameCount)) << c.name;
    for (int32_t t : s->textures) EXPECT_NE(GR_Texture_GetBackend(t), nullptr) << c.name;
  }
}

// Both places hold the same name, and only the image size tells which one was read: 6 x 2 means
// the save area, 9 x 5 the bundle.
TEST_F(SpriteAddTest, TheSaveAreaIsSearchedBeforeTheBundle) {
  WriteSave("both.png", SolidPng(6, 2));
  WriteBundle("both.png", SolidPng(9, 5));
  const int32_t index = Sprite_Add("both.png", 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Sprite_Get(index)->width, 6);
  EXPECT_EQ(Sprite_Get(index)->height, 2);
}

TEST_F(SpriteAddTest, MissingOrUnreadableFilesGiveMinusOneAndLeaveNoSlot) {
  WriteSave("text.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  WriteSave("short.png", Bytes{0x89, 'P'});
  WriteSave("empty.png", Bytes{});
  WriteSave("broken.json", Bytes{'{', '}'});  // a skeleton name without a directory: no skeleton files
  // Slot 0 stays filled throughout, so a failed add has to bring the count back to 1 and not
  // merely to an empty table.
  Sprite_AddEmpty();
  for (const char* name : {"absent.png", "text.png", "short.png", "empty.png", "broken.json", ""}) {
    EXPECT_EQ(Sprite_Add(name, 1, true, false, 0, 0), -1) << name;
    EXPECT_EQ(Sprite_GetCount(), 1) << "the new slot is dropped again: " << name;
  }
  EXPECT_EQ(Sprite_Add(nullptr, 1, true, false, 0, 0), -1);
  // The name has to go with the slot. Index 1 is the one each failed add would have used, so a
  // name left behind would be found here.
  EXPECT_EQ(Sprite_Find(SlotName(1).c_str()), -1);
  // The next add takes the dropped index.
  WriteSave("a.png", SolidPng(2, 2));
  EXPECT_EQ(Sprite_Add("a.png", 1, true, false, 0, 0), 1);
}

TEST_F(SpriteAddTest, OnlyALowerCaseUrlPrefixIsAUrl) {
  // A name with the prefix in upper case is an ordinary (missing) file.
  for (const char* name : {"HTTP://example.com/a.png", "Https://example.com/a.png"}) {
    // The result is -1 as for any absent file. Had the prefix been matched without regard to case,
    // the add would have returned a new index at once, as the real URLs do further down.
    EXPECT_EQ(Sprite_Add(name, 1, true, false, 0, 0), -1) << name;
  }
  EXPECT_EQ(Sprite_GetCount(), 0);
  // A local file whose name begins that way loads from the save area.
  const char* name = "HTTP_pic.png";
  WriteSave(name, SolidPng(3, 3));
  EXPECT_GE(Sprite_Add(name, 1, true, false, 0, 0), 0);
  // A real URL makes its slot at once; it keeps no frames until its download
  // ends (here a loopback port nothing listens on: it never loads).
  for (const char* url : {"http://127.0.0.1:9/a.png", "https://127.0.0.1:9/b.png"}) {
    // The index is valid before any data has arrived, so a caller has to expect a sprite with a
    // frame count of 0. The fixture's TearDown resets the HTTP threads before it clears the
    // sprites.
    const int32_t index = Sprite_Add(url, 1, true, false, 0, 0);
    ASSERT_GE(index, 0) << url;
    EXPECT_EQ(Sprite_Get(index)->frameCount, 0) << url;
    EXPECT_EQ(Sprite_Find(SlotName(index).c_str()), index) << url;
  }
}

TEST_F(SpriteAddTest, AZzsFileInAnyCaseLoadsAVectorSprite) {
  gamekit::VectorPayloadDesc d;
  // One triangle with the corners (0, 0), (200, 0) and (0, 200), joined by the index list 0, 1, 2.
  // The bounds set below match its extent.
  d.items.push_back(gamekit::SolidShape(1, 0xFF0000FFu, {0, 0, 200, 0, 0, 200}, {0, 1, 2}));
  d.bounds[0] = 0;
  d.bounds[1] = 200;
  d.bounds[2] = 0;
  d.bounds[3] = 200;
  gamekit::VectorFrameDesc frame;
  // A frame refers to what it shows through objects; this one holds a single object left at its
  // default values.
  frame.objects.push_back(gamekit::VectorObjectDesc{});
  d.frames.push_back(frame);
  const Bytes payload = gamekit::BuildVectorPayload(d);
  // The two spellings of the extension are spread over the two roots, so the loop covers the case
  // rule and both search places with the same payload.
  WriteSave("shape.ZZS", payload);
  WriteBundle("other.zZs", payload);
  for (const char* name : {"shape.ZZS", "other.zZs"}) {
    const int32_t index = Sprite_Add(name, 1, true, false, 4, 5);
    ASSERT_GE(index, 0) << name;
    const CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->type, SPRITE_TYPE_VECTOR) << name;
    EXPECT_EQ(s->vectorItems.size(), 1u) << name;
    EXPECT_EQ(s->xoffset, 4) << name;
    EXPECT_EQ(s->index, index) << name;
  }
  WriteSave("bad.zzs", Bytes{1, 2, 3});
  EXPECT_EQ(Sprite_Add("bad.zzs", 1, true, false, 0, 0), -1);
  // Only the two good files keep a slot; the bad payload, whose extension is recognised but whose
  // content is not, gives its slot back.
  EXPECT_EQ(Sprite_GetCount(), 2);
}

TEST_F(SpriteAddTest, ReplaceLoadsIntoTheSlotAndKeepsItsName) {
  WriteSave("small.png", SolidPng(4, 2));
  WriteSave("wide.png", SolidPng(12, 3));
  const int32_t index = Sprite_Add("small.png", 1, false, false, 0, 0);
  ASSERT_GE(index, 0);
  // The 12 x 3 image split into 2 frames gives 6 x 3, so each size checked below differs from the
  // 4 x 2 sprite that was in the slot before.
  EXPECT_TRUE(Sprite_Replace(index, "wide.png", 2, false, true, 1, 1));
  const CSprite* s = Sprite_Get(index);
  EXPECT_EQ(s->frameCount, 2);
  EXPECT_EQ(s->width, 6);
  EXPECT_EQ(s->height, 3);
  EXPECT_TRUE(s->smooth);
  EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_PRECISE) << "sprite_replace asks for precise masks";
  // The load fills in a sprite anew, so the slot's index and name have to be carried over; scripts
  // and lookups that hold either would otherwise lose the sprite.
  EXPECT_EQ(s->index, index);
  EXPECT_STREQ(s->name, SlotName(index).c_str());
  EXPECT_EQ(Sprite_Find(SlotName(index).c_str()), index);

  // Failures change nothing.
  EXPECT_FALSE(Sprite_Replace(index, "absent.png", 1, false, false, 0, 0));
  // The index just past the end of the table is refused: replacing never makes the table longer.
  EXPECT_FALSE(Sprite_Replace(index + 1, "small.png", 1, false, false, 0, 0));
  EXPECT_FALSE(Sprite_Replace(-1, "small.png", 1, false, false, 0, 0));
  EXPECT_FALSE(Sprite_Replace(index, nullptr, 1, false, false, 0, 0));
  // The width is still that of wide.png after the failures above, so a failed load must not clear
  // the slot before it knows the new image is good.
  EXPECT_EQ(Sprite_Get(index)->width, 6);
  // A URL loads later (here never: nothing listens on the port): false.
  EXPECT_FALSE(Sprite_Replace(index, "http://127.0.0.1:9/a.png", 1, false, false, 0, 0));

  // A deleted slot is filled again under its index.
  ASSERT_TRUE(Sprite_Delete(index));
  // An empty slot inside the table is accepted while index + 1 was refused above: what counts is
  // the range of the index, not whether a sprite is there.
  EXPECT_TRUE(Sprite_Replace(index, "small.png", 1, false, false, 0, 0));
  ASSERT_NE(Sprite_Get(index), nullptr);
  EXPECT_EQ(Sprite_Get(index)->width, 4);
  EXPECT_EQ(Sprite_Find(SlotName(index).c_str()), index);
}

TEST_F(SpriteAddTest, DeleteEmptiesTheSlotAndForgetsTheName) {
  WriteSave("a.png", SolidPng(2, 2));
  const int32_t index = Sprite_Add("a.png", 1, false, false, 0, 0);
  // The texture index is read before the delete, because afterwards there is no sprite left to
  // ask.
  const int32_t texture = Sprite_Get(index)->textures[0];
  EXPECT_TRUE(Sprite_Delete(index));
  EXPECT_EQ(Sprite_Get(index), nullptr);
  EXPECT_EQ(Sprite_GetCount(), index + 1) << "the table does not shrink";
  EXPECT_EQ(Sprite_Find(SlotName(index).c_str()), -1);
  EXPECT_EQ(GR_Texture_GetBackend(texture), nullptr);
  // The second delete finds the slot already empty and reports false, the same answer as for an
  // index outside the table.
  EXPECT_FALSE(Sprite_Delete(index));
  EXPECT_FALSE(Sprite_Delete(index + 1));
  EXPECT_FALSE(Sprite_Delete(-1));
}

// A sprite as the data file makes one: two 8 x 8 frames read in place from
// a 16 x 8 page (entries the sprite does not own), no bitmaps.
class SpriteDuplicateTest : public SpriteAddTest {
 protected:
  // Builds the page, its two entries and the source sprite by hand. Each pixel stores its own
  // position, x in the low byte and y in the next one, with the top byte at 0xFF, so a copied
  // pixel reveals which page position it was read from: (13, 3) holds 0xFF00030D.
  void SetUp() override {
    SpriteAddTest::SetUp();
    std::vector<uint32_t> page(16 * 8);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 16; ++x) page[static_cast<size_t>(y) * 16 + x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
    page_ = GR_Texture_CreateFromData(16, 8, reinterpret_cast<const uint8_t*>(page.data()), page.size() * 4, 6);
    ASSERT_GE(page_, 0);
    for (int16_t i = 0; i < 2; ++i) {
      TPE e;
      // Entry 0 starts at page column 0 and entry 1 at column 8, so the two frames lie side by
      // side on one texture.
      e.srcX = static_cast<int16_t>(8 * i);
      e.srcW = e.srcH = e.targetW = e.targetH = e.boundW = e.boundH = 8;
      e.texture = static_cast<int16_t>(page_);
      // The returned address is the entry's identity: the validity check and the removal in
      // TearDown both take it, so it is kept as it was given.
      entries_.push_back(TexturePages_Add(e));
    }
    source_ = Sprite_AddEmpty();
    CSprite* s = Sprite_Get(source_);
    s->frameCount = 2;
    s->width = s->height = 8;
    s->fromDataFile = true;
    s->collisionKind = SPRITE_COLLISION_RECTANGLE;
    // The sprite gets the very addresses of the shared entries, and its tpesOwned flag is left
    // untouched. Ownership must stay unset here, since TearDown removes the entries itself.
    for (const uint8_t* e : entries_) s->tpes.push_back(reinterpret_cast<TPE*>(const_cast<uint8_t*>(e)));
  }
  void TearDown() override {
    // The entries stand for the data file's: the source never owned them.
    Sprite_Init();
    // The sprites are gone by now, so no slot still points at an entry when it is removed. The
    // base TearDown comes last because it resets the whole entry table.
    for (const uint8_t* e : entries_) TexturePages_Remove(e);
    SpriteAddTest::TearDown();
  }
  int32_t page_ = -1;
  int32_t source_ = -1;
  std::vector<const uint8_t*> entries_;
};

TEST_F(SpriteDuplicateTest, ADataFileSpriteIsCopiedWithItsOwnBitmapsTexturesAndPages) {
  const int32_t copy_index = Sprite_Duplicate(source_);
  // The copy is appended at the end of the table, directly after the source.
  ASSERT_EQ(copy_index, source_ + 1);
  EXPECT_EQ(Sprite_Find(SlotName(copy_index).c_str()), copy_index);
  const CSprite* copy = Sprite_Get(copy_index);
  const CSprite* source = Sprite_Get(source_);
  EXPECT_EQ(copy->index, copy_index);
  EXPECT_STREQ(copy->name, SlotName(copy_index).c_str());
  ASSERT_EQ(copy->frameCount, 2);
  ASSERT_EQ(copy->bitmapCount, 2);
  ASSERT_EQ(copy->textures.size(), 2u);
  ASSERT_EQ(copy->tpes.size(), 2u);
  EXPECT_TRUE(copy->tpesOwned);
  // Frame i covers the page columns from 8 * i on, so its local pixel (5, 3) is page pixel (5, 3)
  // for frame 0 and (13, 3) for frame 1. The expected values are 0xFF000305 and 0xFF00030D; a copy
  // that ignored srcX would give the first value twice.
  for (int32_t i = 0; i < 2; ++i) {
    const CBitmap32& b = *copy->bitmaps[static_cast<size_t>(i)];
    ASSERT_EQ(b.Width(), 8);
    ASSERT_EQ(b.Height(), 8);
    // The frame's pixels as the page held them.
    EXPECT_EQ(b.Pixels()[3 * 8 + 5], 0xFF000000u | 3u << 8 | uint32_t(8 * i + 5));
    const int32_t t = copy->textures[static_cast<size_t>(i)];
    EXPECT_NE(t, page_);
    EXPECT_NE(GR_Texture_GetBackend(t), nullptr);
    const TPE* e = copy->tpes[static_cast<size_t>(i)];
    EXPECT_NE(e, source->tpes[static_cast<size_t>(i)]);
    EXPECT_TRUE(TexturePages_IsValid(e));
    EXPECT_EQ(e->texture, t);
    // Each copied frame fills a texture of its own, so its entry starts at column 0 in both cases,
    // although the source's second entry starts at 8.
    EXPECT_EQ(e->srcX, 0);
    EXPECT_EQ(e->targetW, 8);
    EXPECT_EQ(e->boundW, 8);
    EXPECT_EQ(e->boundH, 8);
  }
  // The source is as it was.
  EXPECT_EQ(source->bitmapCount, 0);
  EXPECT_FALSE(source->tpesOwned);
  // The address is compared, so the source must still use the shared entry itself and not an equal
  // one.
  EXPECT_EQ(source->tpes[1], reinterpret_cast<const TPE*>(entries_[1]));
  // Deleting the copy leaves the source's page alone.
  EXPECT_TRUE(Sprite_Delete(copy_index));
  // The copy owned its entries and textures and took them with it; the page and the shared entries
  // are not its to free.
  EXPECT_NE(GR_Texture_GetBackend(page_), nullptr);
  EXPECT_TRUE(TexturePages_IsValid(entries_[0]));
}

TEST_F(SpriteDuplicateTest, ARunTimeSpriteIsCopiedWithItsOwnTextures) {
  WriteSave("a.png", SolidPng(8, 4));
  const int32_t index = Sprite_Add("a.png", 2, false, false, 1, 2);
  const int32_t copy_index = Sprite_Duplicate(index);
  ASSERT_GE(copy_index, 0);
  const CSprite* s = Sprite_Get(index);
  const CSprite* copy = Sprite_Get(copy_index);
  EXPECT_EQ(copy->width, 4);
  EXPECT_EQ(copy->xoffset, 1);
  ASSERT_EQ(copy->textures.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Deleting or replacing one of the two sprites must not pull textures or entries from under
    // the other, so neither may be shared, and each new entry has to name the new texture.
    EXPECT_NE(copy->textures[i], s->textures[i]);
    EXPECT_NE(copy->tpes[i], s->tpes[i]);
    EXPECT_EQ(copy->tpes[i]->texture, copy->textures[i]);
  }
}

TEST_F(SpriteDuplicateTest, IndicesThatNameNoSpriteGiveMinusOne) {
  const int32_t count = Sprite_GetCount();
  const int32_t empty = Sprite_AddEmpty();
  ASSERT_TRUE(Sprite_Delete(empty));
  // The three indices cover a negative one, an emptied slot inside the table and the first one
  // past its end.
  for (int32_t index : {-1, empty, empty + 1}) EXPECT_EQ(Sprite_Duplicate(index), -1) << index;
  // The one extra slot is the emptied one made above; the refused duplicates add none.
  EXPECT_EQ(Sprite_GetCount(), count + 1);
}

TEST_F(SpriteDuplicateTest, AssignCopiesOneSlotIntoAnother) {
  const int32_t target = Sprite_AddEmpty();
  // The target is emptied first, so the assignment has to create a sprite in the slot and give it
  // the slot's own name again.
  ASSERT_TRUE(Sprite_Delete(target));
  ASSERT_TRUE(Sprite_Assign(target, source_));
  const CSprite* copy = Sprite_Get(target);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->frameCount, 2);
  EXPECT_EQ(copy->index, target);
  EXPECT_STREQ(copy->name, SlotName(target).c_str());
  // Unlike Sprite_Duplicate, which makes new entries, the assignment leaves both sprites pointing
  // at the same data-file entry.
  EXPECT_EQ(copy->tpes[0], Sprite_Get(source_)->tpes[0]) << "data-file entries are shared";
  // target + 1 lies past the end of the table and fails as the source here and as the destination
  // in the next line, so an assignment does not extend the table.
  EXPECT_FALSE(Sprite_Assign(target, target + 1));
  EXPECT_FALSE(Sprite_Assign(target + 1, source_));
  EXPECT_FALSE(Sprite_Assign(-1, source_));
  ASSERT_TRUE(Sprite_Delete(target));
  EXPECT_FALSE(Sprite_Assign(source_, target)) << "an empty source slot";
}

TEST_F(SpriteAddTest, PixelsBecomeANewSlot) {
  const std::vector<uint32_t> pixels(12 * 3, 0xFF112233u);
  const int32_t index = Sprite_AddFromPixels(pixels.data(), 12, 3, 3, true, false, 1, 0);
  ASSERT_GE(index, 0);
  const CSprite* s = Sprite_Get(index);
  EXPECT_EQ(s->frameCount, 3);
  // 12 columns over 3 frames give 4 columns each.
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_PRECISE);
  EXPECT_EQ(Sprite_Find(SlotName(index).c_str()), index);
  EXPECT_EQ(Sprite_AddFromPixels(nullptr, 12, 3, 1, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_AddFromPixels(pixels.data(), 0, 3, 1, false, false, 0, 0), -1);
  // More frames than the image can hold are refused as sprite_add refuses
  // them, and no slot is kept.
  EXPECT_EQ(Sprite_AddFromPixels(pixels.data(), 12, 3, kSpriteMostEmptyFrames + 1, false, false, 0, 0), -1);
  // The refused calls must not leave a slot behind, so the count still ends at the one good
  // sprite.
  EXPECT_EQ(Sprite_GetCount(), index + 1);
  EXPECT_EQ(Sprite_Get(index + 1), nullptr);
}

TEST_F(SpriteAddTest, APlaceholderIsOne64By64FrameAndFreesItsSurface) {
  const int32_t index = Sprite_AddEmpty();
  // Counted before the call, so a temporary surface that outlives the drawing shows up as a
  // difference below.
  const int32_t surfaces = Surface_Count();
  EXPECT_EQ(Sprite_MakePlaceholder(index), index);
  const CSprite* s = Sprite_Get(index);
  EXPECT_EQ(s->frameCount, 1);
  EXPECT_EQ(s->width, 64);
  EXPECT_EQ(s->height, 64);
  EXPECT_TRUE(s->transparent);
  EXPECT_TRUE(s->smooth);
  EXPECT_EQ(s->index, index);
  EXPECT_EQ(Surface_Count(), surfaces);
  EXPECT_EQ(GR_Surface_StackDepth(), 0) << "the target is reset";
  // Success returns the index itself, while an index outside the table gives -1.
  EXPECT_EQ(Sprite_MakePlaceholder(index + 1), -1);
}

// The placeholder's pixels, drawn by the OpenGL device (llvmpipe).
class SpritePlaceholderGlTest : public ::testing::Test {
 protected:
  // The factory has to be installed before GR_D3D_Init, which makes the device through it. The
  // kind is checked afterwards because the pixel test reads back real drawing and has no meaning
  // on another device.
  void SetUp() override {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, 16, 16);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    Sprite_Init();
    Primitives_Reset();
  }
  // Draw colour and alpha are put back because the test changes them, and the null factory keeps
  // later tests from getting this one's OpenGL device.
  void TearDown() override {
    Sprite_Init();
    GR_Draw_SetColour(0xFFFFFFu);
    GR_Draw_SetAlpha(1.0);
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
  }
};

TEST_F(SpritePlaceholderGlTest, TheFrameIsAFilledEllipseInTheDrawColour) {
  GR_Draw_SetColour(0x0000FFu);  // red
  GR_Draw_SetAlpha(1.0);
  const int32_t index = Sprite_AddEmpty();
  ASSERT_EQ(Sprite_MakePlaceholder(index), index);
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->bitmapCount, 1);
  const CBitmap32& b = *s->bitmaps[0];
  ASSERT_EQ(b.Width(), 64);
  // Reads by column and row: at(32, 8) is element 8 * 64 + 32 = 544. In a circle of radius 32
  // about the middle, that point is 24 away and so inside, while (1, 1) is about 44 away and
  // outside.
  auto at = [&](int32_t x, int32_t y) { return b.Pixels()[static_cast<size_t>(y) * 64 + x]; };
  // Memory order red, green, blue, alpha: red is the low byte.
  EXPECT_EQ(at(32, 32), 0xFF0000FFu) << "inside";
  EXPECT_EQ(at(32, 8), 0xFF0000FFu) << "inside, near the top";
  EXPECT_EQ(at(1, 1) >> 24, 0u) << "a corner stays clear";
  EXPECT_EQ(at(62, 62) >> 24, 0u) << "a corner stays clear";
}

}  // namespace
}  // namespace sprite_add_test

namespace sprite_add_test {
namespace {

// Instances of a small running room whose boxes follow the sprites a load
// changes.
class SpriteAddInstanceTest : public SpriteAddTest {
 protected:
  void SetUp() override {
    SpriteAddTest::SetUp();
    World_Reset();
    Run_Room = &room_;
    object_ = Object_Create(0, "obj_box");
  }
  // The order matters: the room lists hold plain pointers, so they must forget the instances
  // before instances_ destroys them, and Run_Room must stop pointing at a member of this fixture.
  void TearDown() override {
    Run_Room = nullptr;
    room_.m_Active.Forget();  // the instances are the fixture's
    room_.m_Deactive.Forget();
    instances_.clear();
    World_Reset();
    SpriteAddTest::TearDown();
  }
  // Makes an instance at (10, 20), puts it in the active or the deactivated list and computes its
  // box at once. That gives it a clean box, so a dirty flag seen later comes from the sprite
  // change under test.
  CInstance* Add(int32_t id, int32_t sprite, int32_t mask, bool active) {
    instances_.push_back(std::make_unique<CInstance>(id, object_));
    CInstance* i = instances_.back().get();
    i->x = 10;
    i->y = 20;
    i->sprite_index = sprite;
    i->mask_index = mask;
    if (active) {
      TestRoom_AddActive(&room_, i);
    } else {
      room_.m_Deactive.Append(i);
    }
    Compute_BoundingBox(i, false);
    return i;
  }
  CRoom room_;
  CObjectDef* object_ = nullptr;
  // Held through pointers so that the addresses given to the room and the tests stay valid when
  // the vector grows.
  std::vector<std::unique_ptr<CInstance>> instances_;
};

// The instances that show the sprite get a dirty box, which the next
// recompute makes the new image's; an instance that uses the sprite only as
// its mask is not touched.
TEST_F(SpriteAddInstanceTest, AReplacedSpriteGivesItsInstancesNewBoxes) {
  WriteSave("small.png", SolidPng(4, 2));
  WriteSave("wide.png", SolidPng(24, 6));
  const int32_t index = Sprite_Add("small.png", 1, false, false, 0, 0);
  const int32_t other = Sprite_Add("small.png", 1, false, false, 0, 0);
  CInstance* by_sprite = Add(100001, index, -1, true);
  CInstance* by_mask = Add(100002, other, index, true);
  CInstance* deactivated = Add(100003, index, -1, false);
  CInstance* unrelated = Add(100004, other, -1, true);
  // The box made from the 4-pixel-wide image; wide.png gives frames of 24 / 2 = 12 pixels, so the
  // right edge has to move outwards.
  const float small_right = by_sprite->bbox_right;
  ASSERT_TRUE(Sprite_Replace(index, "wide.png", 2, false, false, 0, 0));
  // The deactivated instance is checked along with the active one: the replacement has to go
  // through both room lists.
  for (CInstance* i : {by_sprite, deactivated}) {
    EXPECT_TRUE(i->IsBBoxDirty()) << i->m_id;
    Compute_BoundingBox(i, false);
    EXPECT_GT(i->bbox_right, small_right) << i->m_id;
  }
  EXPECT_FALSE(by_mask->IsBBoxDirty());
  EXPECT_FALSE(unrelated->IsBBoxDirty());
  EXPECT_EQ(unrelated->bbox_right, small_right);
}

}  // namespace
}  // namespace sprite_add_test
