// Clearing the input state (after the error dialog, for one).
// stand-in: the input subsystem (keyboard, mouse, virtual keys, the keyboard
// string) is not built yet; IO_Clear only counts its calls.
#pragma once

#include <cstdint>

// Clears every keyboard and mouse state and the virtual-key states.
void IO_Clear();
// Number of IO_Clear calls since the last reset (tests).
uint32_t IO_ClearCount();
void IO_ResetClearCount();
