// Legacy joysticks 1 and 2: the first two joysticks of the controller
// backend, read as the multimedia joystick interface reads them (axes
// 0..65535 with the centre at 32767, a bit per button).
//
// The joystick events (input_events) query them through these functions;
// the presence word and the detection rule belong to that step.
#pragma once

#include <cstdint>

struct JoystickPosition {
  uint32_t x = 0;  // 0..65535
  uint32_t y = 0;
  uint32_t buttons = 0;  // bit n: button n + 1 held
};

// Joystick 0 or 1 of the platform (legacy joystick 1 or 2): true with its
// position when it answers (joyGetPosEx), false otherwise.
bool Joystick_Query(int32_t joystick, JoystickPosition* pos);
// True when the joystick answers at all (joyGetPos).
bool Joystick_IsAttached(int32_t joystick);
// The device-change hook of the window's message handling: the backend's
// joystick list is looked at again (the joystick step's detection then
// finds what answers).
void Joystick_UpdatePresence();
