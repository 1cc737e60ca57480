// Registrar of the dialog, high-score, keyboard and mouse built-ins (46 rows,
// in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"show_message", 1, nullptr},
    {"show_question", 1, nullptr},
    {"show_message_async", 1, nullptr},
    {"show_question_async", 1, nullptr},
    {"show_error", 2, nullptr},
    {"show_info", 0, nullptr},
    {"load_info", 1, nullptr},
    {"highscore_clear", 0, nullptr},
    {"highscore_add", 2, nullptr},
    {"highscore_value", 1, nullptr},
    {"highscore_name", 1, nullptr},
    {"draw_highscore", 4, nullptr},
    {"get_integer", 2, nullptr},
    {"get_integer_async", 2, nullptr},
    {"get_string", 2, nullptr},
    {"get_string_async", 2, nullptr},
    {"get_login_async", 2, nullptr},
    {"get_open_filename", 2, nullptr},
    {"get_save_filename", 2, nullptr},
    {"get_open_filename_ext", 4, nullptr},
    {"get_save_filename_ext", 4, nullptr},
    {"keyboard_get_numlock", 0, nullptr},
    {"keyboard_set_numlock", 1, nullptr},
    {"keyboard_key_press", 1, nullptr},
    {"keyboard_key_release", 1, nullptr},
    {"keyboard_set_map", 2, nullptr},
    {"keyboard_get_map", 1, nullptr},
    {"keyboard_unset_map", 0, nullptr},
    {"keyboard_check", 1, nullptr},
    {"keyboard_check_pressed", 1, nullptr},
    {"keyboard_check_released", 1, nullptr},
    {"keyboard_check_direct", 1, nullptr},
    {"mouse_check_button", 1, nullptr},
    {"mouse_check_button_pressed", 1, nullptr},
    {"mouse_check_button_released", 1, nullptr},
    {"mouse_wheel_up", 0, nullptr},
    {"mouse_wheel_down", 0, nullptr},
    {"keyboard_virtual_show", 4, nullptr},
    {"keyboard_virtual_hide", 0, nullptr},
    {"keyboard_virtual_status", 0, nullptr},
    {"keyboard_virtual_height", 0, nullptr},
    {"keyboard_clear", 1, nullptr},
    {"mouse_clear", 1, nullptr},
    {"io_clear", 0, nullptr},
    {"device_mouse_dbclick_enable", 0, nullptr},
    {"browser_input_capture", 1, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 46);

void Interaction_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
