// Registrar of the rollback built-ins (20 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"rollback_use_manual_start", 0, nullptr},
    {"rollback_use_late_join", 0, nullptr},
    {"rollback_chat", 2, nullptr},
    {"rollback_use_player_prefs", 1, nullptr},
    {"rollback_set_player_prefs", 1, nullptr},
    {"rollback_get_player_prefs", 1, nullptr},
    {"rollback_define_player", 1, nullptr},
    {"rollback_define_input", 1, nullptr},
    {"rollback_define_mock_input", 1, nullptr},
    {"rollback_define_input_frame_delay", 1, nullptr},
    {"rollback_define_extra_network_latency", 1, nullptr},
    {"rollback_create_game", 1, nullptr},
    {"rollback_join_game", 1, nullptr},
    {"rollback_start_game", 1, nullptr},
    {"rollback_leave_game", 1, nullptr},
    {"rollback_get_input", 1, nullptr},
    {"rollback_get_info", 1, nullptr},
    {"rollback_use_random_input", 1, nullptr},
    {"rollback_display_events", 1, nullptr},
    {"rollback_sync_on_frame", 1, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 20);

void Multiplayer_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
