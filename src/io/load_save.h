// The save-area path policy and whole-file helpers of the file subsystem
// (the helpers without a policy, LoadSave_fopen_utf8, LoadSave_FileExists and
// LoadSave_ReadFile, are the platform core's: core/file_open.h).
#pragma once

#include <cstddef>

#include "core/file_open.h"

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

// Resolve a game's file name to a full path; the result is a memory-manager
// text the caller frees.
char* LoadSave_MapToSaveArea(const char* name);
char* LoadSave_MapToBundle(const char* name);
// Maps the name into the save area, creates the folders missing on its path
// and writes the bytes ("wb", replacing any file of that name). False when
// the file does not open or not every byte is written.
bool LoadSave_WriteFile(const char* name, const void* data, size_t size);

// Hands the policy (the two mappings and the allow-lists) to the readers of
// the platform core (core/file_policy.h); the engine calls it at start-up.
void LoadSave_InstallFilePolicy();
