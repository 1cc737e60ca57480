// The glyph cache of a run-time font: one RGBA texture cut into equal cells,
// each holding one glyph. Cells are reused from the tail (the one filled
// longest ago); a glyph larger than the cells, or a change of the distance
// field settings, lays the cells out again and drops every cached glyph.
//
// Every write into the CPU copy and every upload is clipped to the texture:
// a cell forced onto a texture smaller than itself is cut, never written past.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "gfx/graphics.h"
#include "sprite/font.h"
#include "sprite/font_internal.h"

namespace {

int32_t Ceil6(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// A texel's bytes are red, green, blue, alpha in memory: as one 32-bit word,
// transparent white and the place of alpha.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr uint32_t kWhiteTexel = kLittleEndian ? 0x00FFFFFFu : 0xFFFFFF00u;
constexpr int kAlphaShift = kLittleEndian ? 24 : 0;

// Fills the part of the rectangle inside the texture with white, alpha 0.
// The CPU copy may be deferred: only these texels are reached (and they are
// all written, so not zeroed first).
void ClearRect(Graphics::BackendTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (t == nullptr || t->cpu_pixels.empty()) return;
  const int32_t l = std::max(x, 0), top = std::max(y, 0);
  const int32_t r = std::min(x + w, t->width), bottom = std::min(y + h, t->height);
  if (r <= l || bottom <= top || static_cast<size_t>(bottom) * t->cpu_pixels.pitch() > t->cpu_pixels.size() ||
      static_cast<size_t>(r) * 4 > t->cpu_pixels.pitch())
    return;
  const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0};
  const size_t begin = static_cast<size_t>(l) * 4, end = static_cast<size_t>(r) * 4;
  const size_t pitch = t->cpu_pixels.pitch();
  uint8_t* const first =
      t->cpu_pixels.RegionToOverwrite(static_cast<size_t>(top), static_cast<size_t>(bottom), begin, end) + begin;
  // The first row texel by texel, the others copied from it.
  for (uint8_t* p = first; p < first + (end - begin); p += 4) std::memcpy(p, white, 4);
  for (int32_t row = top + 1; row < bottom; ++row) {
    std::memcpy(first + static_cast<size_t>(row - top) * pitch, first, end - begin);
  }
}

}  // namespace

FontGlyphCacheSlot* FontGlyphCache::CacheGlyph(CFontGlyph* glyph, bool antialias) {
  // 1. The glyph's bitmap: the one kept from an earlier layout, else loaded
  // and rendered; a glyph that fails is still given a cell.
  const KeptBitmap* bitmap = nullptr;
  KeptBitmap fresh;
  // The slot may still hold the glyph its metrics were just read from.
  const bool loaded = face != nullptr && slotGlyph == glyph;
  slotGlyph = nullptr;
  if (auto found = kept.find(glyph); found != kept.end()) {
    if (found->second.antialias == antialias) {
      bitmap = &found->second;
      // The spread a render would have set.
      if (sdf && font_internal::CurrentSpread() != spread) font_internal::SetFreeTypeSpread(spread);
    } else {
      keptBytes -= found->second.size;
      kept.erase(found);
    }
  }
  if (bitmap == nullptr &&
      (loaded || (face != nullptr && FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->ch), FT_LOAD_DEFAULT) == 0))) {
    FT_GlyphSlot slot = face->glyph;
    bool rendered = FT_Render_Glyph(slot, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
    if (rendered && sdf) {
      // Glyphs cached outside an SDF pass (measured before drawn) get the
      // cache's spread too, not whatever spread the last pass left.
      if (font_internal::CurrentSpread() != spread) font_internal::SetFreeTypeSpread(spread);
      rendered = FT_Render_Glyph(slot, FT_RENDER_MODE_SDF) == 0;
    }
    if (rendered) {
      const FT_Bitmap& bm = slot->bitmap;
      fresh.top = std::max(0, Ceil6(face->size->metrics.ascender - slot->metrics.horiBearingY));
      fresh.width = bm.width;
      fresh.rows = bm.rows;
      fresh.advance = Ceil6(slot->metrics.horiAdvance);
      fresh.bearingX = Ceil6(slot->metrics.horiBearingX);
      fresh.antialias = antialias;
      fresh.mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
      const bool bytes = bm.pixel_mode == FT_PIXEL_MODE_GRAY || bm.pixel_mode == FT_PIXEL_MODE_LCD ||
                         bm.pixel_mode == FT_PIXEL_MODE_LCD_V;
      if ((fresh.mono || bytes) && bm.buffer != nullptr && bm.rows > 0 && bm.width > 0) {
        fresh.pitch = static_cast<int32_t>(fresh.mono ? (bm.width + 7) / 8 : bm.width);
        fresh.size = static_cast<size_t>(fresh.pitch) * bm.rows;
        fresh.pixels.reset(new uint8_t[fresh.size]);  // every byte copied below
        if (bm.pitch == fresh.pitch) {
          std::memcpy(fresh.pixels.get(), bm.buffer, fresh.size);
        } else {
          for (uint32_t r = 0; r < bm.rows; ++r) {
            std::memcpy(fresh.pixels.get() + static_cast<size_t>(r) * static_cast<size_t>(fresh.pitch),
                        bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch, static_cast<size_t>(fresh.pitch));
          }
        }
      }
      bitmap = &fresh;
      // Kept while they take no more than a byte a texel of the texture.
      const size_t room = static_cast<size_t>(std::max(texWidth, 0)) * static_cast<size_t>(std::max(texHeight, 0));
      if (keptBytes + fresh.size <= room) {
        keptBytes += fresh.size;
        bitmap = &kept.insert_or_assign(glyph, std::move(fresh)).first->second;
      }
    }
  }
  if (bitmap != nullptr) {
    // 2. Grow the cells when the glyph does not fit them (the kept bitmaps
    // fit the larger cells as they are).
    const int32_t width = static_cast<int32_t>(bitmap->width);
    const int32_t height = bitmap->top + static_cast<int32_t>(bitmap->rows);
    if (cellWidth < width || cellHeight < height) {
      cellWidth = std::max(cellWidth, width);
      cellHeight = std::max(cellHeight, height);
      LayOut();
    }
  }
  if (tail == nullptr) {
    // No cells yet (the first glyph drew nothing): lay them out at a size of 1.
    cellWidth = std::max(cellWidth, 1);
    cellHeight = std::max(cellHeight, 1);
    LayOut();
    if (tail == nullptr) return nullptr;
  }

  // 3. The tail cell becomes the head.
  FontGlyphCacheSlot* cell = tail;
  if (cell != head) {
    tail = cell->prev;
    tail->next = nullptr;
    cell->prev = nullptr;
    cell->next = head;
    head->prev = cell;
    head = cell;
  }

  // 4. Evict its glyph (and its bitmap); quads of this frame may still read
  // the old pixels.
  if (cell->glyph != nullptr) {
    if (cell->lastFrame == font_internal::CurrentFrame()) Graphics::Flush();
    cell->glyph->x = -1;
    cell->glyph->y = -1;
    if (cell->glyph != glyph) {
      if (auto evicted = kept.find(cell->glyph); evicted != kept.end()) {
        keptBytes -= evicted->second.size;
        kept.erase(evicted);
      }
    }
  }
  // 5-6.
  cell->glyph = glyph;
  glyph->x = Clamp16(cell->x);
  glyph->y = Clamp16(cell->y);
  if (bitmap != nullptr) {
    glyph->w = Clamp16(bitmap->width);
    glyph->shift = Clamp16(bitmap->advance);
    glyph->offset = Clamp16(bitmap->bearingX);
    glyph->h = Clamp16(bitmap->top + static_cast<int64_t>(bitmap->rows));
  }
  // 7. The cell and its margin whitened, the glyph's pixels on it (white
  // texels, alpha from the coverage): in one pass when all of it lies in
  // the texture, else cleared and then written, each clipped.
  if (!WriteCell(cell, bitmap)) {
    ClearRect(backendTexture, cell->x - padX, cell->y - padY, cellWidth + 2 * padX, cellHeight + 2 * padY);
    if (bitmap != nullptr) WriteGlyphClipped(cell, *bitmap);
  }

  // 8. Upload the cleared rectangle (the back end clips it to the texture).
  if (backendTexture != nullptr) {
    const int32_t x = std::max(cell->x - padX, 0), y = std::max(cell->y - padY, 0);
    const int32_t r = std::min(cell->x + cellWidth + padX, backendTexture->width);
    const int32_t b = std::min(cell->y + cellHeight + padY, backendTexture->height);
    if (r > x && b > y) Graphics::UpdateTextureRegion(backendTexture, x, y, r - x, b - y);
  }
  return cell;
}

bool FontGlyphCache::WriteCell(const FontGlyphCacheSlot* cell, const KeptBitmap* bitmap) {
  Graphics::BackendTexture* t = backendTexture;
  if (t == nullptr || t->cpu_pixels.empty()) return false;
  Graphics::TexelBlock& texels = t->cpu_pixels;
  const int64_t x0 = static_cast<int64_t>(cell->x) - padX, y0 = static_cast<int64_t>(cell->y) - padY;
  const int64_t x1 = static_cast<int64_t>(cell->x) + cellWidth + padX;
  const int64_t y1 = static_cast<int64_t>(cell->y) + cellHeight + padY;
  const size_t pitch = texels.pitch();
  if (x0 < 0 || y0 < 0 || x1 > t->width || y1 > t->height || x1 <= x0 || y1 <= y0 ||
      static_cast<size_t>(t->width) * 4 > pitch || static_cast<size_t>(y1) * pitch > texels.size())
    return false;
  const size_t begin = static_cast<size_t>(x0) * 4, end = static_cast<size_t>(x1) * 4;
  const size_t across = static_cast<size_t>(x1 - x0);
  // The glyph's rows and columns in the rectangle.
  int32_t glyphTop = 0, glyphRows = 0, glyphCols = 0;
  const int32_t glyphLeft = padX;
  if (bitmap != nullptr && bitmap->size != 0) {
    glyphTop = padY + bitmap->top;
    glyphRows = std::max(0, std::min(static_cast<int32_t>(bitmap->rows), cellHeight - bitmap->top));
    glyphCols = std::max(0, std::min(static_cast<int32_t>(bitmap->width), cellWidth));
  }
  // The first row is white, and the white every other row copies from it:
  // it must not be one of the glyph's rows.
  if (glyphTop <= 0 && glyphRows > 0 && glyphCols > 0) return false;
  uint8_t* const first =
      texels.RegionToOverwrite(static_cast<size_t>(y0), static_cast<size_t>(y1), begin, end) + begin;
  for (uint8_t* p = first; p < first + 4 * across; p += 4) std::memcpy(p, &kWhiteTexel, 4);
  const size_t left = static_cast<size_t>(glyphLeft) * 4, right = left + static_cast<size_t>(glyphCols) * 4;
  const int32_t height = static_cast<int32_t>(y1 - y0);
  for (int32_t y = 1; y < height; ++y) {
    uint8_t* row = first + static_cast<size_t>(y) * pitch;
    const int32_t r = y - glyphTop;
    if (r < 0 || r >= glyphRows || glyphCols == 0) {
      std::memcpy(row, first, 4 * across);
      continue;
    }
    // The margins white, the glyph's texels between them.
    std::memcpy(row, first, left);
    std::memcpy(row + right, first + right, 4 * across - right);
    const uint8_t* src = bitmap->pixels.get() + static_cast<ptrdiff_t>(r) * bitmap->pitch;
    uint8_t* at = row + left;
    if (bitmap->mono) {
      for (int32_t c = 0; c < glyphCols; ++c, at += 4) {
        const uint32_t alpha = (src[c >> 3] & (0x80 >> (c & 7))) != 0 ? 255u : 0u;
        const uint32_t texel = kWhiteTexel | alpha << kAlphaShift;
        std::memcpy(at, &texel, 4);
      }
    } else {
      for (int32_t c = 0; c < glyphCols; ++c, at += 4) {
        const uint32_t texel = kWhiteTexel | static_cast<uint32_t>(src[c]) << kAlphaShift;
        std::memcpy(at, &texel, 4);
      }
    }
  }
  return true;
}

void FontGlyphCache::WriteGlyphClipped(const FontGlyphCacheSlot* cell, const KeptBitmap& bitmap) {
  const int32_t top = bitmap.top;
  const int32_t rows = std::min(static_cast<int32_t>(bitmap.rows), cellHeight - top);
  const int32_t cols = std::min(static_cast<int32_t>(bitmap.width), cellWidth);
  if (bitmap.size == 0) return;
  // The part of the bitmap that lands inside the texture (the texels were
  // whitened by the clear; only alpha is written).
  Graphics::TexelBlock* texels = backendTexture != nullptr ? &backendTexture->cpu_pixels : nullptr;
  const int32_t tw =
      texels != nullptr && static_cast<size_t>(backendTexture->width) * 4 <= texels->pitch() ? backendTexture->width : 0;
  const int32_t th = texels != nullptr && texels->pitch() != 0
                         ? std::min<int64_t>(backendTexture->height, texels->size() / texels->pitch())
                         : 0;
  const int32_t c0 = std::max(0, -cell->x), c1 = std::min(cols, tw - cell->x);
  const int32_t r0 = std::max(0, -(cell->y + top)), r1 = std::min(rows, th - (cell->y + top));
  if (c1 <= c0 || r1 <= r0) return;
  // The glyph's rows of the cell (the clear above reached them).
  const size_t begin = static_cast<size_t>(cell->x + c0) * 4, end = static_cast<size_t>(cell->x + c1) * 4;
  uint8_t* const first =
      texels->Region(static_cast<size_t>(cell->y + top + r0), static_cast<size_t>(cell->y + top + r1), begin, end) +
      begin;
  for (int32_t r = r0; r < r1; ++r) {
    const uint8_t* src = bitmap.pixels.get() + static_cast<ptrdiff_t>(r) * bitmap.pitch;
    uint8_t* row = first + static_cast<size_t>(r - r0) * texels->pitch();
    if (bitmap.mono) {
      for (int32_t c = c0; c < c1; ++c, row += 4) row[3] = (src[c >> 3] & (0x80 >> (c & 7))) != 0 ? 255 : 0;
    } else {
      // Whole texels (the white the clear wrote and the coverage as alpha),
      // so the loop runs on vectors.
      for (int32_t c = c0; c < c1; ++c, row += 4) {
        const uint32_t texel = kWhiteTexel | static_cast<uint32_t>(src[c]) << kAlphaShift;
        std::memcpy(row, &texel, 4);
      }
    }
  }
}

void FontGlyphCache::Rebuild() {
  kept.clear();
  keptBytes = 0;
  LayOut();
}

void FontGlyphCache::LayOut() {
  Graphics::Flush();
  for (FontGlyphCacheSlot* cell = head; cell != nullptr; cell = cell->next) {
    if (cell->glyph != nullptr) {
      cell->glyph->x = -1;
      cell->glyph->y = -1;
    }
  }
  head = tail = nullptr;
  slotCount = 0;
  if (cellWidth <= 0 || cellHeight <= 0) {
    cells.clear();
    return;
  }
  const int32_t across = texWidth / (cellWidth + 2 * padX);
  const int32_t down = texHeight / (cellHeight + 2 * padY);
  slotCount = std::max(1, across * down);
  // The block is kept when it is large enough (cells only grow, so the
  // count only falls): each cell is set afresh.
  cells.assign(static_cast<size_t>(slotCount), FontGlyphCacheSlot{});
  int32_t x = padX, y = padY;
  for (int32_t i = 0; i < slotCount; ++i) {
    FontGlyphCacheSlot* c = &cells[static_cast<size_t>(i)];
    c->x = x;
    c->y = y;
    c->lastFrame = -1;
    c->prev = tail;
    if (tail != nullptr) tail->next = c;
    if (head == nullptr) head = c;
    tail = c;
    x += cellWidth + 2 * padX;
    if (x > texWidth - cellWidth) {
      x = padX;
      y += cellHeight + 2 * padY;
    }
  }
}

void FontGlyphCache::Clear() {
  std::vector<FontGlyphCacheSlot>().swap(cells);
  kept.clear();
  keptBytes = 0;
  head = tail = nullptr;
  slotCount = 0;
  backendTexture = nullptr;
  textureId = -1;
  slotGlyph = nullptr;
}

void FontGlyphCache::SetSDF(bool on) {
  if (on == sdf) return;
  sdf = on;
  Rebuild();
}

void FontGlyphCache::SetSpread(int32_t value) {
  if (value == spread) return;
  spread = value;
  if (sdf) Rebuild();
}
