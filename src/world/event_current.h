// The names of events for diagnostics; the current-event record itself is
// services/event_current.h.
#pragma once

#include <cstdint>

#include "services/event_current.h"
#include "world/room_table.h"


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
