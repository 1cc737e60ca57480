// Backgrounds built while the game runs: from image files and bytes, from a
// bitmap, and as copies of others.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_open.h"
#include "core/memory_manager.h"
#include "gfx/bitmap.h"
#include "gfx/graphics.h"
#include "gfx/image_decode.h"
#include "sprite/background.h"
#include "sprite/sprite_files.h"

namespace {

using sprite_files::ImageContent;

// Opaque red as a 0xAARRGGBB pixel: what stands in for an image too large
// for a texture.
constexpr uint32_t kOversizePixel = 0xFFFF0000u;

// Decodes the bytes by their first bytes and builds the background from the
// pixels; false when no decoder read them.
bool DecodeInto(CBackground* background, const uint8_t* data, size_t size, bool transparent, bool smooth,
                bool preload, bool via32) {
  int32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;
  const ImageContent kind = sprite_files::ContentOf(data, size);
  switch (kind) {
    case ImageContent::kJPEG: pixels = ReadJPEG(data, size, &w, &h); break;
    case ImageContent::kGIF: pixels = ReadGIF(data, size, &w, &h, false); break;
    case ImageContent::kPNG: pixels = DecodePNGShared(data, size, &w, &h, false); break;
    default: return false;
  }
  bool ok = false;
  if (pixels != nullptr && w > 0 && h > 0) {
    std::unique_ptr<TBitmapSet> set = TBitmapSet_CreateFromPixels(reinterpret_cast<const uint32_t*>(pixels), w, h);
    std::unique_ptr<TBitmap> image = set != nullptr ? set->GetFrame(0) : nullptr;
    if (image != nullptr) {
      background->LoadFromTBitmap(image.get(), transparent, smooth, preload, via32);
      ok = true;
    }
  }
  // The PNG reader keeps its pixels until it is freed; the others' are ours.
  if (kind == ImageContent::kPNG) {
    FreePNGShared();
  } else if (pixels != nullptr) {
    MemoryManager::Free(pixels);
  }
  return ok;
}

}  // namespace

bool CBackground::LoadFromFile(const char* name, bool transparent_, bool smooth_, bool preload_, bool via32) {
  std::string path;
  if (!sprite_files::Locate(name, &path, nullptr)) return true;
  size_t size = 0;
  char* bytes = LoadSave_ReadFile(path.c_str(), &size);
  if (bytes == nullptr) return true;
  LoadFromData(reinterpret_cast<const uint8_t*>(bytes), size, name, transparent_, smooth_, preload_, via32);
  MemoryManager::Free(bytes);
  return true;
}

bool CBackground::LoadFromData(const uint8_t* data, size_t size, const char* name, bool transparent_, bool smooth_,
                               bool preload_, bool via32) {
  FreeTexture();
  if (data != nullptr && DecodeInto(this, data, size, transparent_, smooth_, preload_, via32)) return true;
  DebugOutputConsole.Output("Failed to decode background data in %s\n", name != nullptr ? name : "");
  return false;
}

void CBackground::LoadFromTBitmap(TBitmap* image, bool transparent_, bool smooth_, bool preload_, bool via32) {
  Free();
  transparent = transparent_;
  smooth = smooth_;
  preload = preload_;
  if (image == nullptr) return;
  width = image->GetWidth();
  height = image->GetHeight();
  std::unique_ptr<TBitmap> oversize;
  const int32_t largest = Graphics::Device().max_texture_size;
  if (width > largest || height > largest) {
    DebugOutputConsole.Output(
        "Error creating background: image width or height exceeds maximum texture size of %d\n", largest);
    width = std::min(width, largest);
    height = std::min(height, largest);
    const std::vector<uint32_t> red(static_cast<size_t>(width) * static_cast<size_t>(height), kOversizePixel);
    std::unique_ptr<TBitmapSet> set = TBitmapSet_CreateFromPixels(red.data(), width, height);
    oversize = set != nullptr ? set->GetFrame(0) : nullptr;
    image = oversize.get();
    if (image == nullptr) return;
  }
  bitmap = std::make_unique<CBitmap32>();
  if (via32) {
    bitmap->InitFrom32BitBitmap(image, transparent, smooth);
  } else {
    bitmap->InitFromAnyBitmap(image, transparent, smooth);
  }
  CreateTexture();
  CreateTPE();
}

void CBackground::Assign(const CBackground& other) {
  if (&other == this) return;
  Free();
  transparent = other.transparent;
  smooth = other.smooth;
  preload = other.preload;
  width = other.width;
  height = other.height;
  if (other.bitmap != nullptr) bitmap = std::make_unique<CBitmap32>(*other.bitmap);
  // A data-file entry is shared (it lies in the data file); an owned one is
  // built anew over the copy's own texture.
  if (other.tpe != nullptr && !other.tpeOwned) tpe = other.tpe;
  CreateTexture();
  CreateTPE();
}
