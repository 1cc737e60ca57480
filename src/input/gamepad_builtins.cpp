/*
 * Turns script calls into reads and changes of the pads in the slot table and of the mapping
 * database. A handler that takes arguments first writes its default result, then checks the
 * argument count, and only then reads the arguments, so an early return leaves the script a
 * defined answer. For device handlers the next step is finding the pad through DeviceArg, which
 * yields null for a bad device. Converting an argument can run script code that throws, which is
 * why several handlers test for that before they store anything. No state is kept here: it lives
 * in the pads, the database and the console.
 */
#include "input/gamepad_builtins.h"

#include "core/console.h"
#include "input/gamepad.h"
#include "input/gamepad_mapping.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"

namespace {

// False (after the count error) when fewer arguments came than are read.
bool HasArgs(int32_t argc, int32_t needed) {
  // Surplus arguments are accepted and ignored. Callers must return on false, since the arguments
  // they would read next are not there.
  if (argc >= needed) return true;
  Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
  return false;
}

// Whether reading the value as a number ran a struct's valueOf that threw to
// a handler outside: the built-in then stops.
bool NumberThrew(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT && Exception_HandlerFound(); }

// The pad of argument 0, or null for a device outside the slot table (or
// an empty slot), or when reading the device threw.
GamepadDevice* DeviceArg(const RValue* args, int32_t* slot = nullptr) {
  // Needs at least one argument, so HasArgs comes first. The slot number is handed out even when
  // the result is null; callers use it to translate constants and to name the device in console
  // messages.
  const int32_t device = ZZGetInt32(args, 0);
  if (slot != nullptr) *slot = device;
  return NumberThrew(&args[0]) ? nullptr : Gamepad_GetPad(device);
}

void SetNumber(RValue* result, double value) { RValue_SetReal(result, value); }

// The three button checks share everything but the test.
template <bool (GamepadDevice::*Test)(int32_t) const>
void ButtonCheck(RValue* result, int32_t argc, RValue* args) {
  // The answer is 0 until a test succeeds, so too few arguments, a bad device and a button that
  // fails the test all look the same to the script.
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 2)) return;
  XInput_WarnMissing();
  int32_t slot = -1;
  GamepadDevice* pad = DeviceArg(args, &slot);
  if (pad == nullptr) return;
  // The script's constant is translated for this slot before the test, because the GamepadDevice
  // reads expect button codes and not script constants. Test is a template argument, so each check
  // gets its own instance of this function.
  const int32_t code = Gamepad_MapConstant(slot, ZZGetInt32(args, 1));
  SetNumber(result, (pad->*Test)(code) ? 1.0 : 0.0);
}

// The option name of argument 1: its text when it is a string, else none.
const char* OptionName(const RValue* args) {
  // A name that is not a string is not converted to text; it becomes null, which the option
  // handlers print as (null) when the lookup fails.
  return RValue_GetKind(&args[1]) == VALUE_STRING ? ZZGetString(args, 1) : nullptr;
}

}  // namespace

void F_GamepadIsSupported(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  SetNumber(result, XInput_IsLoaded() ? 1.0 : 0.0);
}

void F_GamepadGetDeviceCount(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Gives the size the slot table reports, with no look at which pads are connected; a script asks
  // F_GamepadIsConnected for each device.
  SetNumber(result, Gamepad_GetCount());
}

void F_GamepadIsConnected(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 1)) return;
  // A device outside the table or an empty slot gives 0, just like a pad that is there but not
  // connected.
  if (GamepadDevice* pad = DeviceArg(args)) SetNumber(result, pad->connected ? 1.0 : 0.0);
}

void F_GamepadGetDescription(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The empty string also stands for a bad device, so a script cannot tell that from a pad without
  // a description.
  RValue_SetString(result, "");
  if (!HasArgs(argc, 1)) return;
  if (GamepadDevice* pad = DeviceArg(args)) RValue_SetString(result, pad->description);
}

void F_GamepadGetButtonThreshold(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 1)) return;
  if (GamepadDevice* pad = DeviceArg(args)) SetNumber(result, pad->button_threshold);
}

void F_GamepadSetButtonThreshold(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 2)) return;
  GamepadDevice* pad = DeviceArg(args);
  if (pad == nullptr) return;
  const float t = ZZGetFloat(args, 1);
  // Tested before the range, so a conversion that threw neither raises a second error nor changes
  // the threshold.
  if (NumberThrew(&args[1])) return;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. 0
  // and 1 are accepted; 1.5 raises the error and the old threshold stays.
  if (!(t >= 0.0f && t <= 1.0f)) return Error_Raise("Button threshold is outside the accepted range");
  // Written straight into the field, without moving the pad's serial or the global change count;
  // those follow values, counts, mapping, connection and vibration, not thresholds.
  pad->button_threshold = t;
}

void F_GamepadGetAxisDeadzone(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 1)) return;
  if (GamepadDevice* pad = DeviceArg(args)) SetNumber(result, pad->axis_deadzone);
}

void F_GamepadSetAxisDeadzone(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 2)) return;
  GamepadDevice* pad = DeviceArg(args);
  if (pad == nullptr) return;
  const float d = ZZGetFloat(args, 1);
  if (NumberThrew(&args[1])) return;
  // Takes the same closed range 0 to 1 as the button threshold, and refuses NaN the same way; a
  // refused value leaves the old dead zone in force.
  if (!(d >= 0.0f && d <= 1.0f)) return Error_Raise("Axis dead zone is outside the accepted range");
  pad->axis_deadzone = d;
}

void F_GamepadButtonCount(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 1)) return;
  // Goes through the member function and not the button_count field, so a pad that is not
  // connected reports 0 even while its arrays still have a size.
  if (GamepadDevice* pad = DeviceArg(args)) SetNumber(result, pad->ButtonCount());
}

void F_GamepadButtonCheck(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ButtonCheck<&GamepadDevice::ButtonDown>(result, argc, args);
}

void F_GamepadButtonCheckPressed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ButtonCheck<&GamepadDevice::ButtonPressed>(result, argc, args);
}

void F_GamepadButtonCheckReleased(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ButtonCheck<&GamepadDevice::ButtonReleased>(result, argc, args);
}

void F_GamepadButtonValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 2)) return;
  XInput_WarnMissing();
  int32_t slot = -1;
  GamepadDevice* pad = DeviceArg(args, &slot);
  if (pad == nullptr) return;
  // Unlike the three checks this passes on the value itself, so a trigger can give a fraction
  // between 0 and 1.
  SetNumber(result, pad->ButtonValue(Gamepad_MapConstant(slot, ZZGetInt32(args, 1))));
}

void F_GamepadAxisCount(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 1)) return;
  if (GamepadDevice* pad = DeviceArg(args)) SetNumber(result, pad->AxisCount());
}

void F_GamepadAxisValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 2)) return;
  XInput_WarnMissing();
  int32_t slot = -1;
  GamepadDevice* pad = DeviceArg(args, &slot);
  if (pad == nullptr) return;
  // Axis constants have their own translation. The resulting code may carry kGamepadCodeAxis, in
  // which case the axis is read from a button, or kGamepadCodeInverted, so one call serves real
  // and mapped axes alike.
  SetNumber(result, Gamepad_GetInputValue(pad, Gamepad_MapAxisConstant(slot, ZZGetInt32(args, 1))));
}

void F_GamepadHatValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 2)) return;
  XInput_WarnMissing();
  GamepadDevice* pad = DeviceArg(args);
  if (pad == nullptr) return;
  // The hat index is used as given, without a constant translation, so the slot is not needed. The
  // result is a sum of direction bits: 3 means up and right together.
  SetNumber(result, pad->HatValue(ZZGetInt32(args, 1)));
}

void F_GamepadHatCount(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 1)) return;
  if (GamepadDevice* pad = DeviceArg(args)) SetNumber(result, pad->HatCount());
}

void F_GamepadRemoveMapping(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!HasArgs(argc, 1)) return;
  // Frees the old mapping only if the pad owned it, as a test mapping; one bound from the database
  // is merely unbound and stays listed there.
  if (GamepadDevice* pad = DeviceArg(args)) pad->SetMapping(nullptr, false);
}

void F_GamepadTestMapping(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!HasArgs(argc, 2)) return;
  GamepadDevice* pad = DeviceArg(args);
  if (pad == nullptr) return;
  // The old mapping goes before the new text is parsed, so text that cannot be parsed leaves the
  // pad with no mapping and not with the earlier one.
  pad->SetMapping(nullptr, false);
  // The parsed mapping belongs to this pad alone and never enters the database; passing true makes
  // the pad free it when the mapping is replaced.
  pad->SetMapping(GamepadMapping_Parse(ZZGetString(args, 1)), true);
}

void F_GamepadGetMapping(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // This text is the default, so it also answers for an empty slot and for a device argument whose
  // conversion threw.
  RValue_SetString(result, "device index out of range");
  if (!HasArgs(argc, 1)) return;
  GamepadDevice* pad = DeviceArg(args);
  if (pad == nullptr) return;
  if (pad->mapping == nullptr) return RValue_SetString(result, "no mapping");
  RValue_SetString(result, GamepadMapping_ToString(pad->mapping).c_str());
}

void F_GamepadGetGuid(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetString(result, "device index out of range");
  if (!HasArgs(argc, 1)) return;
  GamepadDevice* pad = DeviceArg(args);
  if (pad == nullptr) return;
  // Pads of the gamepad users have no GUID text, so slots 0-3 answer "none"; it is the pool pads
  // that can carry one.
  RValue_SetString(result, pad->guid_text.empty() ? "none" : pad->guid_text.c_str());
}

void F_GamepadSetVibration(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 3)) return;
  XInput_WarnMissing();
  GamepadDevice* pad = DeviceArg(args);
  if (pad == nullptr) return;
  // The right level is read before the left one, an order scripts can observe when both arguments
  // run code. Each read is tested before the next step, so the motors change only when both
  // conversions succeed.
  const float right = ZZGetFloat(args, 2);
  if (NumberThrew(&args[2])) return;
  const float left = ZZGetFloat(args, 1);
  if (NumberThrew(&args[1])) return;
  // Levels beyond 0 to 1 raise no error here, unlike the thresholds; SetVibration clamps them, so
  // 1.5 acts as 1.
  pad->SetVibration(left, right);
}

void F_GamepadAddHardwareMappingFromString(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                                           RValue* args) {
  RValue_SetUndefined(result);
  if (!HasArgs(argc, 1)) return;
  const char* text = ZZGetString(args, 0);
  // A mapping that parses is handed to the database and not used here again. Failure is only
  // logged, and the script gets undefined in both cases.
  if (GamepadMapping* mapping = GamepadMapping_Parse(text)) {
    GamepadMapping_AddToDatabase(mapping);
  } else {
    // The text may be null, which must not reach %s.
    OutputConsole.Output("Unable to parse mapping string - %s\n", text != nullptr ? text : "");
  }
}

void F_GamepadAddHardwareMappingFromFile(RValue* result, CScriptObject*, CScriptObject*, int32_t argc,
                                         RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 1)) return;
  SetNumber(result, GamepadMapping_LoadFile(ZZGetString(args, 0)));
}

void F_GamepadGetHardwareMappings(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetString(result, GamepadMapping_ListDatabase().c_str());
}

void F_GamepadSetColor(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNumber(result, 0.0);
  if (!HasArgs(argc, 2)) return;
  XInput_WarnMissing();
  // Only the pad's existence matters. A bad device stops here, before the colour argument is
  // converted, so no valueOf of that argument runs.
  if (DeviceArg(args) == nullptr) return;
  (void)ZZGetInt32(args, 1);  // the pads of this platform have no light
}

void F_GamepadSetOption(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  if (!HasArgs(argc, 3)) return;
  XInput_WarnMissing();
  int32_t slot = -1;
  GamepadDevice* pad = DeviceArg(args, &slot);
  if (pad == nullptr) return;
  const char* name = OptionName(args);
  GamepadOption* option = pad->FindOption(name);
  // With no options being added on this platform, this is the usual way out: the result stays
  // false and the console names the option and the slot.
  if (option == nullptr) {
    OutputConsole.Output("Failed to set option '%s' for gamepad %d.\n", name != nullptr ? name : "(null)", slot);
    return;
  }
  pad->SetOption(option, args[2]);
  RValue_SetBool(result, true);
}

void F_GamepadGetOption(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!HasArgs(argc, 2)) return;
  XInput_WarnMissing();
  int32_t slot = -1;
  GamepadDevice* pad = DeviceArg(args, &slot);
  if (pad == nullptr) return;
  const char* name = OptionName(args);
  GamepadOption* option = pad->FindOption(name);
  // The result stays undefined for an unknown option; the console line is what tells this case
  // from an option whose stored value is undefined.
  if (option == nullptr) {
    OutputConsole.Output("Could not get option '%s' for gamepad %d.\n", name != nullptr ? name : "(null)", slot);
    return;
  }
  RValue_Copy(result, &option->value);
}
