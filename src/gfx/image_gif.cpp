// GIF decoding over giflib (first image only) from memory through a read
// function that never reads past the end.
//
// Screen pixels outside the first image's rectangle, and raster bytes that
// index past the colour map, stay transparent black: the raster and the
// colour map are never read beyond their own sizes.
#include <gif_lib.h>

#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/image_decode.h"

namespace {

// Turns a GIF held in memory into an RGBA buffer, or reports just its canvas size, with giflib
// pulling bytes through a cursor over the caller's data. Both entry points check the magic bytes,
// put a GifInput on the stack and open giflib on it, so that struct must outlive the handle, which
// is closed on each path after a successful open. The full decode checks the canvas against the
// image limits before allocating, then paints the first image through a colour map and, if asked,
// gives transparent pixels a colour. The returned buffer comes from MemoryManager and passes to
// the caller.
struct GifInput {
  const uint8_t* data;
  size_t size;
  size_t cursor;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  // A short read is refused whole with 0 and the cursor stays put. Comparing with size - cursor,
  // once cursor > size is ruled out, avoids the wrap a sum could have: with 10 bytes and the
  // cursor at 8, a request for 3 fails and one for 2 succeeds.
  if (length < 0 || in->cursor > in->size || static_cast<size_t>(length) > in->size - in->cursor) return 0;
  std::memcpy(out, in->data + in->cursor, static_cast<size_t>(length));
  in->cursor += static_cast<size_t>(length);
  return length;
}

bool LooksLikeGif(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 6 && std::memcmp(data, "GIF", 3) == 0;
}

// Gives -1 when no block sets the flag; no raster byte equals that, so each painted pixel is then
// opaque. If several blocks set it, the last one wins.
int TransparentIndex(const SavedImage& image) {
  int index = -1;
  for (int i = 0; i < image.ExtensionBlockCount; ++i) {
    const ExtensionBlock& b = image.ExtensionBlocks[i];
    if (b.Function == GRAPHICS_EXT_FUNC_CODE && b.ByteCount == 4 && b.Bytes != nullptr && (b.Bytes[0] & 1) != 0)
      index = b.Bytes[3];
  }
  return index;
}

// Transparent pixels take the average colour of their opaque 3 x 3
// neighbours, so filtering at the edge of a sprite does not darken it.
void FillTransparent(uint8_t* px, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = px + (size_t{static_cast<uint32_t>(y)} * w + x) * 4;
      if (p[3] != 0) continue;
      uint32_t r = 0, g = 0, b = 0, n = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const uint8_t* q = px + (size_t{static_cast<uint32_t>(ny)} * w + nx) * 4;
          // Filled pixels keep alpha 0, so this test also skips those filled earlier in the scan.
          // That lets the pass work in place and stops colour spreading further than one pixel.
          if (q[3] == 0) continue;
          r += q[0];
          g += q[1];
          b += q[2];
          ++n;
        }
      }
      if (n == 0) continue;
      p[0] = static_cast<uint8_t>(r / n);
      p[1] = static_cast<uint8_t>(g / n);
      p[2] = static_cast<uint8_t>(b / n);
    }
  }
}

}  // namespace

// Opening reads the screen descriptor but decodes no raster, and the image limits are not applied,
// so true here does not promise that ReadGIF will succeed. On failure the outputs are left alone.
bool GetGIFSize(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  if (!LooksLikeGif(data, size)) return false;
  GifInput in{data, size, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&in, ReadBytes, &err);
  if (gif == nullptr) return false;
  const bool ok = gif->SWidth > 0 && gif->SHeight > 0;
  if (ok && width != nullptr) *width = gif->SWidth;
  if (ok && height != nullptr) *height = gif->SHeight;
  DGifCloseFile(gif, &err);
  return ok;
}

uint8_t* ReadGIF(const uint8_t* data, size_t size, int32_t* width, int32_t* height, bool fillTransparent) {
  if (!LooksLikeGif(data, size)) return nullptr;
  GifInput in{data, size, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&in, ReadBytes, &err);
  if (gif == nullptr) {
    DebugOutputConsole.Output("ReadGIF :: a GIF error occured\n");
    return nullptr;
  }
  // The sign tests come before the casts to unsigned, and the byte count is formed in 64 bits so
  // it cannot wrap before the comparison. The ImageCount test is what allows SavedImages[0] below.
  if (DGifSlurp(gif) != GIF_OK || gif->SWidth <= 0 || gif->SHeight <= 0 || static_cast<uint32_t>(gif->SWidth) > kImageMaxSide ||
      static_cast<uint32_t>(gif->SHeight) > kImageMaxSide ||
      uint64_t{static_cast<uint32_t>(gif->SWidth)} * static_cast<uint32_t>(gif->SHeight) * 4 > kImageMaxBytes ||
      gif->ImageCount < 1) {
    DebugOutputConsole.Output("ReadGIF :: a GIF error occured\n");
    DGifCloseFile(gif, &err);
    return nullptr;
  }
  const int32_t w = gif->SWidth, h = gif->SHeight;
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(size_t{static_cast<uint32_t>(w)} * h * 4));
  if (out == nullptr) {
    // No room for the picture (the memory manager has said so).
    DGifCloseFile(gif, &err);
    return nullptr;
  }
  const SavedImage& image = gif->SavedImages[0];
  const ColorMapObject* map = gif->SColorMap != nullptr ? gif->SColorMap : image.ImageDesc.ColorMap;
  if (map != nullptr && map->Colors != nullptr && image.RasterBits != nullptr) {
    const int transparent = TransparentIndex(image);
    const GifImageDesc& d = image.ImageDesc;
    for (int32_t y = 0; y < d.Height; ++y) {
      const int32_t sy = d.Top + y;
      if (sy < 0 || sy >= h) continue;
      for (int32_t x = 0; x < d.Width; ++x) {
        const int32_t sx = d.Left + x;
        // Clipping skips the target pixel while the raster index still counts the full image
        // width: an image 4 wide at Left 6 on an 8-wide canvas paints columns 6 and 7 and drops
        // two.
        if (sx < 0 || sx >= w) continue;
        const int index = image.RasterBits[size_t{static_cast<uint32_t>(y)} * d.Width + x];
        if (index >= map->ColorCount) continue;
        uint8_t* p = out + (size_t{static_cast<uint32_t>(sy)} * w + sx) * 4;
        const GifColorType& c = map->Colors[index];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = index == transparent ? 0 : 255;
      }
    }
    if (fillTransparent) FillTransparent(out, w, h);
  }
  DGifCloseFile(gif, &err);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return out;
}
