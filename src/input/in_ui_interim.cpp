// Temporary definitions of services other input branches build (the input
// state's operations, the gesture registrar), the least the interaction
// built-ins need until those branches are merged.
#include <cstring>

#include "input/gestures.h"
#include "input/input_state.h"

namespace {

InputState& InterimState() {
  static InputState state;
  return state;
}

}  // namespace

InputState& IO_State() { return InterimState(); }

int32_t IO_GetWheelUp() { return InterimState().wheel_up[0]; }
int32_t IO_GetWheelDown() { return InterimState().wheel_down[0]; }

int32_t IO_GetKeyMap(int32_t key) { return key >= 0 && key < kKeyCount ? InterimState().key_map[key] : 0; }
void IO_SetKeyMap(int32_t key, int32_t code) {
  if (key >= 0 && key < kKeyCount) InterimState().key_map[key] = code;
}
void IO_ResetKeyMap() {
  for (int32_t k = 0; k < kKeyCount; ++k) InterimState().key_map[k] = k;
}

void IO_ClearKey(int32_t key) {
  if (key < 0 || key >= kKeyCount) return;
  InputState& s = InterimState();
  s.key_down[key] = s.key_pressed[key] = s.key_released[key] = 0;
}

void IO_ClearMouseButton(int32_t button) {
  if (button < 1 || button > kMouseButtonCount) return;
  InputState& s = InterimState();
  s.mouse_down[0][button - 1] = s.mouse_pressed[0][button - 1] = s.mouse_released[0][button - 1] = 0;
}

void Gesture_InitFunctions() {}
