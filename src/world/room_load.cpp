// The ROOM chunk reader: one room asset per non-empty entry of the chunk's
// list, in the room table at its index, with its name in the name table.
//
// ROOM: {u32 count; count u32 file offsets}, 0 an empty room index. Room
// record (offsets from the start of the data file; 0 means none):
//    0 u32 name           4 u32 caption      8 s32 width       12 s32 height
//   16 s32 speed         20 s32 persistent  24 u32 colour      28 s32 show colour
//   32 s32 creation code (CODE index, -1 none)
//   36 u16 flags (bit 0 views on, bit 1 clear viewport background,
//          bit 2 set = do not clear the display buffer)
//   38 s16 room format version (1: no layers; 2: layer data; 3: + sequences)
//   40 u32 backgrounds   44 u32 views       48 u32 instances   52 u32 tiles
//   56 s32 physics world (file format 6 and up)   60..75 not read
//   76 f32 gravity x     80 f32 gravity y   84 f32 pixels to metres
//   88 u32 layer data (format 2 and up)     92 u32 sequence data (format 3 and up)
// Each list is {u32 count; count u32 record offsets}; records: background
// 40 bytes, view 56, instance 48, tile 48 (see world/room.h).
//
// Nothing here is trusted: every list and record must lie inside the chunk,
// code indices must name code entries, the physics floats must be finite
// and fit an int. Corrupt data is reported with GameLoad_Error and refused
// at load, so no room can fail while the game runs.
#include <cmath>
#include <cstring>
#include <memory>

#include "core/memory_manager.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "services/game_data_reader.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "gfx/camera_manager.h"
#include "world/room_layers_load.h"
#include "sprite/background.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "world/world_physics.h"
#include "world/room.h"
#include "world/room_internal.h"
#include "world/room_load.h"
#include "world/room_table.h"

namespace {

constexpr uint32_t kRecordHeader = 88;
constexpr uint32_t kBackgroundRecord = 40;
constexpr uint32_t kViewRecord = 56;

// The chunk's bounds: every list and record of a room lies inside them.
struct ChunkSpan {
  uint64_t begin;
  uint64_t end;
  bool Holds(uint64_t offset, uint64_t length) const {
    return offset >= begin && offset <= end && length <= end - offset &&
           CodeLoad_Contains(offset, length);
  }
};

uint32_t U32(uint64_t at) {
  uint32_t v = 0;
  CodeLoad_ReadU32(at, &v);
  return v;
}
int32_t S32(uint64_t at) { return static_cast<int32_t>(U32(at)); }
float F32(uint64_t at) {
  const uint32_t bits = U32(at);
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

bool CodeData() {
  const CodeLoadState& s = CodeLoad_State();
  return s.bytecode_present || s.compiled_code;
}

// -1, or a code entry of the file when the data carries code.
bool CheckCodeIndex(int32_t room, const char* what, int32_t index) {
  if (index == -1 || !CodeData()) return true;
  const CodeLoadState& s = CodeLoad_State();
  const int32_t count = s.compiled_code ? s.routine_count : s.code_count;
  if (index >= 0 && index < count) return true;
  GameLoad_Error("ROOM: room %d: %s names code entry %d of %d", room, what, index, count);
  return false;
}

// A record list of the room: its count and, for each entry, a record of
// `record_size` bytes inside the chunk. Offset 0 is an empty list.
bool ReadRecordList(const ChunkSpan& chunk, int32_t room, const char* what, uint32_t offset,
                    uint32_t record_size, std::vector<uint32_t>* records) {
  records->clear();
  if (offset == 0) return true;
  if (!chunk.Holds(offset, 4)) {
    GameLoad_Error("ROOM: room %d: the %s list lies outside the chunk", room, what);
    return false;
  }
  GameDataWordList list;
  if (!GameData_ReadList("ROOM", offset, chunk.end, &list)) return false;
  records->reserve(list.count);
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t at = GameData_ListWord(list, i);
    if (!chunk.Holds(at, record_size)) {
      GameLoad_Error("ROOM: room %d: %s record %u lies outside the chunk", room, what, i);
      return false;
    }
    records->push_back(at);
  }
  return true;
}

// GameData_ReadString reports a bad reference itself.
bool ReadText(uint32_t ref, const char** text) { return GameData_ReadString("ROOM", ref, text); }

bool IntegralFloat(float v) {
  return std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f;
}

}  // namespace

bool CRoom::LoadFromChunk(uint32_t record, uint32_t chunk_begin, uint32_t chunk_end,
                          int32_t room_index) {
  const ChunkSpan chunk{chunk_begin, chunk_end};
  const int32_t r = room_index;
  const int16_t format = static_cast<int16_t>(U32(uint64_t{record} + 36) >> 16);
  const uint32_t header = format >= 3 ? kRecordHeader + 8 : format >= 2 ? kRecordHeader + 4
                                                                         : kRecordHeader;
  if (!chunk.Holds(record, header)) {
    GameLoad_Error("ROOM: room %d: the record (%u bytes) lies outside the chunk", r, header);
    return false;
  }

  // Everything is checked before the room changes.
  const char* name = nullptr;
  const char* caption = nullptr;
  if (!ReadText(U32(record), &name)) return false;
  if (!ReadText(U32(uint64_t{record} + 4), &caption)) return false;
  const int32_t creation_code = S32(uint64_t{record} + 32);
  if (!CheckCodeIndex(r, "the creation code", creation_code)) return false;
  std::vector<uint32_t> backgrounds, views, instances, tiles;
  if (!ReadRecordList(chunk, r, "background", U32(uint64_t{record} + 40), kBackgroundRecord,
                      &backgrounds) ||
      !ReadRecordList(chunk, r, "view", U32(uint64_t{record} + 44), kViewRecord, &views) ||
      !ReadRecordList(chunk, r, "instance", U32(uint64_t{record} + 48), kRoomInstanceRecordSize,
                      &instances) ||
      !ReadRecordList(chunk, r, "tile", U32(uint64_t{record} + 52), kRoomTileRecordSize, &tiles)) {
    return false;
  }
  for (uint32_t at : instances) {
    if (!CheckCodeIndex(r, "an instance's creation code", S32(uint64_t{at} + 16)) ||
        !CheckCodeIndex(r, "an instance's pre-creation code", S32(uint64_t{at} + 44))) {
      return false;
    }
  }
  const bool physics_read = GameHeader().bytecode_version >= 6;
  const bool physics = physics_read && S32(uint64_t{record} + 56) != 0;
  const float gravity_x = F32(uint64_t{record} + 76);
  const float gravity_y = F32(uint64_t{record} + 80);
  const float pix_to_metres = F32(uint64_t{record} + 84);
  if (physics_read && (!IntegralFloat(gravity_x) || !IntegralFloat(gravity_y) ||
                       !std::isfinite(pix_to_metres))) {
    GameLoad_Error("ROOM: room %d: the physics settings are not numbers", r);
    return false;
  }

  // 1-3: the reset, the record, the name, the caption and the plain settings.
  Clear();
  m_hasRecord = true;
  m_recordSpeed = S32(uint64_t{record} + 16);
  SetName(name);
  SetCaption(caption);
  m_width = S32(uint64_t{record} + 8);
  m_height = S32(uint64_t{record} + 12);
  m_speed = S32(uint64_t{record} + 16);
  m_persistent = S32(uint64_t{record} + 20) != 0;
  m_colour = U32(uint64_t{record} + 24);
  m_showColour = S32(uint64_t{record} + 28) != 0;
  // 4: the creation code.
  if (CodeData()) {
    MemoryManager::Free(m_creationCodeText);
    m_creationCodeText = MemoryManager_StrDup("");
    m_creationCode = creation_code != -1 ? new CCode(creation_code) : nullptr;
  }
  // 5: the flags.
  const uint32_t flags = U32(uint64_t{record} + 36) & 0xFFFFu;
  m_enableViews = (flags & 1u) != 0;
  m_clearViewportBackground = (flags & 2u) != 0;
  m_clearDisplayBuffer = (flags & 4u) == 0;
  // 6: physics.
  m_physicsWorld = physics;
  if (physics_read) {
    m_physicsGravityX = static_cast<int32_t>(gravity_x);
    m_physicsGravityY = static_cast<int32_t>(gravity_y);
    m_physicsPixToMeters = pix_to_metres;
  }
  if (m_physicsWorld) {
    // Steps per second: the room's speed, or the game's own speed when the
    // game runs by one.
    // (A game speed past what a whole frame count holds, from outside data,
    // leaves the room's own speed.)
    const double fps = Timing_GetFPS();
    const int32_t update_speed =
        TimingFlag.load() && fps >= 1.0 && fps <= 1000000.0 ? static_cast<int32_t>(fps) : m_speed;
    WorldPhysics_CreateWorld(this, m_physicsPixToMeters, update_speed, static_cast<float>(m_physicsGravityX),
                             static_cast<float>(m_physicsGravityY));
  }
  // 7: the background slots (at most 8; further entries are not read).
  for (size_t i = 0; i < backgrounds.size() && i < static_cast<size_t>(kRoomBackgroundSlots); ++i) {
    const uint64_t at = backgrounds[i];
    CBackGround& slot = m_backgrounds[i];
    slot.visible = S32(at) != 0;
    slot.foreground = S32(at + 4) != 0;
    slot.index = S32(at + 8);
    slot.x = static_cast<float>(S32(at + 12));
    slot.y = static_cast<float>(S32(at + 16));
    slot.htiled = S32(at + 20) != 0;
    slot.vtiled = S32(at + 24) != 0;
    slot.hspeed = static_cast<float>(S32(at + 28));
    slot.vspeed = static_cast<float>(S32(at + 32));
    slot.blend = 0xFFFFFF;
    slot.alpha = 1.0f;
    const bool stretch = S32(at + 36) != 0;
    if (const CBackground* bg = stretch ? Background_Get(slot.index) : nullptr) {
      if (bg->width > 0) slot.xscale = static_cast<float>(m_width) / static_cast<float>(bg->width);
      if (bg->height > 0) {
        slot.yscale = static_cast<float>(m_height) / static_cast<float>(bg->height);
      }
    }
  }
  // 8: the views (at most 8). In format-2 games each view gets a camera
  // made from its rectangle.
  for (size_t i = 0; i < views.size() && i < static_cast<size_t>(kRoomViewSlots); ++i) {
    const uint64_t at = views[i];
    CView& view = m_views[i];
    view.visible = S32(at) != 0;
    view.xview = static_cast<float>(S32(at + 4));
    view.yview = static_cast<float>(S32(at + 8));
    view.wview = static_cast<float>(S32(at + 12));
    view.hview = static_cast<float>(S32(at + 16));
    view.xport = S32(at + 20);
    view.yport = S32(at + 24);
    view.wport = S32(at + 28);
    view.hport = S32(at + 32);
    view.angle = 0.0f;
    view.hborder = S32(at + 36);
    view.vborder = S32(at + 40);
    view.hspeed = S32(at + 44);
    view.vspeed = S32(at + 48);
    view.object_index = S32(at + 52);
    if (GameHeader().format2) view.camera_id = g_CameraManager.CreateFromRoomView(&view)->id;
  }
  // 9: the instance records, their code fields turned into code-table slots.
  m_instanceRecords.clear();
  m_hasInstanceRecords = !instances.empty();
  if (instances.empty()) {
    const uint32_t zero = 0;
    if (U32(uint64_t{record} + 48) != 0) {
      std::memcpy(CodeLoad_State().base + record + 48, &zero, sizeof zero);
    }
  }
  for (uint32_t at : instances) {
    RoomInstanceRecord in;
    in.x = S32(at);
    in.y = S32(uint64_t{at} + 4);
    in.object_index = S32(uint64_t{at} + 8);
    in.id = S32(uint64_t{at} + 12);
    in.creation_code = Code_Register(S32(uint64_t{at} + 16));
    in.xscale = F32(uint64_t{at} + 20);
    in.yscale = F32(uint64_t{at} + 24);
    in.image_speed = F32(uint64_t{at} + 28);
    in.image_index = S32(uint64_t{at} + 32);
    in.colour = U32(uint64_t{at} + 36);
    in.angle = F32(uint64_t{at} + 40);
    in.pre_creation_code = Code_Register(S32(uint64_t{at} + 44));
    m_instanceRecords.push_back(in);
  }
  // 10: the tile records.
  m_hasTileRecords = true;
  m_tileRecords.clear();
  for (uint32_t at : tiles) {
    RoomTileRecord t;
    t.x = S32(at);
    t.y = S32(uint64_t{at} + 4);
    t.index = S32(uint64_t{at} + 8);
    t.xo = S32(uint64_t{at} + 12);
    t.yo = S32(uint64_t{at} + 16);
    t.w = S32(uint64_t{at} + 20);
    t.h = S32(uint64_t{at} + 24);
    t.depth = S32(uint64_t{at} + 28);
    t.id = S32(uint64_t{at} + 32);
    t.xscale = F32(uint64_t{at} + 36);
    t.yscale = F32(uint64_t{at} + 40);
    t.colour = U32(uint64_t{at} + 44);
    m_tileRecords.push_back(t);
  }
  // The asset's own tile array holds the same tiles, so that its tile
  // count always matches the tiles it can hand out.
  m_tileCount = static_cast<int32_t>(m_tileRecords.size());
  m_tiles.clear();
  for (const RoomTileRecord& t : m_tileRecords) m_tiles.push_back(room_detail::TileFromRecord(t));
  // 11: layers (format 2 and up) and sequences (format 3 and up).
  if (format >= 2 && !Layer_LoadRoomLayers(this, U32(uint64_t{record} + 88), r)) return false;
  if (format >= 3 && !Room_AddSequenceLayer(this, U32(uint64_t{record} + 92))) return false;
  return true;
}

bool Room_Load(uint32_t data_offset, uint32_t size) {
  GameDataWordList list;
  if (!GameData_CheckListChunk("ROOM", data_offset, size, false, kRecordHeader, &list)) {
    return false;
  }
  Room_SetTableLength(static_cast<int32_t>(list.count));
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t at = GameData_ListWord(list, i);
    if (at == 0) {
      Room_SetSlot(static_cast<int32_t>(i), nullptr, nullptr);
      continue;
    }
    auto room = std::make_unique<CRoom>();
    if (!room->LoadFromChunk(at, data_offset, data_offset + size, static_cast<int32_t>(i))) {
      return false;
    }
    const char* name = room->m_name;
    CRoom* owned = room.release();
    Room_SetSlot(static_cast<int32_t>(i), owned, name);
  }
  return true;
}
