// An instance's motion: the two recomputations that keep hspeed/vspeed and
// speed/direction consistent, and the bounding-box marking they trigger (the
// position setter and the mark's inline test are world/instance.h's, the
// collision lists themselves collision_maintenance.cpp's).
#include <cmath>

#include "world/instance.h"

namespace {

constexpr float kPi = 3.1415927f;

// A value within 1e-4 of its nearest integer (halves to even) becomes that
// integer, so that motion set from whole numbers stays whole.
float SnapToInteger(float value) {
  const float nearest = nearbyintf(value);
  return fabsf(value - nearest) < 1e-4f ? nearest : value;
}

void MarkDirty(CInstance* instance) {
  instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  instance->MarkBBoxDirty();
}

}  // namespace

void CInstance::ComputeHSpeedVSpeed() {
  const float a = direction * kPi / 180.0f;
  hspeed = SnapToInteger(cosf(a) * speed);
  vspeed = SnapToInteger(-(sinf(a) * speed));
  MarkDirty(this);
}

void CInstance::ComputeSpeedAndDirection() {
  const float h = hspeed;
  const float v = vspeed;
  float dir;
  if (h != 0.0f || std::isnan(h)) {
    // Degrees counter-clockwise with y pointing down.
    const float c = atan2f(v, h) * 180.0f / kPi;
    dir = c <= 0.0f ? -c : 360.0f - c;
  } else {
    dir = v > 0.0f ? 270.0f : (v < 0.0f ? 90.0f : 0.0f);
  }
  direction = fmodf(SnapToInteger(dir), 360.0f);
  speed = SnapToInteger(sqrtf(h * h + v * v));
  MarkDirty(this);
}
