// Interim definitions of the services of the controller, recording, virtual
// key and gesture modules that the keyboard and mouse state calls, until
// those modules are merged: no controllers, no recording, no virtual keys,
// no gestures.
#include "input/gamepad.h"
#include "input/gestures.h"
#include "input/input_recording.h"
#include "input/joystick.h"
#include "input/virtual_keys.h"

void Gesture_DispatchEvents();
void DInput_RefreshDevices();

void Gamepad_PollAll() {}
void Gamepad_Shutdown() {}
void Gamepad_Rescan() {}
void DInput_RefreshDevices() {}
bool Joystick_Query(int32_t, JoystickPosition*) { return false; }
bool Joystick_IsAttached(int32_t) { return false; }
void Joystick_UpdatePresence() {}

void VirtualKey_CreateAll() {}
void VirtualKey_FreeAll() {}
void VirtualKey_Update() {}

bool InputRecorder_IsRecording() { return false; }
bool InputRecorder_IsPlaying() { return false; }
void InputRecorder_RecordFrame() {}
void InputRecorder_PlayFrame() {}
void RawFrameLog_OpenFromCommandLine() {}
void RawFrameLog_Close() {}
bool RawFrameLog_IsPlayingBack() { return false; }
bool RawFrameLog_IsRecording() { return false; }
void RawFrameLog_PlayFrame() {}
void RawFrameLog_RecordFrame() {}

void Gesture_Step() {}
void Gesture_DispatchEvents() {}
