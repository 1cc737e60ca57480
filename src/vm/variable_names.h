// Variable ids and the name tables that hand them out.
//
// Every variable the bytecode touches is named by a signed 32-bit id:
//   0 .. 99999       a built-in variable's row (instance scope; only ids below
//                    VARIABLE_ID_BUILTIN_LIMIT are looked up in the built-in
//                    table) or, in the global object, a declared global's slot
//   100000 + n       named variable n (instance, struct member, local, dynamic
//                    global); n is a position of the named-variable list
// Ids, once handed out, stay valid: the tables are never shrunk while a game
// runs. All state below lives in variable_names.cpp and is main-thread only.
#pragma once

#include <cstdint>

// First id of the named variables.
constexpr int32_t VARIABLE_ID_NAMED_BASE = 100000;
// Ids from 0 up to (not including) this are looked up in the built-in table.
constexpr int32_t VARIABLE_ID_BUILTIN_LIMIT = 10000;

// Texts given for ids that name nothing.
constexpr const char VARIABLE_UNKNOWN_BUILTIN_NAME[] = "<unknown built-in variable>";
constexpr const char VARIABLE_UNKNOWN_NAME[] = "<unknown variable>";

// ---- Set-up ---------------------------------------------------------------

// Empties the tables and sizes the global name list to `global_count` and the
// named-variable list to `named_count` entries of room; creates the name-to-id
// map (eight buckets) and lets the script objects resolve member names through
// the tables. Once the map exists, runtime errors are thrown as script
// exceptions instead of ending the game (see Variable_NameMapExists).
void Variable_InitTables(int32_t global_count, int32_t named_count);

// Start values (before any game data is read): the global and named-variable
// lists get room for 8 names; no map is created. Lists already longer keep
// their length.
void Variable_InitStartTables();

// Frees every name and the map; afterwards Variable_NameMapExists is false.
// Safe to call any number of times (tests call it between cases).
void Variable_FreeTables();

// True once Variable_InitTables has created the name-to-id map (the game's
// variable names are loaded).
bool Variable_NameMapExists();

// Which code-entry layout the loaded data file uses. Newer (the default)
// resolves named ids through the named-variable list and the map; older
// through the older-layout list.
void Variable_SetNewerLayout(bool newer);
bool Variable_IsNewerLayout();

// ---- Global name list -----------------------------------------------------

// Appends a copy of a declared global variable's name; returns its slot.
int32_t Variable_AddGlobalName(const char* name);
// Number of names in the global name list.
int32_t Variable_GlobalNameCount();
// Name of global slot `slot`, or null outside the list.
const char* Variable_GetGlobalName(int32_t slot);

// ---- Named variables --------------------------------------------------------

// Resolves a name of the data file's variable chunk: the global name list
// first, then the map, then the built-in names; a new name is appended to the
// named-variable list and mapped. Returns the id (never negative unless the
// name is null).
int32_t Variable_FindOrAddName(const char* name);

// The id of a member or variable name at run time: the map, then the built-in
// names; a new name is added (Variable_AddName) and mapped.
int32_t Variable_SlotIdFromName(const char* name);

// Adds a copy of the name to the named-variable list at the first empty
// position below the count, else at the end (growing the list by its step);
// returns the position p (the variable's id is 100000 + p). Does not enter the
// name into the map; callers do that (Variable_MapName).
int32_t Variable_AddName(const char* name);

// Enters (or replaces) name -> id in the name-to-id map (the map keeps its own
// copy of the text).
void Variable_MapName(const char* name, int32_t id);

// The map's id for a name, or null. The pointer stays valid until the next
// change of the map.
const int32_t* Variable_FindByName(const char* name);
// Thin forms: the mapped id, or -1.
int32_t Variable_FindIdByName(const char* name);
// As Variable_FindIdByName, but built-in names are tried first (their row).
int32_t Variable_FindId(const char* name);

// The name of an id: a built-in's name (or VARIABLE_UNKNOWN_BUILTIN_NAME), a
// named variable's text, or VARIABLE_UNKNOWN_NAME. Never null except for a
// position inside the count whose entry was never filled.
const char* Variable_GetName(int32_t id);

// A count that moves on with every change of the tables that may give an
// id another name, or a name another id (tables set up or freed, the layout
// switched, a name added or mapped). While it stands still, what
// Variable_GetName and the lookups by name gave stays true, so a caller may
// keep it.
uint64_t Variable_NamesChangeCount();
// Moves the count on for a change made elsewhere (the built-in rows set up,
// added to or freed).
void Variable_NoteNamesChanged();

// The debugger's resolution of a variable reference in an expression it
// compiled: built-in names first; then, for kinds 0, 1, 2 and 4, the map.
// -1 when unresolved.
int32_t Variable_FindIdForKind(const char* name, int32_t kind);

// Named-variable list: number of positions used, and the text of one.
int32_t Variable_NamedCount();
const char* Variable_GetNamedName(int32_t position);

// ---- Map enumeration --------------------------------------------------------

// Number of entries in the name-to-id map.
int32_t Variable_NameMap_Count();
// The name and id of the n-th used entry (0-based, in slot order). False when
// there is no such entry.
bool Variable_NameMap_GetEntry(int32_t n, const char** name, int32_t* id);

// ---- Older layout -----------------------------------------------------------

// 100000 + position of the name in the older-layout list, or -1.
int32_t Variable_Old_Find(const char* name);
// Name of an id in the older-layout list, or VARIABLE_UNKNOWN_NAME.
const char* Variable_Old_GetName(int32_t id);
// Built-in names first; then the older-layout list; a new name is appended.
int32_t Variable_Old_FindOrAdd(const char* name);
