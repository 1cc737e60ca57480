// File and folder operations confined below a root folder.
//
// A `BeneathPath` names a root folder (absolute) and a path relative to it
// that is lexically clean: '/' separators, no empty, "." or ".." components.
// Every operation opens the root and resolves the relative part beneath it
// (openat2 with RESOLVE_BENEATH; on a kernel without it, a walk of the
// components that follows no symbolic link), so a symbolic link that leads
// out of the root is refused even when the name's text lies inside it.
//
// A BeneathPath with an empty root is not confined: `rel` is then an absolute
// path used as it is (the engine's own files, paths the player chose).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pal/files.h"

namespace pal {

struct BeneathPath {
  std::string root;  // absolute folder; empty: not confined
  std::string rel;   // relative to root ("" names the root itself)
  // True: no symbolic link is followed at any level of `rel`, not even one
  // that stays beneath the root (a link met is as good as missing).
  bool no_links = false;
};

// Opens a stream with an fopen mode ("r", "rb", "w", "wb", "a", "a+", "r+",
// "w+"...; a "w" mode with "x" fails with EEXIST when anything, a link
// included, is already there). Null when the path does not resolve beneath
// the root or the open fails. Beneath a root, a mode that writes never writes through a hard
// link: an existing file with more than one link first gets a file of its
// own under its name (a new, empty one for "w" modes; a copy of its bytes
// for the others), so the other names keep the old bytes.
FILE* Beneath_OpenStream(const BeneathPath& path, const char* mode);

// The kind of what the path names (symbolic links followed while they stay
// beneath the root).
FileKind Beneath_Kind(const BeneathPath& path);

// Deletes a file (not a folder). Returns 0 or the system error.
int Beneath_Unlink(const BeneathPath& path);

// Renames without replacing an existing target (EEXIST), or with `replace`
// over an existing file (a link there is replaced, never followed). Both
// paths must share the root. Returns 0 or the system error.
int Beneath_Rename(const BeneathPath& from, const BeneathPath& to, bool replace = false);

// Creates one folder. Returns 0 or the system error (EEXIST when it exists).
int Beneath_MakeDirectory(const BeneathPath& path, unsigned mode = 0777);

// Creates every missing folder of the path beneath its root (which must
// exist), following no symbolic link at any level whatever `no_links` says;
// the work grows with the path's length, not its square. Returns 0 (also
// when everything was there) or the system error (ENOTDIR when a part is a
// file or a link). An empty root: EXDEV.
int Beneath_MakeDirectories(const BeneathPath& path, unsigned mode = 0777);

// Deletes the folder and everything in it; symbolic links inside are removed,
// never followed; the root itself is never deleted. True when the folder was
// removed.
bool Beneath_DeleteTree(const BeneathPath& path);

struct BeneathEntry {
  std::string name;
  bool directory = false;  // a folder itself (a link to one counts as a file)
  bool read_only = false;  // the owner may not write it
  bool hidden = false;     // a dot name
};

// The entries of the folder except "." and ".."; false when it cannot be read.
bool Beneath_List(const BeneathPath& path, std::vector<BeneathEntry>* out);

// The entry's attribute bits: 1 read-only, 2 hidden, 16 folder, 32 archive
// (a regular file); 0 when nothing is there.
int32_t Beneath_Attributes(const BeneathPath& path);

// Turns the kernel's openat2 off (tests of the component walk); true: use it
// when the kernel has it.
void Beneath_UseOpenat2ForTests(bool use);

}  // namespace pal
