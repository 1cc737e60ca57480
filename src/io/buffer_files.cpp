// Saving a buffer's used range to a file and loading a file into a buffer,
// both through the save-area path policy; surfaces' pixels in and out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/file_open.h"
#include "core/memory_manager.h"
#include "io/buffer_graphics.h"
#include "io/buffer_range.h"
#include "io/load_save.h"

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

bool IBuffer::Save(const char* name, int64_t offset, int64_t size) {
  if (name == nullptr) return false;
  // An empty range writes an empty file.
  if (!Buffer_UsedRange(*this, &offset, &size)) return LoadSave_WriteFile(name, nullptr, 0);
  // The write goes straight from the block: the file layer copies nothing.
  return LoadSave_WriteFile(name, m_data + offset, static_cast<size_t>(size));
}

bool IBuffer::Load(const char* name, int64_t src_offset, int64_t size, int64_t dst_offset) {
  if (name == nullptr || StartsWith(name, "http://") || StartsWith(name, "https://")) return false;
  char* path = LoadSave_MapToSaveArea(name);
  if (path == nullptr || !LoadSave_FileExists(path)) {
    MemoryManager::Free(path);
    path = LoadSave_MapToBundle(name);
    if (path == nullptr || !LoadSave_FileExists(path)) {
      MemoryManager::Free(path);
      return false;
    }
  }
  size_t length = 0;
  char* file = LoadSave_ReadFile(path, &length);
  MemoryManager::Free(path);
  if (file == nullptr) return false;
  const auto f = static_cast<int64_t>(std::min<size_t>(length, static_cast<size_t>(kBufferMaxSize)));
  if (f > 0) {
    src_offset = std::clamp<int64_t>(src_offset, 0, f - 1);
    int64_t n = size < 0 ? f : size;
    n = std::min(n, f - src_offset);
    const int64_t d = std::max<int64_t>(dst_offset, 0);
    if (m_kind == BUFFER_KIND_GROW && d + n > m_size) Resize(d + n);
    Buffer_CopyMemory(this, reinterpret_cast<const uint8_t*>(file), f, src_offset, n, d, false,
                      m_kind == BUFFER_KIND_WRAP, false);
  }
  MemoryManager::Free(file);
  return true;
}

void IBuffer::GetSurface(int32_t surface) {
  if (!BufferGraphics_SurfaceExists(surface)) return;
  const int32_t width = BufferGraphics_SurfaceWidth(surface), height = BufferGraphics_SurfaceHeight(surface);
  if (width <= 0 || height <= 0) return;
  const int64_t row = static_cast<int64_t>(width) * BufferGraphics_SurfacePixelSize(surface);
  std::vector<uint8_t> pixels(static_cast<size_t>(row * height));
  if (!BufferGraphics_ReadSurface(surface, pixels.data())) return;
  // Rows that do not fit a buffer that cannot grow are dropped.
  for (int32_t y = 0; y < height; ++y) WriteArray(BUFFER_TYPE_U8, pixels.data() + y * row, row);
}

void IBuffer::SetSurface(int32_t surface, int64_t offset) {
  if (!BufferGraphics_SurfaceExists(surface)) return;
  const int32_t width = BufferGraphics_SurfaceWidth(surface), height = BufferGraphics_SurfaceHeight(surface);
  if (width <= 0 || height <= 0) return;
  const int64_t bytes = static_cast<int64_t>(width) * height * BufferGraphics_SurfacePixelSize(surface);
  if (offset < 0 || m_size < offset + bytes) return;
  BufferGraphics_WriteSurface(surface, m_data + offset);
}
