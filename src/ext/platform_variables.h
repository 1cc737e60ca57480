// The built-in variables of the platform services: the OS rows. (The two
// wallpaper rows' getters are in ext/wallpaper.h.)
//
// The OS rows are read-only: os_type 0 (this platform), os_device and
// os_browser -1 (no phone model, not a browser), os_version the running
// kernel's version as major x 65536 + minor (Platform_GetOSVersion, -1 when
// unknown), browser_width and browser_height the window's client size.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

// Appends the read-only rows os_type, os_device, os_version, os_browser,
// browser_width and browser_height to the built-in variable table (a full
// table shows "INTERNAL ERROR: Adding too many variables" and skips the row).
void Platform_InitVariables();
