// Small numeric helpers of the skeleton runtime.
#pragma once

#include <cmath>

namespace skel {

// Angle constants and helpers that take trigonometry in degrees and fold any angle to within half
// a turn of zero.
constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegToRad = kPi / 180.0f;
constexpr float kRadToDeg = 180.0f / kPi;

inline float cosDeg(float degrees) { return std::cos(degrees * kDegToRad); }
inline float sinDeg(float degrees) { return std::sin(degrees * kDegToRad); }
inline float atan2Deg(float y, float x) { return std::atan2(y, x) * kRadToDeg; }

// The angle brought into [-180, 180].
inline float wrapDegrees(float degrees) {
  // NaN or infinity gives 0.
  if (!std::isfinite(degrees)) return 0;
  degrees = std::fmod(degrees, 360.0f);
  // fmod keeps the sign and leaves less than a full turn, so one correction is enough: 270 becomes
  // -90, -200 becomes 160.
  if (degrees > 180) degrees -= 360;
  else if (degrees < -180) degrees += 360;
  return degrees;
}

// The angle brought into [-pi, pi].
inline float wrapRadians(float radians) {
  if (!std::isfinite(radians)) return 0;
  radians = std::fmod(radians, 2 * kPi);
  if (radians > kPi) radians -= 2 * kPi;
  else if (radians < -kPi) radians += 2 * kPi;
  return radians;
}

// Zero counts as positive, so the result is never 0.
inline float signOf(float v) { return v < 0 ? -1.0f : 1.0f; }

}  // namespace skel
