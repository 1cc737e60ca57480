// libFuzzer target of the image readers behind sprite_add and
// sprite_replace: the first byte is the frame count the script asks for,
// the second the load's flags, the rest the file's bytes, handed to the
// loader its content names (PNG, JPEG or GIF) as a file the game reads.
// A load that is refused leaves the sprite without frames; a load that
// succeeds cuts at least one frame, each frame bitmap empty or of the
// sprite's size, and every pixel of every frame is read.
//
// Images whose header declares more than kMostPixels pixels are passed
// over: the readers take them up to 1 GiB, and a few header bytes then cost
// seconds a pass in a sanitizer build without reaching other code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gfx/bitmap32.h"
#include "sprite/sprite.h"
#include "sprite/sprite_files.h"

namespace {

volatile uint32_t g_sink = 0;

constexpr uint64_t kMostPixels = uint64_t{1} << 22;

uint32_t Le16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// The pixels the header declares: the GIF screen, the PNG header's size, the
// first JPEG frame header's; 0 when the bytes hold none of them.
uint64_t DeclaredPixels(const uint8_t* b, size_t n, sprite_files::ImageContent content) {
  switch (content) {
    case sprite_files::ImageContent::kGIF:
      return n >= 10 ? uint64_t{Le16(b + 6)} * Le16(b + 8) : 0;
    case sprite_files::ImageContent::kPNG:
      return n >= 24 ? uint64_t{Be32(b + 16)} * Be32(b + 20) : 0;
    case sprite_files::ImageContent::kJPEG:
      for (size_t i = 0; i + 9 <= n; ++i) {
        if (b[i] == 0xFF && b[i + 1] >= 0xC0 && b[i + 1] <= 0xCF && b[i + 1] != 0xC4 && b[i + 1] != 0xC8 &&
            b[i + 1] != 0xCC) {
          return uint64_t{Be16(b + i + 5)} * Be16(b + i + 7);
        }
      }
      return 0;
    default:
      return 0;
  }
}

// Frame counts of every kind a script passes: small, none, negative, wider
// than any image the corpus holds, and far past what a strip can give.
int32_t FrameCount(uint8_t b) {
  switch (b >> 5) {
    case 0:
      return -static_cast<int32_t>(b);
    case 1:
      return 1000 + b;
    case 2:
      return 70000 + b;
    case 3:
      return 2147483647;
    default:
      return b & 15;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t frames = FrameCount(data[0]);
  const uint8_t flags = data[1];
  const uint8_t* bytes = data + 2;
  const size_t length = size - 2;
  const bool precise = (flags & 1) != 0, transparent = (flags & 2) != 0, smooth = (flags & 4) != 0;
  const bool via32 = (flags & 8) != 0;
  CSprite sprite;
  bool loaded = false;
  const sprite_files::ImageContent content = sprite_files::ContentOf(bytes, length);
  if (DeclaredPixels(bytes, length, content) > kMostPixels) return 0;
  switch (content) {
    case sprite_files::ImageContent::kPNG:
      loaded = sprite.LoadPNG(bytes, length, frames, precise, transparent, smooth, 1, 2, via32);
      break;
    case sprite_files::ImageContent::kJPEG:
      loaded = sprite.LoadJPEG(bytes, length, frames, precise, transparent, smooth, 1, 2, via32);
      break;
    case sprite_files::ImageContent::kGIF:
      loaded = sprite.LoadGIF(bytes, length, frames, precise, transparent, smooth, 1, 2, via32);
      break;
    default:
      return 0;
  }
  if (!loaded) {
    if (sprite.frameCount != 0 || !sprite.bitmaps.empty()) std::abort();
    return 0;
  }
  if (sprite.frameCount != (frames < 1 ? 1 : frames)) std::abort();
  if (sprite.bitmaps.size() != static_cast<size_t>(sprite.frameCount)) std::abort();
  uint32_t sum = 0;
  for (const auto& bitmap : sprite.bitmaps) {
    if (bitmap == nullptr || !bitmap->Valid()) continue;
    if (bitmap->Width() != sprite.width || bitmap->Height() != sprite.height) std::abort();
    const size_t pixels = static_cast<size_t>(bitmap->Width()) * static_cast<size_t>(bitmap->Height());
    if (bitmap->Pixels().size() < pixels) std::abort();
    for (size_t i = 0; i < pixels; ++i) sum += bitmap->Pixels()[i];
  }
  g_sink = sum;
  return 0;
}
