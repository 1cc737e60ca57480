// Reading a saved game: the whole buffer is parsed into a ParsedGame first
// (every value read back, every count checked against the bytes that remain,
// every room record parsed into a detached room, the virtual-key block read),
// and only a saved game that parsed whole is applied. Applying cannot fail,
// so a load either replaces the game state or leaves all of it as it was.
//
// Order of apply: the header values, the global variables and their marks,
// the cameras, the rooms (the running room's instances released, the
// object lists and the id map emptied, the room copies replaced, the
// current room's instances entered in the id map, the collision tree and on
// layers), the virtual keys.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_flags.h"
#include "engine/frame_phases.h"
#include "engine/game_flow.h"
#include "services/game_header.h"
#include "services/run_state.h"
#include "engine/saved_game.h"
#include "engine/saved_game_internal.h"
#include "gfx/camera_manager.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "interaction/virtual_keys.h"
#include "world/layer_instances.h"
#include "layer/room_draw.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/object_container.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/serialise.h"
#include "value/value_links.h"
#include "vm/variable_access.h"
#include "vm/variables.h"
#include "world/bounding_box.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/record_stream.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// Every item of the saved game is at least 4 bytes long, except a string
// (at least its NUL).
constexpr int64_t kSmallestItem = 4;

struct ParsedHeader {
  int32_t game_id = 0;
  int32_t room = -1;
  int32_t pending_room = -1;
  int32_t transition_kind = 0;
  int32_t score = 0;
  bool show_score = false;
  bool show_score_set = false;
  std::string caption_score;
  int32_t lives = 0;
  bool show_lives = false;
  std::string caption_lives;
  double health = 0.0;
  bool show_health = false;
  std::string caption_health;
  int32_t cursor_sprite = -1;
  int32_t drawn_frames = 0;
  bool draw_events = true;
};

// Everything a saved game holds, read but not yet applied. Owns what it
// read until Apply hands it over; the destructor frees what is left.
struct ParsedGame {
  ParsedHeader header;
  std::vector<RValue> globals;
  std::vector<uint8_t> marks;
  int32_t next_instance_id = 0;
  int32_t next_tile_id = 0;
  std::vector<CCamera*> cameras;  // at their saved ids
  std::vector<CRoom*> rooms;  // one per room index; null: no copy
  VirtualKeySavedBlock keys;

  ParsedGame() = default;
  ParsedGame(const ParsedGame&) = delete;
  ParsedGame& operator=(const ParsedGame&) = delete;
  ~ParsedGame() {
    for (RValue& value : globals) RValue_Free(&value);
    CameraManager::FreeParsed(&cameras);
    for (CRoom* room : rooms) {
      if (room != nullptr) Room_DiscardParsed(room);
    }
  }
};

// ---- Checked reads -----------------------------------------------------------------

// A number item (the buffer reads integer types back as int32 values, f64
// as a real); a read past the end fails.
bool ReadNumber(IBuffer* buffer, int32_t type, RValue* out) {
  RValue_SetUndefined(out);
  if (buffer->Read(type, out) != 0) return false;
  const int32_t kind = RValue_GetKind(out);
  return kind == VALUE_REAL || kind == VALUE_INT32;
}

bool ReadS32(IBuffer* buffer, int32_t* out) {
  RValue item;
  if (!ReadNumber(buffer, BUFFER_TYPE_S32, &item)) return false;
  *out = ZZGetInt32(&item, 0);
  return true;
}

bool ReadBool(IBuffer* buffer, bool* out) {
  RValue item;
  if (!ReadNumber(buffer, BUFFER_TYPE_S32, &item)) return false;
  *out = ZZGetBool(&item, 0);
  return true;
}

bool ReadF64(IBuffer* buffer, double* out) {
  RValue item;
  if (!ReadNumber(buffer, BUFFER_TYPE_F64, &item)) return false;
  *out = RValue_GetKind(&item) == VALUE_REAL ? item.val : static_cast<double>(ZZGetInt32(&item, 0));
  return true;
}

// A string item must end with its NUL inside the buffer.
bool ReadText(IBuffer* buffer, std::string* out) {
  const size_t size = buffer->Size();
  if (buffer->Tell() >= size) return false;
  RValue item;
  RValue_SetUndefined(&item);
  if (buffer->Read(BUFFER_TYPE_STRING, &item) != 0 || buffer->Tell() > size ||
      RValue_GetKind(&item) != VALUE_STRING) {
    RValue_Free(&item);
    return false;
  }
  *out = RValue_GetStringOrEmpty(&item);
  RValue_Free(&item);
  return true;
}

// ---- Parsing -----------------------------------------------------------------------

// The items after the version.
bool ParseHeader(IBuffer* buffer, ParsedHeader* h) {
  return ReadS32(buffer, &h->game_id) && ReadS32(buffer, &h->room) && ReadS32(buffer, &h->pending_room) &&
         ReadS32(buffer, &h->transition_kind) && ReadS32(buffer, &h->score) &&
         ReadBool(buffer, &h->show_score) && ReadBool(buffer, &h->show_score_set) &&
         ReadText(buffer, &h->caption_score) && ReadS32(buffer, &h->lives) &&
         ReadBool(buffer, &h->show_lives) && ReadText(buffer, &h->caption_lives) &&
         ReadF64(buffer, &h->health) && ReadBool(buffer, &h->show_health) &&
         ReadText(buffer, &h->caption_health) && ReadS32(buffer, &h->cursor_sprite) &&
         ReadS32(buffer, &h->drawn_frames) && ReadBool(buffer, &h->draw_events);
}

// The values after the global count (already checked against the game's).
bool ParseGlobals(IBuffer* buffer, int32_t count, ParsedGame* game) {
  if (!saved_game::CountFits(buffer, count, kSmallestItem)) return false;
  game->globals.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    RValue value;
    RValue_SetUndefined(&value);
    if (!RValue_Deserialise(&value, buffer)) return false;
    game->globals.push_back(value);
  }
  int32_t marks = 0;
  if (!ReadS32(buffer, &marks) || !saved_game::CountFits(buffer, marks, kSmallestItem)) return false;
  game->marks.reserve(static_cast<size_t>(marks));
  // One s32 per mark, read as ReadBool reads it (above 0: set).
  RecordIn r(buffer);
  for (int32_t i = 0; i < marks && r.ok; ++i) {
    const int32_t mark = r.S32();
    if (r.ok) game->marks.push_back(mark > 0 ? 1 : 0);
  }
  r.Sync();
  return r.ok;
}

bool ParseRooms(IBuffer* buffer, ParsedGame* game) {
  int32_t count = 0;
  if (!ReadS32(buffer, &count) || !ReadS32(buffer, &game->next_instance_id) ||
      !ReadS32(buffer, &game->next_tile_id) || !saved_game::CountFits(buffer, count, kSmallestItem)) {
    return false;
  }
  game->rooms.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    bool present = false;
    if (!ReadBool(buffer, &present)) return false;
    CRoom* room = nullptr;
    if (present) {
      room = Room_ParseRecord(buffer);
      if (room == nullptr) return false;
    }
    game->rooms.push_back(room);
  }
  // The saved game was made in a running room: its copy must be there.
  const int32_t current = game->header.room;
  return current >= 0 && current < count && game->rooms[static_cast<size_t>(current)] != nullptr;
}

// ---- Applying ----------------------------------------------------------------------

void SetCaption(RefString** slot, const std::string& text) {
  if (*slot != nullptr) RefString_Release(*slot);
  *slot = text.empty() ? nullptr : RefString_New(text.c_str());
}

void ApplyHeader(const ParsedHeader& h) {
  GameHeader().game_id = h.game_id;
  Run_CurrentRoomIndex = h.room;
  New_Room = h.pending_room;
  Run_TransitionKind = h.transition_kind;
  Run_Score = h.score;
  ScoreDisplay& display = Run_ScoreDisplay();
  display.show_score = h.show_score;
  display.show_score_set = h.show_score_set;
  SetCaption(&display.caption_score, h.caption_score);
  Run_Lives = h.lives;
  display.show_lives = h.show_lives;
  SetCaption(&display.caption_lives, h.caption_lives);
  Run_Health = h.health;
  display.show_health = h.show_health;
  SetCaption(&display.caption_health, h.caption_health);
  GameWindow_State().cursor_sprite = h.cursor_sprite;
  Run_SetDrawnFrameCount(h.drawn_frames);
  Render_SetDrawEnabled(h.draw_events);
}

// The values move into the global object's slots (the parsed game keeps
// none of them afterwards).
void ApplyGlobals(ParsedGame* game) {
  CScriptObject* global = Value_GlobalObject();
  for (size_t id = 0; id < game->globals.size(); ++id) {
    RValue* slot = global != nullptr ? vm::Variable_OwnSlot(global, static_cast<int32_t>(id), true) : nullptr;
    if (slot == nullptr) {
      RValue_Free(&game->globals[id]);
      continue;
    }
    const uint32_t flags = slot->flags;
    RValue_Free(slot);
    *slot = game->globals[id];
    slot->flags = flags;
    if (RValue_GetKind(slot) == VALUE_ARRAY && slot->pRefArray != nullptr) {
      GC_WriteBarrier(global, slot->pRefArray->pOwner);
    }
  }
  game->globals.clear();
  vm::Variable_Global_SetMarks(game->marks.data(), static_cast<uint32_t>(game->marks.size()));
}

void DestroyCopy(size_t slot) {
  CRoom* copy = RoomCopies[slot];
  RoomCopies[slot] = nullptr;
  if (copy == nullptr) return;
  if (copy == Run_Room) Run_Room = nullptr;
  // The views let go of their cameras first, so destroying the room leaves
  // the loaded cameras alone.
  if (GameHeader().format2) {
    for (CView& view : copy->m_views) view.camera_id = -1;
  }
  delete copy;
}

void ApplyRooms(ParsedGame* game) {
  // The running room's instances leave the object container and the saved
  // ones enter it: its set keeps its size in between and takes the new
  // ones without growing step by step.
  ObjectContainerShrinkHold hold;
  // The object lists and the id map are emptied wholesale next.
  if (Run_Room != nullptr) Run_Room->DetachInstancesBeforeWorldClear();
  Object_ClearInstanceLists();
  InstanceIdTable_Forget();
  InstanceID_SetLast(game->next_instance_id);
  TileID_SetLast(game->next_tile_id);

  const size_t count = game->rooms.size();
  int32_t entering = 0;
  for (const CRoom* room : game->rooms) {
    if (room != nullptr) entering += room->m_Active.m_count + room->m_Deactive.m_count;
  }
  ObjectContainer_Reserve(entering);
  for (size_t i = count; i < RoomCopies.size(); ++i) DestroyCopy(i);
  RoomCopies.resize(count, nullptr);
  bool ids_distinct = true;
  for (size_t i = 0; i < count; ++i) {
    DestroyCopy(i);
    CRoom* room = game->rooms[i];
    game->rooms[i] = nullptr;
    if (room == nullptr) continue;
    RoomCopies[i] = room;
    const bool current = static_cast<int32_t>(i) == Run_CurrentRoomIndex;
    if (!Room_CommitParsed(room, current) && current) ids_distinct = false;
  }

  Run_Room = RoomCopies[static_cast<size_t>(Run_CurrentRoomIndex)];
  Room_ResizeBackBuffer();
  // An instance that is not the first of its id in the id map (another of
  // the room's instances has its id) is entered again. With distinct ids
  // every instance is the first of its id, and none is.
  if (!ids_distinct) {
    const bool layers = GameHeader().format2;
    for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance != nullptr; instance = instance->m_pNext) {
      if (InstanceIdTable_Find(instance->m_id) == instance) continue;
      Instance_Register(instance);
      instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
      Collision_AddInstance(instance);
      if (layers) Layer_AddInstanceAtDepth(Run_Room, instance);
    }
  }
  CollisionTree_Rebuild(true);
}

}  // namespace

bool saved_game::LoadFromBuffer(IBuffer* buffer) {
  if (buffer == nullptr) return false;
  int32_t version = 0;
  if (!ReadS32(buffer, &version)) return false;
  Queue().version_read = version;
  if (version != kSavedGameVersion) return false;

  ParsedGame game;
  if (!ParseHeader(buffer, &game.header)) return false;
  int32_t global_count = 0;
  if (!ReadS32(buffer, &global_count)) return false;
  if (global_count != Variable_GetGlobalCount()) {
    Error_Raise("Save game format has changed");
    return false;
  }
  if (!ParseGlobals(buffer, global_count, &game) || !CameraManager::ParseSaved(buffer, &game.cameras) ||
      !ParseRooms(buffer, &game) || !VirtualKey_Parse(buffer, &game.keys)) {
    return false;
  }

  ApplyHeader(game.header);
  ApplyGlobals(&game);
  g_CameraManager.ApplySaved(&game.cameras);
  ApplyRooms(&game);
  g_CameraManager.UpdateViewCameras();
  VirtualKey_Apply(game.keys);
  return true;
}
