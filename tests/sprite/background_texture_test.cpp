// Background textures and page entries on the recording device: data-file
// backgrounds keep their entry, a bitmap gets a texture and an entry of its
// own, Free and the table's clean-up give them back; the draw family goes
// through the entry or the texture; GenerateBitmapData reads a page back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "background_fixture.h"
#include "gfx/primitives.h"
#include "gfx/textured_quads.h"

namespace {

using sprite_test::BackgroundTest;
using sprite_test::QuadVertex;
using sprite_test::RaisedErrors;

// WithBitmap leaves the background without texture and entry, so that each test decides which of
// them to make and in what order.
class BackgroundTextureTest : public BackgroundTest {
 protected:
  // A background at slot 0 that owns a w x h bitmap of one colour (BGR).
  CBackground* WithBitmap(int32_t w, int32_t h, uint32_t colour = 0x0000FF) {
    CBackground* bg = Background_Insert(0, "bg_made");
    bg->bitmap = std::make_unique<CBitmap32>();
    bg->bitmap->InitFilled(w, h, colour);
    // The size is not taken from the bitmap by itself; left at 0, DrawStretched would draw
    // nothing.
    bg->width = w;
    bg->height = h;
    return bg;
  }
  // The corners TL, TR, BR, BL of a quad of six vertices.
  static std::vector<float> Corners(const std::vector<QuadVertex>& v) {
    // A quad is two triangles, TL TR BR and BR BL TL, so the fourth corner is vertex 4. Any other
    // number of vertices gives an empty list, which fails the comparison instead of reading past
    // the end.
    if (v.size() != 6) return {};
    return {v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, v[4].x, v[4].y};
  }
};

TEST_F(BackgroundTextureTest, DataFileBackgroundsKeepTheirEntryAndMakeNoTexture) {
  gamekit::BackgroundDesc b;
  b.name = "bg_page";
  b.page_entry = 0;
  b.preload = true;
  gamekit::BackgroundDesc bare;
  bare.name = "bg_bare";
  ASSERT_TRUE(Load(Game({Entry(0, 0, 4, 4)}, {b, bare}))) << GameLoad_LastError();
  CBackground* bg = Background_Get(0);
  TPE* entry = bg->tpe;
  ASSERT_NE(entry, nullptr);
  // Counted after the load, so the texture of the page itself is already included.
  const int32_t textures = GR_Texture_Count();
  Background_InitTextures();
  EXPECT_EQ(bg->texture, -1);
  EXPECT_EQ(bg->tpe, entry);
  EXPECT_FALSE(bg->tpeOwned);
  // Scripts get the entry's address as the texture value; -1 says there is none.
  EXPECT_EQ(bg->GetTexture(), static_cast<int64_t>(reinterpret_cast<uintptr_t>(entry)));
  EXPECT_TRUE(TexturePages_IsValid(entry));
  EXPECT_EQ(GR_Texture_Count(), textures) << "no texture was made";
  // Without an entry and without a bitmap there is nothing to cover.
  const CBackground* other = Background_Get(1);
  EXPECT_EQ(other->tpe, nullptr);
  EXPECT_EQ(other->GetTexture(), -1);
}

TEST_F(BackgroundTextureTest, ABitmapGetsATextureAndAnEntryOfItsOwn) {
  CBackground* bg = WithBitmap(4, 2);
  // These values are there for the end of the test, where Free clears some of them and keeps
  // others.
  bg->tile_count = 6;
  bg->frame_count = 2;
  bg->frameLength = 50000;
  bg->maskSprite = 3;
  bg->tile_width = 2;
  Background_InitTextures();
  ASSERT_GE(bg->texture, 0);
  const Texture* t = GR_Texture_GetRecord(bg->texture);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 4);
  EXPECT_EQ(t->height, 2);
  ASSERT_NE(bg->tpe, nullptr);
  EXPECT_TRUE(bg->tpeOwned);
  const TPE e = *bg->tpe;
  // Source, target and bounding box each cover the whole 4 x 2 bitmap, with no offset; the last
  // field is the texture index.
  const int16_t want[11] = {0, 0, 4, 2, 0, 0, 4, 2, 4, 2, static_cast<int16_t>(bg->texture)};
  const int16_t got[11] = {e.srcX, e.srcY, e.srcW, e.srcH, e.targetX, e.targetY, e.targetW, e.targetH,
                           e.boundW, e.boundH, e.texture};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
  EXPECT_TRUE(TexturePages_IsValid(bg->tpe)) << "scripts may hand the entry back";
  EXPECT_EQ(bg->GetTexture(), static_cast<int64_t>(reinterpret_cast<uintptr_t>(bg->tpe)));

  // Made again: the old texture goes, the entry is rebuilt over the new one.
  const size_t live = Gpu().LiveTextures();
  bg->CreateTexture();
  // Comes after CreateTexture because the entry stores the texture index; built earlier, it would
  // still name the freed one.
  bg->CreateTPE();
  EXPECT_EQ(Gpu().LiveTextures(), live) << "the old texture was freed";
  ASSERT_GE(bg->texture, 0);
  EXPECT_EQ(bg->tpe->texture, bg->texture);

  // Free gives the texture and the entry back; the tile counts and the frame
  // length stay.
  const int32_t texture = bg->texture;
  const TPE* entry = bg->tpe;
  bg->Free();
  EXPECT_EQ(GR_Texture_GetRecord(texture), nullptr);
  EXPECT_FALSE(TexturePages_IsValid(entry));
  EXPECT_EQ(bg->texture, -1);
  EXPECT_EQ(bg->tpe, nullptr);
  EXPECT_FALSE(bg->tpeOwned);
  EXPECT_EQ(bg->bitmap, nullptr);
  EXPECT_EQ(bg->width, 0);
  EXPECT_EQ(bg->tile_width, 0);
  EXPECT_EQ(bg->maskSprite, -1);
  EXPECT_EQ(bg->tile_count, 6);
  EXPECT_EQ(bg->frame_count, 2);
  EXPECT_EQ(bg->frameLength, 50000);
}

TEST_F(BackgroundTextureTest, FreeTexturesAndShutdownGiveEveryTextureBack) {
  CBackground* bg = WithBitmap(2, 2);
  // Makes the texture alone, without an entry, so FreeTextures is seen to work on a background
  // that has no entry.
  bg->CreateTexture();
  const int32_t texture = bg->texture;
  ASSERT_GE(texture, 0);
  Background_FreeTextures();
  EXPECT_EQ(bg->texture, -1);
  EXPECT_EQ(GR_Texture_GetRecord(texture), nullptr);
  // The bitmap survived FreeTextures, so texture and entry can be made from it again.
  Background_InitTextures();
  // Both are noted before the shutdown, since the background must not be used after it.
  const int32_t again = bg->texture;
  const TPE* entry = bg->tpe;
  ASSERT_GE(again, 0);
  Background_Shutdown();
  EXPECT_EQ(GR_Texture_GetRecord(again), nullptr);
  EXPECT_FALSE(TexturePages_IsValid(entry));
  EXPECT_EQ(Background_GetCount(), 0);
}

TEST_F(BackgroundTextureTest, DrawStretchedScalesToTheSizeAndDrawsNothingForEmptySizes) {
  CBackground* bg = WithBitmap(4, 2);
  bg->CreateTexture();  // drawn through the whole texture first
  // Reading the vertices also uses them up, so this drops what was recorded so far and the next
  // read sees just the draw before it.
  Drawn();
  // The pass without an entry has to come first, since the entry made in the second pass stays on
  // the background.
  for (bool with_entry : {false, true}) {
    SCOPED_TRACE(with_entry ? "through the entry" : "through the texture");
    if (with_entry) bg->CreateTPE();
    bg->DrawStretched(10, 20, 8, 6, 0xFFFFFF, 1.0);
    // The right edge is 10 + 8 = 18 and the bottom edge 20 + 6 = 26, whatever the bitmap's own 4 x
    // 2 size.
    EXPECT_EQ(Corners(Drawn()), (std::vector<float>{10, 20, 18, 20, 18, 26, 10, 26}));
    const struct {
      float w, h;
      int32_t width, height;
    } nothing[] = {{0, 6, 4, 2}, {8, 0, 4, 2}, {-1, 6, 4, 2}, {8, -3, 4, 2}, {8, 6, 0, 2}, {8, 6, 4, -1}};
    // The first four cases have a zero or negative target size, the last two a background whose
    // own size is not positive, for which there is no scale to work out.
    for (const auto& c : nothing) {
      bg->width = c.width;
      bg->height = c.height;
      bg->DrawStretched(10, 20, c.w, c.h, 0xFFFFFF, 1.0);
      EXPECT_TRUE(Drawn().empty()) << c.w << " x " << c.h << " of " << c.width << " x " << c.height;
    }
    // Puts the real size back, or the second pass would start with the last bad height.
    bg->width = 4;
    bg->height = 2;
  }
}

TEST_F(BackgroundTextureTest, TheDrawFamilyTakesDegreesAndPassesItsColours) {
  CBackground* bg = WithBitmap(4, 2);
  Background_InitTextures();
  Drawn();
  // A quarter turn counter-clockwise about the top-left corner.
  bg->DrawExt(10, 20, 1, 1, 90, 0xFFFFFF, 1.0);
  const std::vector<QuadVertex> turned = Drawn();
  // The direct call takes radians where DrawExt takes degrees, so the same quarter turn is written
  // as 90 * pi / 180.
  ASSERT_TRUE(GR_TPE_DrawExt(bg->tpe, 0, 0, 10, 20, 1, 1, 90 * 3.1415927f / 180, 0xFFFFFF, 1.0));
  const std::vector<QuadVertex> direct = Drawn();
  ASSERT_EQ(turned.size(), 6u);
  ASSERT_EQ(direct.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(turned[i].x, direct[i].x) << i;
    EXPECT_FLOAT_EQ(turned[i].y, direct[i].y) << i;
  }
  // Unturned, this corner lies at (14, 20), 4 to the right of the origin. As y grows downwards, a
  // counter-clockwise quarter turn takes it to (10, 16).
  EXPECT_NEAR(turned[1].x, 10, 1e-3) << "the top-right corner turns upwards";
  EXPECT_NEAR(turned[1].y, 16, 1e-3);

  bg->DrawGeneral(0, 0, 4, 2, 0, 0, 1, 1, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 1.0);
  const std::vector<QuadVertex> general = Drawn();
  ASSERT_EQ(general.size(), 6u);
  // The four colours in vertex order TL, TR, BR, BR, BL, TL. They arrive unchanged in the low
  // three bytes, and alpha 1.0 becomes 0xFF in the top one.
  const uint32_t corners[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFFFFFFu, 0xFF0000FFu};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(general[i].colour, corners[i]) << i;

  bg->Draw(5, 6);
  // Unscaled: the 4 x 2 bitmap at (5, 6) ends at (9, 8).
  EXPECT_EQ(Corners(Drawn()), (std::vector<float>{5, 6, 9, 6, 9, 8, 5, 8}));
  // A part: the same vertices as the entry's own part draw, angle 0.
  bg->DrawPart(1, 0, 2, 2, 5, 6, 2, 1, 0x00FF00, 0.5);
  const std::vector<QuadVertex> part = Drawn();
  ASSERT_TRUE(GR_TPE_DrawPart(bg->tpe, 1, 0, 2, 2, 5, 6, 2, 1, 0, 0x00FF00, 0.5));
  const std::vector<QuadVertex> part_direct = Drawn();
  ASSERT_EQ(part.size(), 6u);
  ASSERT_EQ(part_direct.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(part[i].x, part_direct[i].x) << i;
    EXPECT_EQ(part[i].y, part_direct[i].y) << i;
    EXPECT_EQ(part[i].u, part_direct[i].u) << i;
    EXPECT_EQ(part[i].colour, part_direct[i].colour) << i;
  }
}

TEST_F(BackgroundTextureTest, ABackgroundWithoutTextureOrEntryDrawsNothing) {
  CBackground* bg = Background_Insert(0, "bg_empty");
  // Given a real size, so that the draws below stop for want of an image and not because the size
  // is empty.
  bg->width = bg->height = 4;
  Drawn();
  bg->Draw(0, 0);
  bg->DrawExt(0, 0, 1, 1, 0, 0xFFFFFF, 1.0);
  bg->DrawStretched(0, 0, 8, 8, 0xFFFFFF, 1.0);
  bg->DrawPart(0, 0, 2, 2, 0, 0, 1, 1, 0xFFFFFF, 1.0);
  bg->DrawGeneral(0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1.0);
  bg->DrawTiled(0, 0, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1.0);
  // One check serves the six draws above: a vertex from any of them would still be waiting here.
  EXPECT_TRUE(Drawn().empty());
}

// ------------------------------------------------------ GenerateBitmapData

// The page's pixel at (x, y) as the bitmap stores it: the page's RGBA bytes
// copied as they are.
uint32_t PagePixel(int32_t x, int32_t y) {
  // The pixel number is y * 4 + x on the page that Game() makes. For (2, 1) it is 6, which gives
  // 0x010209FF.
  const uint32_t rgba = 0x01020300u + (static_cast<uint32_t>(y * 4 + x) << 8) + 0xFF;
  // Split from the high byte down, so the bytes lie in memory as R, G, B, A whatever the machine's
  // byte order.
  const uint8_t bytes[4] = {static_cast<uint8_t>(rgba >> 24), static_cast<uint8_t>(rgba >> 16),
                            static_cast<uint8_t>(rgba >> 8), static_cast<uint8_t>(rgba)};
  uint32_t word = 0;
  // Copying the bytes gives the word the machine would read from them; on a little-endian one
  // 0x010209FF turns into 0xFF090201.
  std::memcpy(&word, bytes, 4);
  return word;
}

TEST_F(BackgroundTextureTest, GenerateBitmapDataPlacesThePageRectangleInTheFrame) {
  const struct {
    const char* what;
    int16_t target_x, target_y, target_w, target_h, bound_w, bound_h;
    // How much larger the entry draws than its page rectangle: target over source, 2 / 2 = 1 and 4
    // / 2 = 2.
    int32_t scale;
  } cases[] = {
      {"drawn at page size", 1, 0, 2, 2, 4, 3, 1},
      {"drawn twice the page size", 2, 0, 4, 4, 8, 6, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The page's 2 x 2 block at (2, 1).
    gamekit::PageEntryDesc e = Entry(2, 1, 2, 2);
    e.target_x = c.target_x;
    e.target_y = c.target_y;
    e.target_w = c.target_w;
    e.target_h = c.target_h;
    e.bound_w = c.bound_w;
    e.bound_h = c.bound_h;
    gamekit::BackgroundDesc b;
    b.name = "bg_read";
    b.page_entry = 0;
    ASSERT_TRUE(Load(Game({e}, {b}))) << GameLoad_LastError();
    CBackground* bg = Background_Get(0);
    // Kept to show below that the background has left the entry in the file for one of its own.
    const TPE* data_entry = bg->tpe;
    ASSERT_TRUE(bg->GenerateBitmapData()) << RaisedErrors();
    EXPECT_EQ(RaisedErrors(), "");
    ASSERT_NE(bg->bitmap, nullptr);
    // The bitmap is made at page resolution, not at drawn size: in the second case the 8 x 6 frame
    // becomes 4 x 3 pixels.
    const int32_t w = c.bound_w / c.scale, h = c.bound_h / c.scale;
    ASSERT_EQ(bg->bitmap->Width(), w);
    ASSERT_EQ(bg->bitmap->Height(), h);
    // The target offset shrinks by the same scale, so 2 in the frame is column 1 of the bitmap.
    const int32_t left = c.target_x / c.scale, top = c.target_y / c.scale;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool inside = x >= left && x < left + 2 && y >= top && y < top + 2;
        // The block's first pixel comes from (2, 1) on the page. With left 1 and top 0, bitmap
        // pixel (2, 1) is page pixel (3, 2). Outside the block the frame stays 0, fully clear.
        const uint32_t want = inside ? PagePixel(2 + x - left, 1 + y - top) : 0;
        EXPECT_EQ(bg->bitmap->Pixels()[static_cast<size_t>(y * w + x)], want) << x << "," << y;
      }
    }
    // Its own texture and entry now, drawn at the frame's full size.
    ASSERT_NE(bg->tpe, data_entry);
    EXPECT_TRUE(bg->tpeOwned);
    ASSERT_GE(bg->texture, 0);
    EXPECT_EQ(bg->tpe->texture, bg->texture);
    EXPECT_EQ(bg->tpe->srcW, w);
    EXPECT_EQ(bg->tpe->srcH, h);
    // The smaller bitmap is stretched back by its entry, so the background still draws at 8 x 6 in
    // the second case.
    EXPECT_EQ(bg->tpe->targetW, w * c.scale);
    EXPECT_EQ(bg->tpe->targetH, h * c.scale);
    EXPECT_EQ(bg->tpe->boundW, w * c.scale);
    EXPECT_EQ(bg->tpe->boundH, h * c.scale);
    EXPECT_FALSE(bg->GenerateBitmapData()) << "a bitmap exists";
  }
}

TEST_F(BackgroundTextureTest, GenerateBitmapDataRaisesForPagesItCannotRead) {
  // Four bytes for each of the 4 x 4 pixels.
  const std::vector<uint8_t> pixels(4 * 4 * 4, 0xFF);
  const int32_t lender = GR_Texture_CreateFromData(4, 4, pixels.data(), pixels.size(), 6);
  const int32_t unloaded = GR_Texture_CreateFromWAD(nullptr, 0, false);  // a record without an image
  const int32_t floats = GR_Texture_Create(4, 4, false, false, 9);
  ASSERT_GE(lender, 0);
  ASSERT_GE(unloaded, 0);
  ASSERT_GE(floats, 0);
  // The fallback image lends its texture to the unloaded record.
  TPE fallback;
  fallback.srcW = fallback.srcH = fallback.targetW = fallback.targetH = fallback.boundW = fallback.boundH = 4;
  fallback.texture = static_cast<int16_t>(lender);
  const uint8_t* fallback_entry = TexturePages_Add(fallback);
  // With a fallback set, the unloaded record has a texture it could be drawn with.
  // GenerateBitmapData must report it as not loaded all the same, and not read back the borrowed
  // image.
  GR_Texture_SetFallbackImage(fallback_entry);
  const struct {
    int32_t texture;
    const char* error;
  } cases[] = {
      {999, "GenerateBitmapData() - texture not found"},
      {unloaded, "GenerateBitmapData() - texture not loaded"},
      {floats, "GenerateBitmapData() - can't use texture with format surface_r16float, must be surface_rgba8unorm"},
  };
  for (const auto& c : cases) {
    TPE entry = fallback;
    entry.texture = static_cast<int16_t>(c.texture);
    // Inserting at 0 again takes the slot over, so each case starts with a background that has no
    // bitmap.
    CBackground* bg = Background_Insert(0, "bg_unreadable", &entry);
    // The hook appends to the text, so it has to be emptied before each case for the exact
    // comparison below.
    RaisedErrors().clear();
    EXPECT_FALSE(bg->GenerateBitmapData());
    EXPECT_EQ(RaisedErrors(), c.error);
    // A refusal leaves the background as it was, without a half-made bitmap or texture.
    EXPECT_EQ(bg->bitmap, nullptr);
    EXPECT_EQ(bg->texture, -1);
  }
  // A background with a bitmap already answers false and raises nothing.
  CBackground* made = WithBitmap(2, 2);
  RaisedErrors().clear();
  EXPECT_FALSE(made->GenerateBitmapData());
  EXPECT_EQ(RaisedErrors(), "");
  // The fallback is unset before its entry is removed, so that it does not point to an entry that
  // is gone.
  GR_Texture_SetFallbackImage(nullptr);
  TexturePages_Remove(fallback_entry);
}

}  // namespace
