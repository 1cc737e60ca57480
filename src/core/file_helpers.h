// The engine's file and folder helpers over UTF-8 paths: existence tests,
// creation, renaming, recursive deletion, the current folder and path
// pieces.
//
// Both '\' and '/' separate the pieces of a path; paths the helpers build use
// '/'. Every text a helper returns is a new copy from the memory manager that
// the caller frees with MemoryManager::Free. Failures are reported by the
// result (false, 0, null); only folder creation writes a message.
#pragma once

// True when the path names a regular file (symbolic links followed): not a
// folder, not a device, nor a fifo or socket (which would block a reader).
bool File_Exists(const char* path);
// True when the path names a folder.
bool File_DirectoryExists(const char* path);
// Creates one folder; non-zero on success.
int File_CreateDirectory(const char* path);
// Creates the folder and every missing folder above it. Null or empty → false;
// an existing folder → true with nothing created.
bool File_CreateDirectoryRecursive(const char* path);
// 0 on success. An existing target is not replaced (the rename fails).
int File_Rename(const char* old_path, const char* new_path);
// Deletes a folder and everything in it; a null path does nothing.
void File_DeleteDirectory(const char* path);
// Deletes a folder tree; non-zero when the folder itself was removed. Symbolic
// links inside are removed, never followed.
int File_DeleteTree(const char* path);
// True for the entry names "." and "..".
bool File_IsDotEntry(const char* name);
// A new copy of the current folder; null when the system cannot tell it.
char* File_GetCurrentDirectory();

// The part after the last separator: the whole text when there is none, an
// empty text when the path ends with one. A null path gives an empty text.
char* File_ExtractName(const char* path);
// The text from the last '.' on, the dot included (even when that dot is in a
// folder name: "a.b\c" gives ".b\c"); an empty text without a '.'.
char* File_ExtractExtension(const char* path);
// The drive part: the first two bytes when the second is ':' ("C:"), else an
// empty text.
char* File_ExtractDrive(const char* path);
// The path up to its last separator, with that separator when keep_separator
// is set; an empty text when the path has no separator or the part would be
// empty.
char* File_ExtractPath(const char* path, bool keep_separator);
// True when 0 < index < length and the byte at index is a separator.
bool File_HasSeparatorAt(const char* path, int index);
// In place: drops one final separator when the text is at least 2 bytes long
// (a lone "\" stays).
void File_RemoveTrailingSeparator(char* path);
