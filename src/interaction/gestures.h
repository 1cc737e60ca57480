// Touch gesture recognition: taps, double taps, drags, flicks, pinches and
// rotations made from the held state of the ten mouse devices (device 0 is
// the mouse, whose left button counts as a touch; every device also carries
// the window's touch contacts).
//
// Once a frame the mouse step calls Gesture_Step. It keeps a short history of
// each held device (a touch track), runs one small state machine per gesture
// candidate (a recognizer) and queues gesture events, which
// Gesture_DispatchEvents (interaction/gesture_events.h) hands to the instances.
// Distances are inches of the screen (Display_GetDpiX / Display_GetDpiY),
// times microseconds of Timing_Microseconds. Main thread only.
//
// Invariants:
// - A device is held when its number is 0-9 and its button 1 is down in the
//   live mouse state; devices above 9 never get a track or a recognizer.
// - A track's ring of 64 slots holds at most 63 samples (head = tail means
//   empty); the oldest sample is dropped when it is full.
// - A track that ended stays listed, marked ended, for the rest of the frame
//   it ended in, so the two-touch recognizers see the end; the next track
//   update frees it.
// - A finished recognizer (state -1) stays listed until the events of its
//   last pass have been dispatched.
// - The track and recognizer id counters only grow: room changes and
//   Gesture_DestroyAll leave them (Gesture_Reset, the engine's reset, is the
//   one exception).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// ---- Touch tracks -------------------------------------------------------------------

struct TouchSample {
  int64_t time = 0;  // microseconds
  int32_t x = 0;     // window pixels
  int32_t y = 0;
  float inch_x = 0.0f;  // x / horizontal pixels per inch
  float inch_y = 0.0f;
  float velocity_x = 0.0f;  // inches per second against the sample before it
  float velocity_y = 0.0f;
};

constexpr int32_t kTouchRingSize = 64;

struct TouchTrack {
  int32_t device = -1;
  int32_t id = 0;
  TouchSample start;
  TouchSample ring[kTouchRingSize];
  int32_t head = 0;  // the slot the next sample goes to
  int32_t tail = 0;  // the oldest sample's slot
  bool ended = false;
  int64_t end_time = -1;

  // Samples in the ring (0 to 63).
  int32_t Count() const { return (head - tail + kTouchRingSize) % kTouchRingSize; }
};

// Writes a sample at head (dropping the oldest when the ring is full) with
// its velocity against the sample before it (0 when there is none or no
// time passed).
void TouchTrack_AddSample(TouchTrack* track, int64_t now, int32_t x, int32_t y);
// The newest sample, or null for an empty ring.
const TouchSample* TouchTrack_Latest(const TouchTrack* track);
// The sample before `sample` within the ring, or null when it is the oldest.
const TouchSample* TouchTrack_Previous(const TouchTrack* track, const TouchSample* sample);
// Inch position of the newest sample minus that of the start sample; (0, 0)
// for an empty ring.
void TouchTrack_Displacement(const TouchTrack* track, float* dx, float* dy);

// ---- Recognizers --------------------------------------------------------------------

enum GestureRecognizerKind : int32_t {
  kRecognizerTouch = 0,
  kRecognizerTap = 1,
  kRecognizerDoubleTap = 2,
  kRecognizerDrag = 3,
  kRecognizerPinch = 4,
  kRecognizerRotate = 5,
};

// Recognizer states.
constexpr int32_t kRecognizerConstructed = -2;
constexpr int32_t kRecognizerFinished = -1;

class GestureRecognizer {
 public:
  explicit GestureRecognizer(int32_t kind);
  virtual ~GestureRecognizer() = default;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  virtual void Process(int64_t now) = 0;
  virtual bool IsDevice(int32_t device) const = 0;
  virtual bool HasTrack(int32_t track_id) const = 0;
  virtual int32_t TouchCount() const = 0;

  int32_t id = 0;
  int32_t kind = 0;
  std::vector<int32_t> targets;  // instance ids that get the instance events
  int32_t state = kRecognizerConstructed;
  int64_t start_time = -1;
  int64_t last_update_time = 0;
};

// Touch, tap, double tap and drag: one device.
class SingleTouchRecognizer : public GestureRecognizer {
 public:
  explicit SingleTouchRecognizer(int32_t kind) : GestureRecognizer(kind) {}
  bool IsDevice(int32_t d) const override { return device == d; }
  bool HasTrack(int32_t) const override { return false; }
  int32_t TouchCount() const override { return 1; }

  // While the device is held: previous := current, current := the device's
  // position, delta and speed from them, the view under the point once.
  void UpdatePosition(int64_t now);
  // A new single-touch event map (interaction/gesture_events.h) for the point and
  // the previous point; its index.
  int32_t MakeEventMap(int32_t x, int32_t y, int32_t px, int32_t py, int64_t now) const;

  int32_t device = -1;
  int32_t view = -1;
  int32_t current_x = 0, current_y = 0;
  int32_t previous_x = 0, previous_y = 0;
  int32_t start_x = 0, start_y = 0;
  int32_t delta_x = 0, delta_y = 0;
  float speed = 0.0f;  // inches per second
  int32_t tap_count = 0;
};

// Pinch and rotate: a pair of tracks.
class TwoTouchRecognizer : public GestureRecognizer {
 public:
  explicit TwoTouchRecognizer(int32_t kind) : GestureRecognizer(kind) {}
  bool IsDevice(int32_t d) const override;
  bool HasTrack(int32_t track_id) const override {
    return track_id == first_track || track_id == second_track;
  }
  int32_t TouchCount() const override { return 2; }

  int32_t first_track = -1;
  int32_t second_track = -1;
  float centre_x = 0.0f;  // the pinch's midpoint or the rotation's pivot
  float centre_y = 0.0f;
  float start_distance = 0.0f;  // pinch, inches
  float last_distance = 0.0f;
  float start_angle = 0.0f;  // rotate, radians
  float last_angle = 0.0f;
  float total_angle = 0.0f;
  int32_t view = -1;
};

// ---- The gesture step ---------------------------------------------------------------

// The per-frame step, called by the mouse step before any mouse event: does
// nothing at all for games of major version below 2 or while no object has
// a gesture event.
void Gesture_Step();
// Destroys every recognizer and clears the event queue (engine shutdown).
// Tracks and the id counters stay.
void Gesture_DestroyAll();
// Everything back to the start: recognizers, tracks, the event queue, the id
// counters, the settings and the events-used cache (the engine's reset).
void Gesture_Reset();

void Gesture_UpdateTracks(int64_t now);
void Gesture_DetectPinches(int64_t now);
void Gesture_DetectRotations(int64_t now);

// sqrt((dx / horizontal ppi)^2 + (dy / vertical ppi)^2).
float Gesture_DistanceInches(int32_t dx, int32_t dy);

// The lists, in creation order (tests and the debugger look at them).
const std::vector<std::unique_ptr<TouchTrack>>& Gesture_Tracks();
const std::vector<std::unique_ptr<GestureRecognizer>>& Gesture_Recognizers();
TouchTrack* Gesture_FindTrack(int32_t track_id);

// Registers the 22 gesture_* built-ins (the eleven setters, then the eleven
// getters). The interaction registrar calls it last, for games of major
// version 2 or more.
constexpr int32_t kGestureFunctionCount = 22;
void Gesture_InitFunctions();
