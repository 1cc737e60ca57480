// The particle rows of the physics built-ins (44 rows, after the world,
// fixture, body and joint rows of physics_functions.cpp).
//
// stand-in: the soft-body particle handlers are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build".
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"

namespace {

// Lists the particle built-ins as a constant table and hands it whole to the shared row registrar.
// Each row pairs a script name with a small integer, which is -1 in five rows, and a null pointer
// in the last field. The array order is the order in which the registrar receives the rows, so
// position matters as much as content: a row put in the middle moves all those after it by one
// place. A compile-time count guards the length, and the one function at the end is the way in for
// the rest of the program.
const BuiltinStandInRow kRows[] = {
    {"physics_particle_create", 8, nullptr},
    {"physics_particle_delete", 1, nullptr},
    {"physics_particle_delete_region_circle", 3, nullptr},
    {"physics_particle_delete_region_box", 4, nullptr},
    {"physics_particle_delete_region_poly", 1, nullptr},
    {"physics_particle_set_flags", 2, nullptr},
    {"physics_particle_set_category_flags", 2, nullptr},
    {"physics_particle_draw", 4, nullptr},
    {"physics_particle_draw_ext", 9, nullptr},
    {"physics_particle_count", 0, nullptr},
    {"physics_particle_get_data", 2, nullptr},
    {"physics_particle_get_data_particle", -1, nullptr},
    {"physics_particle_group_begin", 12, nullptr},
    {"physics_particle_group_circle", -1, nullptr},
    {"physics_particle_group_box", -1, nullptr},
    {"physics_particle_group_polygon", -1, nullptr},
    {"physics_particle_group_add_point", -1, nullptr},
    {"physics_particle_group_end", 0, nullptr},
    {"physics_particle_group_join", 2, nullptr},
    {"physics_particle_group_delete", 1, nullptr},
    {"physics_particle_group_count", 1, nullptr},
    {"physics_particle_group_get_data", 3, nullptr},
    {"physics_particle_group_get_mass", 1, nullptr},
    {"physics_particle_group_get_inertia", 1, nullptr},
    {"physics_particle_group_get_centre_x", 1, nullptr},
    {"physics_particle_group_get_centre_y", 1, nullptr},
    {"physics_particle_group_get_vel_x", 1, nullptr},
    {"physics_particle_group_get_vel_y", 1, nullptr},
    {"physics_particle_group_get_ang_vel", 1, nullptr},
    {"physics_particle_group_get_x", 1, nullptr},
    {"physics_particle_group_get_y", 1, nullptr},
    {"physics_particle_group_get_angle", 1, nullptr},
    {"physics_particle_set_group_flags", 2, nullptr},
    {"physics_particle_get_group_flags", 1, nullptr},
    {"physics_particle_get_max_count", 0, nullptr},
    {"physics_particle_get_radius", 0, nullptr},
    {"physics_particle_get_density", 0, nullptr},
    {"physics_particle_get_damping", 0, nullptr},
    {"physics_particle_get_gravity_scale", 0, nullptr},
    {"physics_particle_set_max_count", 1, nullptr},
    {"physics_particle_set_radius", 1, nullptr},
    {"physics_particle_set_density", 1, nullptr},
    {"physics_particle_set_damping", 1, nullptr},
    {"physics_particle_set_gravity_scale", 1, nullptr},
};

}  // namespace

// Adding or dropping a row stops the build until this number is changed too. It checks the count
// alone, so two swapped rows or a misspelt name still compile.
static_assert(std::size(kRows) == 44);

// The table has static storage, so pointers into it or to its names stay valid for the whole run.
void Physics_AddParticleRows() { BuiltinStandIn_AddRows(kRows); }
