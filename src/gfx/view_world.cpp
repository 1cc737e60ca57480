/*
 * Holds one table of callbacks, copied in by View_SetWorld, and forwards each query to it. A
 * callback left null gives an empty room, false, a null instance or a skipped release.
 */
#include "gfx/view_world.h"

namespace {
ViewWorld g_world;
}  // namespace

void View_SetWorld(const ViewWorld& world) { g_world = world; }

ViewRoom View_RunningRoom() { return g_world.running_room != nullptr ? g_world.running_room() : ViewRoom{}; }

bool View_FollowTarget(int32_t target, float* x, float* y) {
  return g_world.follow_target != nullptr && g_world.follow_target(target, x, y);
}

CScriptObject* View_NewScriptInstance() {
  return g_world.new_script_instance != nullptr ? g_world.new_script_instance() : nullptr;
}

void View_ReleaseScriptInstance(CScriptObject* instance) {
  if (instance != nullptr && g_world.release_script_instance != nullptr) g_world.release_script_instance(instance);
}
