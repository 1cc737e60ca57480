// The linear and potential-field planners and their path forms.
#include "world/motion_plan.h"

#include <cmath>
#include <vector>

#include "value/error.h"
#include "world/instance.h"
#include "world/path.h"
#include "world/placement.h"

namespace {

constexpr float kPi = 3.1415927f;

// Read by the potential-field steps only; the linear planner doesn't depend on it.
MotionPlanSettings g_settings;

float Distance(const CInstance* self, float x, float y) {
  const float dx = x - self->x;
  const float dy = y - self->y;
  return std::sqrt(dx * dx + dy * dy);
}

bool StandsOn(const CInstance* self, float x, float y) { return self->x == x && self->y == y; }

// A position a path run can go on from: a step towards a goal at infinity or
// NaN lands on NaN, which never compares equal to the last position, so the
// run would neither stall nor arrive.
bool FinitePosition(const CInstance* self) { return std::isfinite(self->x) && std::isfinite(self->y); }

// The positions a path run visits, kept beside the path until the run ends
// so the path is computed once; the length grows exactly as the path's own
// polyline length would.
class Recording {
 public:
  // Points (0, 0), (3, 4), (3, 4) give length 5: a repeated position is stored but adds nothing,
  // which MotionPlan_PotentialPath relies on to notice a stall. The sum is rounded to a float at
  // each point.
  void Add(float x, float y) {
    if (!points_.empty()) {
      const double dx = static_cast<double>(x) - points_.back().x;
      const double dy = static_cast<double>(y) - points_.back().y;
      length_ = static_cast<float>(length_ + std::sqrt(dx * dx + dy * dy));
    }
    points_.push_back({x, y, 100.0f});
  }
  float Length() const { return length_; }
  void WriteTo(CPath* path) const {
    path->ReplacePoints(0, false, points_.data(), static_cast<int32_t>(points_.size()));
  }

 private:
  std::vector<PathControlPoint> points_;
  float length_ = 0.0f;
};

// Self's position and direction, restored when the run ends.
class PutBack {
 public:
  explicit PutBack(CInstance* self) : self_(self), x_(self->x), y_(self->y), direction_(self->direction) {}
  ~PutBack() {
    self_->SetPosition(x_, y_);
    self_->SetDirection(direction_);
  }
  PutBack(const PutBack&) = delete;
  PutBack& operator=(const PutBack&) = delete;

 private:
  CInstance* self_;
  float x_, y_, direction_;
};

// Brings a finite angle into 0 up to but not including 360: -30 becomes 330 and 725 becomes 5. An
// infinite angle would never leave the loops, so it is returned as it is.
float Normalised(float d, bool zero_is_full_turn) {
  if (!std::isfinite(d)) return d;
  if (zero_is_full_turn) {
    while (d <= 0.0f) d += 360.0f;
  } else {
    while (d < 0.0f) d += 360.0f;
  }
  while (d >= 360.0f) d -= 360.0f;
  return d;
}

}  // namespace

const MotionPlanSettings& MotionPlan_Settings() { return g_settings; }

void MotionPlan_SetSettings(float max_rotation, float rotate_step, float ahead, bool on_spot) {
  // At least 1 each, so a potential step always ends; NaN becomes 1 too.
  g_settings.max_rotation = max_rotation >= 1.0f ? max_rotation : 1.0f;
  g_settings.rotate_step = rotate_step >= 1.0f ? rotate_step : 1.0f;
  g_settings.ahead = ahead >= 1.0f ? ahead : 1.0f;
  g_settings.on_spot = on_spot;
}

void MotionPlan_ResetSettings() { g_settings = MotionPlanSettings{}; }

bool MotionPlan_IsStepFree(CScriptObject* self, float x, float y, int32_t target, bool check_all) {
  // Tested before the instance check, so this target raises no error here for a self that is not
  // an instance.
  if (target == kMotionPlanAll) return Command_IsFreeOrEmpty(self, x, y, check_all);
  if (self == nullptr || self->m_objectKind != OBJECT_KIND_INSTANCE) {
    Error_Raise("current self is not an instance");
    return true;
  }
  return Command_InstancePlace(self, x, y, target, nullptr) == nullptr;
}

float MotionPlan_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  // Vertical directions are answered exactly, without the rounding of atan2 and the conversion to
  // degrees.
  if (dx == 0.0f) {
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
  }
  const float a = std::atan2(dy, dx) * 180.0f / kPi;
  // The sign flips because y grows downwards: from (0, 0) to (10, 10) atan2 gives 45 and the
  // answer is 315; to (10, -10) it gives -45 and the answer is 45.
  return a <= 0.0f ? -a : 360.0f - a;
}

bool MotionPlan_LinearStep(CInstance* self, float xgoal, float ygoal, float step_size, int32_t target,
                           bool check_all) {
  if (StandsOn(self, xgoal, ygoal)) return true;
  const float d = Distance(self, xgoal, ygoal);
  // The last step lands on the goal itself instead of passing it. From (0, 0) to (10, 0) with step
  // 4, x goes 4, 8, then 10, as the remaining 2 is within the step.
  const bool arrives = step_size >= d;
  const float nx = arrives ? xgoal : self->x + (xgoal - self->x) * step_size / d;
  const float ny = arrives ? ygoal : self->y + (ygoal - self->y) * step_size / d;
  if (MotionPlan_IsStepFree(self, nx, ny, target, check_all)) {
    // The direction comes first, since it is computed from the position that SetPosition replaces.
    self->SetDirection(MotionPlan_PointDirection(self->x, self->y, nx, ny));
    self->SetPosition(nx, ny);
  }
  return arrives;
}

bool MotionPlan_TryDirection(float direction, CInstance* self, float step_size, int32_t target,
                             bool check_all) {
  const float tried = Normalised(direction, true);
  const float current = Normalised(self->direction, false);
  float diff = std::fabs(current - tried);
  // Takes the shorter way round: facing 350 and trying 10 differ by 340, which is a turn of 20.
  if (diff > 180.0f) diff = 360.0f - diff;
  if (diff > g_settings.max_rotation) return false;
  const float r = direction * kPi / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  const float ahead = step_size * g_settings.ahead;
  // Tests only the far point, not the stretch before it: with step 4 and ahead 3 that point is 12
  // away. The sine is subtracted because y grows downwards.
  if (!MotionPlan_IsStepFree(self, self->x + c * ahead, self->y - s * ahead, target, check_all)) return false;
  const float nx = self->x + c * step_size;
  const float ny = self->y - s * step_size;
  if (!MotionPlan_IsStepFree(self, nx, ny, target, check_all)) return false;
  self->SetDirection(direction);
  self->SetPosition(nx, ny);
  return true;
}

bool MotionPlan_PotentialStep(CInstance* self, float xgoal, float ygoal, float step_size, int32_t target,
                              bool check_all) {
  if (StandsOn(self, xgoal, ygoal)) return true;
  // Arrival skips MotionPlan_TryDirection, so neither the rotation limit nor the probe ahead
  // applies to the last step.
  if (step_size >= Distance(self, xgoal, ygoal)) {
    if (MotionPlan_IsStepFree(self, xgoal, ygoal, target, check_all)) {
      self->SetDirection(MotionPlan_PointDirection(self->x, self->y, xgoal, ygoal));
      self->SetPosition(xgoal, ygoal);
    }
    return true;
  }
  const float goal_direction = MotionPlan_PointDirection(self->x, self->y, xgoal, ygoal);
  // The settings are read afresh on every try.
  for (float a = 0.0f; a < 180.0f; a += g_settings.rotate_step) {
    // Directions fan out from the goal's, the lower angle first: with goal direction 90 and a
    // rotate step of 10, the tries run 90, 80, 100, 70, 110 and so on. The first that succeeds has
    // moved self, and false then means only that the goal is not reached yet.
    if (MotionPlan_TryDirection(goal_direction - a, self, step_size, target, check_all)) return false;
    if (MotionPlan_TryDirection(goal_direction + a, self, step_size, target, check_all)) return false;
  }
  // Turning in place shifts the range of directions the rotation limit allows, so the next step
  // may find a way that this one had to refuse.
  if (g_settings.on_spot) self->SetDirection(self->direction + g_settings.max_rotation);
  return false;
}

bool MotionPlan_LinearPath(CInstance* self, CPath* path, float xgoal, float ygoal, float step_size,
                           int32_t target, bool check_all) {
  // Written as a negation so that a NaN step size is refused too.
  if (!(step_size > 0.0f)) return false;
  Recording recording;
  bool reached = false;
  {
    // The inner block ends before the path is written, so self is already back in place on either
    // way out of the loop.
    PutBack put_back(self);
    for (;;) {
      // Recording at the head of the loop stores the start first and stores no second copy of the
      // last position when a step is blocked.
      recording.Add(self->x, self->y);
      const float x = self->x, y = self->y;
      if (MotionPlan_LinearStep(self, xgoal, ygoal, step_size, target, check_all)) {
        recording.Add(xgoal, ygoal);
        reached = true;
        break;
      }
      // A step that did not move self would meet the same obstacle again, so the run ends here.
      if (!FinitePosition(self) || (self->x == x && self->y == y)) break;
    }
  }
  // A run that stopped short still replaces the path's points with the part it covered.
  recording.WriteTo(path);
  return reached;
}

bool MotionPlan_PotentialPath(CInstance* self, CPath* path, float xgoal, float ygoal, float step_size,
                              float factor, int32_t target, bool check_all) {
  if (!(factor >= 1.0f) || !(step_size > 0.0f)) return false;
  // A goal (or a start) at infinity or NaN gives no length limit: the run
  // could only end by stalling, after as many steps as the floats allow.
  const float distance = Distance(self, xgoal, ygoal);
  if (!std::isfinite(distance)) return false;
  // With factor 2 and a goal 100 away, the run ends once the recorded length exceeds 200; the
  // point that crossed the limit stays in the path.
  const float max_length = factor * distance;
  Recording recording;
  bool reached = false;
  {
    PutBack put_back(self);
    recording.Add(self->x, self->y);
    float last = 0.0f;
    int32_t stalls = 0;
    for (;;) {
      if (MotionPlan_PotentialStep(self, xgoal, ygoal, step_size, target, check_all)) {
        recording.Add(xgoal, ygoal);
        reached = true;
        break;
      }
      if (!FinitePosition(self)) break;
      recording.Add(self->x, self->y);
      const float length = recording.Length();
      if (length > max_length) break;
      // An unchanged length means self stood still, perhaps turning on the spot, so up to 100 such
      // steps in a row are allowed for a direction to open; the 101st ends the run. Movement
      // restarts the count.
      if (length == last) {
        if (++stalls > 100) break;
      } else {
        stalls = 0;
      }
      last = length;
    }
  }
  recording.WriteTo(path);
  return reached;
}
