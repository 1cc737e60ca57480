// The end of the game's extensions, as the game end calls it.
//
// stand-in: extension files and their finalization functions are not read
// yet, so there is nothing to run and finalizing succeeds, unless a test has
// asked for a failure. The extension subsystem replaces this file.
#pragma once

#include <cstdint>

// Runs the finalization function of every extension file; false when one
// cannot be found, and the game end stops there.
bool Extension_Finalize();

// stand-in: what Extension_Finalize returns from now on (true at start) and
// how many times it ran.
void Extension_SetFinalizeResult(bool result);
int32_t Extension_FinalizeCount();
