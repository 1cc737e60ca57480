// Rooms for tests of the room commands: a room table of `count` rooms (owned
// by the table) with a room order, emptied again by Clear.
#pragma once

#include <memory>
#include <vector>

#include "world/room.h"
#include "world/room_table.h"

class TestRooms {
 public:
  ~TestRooms() { Clear(); }
  void Make(const std::vector<int32_t>& order, int32_t count) {
    Clear();
    for (int32_t i = 0; i < count; ++i) Room_SetSlot(i, new CRoom, nullptr);
    RoomOrder_Load(order);
  }
  void Clear() { Room_FreeAll(); }
};
