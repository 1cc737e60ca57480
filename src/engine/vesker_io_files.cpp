// stand-in: see vesker_io_files.h.
#include "engine/vesker_io_files.h"

#include <vector>

namespace {
// Two file-local globals hold the open stream and the id table, shared by the functions below
// without locking, so calls must not overlap.
std::FILE* g_record_file = nullptr;
std::vector<int32_t> g_virtual_keys;
}  // namespace

bool VeskerIoFiles_OpenRecordFile(const char* path, bool playback) {
  // Runs before the path check, so a null or empty path still closes the earlier file.
  VeskerIoFiles_CloseRecordFile();
  if (path == nullptr || *path == '\0') return false;
  g_record_file = std::fopen(path, playback ? "rb" : "w+b");
  if (g_record_file == nullptr) return false;
  // Must precede any other operation on the stream.
  std::setvbuf(g_record_file, nullptr, _IONBF, 0);
  return true;
}

std::FILE* VeskerIoFiles_RecordFile() { return g_record_file; }

void VeskerIoFiles_CloseRecordFile() {
  if (g_record_file != nullptr) std::fclose(g_record_file);
  // Makes a repeated close harmless.
  g_record_file = nullptr;
}

void VeskerIoFiles_CreateVirtualKeys() {
  g_virtual_keys.assign(kVirtualKeyCount, 0);
  for (int32_t i = 0; i < kVirtualKeyCount; ++i) g_virtual_keys[i] = i;
}

int32_t VeskerIoFiles_VirtualKeyCount() { return static_cast<int32_t>(g_virtual_keys.size()); }

int32_t VeskerIoFiles_VirtualKeyId(int32_t index) {
  // Without a table the count is 0, so even index 0 gives -1.
  if (index < 0 || index >= VeskerIoFiles_VirtualKeyCount()) return -1;
  return g_virtual_keys[index];
}

void VeskerIoFiles_FreeVirtualKeys() {
  g_virtual_keys.clear();
  // clear() alone keeps the capacity; this asks for its release.
  g_virtual_keys.shrink_to_fit();
}

void VeskerIoFiles_Reset() {
  VeskerIoFiles_CloseRecordFile();
  VeskerIoFiles_FreeVirtualKeys();
}
