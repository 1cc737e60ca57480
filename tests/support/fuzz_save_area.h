// The save area of a fuzz target: a fresh folder under /tmp, made at the
// first call, that every file-system root points at, and removed at the
// process's exit (its path lives in static storage, which outlives the exit
// handlers). Returns the folder's path, without a trailing slash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "io/file_system.h"

inline const char* FuzzSaveArea(const char* name) {
  static char path[256];
  static const bool made = [name] {
    std::snprintf(path, sizeof path, "/tmp/%s.XXXXXX", name);
    if (mkdtemp(path) == nullptr) abort();
    FileSystemRoots roots;
    roots.save = std::string(path) + "/";
    roots.bundle = roots.save;
    roots.working = roots.save;
    roots.current = path;
    FileSystem::Engine().SetRootsOverride(roots);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    });
    return true;
  }();
  (void)made;
  return path;
}
