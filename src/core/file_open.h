// Opening and reading a file by its UTF-8 name, with no mapping applied (the
// save-area mappings are the files subsystem's: io/load_save.h, and
// core/file_policy.h for the readers of this layer). The files subsystem
// installs the opener, which opens a path beneath the save area or the bundle
// when it lies in one; until then a path is opened as it is.
#pragma once

#include <cstddef>
#include <cstdio>

using LoadSaveOpener = FILE* (*)(const char* path, const char* mode);
// Installs the opener (null: the standard library's fopen).
void LoadSave_SetOpener(LoadSaveOpener opener);

FILE* LoadSave_fopen_utf8(const char* path, const char* mode);

// True when the path names a file (not a folder) that opens for reading.
bool LoadSave_FileExists(const char* path);
// Reads a whole file into a new zero-terminated block (memory manager);
// null when the file does not open.
char* LoadSave_ReadFile(const char* path, size_t* size);
