// Scripts: the game's named top-level functions.
//
// Each script is a CScript in one process-wide table indexed by script
// number; everywhere else a script is named by its function id, 100000 +
// script number. The table is read from the data file's SCPT chunk:
//
//   chunk:   u32 n, then n u32 file offsets (0: no script with that number)
//   record:  u32 file offset of the name (a zero-terminated UTF-8 text),
//            u32 code index (bits 0-30; bit 31: the entry owns a static struct)
//
// Offsets are byte offsets from the start of the data file and are checked
// against it before every read: a chunk that points outside the file, or a
// name without a terminator inside it, fails the load with a message.
//
// Script names carry the prefix "zav_Script_"; the name lookups accept a name
// with or without it. The lookup caches by code index and by compiled routine
// keep their misses too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/c_array.h"
#include "value/rvalue.h"

class CCode;
class CScriptObject;
struct CompiledRoutineRecord;

// The prefix of script names, and its length.
constexpr const char kScriptNamePrefix[] = "zav_Script_";
constexpr size_t kScriptNamePrefixLength = 11;

class CScript {
 public:
  CScript() = default;
  // Deletes the code object and clears the fields.
  virtual ~CScript();
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  // ---- Fields, in declaration order ----------------------------------------
  CCode* m_code = nullptr;  // owned; null until prepared, and for compiled code
  // Compiled code only: the compiled-routine record for the code index.
  const CompiledRoutineRecord* m_native = nullptr;
  int32_t m_codeIndex = 0;   // the record's code index, top bit included
  const char* m_name = "";   // the script's name (the table's copy)
};

// The argument list Script_Perform takes: only `args` is read.
struct ScriptArgumentList {
  int32_t count = 0;
  RValue* args = nullptr;
};

// ---- Loading and life ---------------------------------------------------------

// Frees an existing table (printing "Script_Init called with
// Script_Main_number %d\n" to the debug console); the loader runs it before
// reading a data file.
void Script_Init();
// Builds the table from the SCPT chunk at [chunk_offset, chunk_offset +
// chunk_size) of the data file [file, file + file_size). False, with a
// message on the debug console and an empty table, when the chunk or a record
// does not lie inside the file.
bool Script_Load(const uint8_t* file, size_t file_size, uint64_t chunk_offset,
                 uint64_t chunk_size);
// Binds every script to its code, waits for the debugger when asked to, runs
// the global initialisation code. False when a script has no code to bind
// ("COMPILATION ERROR in Script: ..." is raised then).
bool Script_Prepare();
// Frees the table and the global initialisation code objects (printing
// "Script_Free called with %d and global %d\n").
void Script_Free();
// Script_Free without the console line, plus the lookup caches and the
// global initialisation list (tests, restarts).
void Script_ResetState();

// The global initialisation entries that Script_Prepare runs in order (code
// indices), as the loader reads them from the data file.
void Script_SetGlobalInit(const int32_t* code_indices, int32_t count);
int32_t Script_GlobalInitCount();

// The prototype object of function values (the built-in Function prototype,
// JS_FunctionPrototype); Script_Prepare makes it when it does not exist yet.
CScriptObject* Script_FunctionPrototype();

// ---- Lookups ------------------------------------------------------------------

int32_t Script_Count();
// Number or function id (100000 is subtracted from values of 100000 and up).
bool Script_Exists(int32_t number);
CScript* Script_Get(int32_t number);
// The name copy, or "<undefined>".
const char* Script_GetFullName(int32_t number);
// Number or function id; the name without the "zav_Script_" prefix.
const char* Script_GetName(int32_t number);
// The highest number whose script's name equals `name` exactly; -1 when none.
int32_t Script_Find(const char* name);
// The function id of the highest-numbered script named "zav_Script_" + name
// or name; -1 when none.
int32_t Script_FindId(const char* name);
// The script whose code shares the named script's bytecode block and starts
// at offset 0 (the enclosing script of a function defined inside a script).
CScript* Script_FindEnclosing(const char* name);
// Appends the function id of every script number, empty ones included.
void Script_ListIds(cArray<int32_t>* ids);
// The script whose code object has that code index (cached; misses too).
CScript* Script_FindByCodeIndex(int32_t code_index);
// The script whose compiled routine is that address (cached; misses too).
CScript* Script_FindByFunction(const void* routine);

// ---- Running ------------------------------------------------------------------

// Runs script `number` (number or function id) for the engine's callers:
// true when it ran or had nothing to run, false when there is no such
// script. A bytecode script consumes its arguments (they are undefined after).
bool Script_Perform(int32_t number, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* result, const ScriptArgumentList* list);

