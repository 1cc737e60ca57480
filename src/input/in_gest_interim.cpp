// Temporary definitions of what the gesture recognizers read of the input
// state and the display until those are on this branch: the live state as
// plain storage and the screen's pixels per inch as 96.
#include "input/input_state.h"

namespace {
constinit InputState g_interim_state;
}  // namespace

InputState& IO_State() { return g_interim_state; }

int32_t IO_MouseCheckDown(int32_t button, int32_t device) {
  if (button < 1 || button > kMouseButtonCount || device < 0 || device >= kMouseDeviceCount) return 0;
  return g_interim_state.mouse_down[device][button - 1];
}

float Display_GetDpiX() { return 96.0f; }
float Display_GetDpiY() { return 96.0f; }
