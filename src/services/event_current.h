// The current-event record: the event being run (event_type, event_number,
// event_object and the runtime error headline read it). Every folder that
// runs scripts on the engine's behalf marks it.
#pragma once

#include <cstdint>

// Event types as the headline knows them, beside the object event types of
// world/event_dispatch.h.
enum : int32_t {
  EVENT_SHADER_ERROR = -1,    // a shader build error is being reported
  EVENT_ROOM_CREATION = -2,   // a room's creation code runs
  EVENT_TIMELINE = 100000,    // a timeline moment runs
};

struct EventCurrent {
  int32_t type = 0;           // -2, -1, 0-14 or 100000
  int32_t number = 0;         // subtype, or the timeline's moment time
  int32_t object_index = -1;  // the event's owner, or the timeline's index
  int32_t action_index = 0;   // never changed from 0 by the dispatcher
  int32_t room_index = -1;    // the room whose creation code runs
};
namespace event_detail {
extern EventCurrent g_event_current;  // services/event_current.cpp
}  // namespace event_detail
// Inline: every event that runs saves, sets and restores it.
inline EventCurrent& Event_Current() { return event_detail::g_event_current; }
void Event_ResetCurrent();
