// The game's extension packages as the EXTN chunk declares them: each package
// has a name, a version, files and options; each file is a native library or
// a script file and declares its functions (argument and result types, the
// id scripts reach them by) and the names of its initialisation and
// finalisation functions.
//
// The table is filled once while the data file is read and not changed
// afterwards; empty slots (a record offset of 0) stay null and keep the
// indices of the others. Every name comparison is an exact byte comparison,
// every lookup a first match in table order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/rvalue.h"

constexpr int32_t kExtensionMaxArgTypes = 16;
constexpr int32_t kExtensionTypeText = 1;
constexpr int32_t kExtensionTypeNumber = 2;
// Scripts reach function id n as function index kExtensionFunctionBase + n.
constexpr int32_t kExtensionFunctionBase = 500000;

class CExtensionPackage;

struct CExtensionFunction {
  std::string name;          // the name scripts call it by
  std::string externalName;  // the name the native library exports
  int32_t kind = 0;          // stored, not consulted
  int32_t functionId = 0;
  int32_t argCount = -1;     // -1: no fixed count
  int32_t argTypes[kExtensionMaxArgTypes] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  int32_t returnType = kExtensionTypeNumber;
  const CExtensionPackage* package = nullptr;  // set by the binding pass

  // Argument type i; 2 (number) above 15 or below 0, where the setter does
  // nothing.
  int32_t ArgType(int32_t i) const;
  void SetArgType(int32_t i, int32_t type);
};

struct CExtensionFile {
  std::string fileName;
  int32_t kind = 0;  // stored, not consulted: the name decides
  std::string initFunction;
  std::string finalFunction;
  std::vector<CExtensionFunction> functions;

  // A script file: the name's part after its last "." starts with "kzl".
  bool IsScriptFile() const;
  const CExtensionFunction* FindFunctionById(int32_t id) const;
};

enum : int32_t {
  EXTENSION_OPTION_BOOL = 0,
  EXTENSION_OPTION_NUMBER = 1,
  EXTENSION_OPTION_STRING = 2,
};
struct CExtensionOption {
  std::string name;
  std::string value;  // base64 of the option's text
  int32_t type = EXTENSION_OPTION_STRING;
};

class CExtensionPackage {
 public:
  // A new package's folder is "temp<n>", n drawn from the engine's random
  // numbers modulo 999; the chunk reader replaces it.
  CExtensionPackage();

  std::string name;
  std::string version;
  std::string folder;  // "ZevoGames" keeps the package out of native binding
  std::string extra;   // read and kept; nothing consults it
  std::vector<CExtensionFile> files;
  std::vector<CExtensionOption> options;

  const CExtensionFunction* FindFunction(const char* function_name) const;
  const CExtensionFunction* FindFunctionById(int32_t id) const;
  const CExtensionOption* FindOption(const char* option_name) const;
  const CExtensionFile* FindFile(const char* file_name) const;
};

// Reads the EXTN chunk body at [data_offset, data_offset + size) of the
// loaded data file into a new table. Every offset is checked against the
// file: a record or text outside it is refused with the loader's error
// (false). Offsets of 0 leave a slot empty or a record as constructed.
bool Extension_LoadChunk(uint32_t data_offset, uint32_t size);

// The table.
int32_t Extension_PackageCount();
const CExtensionPackage* Extension_Package(int32_t index);
// Test seam: appends a copy (null: an empty slot); its index.
int32_t Extension_AddPackage(const CExtensionPackage* package);
// Empties the table (and the binding tables of extension_binding.h).
void Extension_ResetPackages();

int32_t Extension_Find(const char* package_name);
// The id of the first function of that name (each package its first match,
// packages in order until an id of 0 or more); -1 when none.
int32_t Extension_FindFunctionId(const char* name);
// The declared count of the function with that id (asked the same way); -100
// when no package declares the id.
int32_t Extension_GetFunctionArgCount(int32_t id);
// The name of the function with that id, null when no package declares it.
const char* Extension_GetFunctionName(int32_t id);

// out = the option's decoded value by its type (bool: exactly "True";
// number: the text's leading number, 0 when none; string); undefined for an
// index outside the table, an unknown option or another type. Frees what out
// held.
void Extension_GetOptionValue(int32_t package_index, const char* option_name, RValue* out);
// (Extension_GetOptionValueByName, the same by package name, is declared
// with the built-ins in builtins/extension_query_functions.h.)
// The decoded bytes of an option's base64 text (ending at the first zero
// byte), as the option queries read them.
std::string Extension_DecodeOption(const std::string& base64);
