// libFuzzer target of the image readers behind a game's texture pages (PNG,
// JPEG, GIF, the packed tag format plain or bzip2-wrapped, and raw RGBA
// blocks): every input is a page's bytes. A decode that succeeds gives a
// picture of the size the header names, every pixel of which is read; a
// refusal is null and leaves nothing behind.
//
// JPEG and GIF pages whose header declares more than kMostPixels pixels are
// passed over: those readers take them up to 1 GiB from a few header bytes,
// which costs seconds a pass in a sanitizer build. The PNG and packed
// readers refuse a picture their data cannot fill before allocating it, so
// theirs are all decoded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory_manager.h"
#include "gfx/image_decode.h"

namespace {

volatile uint32_t g_sink = 0;

constexpr int64_t kMostPixels = int64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of exactly the input's size, so a read past it is caught.
  std::vector<uint8_t> input(data, data + size);
  int32_t declared_w = -1, declared_h = -1;
  const bool sized = ImageDecode_Size(input.data(), input.size(), &declared_w, &declared_h);
  const ImageKind kind = ImageDecode_Kind(input.data(), input.size());
  if (sized && (kind == ImageKind::kJPEG || kind == ImageKind::kGIF) &&
      int64_t{declared_w} * declared_h > kMostPixels) {
    return 0;
  }
  int32_t w = -1, h = -1;
  uint8_t* pixels = ImageDecode_Any(input.data(), input.size(), &w, &h, false, nullptr);
  if (pixels == nullptr) return 0;
  if (w <= 0 || h <= 0) __builtin_trap();
  if (!sized || w != declared_w || h != declared_h) __builtin_trap();
  uint32_t sum = 0;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  for (size_t i = 0; i < bytes; ++i) sum += pixels[i];
  g_sink = g_sink + sum;
  MemoryManager::Free(pixels);
  return 0;
}
