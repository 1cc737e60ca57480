// CBitmap32: the working form of an image while sprites, backgrounds and
// fonts are built: width x height 32-bit words 0xAARRGGBB (bytes blue,
// green, red, alpha in memory), row 0 first. A pixel with alpha 0 is
// transparent. Made from a TBitmap (optionally with the background removed
// and the edges smoothed), from another CBitmap32 or filled with a colour.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/bitmap.h"

struct BitmapBounds {
  float left = 0, top = 0, right = 0, bottom = 0;
};

class CBitmap32 {
 public:
  CBitmap32() = default;
  virtual ~CBitmap32() = default;
  CBitmap32(const CBitmap32& other) { InitCopy(other); }
  CBitmap32& operator=(const CBitmap32& other);

  void InitCopy(const CBitmap32& other);
  // colour is 0xBBGGRR; a size below 1 becomes 1.
  void InitFilled(int32_t width, int32_t height, uint32_t colour);
  void InitFromAnyBitmap(TBitmap* bitmap, bool remove_background, bool smooth);
  void InitFrom32BitBitmap(TBitmap* bitmap, bool remove_background, bool smooth);
  void InitFromBitmap(TBitmap* bitmap, bool remove_background, bool smooth, bool via32);

  void RemoveBackground();
  void Bleed();
  void Smooth();
  void SetAlpha(uint8_t alpha);
  void ApplyAlphaMap(const CBitmap32* other);
  void Resize(int32_t width, int32_t height);
  BitmapBounds GetBoundingBox() const;
  std::unique_ptr<TBitmap> CreateTBitmap() const;

  bool Valid() const { return valid_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t ByteSize() const { return size_; }
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  std::vector<uint32_t>& Pixels() { return pixels_; }

 private:
  void Clear();
  void MakeValid(int32_t width, int32_t height);
  void AfterLoad(bool remove_background, bool smooth);
  bool Usable() const { return valid_ && width_ > 0 && height_ > 0; }

  bool valid_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t size_ = 0;
  std::vector<uint32_t> pixels_;
};
