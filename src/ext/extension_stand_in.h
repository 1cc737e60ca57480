// Extension packages as far as the function table and the call instruction
// need them.
//
// stand-in: the extension subsystem (reading the EXTN chunk, binding native
// libraries, the id tables, marshalling arguments to native functions, script
// extension files and aliases) is not built yet. Packages here are declared
// in memory by the engine or a test; a declared function may carry a native
// routine with the built-in handler signature, which Extension_Call runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/builtin_table.h"
#include "ext/native_functions.h"
#include "value/rvalue.h"
#include "vm/extension_calls.h"

class CScriptObject;

// One declared function of an extension file.
struct CExtensionFunction {
  std::string name;         // the name under which scripts call it
  int32_t functionId = 0;   // 500000 + id is its function number
  int32_t argCount = -1;    // -1: no fixed count
  // stand-in: the routine that runs in place of the native library call.
  BuiltinHandler routine = nullptr;
};

struct CExtensionFile {
  std::string fileName;
  std::vector<CExtensionFunction> functions;
};

// One option of a package: its value is kept as text and read by its type.
enum : int32_t {
  EXTENSION_OPTION_BOOL = 0,    // true when the text is "True"
  EXTENSION_OPTION_NUMBER = 1,  // the text as a number
  EXTENSION_OPTION_STRING = 2,  // the text
};
struct CExtensionOption {
  std::string name;
  std::string value;
  int32_t type = EXTENSION_OPTION_STRING;
};

class CExtensionPackage {
 public:
  std::string name;
  std::string version;
  std::vector<CExtensionOption> options;  // in the package's order
  std::vector<CExtensionFile> files;

  // The first function of that name (files and their functions in order), or
  // null. Exact byte comparison.
  const CExtensionFunction* FindFunction(const char* function_name) const;
  // The first function with that id in the same order, or null.
  const CExtensionFunction* FindFunctionById(int32_t id) const;
};

// The package table: slots in order; an empty slot is null.
int32_t Extension_PackageCount();
const CExtensionPackage* Extension_Package(int32_t index);
// Appends a package (copied) and returns its slot; a null pointer appends an
// empty slot.
int32_t Extension_AddPackage(const CExtensionPackage* package);
// Empties the table.
void Extension_ResetPackages();

// The slot of the first package of that name (exact comparison), -1 when
// none.
int32_t Extension_Find(const char* package_name);
// out = the option's value by its type (bool, number, string); undefined when
// the slot holds no package, the package has no such option or the type is
// none of the three. Frees what out held.
void Extension_GetOptionValue(int32_t package_index, const char* option_name, RValue* out);

// The table as the interpreter reaches it (vm/extension_calls.h: finding a
// function by name, its argument count, Extension_Call); the engine installs
// it at start-up.
void Extension_InstallCallHooks();

// DLL_Call (native library functions defined by external_define) lives in
// ext/native_functions.h.
