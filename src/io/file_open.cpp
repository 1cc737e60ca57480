#include "io/file_open.h"

FILE* LoadSave_fopen_utf8(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  // Linux paths are UTF-8 bytes already.
  return std::fopen(path, mode);
}
