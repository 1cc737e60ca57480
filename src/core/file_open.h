// Opening and reading a file by its UTF-8 name, with no path policy applied
// (the save-area policy is the files subsystem's: io/load_save.h, and
// core/file_policy.h for the readers of this layer).
#pragma once

#include <cstddef>
#include <cstdio>

FILE* LoadSave_fopen_utf8(const char* path, const char* mode);

// True when the file opens for reading.
bool LoadSave_FileExists(const char* path);
// Reads a whole file into a new zero-terminated block (memory manager);
// null when the file does not open.
char* LoadSave_ReadFile(const char* path, size_t* size);
