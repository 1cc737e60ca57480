// The entries of one folder, without following symbolic links.
#pragma once

#include <string>
#include <vector>

namespace pal {

struct DirectoryEntry {
  std::string name;
  bool regular_file = false;  // a regular file itself (not a link to one)
  bool owner_writable = false;  // the owner's write bit is set
};

// The entries of `path` except "." and ".."; false when the folder cannot be
// read (out is then empty).
bool Directory_List(const char* path, std::vector<DirectoryEntry>* out);

}  // namespace pal
