// The desktop pointer read straight from the X server: a connection of its
// own (DISPLAY), opened on first use, and XQueryPointer on the root window.
// SDL's global mouse state on X11 is a copy it refreshes only when its own
// input extension events say the pointer moved, which pointer moves made
// outside its window do not always do; this asks the server every time.
#pragma once

#include <cstdint>

namespace pal {

// True with the pointer's position on the screen and its buttons (bit 0
// left, bit 1 middle, bit 2 right, as SDL numbers them; the core protocol's
// mask has no side buttons); false without an X server (then it is not
// asked again).
bool X11Pointer_Query(int32_t* x, int32_t* y, uint32_t* buttons);

}  // namespace pal
