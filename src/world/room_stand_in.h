// The settings of a room that scripts reach through the built-in variables:
// caption, speed, size, persistence, the background colour, the eight
// background slots and the eight views; the table of rooms by index and the
// room order.
//
// stand-in: rooms are not read from the game data yet and nothing runs them
// (no room start or end, no drawing of backgrounds or views, no view
// following). What is here is the state a room keeps and the tables the
// built-in variables and the room change look at; tests and tools fill them.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

constexpr int32_t kRoomBackgroundSlots = 8;
constexpr int32_t kRoomViewSlots = 8;

// One background slot of a room.
struct CBackGround {
  bool visible = false;
  bool foreground = false;
  int32_t index = -1;  // background asset, -1 none
  float x = 0.0f;
  float y = 0.0f;
  bool htiled = false;
  bool vtiled = false;
  float hspeed = 0.0f;
  float vspeed = 0.0f;
  float xscale = 1.0f;
  float yscale = 1.0f;
  int32_t blend = 0xFFFFFF;
  float alpha = 1.0f;
};

// One view of a room.
struct CView {
  bool visible = false;
  float xview = 0.0f;
  float yview = 0.0f;
  float wview = 0.0f;
  float hview = 0.0f;
  int32_t xport = 0;
  int32_t yport = 0;
  int32_t wport = 0;
  int32_t hport = 0;
  float angle = 0.0f;
  int32_t hborder = 0;
  int32_t vborder = 0;
  int32_t hspeed = 0;
  int32_t vspeed = 0;
  int32_t object_index = -1;
  int32_t surface_id = -1;
  int32_t camera_id = -1;
};

struct CRoomSettings {
  CRoomSettings() = default;
  ~CRoomSettings();
  CRoomSettings(const CRoomSettings&) = delete;
  CRoomSettings& operator=(const CRoomSettings&) = delete;

  // Replaces the caption with a memory-manager copy of `text` (null: none).
  void SetCaption(const char* text);

  char* m_caption = nullptr;  // owned; null: no caption
  int32_t m_speed = 30;       // steps per second
  int32_t m_width = 1024;
  int32_t m_height = 768;
  bool m_persistent = false;
  uint32_t m_colour = 0;  // background colour
  bool m_showColour = true;
  CBackGround m_backgrounds[kRoomBackgroundSlots];
  bool m_enableViews = false;
  CView m_views[kRoomViewSlots];
};

// The room settings (caption, size, backgrounds, views ...) are in the base.
struct CRoom : CRoomSettings {
  CInstance* m_pActiveHead = nullptr;
  int32_t m_activeCount = 0;
  // Linked through the instances' m_pNext.
  CInstance* m_pDeactivatedHead = nullptr;
};

// The running room; null before the first room starts and between rooms.
extern CRoom* Run_Room;

// Room helper for tests: appends an instance to the room's active list and
// (when it has an object and is not on its lists yet) to the instance lists
// of its object and ancestors.
void Room_AddActive(CRoom* room, CInstance* instance);
// Forgets the running room (it belongs to whoever made it).
void Room_StandInForgetRunning();

// ---- The room table and the room order -------------------------------------

// The room at an index, or null when the index is outside the table or the
// slot is empty.
CRoom* Room_Data(int32_t index);
int32_t Room_TableCount();
// Puts a room (not owned) at an index, growing the table; null empties it.
void Room_TableSet(int32_t index, CRoom* room);

// The room order: the room indices in the order the game runs them.
std::vector<int32_t>& Run_RoomOrder();

// Empties the room table and the room order.
void Room_StandInReset();
