// The gamepad built-ins: reading pads, their thresholds, motors and
// mappings. Every handler that takes a device reads it from argument 0 and
// does nothing more for a device outside the slot table; handlers that read
// a pad's values first warn (once) when there is no controller backend.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

#define GAMEPAD_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

GAMEPAD_BUILTIN(F_GamepadIsSupported);
GAMEPAD_BUILTIN(F_GamepadGetDeviceCount);
GAMEPAD_BUILTIN(F_GamepadIsConnected);
GAMEPAD_BUILTIN(F_GamepadGetDescription);
GAMEPAD_BUILTIN(F_GamepadGetButtonThreshold);
GAMEPAD_BUILTIN(F_GamepadSetButtonThreshold);
GAMEPAD_BUILTIN(F_GamepadGetAxisDeadzone);
GAMEPAD_BUILTIN(F_GamepadSetAxisDeadzone);
GAMEPAD_BUILTIN(F_GamepadButtonCount);
GAMEPAD_BUILTIN(F_GamepadButtonCheck);
GAMEPAD_BUILTIN(F_GamepadButtonCheckPressed);
GAMEPAD_BUILTIN(F_GamepadButtonCheckReleased);
GAMEPAD_BUILTIN(F_GamepadButtonValue);
GAMEPAD_BUILTIN(F_GamepadAxisCount);
GAMEPAD_BUILTIN(F_GamepadAxisValue);
GAMEPAD_BUILTIN(F_GamepadHatValue);
GAMEPAD_BUILTIN(F_GamepadHatCount);
GAMEPAD_BUILTIN(F_GamepadRemoveMapping);
GAMEPAD_BUILTIN(F_GamepadTestMapping);
GAMEPAD_BUILTIN(F_GamepadGetMapping);
GAMEPAD_BUILTIN(F_GamepadGetGuid);
GAMEPAD_BUILTIN(F_GamepadSetVibration);
GAMEPAD_BUILTIN(F_GamepadAddHardwareMappingFromString);
GAMEPAD_BUILTIN(F_GamepadAddHardwareMappingFromFile);
GAMEPAD_BUILTIN(F_GamepadGetHardwareMappings);
GAMEPAD_BUILTIN(F_GamepadSetColor);
GAMEPAD_BUILTIN(F_GamepadSetOption);
GAMEPAD_BUILTIN(F_GamepadGetOption);

#undef GAMEPAD_BUILTIN
