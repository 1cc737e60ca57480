// The texture table on the recording device: slot reuse, failed creations
// giving their slot back, TXTR pages keeping theirs, lending a fallback's
// image and the lender taking it back, and the registry of page references.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/image_writer.h"
#include "gfx/texture_table.h"
#include "recording_fixture.h"
#include "vm/code_load_state.h"

namespace gfx_test {
namespace {

// Empties the texture table and the page registry before and after every test, so ids start at 0
// and no fallback entry or borrowed image is carried over.
class TextureTableTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Start();
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
  }
  void TearDown() override {
    // The textures go first, while the recording device that the base class set up is still there
    // to release them from.
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    RecordingTest::TearDown();
  }
  // A run-time texture of w x h RGBA pixels of one byte value.
  int32_t Pixels(int32_t w, int32_t h, uint8_t value = 0x80) {
    // Four bytes a pixel, so 4 x 1 gives 16 bytes. The width is widened before multiplying, so the
    // product is not computed in 32 bits. The buffer is a member and stays alive until the next
    // call replaces it.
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
  // Freeing the middle slot, not the last, shows that the table looks for a gap instead of just
  // shrinking. The next creation gets 1 again and the count stays at 3; only the one after that
  // grows it to 4.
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
  // A reused record must not inherit page data from its former holder. A run-time texture has -1
  // in both fields, and a leftover page index would make it keep its slot when freed.
  EXPECT_EQ(t->txtrIndex, -1);
  EXPECT_EQ(t->group, -1);
}

TEST_F(TextureTableTest, CreationsFillSizesFromTheBackEnd) {
  struct Case {
    const char* what;
    int32_t w, h;
    int16_t bw, bh;
  };
  // The uneven size catches swapped axes: 16 x 2 must give a texel width of 1/16 and a texel
  // height of 1/2.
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
  // The count is also the next new index. If one of the three failed creations below kept its
  // slot, the last texture would land higher than this.
  const int32_t before = GR_Texture_Count();
  const uint8_t junk[16] = {'J', 'U', 'N', 'K', 1, 2, 3, 4};
  EXPECT_EQ(GR_Texture_CreateFromImage(junk, sizeof junk), -1);
  EXPECT_EQ(GR_Texture_CreateFromWAD(junk, sizeof junk, false), -1);
  // 4 x 4 pixels need 64 bytes and only 16 are given, so the data is tried as an image file
  // instead, and that fails as well.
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
  // The size was already known from creation, but the pixels reach the device only here, when the
  // texture is prepared for drawing.
  Graphics::PrepareTexture(t->backend, true, 0);
  ASSERT_NE(t->backend->gpu, nullptr);
  const auto* d = Gpu().FindTexture(t->backend->gpu->texture);
  ASSERT_NE(d, nullptr);
  ASSERT_FALSE(d->levels.empty());
  // An exact match, including the last pixel's 255, 255, 255, 128: the colour is not multiplied by
  // alpha on the way.
  EXPECT_EQ(d->levels[0], std::vector<uint8_t>(px, px + 16)) << "the device got the decoded pixels";
}

TEST_F(TextureTableTest, TxtrPageKeepsItsSlotWhenFreed) {
  // No bytes at all still gives a record, 1 x 1 and without an image, which is what a page kept
  // outside the data file looks like before it is loaded.
  const int32_t page = GR_Texture_CreateFromWAD(nullptr, 0, false);
  Texture* t = GR_Texture_GetRecord(page);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 1);
  EXPECT_FLOAT_EQ(t->texelWidth, 1.0f);
  // An index of 0 or more marks the record as a TXTR page. Such pages are referred to by id from
  // the game's data, so the slot must not pass to another texture when the page is freed.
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
  // The fallback is named by a page reference, not by a texture id, so the lender is wrapped in a
  // registered entry first.
  GR_Texture_SetFallbackImage(TexturePages_Add(entry));
  Texture* t = GR_Texture_Get(external);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->borrowed);
  EXPECT_EQ(t->backend, GR_Texture_GetRecord(lender)->backend);
  EXPECT_EQ(GR_Texture_GetBackend(external), nullptr) << "a borrowed texture is not the record's own";

  // The borrower holds the lender's own back-end pointer, not a copy. Freeing the lender has to
  // clear it from every borrower, or the next draw would use a deleted texture.
  GR_Texture_Free(lender);
  EXPECT_EQ(t->backend, nullptr) << "the lender's image went, so the borrower forgets it";
  EXPECT_FALSE(t->borrowed);
  EXPECT_EQ(GR_Texture_Get(external), nullptr);
}

TEST_F(TextureTableTest, ABackEndResetLeavesNoRecordHoldingADeletedTexture) {
  const int32_t own = Pixels(4, 4);
  const int32_t lender = Pixels(2, 2);
  const int32_t external = GR_Texture_CreateFromWAD(nullptr, 0, false);
  GR_Texture_GetRecord(external)->txtrIndex = 0;
  TPE entry;
  entry.texture = static_cast<int16_t>(lender);
  GR_Texture_SetFallbackImage(TexturePages_Add(entry));
  ASSERT_NE(GR_Texture_Get(external), nullptr);
  ASSERT_TRUE(GR_Texture_GetRecord(external)->borrowed);

  // The three records cover each case: one that owns its image, one that also lends it, and one
  // that only borrows it.
  Graphics::ResetAll();  // every back-end texture deleted under the table
  for (int32_t id : {own, lender, external}) {
    const Texture* t = GR_Texture_GetRecord(id);
    ASSERT_NE(t, nullptr) << id;
    EXPECT_EQ(t->backend, nullptr) << id << ": the record forgot the deleted texture";
    EXPECT_FALSE(t->borrowed) << id;
  }

  // Textures made after the reset may take the deleted ones' addresses; the
  // table must leave them to their makers.
  Start();
  std::vector<Graphics::BackendTexture*> later;
  for (int i = 0; i < 4; ++i) later.push_back(Graphics::CreateTexture(4, 4, 0, 0, 6));
  // The table has nothing left to free here. Had a record kept its old pointer, and one of the
  // four new textures been given the same address, this call would delete that texture.
  GR_Texture_FreeAllWithBackends();
  std::vector<Graphics::BackendTexture*> listed;
  // Collects the back-end textures that are still alive; one missing from the list was freed by
  // the table.
  Graphics::internal::ForEachTexture([&](Graphics::BackendTexture* b) { listed.push_back(b); });
  for (Graphics::BackendTexture* b : later) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), b), listed.end()) << "the table freed a texture it did not own";
  }
  for (Graphics::BackendTexture* b : later) Graphics::FreeTexture(b);
}

TEST_F(TextureTableTest, OutOfRangeAndUnusedIndices) {
  const int32_t id = Pixels(1, 1);
  // Just below the range, just past its end, and far outside it (1048576).
  for (int32_t bad : {-1, id + 1, 1 << 20}) {
    EXPECT_EQ(GR_Texture_Get(bad), nullptr) << bad;
    // noWait is set, and would give true for a real page that is still missing, but an index
    // without a record is refused all the same.
    EXPECT_FALSE(GR_Texture_EnsureLoaded(bad, true, false, false, true)) << bad;
    GR_Texture_Free(bad);  // ignored
  }
  const int32_t slot = GR_Texture_AllocSlot();
  EXPECT_EQ(GR_Texture_Get(slot), nullptr) << "a slot handed out but not yet filled is not in use";
}

// A game whose TXTR and TPAG gamekit wrote with real PNG pages, loaded on
// the recording device.
class TexturePageLoadTest : public RecordingTest {
 protected:
  void SetUp() override {
    // The engine is reset and switched to headless before the base class sets up, so nothing from
    // an earlier game remains when the device starts.
    Vesker_ResetEngine();
    Run_Headless = true;
    RecordingTest::SetUp();
    Start();
  }
  void TearDown() override {
    Vesker_ResetEngine();
    RecordingTest::TearDown();
  }
  bool Load(const gamekit::GameDesc& desc) {
    // The built game is a member because the engine is handed a pointer to its bytes, not a copy;
    // a local would be gone when Load returns.
    game_ = gamekit::BuildGame(desc);
    GameData_SetBlock(game_.bytes.data(), game_.bytes.size());
    // Code_Load has to come first: the base and size passed to LoadGameData are read from the
    // state it fills in.
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
  int32_t Pixels(int32_t w, int32_t h) {
    pixels_.assign(static_cast<size_t>(w) * h * 4, 0x40);
    return GR_Texture_CreateFromData(w, h, pixels_.data(), pixels_.size(), 6);
  }
  int ConsoleCount(const std::string& what) const {
    int n = 0;
    const std::string text = Console();
    // Moves on by one character after each hit, so overlapping matches would be counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::vector<uint8_t> pixels_;
  // The loaded file's copy of TPAG entry i.
  const uint8_t* Entry(uint32_t i) const {
    // The list holds offsets from the start of the loaded file, so the base is added to get an
    // address.
    const GameDataInfo& info = GameData_Info();
    return CodeLoad_State().base + GameData_ListWord(info.texture_pages, i);
  }
  gamekit::BuiltGame game_;
};

TEST_F(TexturePageLoadTest, PagesEntriesAndTheRuntimeIdPatch) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  gamekit::TexturePageDesc png_page;
  png_page.width = 2;
  png_page.height = 2;
  // Pixels are written as red, green, blue, alpha from the high byte down: 0xFFFFFF80 is white
  // with alpha 128, matching the last four device bytes checked below.
  png_page.pixels = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFF80};
  gamekit::TexturePageDesc external;
  external.width = 64;
  external.height = 32;
  external.external = true;
  external.file_index = 3;
  external.mips = 2;
  gamekit::TexturePageDesc mipped = png_page;
  mipped.mips = 1;
  desc.texture_pages = {png_page, external, mipped};
  gamekit::PageEntryDesc on_external, on_png, bad, negative;
  on_external.page = 1;
  on_external.src_w = 16;
  on_png.page = 0;
  on_png.src_x = 1;
  on_png.src_w = 1;
  bad.page = 3;  // past the last page
  negative.page = -1;
  // The first two entries name pages 1 and 0, in crossed order, so a patch that used the entry's
  // own index instead of its page would be noticed. The last two lie on either side of the valid
  // range 0 to 2.
  desc.page_entries = {on_external, on_png, bad, negative};
  // The messages about bad entries are counted further down, so earlier output must not add to
  // them.
  ClearConsole();
  ASSERT_TRUE(Load(desc));

  const GameDataInfo& info = GameData_Info();
  ASSERT_EQ(info.texture_id_count, 3);
  const Texture* page = GR_Texture_GetRecord(info.texture_ids[0]);
  const Texture* ext = GR_Texture_GetRecord(info.texture_ids[1]);
  const Texture* mip = GR_Texture_GetRecord(info.texture_ids[2]);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(ext, nullptr);
  ASSERT_NE(mip, nullptr);

  // The embedded PNG becomes a texture whose device pixels are the page's.
  ASSERT_NE(page->backend, nullptr);
  EXPECT_EQ(page->width, 2);
  EXPECT_EQ(page->txtrIndex, 0);
  Graphics::PrepareTexture(page->backend, true, 0);
  ASSERT_NE(page->backend->gpu, nullptr);
  const auto* device = Gpu().FindTexture(page->backend->gpu->texture);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->levels[0], (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255,
                                                    255, 128}));

  // The external page keeps its declared size and has no image.
  EXPECT_EQ(ext->backend, nullptr);
  EXPECT_EQ(ext->width, 64);
  // There is no back-end texture to ask, so these sizes come from the page's declaration, and
  // drawing code can work out coordinates before the image arrives.
  EXPECT_EQ(ext->backendHeight, 32);
  EXPECT_FLOAT_EQ(ext->texelWidth, 1.0f / 64);
  EXPECT_EQ(ext->fileIndex, 3);
  EXPECT_EQ(ext->mipLevels, 2);
  EXPECT_EQ(ext->txtrIndex, 1);

  ASSERT_NE(mip->backend, nullptr);
  EXPECT_NE(mip->backend->flags & Graphics::kTexWantsMips, 0u) << "a page asking for mips is marked mip-mapped";
  EXPECT_EQ(mip->backend->mip_limit, 1);
  EXPECT_EQ(page->backend->flags & Graphics::kTexWantsMips, 0u);

  // Entries name the runtime id of their page; bad ones keep their value.
  struct Case {
    uint32_t entry;
    int16_t texture;
  };
  for (const Case& c : {Case{0, static_cast<int16_t>(info.texture_ids[1])},
                        Case{1, static_cast<int16_t>(info.texture_ids[0])}, Case{2, 3}, Case{3, -1}}) {
    // Loading rewrites the page number inside the file's own entry: entry 0 named page 1 and now
    // holds texture_ids[1]. Entries 2 and 3 keep 3 and -1 but remain registered and readable.
    TPE e;
    ASSERT_TRUE(TexturePages_Read(Entry(c.entry), &e)) << "every TPAG entry is a valid page reference";
    EXPECT_EQ(e.texture, c.texture) << "entry " << c.entry;
  }
  TPE e;
  ASSERT_TRUE(TexturePages_Read(Entry(1), &e));
  EXPECT_EQ(e.srcX, 1);
  EXPECT_EQ(e.srcW, 1);
  EXPECT_EQ(ConsoleCount("what!!!!"), 2) << "once for each bad entry";
  // Only the exact address of an entry counts as a reference; one byte further is refused though
  // it lies inside the same entry.
  EXPECT_EQ(TexturePages_Find(reinterpret_cast<uintptr_t>(Entry(1)) + 1), nullptr);

  // Run-time textures take the next slots and reuse freed ones; a freed
  // TXTR page keeps its slot.
  const int32_t a = Pixels(1, 1), b = Pixels(1, 1);
  // The three pages hold slots 0 to 2, so the first run-time texture gets 3.
  EXPECT_EQ(a, 3);
  GR_Texture_Free(a);
  EXPECT_EQ(Pixels(2, 2), a);
  EXPECT_EQ(b, 4);
  GR_Texture_Free(info.texture_ids[0]);
  EXPECT_EQ(GR_Texture_GetRecord(info.texture_ids[0]), page);
  EXPECT_EQ(page->backend, nullptr);
  // Slot 0 has lost its image but still belongs to its page, and 3 and 4 are taken, so the table
  // has to grow.
  EXPECT_EQ(Pixels(1, 1), 5);
}

TEST(TextureFormats, SupportWithoutADevice) {
  // An earlier test may have left a device behind, and the answers expected here are those given
  // without one.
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
  // A negative value shows that the sign survives encoding and reading back.
  e.boundH = -2;
  e.texture = 7;
  TPE_Encode(e, in_file);
  // Register makes a caller's own bytes a valid reference, while Add stores a copy of the entry
  // and returns the copy's address. Both must resolve the same way.
  TexturePages_Register(in_file);
  const uint8_t* owned = TexturePages_Add(e);

  EXPECT_EQ(TexturePages_Find(reinterpret_cast<uintptr_t>(in_file)), in_file);
  EXPECT_EQ(TexturePages_Find(reinterpret_cast<uintptr_t>(owned)), owned);
  // The numbers include null, all bits set and an address inside a real entry. They have to be
  // looked up as plain values, because reading through most of them would crash.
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
  // The marker value shows that a refused read leaves the output alone. The removed reference must
  // be checked against the registry before anything is read through it.
  read.texture = 99;
  EXPECT_FALSE(TexturePages_Read(owned, &read));
  EXPECT_EQ(read.texture, 99);
  TexturePages_Reset();
  // The array itself is still alive; what ended with the reset is its registration, and that alone
  // makes a reference valid.
  EXPECT_FALSE(TexturePages_IsValid(in_file));
}

}  // namespace
}  // namespace gfx_test
