#include "ext/native_functions.h"

#include <cstring>
#include <string>

#include "core/console.h"
#include "services/game_paths.h"
#include "ext/native_call.h"
#include "pal/dynamic_library.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"

namespace {

struct NativeLibrary {
  std::string name;  // as the game gave it
  std::string path;  // the file that loaded
  pal::LibraryHandle handle = nullptr;
};

struct NativeFunction {
  std::string library_name;
  std::string library_path;
  std::string name;
  int32_t count = 0;
  uint32_t text_mask = 0;  // bit i: argument i is a text
  bool text_result = false;
  pal::NativeProc proc = nullptr;  // null once the library is released
};

struct NativeTable {
  std::vector<NativeLibrary> libraries;
  std::vector<NativeFunction> functions;
};

NativeTable& Table() {
  static NativeTable table;
  return table;
}

bool EndsWithDll(const std::string& base) {
  if (base.size() < 4) return false;
  const char* tail = base.c_str() + base.size() - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

// The file names to try for one library name: the name itself, and the
// shared-object forms of a ".dll" name or of a name without a suffix.
std::vector<std::string> FileForms(const std::string& name) {
  std::vector<std::string> forms{name};
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string stem;
  if (EndsWithDll(base)) {
    stem = base.substr(0, base.size() - 4);
  } else if (base.find('.') == std::string::npos) {
    stem = base;
  }
  if (!stem.empty()) {
    forms.push_back(folder + stem + ".so");
    forms.push_back(folder + "lib" + stem + ".so");
  }
  return forms;
}

// Loads the library by the lookup order of the header; the handle, or null
// with the first loader message in *error.
pal::LibraryHandle LoadLibraryByName(const char* library, std::string* path, std::string* error) {
  std::string name = library;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const std::vector<std::string> forms = FileForms(name);
  std::vector<std::string> candidates;
  if (name.find('/') == std::string::npos) {
    const char* folder = WorkingDirectory();
    if (folder != nullptr && *folder != '\0') {
      std::string prefix = folder;
      for (char& c : prefix) {
        if (c == '\\') c = '/';
      }
      if (prefix.back() != '/') prefix += '/';
      for (const std::string& form : forms) candidates.push_back(prefix + form);
    }
  }
  candidates.insert(candidates.end(), forms.begin(), forms.end());
  for (const std::string& candidate : candidates) {
    std::string reason;
    pal::LibraryHandle handle = pal::DynamicLibrary_Open(candidate.c_str(), &reason);
    if (handle != nullptr) {
      *path = candidate;
      return handle;
    }
    if (error->empty()) *error = reason;
  }
  return nullptr;
}

// The loaded library of that name, loading it when needed; null on failure.
NativeLibrary* LibraryFor(const char* library) {
  NativeTable& table = Table();
  for (NativeLibrary& lib : table.libraries) {
    if (lib.handle != nullptr && lib.name == library) return &lib;
  }
  NativeLibrary lib;
  lib.name = library;
  std::string error;
  lib.handle = LoadLibraryByName(library, &lib.path, &error);
  if (lib.handle == nullptr) {
    DebugOutputConsole.Output("ERROR :: DLL_Define :: cannot load library %s (%s)\n", library, error.c_str());
    return nullptr;
  }
  for (NativeLibrary& slot : table.libraries) {
    if (slot.handle == nullptr) {
      slot = std::move(lib);
      return &slot;
    }
  }
  table.libraries.push_back(std::move(lib));
  return &table.libraries.back();
}

}  // namespace

int32_t DLL_Define(const char* library, const char* function, int32_t count,
                   const std::vector<int32_t>& kinds, bool text_result) {
  const char* function_name = function != nullptr ? function : "";
  if (count > kNativeMaxArgs) {
    DebugOutputConsole.Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n",
                              function_name, count);
    return -1;
  }
  if (count < 0 || kinds.size() < static_cast<size_t>(count)) {
    DebugOutputConsole.Output("ERROR :: DLL_Define :: function %s has a bad parameter count %d\n", function_name,
                              count);
    return -1;
  }
  uint32_t text_mask = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (kinds[static_cast<size_t>(i)] == 1) text_mask |= 1u << i;
  }
  if (!NativeCall_Supported(count, text_mask)) {
    DebugOutputConsole.Output(
        "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n",
        function_name);
    return -1;
  }
  if (library == nullptr || *library == '\0') {
    DebugOutputConsole.Output("ERROR :: DLL_Define :: cannot load library %s (%s)\n", "", "no library name");
    return -1;
  }
  NativeLibrary* lib = LibraryFor(library);
  if (lib == nullptr) return -1;
  pal::NativeProc proc = pal::DynamicLibrary_Find(lib->handle, function_name);
  if (proc == nullptr) {
    DebugOutputConsole.Output("ERROR :: DLL_Define :: function %s not found in %s\n", function_name, library);
    return -1;
  }

  NativeTable& table = Table();
  NativeFunction* entry = nullptr;
  for (NativeFunction& f : table.functions) {
    if (f.library_path == lib->path && f.name == function_name) {
      entry = &f;
      break;
    }
  }
  if (entry == nullptr) {
    table.functions.emplace_back();
    entry = &table.functions.back();
    entry->library_path = lib->path;
    entry->name = function_name;
  }
  entry->library_name = lib->name;
  entry->count = count;
  entry->text_mask = text_mask;
  entry->text_result = text_result;
  entry->proc = proc;
  // stand-in: a function whose name contains "RegisterCallbacks" is not yet
  // called with the engine's entry points (the asynchronous event poster
  // does not exist yet).
  return static_cast<int32_t>(entry - table.functions.data());
}

void DLL_Call(CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t id, int32_t argc, RValue* args,
              RValue* result) {
  NativeTable& table = Table();
  if (id < 0 || static_cast<size_t>(id) >= table.functions.size()) {
    Error_Raise("DLL_Call: no defined function %d", id);
    return;
  }
  // A copy: the getters below may run script code that redefines functions.
  const NativeFunction f = table.functions[static_cast<size_t>(id)];
  if (f.proc == nullptr) {
    Error_Raise("DLL_Call: function %s of library %s has been released", f.name.c_str(), f.library_name.c_str());
    return;
  }
  if (argc != f.count || (argc > 0 && args == nullptr)) {
    Error_Raise("DLL_Call: function %s takes %d arguments, got %d", f.name.c_str(), f.count, argc);
    return;
  }
  NativeArg native[kNativeMaxArgs];
  for (int32_t i = 0; i < argc; ++i) {
    if ((f.text_mask >> i) & 1u) {
      native[i].text = ZZGetString(args, i);
    } else {
      native[i].number = ZZGetReal(args, i);
    }
  }
  NativeResult out;
  if (!NativeCall_Invoke(f.proc, f.count, f.text_mask, f.text_result, native, &out)) return;
  if (f.text_result) {
    RValue_SetString(result, out.text != nullptr ? out.text : "");
  } else {
    RValue_Free(result);
    RValue_SetReal(result, out.number);
  }
}

void DLL_Free(const char* library) {
  if (library == nullptr) return;
  NativeTable& table = Table();
  for (NativeLibrary& lib : table.libraries) {
    if (lib.handle == nullptr || lib.name != library) continue;
    for (NativeFunction& f : table.functions) {
      if (f.library_name == lib.name && f.library_path == lib.path) f.proc = nullptr;
    }
    pal::DynamicLibrary_Close(lib.handle);
    lib.handle = nullptr;
  }
}

void DLL_Reset() {
  NativeTable& table = Table();
  for (NativeLibrary& lib : table.libraries) pal::DynamicLibrary_Close(lib.handle);
  table.libraries.clear();
  table.functions.clear();
}
