// Registrar of the camera and view built-ins (48 rows, in registration order).
//
// stand-in: the handlers of this family are not built yet; every row is
// registered at its fixed index with a handler that raises
// "<name>: not available in this build", except the few named below.
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"camera_create", 0, nullptr},
    {"camera_create_view", 4, nullptr},
    {"camera_destroy", 1, nullptr},
    {"camera_apply", 1, nullptr},
    {"camera_copy_transforms", 2, nullptr},
    {"camera_get_active", 0, nullptr},
    {"camera_get_default", 0, nullptr},
    {"camera_set_default", 1, nullptr},
    {"camera_set_view_mat", 2, nullptr},
    {"camera_set_proj_mat", 2, nullptr},
    {"camera_set_update_script", 2, nullptr},
    {"camera_set_begin_script", 2, nullptr},
    {"camera_set_end_script", 2, nullptr},
    {"camera_set_view_pos", 3, nullptr},
    {"camera_set_view_size", 3, nullptr},
    {"camera_set_view_speed", 3, nullptr},
    {"camera_set_view_border", 3, nullptr},
    {"camera_set_view_angle", 2, nullptr},
    {"camera_set_view_target", 2, nullptr},
    {"camera_get_view_mat", 1, nullptr},
    {"camera_get_proj_mat", 1, nullptr},
    {"camera_get_update_script", 1, nullptr},
    {"camera_get_begin_script", 1, nullptr},
    {"camera_get_end_script", 1, nullptr},
    {"camera_get_view_x", 1, nullptr},
    {"camera_get_view_y", 1, nullptr},
    {"camera_get_view_width", 1, nullptr},
    {"camera_get_view_height", 1, nullptr},
    {"camera_get_view_speed_x", 1, nullptr},
    {"camera_get_view_speed_y", 1, nullptr},
    {"camera_get_view_border_x", 1, nullptr},
    {"camera_get_view_border_y", 1, nullptr},
    {"camera_get_view_angle", 1, nullptr},
    {"camera_get_view_target", 1, nullptr},
    {"view_get_visible", 1, nullptr},
    {"view_get_xport", 1, nullptr},
    {"view_get_yport", 1, nullptr},
    {"view_get_wport", 1, nullptr},
    {"view_get_hport", 1, nullptr},
    {"view_get_surface_id", 1, nullptr},
    {"view_get_camera", 1, nullptr},
    {"view_set_visible", 2, nullptr},
    {"view_set_xport", 2, nullptr},
    {"view_set_yport", 2, nullptr},
    {"view_set_wport", 2, nullptr},
    {"view_set_hport", 2, nullptr},
    {"view_set_surface_id", 2, nullptr},
    {"view_set_camera", 2, nullptr},
};

}  // namespace

static_assert(std::size(kRows) == 48);

void Camera_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
