#include "pal/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pal {

namespace {

constexpr mode_t kOwnerAll = S_IRWXU;

// Removes every entry of the open folder `fd`, then returns whether that
// succeeded. Entries removed while the folder is read may make the read skip
// others, so the folder is read again until a pass finds nothing.
bool RemoveEntriesAt(int fd);

// Removes the folder `name` inside the folder `parent_fd` with all it holds.
bool RemoveTreeAt(int parent_fd, const char* name) {
  struct stat st;
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A folder its owner may not write or search cannot be emptied; the tree
  // is going away, so give the owner those rights (harmless if not allowed).
  if ((st.st_mode & kOwnerAll) != kOwnerAll) fchmodat(parent_fd, name, (st.st_mode & 07777) | kOwnerAll, 0);
  int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool emptied = RemoveEntriesAt(fd);  // closes fd
  if (!emptied) return false;
  return unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

bool RemoveEntriesAt(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  bool ok = true;
  for (int pass = 0; ok && pass < 16; ++pass) {
    bool found = false;
    rewinddir(dir);
    for (;;) {
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (!entry) {
        if (errno != 0) ok = false;
        break;
      }
      if (Files_IsDotName(entry->d_name)) continue;
      found = true;
      bool is_dir = false;
      if (entry->d_type == DT_DIR) {
        is_dir = true;
      } else if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) is_dir = S_ISDIR(st.st_mode);
      }
      // A symbolic link (to a folder or not) is an entry of its own: it is
      // unlinked, and the tree it points into is left alone.
      bool removed = is_dir ? RemoveTreeAt(dirfd(dir), entry->d_name) : unlinkat(dirfd(dir), entry->d_name, 0) == 0;
      if (!removed) {
        ok = false;
        break;
      }
    }
    if (!found) break;
  }
  closedir(dir);
  return ok;
}

// The last component of a path without its trailing slashes.
std::string LastComponent(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::string();
  size_t start = path.find_last_of('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end + 1 - start);
}

}  // namespace

std::string Files_NativePath(const char* path) {
  std::string native = path ? path : "";
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

FileKind Files_Kind(const char* path) {
  if (!path || !*path) return FileKind::kMissing;
  std::string native = Files_NativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return FileKind::kMissing;
  if (S_ISREG(st.st_mode)) return FileKind::kFile;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

int Files_MakeDirectory(const char* path, unsigned mode) {
  if (!path || !*path) return ENOENT;
  std::string native = Files_NativePath(path);
  return mkdir(native.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

bool Files_IsOwnDirectory(const char* path) {
  if (!path || !*path) return false;
  std::string native = Files_NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

int Files_Rename(const char* old_path, const char* new_path) {
  if (!old_path || !*old_path || !new_path || !*new_path) return ENOENT;
  std::string from = Files_NativePath(old_path);
  std::string to = Files_NativePath(new_path);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without the no-replace form: test first, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool Files_DeleteTree(const char* path) {
  if (!path || !*path) return false;
  std::string native = Files_NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native == "/") return false;
  std::string last = LastComponent(native);
  if (last.empty() || Files_IsDotName(last.c_str())) return false;
  return RemoveTreeAt(AT_FDCWD, native.c_str());
}

bool Files_DeleteTreeAt(int parent_fd, const char* name) {
  if (!name || !*name || Files_IsDotName(name) || std::strchr(name, '/')) return false;
  return RemoveTreeAt(parent_fd, name);
}

bool Files_IsDotName(const char* name) {
  return name && name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool Files_GetCurrentDirectory(std::string* out) {
  if (!out) return false;
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) {
      out->assign(buffer.data());
      return true;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pal
