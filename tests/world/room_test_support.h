// Rooms for tests of the room commands: a room table of `count` rooms (owned
// here) with a room order, forgotten again by Clear.
#pragma once

#include <memory>
#include <vector>

#include "world/room_stand_in.h"

class TestRooms {
 public:
  ~TestRooms() { Clear(); }
  void Make(const std::vector<int32_t>& order, int32_t count) {
    Clear();
    for (int32_t i = 0; i < count; ++i) {
      rooms_.push_back(std::make_unique<CRoom>());
      Room_TableSet(i, rooms_.back().get());
    }
    Run_RoomOrder() = order;
  }
  void Clear() {
    Room_StandInReset();
    rooms_.clear();
  }

 private:
  std::vector<std::unique_ptr<CRoom>> rooms_;
};
