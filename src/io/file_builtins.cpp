// Text and binary file built-ins over in-memory files (load_save.h): the
// whole file is read at the open and written back into the save area at the
// close.
#include "io/file_builtins.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/console.h"
#include "ds/ds_store.h"  // DS_TextMayHaveRunCode
#include "io/load_save.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

constexpr int kHandles = 32;  // handle 0 is never given out

struct BinaryFile {
  bool in_use = false;
  std::string name;
  int32_t mode = 0;
  LoadSaveFile* file = nullptr;
};

enum TextState { kFree = 0, kReading = 1, kWriting = 2 };

struct TextFile {
  int state = kFree;
  std::string name;
  LoadSaveFile* file = nullptr;
};

BinaryFile g_binary[kHandles];
TextFile g_text[kHandles];

int FreeBinaryHandle() {
  for (int i = 1; i < kHandles; ++i) {
    if (!g_binary[i].in_use) return i;
  }
  Error_Raise("Cannot open another file (maximum exceeded).");
  return -1;
}

int FreeTextHandle() {
  for (int i = 1; i < kHandles; ++i) {
    if (g_text[i].state == kFree) return i;
  }
  Error_Raise("Cannot open another file (maximum exceeded).");
  return -1;
}

// The handle of the first argument when it is one a file can have, else -1.
int32_t HandleArgument(RValue* args) {
  const int32_t h = ZZGetInt32Saturated(args, 0);
  return h >= 1 && h < kHandles ? h : -1;
}

// The open binary file of the first argument; raises `refusal` when there is
// none.
BinaryFile* OpenBinary(RValue* args, const char* refusal) {
  const int32_t h = HandleArgument(args);
  if (h > 0 && g_binary[h].in_use) return &g_binary[h];
  Error_Raise("%s", refusal);
  return nullptr;
}

// The text file of the first argument when it is open in `state`; raises
// `refusal` when it is not.
TextFile* TextIn(RValue* args, int state, const char* refusal) {
  const int32_t h = HandleArgument(args);
  if (h > 0 && g_text[h].state == state) return &g_text[h];
  Error_Raise("%s", refusal);
  return nullptr;
}

// Writes the text; a write that would grow the file past the largest file
// size (2^31 bytes) fails with the file error.
void WriteText(TextFile* f, const char* text) {
  if (*text == '\0') return;
  if (LoadSave_WriteText(f->file, text) == 0) Error_Raise("Error writing to file %s.", f->name.c_str());
}

// The path a file is read from: the save area when the file is there, else
// the bundle when it is there, else the save area (the empty text when the
// name is refused on both sides).
std::string ChoosePath(const char* name, bool* found) {
  const std::string save = LoadSave_SavePath(name);
  if (!save.empty() && FileSystem::Engine().FileExists(save)) {
    *found = true;
    return save;
  }
  const std::string bundle = LoadSave_BundlePath(name);
  if (!bundle.empty() && FileSystem::Engine().FileExists(bundle)) {
    *found = true;
    return bundle;
  }
  *found = false;
  return save;
}

// Whether the built-in must stop after reading its arguments [first, last]:
// reading a struct's text or number runs its toString or valueOf, script code
// that may have thrown to a handler outside.
bool ArgsThrew(const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    if (DS_TextMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return true;
  }
  return false;
}

void CloseBinary(BinaryFile& f) {
  if (f.file != nullptr && !LoadSave_fclose(f.file)) {
    DebugOutputConsole.Output("Error writing binary file %s\n", f.name.c_str());
  }
  f = BinaryFile{};
}

}  // namespace

void File_ResetTables() {
  for (int i = 0; i < kHandles; ++i) {
    // Forgotten, not written: a reload drops what the old game left open.
    delete g_binary[i].file;
    g_binary[i] = BinaryFile{};
    delete g_text[i].file;
    g_text[i] = TextFile{};
  }
}

void File_CloseAllBinaryFiles() {
  for (int i = 1; i < kHandles; ++i) {
    if (g_binary[i].in_use) CloseBinary(g_binary[i]);
  }
}

// ---- Binary files ---------------------------------------------------------------

void F_FileBinOpen(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, -1);
  // The name and the mode before the handle: their toString or valueOf may
  // open a file of its own (taking the handle free now) or throw.
  const char* name = ZZGetString(args, 0);
  const int32_t mode = ZZGetInt32(args, 1);
  if (ArgsThrew(args, 0, 1)) return;
  const int h = FreeBinaryHandle();
  if (h < 0) return;
  bool found = false;
  const std::string path = name != nullptr ? ChoosePath(name, &found) : std::string();
  LoadSaveFile* file = nullptr;
  // A writing mode needs a save-area path; a refused name opens nothing.
  if (!path.empty() && (mode == 0 || !LoadSave_SavePath(path.c_str()).empty())) {
    if (mode != 0) File_CreateDirectories(LoadSave_SavePath(path.c_str()).c_str());
    file = LoadSave_fopen(path.c_str(), mode == 0 ? "rb" : mode == 1 ? "wb" : "rw");
  }
  if (file == nullptr) {
    DebugOutputConsole.Output("Error opening binary file %s\n", name != nullptr ? name : "");
    return;
  }
  BinaryFile& f = g_binary[h];
  f.in_use = true;
  f.name = path;
  f.mode = mode;
  f.file = file;
  RValue_SetReal(result, h);
}

void F_FileBinRewrite(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  BinaryFile* f = OpenBinary(args, "Trying to rewrite unopened file.");
  if (f == nullptr) return;
  if (f->file != nullptr) LoadSave_fclose(f->file);
  f->file = LoadSave_fopen(f->name.c_str(), "wb+");
  if (f->file == nullptr) {
    f->in_use = false;
    return;
  }
  f->file->data.clear();
  f->file->position = 0;
  f->mode = 1;
}

void F_FileBinClose(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  BinaryFile* f = OpenBinary(args, "Trying to close unopened file.");
  if (f == nullptr) return;
  CloseBinary(*f);
}

void F_FileBinPosition(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  BinaryFile* f = OpenBinary(args, "File is not opened.");
  if (f == nullptr) return;
  RValue_SetReal(result, static_cast<double>(LoadSave_ftell(f->file)));
}

void F_FileBinSize(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  BinaryFile* f = OpenBinary(args, "File is not opened.");
  if (f == nullptr) return;
  RValue_SetReal(result, static_cast<double>(f->file->data.size()));
}

void F_FileBinSeek(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // The position before the file: its valueOf may close the file or throw.
  const int64_t position = ZZGetInt64(args, 1);
  if (ArgsThrew(args, 1, 1)) return;
  BinaryFile* f = OpenBinary(args, "File is not opened.");
  if (f == nullptr) return;
  LoadSave_fseek(f->file, position, 0);
}

void F_FileBinReadByte(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  BinaryFile* f = OpenBinary(args, "File is not opened.");
  if (f == nullptr) return;
  uint8_t byte = 0;
  if ((f->mode == 0 || f->mode == 2) && LoadSave_fread(&byte, 1, f->file) == 1) {
    RValue_SetReal(result, byte);
    return;
  }
  Error_Raise("Error reading byte.");
  RValue_SetReal(result, 0);
}

void F_FileBinWriteByte(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // The byte before the file: its valueOf may close the file or throw.
  const uint8_t byte = static_cast<uint8_t>(ZZGetInt32(args, 1) & 0xFF);
  if (ArgsThrew(args, 1, 1)) return;
  BinaryFile* f = OpenBinary(args, "File is not opened.");
  if (f == nullptr) return;
  if (f->mode != 1 && f->mode != 2) return;
  // A byte beyond the largest file a write may grow (2^31 bytes) fails.
  if (!LoadSave_fwrite(&byte, 1, f->file)) Error_Raise("Error writing byte.");
}

// ---- Text files -----------------------------------------------------------------

void F_FileTextOpenFromString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, -1);
  const int h = FreeTextHandle();
  if (h < 0) return;
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    DebugOutputConsole.Output("ERROR!!! :: wrong type for filename\n");
    return;
  }
  const char* text = RValue_GetStringOrEmpty(&args[0]);
  TextFile& f = g_text[h];
  f.file = new LoadSaveFile;
  f.file->text = true;
  f.file->data.assign(text, text + std::strlen(text));
  f.name = "FileFromString";
  f.state = kReading;
  RValue_SetReal(result, h);
}

void F_FileTextOpenRead(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, -1);
  // The name before the handle (see F_FileBinOpen).
  const char* name = ZZGetString(args, 0);
  if (ArgsThrew(args, 0, 0)) return;
  const int h = FreeTextHandle();
  if (h < 0) return;
  bool found = false;
  const std::string path = name != nullptr ? ChoosePath(name, &found) : std::string();
  if (!found) {
    DebugOutputConsole.Output("ERROR!!! :: Failed to open file: %s\n", name != nullptr ? name : "");
    return;
  }
  LoadSaveFile* file = LoadSave_fopen(path.c_str(), "rt");
  if (file == nullptr) {
    DebugOutputConsole.Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return;
  }
  TextFile& f = g_text[h];
  f.name = path;
  f.file = file;
  f.state = kReading;
  RValue_SetReal(result, h);
}

namespace {

// The writing opens: a refused name gives -1 and no handle.
void OpenForWriting(RValue* result, RValue* args, bool append) {
  RValue_SetReal(result, -1);
  // The name before the handle (see F_FileBinOpen).
  const char* name = ZZGetString(args, 0);
  if (ArgsThrew(args, 0, 0)) return;
  const int h = FreeTextHandle();
  if (h < 0) return;
  const std::string path = LoadSave_SavePath(name);
  if (path.empty()) {
    DebugOutputConsole.Output("ERROR!!! :: Failed to open file: %s\n", name != nullptr ? name : "");
    return;
  }
  if (append && !FileSystem::Engine().FileExists(path)) {
    // A copy shipped in the bundle is where the appending starts from.
    const std::string bundle = LoadSave_BundlePath(name);
    std::string bytes;
    if (!bundle.empty() && FileSystem::Engine().ReadFile(bundle, &bytes)) {
      FileSystem::Engine().WriteFile(path, bytes.data(), bytes.size());
    }
  }
  File_CreateDirectories(path.c_str());
  LoadSaveFile* file = LoadSave_fopen(path.c_str(), append ? "a+" : "w");
  if (file == nullptr) {
    DebugOutputConsole.Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return;
  }
  TextFile& f = g_text[h];
  f.name = path;
  f.file = file;
  f.state = kWriting;
  RValue_SetReal(result, h);
}

}  // namespace

void F_FileTextOpenWrite(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  OpenForWriting(result, args, false);
}

void F_FileTextOpenAppend(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  OpenForWriting(result, args, true);
}

void F_FileTextClose(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t h = HandleArgument(args);
  if (h < 0) {
    Error_Raise("Trying to close text file that has not been opened.");
    return;
  }
  TextFile& f = g_text[h];
  if (f.state == kReading || f.state == kWriting) {
    if (!LoadSave_fclose(f.file)) DebugOutputConsole.Output("ERROR!!! :: Failed to write file: %s\n", f.name.c_str());
  }
  f = TextFile{};
}

void F_FileTextReadString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  TextFile* f = TextIn(args, kReading, "File is not opened for reading.");
  if (f == nullptr) return;
  LoadSaveFile* file = f->file;
  std::string text;
  if (LoadSave_feof(file)) {
    ++file->position;
  } else {
    while (!LoadSave_feoln(file)) {
      const int c = LoadSave_fgetc(file);
      if (c != 0xFF) text += static_cast<char>(c);
    }
  }
  RValue_SetString(result, text.c_str());
}

void F_FileTextReadReal(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  TextFile* f = TextIn(args, kReading, "File is not opened for reading.");
  if (f == nullptr) return;
  double value = 0.0;
  LoadSave_ReadReal(f->file, &value);
  RValue_SetReal(result, value);
}

void F_FileTextReadln(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  TextFile* f = TextIn(args, kReading, "File is not opened for reading.");
  if (f == nullptr) return;
  LoadSaveFile* file = f->file;
  std::string text;
  while (!LoadSave_feof(file)) {
    const int c = LoadSave_fgetc(file);
    text += static_cast<char>(c);
    if (c == '\n') break;
  }
  RValue_SetString(result, text.c_str());
}

void F_FileTextEof(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  TextFile* f = TextIn(args, kReading, "File is not opened for reading.");
  if (f == nullptr) return;
  RValue_SetReal(result, LoadSave_feof(f->file) ? 1 : 0);
}

void F_FileTextEoln(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  TextFile* f = TextIn(args, kReading, "File is not opened for reading.");
  if (f == nullptr) return;
  RValue_SetReal(result, LoadSave_feoln(f->file) ? 1 : 0);
}

void F_FileTextWriteString(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  TextFile* f = TextIn(args, kWriting, "File not opened for writing.");
  if (f == nullptr) return;
  const char* text = ZZGetString(args, 1);
  // The toString of a struct (or of one inside an array) is script code: it
  // may have closed the file or thrown to a handler outside.
  if (DS_TextMayHaveRunCode(&args[1])) {
    if (Exception_HandlerFound()) return;
    f = TextIn(args, kWriting, "File not opened for writing.");
    if (f == nullptr) return;
  }
  if (text != nullptr) WriteText(f, text);
}

void F_FileTextWriteReal(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // The number before the file: its valueOf may close the file or throw.
  const double value = ZZGetReal(args, 1);
  if (ArgsThrew(args, 1, 1)) return;
  TextFile* f = TextIn(args, kWriting, "File not opened for writing.");
  if (f == nullptr) return;
  char text[1024] = {};
  std::snprintf(text, sizeof text, "%g ", value);
  WriteText(f, text);
}

void F_FileTextWriteln(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  TextFile* f = TextIn(args, kWriting, "File not opened for writing.");
  if (f == nullptr) return;
  WriteText(f, "\n");
}
