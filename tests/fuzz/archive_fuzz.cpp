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
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/console.h"
#include "core/memory_manager.h"
#include "engine/static_init.h"
#include "io/file_system.h"
#include "io/zip_archive.h"
#include "value/buffer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kEntryCap = 1 << 20;
constexpr int64_t kInflateCap = 1 << 22;

void Quiet(const char*) {}

// The save area, made once per process and removed at its exit (its path in
// static storage, which outlives the exit handlers).
char g_save_area[] = "/tmp/archive_fuzz.XXXXXX";

void MakeSaveArea() {
  if (mkdtemp(g_save_area) == nullptr) abort();
  FileSystemRoots roots;
  roots.save = std::string(g_save_area) + "/";
  roots.bundle = roots.save;
  roots.working = roots.save;
  roots.current = g_save_area;
  FileSystem::Engine().SetRootsOverride(roots);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_save_area, ignored);
  });
}

void Unzip(const uint8_t* data, size_t size) {
  const fs::path root(g_save_area);
  const std::string archive = (root / "in.zip").string();
  const fs::path dest = root / "out";
  std::FILE* f = std::fopen(archive.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
  const ZipExtractResult r = Zip_ExtractToDirectory(archive.c_str(), dest.string().c_str());
  if (r.written + r.skipped + r.failed > r.entries) abort();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == archive) continue;
    const fs::path rel = p.lexically_relative(dest);
    if (rel.empty() || *rel.begin() == "..") abort();  // outside the destination
    if (it->is_symlink()) abort();
    if (it->is_regular_file() && it->file_size() > kEntryCap) abort();
  }
  fs::remove_all(dest, ec);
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
  Console_SetOutputCallback(Quiet);
  // The consoles also print every line: standard output is not the
  // fuzzer's, which reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  MakeSaveArea();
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
