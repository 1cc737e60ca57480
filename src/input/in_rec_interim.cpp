// Interim definitions of the input state's storage until the state's own
// implementation is on this branch: the live state and the game-side touch
// slot copy, nothing more.
#include "input/input_state.h"

namespace {
InputState g_interim_state;
TouchSlot g_interim_touch[kTouchSlotCount];
}  // namespace

InputState& IO_State() { return g_interim_state; }
TouchSlot* IO_GameTouchSlots() { return g_interim_touch; }
