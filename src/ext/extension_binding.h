// The binding of the packages' native functions and the calls scripts make
// of them: the id tables (dll index, kind and function record per function
// id), the call by id, and the start and end of the game's extensions.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;
struct CExtensionFunction;

// The binding pass, once after the EXTN chunk was read: every function of
// every native file of every package (except those whose folder is
// "ZevoGames") is defined from its library and entered in the id tables;
// after each native file its library's initialisation export, when it has
// one, gets the runtime interface table.
void Extension_DefineNative();

// The largest id of the tables (-1 before the binding pass).
int32_t Extension_MaxId();
// The id's native function: its dll index (-1 none) and kind (-1 none, 0
// native); false for an id outside the tables.
bool Extension_IdEntry(int32_t id, int32_t* dll_index, int32_t* kind);

// Calls the native function declared under the id: false when the id is
// outside 0..maxId or has none, true after a call (result 0 when its
// definition failed).
bool Extension_CallId(CScriptObject* self, CScriptObject* other, int32_t id, int32_t argc, RValue* args,
                      RValue* result);
// The same by function index (500000 + id).
bool Extension_CallIndex(CScriptObject* self, CScriptObject* other, int32_t function_index, int32_t argc,
                         RValue* args, RValue* result);

// Installs the hooks through which the interpreter finds, counts and calls
// extension functions (vm/extension_calls.h).
void Extension_InstallCallHooks();

// Runs every file's initialisation function (a script "zav_Script_<name>"
// or a declared native function) with a temporary instance of the internal
// object; false (after the runtime error) when one fails or names nothing.
bool Extension_Initialize();
// The same for the finalisation functions, at the game's end.
bool Extension_Finalize();

// Loads the first library of the '|'-separated list that exists (save area,
// then bundle) and calls its "PreGraphicsInitialisation" export with the
// argument text. None existing: "Failed to initialized extension, tried
// files: %s.\n" on the debug console.
void Extension_CallPreGraphicsInitialisation(const char* file_list, const char* argument);

// Empties the id tables (the package table's reset calls it).
void ExtensionBinding_Reset();
