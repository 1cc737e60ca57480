/*
 * Queues gesture events, delivers them to instances and holds the gesture settings, all in one
 * shared state. The map functions turn touch positions into a registered map, and
 * Gesture_RaiseEvent queues its index with a list of target instances. Gesture_DispatchEvents then
 * runs the targets' own handlers and after them the global ones, with the map readable through
 * EventDataMapIndex. Dispatched entries stay queued until GestureEventList_Clear, which also
 * destroys their maps, so clearing has to come after dispatch.
 */
#include "interaction/gesture_events.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "world/event_pass_walk.h"
#include "services/frame_values.h"
#include "gfx/views.h"
#include "interaction/gesture_internal.h"
#include "interaction/gesture_views.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"

namespace {

struct GestureEventState {
  GestureSettings settings;
  std::vector<GestureEvent> queue;
  int32_t events_used = -1;  // -1: not worked out yet
};

// The state is built on first use, so it does not depend on the order in which globals are
// initialised.
GestureEventState& State() {
  static GestureEventState state;
  return state;
}

}  // namespace

// Global subtypes are the same kinds shifted by kGestureGlobalOffset; a kind out of range gives -1
// for either form.
int32_t Gesture_EventSubtype(int32_t kind, bool global) {
  if (kind < 0 || kind >= kGestureKindCount) return -1;
  return global ? kind + kGestureGlobalOffset : kind;
}

GestureSettings& Gesture_Settings() { return State().settings; }

// ---- The event queue ----------------------------------------------------------------

void GestureEventList_Add(GestureEvent event) { State().queue.push_back(std::move(event)); }

void GestureEventList_Clear() {
  std::vector<GestureEvent>& queue = State().queue;
  {
    // The lock is held only for the map work; the inner block releases it before the queue is
    // emptied.
    DsLockGuard lock;
    // A script may have destroyed an event's map and made another that took
    // its slot: only the event's own map is destroyed.
    for (const GestureEvent& event : queue) DS_MapDestroyIfSerial(event.map_index, event.map_serial);
  }
  queue.clear();
}

// The reference is to the live queue, so adding or clearing events invalidates iterators and
// element references taken from it.
const std::vector<GestureEvent>& GestureEventList_Events() { return State().queue; }

void Gesture_RaiseEvent(int32_t kind, int32_t map_index, const std::vector<int32_t>& targets) {
  GestureEvent event;
  event.kind = kind;
  event.map_index = map_index;
  // The serial is taken while the index still names this event's map; GestureEventList_Clear
  // compares it later.
  event.map_serial = DS_MapSerial(map_index);
  event.targets = targets;
  GestureEventList_Add(std::move(event));
}

// ---- Targets and dispatch -----------------------------------------------------------

void Gesture_CollectTargets(int32_t kind, float window_x, float window_y, std::vector<int32_t>* list,
                            bool append) {
  if (list == nullptr) return;
  if (!append) list->clear();
  // Marks where the caller's earlier ids end. With append and ids 5 and 7 on entry, a pass that
  // meets 7 and 9 adds only 9.
  const size_t on_entry = list->size();
  int32_t room_x = 0;
  int32_t room_y = 0;
  GR_Window_ToRoomPosition(static_cast<int32_t>(window_x), static_cast<int32_t>(window_y), &room_x, &room_y);
  const int64_t serial = EventPass_Take();
  const int32_t subtype = Gesture_EventSubtype(kind, false);
  // An unknown kind adds nothing, though without append the list has already been emptied.
  if (subtype < 0) return;
  EventPass_ForEachListed(EVENT_GESTURE, subtype, serial, [&](CInstance* instance) {
    if (!instance->CollisionPoint(static_cast<float>(room_x), static_cast<float>(room_y), true)) return;
    if (append) {
      // The end is worked out anew for each instance because push_back may move the list's
      // storage.
      const auto end = list->begin() + static_cast<std::ptrdiff_t>(on_entry);
      if (std::find(list->begin(), end, instance->m_id) != end) return;
    }
    list->push_back(instance->m_id);
  });
}

void Gesture_DispatchEvents() {
  // Event code may raise no gesture event of its own, but it may run a
  // built-in that touches the queue (none does today); walk by index.
  std::vector<GestureEvent>& queue = State().queue;
  for (size_t e = 0; e < queue.size(); ++e) {
    if (queue[e].dispatched) continue;
    // Marked before its handlers run, so a second or nested call does not deliver the event again.
    queue[e].dispatched = true;
    const int32_t kind = queue[e].kind;
    const int32_t map_index = queue[e].map_index;
    // Kind, map index and targets are copied because a handler that grows the queue could move its
    // entries and leave references dangling.
    const std::vector<int32_t> targets = queue[e].targets;
    const int64_t serial = EventPass_Take();
    EventDataMapIndex = map_index;
    for (const int32_t id : targets) {
      CInstance* instance = Instance_FindByID(id);
      // Targets are ids collected earlier, and a handler may have removed one since. Each id is
      // therefore looked up again, and instances that are gone, not live or newer than this pass
      // are skipped.
      if (instance == nullptr || !Instance_IsLive(instance) || EventPass_IsNewer(instance, serial)) continue;
      const CObjectDef* object = instance->m_pObject;
      if (object == nullptr || object->GetEvent(EVENT_GESTURE, kind) == nullptr) continue;
      DispatchEvent(instance, instance, EVENT_GESTURE, kind);
    }
    const int32_t global = Gesture_EventSubtype(kind, true);
    // The global form goes to the instances listed for it, whether or not they are among the
    // targets.
    EventPass_ForEachListed(EVENT_GESTURE, global, serial, [global](CInstance* instance) {
      DispatchEvent(instance, instance, EVENT_GESTURE, global);
    });
    // Reset after each event, so code that runs outside gesture dispatch does not see an old map
    // index.
    EventDataMapIndex = -1;
  }
}

bool Gesture_EventsUsed() {
  int32_t& cache = State().events_used;
  // The sum covers the plain and global form of each kind and is kept until it is set back to -1.
  // A change to the event lists shows only after Gesture_ResetEventsUsed or GestureEvents_Reset.
  if (cache == -1) {
    int32_t sum = 0;
    for (int32_t kind = 0; kind < kGestureKindCount; ++kind) {
      sum += EventList_Count(EVENT_GESTURE, kind);
      sum += EventList_Count(EVENT_GESTURE, kind + kGestureGlobalOffset);
    }
    cache = sum;
  }
  return cache > 0;
}

void Gesture_ResetEventsUsed() { State().events_used = -1; }

// ---- Event maps ---------------------------------------------------------------------

void Gesture_WindowToRoom(int32_t view, float window_x, float window_y, float* room_x, float* room_y) {
  // Both mappings take whole pixels, so 100.7 is mapped as 100. View -1 selects the mapping of the
  // whole window, other numbers that of the view.
  const int32_t wx = static_cast<int32_t>(window_x);
  const int32_t wy = static_cast<int32_t>(window_y);
  int32_t rx = 0;
  int32_t ry = 0;
  if (view == -1) {
    GR_Window_ToRoomPosition(wx, wy, &rx, &ry);
  } else {
    GestureView_WindowToRoom(view, wx, wy, &rx, &ry);
  }
  *room_x = static_cast<float>(rx);
  *room_y = static_cast<float>(ry);
}

void Gesture_WindowToGui(float window_x, float window_y, float* gui_x, float* gui_y) {
  // Entries 12 and 13 hold the translation. With m[0] = 0.5, m[4] = 0 and m[12] = 10, window x 200
  // gives GUI x 110; fractions are kept here, unlike in the room position.
  const float* m = GestureView_WindowToGuiMatrix();
  *gui_x = window_x * m[0] + window_y * m[4] + m[12];
  *gui_y = window_x * m[1] + window_y * m[5] + m[13];
}

namespace {

// Fills a private map (no lock needed until it is registered).
class MapBuilder {
 public:
  // The builder owns the map until Register, so a builder dropped before that frees it. Copying is
  // deleted because two owners would free the same map twice.
  MapBuilder() : map_(new CDsMap()) {}
  ~MapBuilder() { delete map_; }
  MapBuilder(const MapBuilder&) = delete;
  MapBuilder& operator=(const MapBuilder&) = delete;

  void Add(const char* key, double value) { DS_MapAddKeyValue(map_, key, value, nullptr); }
  // The room, raw and GUI positions of a window point under `suffix`.
  void Positions(int32_t view, float x, float y, const char* pos, const char* raw, const char* gui) {
    float rx = 0.0f, ry = 0.0f, gx = 0.0f, gy = 0.0f;
    Gesture_WindowToRoom(view, x, y, &rx, &ry);
    Gesture_WindowToGui(x, y, &gx, &gy);
    AddPair(pos, rx, ry);
    AddPair(raw, x, y);
    AddPair(gui, gx, gy);
  }
  // key + "X" and key + "Y".
  void AddPair(const char* key, double x, double y) {
    std::string kx(key), ky(key);
    // Only the first '%' is replaced, and it may stand inside the key: "pos%1" gives "posX1" and
    // "posY1".
    const size_t at = kx.find('%');
    if (at != std::string::npos) {
      kx[at] = 'X';
      ky[at] = 'Y';
    }
    Add(kx.c_str(), x);
    Add(ky.c_str(), y);
  }
  int32_t Register() {
    CDsMap* map = map_;
    // Ownership passes on here; with map_ null the destructor deletes nothing.
    map_ = nullptr;
    return DS_RegisterMap(map);
  }

 private:
  CDsMap* map_;
};

}  // namespace

int32_t Gesture_MakeSingleTouchMap(int32_t gesture_id, int32_t device, int32_t view, int32_t x, int32_t y,
                                   int32_t px, int32_t py, int32_t sx, int32_t sy) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float fpx = static_cast<float>(px), fpy = static_cast<float>(py);
  const float fsx = static_cast<float>(sx), fsy = static_cast<float>(sy);
  // Three window points are converted: the current one, the one (px, py) that the differences are
  // taken from, and the start point (sx, sy).
  float rx, ry, rpx, rpy, gx, gy, gpx, gpy;
  Gesture_WindowToRoom(view, fx, fy, &rx, &ry);
  Gesture_WindowToRoom(view, fpx, fpy, &rpx, &rpy);
  Gesture_WindowToGui(fx, fy, &gx, &gy);
  Gesture_WindowToGui(fpx, fpy, &gpx, &gpy);
  MapBuilder map;
  map.Add("gesture", gesture_id);
  map.Add("touch", device);
  map.AddPair("pos%", rx, ry);
  map.AddPair("rawpos%", x, y);
  map.AddPair("guipos%", gx, gy);
  // Room and GUI differences are taken between converted points, so they follow the scale of their
  // space: where the room mapping halves, a raw move from 40 to 50 gives 25 - 20 = 5.
  map.AddPair("diff%", rx - rpx, ry - rpy);
  map.AddPair("rawdiff%", x - px, y - py);
  map.AddPair("guidiff%", gx - gpx, gy - gpy);
  float srx, sry, sgx, sgy;
  Gesture_WindowToRoom(view, fsx, fsy, &srx, &sry);
  Gesture_WindowToGui(fsx, fsy, &sgx, &sgy);
  map.AddPair("rawstartpos%", sx, sy);
  map.AddPair("guistartpos%", sgx, sgy);
  // The start point's room position has the key prefix "viewstartpos", while the current one uses
  // plain "pos".
  map.AddPair("viewstartpos%", srx, sry);
  return map.Register();
}

int32_t Gesture_MakeTwoTouchMap(int32_t gesture_id, int32_t view, bool pinch, const GestureTwoTouchPoints& p,
                                double relative, double absolute) {
  MapBuilder map;
  map.Add("gesture", gesture_id);
  map.Add("touch1", p.touch1);
  map.Add("touch2", p.touch2);
  map.Positions(view, static_cast<float>(p.x1), static_cast<float>(p.y1), "pos%1", "rawpos%1", "guipos%1");
  map.Positions(view, static_cast<float>(p.x2), static_cast<float>(p.y2), "pos%2", "rawpos%2", "guipos%2");
  // The two gestures share the touch keys and differ in the rest: the centre point is stored as
  // midpoint or pivot, and relative and absolute as scales or angles.
  if (pinch) {
    map.Positions(view, p.cx, p.cy, "midpoint%", "rawmidpoint%", "guimidpoint%");
    map.Add("relativescale", relative);
    map.Add("absolutescale", absolute);
  } else {
    map.Positions(view, p.cx, p.cy, "pivot%", "rawpivot%", "guipivot%");
    map.Add("relativeangle", relative);
    map.Add("absoluteangle", absolute);
  }
  return map.Register();
}

void Gesture_MapAddReal(int32_t map_index, const char* key, double value) {
  DS_MapAddReal(map_index, key, value);
}

// ---- Reset --------------------------------------------------------------------------

void GestureEvents_Reset() {
  // Clearing through the list function also destroys the maps of events still queued; emptying the
  // vector alone would leave them registered.
  GestureEventList_Clear();
  State().settings = GestureSettings{};
  State().events_used = -1;
}
