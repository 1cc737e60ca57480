// The save-area path policy and every file operation on a game's file name.
//
// A game names files freely; the policy lets it write only inside its save
// area and read only from the save area and the game's own folder (the
// bundle, never written), unless the game switched the sandbox off or the
// path was allowed explicitly (the read and write allow lists).
//
// Names are resolved lexically: '\\' and '/' both separate, "." and ".." are
// worked out as text against an explicit base folder (the save area for the
// write side, the current folder for the read side); the process's current
// folder is never changed, so threads may map names at the same time. A
// relative name whose ".." climbs above its base is refused, sandbox or not.
// A folder prefix matches only at a separator ("/save" does not hold
// "/saved/x"), and an empty folder matches nothing: without a save folder
// every write is refused.
//
// The operations take mapped paths and open them beneath the root folder
// they lie in (the save area, the bundle, or a prefix entry of an allow
// list, the longest that holds the path), so a symbolic link inside the save
// area that leads out of it is refused (pal/files_beneath.h). Paths under no
// root (the player's own choices, the sandbox off) are opened as they are.
//
// The folders come from a provider the engine installs at start-up (the save
// prefix, the game directory, the working directory, the sandbox option); a
// fixed set may be given instead (tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pal/files_beneath.h"

struct FileSystemRoots {
  std::string save;     // the save area (game_save_id); "" when the game has no name
  std::string bundle;   // the game directory
  std::string working;  // working_directory; "" when not set
  std::string current;  // the current folder; "" asks the system at each mapping
  bool sandbox_off = false;
};

using FileSystemRootsProvider = void (*)(FileSystemRoots* roots);

enum class AllowList { kRead, kWrite };

struct AllowedPath {
  std::string path;  // normalised when absolute
  bool prefix = false;
};

class FileSystem {
 public:
  // The engine's one policy.
  static FileSystem& Engine();

  void SetRootsProvider(FileSystemRootsProvider provider);
  // Fixed folders in place of the provider; nullopt goes back to it.
  void SetRootsOverride(std::optional<FileSystemRoots> roots);
  // The folders now in force, each normalised ("" for one that is unset or
  // not a usable folder).
  FileSystemRoots Roots() const;

  // The write-side / read-side path of a game's name; "" when refused. A
  // refused write-side name prints "Error! not allowing file operation with
  // filename '%s'." on the debug-output console.
  std::string MapToSaveArea(std::string_view name) const;
  std::string MapToBundle(std::string_view name) const;

  void AllowPath(AllowList list, std::string_view path, bool prefix);
  bool IsPathAllowed(AllowList list, std::string_view path) const;
  bool IsPathPrefixAllowed(AllowList list, std::string_view path) const;
  void ClearAllowLists();

  // Operations on mapped paths. An empty path fails every one of them.
  FILE* OpenStream(const std::string& path, const char* mode) const;
  bool ReadFile(const std::string& path, std::string* out) const;
  // Creates the missing folders, then writes the bytes (replacing the file);
  // false when the file does not open or not every byte is written.
  bool WriteFile(const std::string& path, const void* data, size_t size) const;
  pal::FileKind Kind(const std::string& path) const;
  bool FileExists(const std::string& path) const { return Kind(path) == pal::FileKind::kFile; }
  bool DirectoryExists(const std::string& path) const { return Kind(path) == pal::FileKind::kDirectory; }
  bool DeleteFile(const std::string& path) const;
  // Never replaces an existing target; both paths must lie under one root.
  bool Rename(const std::string& from, const std::string& to) const;
  // Creates the folder and every missing folder above it; true when it
  // exists afterwards.
  bool MakeDirectories(const std::string& path) const;
  // Creates the folders on the way to a file.
  bool MakeParentDirectories(const std::string& file_path) const;
  bool DeleteTree(const std::string& path) const;
  bool List(const std::string& folder, std::vector<pal::BeneathEntry>* out) const;
  int32_t Attributes(const std::string& path) const;

  // The root and the relative part a mapped path is opened with.
  pal::BeneathPath Confine(const std::string& path) const;

  // The lexical full path of `name` against the absolute folder `base`:
  // separators unified, "." and ".." worked out, no trailing separator.
  // False for a name that is empty, longer than the system's path limit, has
  // a component longer than the system's name limit,
  // names a drive ("C:"), or is relative and climbs above the base (or the
  // base is not absolute).
  static bool Normalise(std::string_view base, std::string_view name, std::string* out);
  // True when `path` is `folder` or lies inside it (at a separator); an
  // empty folder holds nothing.
  static bool InFolder(const std::string& path, const std::string& folder);

 private:
  std::vector<std::string> ConfineRoots() const;

  mutable std::mutex mutex_;  // guards everything below
  FileSystemRootsProvider provider_ = nullptr;
  std::optional<FileSystemRoots> override_;
  std::vector<AllowedPath> read_list_;
  std::vector<AllowedPath> write_list_;
};
