// The engine's in-memory bitmaps: TBitmap (one image in one of seven pixel
// formats, a block that starts with a 52-byte header in the layout of the
// desktop bitmap headers and continues with the pixel rows) and TBitmapSet
// (frames that hand out TBitmap copies of one 32-bit block).
//
// Block header, little-endian: 0 file size, 4 reserved (neither set here),
// 8 pixel data offset, 12 information header size (40), 16 width, 20 height
// (both signed), 24 planes (1), 26 bits per pixel, 28 compression (0), 32..51
// unused. Blocks made here store offset 52 with the pixels at block + 52;
// blocks that were a bitmap file with its 2-byte signature removed keep the
// file's offset, so their pixels start at block + offset - 2 (CopyFrom).
// Every header read is checked against its block: a header whose offset,
// size or format leaves the block gives an empty bitmap.
#pragma once

#include <cstdint>
#include <memory>

constexpr int32_t kBitmapHeaderSize = 52;

// Pixel format codes: 1 (1 bit), 2 (4), 3 (8), 4 (15), 5 (16), 6 (24: blue,
// green, red), 7 (32: blue, green, red, alpha; also any unlisted code).
int32_t Bitmap_FormatFromBitCount(int32_t bits);
// Bytes per row (rows are not padded); 64-bit so no width overflows.
int64_t Bitmap_Stride(int32_t format, int32_t width);

class TBitmap {
 public:
  TBitmap() = default;
  virtual ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  virtual void SetWidth(int32_t width);
  virtual int32_t GetWidth() const { return width_; }
  virtual void SetHeight(int32_t height);
  virtual int32_t GetHeight() const { return height_; }
  virtual void SetFormat(int32_t format);
  virtual int32_t GetFormat() const { return format_; }
  // Makes a zero-filled block (stride x height + 52) when there is none;
  // gives the stride and the address of the row; returns the pixels (null
  // when the size cannot be held).
  virtual uint8_t* Lock(int32_t row, uint8_t** row_pointer, int32_t* stride);
  virtual void Unlock(uint8_t* pixels);
  // Frees its own storage and copies the other's whole block, reading it in
  // the file convention (pixels at offset - 2).
  virtual void CopyFrom(const TBitmap& other);
  virtual void FreePixels();
  virtual const void* GetSource() const { return source_; }
  // Adopts a 32-bit block made here (pixels at offset, no - 2); the change
  // counter is not touched. False (and the block freed) when its header does
  // not fit it.
  virtual bool InitFrom32BitBlock(std::unique_ptr<uint8_t[]> block, int32_t size);

  // Adopts a bitmap file's block (signature removed) as it is; CopyFrom reads
  // such blocks. The loaders hand their image data over this way.
  void AdoptFileBlock(std::unique_ptr<uint8_t[]> block, int32_t size);

  const uint8_t* Block() const { return block_.get(); }
  int32_t BlockSize() const { return block_size_; }
  const uint8_t* Pixels() const { return pixels_; }
  int32_t Stride() const { return stride_; }
  int32_t ChangeCounter() const { return changes_; }

 private:
  void Recompute();

  std::unique_ptr<uint8_t[]> block_;
  const void* source_ = nullptr;
  uint8_t* pixels_ = nullptr;
  int32_t block_size_ = 0;
  int32_t format_ = 7;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  int32_t changes_ = -1;
};

// A new bitmap (format 7, no block, change counter -1); null when memory
// runs out.
std::unique_ptr<TBitmap> TBitmap_Create();

class TBitmapSet {
 public:
  TBitmapSet() = default;
  virtual ~TBitmapSet() = default;
  virtual bool Query() const { return false; }
  virtual int32_t GetCount() const { return count_; }
  // A bitmap with its own copy of the block for i below the count, else null.
  virtual std::unique_ptr<TBitmap> GetFrame(int32_t i) const;

 private:
  friend std::unique_ptr<TBitmapSet> TBitmapSet_CreateFromPixels(const uint32_t*, int32_t, int32_t);
  std::unique_ptr<uint8_t[]> block_;
  int32_t block_size_ = 0;
  int32_t count_ = 0;
  int32_t flag_ = 0;
};

// One frame of width x height 32-bit pixels (0xAARRGGBB words); null when
// the set cannot be allocated or the size is negative or too large.
std::unique_ptr<TBitmapSet> TBitmapSet_CreateFromPixels(const uint32_t* pixels, int32_t width,
                                                       int32_t height);
