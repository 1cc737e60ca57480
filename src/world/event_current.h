// The current-event record (event_type, event_number, event_object and the
// runtime error headline read it) and the names of events for diagnostics.
#pragma once

#include <cstdint>

#include "world/room_table.h"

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
namespace world_detail {
extern EventCurrent g_event_current;  // event_current.cpp
}  // namespace world_detail
// Inline: every event that runs saves, sets and restores it.
inline EventCurrent& Event_Current() { return world_detail::g_event_current; }
void Event_ResetCurrent();

// The timeline's name, "<undefined>" when the index names none
// (TimeLine_GetName).
const char* Timeline_GetName(int32_t index);
// Forgets the names tests gave: the timeline table (TimeLine_FreeAll); room
// names are the room table's (Room_FreeAll).
void Event_ResetNames();

// Diagnostic names. Fixed texts are returned as they are; composed ones are
// written into a buffer the next composing call overwrites (512 bytes shared
// by Event_GetName and Event_GetCurrentName, 64 for key names).
const char* Event_GetName(int32_t type, int32_t subtype);
const char* Event_GetCurrentName();
const char* Event_GetKeyName(int32_t key);
const char* Event_GetMouseName(int32_t subtype);
const char* Event_GetOtherName(int32_t subtype);
const char* Event_GetAsyncName(int32_t subtype);
