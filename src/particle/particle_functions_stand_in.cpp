// Registrar of the particle and effect built-ins (78 rows, in registration
// order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"

namespace {

// Each row gives a script name, its argument count and a handler. The counts follow the parameters
// a script passes: part_type_color1, color2 and color3 carry 2, 3 and 4, one for the type plus one
// to three colours. The two part_system_create rows carry -1 instead of a count. A row's place in
// the table decides its index, so a row put in the middle shifts those after it; part_type_destroy
// sits at offset 1 only because part_type_create precedes it. Names with both spellings, color and
// colour, need two rows with equal counts.
const BuiltinStandInRow kRows[] = {
    {"part_type_create", 0, nullptr},
    {"part_type_destroy", 1, nullptr},
    {"part_type_exists", 1, nullptr},
    {"part_type_clear", 1, nullptr},
    {"part_type_shape", 2, nullptr},
    {"part_type_sprite", 5, nullptr},
    {"part_type_subimage", 2, nullptr},
    {"part_type_size", 5, nullptr},
    {"part_type_size_x", 5, nullptr},
    {"part_type_size_y", 5, nullptr},
    {"part_type_scale", 3, nullptr},
    {"part_type_life", 3, nullptr},
    {"part_type_step", 3, nullptr},
    {"part_type_death", 3, nullptr},
    {"part_type_speed", 5, nullptr},
    {"part_type_direction", 5, nullptr},
    {"part_type_orientation", 6, nullptr},
    {"part_type_gravity", 3, nullptr},
    {"part_type_color_mix", 3, nullptr},
    {"part_type_color_rgb", 7, nullptr},
    {"part_type_color_hsv", 7, nullptr},
    {"part_type_color1", 2, nullptr},
    {"part_type_color2", 3, nullptr},
    {"part_type_color3", 4, nullptr},
    {"part_type_colour_mix", 3, nullptr},
    {"part_type_colour_rgb", 7, nullptr},
    {"part_type_colour_hsv", 7, nullptr},
    {"part_type_colour1", 2, nullptr},
    {"part_type_colour2", 3, nullptr},
    {"part_type_colour3", 4, nullptr},
    {"part_type_alpha1", 2, nullptr},
    {"part_type_alpha2", 3, nullptr},
    {"part_type_alpha3", 4, nullptr},
    {"part_type_blend", 2, nullptr},
    {"particle_get_info", 1, nullptr},
    {"particle_exists", 1, nullptr},
    {"part_system_create", -1, nullptr},
    {"part_system_destroy", 1, nullptr},
    {"part_system_exists", 1, nullptr},
    {"part_system_clear", 1, nullptr},
    {"part_system_draw_order", 2, nullptr},
    {"part_system_depth", 2, nullptr},
    {"part_system_color", 3, nullptr},
    {"part_system_colour", 3, nullptr},
    {"part_system_position", 3, nullptr},
    {"part_system_angle", 2, nullptr},
    {"part_system_automatic_update", 2, nullptr},
    {"part_system_automatic_draw", 2, nullptr},
    {"part_system_update", 1, nullptr},
    {"part_system_drawit", 1, nullptr},
    {"part_system_create_layer", -1, nullptr},
    {"part_system_get_layer", 1, nullptr},
    {"part_system_layer", 2, nullptr},
    {"part_system_global_space", 2, nullptr},
    {"part_system_get_info", 1, nullptr},
    {"part_particles_create", 5, nullptr},
    {"part_particles_create_color", 6, nullptr},
    {"part_particles_create_colour", 6, nullptr},
    {"part_particles_burst", 4, nullptr},
    {"part_particles_clear", 1, nullptr},
    {"part_particles_count", 1, nullptr},
    {"part_emitter_create", 1, nullptr},
    {"part_emitter_destroy", 2, nullptr},
    {"part_emitter_destroy_all", 1, nullptr},
    {"part_emitter_enable", 3, nullptr},
    {"part_emitter_exists", 2, nullptr},
    {"part_emitter_clear", 2, nullptr},
    {"part_emitter_region", 8, nullptr},
    {"part_emitter_burst", 4, nullptr},
    {"part_emitter_stream", 4, nullptr},
    {"part_emitter_delay", 5, nullptr},
    {"part_emitter_interval", 5, nullptr},
    {"part_emitter_relative", 3, nullptr},
    {"effect_create_below", 5, nullptr},
    {"effect_create_above", 5, nullptr},
    {"effect_create_layer", 6, nullptr},
    {"effect_create_depth", 6, nullptr},
    {"effect_clear", 0, nullptr},
};

}  // namespace

// Counted at compile time, so a row added or dropped by accident stops the build instead of
// shifting the later indices unnoticed. It checks the number alone: two swapped rows, a misspelt
// name or a wrong argument count still pass. Change the 78 together with the table.
static_assert(std::size(kRows) == 78);

// The table has internal linkage, so other source files can reach these rows only through this
// function. The array has static storage, which keeps the rows and their name strings valid after
// the call returns. Nothing here guards against a second call, which would hand over the same rows
// again.
void Particle_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
