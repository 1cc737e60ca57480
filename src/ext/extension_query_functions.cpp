/*
 * Implements the script built-ins that report whether an extension package exists, its version and
 * its options. A package name is turned into a slot by Extension_Find and into a package by
 * Extension_Package. An unknown package raises no error: the built-ins using PackageArg leave the
 * result as they received it, F_ExtensionExists writes 0 and F_ExtensionGetOptionValue writes
 * undefined.
 */
#include "builtins/extension_query_functions.h"

#include <string>

#include "ext/extension_package.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

// The package named by the first argument after the count check, or null
// (an error raised for a wrong count, or no such package); *index receives
// its slot.
const CExtensionPackage* PackageArg(const char* name, int32_t argc, RValue* args,
                                    int32_t* index = nullptr) {
  if (argc != 1) {
    Error_Raise("%s() - requires one argument to be passed in", name);
    return nullptr;
  }
  // An unknown name gives slot -1, which Extension_Package turns into null, so no separate check
  // is needed.
  const int32_t slot = Extension_Find(ZZGetString(args, 0));
  if (index != nullptr) *index = slot;
  return Extension_Package(slot);
}

}  // namespace

void F_ExtensionExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                       RValue* args) {
  if (argc != 1) {
    Error_Raise("extension_exists() - requires one argument to be passed in");
    return;
  }
  const bool found = Extension_Package(Extension_Find(ZZGetString(args, 0))) != nullptr;
  RValue_SetReal(result, found ? 1.0 : 0.0);
}

void F_ExtensionGetVersion(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                           RValue* args) {
  const CExtensionPackage* package = PackageArg("extension_get_version", argc, args);
  if (package != nullptr) RValue_SetString(result, package->version.c_str());
}

void F_ExtensionGetOptionValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                               RValue* args) {
  if (argc != 2) {
    Error_Raise("extension_get_option_value() - requires two arguments to be passed in");
    return;
  }
  // A copy: the second argument's text may reuse the temporary-string area.
  const std::string package_name = ZZGetString(args, 0);
  // The second text can be passed on directly because no further argument is fetched after it.
  Extension_GetOptionValueByName(result, package_name.c_str(), ZZGetString(args, 1));
}

void F_ExtensionGetOptions(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                           RValue* args) {
  int32_t index = -1;
  const CExtensionPackage* package = PackageArg("extension_get_options", argc, args, &index);
  if (package == nullptr) return;
  RValue_NewStruct(result);
  Struct_InitPlain(result);
  CScriptObject* obj = result->pObj;
  if (obj == nullptr) {
    RValue_SetUndefined(result);
    return;
  }
  for (const CExtensionOption& option : package->options) {
    RValue value;
    RValue_SetUndefined(&value);
    // The value is looked up by name, not taken from the loop's option. If two options share a
    // name, both rounds therefore read the first one's value.
    Extension_GetOptionValue(index, option.name.c_str(), &value);
    obj->SetMemberValue(option.name.c_str(), &value, 0);
    // Only reference kinds own something to release; a bool, a real or undefined needs nothing.
    if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  }
}

void F_ExtensionGetOptionCount(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                               RValue* args) {
  const CExtensionPackage* package = PackageArg("extension_get_option_count", argc, args);
  // Counts entries as they stand, including duplicates and the unnamed ones left by record offsets
  // of 0.
  if (package != nullptr) RValue_SetReal(result, static_cast<double>(package->options.size()));
}

void F_ExtensionGetOptionNames(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                               RValue* args) {
  const CExtensionPackage* package = PackageArg("extension_get_option_names", argc, args);
  if (package == nullptr) return;
  const int32_t count = static_cast<int32_t>(package->options.size());
  RefArray* names = Array_Create();
  // The array gets its full size before elements are written by index. With no options the resize
  // is skipped and the script receives an empty array.
  if (names == nullptr || (count > 0 && !Array_Resize(names, count))) return;
  for (int32_t i = 0; i < count; ++i) {
    RValue_SetString(Array_ElementAt(names, i), package->options[static_cast<size_t>(i)].name.c_str());
  }
  // The result is set last, once the names are all in place.
  RValue_SetArray(result, names);
}

// An unknown package becomes index -1, for which Extension_GetOptionValue sets undefined.
void Extension_GetOptionValueByName(RValue* out, const char* package_name,
                                    const char* option_name) {
  Extension_GetOptionValue(Extension_Find(package_name), option_name, out);
}
