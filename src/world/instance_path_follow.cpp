// An instance on a path: the start, and the step the motion pass takes once
// per frame. The instance stands at
//   origin + path_scale x R(path_orientation)(P(path_position) - P(0)),
// where P samples the path and R(a) maps (dx, dy) to
// (dx cos a + dy sin a, dy cos a - dx sin a).
#include <cmath>

#include "world/instance.h"
#include "world/path.h"

namespace {

enum PathEndAction : int32_t {
  kEndStop = 0,
  kEndRestart = 1,
  kEndContinue = 2,
  kEndReverse = 3,
};

// A path one can follow: it exists and has a positive length.
CPath* FollowablePath(int32_t index) {
  CPath* path = Path_Get(index);
  return path != nullptr && path->GetLength() > 0.0f ? path : nullptr;
}

struct Offset {
  double x = 0.0;
  double y = 0.0;
};

// scale x R(a)(P(position) - P(0)).
Offset PlacedOffset(const CPath& path, float position, double scale, double a) {
  float x0 = 0.0f, y0 = 0.0f, x = 0.0f, y = 0.0f;
  path.GetPosition(0.0f, &x0, &y0, nullptr);
  path.GetPosition(position, &x, &y, nullptr);
  const double dx = static_cast<double>(x) - x0;
  const double dy = static_cast<double>(y) - y0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  return {scale * (dx * c + dy * s), scale * (dy * c - dx * s)};
}

}  // namespace

void CInstance::StartPath(int32_t path, float speed, float scale, float orientation, bool relative,
                          int32_t end_action) {
  SetPathIndex(path);
  if (path < 0) return;
  const CPath* followed = FollowablePath(path);
  if (followed == nullptr) {
    SetPathIndex(-1);
    return;
  }
  SetPathSpeed(speed);
  SetPathPosition(speed >= 0.0f ? 0.0f : 1.0f);
  SetPathPositionPrevious(PathTimeline()->pathPosition);
  SetPathScale(scale);
  if (scale < 0.0f) {
    SetPathIndex(-1);
    return;
  }
  SetPathOrientation(orientation);
  SetPathEndAction(end_action);
  if (relative) {
    SetPathOriginX(x);
    SetPathOriginY(y);
    return;
  }
  float x0 = 0.0f, y0 = 0.0f;
  followed->GetPosition(0.0f, &x0, &y0, nullptr);
  if (speed >= 0.0f) {
    SetPosition(x0, y0);
  } else {
    float x1 = 0.0f, y1 = 0.0f;
    followed->GetPosition(1.0f, &x1, &y1, nullptr);
    SetPosition(x1, y1);
  }
  SetPathOriginX(x0);
  SetPathOriginY(y0);
}

bool CInstance::FollowPath() {
  PathTimelineState* state = m_pPathTimeline.get();
  if (state == nullptr) return false;
  // The path as it is now places the instance even when this step ends it.
  const CPath* path = FollowablePath(state->pathIndex);
  if (path == nullptr) return false;

  float pos = state->pathPosition;
  const double a = static_cast<double>(state->pathOrientation) * M_PI / 180.0;
  const double point_speed = path->GetSpeed(pos);
  const double step = point_speed / (static_cast<double>(state->pathScale) * 100.0);
  SetPathPosition(static_cast<float>(step * state->pathSpeed / path->GetLength() + pos));

  pos = state->pathPosition;
  bool ended = false;
  if (pos >= 1.0f || pos <= 0.0f) {
    const float speed = state->pathSpeed;
    ended = speed != 0.0f;
    const bool at_start = pos < 0.0f || (pos == 0.0f && speed < 0.0f);
    const bool at_end = pos > 1.0f || (pos == 1.0f && speed > 0.0f);
    switch (state->pathEndAction) {
      case kEndStop:
        if (at_start) {
          SetPathPosition(0.0f);
          SetPathIndex(-1);
        } else if (at_end) {
          SetPathPosition(1.0f);
          SetPathIndex(-1);
        }
        break;
      case kEndRestart:
        if (at_start) {
          SetPathPosition(pos + 1.0f);
        } else if (at_end) {
          SetPathPosition(pos - 1.0f);
        }
        break;
      case kEndContinue:
        if (at_start || at_end) {
          // The whole path's offset, turned and scaled as the instance sees it.
          const Offset d = PlacedOffset(*path, 1.0f, state->pathScale, a);
          const double sign = at_start ? -1.0 : 1.0;
          SetPathOriginX(static_cast<float>(state->pathXStart + sign * d.x));
          SetPathOriginY(static_cast<float>(state->pathYStart + sign * d.y));
          SetPathPosition(at_start ? pos + 1.0f : pos - 1.0f);
        }
        break;
      case kEndReverse:
        if (at_start) {
          SetPathPosition(-pos);
          SetPathSpeed(std::fabs(speed));
        } else if (at_end) {
          SetPathSpeed(-std::fabs(speed));
          SetPathPosition(2.0f - pos);
        }
        break;
      default:
        SetPathPosition(1.0f);
        SetPathIndex(-1);
        break;
    }
  }

  const Offset placed = PlacedOffset(*path, state->pathPosition, state->pathScale, a);
  const float target_x = static_cast<float>(state->pathXStart + placed.x);
  const float target_y = static_cast<float>(state->pathYStart + placed.y);
  // The step shows in direction; speed, hspeed and vspeed end at 0.
  if (target_x - x != hspeed) {
    hspeed = target_x - x;
    ComputeSpeedAndDirection();
  }
  if (target_y - y != vspeed) {
    vspeed = target_y - y;
    ComputeSpeedAndDirection();
  }
  if (speed != 0.0f) {
    speed = 0.0f;
    ComputeHSpeedVSpeed();
  }
  SetPosition(target_x, target_y);
  return ended;
}
