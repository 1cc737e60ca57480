// The keyboard, mouse and joystick events of a frame: the update phase's
// keyboard step, joystick step and mouse step turn the live input state
// (input_state.h) into keyboard (5), key press (9), key release (10) and
// mouse (6) events.
//
// Every dispatch pass takes the engine's event pass stamp and skips
// instances made after it, so instances created by a pass's events never
// receive that pass's event; each object's instance list is walked from
// head to tail with the successor read before the event runs.
#pragma once

#include <cstdint>

// Mouse event subtypes.
enum MouseEventSubtype : int32_t {
  kMouseLeftButton = 0,
  kMouseRightButton = 1,
  kMouseMiddleButton = 2,
  kMouseNoButton = 3,
  kMouseLeftPressed = 4,
  kMouseLeftReleased = 7,
  kMouseEnter = 10,
  kMouseLeave = 11,
  kMouseAnyPressed = 12,   // globally, once for each button pressed
  kMouseAnyReleased = 13,  // globally, once for each button released
  kJoystick1Left = 16,     // 16-19 left, right, up, down
  kJoystick1Button1 = 21,  // 21-28
  kJoystick2Left = 31,     // 31-34
  kJoystick2Button1 = 36,  // 36-43
  kMouseGlobalLeftButton = 50,
  kMouseGlobalLeftPressed = 53,
  kMouseGlobalLeftReleased = 56,
  kMouseWheelUp = 60,
  kMouseWheelDown = 61,
};

// Keyboard, key press and key release subtypes besides the key codes.
constexpr int32_t kKeySubtypeNone = 0;
constexpr int32_t kKeySubtypeAny = 1;

// One dispatch pass of (5 / 9 / 10 / 6 / 6, subtype) to every eligible
// instance of the objects that have it.
void IO_DispatchKeyboardEvent(int32_t subtype);
void IO_DispatchKeyPressEvent(int32_t subtype);
void IO_DispatchKeyReleaseEvent(int32_t subtype);
void IO_DispatchMouseEvent(int32_t subtype);
void IO_DispatchJoystickEvent(int32_t subtype);
// A mouse pass limited to instances that contain the mouse room position
// (precise point test).
void IO_DispatchMouseEventAtPointer(int32_t subtype);
// The enter/leave test, then the enter and the leave passes.
void IO_UpdateMouseEnterLeave();

// The three steps of the update phase, in this order.
void IO_HandleKeyboardEvents();
void Joystick_HandleEvents();
void IO_HandleMouseEvents();

// Legacy joystick detection; also run on every device-change message.
void Joystick_Detect();

// The mouse room position the mouse step computed this frame.
void IO_MouseRoomPosition(int32_t* x, int32_t* y);
// The joystick presence word: bit 0 joystick 1 answers, bit 1 joystick 2,
// bit 16 detection requested.
int32_t Joystick_PresenceWord();

// Where the joystick step reads the legacy joysticks: Joystick_Query and
// Joystick_IsAttached unless another source is installed (tests).
struct JoystickPosition;
struct JoystickSource {
  bool (*query)(int32_t joystick, JoystickPosition* pos) = nullptr;
  bool (*attached)(int32_t joystick) = nullptr;
};
// Null: back to the controller module's joysticks.
void Joystick_SetSource(const JoystickSource* source);

// Back to the start of a run: detection requested, the joystick-used
// decision not taken (IO_Init).
void InputEvents_Reset();
