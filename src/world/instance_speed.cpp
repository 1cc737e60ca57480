// An instance's speed setters: direction, speed and the two components, an
// added motion, and one frame of friction and gravity. Each keeps the pairs
// (direction, speed) and (hspeed, vspeed) consistent through the
// recomputations in instance_motion.cpp.
#include <cmath>

#include "world/instance.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void CInstance::SetDirection(float d) {
  float wrapped = fmodf(d, 360.0f);
  if (wrapped < 0.0f) wrapped += 360.0f;
  direction = wrapped;
  ComputeHSpeedVSpeed();
}

void CInstance::SetSpeed(float s) {
  if (s == speed) return;
  speed = s;
  ComputeHSpeedVSpeed();
}

void CInstance::SetHSpeed(float h) {
  if (h == hspeed) return;
  hspeed = h;
  ComputeSpeedAndDirection();
}

void CInstance::SetVSpeed(float v) {
  if (v == vspeed) return;
  vspeed = v;
  ComputeSpeedAndDirection();
}

void CInstance::AddMotion(float dir, float amount) {
  const double radians = static_cast<double>(dir) * kPi / 180.0;
  hspeed += static_cast<float>(std::cos(radians) * amount);
  vspeed -= static_cast<float>(std::sin(radians) * amount);
  ComputeSpeedAndDirection();
}

void CInstance::ApplyFrictionAndGravity() {
  if (friction != 0.0f) {
    const float now = speed;
    const float next = now > 0.0f ? now - friction : now + friction;
    if ((now > 0.0f && next < 0.0f) || (now < 0.0f && next > 0.0f)) {
      speed = 0.0f;
      ComputeHSpeedVSpeed();
    } else if (now != 0.0f && next != now) {
      speed = next;
      ComputeHSpeedVSpeed();
    }
  }
  if (gravity != 0.0f) AddMotion(gravity_direction, gravity);
}
