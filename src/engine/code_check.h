// The load-time check of the game's code: corrupt code is refused when the
// file is loaded, never met in the middle of a game.
#pragma once

// Checks every code entry of the loaded block (after the bytecode has its
// current encoding): the entry header lies inside the file, a name reference
// names a text inside it, and every string pushed by a push.s instruction is
// an entry of the string table. The first fault is reported through
// GameLoad_Error and gives false.
bool Code_CheckEntries();
