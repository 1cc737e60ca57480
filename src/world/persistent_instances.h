// The persistent instances carried from the room that ended to the next room
// (filled at room end, emptied at room start), with the name of the named
// layer each was on. The room's assignment leaves out the instance records
// whose ids are carried; the game flow (engine/game_flow.h) fills and empties
// the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstance;

struct PersistentCarry {
  // In the order of the ended room's active list; an entry becomes null once
  // the instance has been put into the new room.
  std::vector<CInstance*> instances;
  // Parallel to `instances`: the layer name when that layer is a named (not
  // dynamic) layer, else empty with `has_layer_name` false.
  std::vector<std::string> layer_names;
  std::vector<bool> has_layer_name;
  // Entries below the count are the carried ones.
  int32_t count = 0;
};
extern PersistentCarry PersistentInstances;

// The carried instance at an index, or null beyond the carried count.
CInstance* Persistent_Get(int32_t index);
// True when an instance with the id is carried.
bool Persistent_IsCarried(int32_t id);
// Appends a carried instance (with its named layer, or none).
void Persistent_Add(CInstance* instance, const char* layer_name);
// Both arrays resized to `size` entries (new ones empty); the count is kept
// within the size.
void Persistent_Resize(int32_t size);
// No carried instance (the instances themselves are left to their owner).
void Persistent_Reset();
