// Room names for the runtime error headline.
// stand-in: the room table and its names are not built yet; names come from a
// small table that tests fill.
#pragma once

#include <cstdint>

// "<undefined>" when the index names nothing.
const char* Room_GetName(int32_t index);
// Test helper: a name (copied) for a room index.
void Room_SetNameForTests(int32_t index, const char* name);
void Event_ResetNames();
