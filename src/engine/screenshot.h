// The engine's screenshot command: what the current render target holds,
// the window's size from the top-left corner, as an RGBA PNG in the save
// area.
#pragma once

#include <cstdint>

// Errors (an empty name, a render target whose format a PNG cannot take)
// are runtime errors of the running script; no file is written then. A
// read-back that yields nothing ends the command silently.
void Command_ScreenShot(const char* file_name);

