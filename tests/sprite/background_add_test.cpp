// Backgrounds made while the game runs: new slots and their names, images
// added and replaced from the save area and the bundle (PNG, JPEG, GIF),
// URLs, files that are missing or no image, images larger than a texture,
// copies, assignments and deletions.
#include <cstdio>
#include <string>
#include <vector>

#include "sprite/background.h"
#include "sprite/sprite_add_fixture.h"

namespace background_add_test {
namespace {

using sprite_add_test::Bytes;
using sprite_add_test::GifOf;
using sprite_add_test::JpegOf;
using sprite_add_test::PngOf;
using sprite_add_test::StripPixels;

// The buffer has room to spare: the prefix takes 15 characters, the longest int32_t 11 and the
// terminator one, 27 in all. Callers take c_str() of the returned temporary inside the expression
// that uses it, so the pointer is still valid there.
std::string SlotName(int32_t index) {
  char text[64];
  std::snprintf(text, sizeof text, "__newbackground%d", index);
  return text;
}

// The predicate answers true for all coordinates, so the image is opaque throughout and of one
// colour.
Bytes SolidPng(int32_t w, int32_t h) {
  return PngOf(w, h, StripPixels(w, h, [](int32_t, int32_t) { return true; }));
}

class BackgroundAddTest : public sprite_add_test::SpriteAddTest {
 protected:
  // The base set-up runs first, then the table is emptied, so that a test can count on its first
  // background getting index 0.
  void SetUp() override {
    SpriteAddTest::SetUp();
    Background_Shutdown();
  }
  // Reverse order of the set-up: the backgrounds give back their textures and entries while what
  // the base fixture set up is still there.
  void TearDown() override {
    Background_Shutdown();
    SpriteAddTest::TearDown();
  }
  // The background has a bitmap, a texture and an entry of its own that
  // covers the whole image.
  static void ExpectOwnImage(const CBackground* b, int32_t w, int32_t h) {
    // An ASSERT in this helper returns from the helper, not from the calling test. It stops here
    // so that the lines below do not read through a null pointer.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, w);
    EXPECT_EQ(b->height, h);
    ASSERT_NE(b->bitmap, nullptr);
    EXPECT_EQ(b->bitmap->Width(), w);
    EXPECT_EQ(b->bitmap->Height(), h);
    // Index 0 is a valid texture; -1 stands for none.
    EXPECT_GE(b->texture, 0);
    ASSERT_NE(b->tpe, nullptr);
    EXPECT_TRUE(b->tpeOwned);
    EXPECT_EQ(b->tpe->srcW, w);
    EXPECT_EQ(b->tpe->srcH, h);
    // The entry must name the texture the background holds now. A stale index would draw another
    // image after a replacement.
    EXPECT_EQ(b->tpe->texture, b->texture);
  }
};

TEST_F(BackgroundAddTest, NewSlotsAreAppendedAndNamedByTheirIndex) {
  Background_Insert(0, "bg_sky");  // the table need not start empty
  const int32_t first = Background_Create();
  const int32_t second = Background_Create();
  ASSERT_EQ(first, 1);
  ASSERT_EQ(second, 2);
  EXPECT_EQ(Background_GetCount(), 3);
  // Name and lookup must agree both ways: index 1 is called __newbackground1, and looking up that
  // name gives 1 again.
  for (const int32_t index : {first, second}) {
    EXPECT_STREQ(Background_GetName(index), SlotName(index).c_str());
    EXPECT_EQ(Background_Find(SlotName(index).c_str()), index);
    const CBackground* b = Background_Get(index);
    ASSERT_NE(b, nullptr);
    // A created slot holds a background object but no image yet, so the indices read -1 and the
    // entry is null.
    EXPECT_EQ(b->texture, -1);
    EXPECT_EQ(b->maskSprite, -1);
    EXPECT_EQ(b->tpe, nullptr);
  }
}

TEST_F(BackgroundAddTest, ImagesOfEachKindAreAddedFromTheSaveAreaOrTheBundle) {
  const struct {
    const char* name;
    Bytes bytes;
    int32_t width, height;
    bool in_bundle;
  } cases[] = {
      {"sky.png", SolidPng(12, 5), 12, 5, false},
      {"sky.jpg", JpegOf(9, 7), 9, 7, true},
      {"sky.gif", GifOf(6, 3), 6, 3, false},
  };
  // The table is not emptied between the cases, so the indices run 0, 1, 2 and the expected name
  // has to come from the returned index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.in_bundle) {
      WriteBundle(c.name, c.bytes);
    } else {
      WriteSave(c.name, c.bytes);
    }
    // The flags are transparent, smooth and preload, in this order; the checks below tell the
    // first and the last apart.
    const int32_t index = Background_Add(c.name, false, false, true);
    ASSERT_GE(index, 0);
    EXPECT_STREQ(Background_GetName(index), SlotName(index).c_str());
    const CBackground* b = Background_Get(index);
    ExpectOwnImage(b, c.width, c.height);
    EXPECT_TRUE(b->preload);
    EXPECT_FALSE(b->transparent);
  }
}

TEST_F(BackgroundAddTest, AMissingFileAddsNothingAndAFileThatIsNoImageIsReported) {
  // A missing file and a null name give the same answer, and neither may leave a slot behind.
  EXPECT_EQ(Background_Add("nowhere.png", false, false, false), -1);
  EXPECT_EQ(Background_Add(nullptr, false, false, false), -1);
  EXPECT_EQ(Background_GetCount(), 0) << "the slot is taken off again";

  WriteSave("notes.png", Bytes{'h', 'e', 'l', 'l', 'o'});
  // Cleared so that the message searched for below comes from this load and not from the failed
  // adds above.
  ClearConsole();
  const int32_t index = Background_Add("notes.png", false, false, false);
  ASSERT_EQ(index, 0) << "the file exists, so the background is added all the same";
  EXPECT_NE(Console().find("Failed to decode background data in notes.png\n"), std::string::npos) << Console();
  EXPECT_EQ(Background_Get(index)->bitmap, nullptr);
  EXPECT_EQ(Background_Get(index)->texture, -1);

  // A PNG whose data is cut short decodes to nothing as well.
  Bytes cut = SolidPng(8, 8);
  // The half that remains still starts with the PNG signature, so the data is recognised and the
  // failure comes later, in decoding.
  cut.resize(cut.size() / 2);
  // Called on the background itself, without a file behind it. The console was not cleared again;
  // the name cut.png tells this message from the one before.
  EXPECT_FALSE(Background_Get(index)->LoadFromData(cut.data(), cut.size(), "cut.png", false, false, false, true));
  EXPECT_NE(Console().find("Failed to decode background data in cut.png\n"), std::string::npos);
}

// The download itself: sprite_url_download_test.cpp (here a loopback port
// nothing listens on, so it never loads).
TEST_F(BackgroundAddTest, AUrlGetsItsNamedSlotAndAnEmptyBackground) {
  // Unlike a missing local file, a URL that does not load keeps its slot: the caller gets index 0
  // at once, with no bitmap in it.
  const int32_t index = Background_Add("https://127.0.0.1:9/sky.png", false, false, false);
  ASSERT_EQ(index, 0);
  EXPECT_STREQ(Background_GetName(index), SlotName(index).c_str());
  EXPECT_EQ(Background_Get(index)->bitmap, nullptr);
  // True although no image has arrived, so the result for a URL does not say that the load
  // succeeded.
  EXPECT_TRUE(Background_Replace(index, "http://127.0.0.1:9/sky.png", false, false, false));
}

TEST_F(BackgroundAddTest, TransparentImagesLoseTheirBottomLeftColour) {
  // Opaque left half, clear right half, and a bottom-left pixel of the
  // opaque colour: with transparency every pixel of that colour goes.
  const int32_t w = 8, h = 4;
  WriteSave("half.png", PngOf(w, h, StripPixels(w, h, [](int32_t x, int32_t) { return x < 4; })));
  for (const bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    const int32_t index = Background_Add("half.png", transparent, false, false);
    ASSERT_GE(index, 0);
    const CBackground* b = Background_Get(index);
    ExpectOwnImage(b, w, h);
    // Rows are stored top first, so the bottom row starts at (h - 1) * w = 3 * 8 = 24, and that
    // pixel is the bottom-left one.
    const uint32_t corner = b->bitmap->Pixels()[static_cast<size_t>(h - 1) * w];
    // The top byte is alpha. It must be 0 when transparency was asked for and something else when
    // it was not.
    EXPECT_EQ((corner >> 24) == 0, transparent);
  }
}

TEST_F(BackgroundAddTest, AnImageLargerThanATextureBecomesRedAtTheLargestSize) {
  // The limit is lowered so that an image 20 pixels wide is already too large.
  Graphics::Device().max_texture_size = 8;
  WriteSave("wide.png", SolidPng(20, 6));
  ClearConsole();
  const int32_t index = Background_Add("wide.png", false, false, false);
  ASSERT_GE(index, 0);
  EXPECT_NE(Console().find("Error creating background: image width or height exceeds maximum texture size of 8\n"),
            std::string::npos)
      << Console();
  const CBackground* b = Background_Get(index);
  // The sides are limited separately: 20 is cut to 8, while 6 is below the limit and stays.
  ExpectOwnImage(b, 8, 6);
  for (const uint32_t pixel : b->bitmap->Pixels()) ASSERT_EQ(pixel, 0xFFFF0000u) << "opaque red";
}

TEST_F(BackgroundAddTest, ReplaceLoadsIntoTheGivenSlotAndRefusesWhatItCannotLoad) {
  WriteSave("a.png", SolidPng(4, 4));
  WriteSave("b.png", SolidPng(10, 2));
  const int32_t index = Background_Add("a.png", false, false, false);
  ASSERT_EQ(index, 0);
  // Kept as a number because the replacement gives the texture up.
  const int32_t old_texture = Background_Get(index)->texture;
  EXPECT_TRUE(Background_Replace(index, "b.png", false, true, false));
  ExpectOwnImage(Background_Get(index), 10, 2);
  EXPECT_TRUE(Background_Get(index)->smooth);
  EXPECT_TRUE(old_texture == Background_Get(index)->texture || !GR_Texture_GetRecord(old_texture)->inUse)
      << "the old texture is freed (its slot may serve the new one)";

  EXPECT_FALSE(Background_Replace(index, "nowhere.png", false, false, false));
  ExpectOwnImage(Background_Get(index), 10, 2);  // unchanged
  // The count is 1, so 5 lies past the end and -1 before the start. Replacing does not grow the
  // table, as the count below shows.
  EXPECT_FALSE(Background_Replace(5, "a.png", false, false, false));
  EXPECT_FALSE(Background_Replace(-1, "a.png", false, false, false));
  EXPECT_EQ(Background_GetCount(), 1);

  // An empty slot gets a new background.
  ASSERT_TRUE(Background_Delete(index));
  EXPECT_TRUE(Background_Replace(index, "a.png", false, false, false));
  ExpectOwnImage(Background_Get(index), 4, 4);
}

TEST_F(BackgroundAddTest, DuplicatesAndAssignmentsCopyTheImageWithTexturesOfTheirOwn) {
  WriteSave("a.png", SolidPng(5, 3));
  WriteSave("b.png", SolidPng(2, 2));
  // All three flags are set so that the duplicate can be seen to take them over.
  const int32_t source = Background_Add("a.png", true, true, true);
  ASSERT_EQ(source, 0);
  EXPECT_EQ(Background_Duplicate(7), -1);
  EXPECT_EQ(Background_Duplicate(-1), -1);

  const int32_t copy = Background_Duplicate(source);
  ASSERT_EQ(copy, 1);
  EXPECT_STREQ(Background_GetName(copy), SlotName(copy).c_str());
  // Both pointers are read again after later calls, a even after another background is added, so
  // the test relies on the objects staying in place when the table grows.
  const CBackground* a = Background_Get(source);
  const CBackground* c = Background_Get(copy);
  ExpectOwnImage(c, 5, 3);
  EXPECT_NE(c->texture, a->texture);
  EXPECT_NE(c->tpe, a->tpe);
  EXPECT_EQ(c->bitmap->Pixels(), a->bitmap->Pixels());
  EXPECT_TRUE(c->transparent && c->smooth && c->preload);

  const int32_t other = Background_Add("b.png", false, false, false);
  ASSERT_EQ(other, 2);
  // The destination's own 2 x 2 image gives way to the 5 x 3 one of the source.
  EXPECT_TRUE(Background_Assign(other, source));
  ExpectOwnImage(Background_Get(other), 5, 3);
  EXPECT_NE(Background_Get(other)->texture, a->texture);

  // A data-file entry is shared, not copied.
  TPE entry{};
  entry.srcW = entry.targetW = entry.boundW = 16;
  entry.srcH = entry.targetH = entry.boundH = 8;
  CBackground* page = Background_Insert(3, "bg_page", &entry);
  // With the flag off, the entry counts as belonging to someone else, and an assignment passes on
  // the pointer instead of making a new entry.
  page->tpeOwned = false;  // as one of the data file
  EXPECT_TRUE(Background_Assign(other, 3));
  EXPECT_EQ(Background_Get(other)->tpe, page->tpe);
  EXPECT_FALSE(Background_Get(other)->tpeOwned);
  EXPECT_EQ(Background_Get(other)->width, 16);
  // Turned on again before the clean-up, so that exactly one of the two backgrounds sharing the
  // entry gives it back.
  page->tpeOwned = true;

  // Slot 1 is now empty but still in range, which makes it a bad source and yet a good
  // destination.
  ASSERT_TRUE(Background_Delete(copy));
  EXPECT_FALSE(Background_Assign(other, copy)) << "an empty source";
  EXPECT_FALSE(Background_Assign(9, source)) << "a destination out of range";
  EXPECT_TRUE(Background_Assign(copy, source)) << "an empty destination gets a new background";
  ExpectOwnImage(Background_Get(copy), 5, 3);
}

TEST_F(BackgroundAddTest, DeleteEmptiesTheSlotAndKeepsTheCount) {
  WriteSave("a.png", SolidPng(3, 3));
  const int32_t index = Background_Add("a.png", false, false, false);
  ASSERT_EQ(index, 0);
  // Read before the deletion, since the background cannot be asked afterwards.
  const int32_t texture = Background_Get(index)->texture;
  EXPECT_TRUE(Background_Delete(index));
  EXPECT_FALSE(Background_Exists(index));
  EXPECT_STREQ(Background_GetName(index), "<undefined>");
  EXPECT_EQ(Background_Find(SlotName(index).c_str()), -1);
  EXPECT_EQ(Background_GetCount(), 1);
  // Either outcome counts as freed: no record at that index, or a record no longer in use.
  EXPECT_FALSE(GR_Texture_GetRecord(texture) != nullptr && GR_Texture_GetRecord(texture)->inUse);
  EXPECT_FALSE(Background_Delete(index));
  EXPECT_FALSE(Background_Delete(4));
  // Slot 0 stays empty and is not handed out again, so old indices do not come to mean a new
  // background.
  EXPECT_EQ(Background_Create(), 1) << "a new slot follows the empty one";
}

}  // namespace
}  // namespace background_add_test
