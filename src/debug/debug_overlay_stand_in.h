// The overlay's state is declared in debug/debug_overlay.h; this name is
// kept only until its last includer (src/asset/texture_builtins.cpp) names
// that header.
#pragma once

#include "debug/debug_overlay.h"
