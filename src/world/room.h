// A room: its size, speed and colour, the eight background slots, the eight
// views, its creation code, its physics settings, its legacy tiles, the
// instance and tile records it starts with, and its active and deactivated
// instance lists.
//
// A CRoom plays two roles. A room asset is read from the ROOM chunk (or made
// at run time) and lives in the room table (world/room_table.h) for the
// whole game; it holds the room's starting description, with its record
// lists pointing into the loaded data file. The running room `Run_Room` is a
// separate CRoom filled from an asset by CRoom::Assign; it holds the live
// instances and tiles while the room runs.
//
// Layers are the layer subsystem's: the room holds them in m_roomLayers
// (world/layer_storage.h) and frees them through Layer_FreeRoomLayers.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/view_world.h"
#include "world/layer_storage.h"
#include "world/instance_list.h"

class CInstance;
class CCode;
class CPhysicsWorld;

constexpr int32_t kRoomBackgroundSlots = 8;

// One background slot of a room.
struct CBackGround {
  bool visible = false;
  bool foreground = false;
  int32_t index = -1;  // background asset, -1 none
  float x = 0.0f;
  float y = 0.0f;
  bool htiled = true;
  bool vtiled = true;
  float hspeed = 0.0f;
  float vspeed = 0.0f;
  float xscale = 1.0f;
  float yscale = 1.0f;
  int32_t blend = 0xFFFFFF;
  float alpha = 1.0f;
};


// A legacy tile of a room's tile array.
struct CTile {
  float x = 0.0f;
  float y = 0.0f;
  int32_t index = -1;  // background asset
  int32_t xo = 0, yo = 0, w = 0, h = 0;  // source rectangle in the background
  float depth = 0.0f;
  int32_t id = 0;
  float xscale = 1.0f;
  float yscale = 1.0f;
  uint32_t blend = 0xFFFFFF;  // 0xBBGGRR
  float alpha = 1.0f;
  bool visible = true;
};

// The 48-byte instance record of a room (in the data file, or owned by a
// room made at run time). The two code fields hold CODE indices in the file
// and, once the room is read, slots of the global code table.
struct RoomInstanceRecord {
  int32_t x = 0;
  int32_t y = 0;
  int32_t object_index = -1;  // negative: the record creates nothing
  int32_t id = 0;
  int32_t creation_code = -1;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float image_speed = 1.0f;
  int32_t image_index = 0;
  uint32_t colour = 0xFFFFFFFFu;  // 0xBBGGRR, alpha in the top byte
  float angle = 0.0f;
  int32_t pre_creation_code = -1;
};
constexpr uint32_t kRoomInstanceRecordSize = 48;

// The 48-byte tile record of a room.
struct RoomTileRecord {
  int32_t x = 0, y = 0;
  int32_t index = -1;
  int32_t xo = 0, yo = 0, w = 0, h = 0;
  int32_t depth = 0;
  int32_t id = 0;
  float xscale = 1.0f, yscale = 1.0f;
  uint32_t colour = 0xFFFFFFFFu;
};
constexpr uint32_t kRoomTileRecordSize = 48;

struct CRoom {
  // Empty lists, 8 background slots and 8 views, then Clear.
  CRoom();
  // The same for a detached room (a saved game's room being parsed, see
  // m_detached).
  explicit CRoom(bool detached);
  // Runs the room's clean-up (Clean Up events in format-2 games, carried
  // persistent instances taken out), frees the owned records, the strings,
  // the tiles and the physics world.
  ~CRoom();
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  // ---- Settings -------------------------------------------------------------
  char* m_caption = nullptr;  // owned; null: no caption
  int32_t m_speed = 30;       // steps per second
  int32_t m_width = 640;
  int32_t m_height = 480;
  bool m_persistent = false;
  uint32_t m_colour = 0xC0C0C0;  // background colour, 0xBBGGRR
  bool m_showColour = true;
  CBackGround m_backgrounds[kRoomBackgroundSlots];
  bool m_enableViews = false;
  bool m_clearViewportBackground = false;
  bool m_clearDisplayBuffer = false;
  CView m_views[kRoomViewSlots];
  // Kept for the saved game only: "" when the data carries code, else null.
  char* m_creationCodeText = nullptr;
  // Shared between an asset and its running copies; owned by the code list.
  CCode* m_creationCode = nullptr;
  bool m_physicsWorld = false;
  int32_t m_physicsGravityX = 0;
  int32_t m_physicsGravityY = 0;
  float m_physicsPixToMeters = 0.1f;
  // The room's physics world (owned; made and freed through
  // world/world_physics.h), null when the room has none.
  CPhysicsWorld* m_pPhysicsWorld = nullptr;

  // ---- Instances ------------------------------------------------------------
  CInstanceList m_Active;
  CInstanceList m_Deactive;
  // Ids of the instances that Assign created from the records, in order.
  std::vector<int32_t> m_createdIds;

  // ---- Records ----------------------------------------------------------------
  // The instance and tile records the room starts with, in record order,
  // read once from the data file (checked at load) or added at run time.
  // `m_hasRecord` is false for a room that no record describes (the
  // running room before Assign); a record without an instance list (count
  // 0 in the file) has m_hasInstanceRecords false.
  bool m_hasRecord = false;
  int32_t m_recordSpeed = 30;
  bool m_hasInstanceRecords = false;
  std::vector<RoomInstanceRecord> m_instanceRecords;
  bool m_hasTileRecords = false;
  std::vector<RoomTileRecord> m_tileRecords;
  // Rooms made by Room_Duplicate.
  bool m_ownsRecords = false;

  // ---- Tiles (world/room_tiles.cpp) ----------------------------------------------
  int32_t m_lastTile = -1;       // cache of the last tile added or found by id
  int32_t m_tileCount = 0;       // tiles in use
  std::vector<CTile> m_tiles;    // length = capacity

  char* m_name = nullptr;  // owned; the record's name (the name table holds the one scripts see)
  std::vector<int32_t> m_auxIds;
  std::vector<int32_t> m_effectLayers;
  // A room built apart from the running world (a saved game's room between
  // its parse and its commit, world/room_save.h): clearing it leaves the
  // running world's collision state alone and destroying it runs no Clean
  // Up events.
  bool m_detached = false;
  // The room's layers in ascending depth, their id maps and the last element
  // found by id.
  CRoomLayers m_roomLayers;

  // ---- Operations ------------------------------------------------------------
  // Back to the defaults: settings, slots and views; both instance lists
  // detached; created ids, tiles and layers emptied.
  void Clear();
  // Fills this room from `source` (null: nothing); with create_instances,
  // creates the instances of the source's records (world/room_run.cpp).
  void Assign(const CRoom* source, bool create_instances);
  // Takes every instance out of one list (layer, id map, queues, collision,
  // object lists, container), then empties the list.
  void DetachActiveInstances();
  void DetachDeactivatedInstances();
  // Both lists detached for a caller that empties every object's instance
  // lists and the id map right after (a saved-game load): as the two above,
  // except that the instances stay in those two, which the caller clears
  // wholesale, and that they leave the layers as one batch (the element
  // maps brought up to date once at the end, world/layer_instances.h).
  void DetachInstancesBeforeWorldClear();
  // See world/room_run.cpp. `room` may be null.
  static void RemoveInstance(CRoom* room, CInstance* instance, bool release, bool leave_layer,
                             bool check_membership);

  // Fills the room from its record in the loaded data (world/room_load.cpp):
  // the record at `record`, its lists and records inside [chunk_begin,
  // chunk_end). False, after GameLoad_Error, on corrupt data.
  bool LoadFromChunk(uint32_t record, uint32_t chunk_begin, uint32_t chunk_end, int32_t room_index);

  // View record / background slot `index`; null outside 0 .. 7.
  CView* GetView(int32_t index) { return index >= 0 && index < kRoomViewSlots ? &m_views[index] : nullptr; }
  CBackGround* GetBackground(int32_t index) {
    return index >= 0 && index < kRoomBackgroundSlots ? &m_backgrounds[index] : nullptr;
  }
  // Replaces the caption / name with a memory-manager copy (null: none).
  void SetCaption(const char* text);
  void SetName(const char* text);

  void AddEffectLayer(int32_t layer_id);
  void RemoveEffectLayer(int32_t layer_id);
  void ClearEffectLayers() { m_effectLayers.clear(); }

  // ---- Tiles -------------------------------------------------------------------
  // Appends a copy of the tile with a new id; returns its index.
  int32_t AddTile(const CTile& tile);
  void ClearTiles();
  int32_t FindTile(int32_t id);
  void DeleteTile(int32_t index);
  void SortTiles();
  void HideTilesAtDepth(float depth);
  void ShowTilesAtDepth(float depth);
  void DeleteTilesAtDepth(float depth);
  void ShiftTilesAtDepth(float depth, float dx, float dy);
  int32_t FindTileAt(float depth, float x, float y);
  void DeleteTilesAt(float depth, float x, float y);
  void ChangeTileDepth(float depth, float new_depth);
  // Index 0 .. count - 1; nothing / null outside.
  void SetTile(int32_t index, const CTile& tile);
  CTile* GetTile(int32_t index);
};

// The running room; null before the first room starts and between rooms.
extern CRoom* Run_Room;

class CLayer;

// ---- The running room's instances (world/room_instances.cpp) ---------------------

// Raised by whoever sets an instance's dead flag; Room_RemoveDeadInstances
// takes that many dead instances out and sets it to 0.
extern int32_t Room_DeadInstanceCount;
// Instances waiting for a deferred destruction.
extern int32_t Room_DeferredDestroyCount;
// The rollback session's frame being simulated and its confirmed frame
// (-1 outside a session).
extern int64_t Rollback_SimulatedFrame;
extern int64_t Rollback_ConfirmedFrame;
// Set while a rollback game exists (created or joined, until it is left or
// ends): place_free and its kind walk the instance lists for managed
// instances, which stay out of the collision tree.
extern bool Rollback_GameActive;
// Set while a sync-test game runs: destroying a managed instance waits for
// the session to confirm the frame.
extern bool Rollback_DeferredDestroy;

// A new instance of the object in the running room with the next instance
// id: registered (object container, active list tail, id map), on the
// dynamic layer of its depth, or on `layer`. Null without a running room,
// and for the layer variant without a layer (no id is used then).
CInstance* Room_CreateInstance(float x, float y, int32_t object_index);
CInstance* Room_CreateInstanceDepth(float x, float y, int32_t depth, int32_t object_index);
CInstance* Room_CreateInstanceLayer(float x, float y, CLayer* layer, int32_t object_index);
// Registers an instance that already exists in the running room.
void Room_AddExistingInstance(CInstance* instance);
// CRoom::RemoveInstance (running room, instance, no release, leave_layer,
// membership checked), the object reference kept.
void Room_RemoveInstanceKeepObject(CInstance* instance, bool leave_layer);
// Unlinks the instance from whichever running-room list holds it and
// releases it (nothing when no list holds it).
void Room_UnlinkInstance(CInstance* instance);
// Deferred destructions that are due, then every dead instance out of the
// lists, maps and queues, each once.
void Room_RemoveDeadInstances(bool include_current_frame);
// Moves instances whose deactivated flag changed between the two lists.
void Room_ApplyActivations();
// Clean Up (12, 0) for every active persistent instance.
void Room_RunPersistentCleanUp();
// "Dump active list\n", then at most 1,000 lines "0x%p\t%f\t%s\n".
void Room_DumpActiveList(const CRoom* room);

// Background slots of the running room scroll by their speeds.
void Room_ScrollBackgrounds();
