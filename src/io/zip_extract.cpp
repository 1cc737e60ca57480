#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "ds/ds_native.h"
#include "services/async_event.h"
#include "io/json_builtins.h"
#include "io/load_save.h"
#include "io/zip_archive.h"
#include "io/zip_library.h"
#include "io/file_system.h"
#include "pal/files.h"
#include "pal/files_beneath.h"
#include "value/arg_getters.h"
#include "value/error.h"


namespace {

std::atomic<uint64_t> g_entry_cap{kZipDefaultEntrySizeCap};
std::atomic<int32_t> g_running{0};
constexpr size_t kCopyChunk = 256 * 1024;
// The temporary names tried beside one target, and the room their suffix
// takes (".unzip-part-99").
constexpr int kPartAttempts = 100;
constexpr size_t kPartSuffixRoom = 16;
// Deflate's largest ratio of output to input: a stream cannot produce more
// than about 1032 bytes per byte it reads.
constexpr uint64_t kDeflateMaxRatio = 1032;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The mapped save-area path of a name, as a string.
std::string MapToSaveArea(const char* name) {
  char* mapped = LoadSave_MapToSaveArea(name);
  std::string out = mapped != nullptr ? mapped : "";
  MemoryManager::Free(mapped);
  return out;
}

std::string MapToBundle(const char* name) {
  char* mapped = LoadSave_MapToBundle(name);
  std::string out = mapped != nullptr ? mapped : "";
  MemoryManager::Free(mapped);
  return out;
}

// An archive file opened read-only through the file layer, with its size in
// bytes; null when the file does not open or is not an archive.
zip_t* OpenArchive(const char* path, uint64_t* size) {
  FILE* file = LoadSave_fopen_utf8(path, "rb");
  if (file == nullptr) return nullptr;
  *size = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const off_t end = ftello(file);
    if (end > 0) *size = static_cast<uint64_t>(end);
  }
  std::rewind(file);
  zip_error_t error;
  io::Zip().zip_error_init(&error);
  zip_source_t* source = io::Zip().zip_source_filep_create(file, 0, -1, &error);
  zip_t* archive = nullptr;
  if (source == nullptr) {
    std::fclose(file);
  } else {
    archive = io::Zip().zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) io::Zip().zip_source_free(source);  // closes the file
  }
  io::Zip().zip_error_fini(&error);
  return archive;
}

// A mapped path as the save-area file system opens it, following no
// symbolic link at any level; a path under none of its roots is walked from
// "/" the same way. An empty root: not a usable (absolute) path.
pal::BeneathPath Where(const std::string& path) {
  pal::BeneathPath where = FileSystem::Engine().Confine(path);
  if (where.root.empty()) {
    if (where.rel.empty() || where.rel[0] != '/') return pal::BeneathPath{};
    size_t start = where.rel.find_first_not_of('/');
    where.root.assign(1, '/');
    where.rel = start == std::string::npos ? std::string() : where.rel.substr(start);
  }
  where.no_links = true;
  return where;
}

// The path beneath the destination's root of a target under it (the
// target's text is the destination's plus "/" and clean parts).
pal::BeneathPath TargetWhere(const pal::BeneathPath& dest, const std::string& destination, const std::string& target) {
  pal::BeneathPath where = dest;
  const std::string rest = target.substr(destination.size() + 1);
  where.rel = dest.rel.empty() ? rest : dest.rel + "/" + rest;
  return where;
}

// Creates the folders from the destination (its own missing folders
// included) down to the target's folder, beneath the destination's root and
// following no link; false when a part of the way is a link or not a folder.
bool MakeFolders(const pal::BeneathPath& target) {
  // A name whose temporary file could not be opened by its path makes no
  // folder either.
  if (target.root.empty() || target.rel.size() + kPartSuffixRoom >= PATH_MAX) return false;
  // The root itself may be missing the first time (the save area); it is the
  // engine's own folder, made as a plain path.
  if (target.root != "/" && pal::Files_Kind(target.root.c_str()) == pal::FileKind::kMissing) {
    for (size_t i = 1; i <= target.root.size(); ++i) {
      if (i < target.root.size() && target.root[i] != '/') continue;
      const std::string folder = target.root.substr(0, i);
      if (pal::Files_Kind(folder.c_str()) == pal::FileKind::kMissing) pal::Files_MakeDirectory(folder.c_str());
    }
  }
  const size_t last = target.rel.rfind('/');
  if (last == std::string::npos) return pal::Beneath_Kind({target.root, "", true}) == pal::FileKind::kDirectory;
  // Folder by folder from the root, each one looked up from the one above
  // it: a deep name costs its length, not its length squared.
  return pal::Beneath_MakeDirectories({target.root, target.rel.substr(0, last), true}) == 0;
}

// The sum of the uncompressed sizes the entries declare (saturating).
uint64_t DeclaredTotal(zip_t* archive, zip_int64_t count) {
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    io::Zip().zip_stat_init(&st);
    if (io::Zip().zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      continue;
    }
    total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
  }
  return total;
}

// The most an archive of that size may inflate to in all: the entry cap, or
// deflate's largest ratio times the archive's size when that is more.
uint64_t TotalCap(uint64_t archive_size, uint64_t entry_cap) {
  const uint64_t by_ratio = archive_size > UINT64_MAX / kDeflateMaxRatio ? UINT64_MAX : archive_size * kDeflateMaxRatio;
  return std::max(entry_cap, by_ratio);
}

bool IsSymlinkEntry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (io::Zip().zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000u) == 0120000u;
}

// A new temporary file beside the target, under a name nothing holds yet (a
// file of the save area or one an earlier entry wrote keeps its bytes).
FILE* OpenPart(const pal::BeneathPath& target, pal::BeneathPath* part) {
  for (int attempt = 0; attempt < kPartAttempts; ++attempt) {
    *part = target;
    part->rel += ".unzip-part";
    if (attempt > 0) {
      part->rel += '-';
      part->rel += std::to_string(attempt);
    }
    FILE* out = pal::Beneath_OpenStream(*part, "wbx");
    if (out != nullptr || errno != EEXIST) return out;
  }
  return nullptr;
}

// Streams one entry into a temporary file beside the target, then gives it
// the target's name (replacing a file there; a link there is replaced, never
// followed). False (and no file left) when the entry is damaged, inflates to
// another size than it declares, or cannot be written.
bool ExtractEntry(zip_t* archive, zip_uint64_t index, uint64_t size, const pal::BeneathPath& target) {
  zip_file_t* entry = io::Zip().zip_fopen_index(archive, index, 0);
  if (entry == nullptr) return false;
  pal::BeneathPath part;
  FILE* out = OpenPart(target, &part);
  if (out == nullptr) {
    io::Zip().zip_fclose(entry);
    return false;
  }
  std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const zip_int64_t n = io::Zip().zip_fread(entry, chunk.get(), kCopyChunk);
    if (n < 0) {
      ok = false;  // damaged data or a CRC mismatch
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > size || std::fwrite(chunk.get(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
  }
  if (io::Zip().zip_fclose(entry) != 0) ok = false;
  if (std::fclose(out) != 0) ok = false;
  if (ok && total != size) ok = false;
  if (ok && pal::Beneath_Rename(part, target, true) != 0) ok = false;
  if (!ok) pal::Beneath_Unlink(part);
  return ok;
}

// Lower-case copy, for the prefix test.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

void PostResult(int32_t id, int32_t status) {
  const int32_t map = DS_CreateMap(2, "id", static_cast<double>(id), nullptr, "status", static_cast<double>(status), nullptr);
  AsyncEvent_Post(map, kAsyncSubtypeSaveLoad);
}

struct UnzipJob {
  int32_t id = -1;
  std::string archive;
  std::string destination;
};

void RunUnzipJob(void* user_data) {
  std::unique_ptr<UnzipJob> job(static_cast<UnzipJob*>(user_data));
  const ZipExtractResult r = Zip_ExtractToDirectory(job->archive.c_str(), job->destination.c_str());
  if (!r.opened) DebugOutputConsole.Output("Couldn't load zip file: %s\n", job->archive.c_str());
  PostResult(job->id, r.opened && r.failed == 0 ? 0 : -1);
  g_running.fetch_sub(1);
}

// The archive path of a script's name: the save area when the file is
// there, else the bundle when it is there, else the save area.
std::string ArchivePath(const char* name) {
  std::string save = MapToSaveArea(name);
  if (LoadSave_FileExists(save.c_str())) return save;
  std::string bundle = MapToBundle(name);
  if (!bundle.empty() && LoadSave_FileExists(bundle.c_str())) return bundle;
  return save;
}

}  // namespace

uint64_t Zip_SetEntrySizeCap(uint64_t cap) { return g_entry_cap.exchange(cap); }

int32_t Zip_RunningJobs() { return g_running.load(); }
void Zip_JobStarted() { g_running.fetch_add(1); }
void Zip_JobEnded() { g_running.fetch_sub(1); }

bool Zip_IsPathInside(const char* base, const char* full) {
  if (base == nullptr || full == nullptr) return false;
  const size_t n = std::strlen(base);
  const size_t m = std::strlen(full);
  if (m <= n || !IsSeparator(full[n])) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(base[i]) != Lower(full[i])) return false;
  }
  const std::string rest(full + n);
  if (rest.size() >= 3 && rest[1] == '.' && rest[2] == '.' && (rest.size() == 3 || IsSeparator(rest[3]))) return false;
  return rest.find("/../") == std::string::npos && rest.find("\\..\\") == std::string::npos;
}

bool Zip_EntryTarget(const std::string& destination, const char* name, std::string* target) {
  if (name == nullptr || *name == 0 || IsSeparator(name[0])) return false;
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;  // a drive letter
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = name;; ++p) {
    if (*p == 0 || IsSeparator(*p)) {
      if (part == "..") return false;
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  if (parts.empty()) return false;
  std::string out = destination;
  for (const std::string& p : parts) out += "/" + p;
  *target = out;
  return true;
}

ZipExtractResult Zip_ExtractToDirectory(const char* archive_path, const char* destination) {
  ZipExtractResult result;
  // An empty destination would put every entry at the root of the disk.
  if (destination == nullptr || *destination == 0) {
    DebugOutputConsole.Output("UNZIP: No destination folder for %s\n", archive_path);
    return result;
  }
  uint64_t archive_size = 0;
  zip_t* archive = OpenArchive(archive_path, &archive_size);
  if (archive == nullptr) {
    DebugOutputConsole.Output("Unable to open %s for decompression\n", archive_path);
    return result;
  }
  result.opened = true;
  const zip_int64_t count = io::Zip().zip_get_num_entries(archive, 0);
  result.entries = count > 0 ? count : 0;
  const std::string dest = destination;
  const pal::BeneathPath dest_where = Where(dest);
  const uint64_t cap = g_entry_cap.load();
  // A bomb (entries sharing their compressed bytes, or a method that packs
  // far tighter than deflate) is refused before anything is written.
  const uint64_t declared = DeclaredTotal(archive, count);
  const uint64_t total_cap = TotalCap(archive_size, cap);
  if (declared > total_cap) {
    DebugOutputConsole.Output("UNZIP: Zip archive %s declares %llu bytes in all, more than the %llu allowed\n",
                              archive_path, static_cast<unsigned long long>(declared),
                              static_cast<unsigned long long>(total_cap));
    result.failed = result.entries;
    io::Zip().zip_discard(archive);
    return result;
  }
  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = io::Zip().zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) {
      ++result.failed;
      continue;
    }
    const std::string full = dest + "/" + name;
    std::string target;
    if (!Zip_IsPathInside(destination, full.c_str()) || !Zip_EntryTarget(dest, name, &target) ||
        IsSymlinkEntry(archive, index)) {
      DebugOutputConsole.Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
      ++result.skipped;
      continue;
    }
    zip_stat_t st;
    io::Zip().zip_stat_init(&st);
    if (io::Zip().zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      ++result.failed;
      continue;
    }
    if (st.size == 0) continue;  // folders and empty files: nothing to write
    if (!seen.insert(target).second) {
      DebugOutputConsole.Output("UNZIP: Duplicate zip entry will be ignored: %s\n", full.c_str());
      ++result.skipped;
      continue;
    }
    if (st.size > cap) {
      DebugOutputConsole.Output("UNZIP: Zip entry %s declares %llu bytes, more than the %llu allowed\n", full.c_str(),
                                static_cast<unsigned long long>(st.size), static_cast<unsigned long long>(cap));
      ++result.failed;
      continue;
    }
    const pal::BeneathPath where = TargetWhere(dest_where, dest, target);
    if (!MakeFolders(where)) {
      DebugOutputConsole.Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
      ++result.skipped;
      continue;
    }
    if (!ExtractEntry(archive, index, st.size, where)) {
      DebugOutputConsole.Output("UNZIP: Failed to write compressed file entry :o\n");
      ++result.failed;
      continue;
    }
    ++result.written;
  }
  io::Zip().zip_discard(archive);
  return result;
}

int32_t Zip_StartUnzipAsync(const char* archive_path, const char* destination) {
  auto job = std::make_unique<UnzipJob>();
  job->id = AsyncEvent_NextId();
  job->archive = archive_path;
  job->destination = destination;
  const int32_t id = job->id;
  g_running.fetch_add(1);
  if (g_JobManager == nullptr) {
    RunUnzipJob(job.release());
    return id;
  }
  UnzipJob* raw = job.release();
  if (g_JobManager->AddTask(RunUnzipJob, raw, -1, nullptr, 0, false) < 0) {
    DebugOutputConsole.Output("Unable to start job to unzip %s\n", archive_path);
    delete raw;
    g_running.fetch_sub(1);
    return -1;
  }
  return id;
}

void F_ZipUnzip(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (argc < 2) return;
  const std::string archive = ArchivePath(ZZGetString(args, 0));
  const std::string destination = MapToSaveArea(ZZGetString(args, 1));
  RValue_SetReal(result, static_cast<double>(Zip_ExtractToDirectory(archive.c_str(), destination.c_str()).entries));
}

void F_ZipUnzipAsync(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (BufferAsync_GroupOpen()) {
    Error_Raise("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return;
  }
  if (argc < 2) return;
  const std::string archive = ArchivePath(ZZGetString(args, 0));
  const std::string destination = MapToSaveArea(ZZGetString(args, 1));
  RValue_SetReal(result, Zip_StartUnzipAsync(archive.c_str(), destination.c_str()));
}
