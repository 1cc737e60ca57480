// The six recognizer kinds and their state machines: touch, tap, double tap,
// drag (with its flick), pinch and rotate.
//
// A touch starts on every held device that no recognizer claims and becomes
// a drag (held long enough, or moved fast enough in one frame) or, on
// release, a tap. In tap-count mode a tap raises its event at once and then
// waits for further presses near where the first one began, counting them;
// the first such press also starts a double tap that follows the same press.
// Without tap-count mode a tap waits for the double-tap time before raising
// anything, and a second press near the start becomes a double tap only.
#include <cmath>

#include "interaction/gesture_events.h"
#include "interaction/gesture_internal.h"
#include "interaction/gesture_views.h"
#include "interaction/gestures.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kRadiansToDegrees = 57.2957763671875f;

bool TapCountMode() { return Gesture_Settings().tap_count_mode; }

}  // namespace

bool Gesture_VectorAngle(float dx, float dy, float* angle) {
  const float l = std::sqrt(dx * dx + dy * dy);
  if (!(l > 0.0f)) return false;
  // Rounding may carry the ratio a hair past 1.
  const float c = std::fmax(-1.0f, std::fmin(1.0f, dy / l));
  float a = std::acos(c);
  if (dx / l < 0.0f) a = kTwoPi - a;
  *angle = a;
  return true;
}

float Gesture_AngleStep(float alpha, float beta) {
  float step = beta - alpha;
  if (step > kPi) {
    step -= kTwoPi;
  } else if (step < -kPi) {
    step += kTwoPi;
  }
  return step;
}

// ---- Single-touch base --------------------------------------------------------------

void SingleTouchRecognizer::UpdatePosition(int64_t now) {
  if (!Gesture_DeviceHeld(device)) return;
  previous_x = current_x;
  previous_y = current_y;
  Gesture_DevicePosition(device, &current_x, &current_y);
  delta_x = current_x - previous_x;
  delta_y = current_y - previous_y;
  if (now - last_update_time > 0) {
    speed = Gesture_DistanceInches(delta_x, delta_y) /
            (static_cast<float>(now - last_update_time) / 1000000.0f);
  }
  if (view == -1) view = GestureView_AtWindowPosition(current_x, current_y);
}

int32_t SingleTouchRecognizer::MakeEventMap(int32_t x, int32_t y, int32_t px, int32_t py, int64_t) const {
  return Gesture_MakeSingleTouchMap(id, device, view, x, y, px, py, start_x, start_y);
}

namespace {

class SingleBase : public SingleTouchRecognizer {
 public:
  using SingleTouchRecognizer::SingleTouchRecognizer;

 protected:
  bool Held() const { return Gesture_DeviceHeld(device); }
  // Held, and held longer than the drag time since `since` or moved farther
  // than the drag distance in the last frame.
  bool DragCondition(int64_t now, int64_t since) const {
    const GestureSettings& s = Gesture_Settings();
    return Held() && (now - since > s.drag_time || Gesture_DistanceInches(delta_x, delta_y) > s.drag_distance);
  }
  void Append(int32_t kind, int64_t now, int32_t cx, int32_t cy, int32_t sx, int32_t sy) const {
    Gesture_AddRecognizer(Gesture_MakeSingle(kind, device, now, cx, cy, sx, sy));
  }
  void Finish() { state = kRecognizerFinished; }
  // Fresh targets for `kind` at (x, y), then the event with the map of
  // (x, y) and the previous point.
  int32_t RaiseAt(int32_t kind, int32_t x, int32_t y, int64_t now) {
    Gesture_CollectTargets(kind, static_cast<float>(x), static_cast<float>(y), &targets, false);
    return Raise(kind, x, y, now);
  }
  // The event with the present targets; returns its map.
  int32_t Raise(int32_t kind, int32_t x, int32_t y, int64_t now) {
    const int32_t map = MakeEventMap(x, y, previous_x, previous_y, now);
    Gesture_RaiseEvent(kind, map, targets);
    return map;
  }
  void RaiseTap(int32_t count, int64_t now) {
    const int32_t map = RaiseAt(kGestureTap, current_x, current_y, now);
    Gesture_MapAddReal(map, "tapcount", count);
  }
};

class TouchRecognizer final : public SingleBase {
 public:
  TouchRecognizer() : SingleBase(kRecognizerTouch) {}
  void Process(int64_t now) override {
    UpdatePosition(now);
    if (Held()) {
      if (DragCondition(now, start_time)) {
        Append(kRecognizerDrag, now, start_x, start_y, start_x, start_y);
        Finish();
      }
      return;
    }
    Append(kRecognizerTap, now, current_x, current_y, start_x, start_y);
    Finish();
  }
};

class TapRecognizer final : public SingleBase {
 public:
  TapRecognizer() : SingleBase(kRecognizerTap) {}
  void Process(int64_t now) override {
    UpdatePosition(now);
    if (TapCountMode()) {
      ProcessCounting(now);
    } else {
      ProcessSingle(now);
    }
  }

 private:
  bool NearStart() const {
    return Gesture_DistanceInches(current_x - start_x, current_y - start_y) < Gesture_Settings().double_tap_distance;
  }
  void AppendDoubleTap(int64_t now) const {
    Append(kRecognizerDoubleTap, now, current_x, current_y, current_x, current_y);
  }

  void ProcessCounting(int64_t now) {
    switch (state) {
      case 0:
        tap_count = 1;
        RaiseTap(1, now);
        start_time = now;
        state = 1;
        break;
      case 1:
        if (now - start_time > Gesture_Settings().double_tap_time) {
          Finish();
        } else if (Held()) {
          if (NearStart()) {
            start_time = now;
            state = 2;
            if (tap_count == 1) AppendDoubleTap(now);
          } else {
            Finish();
          }
        }
        break;
      case 2:
        if (Held()) {
          if (DragCondition(now, start_time)) {
            Append(kRecognizerDrag, now, start_x, start_y, start_x, start_y);
            Finish();
          }
        } else {
          ++tap_count;
          RaiseTap(tap_count, now);
          start_time = now;
          state = 1;
        }
        break;
      default:
        break;
    }
  }

  void ProcessSingle(int64_t now) {
    if (now - start_time > Gesture_Settings().double_tap_time) {
      RaiseTap(1, now);
      Finish();
    } else if (Held()) {
      if (NearStart()) {
        AppendDoubleTap(now);
      } else {
        RaiseTap(1, now);
      }
      Finish();
    }
  }
};

class DoubleTapRecognizer final : public SingleBase {
 public:
  DoubleTapRecognizer() : SingleBase(kRecognizerDoubleTap) {}
  void Process(int64_t now) override {
    UpdatePosition(now);
    if (Held()) {
      if (!DragCondition(now, start_time)) return;
      if (!TapCountMode()) {
        // The first press was not reported yet: it becomes a tap, and the
        // held second press a drag.
        Append(kRecognizerDrag, now, start_x, start_y, start_x, start_y);
        const int32_t map = RaiseAt(kGestureTap, start_x, start_y, now);
        Gesture_MapAddReal(map, "tapcount", 1);
      }
      Finish();
      return;
    }
    RaiseAt(kGestureDoubleTap, current_x, current_y, now);
    Finish();
  }
};

class DragRecognizer final : public SingleBase {
 public:
  DragRecognizer() : SingleBase(kRecognizerDrag) {}
  void Process(int64_t now) override {
    UpdatePosition(now);
    if (state == 0) {
      const float sx = static_cast<float>(start_x), sy = static_cast<float>(start_y);
      // The instances under the start point with any drag or flick event.
      Gesture_CollectTargets(kGestureDragStart, sx, sy, &targets, false);
      Gesture_CollectTargets(kGestureDragging, sx, sy, &targets, true);
      Gesture_CollectTargets(kGestureDragEnd, sx, sy, &targets, true);
      Gesture_CollectTargets(kGestureFlick, sx, sy, &targets, true);
      Gesture_RaiseEvent(kGestureDragStart, MakeEventMap(start_x, start_y, start_x, start_y, now), targets);
      state = 1;
      return;
    }
    if (Held()) {
      if (current_x != previous_x || current_y != previous_y) Raise(kGestureDragging, current_x, current_y, now);
      return;
    }
    const int32_t map = Raise(kGestureDragEnd, current_x, current_y, now);
    // The release speed: the last held frame's movement over the time since
    // the previous pass, in pixels per second.
    const float dt = static_cast<float>(now - last_update_time) / 1000000.0f;
    float vx = 0.0f, vy = 0.0f;
    if (dt != 0.0f) {
      vx = static_cast<float>(current_x - previous_x) / dt;
      vy = static_cast<float>(current_y - previous_y) / dt;
    }
    const float release = Gesture_DistanceInches(TruncateToInt(vx), TruncateToInt(vy));
    const bool flick = release > Gesture_Settings().flick_speed;
    Gesture_MapAddReal(map, "isflick", flick ? 1.0 : 0.0);
    if (flick) {
      Gesture_CollectTargets(kGestureFlick, static_cast<float>(current_x), static_cast<float>(current_y), &targets,
                             true);
      Raise(kGestureFlick, current_x, current_y, now);
    }
    Finish();
  }

 private:
  // Towards zero, saturated to the int32 range (a speed over a tiny time
  // may be huge; the conversion must stay defined).
  static int32_t TruncateToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int32_t>(v);
  }
};

// ---- Two-touch ----------------------------------------------------------------------

class TwoBase : public TwoTouchRecognizer {
 public:
  using TwoTouchRecognizer::TwoTouchRecognizer;

 protected:
  // The two tracks this pass, their newest samples, and whether the gesture
  // ended (a track gone or ended).
  struct Pair {
    const TouchTrack* a = nullptr;
    const TouchTrack* b = nullptr;
    const TouchSample* sa = nullptr;
    const TouchSample* sb = nullptr;
    bool ended = false;
  };
  Pair Look() const {
    Pair p;
    p.a = Gesture_FindTrack(first_track);
    p.b = Gesture_FindTrack(second_track);
    p.sa = TouchTrack_Latest(p.a);
    p.sb = TouchTrack_Latest(p.b);
    p.ended = p.a == nullptr || p.b == nullptr || p.a->ended || p.b->ended;
    return p;
  }
  static GestureTwoTouchPoints Points(const Pair& p, float cx, float cy) {
    GestureTwoTouchPoints out;
    out.touch1 = p.a != nullptr ? p.a->device : -1;
    out.touch2 = p.b != nullptr ? p.b->device : -1;
    if (p.sa != nullptr) {
      out.x1 = p.sa->x;
      out.y1 = p.sa->y;
    }
    if (p.sb != nullptr) {
      out.x2 = p.sb->x;
      out.y2 = p.sb->y;
    }
    out.cx = cx;
    out.cy = cy;
    return out;
  }
  void SetCentre(const Pair& p) {
    const GestureTwoTouchPoints pts = Points(p, 0.0f, 0.0f);
    centre_x = static_cast<float>(pts.x1 + pts.x2) * 0.5f;
    centre_y = static_cast<float>(pts.y1 + pts.y2) * 0.5f;
  }
  void Raise(int32_t event_kind, const Pair& p, double relative, double absolute) {
    const int32_t map = Gesture_MakeTwoTouchMap(id, view, kind == kRecognizerPinch, Points(p, centre_x, centre_y),
                                                relative, absolute);
    Gesture_RaiseEvent(event_kind, map, targets);
  }
  void Collect(const int32_t (&kinds)[4], int32_t n) {
    for (int32_t i = 0; i < n; ++i) Gesture_CollectTargets(kinds[i], centre_x, centre_y, &targets, i > 0);
  }
  static bool Moved(const TouchTrack* track, const TouchSample* latest) {
    const TouchSample* before = TouchTrack_Previous(track, latest);
    return latest != nullptr && before != nullptr && (latest->x != before->x || latest->y != before->y);
  }
};

class PinchRecognizer final : public TwoBase {
 public:
  PinchRecognizer() : TwoBase(kRecognizerPinch) {}
  void Process(int64_t) override {
    const Pair p = Look();
    const GestureTwoTouchPoints pts = Points(p, 0.0f, 0.0f);
    if (state == 0) {
      SetCentre(p);
      Collect({kGesturePinchIn, kGesturePinchOut, kGesturePinchStart, kGesturePinchEnd}, 4);
      start_distance = last_distance = Gesture_DistanceInches(pts.x2 - pts.x1, pts.y2 - pts.y1);
      view = GestureView_AtWindowPosition(static_cast<int32_t>(centre_x), static_cast<int32_t>(centre_y));
      Raise(kGesturePinchStart, p, 1.0, 1.0);
      state = 1;
      return;
    }
    if (p.ended) {
      Raise(kGesturePinchEnd, p, 1.0, 1.0);
      state = kRecognizerFinished;
      return;
    }
    if (!Moved(p.a, p.sa) && !Moved(p.b, p.sb)) return;
    const float now_distance = Gesture_DistanceInches(pts.x2 - pts.x1, pts.y2 - pts.y1);
    if (!(last_distance > 0.0f)) return;
    const float relative = now_distance / last_distance;
    const float absolute = start_distance > 0.0f ? now_distance / start_distance : 1.0f;
    last_distance = now_distance;
    if (relative > 1.0f) {
      Raise(kGesturePinchOut, p, relative, absolute);
    } else if (relative < 1.0f) {
      Raise(kGesturePinchIn, p, relative, absolute);
    }
  }
};

class RotateRecognizer final : public TwoBase {
 public:
  RotateRecognizer() : TwoBase(kRecognizerRotate) {}
  void Process(int64_t) override {
    const Pair p = Look();
    float qx = 0.0f, qy = 0.0f;  // q2 - q1 in inches
    qx = (p.sb != nullptr ? p.sb->inch_x : 0.0f) - (p.sa != nullptr ? p.sa->inch_x : 0.0f);
    qy = (p.sb != nullptr ? p.sb->inch_y : 0.0f) - (p.sa != nullptr ? p.sa->inch_y : 0.0f);
    if (state == 0) {
      SetCentre(p);
      Collect({kGestureRotating, kGestureRotateStart, kGestureRotateEnd, 0}, 3);
      float angle = 0.0f;
      if (Gesture_VectorAngle(qx, qy, &angle)) start_angle = last_angle = angle;
      view = GestureView_AtWindowPosition(static_cast<int32_t>(centre_x), static_cast<int32_t>(centre_y));
      Raise(kGestureRotateStart, p, 0.0, 0.0);
      state = 1;
      return;
    }
    if (p.ended) {
      Raise(kGestureRotateEnd, p, 0.0, total_angle * kRadiansToDegrees);
      state = kRecognizerFinished;
      return;
    }
    float angle = 0.0f;
    if (!Gesture_VectorAngle(qx, qy, &angle) || angle == last_angle) return;
    const float step = Gesture_AngleStep(last_angle, angle);
    total_angle += step;
    Raise(kGestureRotating, p, step * kRadiansToDegrees, total_angle * kRadiansToDegrees);
    last_angle = angle;
  }
};

}  // namespace

std::unique_ptr<SingleTouchRecognizer> Gesture_MakeSingle(int32_t kind, int32_t device, int64_t now, int32_t cx,
                                                          int32_t cy, int32_t sx, int32_t sy) {
  std::unique_ptr<SingleTouchRecognizer> r;
  switch (kind) {
    case kRecognizerTap:
      r = std::make_unique<TapRecognizer>();
      break;
    case kRecognizerDoubleTap:
      r = std::make_unique<DoubleTapRecognizer>();
      break;
    case kRecognizerDrag:
      r = std::make_unique<DragRecognizer>();
      break;
    default:
      r = std::make_unique<TouchRecognizer>();
      break;
  }
  r->device = device;
  r->state = 0;
  r->start_time = now;
  r->last_update_time = now;
  r->current_x = r->previous_x = cx;
  r->current_y = r->previous_y = cy;
  r->start_x = sx;
  r->start_y = sy;
  r->tap_count = 0;
  return r;
}

std::unique_ptr<TwoTouchRecognizer> Gesture_MakePinch() { return std::make_unique<PinchRecognizer>(); }
std::unique_ptr<TwoTouchRecognizer> Gesture_MakeRotate() { return std::make_unique<RotateRecognizer>(); }
