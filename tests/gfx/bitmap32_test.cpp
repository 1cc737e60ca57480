// CBitmap32: conversion from TBitmaps, background removal, smoothing,
// resizing, bounding boxes and the way back to a TBitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gfx/bitmap32.h"

namespace {

// A TBitmap of the format with the given bytes as its rows.
std::unique_ptr<TBitmap> MakeBitmap(int32_t format, int32_t width, int32_t height,
                                    const std::vector<uint8_t>& bytes) {
  auto b = TBitmap_Create();
  b->SetFormat(format);
  b->SetWidth(width);
  b->SetHeight(height);
  uint8_t* row = nullptr;
  b->Lock(0, &row, nullptr);
  std::memcpy(row, bytes.data(), bytes.size());
  return b;
}

// An 8-bit bitmap whose block is a bitmap file's (the header says 8 bits).
std::unique_ptr<TBitmap> MakeGreyFileBitmap() {
  auto block = std::make_unique<uint8_t[]>(56);
  const int32_t offset = 54, info = 40, width = 2, height = 1;
  const uint16_t planes = 1, bits = 8;
  std::memcpy(&block[8], &offset, 4);
  std::memcpy(&block[12], &info, 4);
  std::memcpy(&block[16], &width, 4);
  std::memcpy(&block[20], &height, 4);
  std::memcpy(&block[24], &planes, 2);
  std::memcpy(&block[26], &bits, 2);
  auto b = TBitmap_Create();
  b->AdoptFileBlock(std::move(block), 56);
  b->SetFormat(3);
  b->SetWidth(2);
  b->SetHeight(1);
  return b;
}

CBitmap32 FromWords(int32_t width, int32_t height, const std::vector<uint32_t>& words) {
  CBitmap32 b;
  b.InitFilled(width, height, 0);
  b.Pixels() = words;
  return b;
}

constexpr uint32_t kMagenta = 0xFFFF00FFu;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

TEST(Bitmap32Test, FilledBitmapsAreOpaqueAndAtLeastOnePixel) {
  CBitmap32 b;
  b.InitFilled(0, -3, 0x0000FF);
  ASSERT_TRUE(b.Valid());
  EXPECT_EQ(b.Width(), 1);
  EXPECT_EQ(b.Height(), 1);
  EXPECT_EQ(b.Pixels()[0], kRed);
  b.InitFilled(2, 1, 0x804020);
  EXPECT_EQ(b.Pixels()[1], 0xFF204080u);
  EXPECT_EQ(b.ByteSize(), 8);
}

TEST(Bitmap32Test, ConversionFromTBitmaps) {
  auto rgb = MakeBitmap(6, 1, 1, {0x10, 0x20, 0x30});
  auto rgba = MakeBitmap(7, 1, 1, {0x10, 0x20, 0x30, 0x40});
  auto grey = MakeGreyFileBitmap();
  struct Case {
    const char* name;
    TBitmap* source;
    bool via32;
    bool valid;
    uint32_t pixel;
  };
  const Case cases[] = {
      {"24 bits", rgb.get(), false, true, 0xFF302010u},
      {"32 bits made opaque", rgba.get(), false, true, 0xFF302010u},
      {"32 bits keep alpha", rgba.get(), true, true, 0x40302010u},
      {"24 bits are not 32", rgb.get(), true, false, 0},
      {"8 bits are not converted", grey.get(), false, false, 0},
      {"no bitmap", nullptr, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBitmap32 b;
    b.InitFilled(3, 3, 0);  // replaced by the conversion
    b.InitFromBitmap(c.source, false, false, c.via32);
    EXPECT_EQ(b.Valid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(b.Width(), 1);
      EXPECT_EQ(b.Pixels()[0], c.pixel);
    } else {
      EXPECT_EQ(b.Width(), 0);
      EXPECT_TRUE(b.Pixels().empty());
    }
  }
}

TEST(Bitmap32Test, RowsPastTheBlockAreNotRead) {
  auto b = MakeBitmap(7, 1, 1, {1, 2, 3, 4});
  b->SetWidth(64);  // the block still holds one pixel
  CBitmap32 c;
  c.InitFromAnyBitmap(b.get(), false, false);
  EXPECT_FALSE(c.Valid());
}

TEST(Bitmap32Test, RemoveBackgroundBleedsNeighbourColours) {
  // M R M / M M B / M M M with the key magenta (bottom-left).
  const uint32_t M = kMagenta, R = kRed, B = kBlue;
  CBitmap32 b = FromWords(3, 3, {M, R, M, M, M, B, M, M, M});
  b.RemoveBackground();
  // Each transparent pixel takes its first opaque neighbour (left, right,
  // up, down); colours bled earlier in the pass are transparent, so they
  // never serve as sources.
  const std::vector<uint32_t> want = {
      R & 0xFFFFFF, R,            R & 0xFFFFFF,  // from the right, -, from the left
      M & 0xFFFFFF, B & 0xFFFFFF, B,             // none, from the right, -
      M & 0xFFFFFF, M & 0xFFFFFF, B & 0xFFFFFF,  // none, none, from above
  };
  EXPECT_EQ(b.Pixels(), want);

  CBitmap32 plain = FromWords(2, 2, {M, M, M, M});
  plain.RemoveBackground();
  for (uint32_t p : plain.Pixels()) EXPECT_EQ(p, M & 0xFFFFFF);
}

TEST(Bitmap32Test, SmoothLowersAlphaBesideTransparentPixels) {
  const uint32_t M = kMagenta, R = kRed;
  // One magenta corner: its three neighbours lose 32 each; the far corner
  // keeps its alpha.
  CBitmap32 b = FromWords(3, 3, {R, R, R, R, R, R, M, R, R});
  CBitmap32 smoothed = b;
  smoothed.RemoveBackground();
  smoothed.Smooth();
  EXPECT_EQ(smoothed.Pixels()[3] >> 24, 0xFFu - 32);
  EXPECT_EQ(smoothed.Pixels()[7] >> 24, 0xFFu - 32);
  EXPECT_EQ(smoothed.Pixels()[4] >> 24, 0xFFu - 32);
  EXPECT_EQ(smoothed.Pixels()[2] >> 24, 0xFFu);
  // Two transparent pixels beside one pixel take 64 from it.
  CBitmap32 two = FromWords(3, 1, {M & 0xFFFFFF, R, M & 0xFFFFFF});
  two.Smooth();
  EXPECT_EQ(two.Pixels()[1] >> 24, 0xFFu - 64);
  // Low alphas are left alone.
  CBitmap32 faint = FromWords(2, 1, {0, 0x1F00FF00u});
  faint.Smooth();
  EXPECT_EQ(faint.Pixels()[1], 0x1F00FF00u);
}

TEST(Bitmap32Test, SmoothWithoutRemoveBackgroundDoesNothing) {
  auto t = MakeBitmap(7, 2, 1, {0, 0, 0, 0, 1, 2, 3, 255});
  CBitmap32 b;
  b.InitFrom32BitBitmap(t.get(), false, true);
  EXPECT_EQ(b.Pixels()[1], 0xFF030201u);
}

TEST(Bitmap32Test, ResizeIsNearestNeighbour) {
  CBitmap32 b = FromWords(2, 2, {1, 2, 3, 4});
  b.Resize(2, 2);
  EXPECT_EQ(b.Pixels(), (std::vector<uint32_t>{1, 2, 3, 4}));
  b.Resize(4, 4);
  EXPECT_EQ(b.Pixels(), (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  EXPECT_EQ(b.ByteSize(), 64);
  b.Resize(3, 1);
  EXPECT_EQ(b.Pixels(), (std::vector<uint32_t>{1, 1, 2}));
}

TEST(Bitmap32Test, BoundingBoxOfVisiblePixels) {
  std::vector<uint32_t> words(16, 0x00FFFFFFu);
  CBitmap32 clear = FromWords(4, 4, words);
  BitmapBounds box = clear.GetBoundingBox();
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.top, 3);
  EXPECT_EQ(box.right, 0);
  EXPECT_EQ(box.bottom, 0);
  words[1 * 4 + 2] = 0x01000000u;
  box = FromWords(4, 4, words).GetBoundingBox();
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.top, 1);
  EXPECT_EQ(box.right, 2);
  EXPECT_EQ(box.bottom, 1);
  box = CBitmap32().GetBoundingBox();
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 0);
}

TEST(Bitmap32Test, AlphaEditsAndTheWayBack) {
  CBitmap32 b = FromWords(2, 1, {0xFF102030u, 0x80405060u});
  CBitmap32 map = FromWords(1, 1, {0xFF0306FFu});  // (3 + 6 + 255) / 3 = 88
  b.ApplyAlphaMap(&map);
  EXPECT_EQ(b.Pixels()[0], 0x58102030u);
  EXPECT_EQ(b.Pixels()[1], 0x80405060u) << "outside the map";
  std::unique_ptr<TBitmap> t = b.CreateTBitmap();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetFormat(), 7);
  EXPECT_EQ(t->Stride(), 8);
  const uint8_t want[8] = {0x30, 0x20, 0x10, 0x58, 0x60, 0x50, 0x40, 0x80};
  EXPECT_EQ(std::memcmp(t->Pixels(), want, 8), 0);
  b.SetAlpha(7);
  EXPECT_EQ(b.Pixels()[1], 0x07405060u);
  EXPECT_EQ(CBitmap32().CreateTBitmap(), nullptr);
}

}  // namespace
