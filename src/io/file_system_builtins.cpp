// File-system built-ins: tests, deletion, renames, copies, folders, wildcard
// searches, attributes, name splitting, the command line and the environment.
// Every name goes through the save-area policy (file_system.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/platform_helpers.h"
#include "io/file_builtins.h"
#include "io/load_save.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

// A search is gathered whole by file_find_first and then stepped through by index, so files made
// or deleted meanwhile do not change the list. active is set only when at least one name was
// found.
struct FileFindList {
  std::vector<std::string> names;
  size_t index = 0;
  bool active = false;
};
// There is one search for the whole program and no lock around it: a second file_find_first
// discards the first.
FileFindList g_find;
// The function pointers in it are tested for null at each use, so the parameter built-ins work
// before a command line is set.
FileCommandLine g_command_line;

FileSystem& Fs() { return FileSystem::Engine(); }

// Gives "" both for a text without a separator and for an entry directly under the root, such as
// "/a.txt". Only '/' is looked for, which is enough for mapped paths.
std::string Folder(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Also cuts at a backslash, because F_FilenameName passes the script's own text, which has not
// been normalised.
std::string Leaf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Takes the "" that Folder gives for the root as "/", so the two fit together.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder == "/" ? "/" + name : folder + "/" + name;
}

// The last separator ('\\' or '/').
size_t LastSeparator(const std::string& text) { return text.find_last_of("/\\"); }

}  // namespace

// Compares byte by byte and with case, so '?' takes one byte, not one whole UTF-8 character. For
// "*.txt" and "a.b.txt" the first try at ".b" fails, the name resumes one byte further on each
// mismatch, and the match succeeds from ".txt".
bool FileFind_Match(const char* pattern, const char* name) {
  // Iterative wildcard match with one back-tracking point per '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star != nullptr) {
      // Lets the last '*' take one more byte and tries the rest of the pattern again. Earlier
      // stars need no second try, since the last one can take up whatever they would have.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The name is used up, so only stars may remain in the pattern: "a*" matches "a", while "a?"
  // does not.
  return *pattern == '\0';
}

// Appends to names. Wildcards work in the last component alone; the folder part is taken
// literally. The first pattern is listed before the second, and a name found in both appears once,
// at its first place.
void FileFind_Scan(std::vector<std::string>* names, const std::string& first, const std::string& second,
                   int32_t mask) {
  // The names listed so far, for the test of a name found again (a search of
  // the list would cost its length for every entry of a large folder).
  std::unordered_set<std::string> listed(names->begin(), names->end());
  for (const std::string* pattern : {&first, &second}) {
    // An empty pattern is what a refused mapping gives, and the other pattern is still searched.
    if (pattern->empty()) continue;
    const std::string folder = Folder(*pattern);
    const std::string leaf = Leaf(*pattern);
    std::vector<pal::BeneathEntry> entries;
    if (!Fs().List(folder.empty() ? std::string("/") : folder, &entries)) continue;
    for (const pal::BeneathEntry& e : entries) {
      if (!FileFind_Match(leaf.c_str(), e.name.c_str())) continue;
      bool keep = false;
      if (e.directory) {
        // Folders are listed only when the mask has bit 16.
        keep = (mask & 16) != 0;
      } else {
        const int32_t attributes = Fs().Attributes(Join(folder, e.name)) & 0x37;
        // Masks 0 and 16 take files whatever their attributes, so 16 lists folders and files
        // together. With another mask a file needs a shared bit: attributes 1 pass mask 3 (3 & 1 =
        // 1) and fail mask 2.
        keep = mask == 0 || mask == 16 || (mask & attributes) != 0;
      }
      if (!keep || pal::Files_IsDotName(e.name.c_str())) continue;
      // insert reports false in second for a name already listed, which drops the repeat.
      if (listed.insert(e.name).second) names->push_back(e.name);
    }
  }
}

int32_t File_GetAttributes(const char* name) {
  const std::string save = LoadSave_SavePath(name);
  int32_t bits = save.empty() ? 0 : Fs().Attributes(save);
  // Zero covers a refused name, a path without attributes and a file with no bits set; in each
  // case the bundle is asked next.
  if (bits == 0) {
    const std::string bundle = LoadSave_BundlePath(name);
    bits = bundle.empty() ? 0 : Fs().Attributes(bundle);
  }
  return bits & 0x37;
}

// Hands back the earlier setting so that a caller can put it back later.
FileCommandLine File_SetCommandLine(const FileCommandLine& command_line) {
  const FileCommandLine previous = g_command_line;
  g_command_line = command_line;
  return previous;
}

void F_FileExists(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* name = ZZGetString(args, 0);
  // A mapping that comes back empty needs no test of its own, as Kind reports an empty path as
  // missing.
  const bool exists = Fs().FileExists(LoadSave_BundlePath(name)) || Fs().FileExists(LoadSave_SavePath(name));
  RValue_SetReal(result, exists ? 1 : 0);
}

void F_FileDelete(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, LoadSave_DeleteFile(ZZGetString(args, 0)) ? 1 : 0);
}

void F_FileRename(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // Set before the checks, so each early return answers 0.
  RValue_SetReal(result, 0);
  const std::string from = LoadSave_SavePath(ZZGetString(args, 0));
  const std::string to = LoadSave_SavePath(ZZGetString(args, 1));
  // Both names are mapped on the save side and the source has to be a file, so a folder is not
  // renamed by this call.
  if (from.empty() || to.empty() || !Fs().FileExists(from)) return;
  RValue_SetReal(result, Fs().Rename(from, to) ? 1 : 0);
}

// Answers 0 for success and -1 for failure, unlike the neighbouring built-ins, which answer 1 and
// 0.
void F_FileCopy(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, -1);
  const char* source = ZZGetString(args, 0);
  const char* destination = ZZGetString(args, 1);
  std::string from = LoadSave_SavePath(source);
  // A copy in the save area wins over the bundle's file of the same name.
  if (!Fs().FileExists(from)) from = LoadSave_BundlePath(source);
  const std::string to = LoadSave_SavePath(destination);
  if (!to.empty()) Fs().MakeParentDirectories(to);
  std::string bytes;
  // The source is read to its end and closed before the destination is opened for writing, so
  // copying a file onto itself does not empty it first. The whole file is held in memory.
  if (from.empty() || !Fs().ReadFile(from, &bytes)) {
    DebugOutputConsole.Output("Unable to open source file %s\n", source != nullptr ? source : "");
    return;
  }
  if (to.empty() || !Fs().WriteFile(to, bytes.data(), bytes.size())) {
    DebugOutputConsole.Output("Unable to open destination file %s\n", destination != nullptr ? destination : "");
    return;
  }
  RValue_SetReal(result, 0);
}

void F_DirectoryExists(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* name = ZZGetString(args, 0);
  const bool exists = Fs().DirectoryExists(LoadSave_SavePath(name)) || Fs().DirectoryExists(LoadSave_BundlePath(name));
  RValue_SetReal(result, exists ? 1 : 0);
}

void F_DirectoryCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, 0);
  const std::string path = LoadSave_SavePath(ZZGetString(args, 0));
  if (path.empty()) return;
  RValue_SetReal(result, Fs().MakeDirectories(path) ? 1 : 0);
}

void F_DirectoryDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const std::string path = LoadSave_SavePath(ZZGetString(args, 0));
  // The outcome is not passed on, and the result value is left untouched. DeleteTree refuses a
  // path that is itself a root, such as the save area.
  if (!path.empty()) Fs().DeleteTree(path);
}

void F_FileFindFirst(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetString(result, "");
  // Dropped before the new scan, so a search that finds nothing leaves no names of the last one
  // behind.
  g_find = FileFindList{};
  const char* mask = ZZGetString(args, 0);
  // Truncated as the integer getters truncate: NaN and numbers beyond the
  // 64-bit range give 0, others keep the low 32 bits of their truncation.
  const int32_t bits = Real_ToInt32Wrapped(ZZGetReal(args, 1));
  // The save area comes first, so its entries lead the list and win over bundle entries of the
  // same name.
  FileFind_Scan(&g_find.names, LoadSave_SavePath(mask), LoadSave_BundlePath(mask), bits);
  if (g_find.names.empty()) return;
  g_find.active = true;
  RValue_SetString(result, g_find.names[0].c_str());
}

void F_FileFindNext(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetString(result, "");
  if (!g_find.active) return;
  // The index may run past the end; each further call then gives "" again until the search is
  // closed or a new one starts.
  ++g_find.index;
  if (g_find.index < g_find.names.size()) RValue_SetString(result, g_find.names[g_find.index].c_str());
}

void F_FileFindClose(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_find.active) g_find = FileFindList{};
}

void F_FileAttributes(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // Returns only the bits that are both asked for and set: a request of 3 on a file with
  // attributes 1 gives 1.
  RValue_SetReal(result, ZZGetInt32(args, 1) & File_GetAttributes(ZZGetString(args, 0)));
}

// Splits the text alone without mapping it or touching the disk: "a\b.txt" gives "b.txt", and a
// null string counts as empty.
void F_FilenameName(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* text = ZZGetString(args, 0);
  RValue_SetString(result, Leaf(text != nullptr ? text : "").c_str());
}

namespace {

// The folder (mapped, with '/' separators) where a bare name exists: the save
// area first, then the bundle; "" when it exists in neither.
std::string FolderOfExisting(const char* name) {
  std::string path = LoadSave_SavePath(name);
  if (!Fs().FileExists(path)) path = LoadSave_BundlePath(name);
  if (!Fs().FileExists(path)) return std::string();
  // The folder comes back without a trailing separator; F_FilenamePath adds one and F_FilenameDir
  // does not.
  return Folder(path);
}

}  // namespace

void F_FilenamePath(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* text = ZZGetString(args, 0);
  if (text == nullptr) {
    Error_Raise("null string passed to filename_path");
    return;
  }
  const std::string t = text;
  const size_t cut = LastSeparator(t);
  if (t.empty()) {
    RValue_SetString(result, "");
  } else if (cut != std::string::npos) {
    // The separator is kept as the script wrote it: "a/b.txt" gives "a/".
    RValue_SetString(result, t.substr(0, cut + 1).c_str());
  } else {
    const std::string folder = FolderOfExisting(text);
    // The joined temporary lives until the end of the whole statement, so the pointer stays valid
    // during the call.
    RValue_SetString(result, folder.empty() ? "" : (folder + "/").c_str());
  }
}

void F_FilenameDir(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* text = ZZGetString(args, 0);
  if (text == nullptr) {
    Error_Raise("null string passed to filename_dir");
    return;
  }
  const std::string t = text;
  const size_t cut = LastSeparator(t);
  if (cut != std::string::npos && cut > 0) {
    std::string dir = t.substr(0, cut);
    // Removes one separator of a doubled pair: "a//b" is cut to "a/" and then to "a". The size
    // test keeps a lone "/" from becoming empty.
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    RValue_SetString(result, dir.c_str());
  } else {
    RValue_SetString(result, t.empty() ? "" : FolderOfExisting(text).c_str());
  }
}

void F_FilenameDrive(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* text = ZZGetString(args, 0);
  const std::string t = text != nullptr ? text : "";
  const bool drive = t.size() >= 2 && t[1] == ':' && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z'));
  RValue_SetString(result, drive ? t.substr(0, 2).c_str() : "");
}

void F_FilenameExt(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* text = ZZGetString(args, 0);
  const std::string t = text != nullptr ? text : "";
  const size_t dot = t.rfind('.');
  // The dot belongs to the result: "a.tar.gz" gives ".gz".
  RValue_SetString(result, dot == std::string::npos ? "" : t.substr(dot).c_str());
}

void F_FilenameChangeExt(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* text = ZZGetString(args, 0);
  const char* ext = ZZGetString(args, 1);
  const std::string t = text != nullptr ? text : "";
  const std::string e = ext != nullptr ? ext : "";
  const size_t dot = t.rfind('.');
  std::string out;
  if (dot != std::string::npos) {
    // The old dot goes with the old extension, so the new one has to bring its own: "a.txt" with
    // ".png" gives "a.png".
    out = t.substr(0, dot) + e;
  } else if (!e.empty() && e[0] != '.') {
    out = t + "." + e;
  } else {
    out = t + e;
  }
  RValue_SetString(result, out.c_str());
}

void F_ParameterCount(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, g_command_line.count != nullptr ? g_command_line.count() : 0);
}

void F_ParameterString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t index = ZZGetInt32Saturated(args, 0);
  const int32_t count = g_command_line.count != nullptr ? g_command_line.count() : 0;
  // The parameter function is called only with an index from 0 to count - 1; anything else gives
  // "".
  const char* p = index >= 0 && index < count && g_command_line.parameter != nullptr ? g_command_line.parameter(index)
                                                                                      : nullptr;
  RValue_SetString(result, p != nullptr ? p : "");
}

void F_EnvironmentGetVariable(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const char* name = ZZGetString(args, 0);
  char* value = name != nullptr ? Platform_GetEnvironmentVariable(name) : nullptr;
  RValue_SetString(result, value != nullptr ? value : "");
  // The buffer belongs to this function and is given up last, because the result is set from it
  // just above.
  MemoryManager::Free(value);
}
