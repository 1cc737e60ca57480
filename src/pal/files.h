// Files and folders over POSIX. Paths are UTF-8 (Linux paths are bytes, so
// no conversion is needed) and both '\' and '/' separate: every path handed
// in has its backslashes turned into slashes before the system sees it.
#pragma once

#include <string>

namespace pal {

enum class FileKind {
  kMissing,    // nothing there (or it cannot be examined)
  kFile,       // a regular file
  kDirectory,
  kDevice,     // character or block device
  kOther,      // fifo, socket
};

// The kind of what the path names, following symbolic links.
FileKind Files_Kind(const char* path);

// Creates one folder (mode 0777 less the umask, or `mode`). Returns 0 or the
// system error (errno); EEXIST when something of that name exists.
int Files_MakeDirectory(const char* path, unsigned mode = 0777);

// True when the path is a folder itself (not a symbolic link to one) owned by
// this process's user.
bool Files_IsOwnDirectory(const char* path);

// Renames without replacing: an existing target is an error (EEXIST), as on
// the system the engine was designed for. Returns 0 or the system error.
int Files_Rename(const char* old_path, const char* new_path);

// Deletes the folder and everything inside it. Symbolic links are removed,
// never followed; folders without write permission for their owner are made
// writable first. True when the folder itself was removed. The root folder
// and paths ending in "." or ".." are refused (false, nothing deleted).
bool Files_DeleteTree(const char* path);
// The same for the entry `name` of the open folder `parent_fd` (a folder
// there itself, not a link to one).
bool Files_DeleteTreeAt(int parent_fd, const char* name);

// True for the names "." and "..".
bool Files_IsDotName(const char* name);

// The current folder; false when the system cannot tell it.
bool Files_GetCurrentDirectory(std::string* out);

// The path with every '\' turned into '/'.
std::string Files_NativePath(const char* path);

}  // namespace pal
