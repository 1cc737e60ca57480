// The shared engine block's life cycle and the in-process restart.
//
// The block itself (its 56-byte layout and this process's view of it) is in
// engine_globals.h (SharedVeskerBlock_Get). This file creates it as an
// anonymous shared memory file (memfd) mapped into the process, hands it to
// relaunched engines by leaving the descriptor open across exec and naming
// it in "KESTRELON_VESKER_BLOCK_HANDLE" (upper-case hexadecimal), and maps
// an inherited one.
#pragma once

// Part of the early initialisation: inherits the block named in
// "KESTRELON_VESKER_BLOCK_HANDLE" (then the variable is removed from the
// environment and this process is not the block's owner) or creates one
// holding the defaults. When no block can be created, one of the
// "game_change() will be unavailable" lines is printed and the process-local
// block is used (game_change then relaunches without a block). An inherited
// block that cannot be mapped prints "Unable to map inherited
// SharedVeskerBlock (error %u)!" and ends the process with code 1
// (Run_EndProcess); false is returned when that returns (tests).
bool SharedVeskerBlock_Open();

// Unmaps the block, closes its descriptor and goes back to the process-local
// block with the defaults, owner, not available (tests; the central reset).
void SharedVeskerBlock_Close();

// After shutdown: when an "-exit" game was named, the command-line text
// becomes -game "<that path>" (a path of 4,096 bytes or more is refused:
// no restart), the "-exit" path is forgotten, the game name is emptied so it
// is worked out again, and true is returned: the caller sets its restart
// flag and goes back to the restart point. Otherwise nothing changes and
// the result is false.
bool Vesker_PrepareRestart();
