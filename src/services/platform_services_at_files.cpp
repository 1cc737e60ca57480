// Moving the "@" files of the game's folder into sub-folders: a plain file
// "a@b@c" becomes "a/b/c", the folders a and a/b being made on the way.
//
// Safe form: only regular files (not links) that are not hidden and are
// writable move; every component must be a plain name (not empty, ".", ".."
// and without a separator), so the result always lies inside the folder; the
// folders on the way must be real folders (not links) of this user; an
// existing file is never replaced.
#include <string>
#include <vector>

#include "services/platform_services.h"
#include "pal/directory_list.h"
#include "pal/files.h"

namespace {

// Splits at '@'; false when the name holds no '@' or a component is unsafe.
bool SplitAtName(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  if (name.find('@') == std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t at = name.find('@', start);
    std::string part = name.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (part.empty() || pal::Files_IsDotName(part.c_str()) || part.find('/') != std::string::npos ||
        part.find('\\') != std::string::npos) {
      return false;
    }
    parts->push_back(std::move(part));
    if (at == std::string::npos) return true;
    start = at + 1;
  }
}

bool MoveOne(const std::string& folder, const std::string& name, const std::vector<std::string>& parts) {
  std::string path = folder;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += parts[i];
    pal::Files_MakeDirectory(path.c_str());  // an existing folder is fine
    if (!pal::Files_IsOwnDirectory(path.c_str())) return false;
    path += '/';
  }
  path += parts.back();
  return pal::Files_Rename((folder + name).c_str(), path.c_str()) == 0;
}

}  // namespace

int32_t Win32_MoveAtFiles(const char* folder) {
  std::string base;
  if (folder != nullptr && *folder != '\0') {
    base = pal::Files_NativePath(folder);
    if (base.back() != '/') base += '/';
  } else {
    base = "./";
  }
  std::vector<pal::DirectoryEntry> entries;
  if (!pal::Directory_List(base.c_str(), &entries)) return 0;
  int32_t moved = 0;
  std::vector<std::string> parts;
  for (const pal::DirectoryEntry& entry : entries) {
    if (!entry.regular_file || !entry.owner_writable || entry.name[0] == '.') continue;
    if (!SplitAtName(entry.name, &parts)) continue;
    if (MoveOne(base, entry.name, parts)) ++moved;
  }
  return moved;
}
