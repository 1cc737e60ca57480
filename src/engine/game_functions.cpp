// Registrar of the instance, motion, collision, room and game built-ins (99
// rows, in registration order).
#include <iterator>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "engine/saved_game.h"
#include "world/collision_query_builtins.h"
#include "world/game_change_builtin.h"
#include "world/geometry_builtins.h"
#include "world/instance_builtins.h"
#include "world/instance_query_builtins.h"
#include "world/motion_builtins.h"
#include "world/movement_builtins.h"
#include "world/placement_builtins.h"
#include "world/room_game_builtins.h"
#include "world/sleep_builtins.h"

namespace {

// Each row pairs the name scripts call with an argument count and the function that does the work:
// collision_point takes 5 arguments, path_end takes 0. The count is -1 for instance_destroy and
// game_end, which can be called with differing numbers of arguments. Rows are in registration
// order, so one inserted in the middle shifts the position of all that follow; do not sort or
// regroup them. A name paired with the wrong F_ function still compiles as long as the signature
// fits, so check both ends of a row when editing it.
constexpr BuiltinStandInRow kRows[] = {
    {"move_random", 2, F_MoveRandom},
    {"place_free", 2, F_PlaceFree},
    {"place_empty", 2, F_PlaceEmpty},
    {"place_meeting", 3, F_PlaceMeeting},
    {"place_snapped", 2, F_PlaceSnapped},
    {"move_snap", 2, F_MoveSnap},
    {"move_towards_point", 3, F_MoveTowardsPoint},
    {"move_contact_solid", 2, F_MoveContactSolid},
    {"move_contact_all", 2, F_MoveContactAll},
    {"move_outside_solid", 2, F_MoveOutsideSolid},
    {"move_outside_all", 2, F_MoveOutsideAll},
    {"move_and_collide", 5, F_MoveAndCollide},
    {"move_bounce_solid", 1, F_MoveBounceSolid},
    {"move_bounce_all", 1, F_MoveBounceAll},
    {"move_wrap", 3, F_MoveWrap},
    {"motion_set", 2, F_MotionSet},
    {"motion_add", 2, F_MotionAdd},
    {"distance_to_point", 2, F_DistanceToPoint},
    {"distance_to_object", 1, F_DistanceToObject},
    {"path_start", 4, F_PathStart},
    {"path_end", 0, F_PathEnd},
    {"mp_linear_step", 4, F_MpLinearStep},
    {"mp_linear_path", 5, F_MpLinearPath},
    {"mp_linear_step_object", 4, F_MpLinearStepObject},
    {"mp_linear_path_object", 5, F_MpLinearPathObject},
    {"mp_potential_settings", 4, F_MpPotentialSettings},
    {"mp_potential_step", 4, F_MpPotentialStep},
    {"mp_potential_path", 6, F_MpPotentialPath},
    {"mp_potential_step_object", 4, F_MpPotentialStepObject},
    {"mp_potential_path_object", 6, F_MpPotentialPathObject},
    {"mp_grid_create", 6, F_MpGridCreate},
    {"mp_grid_destroy", 1, F_MpGridDestroy},
    {"mp_grid_clear_all", 1, F_MpGridClearAll},
    {"mp_grid_clear_cell", 3, F_MpGridClearCell},
    {"mp_grid_clear_rectangle", 5, F_MpGridClearRectangle},
    {"mp_grid_add_cell", 3, F_MpGridAddCell},
    {"mp_grid_get_cell", 3, F_MpGridGetCell},
    {"mp_grid_add_rectangle", 5, F_MpGridAddRectangle},
    {"mp_grid_add_instances", 3, F_MpGridAddInstances},
    {"mp_grid_path", 7, F_MpGridPath},
    {"mp_grid_draw", 1, F_MpGridDraw},
    {"mp_grid_to_ds_grid", 1, F_MpGridToDsGrid},
    {"collision_point", 5, F_CollisionPoint},
    {"collision_point_list", 7, F_CollisionPointList},
    {"collision_rectangle", 7, F_CollisionRectangle},
    {"collision_rectangle_list", 9, F_CollisionRectangleList},
    {"collision_circle", 6, F_CollisionCircle},
    {"collision_circle_list", 8, F_CollisionCircleList},
    {"collision_ellipse", 7, F_CollisionEllipse},
    {"collision_ellipse_list", 9, F_CollisionEllipseList},
    {"collision_line", 7, F_CollisionLine},
    {"collision_line_list", 9, F_CollisionLineList},
    {"instance_find", 2, F_InstanceFind},
    {"instance_exists", 1, F_InstanceExists},
    {"instance_number", 1, F_InstanceNumber},
    {"instance_position", 3, F_InstancePosition},
    {"instance_position_list", 4, F_InstancePositionList},
    {"instance_nearest", 3, F_InstanceNearest},
    {"instance_furthest", 3, F_InstanceFurthest},
    {"instance_place", 3, F_InstancePlace},
    {"instance_place_list", 5, F_InstancePlaceList},
    {"instance_create_depth", 4, F_InstanceCreateDepth},
    {"instance_create_layer", 4, F_InstanceCreateLayer},
    {"instance_copy", 1, F_InstanceCopy},
    {"instance_change", 2, F_InstanceChange},
    {"instance_destroy", -1, F_InstanceDestroy},
    {"position_empty", 2, F_PositionEmpty},
    {"position_meeting", 3, F_PositionMeeting},
    {"position_destroy", 2, F_PositionDestroy},
    {"position_change", 4, F_PositionChange},
    {"instance_id_get", 1, F_InstanceIdGet},
    {"instance_deactivate_all", 1, F_InstanceDeactivateAll},
    {"instance_deactivate_object", 1, F_InstanceDeactivateObject},
    {"instance_deactivate_region", 6, F_InstanceDeactivateRegion},
    {"instance_activate_all", 0, F_InstanceActivateAll},
    {"instance_activate_object", 1, F_InstanceActivateObject},
    {"instance_activate_region", 5, F_InstanceActivateRegion},
    {"room_goto", 1, F_RoomGoto},
    {"room_goto_previous", 0, F_RoomGotoPrevious},
    {"room_goto_next", 0, F_RoomGotoNext},
    {"room_previous", 1, F_RoomPrevious},
    {"room_next", 1, F_RoomNext},
    {"room_restart", 0, F_RoomRestart},
    {"game_end", -1, F_GameEnd},
    {"game_restart", 0, F_GameRestart},
    {"game_load", 1, F_GameLoad},
    {"game_save", 1, F_GameSave},
    {"game_save_buffer", 1, F_GameSaveBuffer},
    {"game_load_buffer", 1, F_GameLoadBuffer},
    {"game_change", 2, F_GameChange},
    {"sleep", 1, F_Sleep},
    {"scheduler_resolution_set", 1, F_SchedulerResolutionSet},
    {"scheduler_resolution_get", 0, F_SchedulerResolutionGet},
    {"point_in_rectangle", 6, F_PointInRectangle},
    {"point_in_triangle", 8, F_PointInTriangle},
    {"point_in_circle", 5, F_PointInCircle},
    {"rectangle_in_rectangle", 8, F_RectangleInRectangle},
    {"rectangle_in_triangle", 10, F_RectangleInTriangle},
    {"rectangle_in_circle", 7, F_RectangleInCircle},
};

}  // namespace

// The array takes its length from its initialiser, so a row dropped or added by accident would
// otherwise go unnoticed. With this check the build stops until the number is changed too: one
// more row makes 100 and fails against 99. Only the count is tested; two swapped rows, a repeated
// name or a wrong argument count still pass.
static_assert(std::size(kRows) == 99);

// The table goes in as a template argument, not as a pointer and a length, so the helper is
// instantiated for this very array and its type carries the row count. That works because kRows is
// a constant with static storage; an ordinary local array could not be used here. The function
// stands outside the unnamed namespace so that other files can call it, while the table itself
// stays private to this one. It returns nothing, so a caller gets no result to test.
void Game_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }
