/*
 * Maps names to the save area or the bundle and passes the resulting paths to FileSystem::Engine()
 * for the real work; named writes and deletes go to the save area. LoadSave_fopen reads a whole
 * file into memory, after which reading, seeking and writing touch only that buffer and its
 * position until LoadSave_fclose writes it back. Allowed paths are recorded both in
 * LoadSave_AllowLists and in the engine, so the functions that change one change the other.
 * LoadSave_InstallFilePolicy hands the mapping functions and the stream opener to the code that
 * calls through them.
 */
#include "io/load_save.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/file_policy.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"

LoadSaveAllowLists LoadSave_AllowLists;

namespace {

// The newest entry goes to the head, so a list runs from the last path added to the first. The
// path is duplicated and freed by FreeList.
void PushEntry(LoadSaveAllowEntry** head, const char* path, int flag) {
  auto* e = static_cast<LoadSaveAllowEntry*>(MemoryManager::Alloc(sizeof(LoadSaveAllowEntry)));
  if (!e) return;
  e->path = MemoryManager_StrDup(path);
  e->flag = flag;
  e->next = *head;
  *head = e;
}

void FreeList(LoadSaveAllowEntry** head) {
  while (*head) {
    // The link must be read before the entry that holds it is freed.
    LoadSaveAllowEntry* next = (*head)->next;
    MemoryManager::Free((*head)->path);
    MemoryManager::Free(*head);
    *head = next;
  }
}

char* Copy(const std::string& text) { return MemoryManager_StrDup(text.c_str()); }

// The opener of the platform core's readers: beneath the root the path lies in.
FILE* OpenThroughPolicy(const char* path, const char* mode) {
  if (path == nullptr || *path == '\0') return nullptr;
  return FileSystem::Engine().OpenStream(path, mode);
}

// Owns a copy of the path, so the caller's name need not outlive the request. RunAsyncLoad deletes
// it once the job has run.
struct AsyncLoad {
  std::string path;
  LoadSaveFileCallback callback;
  void* user;
};

void RunAsyncLoad(void* data) {
  auto* job = static_cast<AsyncLoad*>(data);
  size_t size = 0;
  char* block = job->path.empty() ? nullptr : LoadSave_ReadFile(job->path.c_str(), &size);
  // The callback runs on the thread that executes the job. It is called on failure too, with a
  // null block and size 0. The block is not freed here, so it passes to the callback.
  job->callback(block, block != nullptr ? size : 0, job->user);
  delete job;
}

}  // namespace

// The lists keep the flag as given, while the engine gets only whether it is nonzero: a flag of 2
// is stored as 2 and passed as true.
void LoadSave_AllowPath(const char* path, int flag) {
  if (!path) return;
  PushEntry(&LoadSave_AllowLists.read, path, flag);
  PushEntry(&LoadSave_AllowLists.write, path, flag);
  FileSystem::Engine().AllowPath(AllowList::kRead, path, flag != 0);
  FileSystem::Engine().AllowPath(AllowList::kWrite, path, flag != 0);
}

void AllowedPath_Add(AllowList list, const char* path, bool prefix) {
  if (!path) return;
  PushEntry(list == AllowList::kRead ? &LoadSave_AllowLists.read : &LoadSave_AllowLists.write, path, prefix ? 1 : 0);
  FileSystem::Engine().AllowPath(list, path, prefix);
}

void LoadSave_ClearAllowLists() {
  FreeList(&LoadSave_AllowLists.read);
  FreeList(&LoadSave_AllowLists.write);
  FileSystem::Engine().ClearAllowLists();
}

// A null name gives an empty path, which the callers below treat as a refusal.
std::string LoadSave_SavePath(const char* name) {
  return name != nullptr ? FileSystem::Engine().MapToSaveArea(name) : std::string();
}
std::string LoadSave_BundlePath(const char* name) {
  return name != nullptr ? FileSystem::Engine().MapToBundle(name) : std::string();
}

char* LoadSave_MapToSaveArea(const char* name) { return Copy(LoadSave_SavePath(name)); }
char* LoadSave_MapToBundle(const char* name) { return Copy(LoadSave_BundlePath(name)); }

// Null data is accepted with size 0, which is how an empty file is written.
bool LoadSave_WriteFile(const char* name, const void* data, size_t size) {
  if (name == nullptr || *name == 0 || (data == nullptr && size > 0)) return false;
  const std::string path = LoadSave_SavePath(name);
  if (path.empty()) return false;
  return FileSystem::Engine().WriteFile(path, data, size);
}

bool LoadSave_DeleteFile(const char* name) {
  const std::string path = LoadSave_SavePath(name);
  return !path.empty() && FileSystem::Engine().DeleteFile(path);
}

bool LoadSave_BundleFileExists(const char* name) {
  const std::string path = LoadSave_BundlePath(name);
  return !path.empty() && FileSystem::Engine().FileExists(path);
}

void File_CreateDirectories(const char* path) {
  if (path != nullptr && *path != '\0') FileSystem::Engine().MakeParentDirectories(pal::Files_NativePath(path));
}

// The name is mapped on the calling thread, before the job is queued. False means the callback
// will not run. An empty mapped path still queues, and the failure then reaches the callback.
bool LoadSave_LoadFileAsync(const char* name, LoadSaveFileCallback callback, void* user) {
  if (name == nullptr || callback == nullptr || g_JobManager == nullptr) return false;
  auto* job = new AsyncLoad{LoadSave_BundlePath(name), callback, user};
  // A result of -1 means the job was not taken and must be deleted here. Otherwise it may already
  // have run and deleted itself, so it must not be touched again.
  if (g_JobManager->AddTask(RunAsyncLoad, job, -1, nullptr, 0, false) == -1) {
    delete job;
    return false;
  }
  return true;
}

void LoadSave_InstallFilePolicy() {
  // Static, so the policy's address stays valid after this function returns.
  static constexpr FilePolicy kPolicy{LoadSave_MapToSaveArea, LoadSave_MapToBundle, LoadSave_AllowPath};
  FilePolicy_Install(&kPolicy);
  LoadSave_SetOpener(OpenThroughPolicy);
}

// ---- In-memory files ----------------------------------------------------------

LoadSaveFile* LoadSave_fopen(const char* name, const char* mode) {
  if (name == nullptr || *name == '\0' || mode == nullptr) return nullptr;
  const bool text = std::strchr(mode, 't') != nullptr;
  const bool append = std::strchr(mode, 'a') != nullptr;
  const bool read = std::strchr(mode, 'r') != nullptr || append;
  const bool write = std::strchr(mode, 'w') != nullptr || append || std::strchr(mode, '+') != nullptr;
  // A writing mode needs a save-area path to write back to.
  if (write && LoadSave_SavePath(name).empty()) return nullptr;
  LoadSaveFile* file = nullptr;
  if (read) {
    std::string bytes;
    const std::string bundle = LoadSave_BundlePath(name);
    // The bundle path comes first; the save area is read only when that fails.
    bool found = !bundle.empty() && FileSystem::Engine().ReadFile(bundle, &bytes);
    if (!found) {
      const std::string save = LoadSave_SavePath(name);
      found = !save.empty() && FileSystem::Engine().ReadFile(save, &bytes);
    }
    if (found) {
      file = new LoadSaveFile;
      file->data.assign(bytes.begin(), bytes.end());
      if (text && file->data.size() >= 3 && file->data[0] == 0xEF && file->data[1] == 0xBB && file->data[2] == 0xBF) {
        // Starts reading after the UTF-8 byte order mark. The mark stays in the data, so it is
        // kept when the file is written back.
        file->position = 3;
      }
    }
  }
  if (write) {
    if (file != nullptr && append) file->position = static_cast<int64_t>(file->data.size());
    if (file == nullptr) file = new LoadSaveFile;
    file->write_back_name = name;
    file->write_back = true;
  }
  if (file != nullptr) file->text = text;
  return file;
}

// This is where a file opened for writing reaches the disk, even if nothing was changed. The
// handle is deleted whether or not the write succeeds, so it must not be used again.
bool LoadSave_fclose(LoadSaveFile* file) {
  if (file == nullptr) return false;
  bool ok = true;
  if (file->write_back && !file->write_back_name.empty()) {
    ok = LoadSave_WriteFile(file->write_back_name.c_str(), file->data.data(), file->data.size());
  }
  delete file;
  return ok;
}

int64_t LoadSave_ftell(const LoadSaveFile* file) { return file != nullptr ? file->position : 0; }

// Returns the new position, not a status as C's fseek does. Positions before the start become 0,
// while modes 0 and 1 may move past the end.
int64_t LoadSave_fseek(LoadSaveFile* file, int64_t offset, int whence) {
  if (file == nullptr) return 0;
  const int64_t size = static_cast<int64_t>(file->data.size());
  switch (whence) {
    case 0:
      file->position = std::max<int64_t>(offset, 0);
      break;
    case 1: {
      int64_t to = 0;
      // A sum that does not fit is pinned to the limit on the side of the offset's sign.
      if (__builtin_add_overflow(file->position, offset, &to)) to = offset < 0 ? 0 : INT64_MAX;
      file->position = std::max<int64_t>(to, 0);
      break;
    }
    case 2:
      // Here the offset counts backwards from the end: with 100 bytes, 10 gives position 90. A
      // negative offset gives the end itself.
      file->position = size - std::clamp<int64_t>(offset, 0, size);
      break;
    default:
      break;
  }
  return file->position;
}

// True as soon as the position reaches the end, without a failed read first as in C.
bool LoadSave_feof(const LoadSaveFile* file) {
  return file == nullptr || file->position >= static_cast<int64_t>(file->data.size());
}

bool LoadSave_feoln(const LoadSaveFile* file) {
  if (LoadSave_feof(file)) return true;
  const uint8_t c = file->data[static_cast<size_t>(file->position)];
  return c == '\r' || c == '\n';
}

// The end of the file gives 0xFF, the same as a real 0xFF byte, so only LoadSave_feof tells them
// apart. The position advances even at the end.
int LoadSave_fgetc(LoadSaveFile* file) {
  if (file == nullptr) return 0xFF;
  const int c = LoadSave_feof(file) ? 0xFF : file->data[static_cast<size_t>(file->position)];
  ++file->position;
  return c;
}

// Returns the length of the number without the white space before it, though the position moves
// past both. For "  12.5 x" read from 0, it returns 4 and leaves the position at 6. Without a
// number it returns 0 and the position stays put.
int LoadSave_ReadReal(LoadSaveFile* file, double* out) {
  *out = 0.0;
  if (file == nullptr) return 0;
  const int64_t size = static_cast<int64_t>(file->data.size());
  int64_t p = file->position;
  while (p < size && std::isspace(file->data[static_cast<size_t>(p)])) ++p;
  if (p >= size) return 0;
  // strtod needs a terminated text: copy what can hold a number. No number
  // runs over white space or a zero byte, so the copy ends at the first one
  // (the rest of the file would make every read cost its size).
  int64_t stop = p;
  while (stop < size && file->data[static_cast<size_t>(stop)] != 0 &&
         !std::isspace(file->data[static_cast<size_t>(stop)])) {
    ++stop;
  }
  std::string rest(reinterpret_cast<const char*>(file->data.data()) + p, static_cast<size_t>(stop - p));
  char* end = nullptr;
  const double value = std::strtod(rest.c_str(), &end);
  const int used = static_cast<int>(end - rest.c_str());
  if (used == 0) return 0;
  *out = value;
  file->position = p + used;
  return used;
}

size_t LoadSave_fread(void* destination, size_t count, LoadSaveFile* file) {
  if (file == nullptr || destination == nullptr) return 0;
  const int64_t size = static_cast<int64_t>(file->data.size());
  if (file->position >= size) return 0;
  // A request running past the end is cut to the bytes that remain.
  const size_t n = std::min<size_t>(count, static_cast<size_t>(size - file->position));
  std::memcpy(destination, file->data.data() + file->position, n);
  file->position += static_cast<int64_t>(n);
  return n;
}

bool LoadSave_fwrite(const void* data, size_t count, LoadSaveFile* file) {
  if (file == nullptr || data == nullptr) return false;
  if (count == 0) return true;
  // A position before the start or an end past the largest file refuses the
  // write; nothing changes.
  if (file->position < 0 || static_cast<uint64_t>(file->position) > kLoadSaveMaxFileSize ||
      count > kLoadSaveMaxFileSize - static_cast<uint64_t>(file->position)) {
    return false;
  }
  // The checks above compare count with the room left instead of adding first, so a huge count
  // cannot wrap around and pass.
  const size_t at = static_cast<size_t>(file->position);
  if (file->data.size() < at + count) {
    try {
      // Growing fills any gap with zeros: with 4 bytes and position 10, writing 2 makes 12 bytes,
      // of which 4 to 9 are zero.
      file->data.resize(at + count);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  std::memcpy(file->data.data() + at, data, count);
  file->position += static_cast<int64_t>(count);
  return true;
}

// Turns a bare line feed into CR LF and leaves existing pairs alone. "a\nb" is written as 4 bytes,
// and the result counts those, not the characters passed in.
size_t LoadSave_WriteText(LoadSaveFile* file, const char* text) {
  if (file == nullptr || text == nullptr || *text == '\0') return 0;
  std::string out;
  for (const char* p = text; *p; ++p) {
    // Testing for the first character keeps p[-1] from reading before the text.
    if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
    out += *p;
  }
  if (!LoadSave_fwrite(out.data(), out.size(), file)) return 0;
  return out.size();
}
