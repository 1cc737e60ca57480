#include "pal/files_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace pal {

namespace {

// 1: the kernel has openat2; 0: it does not (or tests turned it off).
std::atomic<int> g_openat2{1};

// Closes the descriptor when the scope ends.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::vector<std::string> Components(const std::string& rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (slash > start) parts.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// A relative part is usable when it is not absolute and has no "." or ".."
// component (the callers hand in lexically clean paths; this is the guard).
bool CleanRelative(const std::string& rel) {
  if (!rel.empty() && rel.front() == '/') return false;
  for (const std::string& part : Components(rel)) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

// Opens `rel` beneath the open folder `dir_fd` with the flags; -1 with errno.
int OpenBeneathFd(int dir_fd, const std::string& rel, int flags, mode_t mode, bool no_links) {
  const std::string target = rel.empty() ? "." : rel;
  if (g_openat2.load(std::memory_order_relaxed) != 0) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
    long fd = ::syscall(SYS_openat2, dir_fd, target.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS) return -1;
    g_openat2.store(0, std::memory_order_relaxed);
  }
  // No openat2: walk the components, following no symbolic link at all.
  std::vector<std::string> parts = Components(rel);
  if (parts.empty()) return ::openat(dir_fd, ".", flags | O_CLOEXEC, mode);
  Fd current(::openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.fd < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(::openat(current.fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return -1;
    std::swap(current.fd, next.fd);
  }
  return ::openat(current.fd, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Opens the path: beneath its root, or as it is when there is no root.
int OpenPath(const BeneathPath& path, int flags, mode_t mode = 0) {
  if (path.root.empty()) {
    if (path.rel.empty()) {
      errno = ENOENT;
      return -1;
    }
    return ::open(path.rel.c_str(), flags | O_CLOEXEC, mode);
  }
  if (path.root.front() != '/' || !CleanRelative(path.rel)) {
    errno = EXDEV;
    return -1;
  }
  Fd root(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return -1;
  return OpenBeneathFd(root.fd, path.rel, flags, mode, path.no_links);
}

// Opens the folder that holds the path's last component (resolved beneath the
// root) and gives that component; -1 for the root itself or a bad path.
int OpenParent(const BeneathPath& path, std::string* leaf) {
  std::string rel = path.rel;
  if (path.root.empty()) {
    while (rel.size() > 1 && rel.back() == '/') rel.pop_back();
    size_t slash = rel.rfind('/');
    if (rel.empty() || rel.front() != '/' || slash == std::string::npos || slash + 1 >= rel.size()) {
      errno = ENOENT;
      return -1;
    }
    *leaf = rel.substr(slash + 1);
    if (Files_IsDotName(leaf->c_str())) {
      errno = EINVAL;
      return -1;
    }
    const std::string parent = slash == 0 ? "/" : rel.substr(0, slash);
    return ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  std::vector<std::string> parts = Components(rel);
  if (parts.empty()) {
    errno = EPERM;  // the root itself
    return -1;
  }
  *leaf = parts.back();
  std::string parent;
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
  return OpenPath(BeneathPath{path.root, parent, path.no_links}, O_PATH | O_DIRECTORY);
}

int ModeFlags(const char* mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  if (std::strchr(mode, 'w')) {
    const int exclusive = std::strchr(mode, 'x') != nullptr ? O_EXCL : 0;
    return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | exclusive;
  }
  if (std::strchr(mode, 'a')) return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  return plus ? O_RDWR : O_RDONLY;
}

FileKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::kFile;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

// Copies the open file's bytes into the open file `to`; false on an error.
bool CopyBytes(int from, int to) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, chunk + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Before a write beneath a root: when the path names a regular file with more
// than one hard link, its name gets a file of its own (none when the write
// starts empty, else a copy of the bytes), so the write cannot reach the
// other names. 0, or the system error that stops the write.
int BreakHardLink(const BeneathPath& path, bool truncating) {
  std::string leaf;
  Fd parent(OpenParent(path, &leaf));
  if (parent.fd < 0) return 0;  // the open itself reports it
  struct stat st;
  if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return 0;
  if (truncating) return ::unlinkat(parent.fd, leaf.c_str(), 0) == 0 ? 0 : errno;
  Fd from(::openat(parent.fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.fd < 0) return errno;
  std::string copy_name;
  Fd to;
  for (int attempt = 0; attempt < 100 && to.fd < 0; ++attempt) {
    copy_name = "." + leaf + ".own-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    to.fd = ::openat(parent.fd, copy_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     st.st_mode & 07777);
    if (to.fd < 0 && errno != EEXIST) return errno;
  }
  if (to.fd < 0) return EEXIST;
  int error = 0;
  if (!CopyBytes(from.fd, to.fd)) error = errno != 0 ? errno : EIO;
  if (error == 0 && ::renameat(parent.fd, copy_name.c_str(), parent.fd, leaf.c_str()) != 0) error = errno;
  if (error != 0) ::unlinkat(parent.fd, copy_name.c_str(), 0);
  return error;
}

}  // namespace

FILE* Beneath_OpenStream(const BeneathPath& path, const char* mode) {
  if (mode == nullptr) return nullptr;
  const int flags = ModeFlags(mode);
  if (!path.root.empty() && (flags & (O_WRONLY | O_RDWR)) != 0) {
    const int error = BreakHardLink(path, (flags & O_TRUNC) != 0);
    if (error != 0) {
      errno = error;
      return nullptr;
    }
  }
  Fd fd(OpenPath(path, flags, 0666));
  if (fd.fd < 0) return nullptr;
  // A folder opens for reading on this system; a stream of one is no file.
  struct stat st;
  if (::fstat(fd.fd, &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  FILE* f = ::fdopen(fd.fd, mode);
  if (f != nullptr) fd.Release();
  return f;
}

FileKind Beneath_Kind(const BeneathPath& path) {
  Fd fd(OpenPath(path, O_PATH));
  if (fd.fd < 0) return FileKind::kMissing;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return FileKind::kMissing;
  if (S_ISLNK(st.st_mode)) return FileKind::kMissing;  // a link the walk would not follow
  return KindOf(st);
}

int Beneath_Unlink(const BeneathPath& path) {
  std::string leaf;
  Fd parent(OpenParent(path, &leaf));
  if (parent.fd < 0) return errno;
  return ::unlinkat(parent.fd, leaf.c_str(), 0) == 0 ? 0 : errno;
}

int Beneath_Rename(const BeneathPath& from, const BeneathPath& to, bool replace) {
  if (from.root != to.root) return EXDEV;
  std::string from_leaf;
  std::string to_leaf;
  Fd from_parent(OpenParent(from, &from_leaf));
  if (from_parent.fd < 0) return errno;
  Fd to_parent(OpenParent(to, &to_leaf));
  if (to_parent.fd < 0) return errno;
  if (replace) return ::renameat(from_parent.fd, from_leaf.c_str(), to_parent.fd, to_leaf.c_str()) == 0 ? 0 : errno;
  if (::renameat2(from_parent.fd, from_leaf.c_str(), to_parent.fd, to_leaf.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  struct stat st;
  if (::fstatat(to_parent.fd, to_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_parent.fd, from_leaf.c_str(), to_parent.fd, to_leaf.c_str()) == 0 ? 0 : errno;
}

int Beneath_MakeDirectory(const BeneathPath& path, unsigned mode) {
  std::string leaf;
  Fd parent(OpenParent(path, &leaf));
  if (parent.fd < 0) return errno == EPERM ? EEXIST : errno;
  return ::mkdirat(parent.fd, leaf.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int Beneath_MakeDirectories(const BeneathPath& path, unsigned mode) {
  if (path.root.empty() || path.root.front() != '/' || !CleanRelative(path.rel)) return EXDEV;
  // One component at a time from the open folder above it: each step is a
  // single lookup, however deep the path.
  Fd current(::open(path.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.fd < 0) return errno;
  for (const std::string& part : Components(path.rel)) {
    if (::mkdirat(current.fd, part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
    Fd next(::openat(current.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return errno == ELOOP ? ENOTDIR : errno;
    std::swap(current.fd, next.fd);
  }
  return 0;
}

bool Beneath_DeleteTree(const BeneathPath& path) {
  std::string leaf;
  Fd parent(OpenParent(path, &leaf));
  if (parent.fd < 0) return false;
  return Files_DeleteTreeAt(parent.fd, leaf.c_str());
}

bool Beneath_List(const BeneathPath& path, std::vector<BeneathEntry>* out) {
  out->clear();
  Fd fd(OpenPath(path, O_RDONLY | O_DIRECTORY));
  if (fd.fd < 0) return false;
  DIR* dir = ::fdopendir(fd.fd);
  if (dir == nullptr) return false;
  const int dir_fd = fd.Release();
  while (struct dirent* entry = ::readdir(dir)) {
    if (Files_IsDotName(entry->d_name)) continue;
    BeneathEntry e;
    e.name = entry->d_name;
    e.hidden = entry->d_name[0] == '.';
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.directory = S_ISDIR(st.st_mode);
      e.read_only = (st.st_mode & S_IWUSR) == 0;
    }
    out->push_back(std::move(e));
  }
  ::closedir(dir);
  return true;
}

int32_t Beneath_Attributes(const BeneathPath& path) {
  Fd fd(OpenPath(path, O_PATH));
  if (fd.fd < 0) return 0;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0 || S_ISLNK(st.st_mode)) return 0;
  int32_t bits = 0;
  if ((st.st_mode & S_IWUSR) == 0) bits |= 1;
  std::string name = path.rel;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (!name.empty() && name[0] == '.') bits |= 2;
  if (S_ISDIR(st.st_mode)) bits |= 16;
  if (S_ISREG(st.st_mode)) bits |= 32;
  return bits;
}

void Beneath_UseOpenat2ForTests(bool use) { g_openat2.store(use ? 1 : 0, std::memory_order_relaxed); }

}  // namespace pal
