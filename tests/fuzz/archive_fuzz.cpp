// libFuzzer target of the readers of archive bytes; the first byte picks the
// reader:
//   0  a zip archive's bytes, extracted into a folder of the save area: no
//      file, folder or link may appear anywhere but in that folder, no link
//      in it either, and no file in it may be larger than the entry cap;
//   1  a buffer's bytes inflated as a zlib stream (output capped); what came
//      out is compressed and inflated again to the same bytes;
//   2  a base64 text decoded into a grow, a fixed and a wrap buffer at an
//      offset the next byte gives (negative for odd values): the buffers keep
//      their sizes and a decode never reports bytes it did not store.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <filesystem>

#include "core/console.h"
#include "core/memory_manager.h"
#include "engine/static_init.h"
#include "fuzz/fuzz_support.h"
#include "io/file_system.h"
#include "io/zip_archive.h"
#include "pal/files_beneath.h"
#include "support/fuzz_save_area.h"
#include "value/buffer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kEntryCap = 1 << 20;
constexpr int64_t kInflateCap = 1 << 22;


// Walks the folder open at dir (which it closes) one entry at a time from
// its open parent, so a deep tree costs its size: false when it holds a link
// or a file larger than the entry cap.
bool TreeIsPlain(int dir) {
  DIR* stream = fdopendir(dir);
  if (stream == nullptr) {
    close(dir);
    return false;
  }
  bool plain = true;
  while (dirent* e = readdir(stream)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
      plain = false;
      break;
    }
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kEntryCap) plain = false;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dirfd(stream), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !TreeIsPlain(sub)) plain = false;
    }
    if (!plain) break;
  }
  closedir(stream);
  return plain;
}

void Unzip(const uint8_t* data, size_t size) {
  const std::string root(FuzzSaveArea("archive_fuzz"));
  const std::string archive = root + "/in.zip";
  const std::string dest = root + "/out";
  std::FILE* f = std::fopen(archive.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
  const ZipExtractResult r = Zip_ExtractToDirectory(archive.c_str(), dest.c_str());
  if (r.written + r.skipped + r.failed > r.entries) abort();
  // The save area holds the archive and the destination, nothing else; the
  // destination holds folders and files no larger than the cap, no link.
  DIR* top = opendir(root.c_str());
  if (top == nullptr) abort();
  while (dirent* e = readdir(top)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "in.zip" && name != "out") abort();
  }
  closedir(top);
  const int out = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (out >= 0 && !TreeIsPlain(out)) abort();
  pal::Beneath_DeleteTree({root, "out"});
}

void Inflate(const uint8_t* data, size_t size) {
  IBuffer in(IBuffer::CopyTag{}, data, static_cast<int64_t>(size), BUFFER_KIND_GROW, 1);
  int64_t n = -1;
  uint8_t* out = in.DecompressCapped(&n, kInflateCap);
  if (out == nullptr) {
    if (n != 0) abort();
    return;
  }
  if (n < 0 || n > kInflateCap) abort();
  if (n > 0) {
    IBuffer plain(IBuffer::CopyTag{}, out, n, BUFFER_KIND_GROW, 1);
    int64_t m = 0;
    uint8_t* packed = plain.Compress(0, -1, &m);
    if (packed == nullptr || m <= 0) abort();
    IBuffer again(IBuffer::CopyTag{}, packed, m, BUFFER_KIND_GROW, 1);
    int64_t k = 0;
    uint8_t* back = again.Decompress(&k);
    if (back == nullptr || k != n || std::memcmp(back, out, static_cast<size_t>(n)) != 0) abort();
    MemoryManager::Free(back);
    MemoryManager::Free(packed);
  }
  MemoryManager::Free(out);
}

void Base64(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const int64_t offset = (data[0] & 1) != 0 ? -static_cast<int64_t>(data[0]) : data[0] / 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const int32_t kind : {BUFFER_KIND_GROW, BUFFER_KIND_FIXED, BUFFER_KIND_WRAP}) {
    IBuffer b(kind == BUFFER_KIND_GROW ? 0 : 7, kind, 1);
    const bool decoded = b.Base64Decode(text.c_str(), offset, -1);
    if (!decoded && b.UsedSize() != 0) abort();
    if (kind != BUFFER_KIND_GROW && b.Size() != 7) abort();
    if (b.UsedSize() > b.Size()) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInit_Run();
  if (!fuzz::QuietConsoles()) return 1;
  FuzzSaveArea("archive_fuzz");
  Zip_SetEntrySizeCap(kEntryCap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;
  switch (data[0] % 3) {
    case 0: Unzip(data + 1, size - 1); break;
    case 1: Inflate(data + 1, size - 1); break;
    default: Base64(data + 1, size - 1); break;
  }
  return 0;
}
