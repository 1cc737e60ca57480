// The per-event object lists and the collision pairs, built once at game
// start from the finished event maps: for each event (type 0-14, subtype
// 0-255) the indices of the objects that have it, ascending, so that a pass
// walks only those objects and their own instance lists.
#pragma once

#include <cstdint>
#include <vector>

constexpr int32_t kEventListTypes = 15;
constexpr int32_t kEventListSubtypes = 256;

// Builds every list (Create, Destroy, alarms 0-12, steps 0-16, the
// collision row cleared, 5-7 to 128, draw to 77, 9, 10, 13 to 128,
// PreCreate), then CreateColPairs.
void ObjectLists_Build();
// Rebuilds row `type` for subtypes 0 .. highest.
void Object_BuildEventObjectList(int32_t type, int32_t highest);
// Marks the collision objects and, when some object is managed or uses
// physics or the game asks for it, records every pair joined by a
// collision event.
void CreateColPairs();

// A cell: its count and items (null and 0 outside the table).
int32_t EventList_Count(int32_t type, int32_t subtype);
const int32_t* EventList_Items(int32_t type, int32_t subtype);
// The collision pairs: (larger index << 32) | smaller index, ascending.
const std::vector<uint64_t>& CollisionPairs();
// The game's function-usage bit 57 (asks for collision pairs).
void CollisionPairs_SetRequested(bool on);

// Empties the lists and the pairs.
void EventLists_Reset();
