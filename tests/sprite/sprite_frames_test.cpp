// Frame bitmaps, their textures and owned page records on the recording
// device: strip cutting, image decoding, merging, alpha from another sprite,
// bitmaps read back from pages and the frame handle.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gamekit/texture_pages.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap32.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/error.h"
#include "value/error_fixture.h"

namespace sprite_test {
namespace {

// These tests build sprites from coded pixels, PNG bytes, bitmaps or hand-made page entries, then
// check the frames, textures and page records that result. Textures and page records live in
// tables outside the sprites, so the fixture empties both around each test and turns error dialogs
// off, letting refusals be read back as text. Sprites are locals of the test body and are
// therefore destroyed before TearDown runs. The helpers give strip pixels values that name their
// own position, which lets a check tell exactly where a frame's pixel came from.
class SpriteFramesTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Start();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Error_ResetState();
    Error_SetShowDialogs(false);
  }
  // Runs SetUp in reverse: the sprite, texture and page tables are emptied first, and the base
  // fixture is torn down last.
  void TearDown() override {
    Sprite_Init();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Error_ResetState();
    RecordingTest::TearDown();
  }
  // A w x h strip whose pixel (x, y) is 0xFF000000 | y << 12 | x (opaque).
  static std::vector<uint32_t> Coded(int32_t w, int32_t h) {
    // The cast comes before the multiplication so that the product is computed as size_t, not as a
    // 32-bit int.
    std::vector<uint32_t> p(static_cast<size_t>(w) * h);
    // Pixel (2, 1) becomes 0xFF001002. The column has the low 12 bits to itself, so widths must
    // stay at or below 4096 for the two coordinates not to mix.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = 0xFF000000u | uint32_t(y) << 12 | uint32_t(x);
    return p;
  }
  // Reads row by row using the bitmap's own width. There is no bounds check, so x and y must lie
  // inside the bitmap.
  static uint32_t At(const CBitmap32& b, int32_t x, int32_t y) { return b.Pixels()[static_cast<size_t>(y) * b.Width() + x]; }
};

TEST_F(SpriteFramesTest, AStripIsCutIntoFramesAndTheRemainderDropped) {
  const std::vector<uint32_t> strip = Coded(100, 20);
  CSprite s;
  ASSERT_TRUE(s.LoadFromPixels(strip.data(), 100, 20, 3, true, false, false, 4, 5, false));
  // 100 / 3 rounds down to 33, so the frames cover columns 0 to 98 and column 99 ends up in none
  // of them.
  EXPECT_EQ(s.width, 33);
  EXPECT_EQ(s.height, 20);
  ASSERT_EQ(s.frameCount, 3);
  ASSERT_EQ(s.bitmapCount, 3);
  for (int32_t i = 0; i < 3; ++i) {
    const CBitmap32& b = *s.bitmaps[static_cast<size_t>(i)];
    ASSERT_TRUE(b.Valid());
    EXPECT_EQ(b.Width(), 33);
    // Frame i starts at strip column 33 * i. For frame 2 the corners checked are columns 66 and
    // 98.
    EXPECT_EQ(At(b, 0, 0), 0xFF000000u | uint32_t(33 * i));
    EXPECT_EQ(At(b, 32, 19), 0xFF000000u | 19u << 12 | uint32_t(33 * i + 32));
  }
  EXPECT_EQ(s.collisionKind, SPRITE_COLLISION_PRECISE);
  EXPECT_EQ(s.xoffset, 4);
  EXPECT_EQ(s.yoffset, 5);
  // The last argument of the load is the inverse of this field: false was passed, so preload is
  // true.
  EXPECT_TRUE(s.preload);
  // One texture and one registered page record per frame.
  ASSERT_EQ(s.textures.size(), 3u);
  ASSERT_TRUE(s.tpesOwned);
  ASSERT_EQ(s.ownedTpeCount, 3);
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t t = s.textures[static_cast<size_t>(i)];
    ASSERT_GE(t, 0);
    ASSERT_NE(GR_Texture_GetBackend(t), nullptr);
    const TPE* e = s.tpes[static_cast<size_t>(i)];
    EXPECT_TRUE(TexturePages_IsValid(e));
    EXPECT_EQ(e->texture, t);
    EXPECT_EQ(e->srcW, 33);
    EXPECT_EQ(e->boundH, 20);
    EXPECT_EQ(e->targetX, 0);
  }
  // Clearing frees the textures and forgets the records.
  const TPE* first = s.tpes[0];
  // Taken before Clear empties the sprite's lists. Afterwards the saved record pointer serves only
  // as a key for the validity check; the test does not read through it.
  const int32_t texture = s.textures[0];
  s.Clear();
  EXPECT_FALSE(TexturePages_IsValid(first));
  EXPECT_EQ(GR_Texture_GetBackend(texture), nullptr);
}

// A count of 0 is raised to 1, so the frame is the full 10 pixels wide. The precise flag is false
// here, which selects the rectangle collision kind.
TEST_F(SpriteFramesTest, AFrameCountBelowOneGivesOneFrame) {
  const std::vector<uint32_t> strip = Coded(10, 4);
  CSprite s;
  s.LoadFromPixels(strip.data(), 10, 4, 0, false, false, false, 0, 0, true);
  EXPECT_EQ(s.frameCount, 1);
  EXPECT_EQ(s.width, 10);
  EXPECT_EQ(s.collisionKind, SPRITE_COLLISION_RECTANGLE);
}

TEST_F(SpriteFramesTest, ANullImageSetLeavesTheSpriteCleared) {
  CSprite s;
  // A width other than the cleared value of 1 is set first, so the check below proves that the
  // failed load really reset the sprite.
  s.width = 9;
  // Emptied so that the search below can only match text printed by this load.
  ClearConsole();
  s.LoadStrip(nullptr, false, true, 2, false);
  EXPECT_EQ(s.width, 1);
  EXPECT_EQ(s.bitmapCount, 0);
  EXPECT_TRUE(s.smooth);
  EXPECT_NE(Console().find("CSprite::LoadStrip :: Unable to load sprite data"), std::string::npos);
}

TEST_F(SpriteFramesTest, APngDecodesIntoFramesAndBadBytesChangeNothing) {
  gamekit::TexturePageDesc page;
  page.width = 8;
  page.height = 2;
  page.pixels.assign(16, 0x11223344u);
  // Index 4 is the first pixel of the top row's right half, which becomes pixel (0, 0) of frame 1
  // once the 8 wide page is cut in two.
  page.pixels[4] = 0xAABBCCFFu;
  const std::vector<uint8_t> png = gamekit::EncodePagePng(page);
  CSprite s;
  ASSERT_TRUE(s.LoadPNG(png.data(), png.size(), 2, true, false, false, 0, 0, true));
  EXPECT_EQ(s.frameCount, 2);
  EXPECT_EQ(s.width, 4);
  // The bytes reach the frame as the decoder wrote them (red first).
  uint8_t bytes[4];
  // Copying the bytes out checks their order in memory, independent of how the machine orders a
  // 32-bit integer.
  std::memcpy(bytes, &s.bitmaps[1]->Pixels()[0], 4);
  EXPECT_EQ(bytes[0], 0xAA);
  EXPECT_EQ(bytes[3], 0xFF);
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Both loaders must find out that the bytes are bad before they touch the sprite, since the two
  // frames from the good PNG have to survive.
  EXPECT_FALSE(s.LoadPNG(junk, sizeof junk, 1, true, false, false, 0, 0, true));
  EXPECT_FALSE(s.LoadGIF(junk, sizeof junk, 1, true, false, false, 0, 0, true));
  EXPECT_EQ(s.frameCount, 2);
}

TEST_F(SpriteFramesTest, AlphaFromASourceIsLimitedByItsBrightness) {
  std::vector<uint32_t> dst(4, 0xFF102030u);
  std::vector<uint32_t> src(4, 0xFF5A1E00u);  // red 90, green 30, blue 0
  src[1] = 0xFFFFFFFFu;
  CSprite d, s;
  d.LoadFromPixels(dst.data(), 2, 2, 1, true, false, false, 0, 0, true);
  s.LoadFromPixels(src.data(), 2, 2, 1, true, false, false, 0, 0, true);
  const int32_t old_texture = d.textures[0];
  d.SetAlphaFromSprite(&s);
  // The brightness is the mean of the three colours: (90 + 30 + 0) / 3 = 40, which is 0x28. The
  // white pixel gives 255, so its neighbour below keeps full alpha.
  EXPECT_EQ(d.bitmaps[0]->Pixels()[0], 0x28102030u);  // alpha 40, colour kept
  EXPECT_EQ(d.bitmaps[0]->Pixels()[1], 0xFF102030u);
  EXPECT_GE(d.textures[0], 0);
  EXPECT_TRUE(TexturePages_IsValid(d.tpes[0]));
  // The record has to name the texture the sprite holds now, or drawing would use a different
  // image from the one just changed.
  EXPECT_EQ(d.tpes[0]->texture, d.textures[0]);
  (void)old_texture;
}

TEST_F(SpriteFramesTest, AlphaAndMergeRefuseSpritesThatShareDataFilePages) {
  error_test::ErrorEnvironment errors;
  Error_SetShowDialogs(false);
  // A raw block plays the part of an entry inside the data file. It is never registered as a page
  // record, and the sprites pointing at it do not own it.
  std::array<uint8_t, 24> file_entry{};
  TPE* shared = reinterpret_cast<TPE*>(file_entry.data());
  std::vector<uint32_t> px(4, 0xFFFFFFFFu);
  CSprite dup, dyn;
  dup.frameCount = 1;
  dup.tpes = {shared};
  dyn.LoadFromPixels(px.data(), 2, 2, 1, true, false, false, 0, 0, true);
  const uint32_t before = dyn.bitmaps[0]->Pixels()[0];

  dup.SetAlphaFromSprite(&dyn);
  EXPECT_NE(std::string(Error_LastText()).find("requires the destination sprite to have been duplicated"),
            std::string::npos);
  // Clears the first message so that the next check reads the one raised for the source sprite.
  Error_ResetState();
  Error_SetShowDialogs(false);
  dyn.SetAlphaFromSprite(&dup);
  EXPECT_NE(std::string(Error_LastText()).find("requires the source sprite to have been duplicated"),
            std::string::npos);
  // A refused call must leave the destination's pixels as they were.
  EXPECT_EQ(dyn.bitmaps[0]->Pixels()[0], before);
  Error_ResetState();
  Error_SetShowDialogs(false);

  CSprite from_file;
  from_file.fromDataFile = true;
  from_file.frameCount = 1;
  from_file.tpes = {shared};
  from_file.AddFromSprite(&dyn);
  EXPECT_NE(std::string(Error_LastText()).find("sprite_merge() requires the destination sprite"), std::string::npos);
  // The refusal comes before any frame is appended, so both counts stay at 1.
  EXPECT_EQ(from_file.frameCount, 1);
  EXPECT_EQ(dyn.frameCount, 1);
}

TEST_F(SpriteFramesTest, MergingAppendsTheSourceFramesAtTheDestinationSize) {
  const std::vector<uint32_t> a = Coded(4, 4), b = Coded(4, 2);
  CSprite d, s;
  d.LoadFromPixels(a.data(), 4, 4, 2, true, false, false, 0, 0, true);  // two 2 x 4 frames
  s.LoadFromPixels(b.data(), 4, 2, 1, true, false, false, 0, 0, true);  // one 4 x 2 frame
  d.AddFromSprite(&s);
  ASSERT_EQ(d.frameCount, 3);
  ASSERT_EQ(d.bitmapCount, 3);
  EXPECT_EQ(d.bitmaps[2]->Width(), 2);
  EXPECT_EQ(d.bitmaps[2]->Height(), 4);
  // The 4 x 2 source is stretched to 2 x 4, so destination (1, 3) samples column 1 * 4 / 2 = 2 and
  // row 3 * 2 / 4 = 1.
  EXPECT_EQ(At(*d.bitmaps[2], 1, 3), At(*s.bitmaps[0], 2, 1));  // nearest neighbour
  ASSERT_EQ(d.ownedTpeCount, 3);
  EXPECT_EQ(d.tpes[2]->texture, d.textures[2]);
  // Into an empty sprite: the source's size.
  CSprite e;
  e.AddFromSprite(&s);
  EXPECT_EQ(e.frameCount, 1);
  EXPECT_EQ(e.width, 4);
  EXPECT_EQ(e.height, 2);
}

TEST_F(SpriteFramesTest, AFrameIsReadBackFromItsPageAtItsTargetOffset) {
  // A 6 x 4 page; the entry takes its 3 x 2 block at (2, 1), stored at its
  // own size at (1, 2) of a 5 x 5 frame.
  std::vector<uint32_t> page(24);
  for (uint32_t i = 0; i < 24; ++i) page[i] = 0xFF000000u | i;
  // 96 is the page's size in bytes: 24 pixels of four bytes each.
  const int32_t texture = GR_Texture_CreateFromData(6, 4, reinterpret_cast<const uint8_t*>(page.data()), 96, 6);
  ASSERT_GE(texture, 0);
  TPE entry;
  entry.srcX = 2, entry.srcY = 1, entry.srcW = 3, entry.srcH = 2;
  entry.targetX = 1, entry.targetY = 2, entry.targetW = 3, entry.targetH = 2;
  entry.boundW = 5, entry.boundH = 5;
  entry.texture = static_cast<int16_t>(texture);
  CSprite s;
  s.width = s.height = 5;
  s.frameCount = 1;
  s.tpes = {&entry};
  std::unique_ptr<CBitmap32> b = s.GenerateBitmapDataForFrame(0);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Width(), 5);
  ASSERT_EQ(b->Height(), 5);
  EXPECT_EQ(At(*b, 0, 0), 0u);
  // A frame position maps to the page by subtracting the target offset and adding the source
  // offset: (1, 2) reads page (2, 1), and (3, 3) reads page (4, 2). Positions outside columns 1 to
  // 3 and rows 2 to 3 stay 0.
  EXPECT_EQ(At(*b, 1, 2), page[1 * 6 + 2]);
  EXPECT_EQ(At(*b, 3, 3), page[2 * 6 + 4]);
  EXPECT_EQ(At(*b, 4, 3), 0u);
  EXPECT_EQ(At(*b, 1, 4), 0u);
  // Unlike GetFrameHandle, this does not wrap the index: one past the end and -1 both give null.
  EXPECT_EQ(s.GenerateBitmapDataForFrame(1), nullptr);
  EXPECT_EQ(s.GenerateBitmapDataForFrame(-1), nullptr);
  EXPECT_TRUE(s.GenerateBitmapData());
  EXPECT_EQ(s.bitmapCount, 1);
  // The entry is a local that the sprite only borrows, so the pointer is dropped before the
  // cleanup.
  s.tpes.clear();
  s.FreeBitmaps();
  GR_Texture_Free(texture);
}

TEST_F(SpriteFramesTest, APageOfAnotherFormatIsRefused) {
  const int32_t texture = GR_Texture_Create(4, 4, true, false, 7);
  // Both the slot and its backend are checked, because without a backend there is no page to read
  // and the refusal could not be tested.
  if (texture < 0 || GR_Texture_GetBackend(texture) == nullptr) GTEST_SKIP() << "no second format";
  error_test::ErrorEnvironment errors;
  Error_SetShowDialogs(false);
  TPE entry;
  entry.srcW = entry.srcH = entry.targetW = entry.targetH = entry.boundW = entry.boundH = 4;
  entry.texture = static_cast<int16_t>(texture);
  CSprite s;
  s.frameCount = 1;
  s.tpes = {&entry};
  EXPECT_EQ(s.GenerateBitmapDataForFrame(0), nullptr);
  EXPECT_NE(std::string(Error_LastText()).find("must be surface_rgba8unorm"), std::string::npos);
  s.tpes.clear();
}

TEST_F(SpriteFramesTest, TheFrameHandleWrapsTheFrame) {
  std::array<std::array<uint8_t, 24>, 4> entries{};
  CSprite s;
  s.frameCount = 4;
  for (auto& e : entries) s.tpes.push_back(reinterpret_cast<TPE*>(e.data()));
  // With page entries present the handle is the entry's address. The index wraps over 4 frames: -1
  // gives 3 and 5 gives 1. C++'s % alone would leave -1 negative.
  EXPECT_EQ(s.GetFrameHandle(-1), static_cast<int64_t>(reinterpret_cast<uintptr_t>(entries[3].data())));
  EXPECT_EQ(s.GetFrameHandle(5), static_cast<int64_t>(reinterpret_cast<uintptr_t>(entries[1].data())));
  s.tpes.clear();
  s.textures = {7, 8, 9, 10};
  // With no page entries the handle falls back to the texture number, wrapped in the same way.
  EXPECT_EQ(s.GetFrameHandle(-1), 10);
  s.textures.clear();
  s.type = SPRITE_TYPE_VECTOR;
  EXPECT_EQ(s.GetFrameHandle(0), -1);
  // A sprite without frames has nothing to wrap over, so it must answer -1 before any division by
  // the frame count.
  CSprite none;
  EXPECT_EQ(none.GetFrameHandle(0), -1);
}

TEST_F(SpriteFramesTest, FramesAddedFromBitmapsTakeTheFirstSize) {
  std::vector<uint32_t> px = Coded(3, 3);
  std::unique_ptr<TBitmapSet> set = TBitmapSet_CreateFromPixels(px.data(), 3, 3);
  std::unique_ptr<TBitmap> one = set->GetFrame(0);
  std::vector<uint32_t> big = Coded(6, 6);
  std::unique_ptr<TBitmapSet> big_set = TBitmapSet_CreateFromPixels(big.data(), 6, 6);
  std::unique_ptr<TBitmap> two = big_set->GetFrame(0);
  CSprite s;
  s.CreateFromTBitmap(one.get(), false, false, 1, 2, true);
  EXPECT_EQ(s.frameCount, 1);
  EXPECT_FALSE(s.preload);
  EXPECT_EQ(s.width, 3);
  s.AddFrameFromTBitmap(two.get(), false, false, true);
  ASSERT_EQ(s.frameCount, 2);
  // The first bitmap fixed the sprite at 3 x 3, so the 6 x 6 one is scaled down when it is added.
  EXPECT_EQ(s.bitmaps[1]->Width(), 3);
  ASSERT_EQ(s.ownedTpeCount, 2);
  EXPECT_EQ(s.tpes[1]->texture, s.textures[1]);
  // A copy of a sprite with bitmaps has bitmaps, textures and records of its own.
  CSprite copy;
  copy.Assign(&s);
  ASSERT_EQ(copy.bitmapCount, 2);
  // Separate textures and records mean that clearing one sprite cannot free what the other draws
  // with.
  EXPECT_NE(copy.textures[0], s.textures[0]);
  EXPECT_TRUE(copy.tpesOwned);
  EXPECT_NE(copy.tpes[0], s.tpes[0]);
}

TEST_F(SpriteFramesTest, ACopyOfPagesAloneCopiesTexturesAndTakesAlphaWithoutLosingFrames) {
  std::vector<uint32_t> px(4, 0xFF102030u);
  std::vector<uint32_t> dark(4, 0xFF1E1E1Eu);  // brightness 30
  CSprite s, src;
  // The 4 x 1 strip gives two frames of 2 x 1, while the alpha source has a single frame.
  s.LoadFromPixels(px.data(), 4, 1, 2, true, false, false, 0, 0, true);
  src.LoadFromPixels(dark.data(), 2, 2, 1, true, false, false, 0, 0, true);
  s.FreeBitmaps();  // frames on its own pages only
  CSprite copy;
  copy.index = 5;
  copy.Assign(&s);
  // Assign copies the contents but leaves the destination's own index alone.
  EXPECT_EQ(copy.index, 5);
  ASSERT_EQ(copy.textures.size(), 2u);
  ASSERT_EQ(copy.ownedTpeCount, 2);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_GE(copy.textures[i], 0);
    EXPECT_NE(copy.textures[i], s.textures[i]);
    EXPECT_EQ(copy.tpes[i]->texture, copy.textures[i]);
  }
  // The copy has no bitmaps at this point, so both frames must first be read back from its
  // textures before their alpha can change.
  copy.SetAlphaFromSprite(&src);
  ASSERT_EQ(copy.bitmapCount, 2);
  // The source has no frame 1, yet this frame also gets alpha 30, so the source's only frame
  // serves both.
  EXPECT_EQ(copy.bitmaps[1]->Pixels()[0] >> 24, 30u);
  ASSERT_EQ(copy.ownedTpeCount, 2);
  EXPECT_GE(copy.tpes[1]->texture, 0);
}

}  // namespace
}  // namespace sprite_test
