// The live input state that the window's message handling writes: keys,
// the mouse, the wheel, the mouse devices and the touch slots.
//
// stand-in: the input subsystem (copying this state into what the scripts
// see once per frame, keyboard_set_map, gamepads, the debug overlay's text
// input) is not built yet. The state is plain fields; the mouse position,
// the last character and the keyboard string are mirrored into the
// script-visible InputState, and the window counts its device changes.
#pragma once

#include <cstdint>

constexpr int32_t kLiveKeyCount = 256;
constexpr int32_t kMouseDeviceCount = 10;
constexpr int32_t kTouchSlotCount = 128;
// Touch slot states; a state of 0 or above is a free slot.
constexpr int32_t kTouchJustPressed = static_cast<int32_t>(0x80000003u);
constexpr int32_t kTouchMoved = static_cast<int32_t>(0x80000002u);

struct TouchSlot {
  int32_t state = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t reserved = 0;
  int32_t pointer_id = -1;
};

struct MouseDevice {
  int32_t x = 0;
  int32_t y = 0;
  bool button_down = false;
};

struct IO_InputState {
  bool key_down[kLiveKeyCount] = {};
  bool key_pressed[kLiveKeyCount] = {};
  bool key_released[kLiveKeyCount] = {};
  int32_t current_key = 0;
  int32_t previous_key = 0;
  int32_t last_key = 0;
  int32_t last_char = 0;
  // keyboard_set_map: the key each key stands for (above 255: none).
  int32_t key_map[kLiveKeyCount] = {};
  int32_t mouse_x = 0;
  int32_t mouse_y = 0;
  bool wheel_up = false;
  bool wheel_down = false;
  // Mouse buttons 1 to 5 of device 0: down, pressed, released.
  bool button_down[6] = {};
  bool button_pressed[6] = {};
  bool button_released[6] = {};
  MouseDevice devices[kMouseDeviceCount];
  TouchSlot touch[kTouchSlotCount];
  // Device changes handed to the gamepad and joystick hooks.
  uint32_t joystick_updates = 0;
  uint32_t gamepad_rescans = 0;
  uint32_t dinput_refreshes = 0;
};

IO_InputState& IO_Live();
// Back to the start values (the key map the identity).
void IO_ResetLive();

void IO_ClearKeyboard();
void IO_ClearMouse();
void IO_KeyboardChar(uint32_t character);
void IO_MouseButtonDown(int32_t button, int32_t x, int32_t y);
void IO_MouseButtonUp(int32_t button, int32_t x, int32_t y);
void IO_SetMousePosition(int32_t x, int32_t y);
// The device-change hooks (input/joystick.h, gamepad.h, dinput_devices.h).
void Joystick_UpdatePresence();
void Gamepad_Rescan();
void DInput_RefreshDevices();
