#include "io/load_save.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_open.h"
#include "core/file_policy.h"
#include "core/memory_manager.h"
#include "pal/files.h"

LoadSaveAllowLists LoadSave_AllowLists;

namespace {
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
    LoadSaveAllowEntry* next = (*head)->next;
    MemoryManager::Free((*head)->path);
    MemoryManager::Free(*head);
    *head = next;
  }
}
}  // namespace

void LoadSave_AllowPath(const char* path, int flag) {
  if (!path) return;
  PushEntry(&LoadSave_AllowLists.read, path, flag);
  PushEntry(&LoadSave_AllowLists.write, path, flag);
}

void LoadSave_ClearAllowLists() {
  FreeList(&LoadSave_AllowLists.read);
  FreeList(&LoadSave_AllowLists.write);
}

// stand-in: the save area and the bundle are both the name as given; the
// file subsystem brings the real path policy (save-area redirection, bundle
// lookup, sandbox confinement).
char* LoadSave_MapToSaveArea(const char* name) { return MemoryManager_StrDup(name ? name : ""); }
// stand-in: see LoadSave_MapToSaveArea.
char* LoadSave_MapToBundle(const char* name) { return MemoryManager_StrDup(name ? name : ""); }

namespace {
// Creates every folder on the path before its last separator (both "/" and
// "\\" separate); folders that exist already are fine.
void MakeParentDirectories(const char* path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    const std::string folder = p.substr(0, i);
    if (pal::Files_Kind(folder.c_str()) == pal::FileKind::kMissing) pal::Files_MakeDirectory(folder.c_str());
  }
}
}  // namespace

bool LoadSave_WriteFile(const char* name, const void* data, size_t size) {
  if (name == nullptr || *name == 0 || (data == nullptr && size > 0)) return false;
  char* path = LoadSave_MapToSaveArea(name);
  if (path == nullptr) return false;
  MakeParentDirectories(path);
  FILE* f = LoadSave_fopen_utf8(path, "wb");
  MemoryManager::Free(path);
  if (!f) return false;
  const size_t written = size > 0 ? std::fwrite(data, 1, size, f) : 0;
  const bool closed = std::fclose(f) == 0;
  return closed && written == size;
}

void LoadSave_InstallFilePolicy() {
  static constexpr FilePolicy kPolicy{LoadSave_MapToSaveArea, LoadSave_MapToBundle, LoadSave_AllowPath};
  FilePolicy_Install(&kPolicy);
}
