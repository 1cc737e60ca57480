// The load-time check of the game's code: corrupt code is refused when the
// file is loaded, never met in the middle of a game.
#pragma once

#include <cstdint>
#include <vector>

// Checks every code entry of the loaded block (after the bytecode has its
// current encoding): the entry header lies inside the file and a name
// reference names a text inside it. The first fault is reported through
// GameLoad_Error and gives false.
bool Code_CheckEntries();

// The code chunk (code_bytes long) has been read: when it is large, the
// threads that share its check are woken now, so that they are running
// when Code_CheckBytecode hands them the work.
void Code_ExpectCheck(uint32_t code_bytes);

// Checks every code entry's bytecode once the whole file is read (function
// and variable references written, the script table known): see
// vm/bytecode_check.h. The first fault is reported as "CODE: code entry
// NAME, offset N: ..." through GameLoad_Error and gives false.
bool Code_CheckBytecode();

// The bytecode of each code entry of the loaded block, in order, up to the
// first entry that does not lie inside the file (for the tools that hold
// the check's ways against each other).
struct CodeEntryBytes {
  const uint8_t* code = nullptr;  // null: the bytecode does not lie inside the file
  uint32_t length = 0;
  uint32_t offset = 0;  // the entry offset into it
};
std::vector<CodeEntryBytes> Code_EntryBytes();
