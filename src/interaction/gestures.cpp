// The gesture step, the touch tracks and the pair searches that start
// pinches and rotations. The recognizers' state machines are in
// gesture_recognizers.cpp.
#include "interaction/gestures.h"

#include <algorithm>
#include <cmath>

#include "core/timing.h"
#include "services/game_header.h"
#include "interaction/gesture_events.h"
#include "interaction/gesture_internal.h"
#include "input/input_state.h"
#include "interaction/platform_services.h"

namespace {

// Turns the held state and positions of the pointer devices into gestures, once per step. Each
// step empties the event queue, brings the touch tracks up to date, runs the recognizers and
// dispatches what they queued. It then drops finished recognizers and starts new ones: a touch
// recognizer for an unclaimed held device, and pinch or rotate recognizers for pairs of live
// tracks. Those new ones are first processed in the next step. Tracks and recognizers are owned by
// one shared state; two-touch recognizers refer to tracks by id, because a track can disappear
// before they do.
struct GestureState {
  std::vector<std::unique_ptr<TouchTrack>> tracks;
  std::vector<std::unique_ptr<GestureRecognizer>> recognizers;
  int32_t next_track_id = 0;
  int32_t next_recognizer_id = 0;
};

GestureState& State() {
  static GestureState state;
  return state;
}

// A screen that reports no sensible density counts as 96 pixels per inch.
float PixelsPerInch(float reported) { return reported > 0.0f ? reported : 96.0f; }

}  // namespace

// ---- Devices ------------------------------------------------------------------------

bool Gesture_DeviceHeld(int32_t device) {
  // The range test comes first, so the button is never queried for a device number outside the
  // table.
  return device >= 0 && device < kMouseDeviceCount && IO_MouseCheckDown(1, device) != 0;
}

void Gesture_DevicePosition(int32_t device, int32_t* x, int32_t* y) {
  if (device < 0 || device >= kMouseDeviceCount) {
    *x = *y = 0;
    return;
  }
  *x = IO_State().mouse_x[device];
  *y = IO_State().mouse_y[device];
}

float Gesture_PpiX() { return PixelsPerInch(Display_GetDpiX()); }
float Gesture_PpiY() { return PixelsPerInch(Display_GetDpiY()); }

float Gesture_DistanceInches(int32_t dx, int32_t dy) {
  // Each axis is scaled by its own density before the length is taken, so a screen with unequal
  // densities still gives true inches. At 96 by 96, a move of (48, 0) gives 0.5.
  const float ix = static_cast<float>(dx) / Gesture_PpiX();
  const float iy = static_cast<float>(dy) / Gesture_PpiY();
  return std::sqrt(ix * ix + iy * iy);
}

// ---- Tracks -------------------------------------------------------------------------

void TouchTrack_AddSample(TouchTrack* track, int64_t now, int32_t x, int32_t y) {
  TouchSample sample;
  sample.time = now;
  sample.x = x;
  sample.y = y;
  sample.inch_x = static_cast<float>(x) / Gesture_PpiX();
  sample.inch_y = static_cast<float>(y) / Gesture_PpiY();
  if (const TouchSample* before = TouchTrack_Latest(track)) {
    const float dt = static_cast<float>(now - before->time) / 1000000.0f;
    // Two samples with the same time would divide by zero, so the velocity then keeps its initial
    // value, as it does for a track's first sample.
    if (dt != 0.0f) {
      sample.velocity_x = (sample.inch_x - before->inch_x) / dt;
      sample.velocity_y = (sample.inch_y - before->inch_y) / dt;
    }
  }
  track->ring[track->head] = sample;
  track->head = (track->head + 1) % kTouchRingSize;
  // Head is the next slot to write and tail the oldest sample. When head catches up, tail moves on
  // and the oldest sample is lost. Equal indices therefore mean only "empty", and the ring holds
  // at most kTouchRingSize - 1 samples.
  if (track->head == track->tail) track->tail = (track->tail + 1) % kTouchRingSize;
}

const TouchSample* TouchTrack_Latest(const TouchTrack* track) {
  if (track == nullptr || track->head == track->tail) return nullptr;
  // Adding the size before subtracting one keeps the index from going negative: head 0 leads to
  // the last slot.
  return &track->ring[(track->head + kTouchRingSize - 1) % kTouchRingSize];
}

const TouchSample* TouchTrack_Previous(const TouchTrack* track, const TouchSample* sample) {
  if (track == nullptr || sample == nullptr) return nullptr;
  // The index comes from pointer subtraction, so the sample must point into this track's own ring;
  // a copy such as the start sample will not do. The tail sample has no predecessor, which ends a
  // backward walk.
  const std::ptrdiff_t index = sample - track->ring;
  if (index < 0 || index >= kTouchRingSize || index == track->tail) return nullptr;
  return &track->ring[(index + kTouchRingSize - 1) % kTouchRingSize];
}

void TouchTrack_Displacement(const TouchTrack* track, float* dx, float* dy) {
  const TouchSample* latest = TouchTrack_Latest(track);
  if (latest == nullptr) {
    *dx = *dy = 0.0f;
    return;
  }
  *dx = latest->inch_x - track->start.inch_x;
  *dy = latest->inch_y - track->start.inch_y;
}

const std::vector<std::unique_ptr<TouchTrack>>& Gesture_Tracks() { return State().tracks; }
const std::vector<std::unique_ptr<GestureRecognizer>>& Gesture_Recognizers() { return State().recognizers; }

TouchTrack* Gesture_FindTrack(int32_t track_id) {
  for (const auto& track : State().tracks) {
    if (track->id == track_id) return track.get();
  }
  return nullptr;
}

void Gesture_UpdateTracks(int64_t now) {
  auto& tracks = State().tracks;
  // Tracks that ended in an earlier frame go; those ending now stay marked
  // for the rest of this frame.
  std::vector<TouchTrack*> old;
  for (const auto& track : tracks) {
    if (track->ended) {
      old.push_back(track.get());
    } else if (!Gesture_DeviceHeld(track->device)) {
      // An ended track stays findable for the rest of this step, so a two-touch recognizer can
      // still read its last position. It gets no new sample on release.
      track->ended = true;
      track->end_time = now;
    } else {
      int32_t x = 0, y = 0;
      Gesture_DevicePosition(track->device, &x, &y);
      TouchTrack_AddSample(track.get(), now, x, y);
    }
  }
  std::erase_if(tracks, [&old](const std::unique_ptr<TouchTrack>& track) {
    return std::find(old.begin(), old.end(), track.get()) != old.end();
  });
  for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
    if (!Gesture_DeviceHeld(d)) continue;
    // This runs after the erase above, so a device released in one step and held again in the next
    // gets a new track with a new id. A recognizer holding the old id does not pick up the new
    // contact.
    const bool tracked = std::any_of(tracks.begin(), tracks.end(),
                                     [d](const std::unique_ptr<TouchTrack>& t) { return t->device == d; });
    if (tracked) continue;
    auto track = std::make_unique<TouchTrack>();
    track->device = d;
    track->id = State().next_track_id++;
    int32_t x = 0, y = 0;
    Gesture_DevicePosition(d, &x, &y);
    TouchTrack_AddSample(track.get(), now, x, y);
    track->start = *TouchTrack_Latest(track.get());
    tracks.push_back(std::move(track));
  }
}

// ---- Recognizer list ----------------------------------------------------------------

GestureRecognizer::GestureRecognizer(int32_t k) : id(State().next_recognizer_id++), kind(k) {}

bool TwoTouchRecognizer::IsDevice(int32_t d) const {
  const TouchTrack* a = Gesture_FindTrack(first_track);
  const TouchTrack* b = Gesture_FindTrack(second_track);
  return (a != nullptr && a->device == d) || (b != nullptr && b->device == d);
}

GestureRecognizer* Gesture_AddRecognizer(std::unique_ptr<GestureRecognizer> recognizer) {
  // The raw pointer is taken before the move. It survives growth of the list, since only the
  // owning pointers are relocated, and is valid until the recognizer is erased.
  GestureRecognizer* r = recognizer.get();
  State().recognizers.push_back(std::move(recognizer));
  return r;
}

// ---- Pair searches ------------------------------------------------------------------

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

// Whether a two-touch recognizer already holds the pair (A, B), either of
// `kind` on both tracks or of any kind on exactly one of them.
bool PairTaken(int32_t kind, int32_t a, int32_t b) {
  for (const auto& r : State().recognizers) {
    const bool has_a = r->HasTrack(a);
    const bool has_b = r->HasTrack(b);
    // With a pinch on tracks 0 and 1, another pinch on (0, 1) is refused here and anything on (1,
    // 2) by the next test. A rotation on (0, 1) stays possible, so one pair can pinch and rotate
    // together.
    if (r->kind == kind && has_a && has_b) return true;
    if (r->TouchCount() >= 2 && has_a != has_b) return true;
  }
  return false;
}

template <typename Body>
void ForEachLivePair(Body body) {
  auto& tracks = State().tracks;
  // The body may append recognizers but never tracks.
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i]->ended) continue;
    for (size_t j = i + 1; j < tracks.size(); ++j) {
      if (tracks[j]->ended) continue;
      body(tracks[i].get(), tracks[j].get());
    }
  }
}

void AppendTwoTouch(int32_t kind, const TouchTrack* a, const TouchTrack* b, int64_t now) {
  // Centre, view, targets and starting distance or angle are not set here; the recognizer fills
  // them in from its tracks when it first runs in state 0.
  auto r = kind == kRecognizerPinch ? Gesture_MakePinch() : Gesture_MakeRotate();
  r->first_track = a->id;
  r->second_track = b->id;
  r->state = 0;
  r->start_time = now;
  r->last_update_time = now;
  r->total_angle = 0.0f;
  Gesture_AddRecognizer(std::move(r));
}

}  // namespace

void Gesture_DetectPinches(int64_t now) {
  const GestureSettings& s = Gesture_Settings();
  // The limits are cosines, so a larger angle setting gives a smaller cosine and accepts more
  // directions. At 45 degrees a contact must move within 45 degrees of the line joining the two,
  // with a component above about 0.707.
  const float towards = std::cos(s.pinch_angle_towards * kDegreesToRadians);
  const float away = -std::cos(s.pinch_angle_away * kDegreesToRadians);
  const float opposite = -std::cos(0.7853982f);
  // Squared so that it can be compared with squared lengths: 0.1 inch becomes 0.01. One contact
  // moving that far is enough.
  const float limit = s.pinch_distance * s.pinch_distance;
  ForEachLivePair([&](const TouchTrack* A, const TouchTrack* B) {
    if (PairTaken(kRecognizerPinch, A->id, B->id)) return;
    float max_ = 0.0f, may = 0.0f, mbx = 0.0f, mby = 0.0f;
    TouchTrack_Displacement(A, &max_, &may);
    TouchTrack_Displacement(B, &mbx, &mby);
    const float la2 = max_ * max_ + may * may;
    const float lb2 = mbx * mbx + mby * mby;
    if (!(la2 > limit || lb2 > limit)) return;
    const TouchSample* pa = TouchTrack_Latest(A);
    const TouchSample* pb = TouchTrack_Latest(B);
    float ux = 0.0f, uy = 0.0f;
    if (pa != nullptr && pb != nullptr) {
      ux = pb->inch_x - pa->inch_x;
      uy = pb->inch_y - pa->inch_y;
      const float lu = std::sqrt(ux * ux + uy * uy);
      if (lu > 0.0f) {
        ux /= lu;
        uy /= lu;
      } else {
        ux = uy = 0.0f;
      }
    }
    const float la = std::sqrt(la2);
    const float lb = std::sqrt(lb2);
    // A contact that did not move has no direction (and is never divided by).
    const float nax = la > 0.0f ? max_ / la : 0.0f, nay = la > 0.0f ? may / la : 0.0f;
    const float nbx = lb > 0.0f ? mbx / lb : 0.0f, nby = lb > 0.0f ? mby / lb : 0.0f;
    const float a = nax * ux + nay * uy;       // positive: A moves towards B
    const float b = -(nbx * ux + nby * uy);    // positive: B moves towards A
    bool pinch = false;
    // With both contacts moving, their directions must also be more than 135 degrees apart. If A
    // moves (1, 0) and B (-1, 0) along a horizontal line, the dot product is -1 and the pair
    // passes; two fingers sliding the same way give +1 and fail. A contact that moved less than
    // 0.001 inch counts as still, and the other one decides alone.
    if (la >= 0.001f && lb >= 0.001f) {
      pinch = nax * nbx + nay * nby < opposite && (a > towards || a < away || b > towards || b < away);
    } else if (la < 0.001f && lb >= 0.001f) {
      pinch = b > towards || b < away;
    } else {
      pinch = a > towards || a < away;
    }
    if (pinch) AppendTwoTouch(kRecognizerPinch, A, B, now);
  });
}

void Gesture_DetectRotations(int64_t now) {
  const GestureSettings& s = Gesture_Settings();
  const float threshold = s.rotate_angle * kDegreesToRadians;
  const int64_t window_start = now - s.rotate_time;
  ForEachLivePair([&](const TouchTrack* A, const TouchTrack* B) {
    if (PairTaken(kRecognizerRotate, A->id, B->id)) return;
    const TouchSample* a = TouchTrack_Latest(A);
    const TouchSample* b = TouchTrack_Latest(B);
    float total = 0.0f;
    float previous = 0.0f;
    int64_t oldest = now;
    bool first = true;
    // Walks both rings from the newest samples back in time, adding up the turn of the line from A
    // to B. The sum has the opposite sign to the real turn, which is harmless because only its
    // size is used.
    while (a != nullptr && b != nullptr) {
      oldest = std::min(a->time, b->time);
      if (a->time < window_start && b->time < window_start) break;
      float angle = 0.0f;
      if (Gesture_VectorAngle(b->inch_x - a->inch_x, b->inch_y - a->inch_y, &angle)) {
        if (first) {
          previous = angle;
          first = false;
        } else {
          const float next = total + Gesture_AngleStep(previous, angle);
          // This tests the running sum, not the single step. From 0.05, a step of -0.02 leaves
          // 0.03 and the walk goes on; a step of -0.07 gives -0.02 and stops it with the total
          // still 0.05.
          if (next * total < 0.0f) break;  // the turn changed direction
          total = next;
          previous = angle;
        }
      }
      // Both times are saved because a may move before the second test. The newer side steps back,
      // or both when equal: with times 500 and 300 only A moves, which keeps the compared samples
      // close in time.
      const int64_t ta = a->time;
      const int64_t tb = b->time;
      if (ta >= tb) a = TouchTrack_Previous(A, a);
      if (tb >= ta) b = TouchTrack_Previous(B, b);
    }
    // The walk must have reached the start of the time window. With a rotate time of 160000 and
    // now at 1000000, a pair whose samples go back only to 900000 is rejected, as is one whose sum
    // changed sign after 840000.
    if (oldest > window_start || !(std::fabs(total) > threshold)) return;
    AppendTwoTouch(kRecognizerRotate, A, B, now);
  });
}

// ---- The step -----------------------------------------------------------------------

void Gesture_Step() {
  if (!GameHeader().format2 || !Gesture_EventsUsed()) return;
  GestureEventList_Clear();
  const int64_t now = Timing_Microseconds();
  Gesture_UpdateTracks(now);
  auto& recognizers = State().recognizers;
  // Recognizers appended during the pass are processed in it too.
  for (size_t i = 0; i < recognizers.size(); ++i) {
    // The loop goes by index because Process may append and reallocate the list, which would
    // invalidate iterators. The recognizer itself does not move, so r stays usable.
    GestureRecognizer* r = recognizers[i].get();
    r->Process(now);
    // Set only after Process, which needs the previous pass's time to work out speeds.
    r->last_update_time = now;
  }
  Gesture_DispatchEvents();
  // Finished recognizers must go before the claim test below: an ended pinch would otherwise still
  // claim the device of a finger that remains down.
  std::erase_if(recognizers, [](const std::unique_ptr<GestureRecognizer>& r) {
    return r->state == kRecognizerFinished;
  });
  for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
    if (!Gesture_DeviceHeld(d)) continue;
    const bool claimed = std::any_of(recognizers.begin(), recognizers.end(),
                                     [d](const std::unique_ptr<GestureRecognizer>& r) { return r->IsDevice(d); });
    if (claimed) continue;
    int32_t x = 0, y = 0;
    Gesture_DevicePosition(d, &x, &y);
    Gesture_AddRecognizer(Gesture_MakeSingle(kRecognizerTouch, d, now, x, y, x, y));
  }
  // Pinches are searched first, so one started here on tracks 0 and 1 already blocks a rotation on
  // tracks 1 and 2 in the same step.
  Gesture_DetectPinches(now);
  Gesture_DetectRotations(now);
}

void Gesture_DestroyAll() {
  // Tracks are kept, so contacts still held keep their start points, and a later step can start
  // recognizers for them again.
  State().recognizers.clear();
  GestureEventList_Clear();
}

void Gesture_Reset() {
  Gesture_DestroyAll();
  State().tracks.clear();
  // The ids may restart at 0 only because both lists were emptied first; a surviving recognizer
  // could otherwise match a new track with its old id.
  State().next_track_id = 0;
  State().next_recognizer_id = 0;
  GestureEvents_Reset();
}
