// The file built-in family: text and binary files (handles 1 to 31 of each
// kind), the file-system built-ins, INI files, and the family's registrar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/builtin_table.h"

#define FILE_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

// Text and binary files.
FILE_BUILTIN(F_FileBinOpen);
FILE_BUILTIN(F_FileBinRewrite);
FILE_BUILTIN(F_FileBinClose);
FILE_BUILTIN(F_FileBinPosition);
FILE_BUILTIN(F_FileBinSize);
FILE_BUILTIN(F_FileBinSeek);
FILE_BUILTIN(F_FileBinReadByte);
FILE_BUILTIN(F_FileBinWriteByte);
FILE_BUILTIN(F_FileTextOpenFromString);
FILE_BUILTIN(F_FileTextOpenRead);
FILE_BUILTIN(F_FileTextOpenWrite);
FILE_BUILTIN(F_FileTextOpenAppend);
FILE_BUILTIN(F_FileTextClose);
FILE_BUILTIN(F_FileTextReadString);
FILE_BUILTIN(F_FileTextReadReal);
FILE_BUILTIN(F_FileTextReadln);
FILE_BUILTIN(F_FileTextEof);
FILE_BUILTIN(F_FileTextEoln);
FILE_BUILTIN(F_FileTextWriteString);
FILE_BUILTIN(F_FileTextWriteReal);
FILE_BUILTIN(F_FileTextWriteln);

// Files, folders, searches and names.
FILE_BUILTIN(F_FileExists);
FILE_BUILTIN(F_FileDelete);
FILE_BUILTIN(F_FileRename);
FILE_BUILTIN(F_FileCopy);
FILE_BUILTIN(F_DirectoryExists);
FILE_BUILTIN(F_DirectoryCreate);
FILE_BUILTIN(F_DirectoryDestroy);
FILE_BUILTIN(F_FileFindFirst);
FILE_BUILTIN(F_FileFindNext);
FILE_BUILTIN(F_FileFindClose);
FILE_BUILTIN(F_FileAttributes);
FILE_BUILTIN(F_FilenameName);
FILE_BUILTIN(F_FilenamePath);
FILE_BUILTIN(F_FilenameDir);
FILE_BUILTIN(F_FilenameDrive);
FILE_BUILTIN(F_FilenameExt);
FILE_BUILTIN(F_FilenameChangeExt);
FILE_BUILTIN(F_ParameterCount);
FILE_BUILTIN(F_ParameterString);
FILE_BUILTIN(F_EnvironmentGetVariable);

// INI files.
FILE_BUILTIN(F_IniOpenFromString);
FILE_BUILTIN(F_IniOpen);
FILE_BUILTIN(F_IniClose);
FILE_BUILTIN(F_IniReadString);
FILE_BUILTIN(F_IniReadReal);
FILE_BUILTIN(F_IniWriteString);
FILE_BUILTIN(F_IniWriteReal);
FILE_BUILTIN(F_IniKeyExists);
FILE_BUILTIN(F_IniSectionExists);
FILE_BUILTIN(F_IniKeyDelete);
FILE_BUILTIN(F_IniSectionDelete);

#undef FILE_BUILTIN

// Marks every text and binary handle free, forgetting the files without
// writing them (the registrar runs it at each load of the game data).
void File_ResetTables();
// Closes every binary file still open as file_bin_close does (shutdown).
void File_CloseAllBinaryFiles();
// Closes the current INI without writing it (tests, shutdown).
void Ini_ResetCurrent();

// The engine's parameter list for parameter_count / parameter_string (the
// engine installs it; until then there are no parameters). Returns the list
// it replaces.
struct FileCommandLine {
  int32_t (*count)() = nullptr;
  const char* (*parameter)(int32_t index) = nullptr;
};
FileCommandLine File_SetCommandLine(const FileCommandLine& command_line);

// The folder-entry scan behind file_find_first: adds to `names` the entries
// of the folders of both mapped patterns whose names match the pattern's
// last component ('*' any run, '?' one character) and that pass the
// attribute filter: a folder only when the mask holds 16; another entry when
// the mask is 0 or 16, or shares a bit with the entry's attributes & 0x37.
// "." and ".." and names already present are skipped.
void FileFind_Scan(std::vector<std::string>* names, const std::string& first, const std::string& second,
                   int32_t mask);
// The attribute bits (& 0x37) of the name's save-area path, else of its
// bundle path; 0 when neither exists.
int32_t File_GetAttributes(const char* name);
// True when the name matches the wildcard pattern.
bool FileFind_Match(const char* pattern, const char* name);
