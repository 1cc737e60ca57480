#include "core/file_open.h"

#include <atomic>
#include <cstring>

#include "core/memory_manager.h"

namespace {
std::atomic<LoadSaveOpener> g_opener{nullptr};
}  // namespace

void LoadSave_SetOpener(LoadSaveOpener opener) { g_opener.store(opener); }

FILE* LoadSave_fopen_utf8(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (LoadSaveOpener opener = g_opener.load()) return opener(path, mode);
  // Linux paths are UTF-8 bytes already.
  return std::fopen(path, mode);
}

bool LoadSave_FileExists(const char* path) {
  FILE* f = LoadSave_fopen_utf8(path, "rb");
  if (!f) return false;
  // A folder opens for reading on this system; it is no file.
  std::fgetc(f);
  const bool is_file = std::ferror(f) == 0;
  std::fclose(f);
  return is_file;
}

char* LoadSave_ReadFile(const char* path, size_t* size) {
  if (size) *size = 0;
  FILE* f = LoadSave_fopen_utf8(path, "rb");
  if (!f) return nullptr;
  if (std::fseek(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return nullptr;
  }
  long length = std::ftell(f);
  if (length < 0) {
    std::fclose(f);
    return nullptr;
  }
  std::rewind(f);
  // Not cleared first: the read fills the block, and only what a short read
  // left is zeroed (a whole font file or data file is not written twice).
  char* data = static_cast<char*>(MemoryManager::Alloc(static_cast<size_t>(length) + 1, nullptr, 0, false));
  if (!data) {
    std::fclose(f);
    return nullptr;
  }
  size_t got = std::fread(data, 1, static_cast<size_t>(length), f);
  std::fclose(f);
  std::memset(data + got, 0, static_cast<size_t>(length) + 1 - got);
  if (size) *size = got;
  return data;
}
