// Motion planning without a grid: the linear planner steps straight at the
// goal and stops at the first obstacle; the potential-field planner turns
// towards the free direction nearest the goal, probing ahead, never turning
// more than the maximum rotation in one step. The path forms run the steps
// in advance into a path and put the instance back.
//
// Obstacles are (target, check all): target kMotionPlanAll means every
// solid instance, or every instance with check all; any other target is an
// object (with its descendants) or an instance.
//
// The potential-field settings are plain globals of the whole run (room
// changes and game restarts keep them); MotionPlan_ResetSettings restores
// the start values for a new engine cycle. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CPath;
class CScriptObject;

constexpr int32_t kMotionPlanAll = -3;

struct MotionPlanSettings {
  float max_rotation = 30.0f;  // degrees a step may turn at most
  float rotate_step = 10.0f;   // degrees between two tried directions
  float ahead = 3.0f;          // step sizes a direction is probed ahead
  bool on_spot = true;         // turn on the spot when nothing is free
};
const MotionPlanSettings& MotionPlan_Settings();
// Stores max(1, each number) and the flag.
void MotionPlan_SetSettings(float max_rotation, float rotate_step, float ahead, bool on_spot);
void MotionPlan_ResetSettings();

// Could self stand at (x, y) without meeting an obstacle? A target other
// than all with a self that is not an instance raises "current self is not
// an instance" and answers true.
bool MotionPlan_IsStepFree(CScriptObject* self, float x, float y, int32_t target, bool check_all);
// Degrees counter-clockwise with y growing downwards, in 32-bit floats: 0
// to the right, 270 straight down; 0 for the same point.
float MotionPlan_PointDirection(float x1, float y1, float x2, float y2);

// One step; true when the goal lay within it (a blocked last step still
// answers true and leaves self in place).
bool MotionPlan_LinearStep(CInstance* self, float xgoal, float ygoal, float step_size, int32_t target,
                           bool check_all);
// Moves self one step towards `direction` when that turns no more than the
// maximum rotation and both the probe ahead and the step are free.
bool MotionPlan_TryDirection(float direction, CInstance* self, float step_size, int32_t target,
                             bool check_all);
// One step; true when the goal lay within it.
bool MotionPlan_PotentialStep(CInstance* self, float xgoal, float ygoal, float step_size, int32_t target,
                              bool check_all);

// The path forms: record the positions the steps visit into `path` (kind
// straight, open) and put self back with its old position and direction.
// True when the goal was reached. A step size of 0 or less (or a factor
// below 1) answers false and leaves the path alone.
bool MotionPlan_LinearPath(CInstance* self, CPath* path, float xgoal, float ygoal, float step_size,
                           int32_t target, bool check_all);
bool MotionPlan_PotentialPath(CInstance* self, CPath* path, float xgoal, float ygoal, float step_size,
                              float factor, int32_t target, bool check_all);
