/*
 * Wraps the platform layer's file calls, turning their results into the engine's return values,
 * and cuts paths into pieces by plain text search, without touching the disk. The path pieces and
 * the current folder are returned through CopyOf, so even an empty result is a block the caller
 * has to free. File_CreateDirectoryRecursive builds on both halves.
 */
#include "core/file_helpers.h"

#include <cstring>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "pal/files.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A new memory-manager copy of the first `length` bytes of text.
char* CopyOf(const char* text, size_t length) {
  // One byte more than the text, for the terminating zero.
  char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, true));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

char* EmptyText() { return CopyOf("", 0); }

// Index of the last separator, or -1.
long LastSeparator(const char* path) {
  long last = -1;
  for (long i = 0; path[i]; ++i) {
    if (IsSeparator(path[i])) last = i;
  }
  return last;
}

}  // namespace

bool File_Exists(const char* path) { return pal::Files_Kind(path) == pal::FileKind::kFile; }

bool File_DirectoryExists(const char* path) { return pal::Files_Kind(path) == pal::FileKind::kDirectory; }

int File_CreateDirectory(const char* path) { return pal::Files_MakeDirectory(path) == 0 ? 1 : 0; }

// Works from the top down by recursion: for "a/b/c" it first ensures "a/b", which first ensures
// "a". The parent of "a" is an empty text, which ends the recursion, as does a folder that exists.
bool File_CreateDirectoryRecursive(const char* path) {
  if (!path || !*path) return false;
  if (File_DirectoryExists(path)) return true;
  char* parent = File_ExtractPath(path, false);
  bool parent_ok = !parent || !*parent || File_CreateDirectoryRecursive(parent);
  // Freed before the result is tested, so both outcomes release the copy.
  MemoryManager::Free(parent);
  if (!parent_ok) return false;
  // Tested again because the parent call may have made this very folder: "a/b/" has the parent
  // "a/b", and creating that creates both.
  if (File_DirectoryExists(path) || File_CreateDirectory(path)) return true;
  DebugOutputConsole.Output("Error creating directory %s\n", path);
  return false;
}

int File_Rename(const char* old_path, const char* new_path) {
  return pal::Files_Rename(old_path, new_path) == 0 ? 0 : -1;
}

void File_DeleteDirectory(const char* path) {
  if (!path) return;
  File_DeleteTree(path);
}

int File_DeleteTree(const char* path) { return pal::Files_DeleteTree(path) ? 1 : 0; }

bool File_IsDotEntry(const char* name) { return pal::Files_IsDotName(name); }

char* File_GetCurrentDirectory() {
  std::string folder;
  if (!pal::Files_GetCurrentDirectory(&folder)) return nullptr;
  return CopyOf(folder.c_str(), folder.size());
}

char* File_ExtractName(const char* path) {
  if (!path) return EmptyText();
  long last = LastSeparator(path);
  // Without a separator last is -1, so the name starts at path + 0, the whole text.
  const char* name = path + last + 1;
  return CopyOf(name, std::strlen(name));
}

char* File_ExtractExtension(const char* path) {
  if (!path) return EmptyText();
  const char* dot = std::strrchr(path, '.');
  if (!dot) return EmptyText();
  return CopyOf(dot, std::strlen(dot));
}

char* File_ExtractDrive(const char* path) {
  // The order matters: path[1] is read only once path[0] is known not to be the final zero.
  if (!path || !path[0] || path[1] != ':') return EmptyText();
  return CopyOf(path, 2);
}

char* File_ExtractPath(const char* path, bool keep_separator) {
  if (!path) return EmptyText();
  long last = LastSeparator(path);
  if (last < 0) return EmptyText();
  // For "a/b.txt" last is 1: the result is "a", or "a/" with the separator kept.
  size_t length = static_cast<size_t>(last) + (keep_separator ? 1 : 0);
  return CopyOf(path, length);
}

bool File_HasSeparatorAt(const char* path, int index) {
  // A negative index must be refused before the cast to size_t below.
  if (!path || index <= 0) return false;
  size_t length = std::strlen(path);
  return static_cast<size_t>(index) < length && IsSeparator(path[index]);
}

void File_RemoveTrailingSeparator(char* path) {
  if (!path) return;
  size_t length = std::strlen(path);
  if (length >= 2 && IsSeparator(path[length - 1])) path[length - 1] = 0;
}
