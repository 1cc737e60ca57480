// The save-area path policy and whole-file helpers of the file subsystem.
#pragma once

#include <cstddef>

// One entry of a read or write allow-list of the save-area path policy.
struct LoadSaveAllowEntry {
  LoadSaveAllowEntry* next = nullptr;
  char* path = nullptr;  // memory-manager copy
  int flag = 0;
};

struct LoadSaveAllowLists {
  LoadSaveAllowEntry* read = nullptr;
  LoadSaveAllowEntry* write = nullptr;
};
extern LoadSaveAllowLists LoadSave_AllowLists;

// Pushes a copy of the path (with the flag) onto both allow-lists.
void LoadSave_AllowPath(const char* path, int flag);
// Frees both allow-lists.
void LoadSave_ClearAllowLists();

bool LoadSave_FileExists(const char* path);
// Resolve a game's file name to a full path; the result is a memory-manager
// text the caller frees.
char* LoadSave_MapToSaveArea(const char* name);
char* LoadSave_MapToBundle(const char* name);
// Reads a whole file into a new zero-terminated block (memory manager);
// null when the file does not open.
char* LoadSave_ReadFile(const char* path, size_t* size);
// Maps the name into the save area, creates the folders missing on its path
// and writes the bytes ("wb", replacing any file of that name). False when
// the file does not open or not every byte is written.
bool LoadSave_WriteFile(const char* name, const void* data, size_t size);
