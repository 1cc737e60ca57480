/*
 * Connects the functions that extension packages declare to the dynamic libraries holding them,
 * and runs the packages' start and end functions. Extension_DefineNative fills tables indexed by
 * function id; a call by id, by index or through the interpreter's hooks looks up a row there and
 * ends in DLL_Call. The tables are one shared static, so binding has to run before
 * Extension_Initialize or a script can reach a native function. The pre-graphics call stands
 * apart: it loads a library by itself and uses no table.
 */
#include "ext/extension_binding.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "ext/extension_interface.h"
#include "ext/extension_package.h"
#include "ext/native_functions.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "vm/extension_calls.h"
#include "vm/script.h"
#include "world/instance.h"
#include "world/object_def.h"

namespace {

constexpr char kUnboundFolder[] = "ZevoGames";
constexpr int32_t kKindNative = 0;

// Parallel columns indexed by function id, each max_id + 1 long. With ids 3 and 7 bound, max_id is
// 7 and there are 8 rows, the six unused ones holding -1, -1 and null. The function pointers aim
// into the packages' own records, so the tables must not outlive those.
struct IdTables {
  int32_t max_id = -1;
  std::vector<int32_t> dll_index;
  std::vector<int32_t> kind;
  std::vector<const CExtensionFunction*> function;
};

IdTables& Ids() {
  static IdTables ids;
  return ids;
}

// Packages in the named folder get no rows from either binding pass. WalkFiles does not ask this,
// so their files are still visited there.
bool Bound(const CExtensionPackage* package) { return package != nullptr && package->folder != kUnboundFolder; }

// The initialisation export's names, tried in order; each is called as the
// form returning bool (the engine ignores the result).
constexpr const char* kInitialiseNames[] = {
    "?ZZExtensionInitialise@@YAXPEBUZZVeskerInterface@@_K@Z",
    "?ZZExtensionInitialise@@YA_NPEBUZZVeskerInterface@@_K@Z",
    "?ZZExtensionInitialise@@YANPEBUZZVeskerInterface@@_K@Z",
    "ZZExtensionInitialise",
    "_Z21ZZExtensionInitialisePK18ZZVeskerInterfacem",
};
using InitialiseFn = bool (*)(const ZZVeskerInterface*, uint64_t);

// The first name that DLL_Define accepts settles the search, even if its record then has no
// address. The table is a local, so the pointer given to the library is valid only until the
// export returns.
void HandInterface(const CExtensionFile& file) {
  for (const char* name : kInitialiseNames) {
    const int32_t index = DLL_Define(file.fileName.c_str(), name, 0, nullptr, false);
    if (index < 0) continue;
    DllFunctionInfo info;
    if (!DLL_GetInfo(index, &info) || info.address == nullptr) return;
    ZZVeskerInterface table;
    ExtensionInterface_Fill(&table);
    reinterpret_cast<InitialiseFn>(info.address)(&table, kExtensionInterfaceBytes);
    return;
  }
}

// The library of a native file loaded (or never tried: a file without
// functions), so that a failed load is not reported again for the entry.
bool LibraryLoaded(const CExtensionFile& file) {
  if (file.functions.empty()) return true;
  const std::string path = DLL_ResolvePath(file.fileName.c_str());
  // One loaded record with the same resolved path is enough. The index is lowered before each use:
  // with 3 records the loop visits 2, 1, 0.
  for (int32_t i = DLL_Count(); i-- > 0;) {
    DllFunctionInfo info;
    if (DLL_GetInfo(i, &info) && info.path == path && info.loaded) return true;
  }
  return false;
}

// ---- The interpreter's hooks -------------------------------------------------

bool FindByName(const char* name, int32_t* id) {
  const int32_t found = Extension_FindFunctionId(name);
  if (found < 0) return false;
  *id = found;
  return true;
}

bool ArgCountOf(int32_t id, int32_t* count) {
  const int32_t n = Extension_GetFunctionArgCount(id);
  // -100 marks an unknown id; other negative counts are passed on to the interpreter unchanged.
  if (n == -100) return false;
  *count = n;
  return true;
}

bool CallById(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
  return Extension_CallId(self, other, id, argc, args, result);
}

// ---- Initialisation and finalisation -------------------------------------------

CInstance* NewTemporaryInstance(int32_t object_index) {
  // Kept here and let go in WalkFiles, so the two calls must stay paired. A null instance is
  // passed on, and the function then runs without one.
  CInstance* instance = Instance_New(0.0f, 0.0f, 0, object_index, false);
  if (instance != nullptr) Instance_Keep(instance);
  return instance;
}

// Runs one initialisation or finalisation function of a file; false after
// the runtime error.
bool RunFileFunction(const CExtensionPackage& package, const std::string& name, CInstance* instance,
                     bool initialise) {
  RValue result;
  RValue_SetUndefined(&result);
  bool ok = true;
  // A script wins over a declared function of the same name: for "start" the script looked up is
  // "zav_Script_start".
  const int32_t script = Script_Find(("zav_Script_" + name).c_str());
  if (script >= 0) {
    if (!Script_Perform(script, instance, instance, 0, &result, nullptr)) {
      const char* text = Error_LastText();
      Error_Raise("%s", text != nullptr ? text : "");
      ok = false;
    }
  } else if (const CExtensionFunction* f = package.FindFunction(name.c_str())) {
    int32_t dll_index = -1;
    int32_t kind = -1;
    // A declared function without a native row is skipped silently and still counts as success;
    // only a name found nowhere is an error.
    if (Extension_IdEntry(f->functionId, &dll_index, &kind) && kind == kKindNative) {
      DLL_Call(instance, instance, dll_index, 0, nullptr, &result);
    }
  } else {
    if (initialise) {
      Error_Raise("Could not locate initialization function %s", name.c_str());
    } else {
      Error_Raise("Could not locate finalization function %s", name.c_str());
    }
    ok = false;
  }
  // A string, array or struct left in the result is released.
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
  return ok;
}

// The walk over every file naming a function (init or final).
bool WalkFiles(bool initialise) {
  const int32_t object_index = initialise ? Object_InternalIndex() : 0;
  for (int32_t p = 0; p < Extension_PackageCount(); ++p) {
    const CExtensionPackage* package = Extension_Package(p);
    if (package == nullptr) continue;
    for (const CExtensionFile& file : package->files) {
      const std::string& name = initialise ? file.initFunction : file.finalFunction;
      if (name.empty()) continue;
      // Finalisation passes over entries without a file name, while initialisation still runs
      // their function.
      if (!initialise && file.fileName.empty()) continue;
      CInstance* instance = NewTemporaryInstance(object_index);
      const bool ok = RunFileFunction(*package, name, instance, initialise);
      // Let go before the result is checked, so the early return on failure does not leave the
      // instance kept.
      if (instance != nullptr) Instance_LetGo(instance);
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace

// The id tables are as long as the largest id: ids past this one (a file's
// own numbers, outside data) get no entry.
constexpr int32_t kMaxFunctionId = 1 << 20;

// Works in two passes: the first finds the largest usable id so that the columns can be sized
// once, the second defines the functions and fills the rows. Starting from empty tables makes a
// repeated call rebuild them instead of mixing old and new rows.
void Extension_DefineNative() {
  IdTables& ids = Ids();
  ids = IdTables{};
  int32_t max_id = -1;
  for (int32_t p = 0; p < Extension_PackageCount(); ++p) {
    const CExtensionPackage* package = Extension_Package(p);
    if (!Bound(package)) continue;
    for (const CExtensionFile& file : package->files) {
      for (const CExtensionFunction& f : file.functions) {
        // The limit itself is allowed, so the columns hold at most 1048577 rows. Functions of
        // script files count towards the size too, though their rows stay at -1.
        if (f.functionId > kMaxFunctionId) {
          DebugOutputConsole.Output("Extension function %s: id %d is past the largest id (%d): it cannot be called\n",
                                    f.name.c_str(), f.functionId, kMaxFunctionId);
          continue;
        }
        max_id = f.functionId > max_id ? f.functionId : max_id;
      }
    }
  }
  ids.max_id = max_id;
  // With no usable id max_id is -1 and the size 0, so the columns are empty and each lookup fails
  // its range check.
  const size_t size = static_cast<size_t>(max_id + 1);
  ids.dll_index.assign(size, -1);
  ids.kind.assign(size, -1);
  ids.function.assign(size, nullptr);

  for (int32_t p = 0; p < Extension_PackageCount(); ++p) {
    // The records are the table's own; the binding pass fills their links.
    auto* package = const_cast<CExtensionPackage*>(Extension_Package(p));
    if (!Bound(package)) continue;
    for (CExtensionFile& file : package->files) {
      if (file.IsScriptFile()) continue;
      for (CExtensionFunction& f : file.functions) {
        f.package = package;
        int32_t arg_is_text[kExtensionMaxArgTypes];
        for (int32_t m = 0; m < kExtensionMaxArgTypes; ++m) {
          arg_is_text[m] = f.argTypes[m] == kExtensionTypeText ? 1 : 0;
        }
        const int32_t index = DLL_Define(file.fileName.c_str(), f.externalName.c_str(), f.argCount, arg_is_text,
                                         f.returnType == kExtensionTypeText);
        // Negative ids and those past the limit are defined in the library but get no row. A
        // failed definition does get one, with the index DLL_Define returned, so a call by its id
        // still counts as made.
        if (f.functionId >= 0 && f.functionId <= max_id) {
          const size_t id = static_cast<size_t>(f.functionId);
          ids.function[id] = &f;
          ids.dll_index[id] = index;
          ids.kind[id] = kKindNative;
        }
      }
      // Has to follow the loop above, because LibraryLoaded searches the records which those
      // definitions created.
      if (LibraryLoaded(file)) HandInterface(file);
    }
  }
}

int32_t Extension_MaxId() { return Ids().max_id; }

bool Extension_IdEntry(int32_t id, int32_t* dll_index, int32_t* kind) {
  const IdTables& ids = Ids();
  if (id < 0 || id > ids.max_id) return false;
  *dll_index = ids.dll_index[static_cast<size_t>(id)];
  *kind = ids.kind[static_cast<size_t>(id)];
  return true;
}

bool Extension_CallId(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc, RValue* args,
                      RValue* result) {
  int32_t dll_index = -1;
  int32_t kind = -1;
  // False tells the caller that no native function stands under the id, and result is then left
  // untouched.
  if (!Extension_IdEntry(id, &dll_index, &kind) || kind != kKindNative) return false;
  DLL_Call(self, other, dll_index, argc, args, result);
  return true;
}

bool Extension_CallIndex(CScriptObject* self, CScriptObject* other, int32_t function_index, int32_t argc,
                         RValue* args, RValue* result) {
  // Index 500012 becomes id 12; an index below the base becomes a negative id, which the range
  // check refuses.
  return Extension_CallId(self, other, function_index - kExtensionFunctionBase, argc, args, result);
}

void Extension_InstallCallHooks() {
  // Static because the interpreter is given its address, which must stay valid after this function
  // returns.
  static constexpr ExtensionCallHooks kHooks{FindByName, ArgCountOf, CallById};
  VM_SetExtensionCallHooks(&kHooks);
}

bool Extension_Initialize() { return WalkFiles(true); }
bool Extension_Finalize() { return WalkFiles(false); }

void Extension_CallPreGraphicsInitialisation(const char* file_list, const char* argument) {
  const std::string files = file_list != nullptr ? file_list : "";
  std::string found;
  size_t start = 0;
  // Stops at the first part that exists and skips empty parts. For "a.dll|b.dll" (11 characters)
  // the parts start at 0 and 6; the end of the text then acts as the last bar, start becomes 12
  // and the loop ends.
  while (start <= files.size() && found.empty()) {
    size_t bar = files.find('|', start);
    if (bar == std::string::npos) bar = files.size();
    const std::string part = files.substr(start, bar - start);
    if (!part.empty()) found = DLL_ExistingPath(part.c_str());
    start = bar + 1;
  }
  if (found.empty()) {
    DebugOutputConsole.Output("Failed to initialized extension, tried files: %s.\n", files.c_str());
    return;
  }
  std::string path;
  pal::LibraryHandle module = DLL_Load(found.c_str(), "PreGraphicsInitialisation", false, &path);
  if (module == nullptr) return;
  // Describes the export to the lookup as taking one argument, which is text; the cast below must
  // keep to that same form.
  const int32_t text_argument[1] = {1};
  int32_t kind = 0;
  pal::NativeProc entry =
      DLL_FindExport(module, path.c_str(), "PreGraphicsInitialisation", &kind, 1, text_argument);
  if (entry == nullptr) {
    pal::DynamicLibrary_Close(module);  // the open above is this call's own
    return;
  }
  // The library stays loaded; no record is made for the export.
  const char* text = argument != nullptr ? argument : "";
  reinterpret_cast<void (*)(const char*)>(entry)(text);
}

// Brings max_id back to -1, so lookups fail until the next binding pass.
void ExtensionBinding_Reset() { Ids() = IdTables{}; }
