// gamekit's ROOM chunk: full room records with their background slots,
// views, instances (creation and pre-creation code, scales, colour, angle)
// and legacy tiles, in room format 1 (no layer data) or 2 and 3 (an empty
// layer list, and for 3 an empty sequence list, behind the record).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

struct RoomInstanceDesc {
  int32_t x = 0, y = 0;
  int32_t object_index = 0;
  int32_t instance_id = 100001;
  int32_t creation_code = -1;      // a code index
  int32_t pre_creation_code = -1;  // a code index
  float xscale = 1.0f, yscale = 1.0f;
  float image_speed = 1.0f;
  int32_t image_index = 0;
  uint32_t colour = 0xFFFFFFFFu;  // 0xBBGGRR, alpha in the top byte
  float angle = 0.0f;
};

struct RoomBackgroundDesc {
  bool visible = false, foreground = false;
  int32_t index = -1;
  int32_t x = 0, y = 0;
  bool htiled = true, vtiled = true;
  int32_t hspeed = 0, vspeed = 0;
  bool stretch = false;
};

struct RoomViewDesc {
  bool enabled = false;
  int32_t xview = 0, yview = 0, wview = 640, hview = 480;
  int32_t xport = 0, yport = 0, wport = 640, hport = 480;
  int32_t hborder = 32, vborder = 32;
  int32_t hspeed = -1, vspeed = -1;
  int32_t object = -1;
};

struct RoomTileDesc {
  int32_t x = 0, y = 0;
  int32_t background = 0;
  int32_t xo = 0, yo = 0, w = 16, h = 16;
  int32_t depth = 0;
  int32_t id = 10000001;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
};

struct RoomDesc {
  std::string name = "room0";
  std::string caption;  // "" writes reference 0
  int32_t width = 640, height = 480, speed = 60;
  bool persistent = false;
  uint32_t colour = 0x000000;
  bool show_colour = true;
  int32_t creation_code = -1;  // a code index
  uint16_t flags = 0;
  int16_t format_version = 1;  // 1: no layer data; 2: layers; 3: + sequences
  std::vector<RoomInstanceDesc> instances;
  bool empty_slot = false;  // writes offset 0 for this room index
  std::vector<RoomBackgroundDesc> backgrounds;  // empty: an empty list
  std::vector<RoomViewDesc> views;
  std::vector<RoomTileDesc> tiles;
  bool physics_world = false;
  float gravity_x = 0.0f, gravity_y = 10.0f;
  float pix_to_metres = 0.1f;
};

// ROOM: {count; offsets} then each room's record and lists.
void WriteRoom(DataWriter& w, const std::vector<RoomDesc>& rooms);

}  // namespace gamekit
