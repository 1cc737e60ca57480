// PNG decoding over libpng, from memory through a read function. libpng's
// errors come back as a C++ exception thrown from its error callback (no
// long jumps), caught at the edge of each reader step.
#include <png.h>

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/image_decode.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

struct PngFailure {};

void OnError(png_structp, png_const_charp) { throw PngFailure{}; }
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<PNGReader*>(png_get_io_ptr(png));
  const size_t size = static_cast<size_t>(r->inputSize);
  if (r->cursor > size || length > size - r->cursor) png_error(png, "read past the end of the data");
  std::memcpy(out, r->input + r->cursor, length);
  r->cursor += length;
}

void DestroyStructs(PNGReader* r) {
  if (r->png != nullptr) {
    auto* png = static_cast<png_structp>(r->png);
    auto* info = static_cast<png_infop>(r->info);
    auto* end = static_cast<png_infop>(r->endInfo);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, end != nullptr ? &end : nullptr);
  }
  r->png = r->info = r->endInfo = nullptr;
}

void Fail(PNGReader* r) {
  DestroyStructs(r);
  DebugOutputConsole.Output("ReadPNG :: a PNG error occured\n");
  r->error = 1;
}

// Steps up to png_read_update_info; throws PngFailure on a libpng error.
void ReadHeaderSteps(PNGReader* r) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, OnError, OnWarning);
  if (png == nullptr) throw PngFailure{};
  r->png = png;
  png_infop info = png_create_info_struct(png);
  r->info = info;
  png_infop end = png_create_info_struct(png);
  r->endInfo = end;
  if (info == nullptr || end == nullptr) throw PngFailure{};
  r->cursor = 8;
  png_set_read_fn(png, r, ReadBytes);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if (w == 0 || h == 0 || w > kImageMaxSide || h > kImageMaxSide || uint64_t{w} * h * 4 > kImageMaxBytes) throw PngFailure{};

  // To 8-bit RGBA: 16-bit channels stripped, low grey depths widened, grey
  // made RGB, palettes expanded, tRNS turned into alpha, and an opaque
  // alpha byte after the colour where the image has no alpha at all.
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (trns) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE) && !trns)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{w} * 4) throw PngFailure{};
  r->width = static_cast<int32_t>(w);
  r->height = static_cast<int32_t>(h);
}

bool CheckSignature(PNGReader* r) {
  if (r->input == nullptr || r->inputSize < 8 || std::memcmp(r->input, kSignature, 8) != 0) {
    DebugOutputConsole.Output("Not a PNG\n");
    DebugOutputConsole.Output("ReadPNG :: a PNG error occured\n");
    r->error = 1;
    return false;
  }
  return true;
}

// Halves the pixels in place as often as the texture scale asks.
void ApplyScale(uint8_t* pixels, int32_t* width, int32_t* height) {
  int32_t s = TextureScale;
  while (s > 1 && *width > 1 && *height > 1) {
    HalfTextureRGBA(*width / 2, *height / 2, pixels, *width, *height, pixels);
    *width /= 2;
    *height /= 2;
    if (s < 4) break;
    s /= 2;
  }
}

// deflate's largest ratio of output to input, with room for the zlib
// header and the block headers.
constexpr uint64_t kInflateMaxRatio = 1032;
constexpr uint64_t kInflateSlack = 1024;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Whether the image data the file holds can inflate to the picture its
// header declares: the bytes of its IDAT chunks (a chunk cut short by the
// end of the file counts with what is there) times deflate's largest ratio,
// against the picture's bits without the filter bytes. A small file that
// declares a picture of a gigabyte is refused before its pixels are
// allocated (it could only fail once they were).
bool ImageDataCanFill(const PNGReader& r) {
  const auto* input = r.input;
  const auto size = static_cast<uint64_t>(r.inputSize);
  // The header has been read: IHDR is the first chunk, its depth and colour
  // type (as stored, before the reader's conversions) at bytes 24 and 25.
  if (size < 33) return false;
  const int depth = input[24];
  const int colour = input[25];
  uint64_t data = 0;
  for (uint64_t at = 8; at + 8 <= size;) {
    const uint64_t length = BigEndian32(input + at);
    const bool idat = std::memcmp(input + at + 4, "IDAT", 4) == 0;
    const uint64_t body = std::min(length, size - (at + 8));
    if (idat) data += body;
    if (std::memcmp(input + at + 4, "IEND", 4) == 0) break;
    at += 12 + length;  // length < 2^32: no overflow
  }
  int channels = 1;
  if (colour == PNG_COLOR_TYPE_RGB) channels = 3;
  if (colour == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  if (colour == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
  const uint64_t bits = uint64_t{static_cast<uint32_t>(r.width)} * static_cast<uint32_t>(r.height) *
                        static_cast<uint64_t>(channels) * static_cast<uint64_t>(depth);
  return bits / 8 <= data * kInflateMaxRatio + kInflateSlack;
}

PNGReader* g_shared = nullptr;

}  // namespace

bool ReadPNGHeader(PNGReader* r) {
  if (r == nullptr || !CheckSignature(r)) return false;
  try {
    ReadHeaderSteps(r);
  } catch (const PngFailure&) {
    Fail(r);
    return false;
  }
  return true;
}

bool ReadPNG(PNGReader* r) {
  if (r == nullptr || !CheckSignature(r)) return false;
  try {
    ReadHeaderSteps(r);
    const size_t row = static_cast<size_t>(r->width) * 4;
    if (r->pixels == nullptr) {
      if (!ImageDataCanFill(*r)) throw PngFailure{};
      r->pixels = static_cast<uint8_t*>(MemoryManager::Alloc(row * r->height, __FILE__, __LINE__, false));
      r->ownsPixels = true;
      // No room for the picture (the memory manager has said so).
      if (r->pixels == nullptr) throw PngFailure{};
    }
    if (r->rows == nullptr) r->rows = new uint8_t*[static_cast<size_t>(r->height)];
    for (int32_t y = 0; y < r->height; ++y) r->rows[y] = r->pixels + row * y;
    auto* png = static_cast<png_structp>(r->png);
    png_read_image(png, r->rows);
    png_read_end(png, static_cast<png_infop>(r->endInfo));
  } catch (const PngFailure&) {
    Fail(r);
    return false;
  }
  DestroyStructs(r);
  return true;
}

void PNGReader_Free(PNGReader* r) {
  if (r == nullptr) return;
  DestroyStructs(r);
  delete[] r->rows;
  r->rows = nullptr;
  if (r->ownsPixels) MemoryManager::Free(r->pixels);
  r->pixels = nullptr;
  r->ownsPixels = false;
}

bool GetPNGSize(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  PNGReader r;
  r.input = data;
  r.inputSize = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  const bool ok = ReadPNGHeader(&r);
  if (width != nullptr) *width = ok ? r.width : -1;
  if (height != nullptr) *height = ok ? r.height : -1;
  PNGReader_Free(&r);
  return ok;
}

uint8_t* DecodePNG(const uint8_t* data, size_t size, int32_t* width, int32_t* height, bool allowScale) {
  PNGReader r;
  r.input = data;
  r.inputSize = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  if (!ReadPNG(&r)) {
    PNGReader_Free(&r);
    return nullptr;
  }
  uint8_t* pixels = r.pixels;
  r.ownsPixels = false;
  int32_t w = r.width, h = r.height;
  PNGReader_Free(&r);
  if (allowScale) ApplyScale(pixels, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return pixels;
}

uint8_t* DecodePNGShared(const uint8_t* data, size_t size, int32_t* width, int32_t* height, bool allowScale) {
  if (g_shared != nullptr) {
    if (width != nullptr) *width = g_shared->width;
    if (height != nullptr) *height = g_shared->height;
    return g_shared->pixels;
  }
  auto* r = new PNGReader;
  r->input = data;
  r->inputSize = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  if (!ReadPNG(r)) {
    PNGReader_Free(r);
    delete r;
    if (width != nullptr) *width = -1;
    if (height != nullptr) *height = -1;
    return nullptr;
  }
  if (allowScale) ApplyScale(r->pixels, &r->width, &r->height);
  g_shared = r;
  if (width != nullptr) *width = r->width;
  if (height != nullptr) *height = r->height;
  return r->pixels;
}

void FreePNGShared() {
  if (g_shared == nullptr) return;
  PNGReader_Free(g_shared);
  delete g_shared;
  g_shared = nullptr;
}
