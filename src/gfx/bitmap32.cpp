/*
 * Builds and edits a 32-bit pixel buffer whose alpha byte decides what counts as transparent. The
 * bitmap loaders first clear the object, then lock the source, check that its rows lie in its
 * block, size the buffer with MakeValid and copy row by row, so a load that stops early leaves an
 * empty, invalid image. AfterLoad then runs the optional background removal and smoothing, in that
 * order, because smoothing looks for the transparent pixels that removal makes. CreateTBitmap goes
 * the other way and writes the buffer out to a new bitmap.
 */
#include "gfx/bitmap32.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
// Alpha is the top byte, so a value below 0x01000000 has alpha 0 whatever its colour bits hold.
bool Transparent(uint32_t p) { return p < 0x01000000u; }

// The rows of a locked bitmap lie inside its block (a bitmap resized after
// its block was made may not have them all).
bool RowsInsideBlock(const TBitmap& t, int32_t bytes_per_pixel) {
  if (t.Block() == nullptr || t.Pixels() == nullptr) return false;
  const int64_t start = t.Pixels() - t.Block();
  const int64_t w = t.GetWidth(), h = t.GetHeight();
  if (w <= 0 || h <= 0) return true;
  // The last row counts only its pixel bytes, not its padding: 10 x 4 at 3 bytes with stride 32
  // and start 0 ends at 32 * 3 + 30 = 126.
  const int64_t end = start + static_cast<int64_t>(t.Stride()) * (h - 1) + w * bytes_per_pixel;
  return start >= 0 && end <= t.BlockSize();
}

}  // namespace

CBitmap32& CBitmap32::operator=(const CBitmap32& other) {
  if (&other == this) return *this;
  valid_ = other.valid_;
  width_ = other.width_;
  height_ = other.height_;
  size_ = other.size_;
  pixels_ = other.pixels_;
  return *this;
}

void CBitmap32::Clear() {
  valid_ = false;
  width_ = height_ = size_ = 0;
  pixels_.clear();
}

void CBitmap32::MakeValid(int32_t width, int32_t height) {
  valid_ = true;
  width_ = width;
  height_ = height;
  size_ = width * height * 4;
  // The zero fill makes a new image fully transparent black until a caller writes its pixels.
  pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

void CBitmap32::InitCopy(const CBitmap32& other) {
  Clear();
  valid_ = other.valid_;
  width_ = other.width_;
  height_ = other.height_;
  // An invalid source passes on its dimensions but no pixels or byte size.
  if (other.valid_) {
    pixels_ = other.pixels_;
    size_ = other.size_;
  }
}

void CBitmap32::InitFilled(int32_t width, int32_t height, uint32_t colour) {
  Clear();
  MakeValid(std::max(width, 1), std::max(height, 1));
  // Red and blue swap places between colour and pixel: 0x0000FF gives r = 0xFF and the pixel
  // 0xFFFF0000.
  const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  std::fill(pixels_.begin(), pixels_.end(), kOpaque | r << 16 | g << 8 | b);
}

void CBitmap32::AfterLoad(bool remove_background, bool smooth) {
  if (!remove_background) return;
  RemoveBackground();
  if (smooth) Smooth();
}

void CBitmap32::InitFromAnyBitmap(TBitmap* t, bool remove_background, bool smooth) {
  Clear();
  if (t == nullptr) return;
  std::unique_ptr<TBitmap> copy;
  TBitmap* source = t;
  if (t->GetFormat() != 6 && t->GetFormat() != 7) {
    copy = TBitmap_Create();
    if (copy == nullptr) return;
    copy->CopyFrom(*t);
    // A copy that still has neither accepted format cannot be read here, so the image stays empty.
    if (copy->GetFormat() != 6 && copy->GetFormat() != 7) return;
    source = copy.get();
  }
  const int32_t bpp = source->GetFormat() == 6 ? 3 : 4;
  const int32_t w = source->GetWidth(), h = source->GetHeight();
  if (w < 0 || h < 0) return;
  uint8_t* row = nullptr;
  int32_t stride = 0;
  if (source->Lock(0, &row, &stride) == nullptr || !RowsInsideBlock(*source, bpp)) return;
  MakeValid(w, h);
  for (int32_t y = 0; y < h; ++y, row += stride) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + x * bpp;
      // Alpha is forced to opaque even for 4-byte sources, whose fourth byte is ignored;
      // InitFrom32BitBitmap keeps that byte instead.
      pixels_[static_cast<size_t>(y) * w + x] = kOpaque | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
  }
  source->Unlock(row);
  AfterLoad(remove_background, smooth);
}

void CBitmap32::InitFrom32BitBitmap(TBitmap* t, bool remove_background, bool smooth) {
  Clear();
  if (t == nullptr) return;
  if (t->GetSource() != nullptr) t->CopyFrom(*t);
  if (t->GetFormat() != 7) return;
  const int32_t w = t->GetWidth(), h = t->GetHeight();
  if (w < 0 || h < 0) return;
  uint8_t* row = nullptr;
  int32_t stride = 0;
  if (t->Lock(0, &row, &stride) == nullptr || !RowsInsideBlock(*t, 4)) return;
  MakeValid(w, h);
  for (int32_t y = 0; y < h; ++y, row += stride) {
    // Rows are copied one at a time because the source stride may differ from w * 4, while pixels_
    // has no gaps between rows.
    std::memcpy(pixels_.data() + static_cast<size_t>(y) * w, row, static_cast<size_t>(w) * 4);
  }
  t->Unlock(row);
  AfterLoad(remove_background, smooth);
}

void CBitmap32::InitFromBitmap(TBitmap* t, bool remove_background, bool smooth, bool via32) {
  // Loading goes through a temporary, so a failed load replaces this image with an empty, invalid
  // one.
  CBitmap32 temp;
  if (via32) {
    temp.InitFrom32BitBitmap(t, remove_background, smooth);
  } else {
    temp.InitFromAnyBitmap(t, remove_background, smooth);
  }
  *this = temp;
}

void CBitmap32::RemoveBackground() {
  if (!Usable()) return;
  // The background colour is taken from the first pixel of the last row; alpha is masked off so
  // that only colour is compared.
  const uint32_t key = pixels_[static_cast<size_t>(height_ - 1) * width_] & 0xFFFFFF;
  for (uint32_t& p : pixels_) {
    if ((p & 0xFFFFFF) == key) p &= 0xFFFFFF;
  }
  // Removed pixels still hold the key colour, so Bleed swaps it for a neighbour's colour where
  // there is an opaque or partly opaque one.
  Bleed();
}

void CBitmap32::Bleed() {
  if (!Usable()) return;
  const int32_t w = width_, h = height_;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = pixels_[static_cast<size_t>(y) * w + x];
      if (!Transparent(p)) continue;
      const int32_t nx[4] = {x - 1, x + 1, x, x};
      const int32_t ny[4] = {y, y, y - 1, y + 1};
      for (int i = 0; i < 4; ++i) {
        if (nx[i] < 0 || nx[i] >= w || ny[i] < 0 || ny[i] >= h) continue;
        const uint32_t q = pixels_[static_cast<size_t>(ny[i]) * w + nx[i]];
        if (Transparent(q)) continue;
        // Alpha stays 0, so a pixel filled here still counts as transparent for the next ones, and
        // colour spreads by one pixel only even though the scan works in place. Neighbours are
        // tried left, right, up, down, and the first hit wins.
        p = q & 0xFFFFFF;
        break;
      }
    }
  }
}

void CBitmap32::Smooth() {
  if (!Usable()) return;
  const int32_t w = width_, h = height_;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (!Transparent(pixels_[static_cast<size_t>(y) * w + x])) continue;
      for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy) {
        for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
          uint32_t& q = pixels_[static_cast<size_t>(yy) * w + xx];
          // A pixel loses 0x20 of alpha for each transparent pixel around it: 0xFF beside three of
          // them ends at 0x9F. The test stops the subtraction from wrapping, so a pixel that began
          // at 0xFF goes no lower than 0x1F.
          if (q >= 0x20000000u) q -= 0x20000000u;
        }
      }
    }
  }
}

void CBitmap32::SetAlpha(uint8_t alpha) {
  if (!valid_) return;
  for (uint32_t& p : pixels_) p = (p & 0xFFFFFF) | uint32_t{alpha} << 24;
}

void CBitmap32::ApplyAlphaMap(const CBitmap32* other) {
  if (!valid_ || other == nullptr || !other->valid_) return;
  const int32_t w = std::min(width_, other->width_), h = std::min(height_, other->height_);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = pixels_[static_cast<size_t>(y) * width_ + x];
      const uint32_t q = other->pixels_[static_cast<size_t>(y) * other->width_ + x];
      const uint32_t grey = (((q >> 16) & 0xFF) + ((q >> 8) & 0xFF) + (q & 0xFF)) / 3;
      // The map can lower alpha but not raise it: map channels 30, 60, 90 give grey 60, so alpha
      // 255 becomes 60 and alpha 40 stays. Pixels outside the overlap of both images are
      // unchanged.
      const uint32_t alpha = std::min(p >> 24, grey);
      p = (p & 0xFFFFFF) | alpha << 24;
    }
  }
}

void CBitmap32::Resize(int32_t width, int32_t height) {
  if (!valid_ || (width == width_ && height == height_) || width < 1 || height < 1) return;
  std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    // Nearest-pixel sampling rounds down: going from width 2 to 4, columns 0, 1, 2, 3 read 0, 0,
    // 1, 1. The 64-bit product cannot overflow.
    const int64_t sy = static_cast<int64_t>(y) * height_ / height;
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = static_cast<int64_t>(x) * width_ / width;
      out[static_cast<size_t>(y) * width + x] = pixels_[static_cast<size_t>(sy * width_ + sx)];
    }
  }
  pixels_ = std::move(out);
  width_ = width;
  height_ = height;
  size_ = width * height * 4;
}

BitmapBounds CBitmap32::GetBoundingBox() const {
  BitmapBounds box;
  if (!Usable()) return box;
  // The box starts inside out so that the first visible pixel sets all four sides. Sides are
  // inclusive pixel positions; a 10 x 8 image with nothing visible returns left 9, top 7, right 0,
  // bottom 0.
  box = BitmapBounds{static_cast<float>(width_ - 1), static_cast<float>(height_ - 1), 0, 0};
  for (int32_t y = 0; y < height_; ++y) {
    for (int32_t x = 0; x < width_; ++x) {
      if (Transparent(pixels_[static_cast<size_t>(y) * width_ + x])) continue;
      box.left = std::min(box.left, static_cast<float>(x));
      box.top = std::min(box.top, static_cast<float>(y));
      box.right = std::max(box.right, static_cast<float>(x));
      box.bottom = std::max(box.bottom, static_cast<float>(y));
    }
  }
  return box;
}

std::unique_ptr<TBitmap> CBitmap32::CreateTBitmap() const {
  if (!valid_) return nullptr;
  std::unique_ptr<TBitmap> t = TBitmap_Create();
  if (t == nullptr) return nullptr;
  t->SetFormat(7);
  t->SetWidth(width_);
  t->SetHeight(height_);
  uint8_t* row = nullptr;
  int32_t stride = 0;
  if (t->Lock(0, &row, &stride) == nullptr) return nullptr;
  for (int32_t y = 0; y < height_; ++y, row += stride) {
    for (int32_t x = 0; x < width_; ++x) {
      const uint32_t p = pixels_[static_cast<size_t>(y) * width_ + x];
      uint8_t* d = row + x * 4;
      // Bytes are written one by one by shifting, so their order in the bitmap does not depend on
      // the machine's.
      d[0] = static_cast<uint8_t>(p), d[1] = static_cast<uint8_t>(p >> 8);
      d[2] = static_cast<uint8_t>(p >> 16), d[3] = static_cast<uint8_t>(p >> 24);
    }
  }
  t->Unlock(row);
  return t;
}
