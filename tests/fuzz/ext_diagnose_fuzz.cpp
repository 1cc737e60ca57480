// The diagnosis of native library files: any bytes, read as a file of their
// size through the same reader interface the file diagnosis uses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ext/native_diagnose.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
};

bool ReadBytes(void* source, uint64_t offset, size_t length, void* out) {
  const Bytes* b = static_cast<const Bytes*>(source);
  if (offset > b->size || length > b->size - offset) return false;
  std::memcpy(out, b->data + offset, length);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes{data, size};
  const std::string text = DLL_DiagnoseContents(size, ReadBytes, &bytes);
  // Every answer is one of the fixed sentences (or empty): never longer
  // than the longest with its numbers.
  if (text.size() > 200) __builtin_trap();
  return 0;
}
