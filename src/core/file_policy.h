// The save-area path policy as the readers of the platform core use it
// (CStream::LoadFromFile, the engine's temporary and cache folders). The
// files subsystem owns the policy (io/load_save.h) and installs it at
// start-up; until then a game's file name maps to itself, in the save area
// and in the bundle alike, and allowing a path does nothing.
#pragma once

struct FilePolicy {
  // A game's file name resolved into the save area / the bundle: a new
  // memory-manager text the caller frees.
  char* (*map_to_save_area)(const char* name);
  char* (*map_to_bundle)(const char* name);
  // Adds a folder to the policy's read and write allow-lists.
  void (*allow_path)(const char* path, int flag);
};

// Installs the policy (copied; a null pointer or null entries give the
// defaults above).
void FilePolicy_Install(const FilePolicy* policy);

char* FilePolicy_MapToSaveArea(const char* name);
char* FilePolicy_MapToBundle(const char* name);
void FilePolicy_AllowPath(const char* path, int flag);
