// A room through the saved-game stream: save, parse, commit and save again
// give the same bytes; the parse leaves the running world alone, also for
// records cut anywhere or with counts raised; the view truncation, an empty
// room, a tilemap of width 0, a room that is not the current one, and the
// refusal of a room with a physics world.
#include "world/room_save.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "services/game_header.h"
#include "world/layer_ops.h"
#include "world/layer_records.h"
#include "world/layer_save.h"
#include "world/layer_storage.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/object_container.h"
#include "value/ref_string.h"
#include "world/collision_tree_debug.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/instance_save.h"
#include "world/object_def.h"
#include "physics/physics_world.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world_load_fixture.h"

namespace room_save_test {

enum : int32_t { kPlainObject = 0, kSolidObject = 1 };

// The fixed part of a room record whose caption takes `caption_bytes` and
// that has no creation code text (a missing text is written as the text
// 0x04 and its NUL).
size_t HeaderBytes(size_t caption_bytes) { return caption_bytes + 24 + 2 + 8 * 13 * 4 + 4 + 8 * 17 * 4; }

int32_t RecordS32(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// What the parse must leave as it was.
struct WorldState {
  int32_t ids = 0;
  std::vector<int32_t> listed;
  int32_t rooms = 0;
  int32_t last_layer_id = 0;
  int32_t next_element_id = 0;
  CInstance* script_instance = nullptr;
  CRoom* running = nullptr;
  int32_t running_layers = 0;
  int32_t running_active = 0;
  int32_t dirty = 0;
  int32_t check = 0;
  int32_t last_instance_id = 0;
  int32_t last_tile_id = 0;
  bool operator==(const WorldState& o) const {
    return ids == o.ids && listed == o.listed && rooms == o.rooms && last_layer_id == o.last_layer_id &&
           next_element_id == o.next_element_id && script_instance == o.script_instance &&
           running == o.running && running_layers == o.running_layers && running_active == o.running_active &&
           dirty == o.dirty && check == o.check && last_instance_id == o.last_instance_id &&
           last_tile_id == o.last_tile_id;
  }
};

WorldState CurrentWorld() {
  WorldState s;
  s.ids = InstanceIdTable_Count();
  for (int32_t i = 0; i < Object_GetCount(); ++i) {
    const CObjectDef* o = Object_FindByIndex(i);
    s.listed.push_back(o != nullptr ? o->m_instances.count : -1);
    s.listed.push_back(o != nullptr ? o->m_allInstances.count : -1);
  }
  s.rooms = Room_GetCount();
  s.last_layer_id = Layer_Globals().lastLayerId;
  s.next_element_id = Layer_Globals().nextElementId;
  s.script_instance = Layer_GetScriptInstance();
  s.running = Run_Room;
  s.running_layers = Run_Room != nullptr ? Layer_GetCount(Run_Room) : 0;
  s.running_active = Run_Room != nullptr ? Run_Room->m_Active.m_count : 0;
  s.dirty = CollisionTreeDebug_DirtyCount();
  s.check = CollisionTreeDebug_CheckCount();
  s.last_instance_id = InstanceID_GetLast();
  s.last_tile_id = TileID_GetLast();
  return s;
}

class RoomSaveTest : public world_test::WorldLoadTest {
 protected:
  void SetUp() override {
    WorldLoadTest::SetUp();
    gamekit::GameDesc desc = GameWithCode({"exit.i\n"});
    gamekit::ObjectDesc plain;
    plain.name = "obj_plain";
    plain.depth = 7;
    gamekit::ObjectDesc solid;
    solid.name = "obj_solid";
    solid.solid = true;
    desc.objects = {plain, solid};
    ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
    ASSERT_TRUE(GameHeader().format2);
    Error_ResetState();
    Error_SetShowDialogs(false);
    InstanceID_SetLast(100000);
    live_ = new CRoom;
    Run_Room = live_;
  }
  void TearDown() override {
    Run_Room = nullptr;
    Free(live_);
    live_ = nullptr;
    Error_ResetState();
    WorldLoadTest::TearDown();
  }

  // A room and the instances it holds (the test stands in for the
  // collector that frees released instances).
  static void Free(CRoom* room) {
    if (room == nullptr) return;
    for (CInstanceList* list : {&room->m_Active, &room->m_Deactive}) {
      for (CInstance* i = list->m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        CRoom::RemoveInstance(room, i, true, true, false);
        delete i;
        i = next;
      }
    }
    if (Run_Room == room) Run_Room = nullptr;
    delete room;
  }

  static std::vector<uint8_t> Save(CRoom* room) {
    IBuffer buffer;
    EXPECT_TRUE(Room_SaveRecord(room, &buffer));
    return buffer.UsedBytes();
  }
  static CRoom* Parse(const std::vector<uint8_t>& bytes) {
    IBuffer buffer;
    buffer.AssignBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    buffer.Seek(size_t{0});
    CRoom* room = Room_ParseRecord(&buffer);
    if (room != nullptr) {
      EXPECT_EQ(buffer.Tell(), bytes.size()) << "the whole record is read";
    }
    return room;
  }

  static CLayerSpriteElement* AddSprite(CRoom* room, CLayer* layer, int32_t sprite, float x) {
    CLayerSpriteElement* s = Layer_NewSpriteElement();
    s->m_spriteIndex = sprite;
    s->m_x = x;
    Layer_AddNewElement(room, layer, s, true);
    return s;
  }
  static CLayerTilemapElement* AddTilemap(CRoom* room, CLayer* layer, int32_t width, int32_t height) {
    CLayerTilemapElement* m = Layer_NewTilemapElement();
    m->m_width = width;
    m->m_height = height;
    m->m_tileSetIndex = -1;
    if (width > 0 && height > 0) {
      m->m_tiles = static_cast<uint32_t*>(MemoryManager::Alloc(
          sizeof(uint32_t) * static_cast<size_t>(width * height), __FILE__, __LINE__, true));
      for (int32_t i = 0; i < width * height; ++i) m->m_tiles[i] = static_cast<uint32_t>(i + 1);
    }
    Layer_AddNewElement(room, layer, m, true);
    return m;
  }

  // The running room of a small game: settings, slots, views, two tiles,
  // a named layer with one element of each saved kind, instances on a
  // dynamic layer and on the named layer, one with a variable, and one
  // deactivated instance.
  void BuildLiveRoom() {
    live_->SetCaption("Level");
    live_->m_width = 800;
    live_->m_height = 600;
    live_->m_speed = 60;
    live_->m_persistent = true;
    live_->m_colour = 0x112233;
    live_->m_backgrounds[2].visible = true;
    live_->m_backgrounds[2].index = 4;
    live_->m_backgrounds[2].alpha = 0.5f;
    live_->m_enableViews = true;
    live_->m_views[1].visible = true;
    live_->m_views[1].xview = 32.0f;
    live_->m_views[1].angle = 12.5f;
    CTile tile;
    tile.x = 16.0f;
    tile.depth = 1000.0f;
    live_->AddTile(tile);
    tile.x = 48.0f;
    tile.visible = false;
    live_->AddTile(tile);
    CLayer* named = Layer_Create(live_, 100, "Backdrop");
    AddSprite(live_, named, 3, 5.0f);
    AddTilemap(live_, named, 3, 2);
    CLayerTileElement* t = Layer_NewTileElement();
    t->m_spriteIndex = 2;
    t->m_width = 16;
    Layer_AddNewElement(live_, named, t, true);
    CLayerBackgroundElement* b = Layer_NewBackgroundElement();
    b->m_background = static_cast<LayerBackgroundDesc*>(
        MemoryManager::Alloc(sizeof(LayerBackgroundDesc), __FILE__, __LINE__, true));
    b->m_background->spriteIndex = 6;
    b->m_background->alpha = 0.75f;
    Layer_AddNewElement(live_, named, b, true);

    CInstance* a = Room_CreateInstanceDepth(10.0f, 20.0f, -50, kPlainObject);
    CInstance* s = Room_CreateInstanceLayer(30.0f, 40.0f, named, kSolidObject);
    CInstance* c = Room_CreateInstanceDepth(50.0f, 60.0f, -50, kSolidObject);
    CInstance* d = Room_CreateInstanceDepth(70.0f, 80.0f, 300, kPlainObject);
    ASSERT_TRUE(a && s && c && d);
    a->SetAlarm(2, 30);
    a->SetPathIndex(1);
    RValue text;
    RValue_SetUndefined(&text);
    RValue_SetString(&text, "kept");
    RValue_Copy(CScriptObject::GetSlotById(s, 12), &text);
    RValue_Free(&text);
    d->Deactivate();
    Room_ApplyActivations();
    ASSERT_EQ(live_->m_Active.m_count, 3);
    ASSERT_EQ(live_->m_Deactive.m_count, 1);
  }

  // What the saved game's load does with the old running room before it
  // commits the parsed one.
  void DropLiveRoom() {
    Free(live_);
    live_ = nullptr;
  }

  // The sizes of the records of a room's instances, in list order.
  static std::vector<size_t> RecordSizes(const CInstanceList& list) {
    std::vector<size_t> sizes;
    for (CInstance* i = list.m_pFirst; i != nullptr; i = i->m_pNext) {
      IBuffer b;
      Instance_Save(i, &b);
      sizes.push_back(b.UsedSize());
    }
    return sizes;
  }

  CRoom* live_ = nullptr;
};

TEST_F(RoomSaveTest, SaveParseCommitSaveGivesTheSameBytes) {
  BuildLiveRoom();
  const std::vector<uint8_t> first = Save(live_);
  const std::vector<int32_t> ids = {live_->m_Active.m_pFirst->m_id, live_->m_Deactive.m_pFirst->m_id};
  CRoom* parsed = Parse(first);
  ASSERT_NE(parsed, nullptr);
  DropLiveRoom();
  EXPECT_EQ(Instance_FindByID(ids[0]), nullptr);
  Room_CommitParsed(parsed, true);
  Run_Room = parsed;
  live_ = parsed;

  EXPECT_EQ(parsed->m_Active.m_count, 3);
  EXPECT_EQ(parsed->m_Deactive.m_count, 1);
  CInstance* first_active = parsed->m_Active.m_pFirst;
  CInstance* held = parsed->m_Deactive.m_pFirst;
  EXPECT_EQ(Instance_FindByID(ids[0]), first_active);
  EXPECT_EQ(Instance_FindByID(ids[1]), held);
  EXPECT_NE(held->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST, 0u);
  EXPECT_FALSE(Object_FindByIndex(kPlainObject)->m_instances.Contains(held)) << "deactivated: off its object's lists";
  EXPECT_TRUE(Object_FindByIndex(kPlainObject)->m_instances.Contains(first_active));
  for (CInstance* i = parsed->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    EXPECT_NE(i->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u) << i->m_id;
    EXPECT_TRUE(ObjectContainer_Contains(i));
  }
  CLayer* backdrop = Layer_FindByName(parsed, "Backdrop");
  ASSERT_NE(backdrop, nullptr);
  EXPECT_EQ(parsed->m_Active.m_pFirst->m_pNext->m_layerID, backdrop->m_id) << "back on the layer it stood on";
  for (CLayerElement* e = backdrop->m_elements.first; e != nullptr; e = e->m_next) {
    EXPECT_TRUE(e->m_active) << "elements of the current room are active";
  }
  const RValue* kept = parsed->m_Active.m_pFirst->m_pNext->FindSlot(12);
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(RValue_GetStringOrEmpty(kept), "kept");

  EXPECT_EQ(Save(parsed), first);
}

// A room saved in the step that destroyed an instance holds the dead one's
// record: the load leaves it out of both lists and the id map, the other
// instances as saved.
TEST_F(RoomSaveTest, AnInstanceDestroyedBeforeTheSaveIsNotLoaded) {
  for (const bool deactivated : {false, true}) {
    SCOPED_TRACE(deactivated ? "deactivated" : "active");
    if (live_ == nullptr) {
      live_ = new CRoom;
      Run_Room = live_;
    }
    BuildLiveRoom();
    CInstance* dead = deactivated ? live_->m_Deactive.m_pFirst : live_->m_Active.m_pFirst->m_pNext;
    const int32_t dead_id = dead->m_id;
    dead->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    const std::vector<uint8_t> bytes = Save(live_);
    CRoom* parsed = Parse(bytes);
    ASSERT_NE(parsed, nullptr);
    DropLiveRoom();
    Room_CommitParsed(parsed, true);
    Run_Room = parsed;
    live_ = parsed;
    EXPECT_EQ(parsed->m_Active.m_count, deactivated ? 3 : 2);
    EXPECT_EQ(parsed->m_Deactive.m_count, deactivated ? 0 : 1);
    for (CInstanceList* list : {&parsed->m_Active, &parsed->m_Deactive}) {
      for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) {
        EXPECT_NE(i->m_id, dead_id);
        EXPECT_EQ(i->m_instanceFlags & INSTANCE_FLAG_DEAD, 0u);
        EXPECT_EQ(Instance_FindByID(i->m_id), i);
      }
    }
    EXPECT_EQ(Instance_FindByID(dead_id), nullptr);
    DropLiveRoom();
  }
}

// The layer reader links the restored elements of one kind in reverse of
// the saved order, so a round trip swaps two sprites of a layer (and the
// next save writes them in the swapped order).
TEST_F(RoomSaveTest, TwoElementsOfOneKindComeBackInReverseOrder) {
  CLayer* layer = Layer_Create(live_, 10, "Sprites");
  AddSprite(live_, layer, 1, 100.0f);
  AddSprite(live_, layer, 2, 200.0f);
  ASSERT_NE(layer->m_elements.first, nullptr);
  const int32_t live_first = static_cast<CLayerSpriteElement*>(layer->m_elements.first)->m_spriteIndex;
  const int32_t live_second = static_cast<CLayerSpriteElement*>(layer->m_elements.first->m_next)->m_spriteIndex;
  CRoom* parsed = Parse(Save(live_));
  ASSERT_NE(parsed, nullptr);
  CLayer* back = Layer_FindByName(parsed, "Sprites");
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->m_elements.first, nullptr);
  ASSERT_NE(back->m_elements.first->m_next, nullptr);
  EXPECT_EQ(static_cast<CLayerSpriteElement*>(back->m_elements.first)->m_spriteIndex, live_second);
  EXPECT_EQ(static_cast<CLayerSpriteElement*>(back->m_elements.first->m_next)->m_spriteIndex, live_first);
  Room_DiscardParsed(parsed);
}

TEST_F(RoomSaveTest, SettingsSlotsViewsAndTilesComeBack) {
  BuildLiveRoom();
  live_->m_views[0].xview = 10.75f;
  live_->m_views[0].yview = -3.5f;
  live_->m_views[0].wview = 320.9f;
  CRoom* parsed = Parse(Save(live_));
  ASSERT_NE(parsed, nullptr);
  EXPECT_STREQ(parsed->m_caption, "Level");
  EXPECT_EQ(parsed->m_creationCodeText, nullptr) << "no creation code text stays none";
  EXPECT_EQ(parsed->m_width, 800);
  EXPECT_EQ(parsed->m_speed, 60);
  EXPECT_TRUE(parsed->m_persistent);
  EXPECT_EQ(parsed->m_colour, 0x112233u);
  EXPECT_TRUE(parsed->m_backgrounds[2].visible);
  EXPECT_EQ(parsed->m_backgrounds[2].index, 4);
  EXPECT_FLOAT_EQ(parsed->m_backgrounds[2].alpha, 0.5f);
  EXPECT_TRUE(parsed->m_enableViews);
  EXPECT_FLOAT_EQ(parsed->m_views[0].xview, 10.0f) << "truncated toward zero";
  EXPECT_FLOAT_EQ(parsed->m_views[0].yview, -3.0f);
  EXPECT_FLOAT_EQ(parsed->m_views[0].wview, 320.0f);
  EXPECT_TRUE(parsed->m_views[1].visible);
  EXPECT_FLOAT_EQ(parsed->m_views[1].angle, 12.5f);
  ASSERT_EQ(parsed->m_tileCount, 2);
  EXPECT_EQ(parsed->m_lastTile, 1);
  EXPECT_FLOAT_EQ(parsed->m_tiles[1].x, 48.0f);
  EXPECT_FALSE(parsed->m_tiles[1].visible);
  EXPECT_EQ(parsed->m_tiles[0].id, live_->m_tiles[0].id) << "tiles keep their ids";
  Room_DiscardParsed(parsed);
}

TEST_F(RoomSaveTest, AnEmptyRoomWritesTheHeaderThenFourZeroCounts) {
  CRoom empty;
  const std::vector<uint8_t> bytes = Save(&empty);
  const size_t header = HeaderBytes(2);
  ASSERT_EQ(bytes.size(), header + 16);
  for (size_t at = header; at < bytes.size(); at += 4) EXPECT_EQ(RecordS32(bytes, at), 0) << at;
  CRoom* parsed = Parse(bytes);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->m_caption, nullptr);
  EXPECT_EQ(parsed->m_tileCount, 0);
  EXPECT_EQ(Layer_GetCount(parsed), 0);
  EXPECT_EQ(parsed->m_Active.m_count, 0);
  EXPECT_EQ(parsed->m_Deactive.m_count, 0);
  EXPECT_EQ(Save(parsed), bytes);
  Room_DiscardParsed(parsed);
}

TEST_F(RoomSaveTest, ATilemapOfWidthZeroWritesNoTileWords) {
  CLayer* layer = Layer_Create(live_, 5, "Map");
  const size_t without = Save(live_).size();
  CLayerTilemapElement* m = AddTilemap(live_, layer, 0, 5);
  m->m_name = "tm";
  const std::vector<uint8_t> bytes = Save(live_);
  // tile set, name, x, y, width, height, frame, mask: no words between.
  EXPECT_EQ(bytes.size(), without + 4 + 3 + 4 + 4 + 4 + 4 + 4 + 4);
  CRoom* parsed = Parse(bytes);
  ASSERT_NE(parsed, nullptr);
  const CLayer* map_layer = Layer_FindByName(parsed, "Map");
  ASSERT_NE(map_layer, nullptr);
  const CLayerTilemapElement* back = Layer_FindFirstTilemap(map_layer);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_width, 0);
  EXPECT_EQ(back->m_tiles, nullptr);
  Room_DiscardParsed(parsed);
}

// Layers with one-letter names and no elements take 66 bytes each: the
// count check must let as many through as the bytes left hold (it once
// assumed 73 bytes a layer and refused such rooms).
TEST_F(RoomSaveTest, ManySmallLayersFitTheCountCheck) {
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                         "k", "l", "m", "n", "o", "p", "q", "r", "s", "t"};
  int32_t depth = 0;
  for (const char* name : names) Layer_Create(live_, depth++, name);
  const std::vector<uint8_t> bytes = Save(live_);
  CRoom* parsed = Parse(bytes);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(Layer_GetCount(parsed), 20);
  Room_DiscardParsed(parsed);

  IBuffer layers;
  ASSERT_TRUE(Layer_WriteRoomLayers(live_, &layers));
  EXPECT_EQ(layers.UsedSize(), 4u + 20u * 66u);
  layers.Seek(size_t{0});
  CRoom target(true);
  EXPECT_TRUE(Layer_ReadRoomLayers(&target, &layers));
  EXPECT_EQ(Layer_GetCount(&target), 20);
}

// A kept persistent room is parsed and committed but does not run: its
// instances are kept by the container and nowhere else.
TEST_F(RoomSaveTest, ARoomThatIsNotCurrentRegistersNothing) {
  BuildLiveRoom();
  const std::vector<uint8_t> bytes = Save(live_);
  WorldState before = CurrentWorld();
  CRoom* parsed = Parse(bytes);
  ASSERT_NE(parsed, nullptr);
  // The restored elements took new ids; nothing else changed.
  EXPECT_EQ(Layer_Globals().nextElementId, before.next_element_id + 4);
  before.next_element_id = Layer_Globals().nextElementId;
  EXPECT_EQ(CurrentWorld(), before) << "the parse changes nothing live";
  Room_CommitParsed(parsed, false);
  EXPECT_EQ(CurrentWorld(), before);
  for (CInstanceList* list : {&parsed->m_Active, &parsed->m_Deactive}) {
    for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) {
      EXPECT_NE(Instance_FindByID(i->m_id), i) << i->m_id;
      EXPECT_EQ(i->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
      EXPECT_FALSE(i->m_pObject->m_allInstances.Contains(i));
      EXPECT_TRUE(ObjectContainer_Contains(i));
    }
  }
  Free(parsed);
}

// A record cut at any length, or with one of its counts raised, is refused
// and the world (id map, object lists, room table, running room, layer and
// id counters, collision lists) is as before.
TEST_F(RoomSaveTest, DamagedRecordsAreRefusedAndChangeNothing) {
  BuildLiveRoom();
  // A layer with scripts: its record makes the layer scripts' instance.
  CLayer* scripted = Layer_Create(live_, 400, "Scripted");
  RValue script;
  RValue_SetReal(&script, 3);
  scripted->SetBeginScript(&script);
  const std::vector<uint8_t> bytes = Save(live_);
  const WorldState before = CurrentWorld();
  ASSERT_EQ(before.script_instance, nullptr) << "the parse is to make it";

  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    CRoom* parsed = Parse(part);
    EXPECT_EQ(parsed, nullptr) << "cut at " << cut;
    if (parsed != nullptr) Room_DiscardParsed(parsed);
    if (!(CurrentWorld() == before)) {
      ADD_FAILURE() << "the world changed, cut at " << cut;
      break;
    }
  }

  const size_t tiles_at = HeaderBytes(std::strlen("Level") + 1);
  const size_t layers_at = tiles_at + 4 + 2 * 14 * 4;
  size_t deactivated_block = 4, active_block = 4;
  for (size_t n : RecordSizes(live_->m_Deactive)) deactivated_block += n;
  for (size_t n : RecordSizes(live_->m_Active)) active_block += n;
  const size_t deactivated_at = bytes.size() - deactivated_block;
  const size_t active_at = deactivated_at - active_block;
  ASSERT_EQ(RecordS32(bytes, tiles_at), 2);
  ASSERT_EQ(RecordS32(bytes, layers_at), Layer_GetCount(live_));
  ASSERT_EQ(RecordS32(bytes, active_at), 3);
  ASSERT_EQ(RecordS32(bytes, deactivated_at), 1);
  // Each count raised to the least value the bytes after it cannot hold
  // (count x the smallest item), and far beyond; and made negative.
  struct Count {
    const char* name;
    size_t at;
    int64_t min_item_bytes;
  };
  const Count counts[] = {{"tiles", tiles_at, 14 * 4},
                          {"layers", layers_at, 12 * 4 + 1 + 4 * 4},
                          {"active", active_at, kInstanceSaveMinBytes},
                          {"deactivated", deactivated_at, kInstanceSaveMinBytes}};
  for (const Count& c : counts) {
    const int64_t left = static_cast<int64_t>(bytes.size() - c.at - 4);
    const int32_t values[] = {static_cast<int32_t>(left / c.min_item_bytes + 1), 0x10000000, -1};
    for (int32_t value : values) {
      std::vector<uint8_t> raised = bytes;
      std::memcpy(raised.data() + c.at, &value, 4);
      CRoom* parsed = Parse(raised);
      EXPECT_EQ(parsed, nullptr) << c.name << " := " << value;
      if (parsed != nullptr) Room_DiscardParsed(parsed);
      EXPECT_EQ(CurrentWorld(), before) << c.name << " := " << value;
    }
  }
  // The last count one above what was written: nothing follows to read.
  std::vector<uint8_t> one_more = bytes;
  const int32_t two = 2;
  std::memcpy(one_more.data() + deactivated_at, &two, 4);
  EXPECT_EQ(Parse(one_more), nullptr);
  EXPECT_EQ(CurrentWorld(), before);

  // The whole record still parses, and a discarded parse changes nothing.
  CRoom* whole = Parse(bytes);
  ASSERT_NE(whole, nullptr);
  Room_DiscardParsed(whole);
  Layer_Globals().lastLayerId = before.last_layer_id;
  Layer_Globals().nextElementId = before.next_element_id;
  if (Layer_GetScriptInstance() != nullptr) {
    CInstance* made = Layer_GetScriptInstance();
    Layer_SetScriptInstance(nullptr);
    Instance_LetGo(made);
    delete made;
  }
  EXPECT_EQ(CurrentWorld(), before);
}

TEST_F(RoomSaveTest, ARoomWithAPhysicsWorldRefusesToSave) {
  BuildLiveRoom();
  const std::vector<uint8_t> plain = Save(live_);
  Physics_CreateWorld(live_, 0.1f);
  std::string raised;
  IBuffer buffer;
  try {
    Room_SaveRecord(live_, &buffer);
  } catch (const ZZKZLException& e) {
    raised = e.what();
  }
  for (const std::string& line : world_test::Lines()) raised += line;
  EXPECT_NE(raised.find("ERROR: game_save unavailable for rooms using physics"), std::string::npos) << raised;

  // When the reporter returns, the record is written without the world.
  Error_ResetState();
  const bool was = Error_SetSuppressed(true);
  IBuffer quiet;
  EXPECT_TRUE(Room_SaveRecord(live_, &quiet));
  Error_SetSuppressed(was);
  EXPECT_EQ(quiet.UsedBytes(), plain);
  Physics_DestroyWorld(live_);
}

}  // namespace room_save_test
