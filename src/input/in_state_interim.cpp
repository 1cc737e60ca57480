// Interim definitions of the services of the controller, recording, virtual
// key and gesture modules that the keyboard and mouse state calls, until
// those modules are merged: no controllers, no recording, no virtual keys,
// no gestures.
#include "input/input_recording.h"
#include "input/virtual_keys.h"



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

