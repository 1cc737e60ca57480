// TBitmap, TBitmapSet and the built-in image table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx/bitmap.h"
#include "core/embedded_images.h"

namespace {

// Exercises bitmaps through their storage: blocks made by Lock, blocks adopted from a bitmap file,
// copies handed out by a TBitmapSet, and the read-only table of built-in images. File blocks are
// put together by hand with FileBlock, Put32 and Put16, adopted by one TBitmap and then read by
// another through CopyFrom, which is where the header gets checked. A header that does not fit its
// block must leave the receiving bitmap without storage.
void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// A bitmap file's block without its 2-byte signature: header at 0, pixels
// at file offset - 2.
std::unique_ptr<uint8_t[]> FileBlock(int32_t width, int32_t height, uint16_t bits, int32_t offset,
                                     int32_t size) {
  // make_unique zeroes the array, so header fields not set below read as 0. The writes reach byte
  // 27 whatever the size, so callers must ask for at least 28 bytes.
  auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  Put32(&block[8], offset);
  Put32(&block[12], 40);
  Put32(&block[16], width);
  Put32(&block[20], height);
  Put16(&block[24], 1);
  Put16(&block[26], bits);
  return block;
}

TEST(BitmapTest, StridesAreUnpaddedPerFormat) {
  struct Case {
    int32_t format, width, stride;
  };
  // Partial bytes are dropped, not rounded up: at 1 bit a pixel, width 10 gives 1 and width 7
  // gives 0, and at 4 bits width 5 gives 2. Formats 0 and 9 count 4 bytes a pixel, like 7.
  const Case cases[] = {{7, 10, 40}, {1, 10, 1}, {1, 7, 0}, {2, 5, 2}, {3, 9, 9},
                        {4, 3, 6},   {5, 3, 6},  {6, 3, 9}, {9, 3, 12}, {0, 2, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format * 100 + c.width);
    TBitmap b;
    b.SetFormat(c.format);
    b.SetWidth(c.width);
    EXPECT_EQ(b.Stride(), c.stride);
  }
  // A bit count with no format of its own, such as 2, falls back to format 7.
  const int32_t bits_to_format[][2] = {{1, 1}, {4, 2}, {8, 3}, {15, 4}, {16, 5}, {24, 6}, {32, 7}, {2, 7}};
  for (const auto& c : bits_to_format) EXPECT_EQ(Bitmap_FormatFromBitCount(c[0]), c[1]) << c[0];
}

TEST(BitmapTest, NewBitmapAndItsChangeCounter) {
  std::unique_ptr<TBitmap> b = TBitmap_Create();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetFormat(), 7);
  EXPECT_EQ(b->GetWidth(), 0);
  EXPECT_EQ(b->Stride(), 0);
  EXPECT_EQ(b->Block(), nullptr);
  EXPECT_EQ(b->ChangeCounter(), -1);
  b->SetWidth(4);
  b->SetWidth(5);
  b->SetFormat(6);
  // The counter starts at -1 and each of the three setter calls adds one.
  EXPECT_EQ(b->ChangeCounter(), 2);
  EXPECT_EQ(b->GetSource(), nullptr);
}

TEST(BitmapTest, LockMakesZeroedRowsOnceAndGivesRowAddresses) {
  TBitmap b;
  b.SetWidth(3);
  b.SetHeight(2);
  uint8_t* row = nullptr;
  int32_t stride = 0;
  // The first argument picks the row whose address comes back in row, while the return value is
  // the start of the pixels. The storage is created here, from the format and size set before.
  uint8_t* pixels = b.Lock(1, &row, &stride);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(stride, 12);
  EXPECT_EQ(row, pixels + 12);
  EXPECT_EQ(pixels, b.Block() + kBitmapHeaderSize);
  EXPECT_EQ(b.BlockSize(), 12 * 2 + kBitmapHeaderSize);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(pixels[i], 0) << i;
  pixels[0] = 0xAB;
  EXPECT_EQ(b.Lock(0, nullptr, nullptr), pixels) << "a second lock keeps the storage";
  EXPECT_EQ(pixels[0], 0xAB);
  int32_t offset = 0;
  std::memcpy(&offset, b.Block() + 8, 4);
  // The header stores the distance from the start of the block to the pixels, the same 12 * 2
  // bytes of rows following it as BlockSize counts.
  EXPECT_EQ(offset, kBitmapHeaderSize);
}

TEST(BitmapTest, SetFramesCopyTheirImage) {
  // The alphas run from 0 to 255, so the comparison below would show any change to transparent or
  // half-transparent pixels.
  const uint32_t pixels[4] = {0xFF112233u, 0x00445566u, 0x80778899u, 0x01AABBCCu};
  std::unique_ptr<TBitmapSet> set = TBitmapSet_CreateFromPixels(pixels, 2, 2);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_FALSE(set->Query());
  std::unique_ptr<TBitmap> frame = set->GetFrame(0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetWidth(), 2);
  EXPECT_EQ(frame->GetHeight(), 2);
  EXPECT_EQ(frame->Stride(), 8);
  EXPECT_EQ(frame->GetFormat(), 7);
  EXPECT_EQ(std::memcmp(frame->Pixels(), pixels, sizeof pixels), 0);
  EXPECT_EQ(set->GetFrame(1), nullptr);
  EXPECT_EQ(set->GetFrame(-1), nullptr);
  std::unique_ptr<TBitmap> second = set->GetFrame(0);
  EXPECT_NE(second->Block(), frame->Block()) << "each frame owns its copy";
  EXPECT_EQ(TBitmapSet_CreateFromPixels(pixels, -1, 2), nullptr);
  TBitmapSet empty;
  EXPECT_EQ(empty.GetCount(), 0);
  EXPECT_EQ(empty.GetFrame(0), nullptr);
}

TEST(BitmapTest, CopyFromReadsFileBlocks) {
  // A 24-bit file block: offset 54 counts the removed signature.
  const int32_t size = 52 + 2 * 3 * 2;
  TBitmap file;
  auto block = FileBlock(2, 2, 24, 54, size);
  // The first pixel is at byte 54 - 2 = 52. The bytes must be written before the block is moved
  // into the bitmap.
  block[52] = 0x10;
  block[53] = 0x20;
  block[54] = 0x30;
  file.AdoptFileBlock(std::move(block), size);
  TBitmap copy;
  copy.CopyFrom(file);
  ASSERT_NE(copy.Block(), nullptr);
  EXPECT_EQ(copy.Pixels(), copy.Block() + 52);
  // Format and size come from the file header, as nothing set them on either bitmap: 24 bits gives
  // format 6, and 2 pixels of 3 bytes give a stride of 6.
  EXPECT_EQ(copy.GetFormat(), 6);
  EXPECT_EQ(copy.Stride(), 6);
  EXPECT_EQ(copy.GetWidth(), 2);
  EXPECT_EQ(copy.Pixels()[2], 0x30);
  EXPECT_EQ(copy.ChangeCounter(), 1) << "freeing and copying";

  TBitmap none;
  // Copying a bitmap that has no block also drops the block the target held.
  copy.CopyFrom(none);
  EXPECT_EQ(copy.Block(), nullptr);
}

TEST(BitmapTest, HeadersThatLeaveTheirBlockGiveEmptyBitmaps) {
  struct Case {
    const char* name;
    int32_t width, height;
    uint16_t bits;
    int32_t offset, size;
  };
  // Each case breaks one bound. Four rows of 16 bytes from byte 52 need 116 bytes and the first
  // block has 115. An offset of 0 lands at -2 once the signature is taken off. The huge width
  // times 4 bytes does not fit in 32 bits, so a wrapped product must not pass as a small size.
  const Case cases[] = {
      {"rows past the end", 4, 4, 32, 54, 52 + 4 * 4 * 4 - 1},
      {"offset past the end", 1, 1, 32, 4000, 60},
      {"offset before the block", 1, 1, 8, 0, 60},
      {"negative height", 2, -2, 32, 54, 200},
      {"shorter than a header", 0, 0, 32, 54, 40},
      {"huge width", 0x7FFFFFFF, 2, 32, 54, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap file;
    // The buffer is at least 52 bytes so that FileBlock can write its fields, but the bitmap is
    // told c.size, which is the bound under test.
    file.AdoptFileBlock(FileBlock(c.width, c.height, c.bits, c.offset, std::max(c.size, 52)),
                        c.size);
    TBitmap copy;
    copy.CopyFrom(file);
    EXPECT_EQ(copy.Block(), nullptr);
    EXPECT_EQ(copy.Pixels(), nullptr);
    TBitmap adopted;
    // This call takes offsets that do not count the signature, so 2 is subtracted to point at the
    // same byte as in the file case.
    EXPECT_FALSE(adopted.InitFrom32BitBlock(
        FileBlock(c.width, c.height, 32, c.offset - 2, std::max(c.size, 52)), c.size));
    EXPECT_EQ(adopted.Block(), nullptr);
  }
}

TEST(EmbeddedImagesTest, TableHoldsSeventeenCheckedImages) {
  ASSERT_TRUE(EmbeddedImages_Init());
  ASSERT_EQ(EmbeddedImages_Count(), 17);
  for (int32_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* data = EmbeddedImages_GetData(i);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(std::memcmp(data, "RAW ", 4), 0);
    uint32_t w = 0, h = 0, zero = 1;
    std::memcpy(&w, data + 4, 4);
    std::memcpy(&h, data + 8, 4);
    std::memcpy(&zero, data + 12, 4);
    EXPECT_EQ(w, i == 15 ? 256u : 64u);
    EXPECT_EQ(h, i == 15 ? 128u : 64u);
    EXPECT_EQ(zero, 0u);
    // A 16-byte header and 4 bytes a pixel: 64 by 64 gives 16400 bytes, and the 256 by 128 image
    // gives 131088.
    EXPECT_EQ(EmbeddedImages_GetSize(i), 16 + w * h * 4);
    // The white square is opaque throughout; every other image has a shape
    // (the shapes' own alphas are checked with the particles).
    uint8_t low = 255, high = 0;
    // Alpha is the fourth byte of each pixel. low and high start at opposite ends so that the
    // first pixel sets both.
    for (uint32_t p = 0; p < w * h; ++p) {
      low = std::min(low, data[16 + p * 4 + 3]);
      high = std::max(high, data[16 + p * 4 + 3]);
    }
    if (i == 0) {
      EXPECT_EQ(low, 255);
    } else {
      EXPECT_LT(low, high);
    }
  }
  const uint8_t* png = EmbeddedImages_GetData(16);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
  uint8_t width_be[4] = {};
  // PNG stores the width big-endian at byte 16, after the 8-byte signature and the first chunk's
  // length and type, so the last of the four bytes is the lowest.
  std::memcpy(width_be, png + 16, 4);
  EXPECT_EQ(width_be[3], 64);

  EXPECT_EQ(EmbeddedImages_GetData(17), nullptr);
  EXPECT_EQ(EmbeddedImages_GetSize(17), 0u);
  EXPECT_EQ(EmbeddedImages_GetData(-1), nullptr);
  // The table's own header comes before image 0: 4 bytes and then 8 for each of the 17 images, 140
  // in all. Contains covers the header too, and its end is exclusive, so the byte just past the
  // last image is outside.
  const uint8_t* table_start = EmbeddedImages_GetData(0) - (4 + 17 * 8);
  EXPECT_TRUE(EmbeddedImages_Contains(table_start));
  const uint8_t* past_last = EmbeddedImages_GetData(16) + EmbeddedImages_GetSize(16);
  EXPECT_FALSE(EmbeddedImages_Contains(past_last));
  EXPECT_FALSE(EmbeddedImages_Contains(table_start - 1));
}

}  // namespace
