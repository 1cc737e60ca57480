// The save-area path policy's plain operations (over FileSystem, file_system.h)
// and the in-memory file of the file layer, LoadSaveFile. The helpers
// LoadSave_fopen_utf8, LoadSave_FileExists and LoadSave_ReadFile are the
// platform core's (core/file_open.h); once the policy is installed their
// opens resolve beneath the save area or the bundle as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_open.h"
#include "io/file_system.h"

// One entry of a read or write allow list, as the lists were built (the
// policy itself keeps its own copy in FileSystem).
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

// Puts the path (prefix entry when flag is non-zero) on both allow lists.
void LoadSave_AllowPath(const char* path, int flag);
// Puts the path on one list.
void AllowedPath_Add(AllowList list, const char* path, bool prefix);
// Empties both allow lists.
void LoadSave_ClearAllowLists();

// A game's file name resolved to a full path: a new memory-manager text the
// caller frees; the empty text when the policy refuses the name (or it is
// null or empty).
char* LoadSave_MapToSaveArea(const char* name);
char* LoadSave_MapToBundle(const char* name);
// The same as std::string ("" when refused).
std::string LoadSave_SavePath(const char* name);
std::string LoadSave_BundlePath(const char* name);

// Maps the name into the save area, creates the folders missing on its path
// and writes the bytes (replacing any file of that name). False when the
// name is refused, the file does not open or not every byte is written.
bool LoadSave_WriteFile(const char* name, const void* data, size_t size);
// Deletes the save-area file of the name; true when it was deleted.
bool LoadSave_DeleteFile(const char* name);
// True when the bundle path of the name is a file.
bool LoadSave_BundleFileExists(const char* name);
// Creates every missing folder on the way to the file at the (mapped) path.
void File_CreateDirectories(const char* path);

// Reads the bundle path of the name on the job manager; the callback gets
// (block or null, size, user) and owns the block (memory manager). False when
// the name or the callback is missing or the job cannot be queued.
using LoadSaveFileCallback = void (*)(char* block, size_t size, void* user);
bool LoadSave_LoadFileAsync(const char* name, LoadSaveFileCallback callback, void* user);

// Installs the policy: the opener of core/file_open.h and the mappings of
// core/file_policy.h. The engine calls it at start-up.
void LoadSave_InstallFilePolicy();

// ---- In-memory files ----------------------------------------------------------
//
// The whole file is read when it is opened; reads and writes work on memory;
// a file opened for writing is written back through LoadSave_WriteFile (so
// into the save area) when it is closed, and never before.
struct LoadSaveFile {
  std::vector<uint8_t> data;  // the file's bytes; its size is the file's size
  int64_t position = 0;       // may lie past the end
  bool text = false;          // the mode held 't'
  bool write_back = false;
  std::string write_back_name;  // the name as it was opened
};

// Modes: 't' text, 'r' read, 'w' write (starts empty), 'a' read + write at
// the end, '+' write. Null when nothing was read and the mode does not write,
// or when a writing mode's name is refused by the policy.
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode);
// Writes the file back when it was opened for writing; frees it. False when
// that write failed.
bool LoadSave_fclose(LoadSaveFile* file);
int64_t LoadSave_ftell(const LoadSaveFile* file);
int64_t LoadSave_fseek(LoadSaveFile* file, int64_t offset, int whence);
bool LoadSave_feof(const LoadSaveFile* file);
bool LoadSave_feoln(const LoadSaveFile* file);
// The byte at the position (0xFF at or past the end); the position moves on.
int LoadSave_fgetc(LoadSaveFile* file);
// Skips white space, then parses a number as strtod does; the count of
// characters used (0 and the number 0 when none starts there).
int LoadSave_ReadReal(LoadSaveFile* file, double* out);
size_t LoadSave_fread(void* destination, size_t count, LoadSaveFile* file);
// The largest file a write may grow: 2^31 bytes.
constexpr uint64_t kLoadSaveMaxFileSize = uint64_t{1} << 31;
// Writes the text with every LF not preceded by CR written as CR LF; the
// number of bytes written (0 when the write was refused).
size_t LoadSave_WriteText(LoadSaveFile* file, const char* text);
// Writes at the position; false (nothing written) when the file would grow
// past kLoadSaveMaxFileSize, the position is negative or memory ran out.
bool LoadSave_fwrite(const void* data, size_t count, LoadSaveFile* file);
