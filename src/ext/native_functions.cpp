/*
 * Keeps the table of native functions that scripts have defined and runs them. DLL_Define loads
 * the library, finds the export and stores a record whose position is the function's number;
 * DLL_Call converts script values by that record and makes the call. Records of one path share a
 * single open library handle, which DLL_Free closes once and clears in each of them. Records stay
 * in place after a free, so numbers remain valid and defining the function again revives the same
 * one. Only DLL_Reset removes records.
 */
#include "ext/native_functions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "ds/ds_native.h"
#include "ext/native_call.h"
#include "ext/native_diagnose.h"
#include "io/load_save.h"
#include "pal/files.h"
#include "services/async_event.h"
#include "services/engine_settings.h"
#include "services/wallpaper_mode.h"
#include "value/arg_getters.h"
#include "value/ref_string.h"

namespace {

struct DllFunction {
  std::string path;
  // Null once the library is freed; DLL_Call then does nothing but return 0.
  pal::LibraryHandle module = nullptr;
  std::string functionName;
  pal::NativeProc address = nullptr;
  // Which name form matched: 0 the plain name, 1 the decorated name with a byte count, 2 a C++
  // name with the built-in handler signature, which is called with script values directly.
  int32_t exportKind = 0;
  int32_t argCount = 0;
  int32_t argIsText[kDllMaxArgs] = {};
  bool resultIsText = false;
};

struct DllTable {
  // Entries below count are never null. One more slot may follow them, left null by a failed
  // lookup and filled by the next new definition.
  std::vector<std::unique_ptr<DllFunction>> records;
  int32_t count = 0;  // defined entries; a record at count is a failed lookup's
  std::string diagnosed_path;
  std::string diagnosis;
};

DllTable& Table() {
  static DllTable table;
  return table;
}

// The mapped path when that file exists, else "".
std::string Existing(char* (*map)(const char*), const char* name) {
  std::string result;
  // The mapping function returns an allocated string, so it is copied into result before being
  // freed here, whether or not the file exists.
  if (char* path = map(name)) {
    if (*path != '\0' && LoadSave_FileExists(path)) result = path;
    MemoryManager::Free(path);
  }
  return result;
}

bool EndsWithDll(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  // Setting bit 0x20 lower-cases ASCII letters, so ".DLL" and ".Dll" match as well.
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

// The names tried after the resolved path itself failed, each in the
// library's folder (folder is "" or ends in "/").
std::vector<std::string> FallbackNames(const std::string& folder, const std::string& short_name) {
  static const char* const kVariants[] = {"lib%s.dll",     "%s_x64.dll", "lib%s_x64.dll", "%s_arm.dll",
                                          "lib%s_arm.dll", "%s_arm64.dll", "lib%s_arm64.dll"};
  std::vector<std::string> names;
  // The first dot ends the stem here, while the .so names below drop only a final ".dll".
  // "foo.1.dll" thus gives "libfoo.dll" and the other variants, then "foo.1.so" and "libfoo.1.so";
  // plain "foo" gives just "foo.so" and "libfoo.so".
  const size_t dot = short_name.find('.');
  if (dot != std::string::npos) {
    const std::string stem = short_name.substr(0, dot);
    for (const char* pattern : kVariants) {
      char text[1024];
      std::snprintf(text, sizeof text, pattern, stem.c_str());
      names.push_back(folder + text);
    }
  }
  std::string stem;
  if (EndsWithDll(short_name)) {
    stem = short_name.substr(0, short_name.size() - 4);
  } else if (dot == std::string::npos) {
    stem = short_name;
  }
  if (!stem.empty()) {
    names.push_back(folder + stem + ".so");
    names.push_back(folder + "lib" + stem + ".so");
  }
  return names;
}

bool Contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

// The argument byte count of the decorated export name.
int32_t ArgBytes(int32_t arg_count, const int32_t* arg_is_text) {
  if (arg_count <= 0) return 0;
  int32_t bytes = 0;
  for (int32_t i = 0; i < arg_count && i < kDllMaxArgs; ++i) {
    // A text counts as a 4-byte pointer and a number as an 8-byte double: number, text, number
    // gives 20, so DLL_FindExport looks for "_name@20". Without kinds, each argument counts 8.
    bytes += (arg_is_text != nullptr && arg_is_text[i] != 0) ? 4 : 8;
  }
  return bytes;
}

using NativeSignature = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
using RegisterCallbacksFn = void (*)(void*, void*, void*, void*);

void CallRegisterCallbacks(pal::NativeProc address) {
  void* ds[3] = {};
  DS_RegisterCallbackAddresses(ds);
  void (*post)(int32_t, int32_t) = AsyncEvent_Post;
  void* post_address = nullptr;
  static_assert(sizeof(post) == sizeof(post_address));
  // Copies the bits of the function pointer into a void*, the type the library's routine takes;
  // the assertion above ensures that both have the same size.
  std::memcpy(&post_address, &post, sizeof post);
  reinterpret_cast<RegisterCallbacksFn>(address)(post_address, ds[0], ds[1], ds[2]);
}

// A number-like value's number for the native call.
bool IsNumberKind(uint32_t kind) {
  switch (kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      return true;
    default:
      return false;
  }
}

// A library opened for a definition whose export was not found, closed
// again unless a record holds it: nothing else could close it later.
void CloseUnlessHeld(const DllTable& table, pal::LibraryHandle module) {
  // Runs to count, not to the end of records: a definition in progress is not counted yet, and the
  // slot after the last entry may be null.
  for (int32_t i = 0; i < table.count; ++i) {
    if (table.records[static_cast<size_t>(i)]->module == module) return;
  }
  pal::DynamicLibrary_Close(module);
}

}  // namespace

std::string DLL_ExistingPath(const char* file_name) {
  if (file_name == nullptr) return "";
  // The save area is asked first, so a library there wins over one of the same name in the bundle.
  std::string path = Existing(LoadSave_MapToSaveArea, file_name);
  if (path.empty()) path = Existing(LoadSave_MapToBundle, file_name);
  return path;
}

std::string DLL_ResolvePath(const char* file_name) {
  if (file_name == nullptr) return "";
  std::string path = DLL_ExistingPath(file_name);
  // A name found in neither place is kept as given, which leaves the search to the system's
  // loader.
  if (path.empty()) path = file_name;
  return pal::Files_NativePath(path.c_str());
}

pal::LibraryHandle DLL_Load(const char* file_name, const char* function_name, bool reuse, std::string* resolved) {
  const char* name = file_name != nullptr ? file_name : "";
  if (Wallpaper_IsActive()) {
    OutputConsole.Output("Unable to load DLL %s in Live Wallpaper\n", name);
    return nullptr;
  }
  const std::string path = DLL_ResolvePath(name);
  if (resolved != nullptr) *resolved = path.substr(0, 1023);
  DllTable& table = Table();
  if (reuse) {
    // Counts down with the test before the decrement, so the unsigned index cannot wrap below 0.
    // The null test is for the spare slot that may follow the last entry.
    for (size_t i = table.records.size(); i-- > 0;) {
      const DllFunction* f = table.records[i].get();
      // Any record of the path that holds the library: after a free, the
      // records defined again hold it and the others hold nothing, and each
      // open must be matched by the one close DLL_Free makes.
      if (f != nullptr && static_cast<int32_t>(i) < table.count && f->path == path && f->module != nullptr) {
        return f->module;
      }
    }
  }
  const size_t slash = path.rfind('/');
  // The folder keeps its slash so that names can be appended directly: "libs/foo.dll" splits into
  // "libs/" and "foo.dll".
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string short_name = slash == std::string::npos ? std::string(name) : path.substr(slash + 1);
  if (folder.empty()) {
    // A bare name: its variants are looked for in the game's bundle folder.
    const std::string bundle = pal::Files_NativePath(LoadSave_BundlePath(short_name.c_str()).c_str());
    const size_t cut = bundle.rfind('/');
    if (cut != std::string::npos) folder = bundle.substr(0, cut + 1);
  }

  std::string error;
  // errno is cleared before the open and read straight after it, because the fallback attempts
  // below may change it. Those attempts pass no error string either, so the message describes the
  // path that was asked for.
  errno = 0;
  pal::LibraryHandle module = pal::DynamicLibrary_Open(path.c_str(), &error);
  const int code = errno;
  if (module == nullptr) {
    for (const std::string& candidate : FallbackNames(folder, short_name)) {
      module = pal::DynamicLibrary_Open(candidate.c_str(), nullptr);
      if (module != nullptr) break;
    }
  }
  // A library found under a fallback name is still recorded by the caller under the resolved path,
  // so freeing it by the script's own name finds it.
  if (module != nullptr) return module;

  while (!error.empty() && (error.back() == '\r' || error.back() == '\n')) error.pop_back();
  if (error.empty()) error.push_back('?');
  // Remembers the last diagnosis, so defining many functions of one missing library inspects the
  // file once. The second test covers an empty path, which would otherwise equal the initial
  // diagnosed_path and be skipped.
  if (table.diagnosed_path != path || table.diagnosed_path.empty()) {
    table.diagnosis = DLL_DiagnoseFile(path.c_str());
    table.diagnosed_path = path;
  }
  OutputConsole.Output("LoadLibraryW(\"%s\") for function \"%s\" failed with error code %d (\"%s\")%s%s\n",
                       path.c_str(), function_name != nullptr ? function_name : "", code, error.c_str(),
                       table.diagnosis.empty() ? "" : ". ", table.diagnosis.c_str());
  return nullptr;
}

pal::NativeProc DLL_FindExport(pal::LibraryHandle module, const char* path, const char* function_name,
                               int32_t* export_kind, int32_t arg_count, const int32_t* arg_is_text) {
  const std::string name = function_name != nullptr ? function_name : "";
  // Tried in order, so a plain export wins over a decorated or mangled one of the same name. For
  // "Foo" with two numbers the second form is "_Foo@16", and the last begins "_Z3Foo", where 3 is
  // the length of the name.
  const std::string forms[] = {
      name,
      "_" + name + "@" + std::to_string(ArgBytes(arg_count, arg_is_text)),
      "?" + name + "@@YAXAEAURValue@@PEAVCInstance@@1HPEAU1@@Z",
      // The same signature under the Itanium C++ ABI.
      "_Z" + std::to_string(name.size()) + name + "R6RValueP9CInstanceS2_iPS_",
  };
  static constexpr int32_t kKinds[] = {0, 1, 2, 2};
  for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
    if (pal::NativeProc address = pal::DynamicLibrary_Find(module, forms[i].c_str())) {
      if (export_kind != nullptr) *export_kind = kKinds[i];
      return address;
    }
  }
  // Callers that pass no argument kinds get a null result without a console message.
  if (arg_is_text != nullptr) {
    std::string types;
    for (int32_t i = 0; i < arg_count && i < kDllMaxArgs; ++i) {
      if (i > 0) types += ", ";
      types += std::to_string(arg_is_text[i]);
    }
    if (types.size() > 511) types.resize(511);
    OutputConsole.Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name.c_str(),
                         path != nullptr ? path : "", types.c_str());
  }
  return nullptr;
}

int32_t DLL_Define(const char* file_name, const char* function_name, int32_t arg_count,
                   const int32_t* arg_is_text, bool result_is_text) {
  const char* fname = function_name != nullptr ? function_name : "";
  // Must come before the loop below, which reads arg_count entries of an array the caller sized
  // for at most 16.
  if (arg_count >= 17) {
    DebugOutputConsole.Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n",
                              fname, arg_count);
    return -1;
  }
  if (arg_count > 4 && arg_is_text != nullptr) {
    for (int32_t i = 0; i < arg_count; ++i) {
      if (arg_is_text[i] != 0) {
        DebugOutputConsole.Output(
            "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n", fname);
        return -1;
      }
    }
  }
  std::string path;
  pal::LibraryHandle module = DLL_Load(file_name, fname, true, &path);
  if (module == nullptr) return -1;

  DllTable& table = Table();
  int32_t index = -1;
  // A function is identified by path and name alone, so defining it again returns its old number
  // even when the argument kinds differ.
  for (int32_t i = table.count; i-- > 0;) {
    const DllFunction* f = table.records[static_cast<size_t>(i)].get();
    if (f->path == path && f->functionName == fname) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    index = table.count;
    // After a failed lookup the slot at count already exists and is reused, so repeated failures
    // do not grow the table.
    if (static_cast<size_t>(index) >= table.records.size()) {
      table.records.reserve(table.records.size() + 5);
      table.records.push_back(nullptr);
    }
    auto record = std::make_unique<DllFunction>();
    record->path = path;
    record->module = module;
    record->functionName = fname;
    int32_t kind = 0;
    record->address = DLL_FindExport(module, path.c_str(), fname, &kind, arg_count, arg_is_text);
    if (record->address == nullptr) {
      // The new record was never put in the table and is dropped on return, so the handle must be
      // settled here.
      CloseUnlessHeld(table, module);
      return -1;
    }
    record->exportKind = kind;
    table.records[static_cast<size_t>(index)] = std::move(record);
    // Raised only when the record is complete, since other functions dereference entries below
    // count without a null test.
    ++table.count;
  }
  DllFunction& f = *table.records[static_cast<size_t>(index)];
  if (f.module != module) {
    // The library was freed and loaded again: its export may have moved.
    int32_t kind = 0;
    pal::NativeProc address = DLL_FindExport(module, path.c_str(), fname, &kind, arg_count, arg_is_text);
    if (address == nullptr) {
      // The old record keeps its number and its null module, so calls to it go on returning 0
      // until a later definition succeeds.
      CloseUnlessHeld(table, module);
      return -1;
    }
    f.address = address;
    f.exportKind = kind;
    f.module = module;
  }
  f.argCount = arg_count;
  // Clears the kinds of an earlier definition: going from 4 arguments to 2 must not leave flags
  // set for the last two.
  std::memset(f.argIsText, 0, sizeof f.argIsText);
  for (int32_t i = 0; i < arg_count && i < kDllMaxArgs; ++i) {
    f.argIsText[i] = arg_is_text != nullptr && arg_is_text[i] != 0 ? 1 : 0;
  }
  f.resultIsText = result_is_text;
  // Matches the text anywhere in the name and runs on each successful definition, including a
  // repeated one, so a reloaded library receives the addresses again.
  if (Contains(fname, "RegisterCallbacks")) CallRegisterCallbacks(f.address);
  return index;
}

void DLL_Call(CScriptObject* self, CScriptObject* other, int32_t dll_index, int32_t argc, RValue* args,
              RValue* result) {
  // Releases what result holds before it is overwritten. The early returns below then leave 0 in
  // it.
  if (RValue_IsRefKind(result->kind)) RValue_Free(result);
  RValue_SetReal(result, 0.0);
  DllTable& table = Table();
  if (dll_index < 0 || dll_index >= table.count) return;
  const DllFunction* f = table.records[static_cast<size_t>(dll_index)].get();
  if (f == nullptr || f->module == nullptr || f->address == nullptr) return;
  // This export reads the script values itself, so it gets argc and args as they are and returns
  // before the count check, the conversion and the skip setting.
  if (f->exportKind == 2) {
    reinterpret_cast<NativeSignature>(f->address)(result, self, other, argc, args);
    return;
  }
  // The native array has 16 entries and no typed call exists for a wrong count, so a mismatch
  // returns before any argument is read.
  if (argc != f->argCount || argc < 0 || argc > kDllMaxArgs || (argc > 0 && args == nullptr)) return;
  NativeArg native[kNativeMaxArgs] = {};
  uint32_t text_mask = 0;
  for (int32_t i = 0; i < argc; ++i) {
    const RValue& v = args[i];
    if (f->argIsText[i] != 0) {
      // Bit i marks argument i as text, so text, number, text gives mask 5. The mask follows the
      // defined kinds, not the values passed, and a value of another kind becomes a null text.
      text_mask |= 1u << i;
      if (v.kind == VALUE_PTR) {
        native[i].text = static_cast<const char*>(v.ptr);
      } else if ((v.kind & KIND_MASK) == VALUE_STRING) {
        native[i].text = v.pRefString != nullptr ? v.pRefString->text : nullptr;
      } else {
        native[i].text = nullptr;
      }
    } else {
      // Kinds outside the number-like ones pass 0.0 without going through ZZGetReal.
      native[i].number = IsNumberKind(v.kind) ? ZZGetReal(args, i) : 0.0;
    }
  }
  if (Engine_Settings().extension_calls_skipped) return;
  NativeResult out;
  if (!NativeCall_Invoke(f->address, argc, text_mask, f->resultIsText, native, &out)) return;
  if (f->resultIsText) {
    // Copied before anything else reaches the library; never freed or kept.
    RValue_SetString(result, out.text);
  } else {
    RValue_SetReal(result, out.number);
  }
}

void DLL_Free(const char* path) {
  if (path == nullptr) return;
  DllTable& table = Table();
  bool freed = false;
  for (int32_t i = 0; i < table.count; ++i) {
    DllFunction* f = table.records[static_cast<size_t>(i)].get();
    if (f->module == nullptr || f->path != path) continue;
    // The records of a path share one open, so only the first match closes it; the rest just drop
    // the handle. Their address is left set, which is why DLL_Call tests module as well.
    if (!freed) pal::DynamicLibrary_Close(f->module);
    freed = true;
    f->module = nullptr;
  }
}

void DLL_FreeAll() {
  DllTable& table = Table();
  for (int32_t i = 0; i < table.count; ++i) {
    const DllFunction* f = table.records[static_cast<size_t>(i)].get();
    // DLL_Free clears each record of the path, so later records of the same library fail this test
    // and it is not closed twice.
    if (f->module != nullptr) {
      const std::string path = f->path;
      DLL_Free(path.c_str());
    }
  }
}

bool DLL_GetInfo(int32_t dll_index, DllFunctionInfo* out) {
  DllTable& table = Table();
  // On false, out is left untouched.
  if (dll_index < 0 || dll_index >= table.count) return false;
  const DllFunction& f = *table.records[static_cast<size_t>(dll_index)];
  out->path = f.path;
  out->function_name = f.functionName;
  // Still holds the old address after a free, so read it together with loaded.
  out->address = f.address;
  out->export_kind = f.exportKind;
  out->arg_count = f.argCount;
  out->loaded = f.module != nullptr;
  return true;
}

int32_t DLL_Count() { return Table().count; }

void DLL_Reset() {
  DllTable& table = Table();
  // Must run before the records are cleared, because they hold the only copies of the handles.
  // Numbers start at 0 again afterwards, so a number kept from before may name a different
  // function.
  DLL_FreeAll();
  table.records.clear();
  table.count = 0;
  table.diagnosed_path.clear();
  table.diagnosis.clear();
}
