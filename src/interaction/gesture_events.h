// Gesture events: the thirteen gesture kinds and their subtypes of the
// gesture event (type 13), the per-frame event queue, the search for the
// instances under a point that receive an event, the ds_maps handed to the
// event code through event_data, the dispatch, the test whether the game
// uses gesture events at all, and the settings behind the gesture_*
// built-ins.
//
// Each kind has an instance event (subtype = kind), sent to the instances its
// recognizer collected, and a global event (subtype = kind + 64), sent to
// every instance whose object has it. An event's map lives until the next
// gesture step clears the queue: event code may read event_data during the
// whole frame, not later. Main thread only; every ds_map access takes the ds
// lock.
#pragma once

#include <cstdint>
#include <vector>

enum GestureKind : int32_t {
  kGestureTap = 0,
  kGestureDoubleTap = 1,
  kGestureDragStart = 2,
  kGestureDragging = 3,
  kGestureDragEnd = 4,
  kGestureFlick = 5,
  kGesturePinchStart = 6,
  kGesturePinchIn = 7,
  kGesturePinchOut = 8,
  kGesturePinchEnd = 9,
  kGestureRotateStart = 10,
  kGestureRotating = 11,
  kGestureRotateEnd = 12,
};
constexpr int32_t kGestureKindCount = 13;
constexpr int32_t kGestureGlobalOffset = 64;

// kind, or kind + 64 for the global event; -1 for a kind outside 0-12.
int32_t Gesture_EventSubtype(int32_t kind, bool global);

// ---- Settings -----------------------------------------------------------------------

struct GestureSettings {
  int64_t drag_time = 160000;  // microseconds
  float drag_distance = 0.1f;  // inches
  float flick_speed = 2.0f;    // inches per second
  int64_t double_tap_time = 100000;
  float double_tap_distance = 0.1f;
  float pinch_distance = 0.1f;
  float pinch_angle_towards = 45.0f;  // degrees
  float pinch_angle_away = 45.0f;
  int64_t rotate_time = 160000;
  float rotate_angle = 5.0f;  // degrees
  bool tap_count_mode = true;
};

// The settings: read at every use, kept for the whole run (a game restart
// leaves them; the engine's reset restores the defaults).
GestureSettings& Gesture_Settings();

// ---- The event queue ----------------------------------------------------------------

struct GestureEvent {
  int32_t kind = -1;
  int32_t map_index = -1;    // -1: none
  uint64_t map_serial = 0;   // the map's serial, so a later map in the slot is left alone
  std::vector<int32_t> targets;  // the recognizer's target list when queued
  bool dispatched = false;       // fired already (an event goes out once)
};

// Appends an event; the queue owns it and its map.
void GestureEventList_Add(GestureEvent event);
// Destroys each event's map (when the slot still holds that map) under the
// ds lock and empties the queue.
void GestureEventList_Clear();
const std::vector<GestureEvent>& GestureEventList_Events();

// Queues an event of `kind` with the map and a copy of `targets`.
void Gesture_RaiseEvent(int32_t kind, int32_t map_index, const std::vector<int32_t>& targets);

// ---- Targets and dispatch -----------------------------------------------------------

// Fills a target list with the live instances (made before this call took
// its dispatch stamp) whose object has the instance event (13, kind) and that
// contain the room point under the window point (truncated to integers).
// Without `append` the list is emptied first; with it, only ids not yet in
// the list are added, at its end.
void Gesture_CollectTargets(int32_t kind, float window_x, float window_y, std::vector<int32_t>* list,
                            bool append);

// Fires every queued event in queue order: its instance event on the listed
// targets that still exist, then its global event; event_data is the
// event's map meanwhile and -1 afterwards. The gesture step calls it after
// its recognizer pass; an event already fired is not fired again, so a
// second call in the same frame does nothing.
void Gesture_DispatchEvents();

// True when some object has one of the 26 gesture subtypes. Worked out on
// the first call and never again.
bool Gesture_EventsUsed();
// Forgets the cached answer (the engine's reset, tests).
void Gesture_ResetEventsUsed();

// ---- Event maps ---------------------------------------------------------------------

// The room position of a window point through a view (-1: the topmost view
// that contains it, else the window scaled to the room); whole numbers.
void Gesture_WindowToRoom(int32_t view, float window_x, float window_y, float* room_x, float* room_y);
// The GUI position of a window point (single precision, the point not
// truncated).
void Gesture_WindowToGui(float window_x, float window_y, float* gui_x, float* gui_y);

// The 20-key map of a single-touch event. (x, y) the point, (px, py) the
// previous point, (sx, sy) the recognizer's start position; window pixels.
int32_t Gesture_MakeSingleTouchMap(int32_t gesture_id, int32_t device, int32_t view, int32_t x, int32_t y,
                                   int32_t px, int32_t py, int32_t sx, int32_t sy);

// The 23-key map of a pinch (pinch true: "midpoint" keys, "relativescale",
// "absolutescale") or rotate event ("pivot" keys, "relativeangle",
// "absoluteangle"). touch1/touch2 are -1 for a track that is gone.
struct GestureTwoTouchPoints {
  int32_t touch1 = -1, touch2 = -1;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  float cx = 0.0f, cy = 0.0f;
};
int32_t Gesture_MakeTwoTouchMap(int32_t gesture_id, int32_t view, bool pinch, const GestureTwoTouchPoints& p,
                                double relative, double absolute);

// Adds a key with a real value to a queued map while it exists.
void Gesture_MapAddReal(int32_t map_index, const char* key, double value);
