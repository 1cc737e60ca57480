// Registrar of the time-source built-ins (21 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"time_source_create", -1, nullptr},
    {"time_source_destroy", -1, nullptr},
    {"time_source_start", -1, nullptr},
    {"time_source_stop", -1, nullptr},
    {"time_source_pause", -1, nullptr},
    {"time_source_resume", -1, nullptr},
    {"time_source_reset", -1, nullptr},
    {"time_source_reconfigure", -1, nullptr},
    {"time_source_get_period", -1, nullptr},
    {"time_source_get_reps_completed", -1, nullptr},
    {"time_source_get_reps_remaining", -1, nullptr},
    {"time_source_get_units", -1, nullptr},
    {"time_source_get_time_remaining", -1, nullptr},
    {"time_source_get_state", -1, nullptr},
    {"time_source_get_parent", -1, nullptr},
    {"time_source_get_children", -1, nullptr},
    {"time_source_exists", -1, nullptr},
    {"time_seconds_to_bpm", -1, nullptr},
    {"time_bpm_to_seconds", -1, nullptr},
    {"call_later", -1, nullptr},
    {"call_cancel", -1, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 21);

void Time_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
