/*
 * Lists one folder through a single descriptor, which serves both to read the names and to look up
 * each entry's type and mode.
 */
#include "pal/directory_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pal/files.h"

namespace pal {

bool Directory_List(const char* path, std::vector<DirectoryEntry>* out) {
  out->clear();
  if (path == nullptr) return false;
  std::string native = Files_NativePath(*path != '\0' ? path : ".");
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns fd, and closedir closes both.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    if (Files_IsDotName(entry->d_name)) continue;
    DirectoryEntry e;
    e.name = entry->d_name;
    struct stat st;
    // A link is examined itself, so it is not a regular file; when the lookup fails the entry is
    // still listed with both flags false.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.regular_file = S_ISREG(st.st_mode);
      e.owner_writable = (st.st_mode & S_IWUSR) != 0;
    }
    out->push_back(std::move(e));
  }
  ::closedir(dir);
  return true;
}

}  // namespace pal
