// stand-in: see input_state_stand_in.h.
#include "input/input_state_stand_in.h"

namespace {
InputState g_input_state;
}  // namespace

InputState& Input_State() { return g_input_state; }
// Assigns in place, so references from Input_State stay valid while values reset.
void Input_ResetState() { g_input_state = InputState{}; }
