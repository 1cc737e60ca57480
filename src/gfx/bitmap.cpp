/*
 * Keeps images as single heap blocks, a header followed by pixel rows, and hands out pointers into
 * them. A set packs caller pixels into one block, and each frame request clones that block into a
 * bitmap of its own. Bitmaps otherwise get storage lazily from Lock, by copying another bitmap, or
 * by adopting a loader's block. Blocks that arrive with a header pass through ReadHeader before a
 * pixel pointer is derived from them.
 */
#include "gfx/bitmap.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// memcpy allows any offset, aligned or not. It takes the bytes in machine order, which matches the
// header on little-endian hosts. The caller must already know the block reaches at + 4.
int32_t ReadI32(const uint8_t* block, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, block + at, 4);
  return v;
}
uint16_t ReadU16(const uint8_t* block, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, block + at, 2);
  return v;
}
void WriteI32(uint8_t* block, size_t at, int32_t v) { std::memcpy(block + at, &v, 4); }
void WriteU16(uint8_t* block, size_t at, uint16_t v) { std::memcpy(block + at, &v, 2); }

// The header fields a reader needs, checked against the block: the pixel
// rows (first at `pixels`) lie inside it. `skip` is what the offset counts
// beyond the block (2 for the file convention).
struct HeaderView {
  int32_t width = 0, height = 0, bits = 0;
  int64_t pixels = 0;
};
bool ReadHeader(const uint8_t* block, int64_t size, int64_t skip, HeaderView* out) {
  // This comes first because the reads below go as far as byte 27.
  if (block == nullptr || size < kBitmapHeaderSize) return false;
  out->width = ReadI32(block, 16);
  out->height = ReadI32(block, 20);
  out->bits = ReadU16(block, 26);
  // Going through uint32_t turns an offset with its top bit set into a large positive number,
  // which the size test then rejects. For a stored offset of 54 and skip 2, pixels becomes 52.
  const int64_t offset = static_cast<int64_t>(static_cast<uint32_t>(ReadI32(block, 8)));
  out->pixels = offset - skip;
  if (out->width < 0 || out->height < 0 || out->pixels < 0 || out->pixels > size) return false;
  const int64_t stride = Bitmap_Stride(Bitmap_FormatFromBitCount(out->bits), out->width);
  return stride * out->height <= size - out->pixels;
}

std::unique_ptr<uint8_t[]> NewBlock(int64_t size, bool zeroed) {
  // Block sizes are kept in int32_t fields, so anything larger is refused here, and callers can
  // narrow the size after a successful call.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return nullptr;
  std::unique_ptr<uint8_t[]> block(zeroed ? new (std::nothrow) uint8_t[static_cast<size_t>(size)]()
                                          : new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  return block;
}

}  // namespace

int32_t Bitmap_FormatFromBitCount(int32_t bits) {
  switch (bits) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    case 15: return 4;
    case 16: return 5;
    case 24: return 6;
    default: return 7;
  }
}

int64_t Bitmap_Stride(int32_t format, int32_t width) {
  const int64_t w = width;
  switch (format) {
    case 1: return w / 8;
    case 2: return w / 2;
    case 3: return w;
    case 4:
    case 5: return w * 2;
    case 6: return w * 3;
    default: return w * 4;
  }
}

TBitmap::~TBitmap() = default;

void TBitmap::Recompute() {
  // A width of 2^30 in format 7 needs 2^32 bytes a row and is stored as 2147483647. With a height
  // of at least 1, Lock then asks for more than NewBlock grants and returns null.
  const int64_t stride = Bitmap_Stride(format_, width_);
  stride_ = stride > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                         : static_cast<int32_t>(stride);
}

// An existing block is not resized. Lock allocates only when there is none, so set size and format
// before the first Lock, or call FreePixels first.
void TBitmap::SetWidth(int32_t width) {
  width_ = width;
  ++changes_;
  Recompute();
}

void TBitmap::SetHeight(int32_t height) {
  height_ = height;
  ++changes_;
  Recompute();
}

void TBitmap::SetFormat(int32_t format) {
  format_ = format;
  ++changes_;
  Recompute();
}

uint8_t* TBitmap::Lock(int32_t row, uint8_t** row_pointer, int32_t* stride) {
  if (block_ == nullptr) {
    // A negative height counts as zero, giving a block of just the header. For 10 x 4 in format 7
    // the size is 40 * 4 + 52 = 212.
    const int64_t size = static_cast<int64_t>(stride_) * (height_ > 0 ? height_ : 0) + kBitmapHeaderSize;
    block_ = NewBlock(size, true);
    if (block_ == nullptr) return nullptr;
    block_size_ = static_cast<int32_t>(size);
    WriteI32(block_.get(), 8, kBitmapHeaderSize);
    pixels_ = block_.get() + kBitmapHeaderSize;
  }
  if (stride != nullptr) *stride = stride_;
  if (row_pointer != nullptr) *row_pointer = pixels_ + static_cast<int64_t>(row) * stride_;
  return pixels_;
}

// Lock hands out the block's own memory, so there is nothing to write back.
void TBitmap::Unlock(uint8_t*) {}

void TBitmap::FreePixels() {
  block_.reset();
  pixels_ = nullptr;
  block_size_ = 0;
  ++changes_;
}

void TBitmap::CopyFrom(const TBitmap& other) {
  // FreePixels below would otherwise destroy the source.
  if (&other == this) return;
  FreePixels();
  width_ = other.GetWidth();
  height_ = other.GetHeight();
  HeaderView header;
  // Without a readable block, the copy keeps the other's size but has no pixels, and its own
  // format stays.
  if (other.block_ == nullptr ||
      !ReadHeader(other.block_.get(), other.block_size_, 2, &header)) {
    ++changes_;
    Recompute();
    return;
  }
  block_ = NewBlock(other.block_size_, false);
  if (block_ == nullptr) {
    ++changes_;
    return;
  }
  std::memcpy(block_.get(), other.block_.get(), static_cast<size_t>(other.block_size_));
  block_size_ = other.block_size_;
  // The pointer is derived again from the new block, since the other's points into memory it owns.
  pixels_ = block_.get() + header.pixels;
  width_ = header.width;
  height_ = header.height;
  format_ = Bitmap_FormatFromBitCount(header.bits);
  Recompute();
  ++changes_;
}

bool TBitmap::InitFrom32BitBlock(std::unique_ptr<uint8_t[]> block, int32_t size) {
  HeaderView header;
  // The format is forced to 7 below, so the rows must also fit at four bytes a pixel. A 10 x 10
  // header saying 8 bits passes the first test with 100 bytes but needs 400 here.
  if (!ReadHeader(block.get(), size, 0, &header) ||
      static_cast<int64_t>(header.width) * 4 * header.height > size - header.pixels) {
    return false;
  }
  block_ = std::move(block);
  block_size_ = size;
  pixels_ = block_.get() + header.pixels;
  width_ = header.width;
  height_ = header.height;
  format_ = 7;
  Recompute();
  return true;
}

void TBitmap::AdoptFileBlock(std::unique_ptr<uint8_t[]> block, int32_t size) {
  block_ = std::move(block);
  block_size_ = block_ != nullptr ? size : 0;
  pixels_ = nullptr;
  HeaderView header;
  // A block that fails the check is still held, with null pixels. Width, height and format are not
  // taken from the header here; CopyFrom reads them into its target.
  if (ReadHeader(block_.get(), block_size_, 2, &header)) pixels_ = block_.get() + header.pixels;
  ++changes_;
}

std::unique_ptr<TBitmap> TBitmap_Create() {
  return std::unique_ptr<TBitmap>(new (std::nothrow) TBitmap());
}

std::unique_ptr<TBitmap> TBitmapSet::GetFrame(int32_t i) const {
  if (i < 0 || i >= count_ || block_ == nullptr) return nullptr;
  // Each frame owns its copy, so it can be changed or outlive the set.
  std::unique_ptr<uint8_t[]> copy = NewBlock(block_size_, false);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy.get(), block_.get(), static_cast<size_t>(block_size_));
  std::unique_ptr<TBitmap> frame = TBitmap_Create();
  if (frame == nullptr || !frame->InitFrom32BitBlock(std::move(copy), block_size_)) return nullptr;
  return frame;
}

std::unique_ptr<TBitmapSet> TBitmapSet_CreateFromPixels(const uint32_t* pixels, int32_t width,
                                                       int32_t height) {
  // Null pixels are accepted when either dimension is zero, as nothing is read then.
  if (width < 0 || height < 0 || (pixels == nullptr && width > 0 && height > 0)) return nullptr;
  const int64_t bytes = static_cast<int64_t>(width) * height * 4;
  std::unique_ptr<uint8_t[]> block = NewBlock(bytes + kBitmapHeaderSize, false);
  if (block == nullptr) return nullptr;
  std::unique_ptr<TBitmapSet> set(new (std::nothrow) TBitmapSet());
  if (set == nullptr) return nullptr;
  // NewBlock left the memory unfilled, so this zeroes the header bytes not written below.
  std::memset(block.get(), 0, kBitmapHeaderSize);
  WriteI32(block.get(), 8, kBitmapHeaderSize);
  WriteI32(block.get(), 12, 40);
  WriteI32(block.get(), 16, width);
  WriteI32(block.get(), 20, height);
  WriteU16(block.get(), 24, 1);
  WriteU16(block.get(), 26, 32);
  WriteI32(block.get(), 28, 0);
  if (bytes > 0) std::memcpy(block.get() + kBitmapHeaderSize, pixels, static_cast<size_t>(bytes));
  set->block_ = std::move(block);
  set->block_size_ = static_cast<int32_t>(bytes + kBitmapHeaderSize);
  set->count_ = 1;
  set->flag_ = 1;
  return set;
}
