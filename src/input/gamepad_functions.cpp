// Registrar of the gamepad built-ins (29 rows, in registration order). After
// the rows it fills the mapping database and looks for the controller
// backend.
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "input/gamepad.h"
#include "input/gamepad_builtins.h"
#include "input/gamepad_mapping.h"

namespace {

// A row's place in this table is its place in the registration order, so a row inserted in the
// middle shifts all rows after it. The two spellings, color and colour, share one handler and must
// stay in step. The table is passed as a template argument, which is why it lives at namespace
// scope rather than inside the registrar.
constexpr BuiltinStandInRow kRows[] = {
    {"gamepad_is_supported", 0, F_GamepadIsSupported},
    {"gamepad_get_device_count", 0, F_GamepadGetDeviceCount},
    {"gamepad_is_connected", 1, F_GamepadIsConnected},
    {"gamepad_get_description", 1, F_GamepadGetDescription},
    {"gamepad_get_button_threshold", 1, F_GamepadGetButtonThreshold},
    {"gamepad_set_button_threshold", 2, F_GamepadSetButtonThreshold},
    {"gamepad_get_axis_deadzone", 1, F_GamepadGetAxisDeadzone},
    {"gamepad_set_axis_deadzone", 2, F_GamepadSetAxisDeadzone},
    {"gamepad_button_count", 1, F_GamepadButtonCount},
    {"gamepad_button_check", 2, F_GamepadButtonCheck},
    {"gamepad_button_check_pressed", 2, F_GamepadButtonCheckPressed},
    {"gamepad_button_check_released", 2, F_GamepadButtonCheckReleased},
    {"gamepad_button_value", 2, F_GamepadButtonValue},
    {"gamepad_axis_count", 1, F_GamepadAxisCount},
    {"gamepad_axis_value", 2, F_GamepadAxisValue},
    {"gamepad_hat_value", 2, F_GamepadHatValue},
    {"gamepad_hat_count", 1, F_GamepadHatCount},
    {"gamepad_remove_mapping", 1, F_GamepadRemoveMapping},
    {"gamepad_test_mapping", 2, F_GamepadTestMapping},
    {"gamepad_get_mapping", 1, F_GamepadGetMapping},
    {"gamepad_get_guid", 1, F_GamepadGetGuid},
    {"gamepad_set_vibration", 3, F_GamepadSetVibration},
    {"gamepad_add_hardware_mapping_from_string", 1, F_GamepadAddHardwareMappingFromString},
    {"gamepad_add_hardware_mapping_from_file", 1, F_GamepadAddHardwareMappingFromFile},
    {"gamepad_get_hardware_mappings", 0, F_GamepadGetHardwareMappings},
    {"gamepad_set_color", 2, F_GamepadSetColor},
    {"gamepad_set_colour", 2, F_GamepadSetColor},
    {"gamepad_set_option", 3, F_GamepadSetOption},
    {"gamepad_get_option", 2, F_GamepadGetOption},
};

}  // namespace

// Stops the build when a row is added or lost without the count being updated; it does not notice
// swapped rows or a wrong handler.
static_assert(std::size(kRows) == 29);

void Gamepad_InitFunctions() {
  BuiltinStandIn_AddRows<kRows>();
  // Appends to the mapping list without clearing it, so a second call with no
  // GamepadMapping_ResetDatabase in between lists the same mappings twice. The built-in text has
  // to be set by now, since it is read here.
  GamepadMapping_FillDatabase();
  XInput_Load();
}
