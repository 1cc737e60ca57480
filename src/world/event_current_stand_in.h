// The current-event globals and the event, room and timeline names that the
// runtime error headline reads.
// stand-in: the timeline table and the full event-name tables are not built
// yet. The globals are plain state, set and restored around an event by
// PerformEvent (itself a stand-in, world/event_dispatch_stand_in.h) and set
// by tests; room names are the room table's, timeline names come from a
// small name table; the key, mouse, other and async names cover a few
// entries and give "<unknown>" for the rest.
#pragma once

#include <cstdint>

#include "world/room_table.h"

// Event types as the headline knows them.
enum : int32_t {
  EVENT_SHADER_ERROR = -1,    // a shader build error is being reported
  EVENT_ROOM_CREATION = -2,   // a room's creation code runs
  EVENT_TIMELINE = 100000,    // a timeline moment runs
};

struct EventCurrent {
  int32_t type = 0;          // -2, -1, 0-14 or 100000
  int32_t number = 0;        // subtype, or the timeline's time step
  int32_t object_index = -1;  // object, or the timeline's index
  int32_t action_index = 0;  // never changed from 0 by the dispatcher
  int32_t room_index = -1;   // the room whose creation code runs
};
EventCurrent& Event_Current();
void Event_ResetCurrent();

// Names; "<undefined>" when the index names nothing. Room names are the
// room table's (world/room_table.h: Room_GetName).
const char* Timeline_GetName(int32_t index);
// Test helper: a name (copied) for a timeline index.
void Timeline_SetNameForTests(int32_t index, const char* name);
void Event_ResetNames();

// Diagnostic names of keys, mouse events, other events (0-58) and async
// events (60-80).
const char* Event_GetKeyName(int32_t key);
const char* Event_GetMouseName(int32_t subtype);
const char* Event_GetOtherName(int32_t subtype);
const char* Event_GetAsyncName(int32_t subtype);
