// The texture table on the recording device: slot reuse, failed creations
// giving their slot back, TXTR pages keeping theirs, lending a fallback's
// image and the lender taking it back, and the registry of page references.
#include <cstring>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/image_writer.h"
#include "gfx/texture_table.h"
#include "recording_fixture.h"

namespace gfx_test {
namespace {

class TextureTableTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Start();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
  }
  void TearDown() override {
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    RecordingTest::TearDown();
  }
  // A run-time texture of w x h RGBA pixels of one byte value.
  int32_t Pixels(int32_t w, int32_t h, uint8_t value = 0x80) {
    pixels_.assign(static_cast<size_t>(w) * h * 4, value);
    return GR_Texture_CreateFromData(w, h, pixels_.data(), pixels_.size(), 6);
  }
  std::vector<uint8_t> pixels_;
};

TEST_F(TextureTableTest, FreedRunTimeSlotIsReusedAndAFullTableGrowsByOne) {
  const int32_t a = Pixels(2, 2), b = Pixels(4, 1), c = Pixels(1, 1);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  ASSERT_EQ(c, 2);
  GR_Texture_Free(b);
  EXPECT_EQ(GR_Texture_GetRecord(b), nullptr) << "a freed run-time slot is no longer in use";
  EXPECT_EQ(Pixels(3, 3), b) << "the free slot in the middle is handed out again";
  EXPECT_EQ(GR_Texture_Count(), 3);
  EXPECT_EQ(Pixels(1, 1), 3);
  EXPECT_EQ(GR_Texture_Count(), 4);
  const Texture* t = GR_Texture_GetRecord(b);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 3) << "the reused record holds the new texture, not the old one";
  EXPECT_EQ(t->backend->texture_id, b);
  EXPECT_EQ(t->txtrIndex, -1);
  EXPECT_EQ(t->group, -1);
}

TEST_F(TextureTableTest, CreationsFillSizesFromTheBackEnd) {
  struct Case {
    const char* what;
    int32_t w, h;
    int16_t bw, bh;
  };
  for (const Case& c : {Case{"square", 8, 8, 8, 8}, Case{"wide", 16, 2, 16, 2}}) {
    SCOPED_TRACE(c.what);
    const int32_t id = Pixels(c.w, c.h);
    const Texture* t = GR_Texture_GetRecord(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->backendWidth, c.bw);
    EXPECT_EQ(t->backendHeight, c.bh);
    EXPECT_FLOAT_EQ(t->texelWidth, 1.0f / c.bw);
    EXPECT_FLOAT_EQ(t->texelHeight, 1.0f / c.bh);
    EXPECT_TRUE(t->inUse);
    EXPECT_FALSE(t->borrowed);
  }
  const int32_t target = GR_Texture_Create(32, 16, true, false, 6);
  const Texture* t = GR_Texture_GetRecord(target);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->backend->render_target);
  EXPECT_NE(t->backend->flags & Graphics::kTexHasDepth, 0u) << "new surfaces get a depth buffer";
}

TEST_F(TextureTableTest, BytesInNoImageFormGiveTheSlotBack) {
  const int32_t before = GR_Texture_Count();
  const uint8_t junk[16] = {'J', 'U', 'N', 'K', 1, 2, 3, 4};
  EXPECT_EQ(GR_Texture_CreateFromImage(junk, sizeof junk), -1);
  EXPECT_EQ(GR_Texture_CreateFromWAD(junk, sizeof junk, false), -1);
  EXPECT_EQ(GR_Texture_CreateFromData(4, 4, junk, sizeof junk, 6), -1) << "too few bytes for pixels, and no image";
  const int32_t next = Pixels(1, 1);
  EXPECT_EQ(next, before) << "no failed creation kept a slot in use";
}

TEST_F(TextureTableTest, PngPageIsDecodedWhenPrepared) {
  // 2 x 2: red, green / blue, half-transparent white.
  const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  std::vector<uint8_t> png;
  ASSERT_TRUE(ImageWriter_EncodePNG(px, 2, 2, &png));
  const int32_t id = GR_Texture_CreateFromWAD(png.data(), png.size(), false);
  const Texture* t = GR_Texture_GetRecord(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 2);
  EXPECT_EQ(t->backendHeight, 2);
  Graphics::PrepareTexture(t->backend, true, 0);
  ASSERT_NE(t->backend->gpu, nullptr);
  const auto* d = Gpu().FindTexture(t->backend->gpu->texture);
  ASSERT_NE(d, nullptr);
  ASSERT_FALSE(d->levels.empty());
  EXPECT_EQ(d->levels[0], std::vector<uint8_t>(px, px + 16)) << "the device got the decoded pixels";
}

TEST_F(TextureTableTest, TxtrPageKeepsItsSlotWhenFreed) {
  const int32_t page = GR_Texture_CreateFromWAD(nullptr, 0, false);
  Texture* t = GR_Texture_GetRecord(page);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 1);
  EXPECT_FLOAT_EQ(t->texelWidth, 1.0f);
  t->txtrIndex = 0;
  GR_Texture_Free(page);
  EXPECT_EQ(GR_Texture_GetRecord(page), t) << "TXTR records stay in use";
  EXPECT_NE(Pixels(1, 1), page);
}

TEST_F(TextureTableTest, MissingImageBorrowsTheFallbackUntilTheLenderIsFreed) {
  const int32_t lender = Pixels(4, 4);
  const int32_t external = GR_Texture_CreateFromWAD(nullptr, 0, false);
  GR_Texture_GetRecord(external)->txtrIndex = 0;
  EXPECT_EQ(GR_Texture_Get(external), nullptr) << "no image and no fallback: nothing to draw";
  EXPECT_NE(GR_Texture_Get(external, true), nullptr) << "noWait answers with the record anyway";

  TPE entry;
  entry.texture = static_cast<int16_t>(lender);
  GR_Texture_SetFallbackImage(TexturePages_Add(entry));
  Texture* t = GR_Texture_Get(external);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->borrowed);
  EXPECT_EQ(t->backend, GR_Texture_GetRecord(lender)->backend);
  EXPECT_EQ(GR_Texture_GetBackend(external), nullptr) << "a borrowed texture is not the record's own";

  GR_Texture_Free(lender);
  EXPECT_EQ(t->backend, nullptr) << "the lender's image went, so the borrower forgets it";
  EXPECT_FALSE(t->borrowed);
  EXPECT_EQ(GR_Texture_Get(external), nullptr);
}

TEST_F(TextureTableTest, OutOfRangeAndUnusedIndices) {
  const int32_t id = Pixels(1, 1);
  for (int32_t bad : {-1, id + 1, 1 << 20}) {
    EXPECT_EQ(GR_Texture_Get(bad), nullptr) << bad;
    EXPECT_FALSE(GR_Texture_EnsureLoaded(bad, true, false, false, true)) << bad;
    GR_Texture_Free(bad);  // ignored
  }
  const int32_t slot = GR_Texture_AllocSlot();
  EXPECT_EQ(GR_Texture_Get(slot), nullptr) << "a slot handed out but not yet filled is not in use";
}

TEST(TextureFormats, SupportWithoutADevice) {
  Graphics::ResetAll();
  struct Case {
    int32_t format;
    bool supported;
  };
  for (const Case& c : {Case{6, true}, Case{7, false}, Case{8, false}, Case{9, true}, Case{11, false},
                        Case{12, true}, Case{15, true}, Case{99, false}}) {
    EXPECT_EQ(GR_Texture_IsFormatSupported(c.format), c.supported) << c.format;
  }
}

TEST(TexturePageRegistry, OnlyRegisteredReferencesResolve) {
  TexturePages_Reset();
  uint8_t in_file[kTPESize] = {};
  TPE e;
  e.srcX = 3;
  e.boundH = -2;
  e.texture = 7;
  TPE_Encode(e, in_file);
  TexturePages_Register(in_file);
  const uint8_t* owned = TexturePages_Add(e);

  EXPECT_EQ(TexturePages_Find(reinterpret_cast<uintptr_t>(in_file)), in_file);
  EXPECT_EQ(TexturePages_Find(reinterpret_cast<uintptr_t>(owned)), owned);
  for (uint64_t forged : {uint64_t{0}, uint64_t{1}, uint64_t{0xDEADBEEF}, reinterpret_cast<uintptr_t>(in_file) + 2,
                          ~uint64_t{0}}) {
    EXPECT_EQ(TexturePages_Find(forged), nullptr) << forged;
  }
  TPE read;
  ASSERT_TRUE(TexturePages_Read(owned, &read));
  EXPECT_EQ(read.srcX, 3);
  EXPECT_EQ(read.boundH, -2);
  EXPECT_EQ(read.texture, 7);

  TexturePages_Remove(owned);
  EXPECT_EQ(TexturePages_Find(reinterpret_cast<uintptr_t>(owned)), nullptr);
  read.texture = 99;
  EXPECT_FALSE(TexturePages_Read(owned, &read));
  EXPECT_EQ(read.texture, 99);
  TexturePages_Reset();
  EXPECT_FALSE(TexturePages_IsValid(in_file));
}

}  // namespace
}  // namespace gfx_test
