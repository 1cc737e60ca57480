// The extension query built-ins: a script asks whether an extension package
// of the game data exists, its version text and its options. The package
// table belongs to the extension subsystem (ext/); these only read it.
//
// Each checks the number of arguments first (two for
// extension_get_option_value, one for the others) and raises
// "<name>() - requires one argument to be passed in" (or "two arguments")
// when it differs. A name that names no package gives undefined (0 for
// extension_exists).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// extension_exists(name): 1 or 0.
void F_ExtensionExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
// extension_get_version(name): the version text.
void F_ExtensionGetVersion(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                           RValue* args);
// extension_get_option_value(name, option): the option's value (bool, number
// or string by its type); undefined when either is absent.
void F_ExtensionGetOptionValue(RValue* result, CScriptObject* self, CScriptObject* other,
                               int32_t argc, RValue* args);
// extension_get_options(name): a new plain struct with one member per option.
void F_ExtensionGetOptions(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                           RValue* args);
// extension_get_option_count(name): the number of options.
void F_ExtensionGetOptionCount(RValue* result, CScriptObject* self, CScriptObject* other,
                               int32_t argc, RValue* args);
// extension_get_option_names(name): a new array of the option names in order.
void F_ExtensionGetOptionNames(RValue* result, CScriptObject* self, CScriptObject* other,
                               int32_t argc, RValue* args);

// The answer of extension_get_option_value for callers outside the scripts
// (the entry points handed to native extensions). Frees what out held.
void Extension_GetOptionValueByName(RValue* out, const char* package_name,
                                    const char* option_name);
