// The world's side of the views and cameras (gfx/view_world.h): the running
// room's views, the instance a view follows and the camera scripts' instance.
#pragma once

#include <cstdint>

class CInstance;

// The instance a camera or a room view follows: for an object index (below
// 100000) the first instance of the object or of its descendants, else the
// instance with that id; only one neither deactivated nor destroyed. Null
// for none (and for a negative target).
CInstance* Camera_FindFollowTarget(int32_t target);

// Fills the views' world interface (start-up).
void World_InstallViews();
