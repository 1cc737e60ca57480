// The game's translated texts (the LANG chunk): entry names and, per
// language, a name, a region and one text per entry. The table's texts point
// into the loaded data block (nothing is copied).
#pragma once

#include <cstdint>

// Reads the LANG chunk whose data starts at file offset `data_offset` and is
// `size` bytes long: {u32 unused, u32 L, u32 E, E entry-name refs, L records
// of (name ref, region ref, E text refs)}. Builds the table and makes language
// 0 current; L or E of 0 (or below) gives an empty table and no current
// language. False (after GameLoad_Error) when the chunk or a reference is
// corrupt; the table is then empty.
bool LANG_Load(uint32_t data_offset, uint32_t size);

// Makes the best-matching language current (see languages.cpp); nothing
// happens when either text is null or no language is loaded.
void Language_Select(const char* name, const char* region);
// New copies (MemoryManager_StrDup; the caller frees) of the current
// language's name and region; both null when there is no current language.
// Nothing happens when either out pointer is null.
void Language_GetCurrent(char** name, char** region);

// Inspection (tests, the loader's report).
int32_t Language_Count();
int32_t Language_EntryCount();
int32_t Language_CurrentIndex();  // -1: none
const char* Language_Name(int32_t language);    // null outside the table
const char* Language_Region(int32_t language);  // null outside the table
const char* Language_EntryName(int32_t entry);  // null outside the table
const char* Language_Text(int32_t language, int32_t entry);  // null outside

// Forgets the table (current language -1).
void Languages_Reset();
