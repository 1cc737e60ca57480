// Variable and function references at load: the VARI and FUNC chunks name
// every variable and function the bytecode uses together with the first of
// its occurrences; each occurrence's operand word holds the distance to the
// next one until it is patched. The readers resolve each name once and walk
// its chain, writing the id into every occurrence.
//
// Two generations of data files (the header's bytecode version, see
// game_header.h): version 15 and up use the new layouts, 14 and below the old
// ones (whose bytecode is also renumbered, see bytecode_upgrade.h).
//
//   VARI new: u32 globals, u32 instance variables (0 -> 2), u32 locals, then
//             20-byte records {name, -, -, occurrence count, first
//             instruction offset} while 20 bytes remain and name != 0.
//   VARI old: 12-byte records {name, occurrence count, first instruction}.
//   FUNC new: u32 count, count 12-byte records {name, occurrence count,
//             first operand-word offset}, then the local-name tables.
//   FUNC old: 12-byte records {name, occurrence count, first instruction}.
//
// Every record, string reference and chain step is checked against the block
// before it is used; a step is checked before anything is written through it,
// and a record's occurrence count cannot exceed what the block can hold. Bad
// data or an unresolvable name reports one line through GameLoad_Error
// ("Error on load\nUnable to find variable %s\n" and the function form for
// names) and gives false; the loader then fails the load (exit code 1).
#pragma once

#include <cstdint>

// The new-format VARI step of Code_Load (traces "VARI_Load()\n"): sizes the
// variable tables, sets CodeLoad_State()'s global_count, named_count (the
// instance-variable count) and locals_slot_count, and patches every chain.
// A chunk of 31 bytes or less only sizes the tables with (0, 0).
bool VARI_Load(uint32_t data_offset, uint32_t size);
// The old-format VARI reader: the three counts become 0, names resolve
// through the built-in names and the older-layout list. A chunk below 32
// bytes also sizes the tables with (0, 0), and its records are patched too.
bool VARI_LoadOld(uint32_t data_offset, uint32_t size);
// VARI_Load or VARI_LoadOld by the header's new-format flag.
bool VARI_LoadChunk(uint32_t data_offset, uint32_t size);

// The new-format FUNC step of LoadGameData: resolves each name with
// Function_FindIndex and patches its chain (an occurrence whose instruction
// has the immediate 0xFFF5 gets index | 0x06000000); then the local-name
// tables that fill the rest of the chunk are read (Code_LoadLocalNames).
bool FUNC_Load(uint32_t data_offset, uint32_t size);
// The old-format FUNC reader: names resolve as in the new format (exact
// script name, then extension packages in order, then the built-in table by
// exact name); the chain's distances are the whole operand words.
bool FUNC_LoadOld(uint32_t data_offset, uint32_t size);
// FUNC_Load or FUNC_LoadOld by the header's new-format flag.
bool FUNC_LoadChunk(uint32_t data_offset, uint32_t size);

// The dispatcher's GLOB reader: u32 count, count u32 code entry indices, the
// global-init code (handed to Script_SetGlobalInit).
bool GLOB_Load(uint32_t data_offset, uint32_t size);
