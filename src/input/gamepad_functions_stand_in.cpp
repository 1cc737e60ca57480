// Registrar of the gamepad built-ins (29 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"gamepad_is_supported", 0, nullptr},
    {"gamepad_get_device_count", 0, nullptr},
    {"gamepad_is_connected", 1, nullptr},
    {"gamepad_get_description", 1, nullptr},
    {"gamepad_get_button_threshold", 1, nullptr},
    {"gamepad_set_button_threshold", 2, nullptr},
    {"gamepad_get_axis_deadzone", 1, nullptr},
    {"gamepad_set_axis_deadzone", 2, nullptr},
    {"gamepad_button_count", 1, nullptr},
    {"gamepad_button_check", 2, nullptr},
    {"gamepad_button_check_pressed", 2, nullptr},
    {"gamepad_button_check_released", 2, nullptr},
    {"gamepad_button_value", 2, nullptr},
    {"gamepad_axis_count", 1, nullptr},
    {"gamepad_axis_value", 2, nullptr},
    {"gamepad_hat_value", 2, nullptr},
    {"gamepad_hat_count", 1, nullptr},
    {"gamepad_remove_mapping", 1, nullptr},
    {"gamepad_test_mapping", 2, nullptr},
    {"gamepad_get_mapping", 1, nullptr},
    {"gamepad_get_guid", 1, nullptr},
    {"gamepad_set_vibration", 3, nullptr},
    {"gamepad_add_hardware_mapping_from_string", 1, nullptr},
    {"gamepad_add_hardware_mapping_from_file", 1, nullptr},
    {"gamepad_get_hardware_mappings", 0, nullptr},
    {"gamepad_set_color", 2, nullptr},
    {"gamepad_set_colour", 2, nullptr},
    {"gamepad_set_option", 3, nullptr},
    {"gamepad_get_option", 2, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 29);

void Gamepad_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
