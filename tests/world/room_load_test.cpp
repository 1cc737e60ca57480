// The ROOM chunk through the engine's loader: a gamekit-made file with full
// room records (backgrounds, views, instances with code, tiles) in room
// formats 1 to 3, read back into the room table and then into a running
// room; the physics settings; and corrupt records refused at load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "sprite/background.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/persistent_instances.h"
#include "physics/physics_world.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

void Quiet(const char*) {}

// The instances a running room made from its records leave it and are
// deleted (the test stands in for the collector that frees them).
void FreeInstances(CRoom* room) {
  for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    CRoom::RemoveInstance(room, i, true, true, false);
    delete i;
    i = next;
  }
}

class RoomLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    Console_SetOutputCallback(Quiet);
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Background_Shutdown();
    Vesker_ResetEngine();
  }

  bool Load(const std::vector<uint8_t>& bytes) {
    GameData_SetBlock(bytes.data(), bytes.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }

  // A game with `rooms`, two code entries (0 and 1) that instance and room
  // code may name.
  static gamekit::GameDesc Game(std::vector<gamekit::RoomDesc> rooms,
                                const char* init = gamekit::kMinimalGameListing) {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc(init);
    gamekit::CodeBlockDesc second;
    second.name = "gml_RoomCC_second";
    second.listing = "exit.i\n";
    desc.code.push_back(second);
    desc.rooms = std::move(rooms);
    return desc;
  }
};

// A format-1 room with three tiles, the eight background slots and two views.
gamekit::RoomDesc DecoratedRoom(int16_t format) {
  gamekit::RoomDesc r;
  r.name = "rm_decorated";
  r.caption = "Decorated";
  r.width = 800;
  r.height = 600;
  r.speed = 45;
  r.persistent = true;
  r.colour = 0x102030;
  r.show_colour = false;
  r.flags = 0x1 | 0x4;  // views on, do not clear the display buffer
  r.format_version = format;
  for (int32_t i = 0; i < 8; ++i) {
    gamekit::RoomBackgroundDesc b;
    b.visible = i % 2 == 0;
    b.foreground = i == 7;
    b.index = i == 3 ? -1 : i;
    b.x = 10 * i;
    b.y = -5 * i;
    b.htiled = i != 1;
    b.vtiled = i != 2;
    b.hspeed = i;
    b.vspeed = -i;
    r.backgrounds.push_back(b);
  }
  gamekit::RoomViewDesc v;
  v.enabled = true;
  v.xview = 16;
  v.wview = 320;
  v.hview = 240;
  v.wport = 640;
  v.hport = 480;
  v.object = 2;
  r.views = {v, gamekit::RoomViewDesc{}};
  r.tiles = {{0, 0, 1, 0, 0, 16, 16, 1000, 10000001, 1.0f, 1.0f, 0x80FF0000u},
             {16, 0, 1, 16, 0, 16, 16, -50, 10000002, 2.0f, 1.0f, 0xFFFFFFFFu},
             {32, 8, 2, 0, 16, 8, 8, 1000, 10000003, 1.0f, -1.0f, 0x00123456u}};
  r.instances = {{64, 96, 0, 100010, 0, 1, 2.0f, 0.5f, 0.25f, 3, 0x7F00FF00u, 45.0f},
                 {8, 8, -1, 100011}};
  return r;
}

TEST_F(RoomLoadTest, AFormatOneRoomsTilesAndBackgroundSlotsReadBack) {
  ASSERT_TRUE(Load(gamekit::BuildGame(Game({DecoratedRoom(1)})).bytes)) << GameLoad_LastError();
  CRoom* asset = Room_Get(0);
  ASSERT_NE(asset, nullptr);
  EXPECT_STREQ(Room_GetName(0), "rm_decorated");
  EXPECT_STREQ(asset->m_caption, "Decorated");
  EXPECT_EQ(asset->m_width, 800);
  EXPECT_EQ(asset->m_height, 600);
  EXPECT_EQ(asset->m_speed, 45);
  EXPECT_TRUE(asset->m_persistent);
  EXPECT_EQ(asset->m_colour, 0x102030u);
  EXPECT_FALSE(asset->m_showColour);
  EXPECT_TRUE(asset->m_enableViews);
  EXPECT_FALSE(asset->m_clearViewportBackground);
  EXPECT_FALSE(asset->m_clearDisplayBuffer);
  for (int32_t i = 0; i < 8; ++i) {
    const CBackGround& b = asset->m_backgrounds[i];
    EXPECT_EQ(b.visible, i % 2 == 0) << i;
    EXPECT_EQ(b.foreground, i == 7) << i;
    EXPECT_EQ(b.index, i == 3 ? -1 : i) << i;
    EXPECT_FLOAT_EQ(b.x, 10.0f * i) << i;
    EXPECT_FLOAT_EQ(b.y, -5.0f * i) << i;
    EXPECT_EQ(b.htiled, i != 1) << i;
    EXPECT_EQ(b.vtiled, i != 2) << i;
    EXPECT_FLOAT_EQ(b.hspeed, static_cast<float>(i)) << i;
    EXPECT_FLOAT_EQ(b.vspeed, static_cast<float>(-i)) << i;
    EXPECT_FLOAT_EQ(b.xscale, 1.0f) << i;
    EXPECT_EQ(b.blend, 0xFFFFFF) << i;
    EXPECT_FLOAT_EQ(b.alpha, 1.0f) << i;
  }
  EXPECT_TRUE(asset->m_views[0].visible);
  EXPECT_FLOAT_EQ(asset->m_views[0].xview, 16.0f);
  EXPECT_FLOAT_EQ(asset->m_views[0].wview, 320.0f);
  EXPECT_EQ(asset->m_views[0].object_index, 2);
  EXPECT_FALSE(asset->m_views[1].visible);
  EXPECT_EQ(asset->m_views[2].hborder, 32) << "views beyond the list keep their defaults";

  // The running room takes the tiles from the records.
  CRoom running;
  running.Assign(asset, true);
  ASSERT_EQ(running.m_tileCount, 3);
  const float depths[] = {1000.0f, -50.0f, 1000.0f};
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_NE(running.GetTile(i), nullptr);
    EXPECT_FLOAT_EQ(running.GetTile(i)->depth, depths[i]) << i;
    EXPECT_EQ(running.GetTile(i)->id, 10000001 + i) << i;
    EXPECT_TRUE(running.GetTile(i)->visible) << i;
  }
  EXPECT_EQ(running.GetTile(0)->blend, 0xFF0000u);
  EXPECT_NEAR(running.GetTile(0)->alpha, 128.0f / 255.0f, 1e-6);
  EXPECT_FLOAT_EQ(running.GetTile(1)->xscale, 2.0f);
  EXPECT_FLOAT_EQ(running.GetTile(2)->yscale, -1.0f);
  EXPECT_FLOAT_EQ(running.GetTile(2)->alpha, 0.0f);
  EXPECT_EQ(running.GetTile(3), nullptr);
  EXPECT_EQ(running.m_backgrounds[7].foreground, true);
  EXPECT_EQ(running.m_width, 800);
  EXPECT_STREQ(running.m_caption, "Decorated");
  EXPECT_EQ(running.m_name, nullptr) << "the name is not copied";
  FreeInstances(&running);
}

TEST_F(RoomLoadTest, EveryRoomFormatReadsTheSameRecord) {
  for (int16_t format : {1, 2, 3}) {
    SCOPED_TRACE(format);
    Vesker_ResetEngine();
    Console_SetOutputCallback(Quiet);
    ASSERT_TRUE(Load(gamekit::BuildGame(Game({DecoratedRoom(format)})).bytes))
        << GameLoad_LastError();
    const CRoom* asset = Room_Get(0);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->m_tileCount, 3);
    ASSERT_TRUE(asset->m_hasInstanceRecords);
    ASSERT_EQ(asset->m_instanceRecords.size(), 2u);
    const RoomInstanceRecord& in = asset->m_instanceRecords[0];
    EXPECT_EQ(in.x, 64);
    EXPECT_EQ(in.y, 96);
    EXPECT_EQ(in.id, 100010);
    EXPECT_FLOAT_EQ(in.xscale, 2.0f);
    EXPECT_FLOAT_EQ(in.yscale, 0.5f);
    EXPECT_FLOAT_EQ(in.image_speed, 0.25f);
    EXPECT_EQ(in.image_index, 3);
    EXPECT_EQ(in.colour, 0x7F00FF00u);
    EXPECT_FLOAT_EQ(in.angle, 45.0f);
    // The two code fields became code-table slots holding those entries.
    ASSERT_NE(Code_Get(in.creation_code), nullptr);
    ASSERT_NE(Code_Get(in.pre_creation_code), nullptr);
    EXPECT_NE(in.creation_code, in.pre_creation_code);
    EXPECT_EQ(Code_Get(in.creation_code)->m_codeIndex, 0);
    EXPECT_EQ(Code_Get(in.pre_creation_code)->m_codeIndex, 1);
    const RoomInstanceRecord& none = asset->m_instanceRecords[1];
    EXPECT_EQ(none.object_index, -1);
    EXPECT_EQ(Code_Get(none.creation_code), nullptr) << "code -1 gets an empty slot";
  }
}

TEST_F(RoomLoadTest, AnEmptyInstanceListLeavesNoRecordsAndZeroesTheRecordsOffset) {
  gamekit::RoomDesc r;
  r.creation_code = 1;
  const gamekit::BuiltGame game = gamekit::BuildGame(Game({r}));
  ASSERT_TRUE(Load(game.bytes));
  const CRoom* asset = Room_Get(0);
  ASSERT_NE(asset, nullptr);
  EXPECT_FALSE(asset->m_hasInstanceRecords);
  const uint32_t record = gamekit::GetU32(game.bytes, game.Chunk("ROOM")->data_offset + 4);
  uint32_t in_block = 1;
  ASSERT_TRUE(CodeLoad_ReadU32(uint64_t{record} + 48, &in_block));
  EXPECT_EQ(in_block, 0u) << "the loaded record's instance-list offset";
  ASSERT_NE(asset->m_creationCode, nullptr);
  EXPECT_EQ(asset->m_creationCode->m_codeIndex, 1);
  ASSERT_NE(asset->m_creationCodeText, nullptr);
  EXPECT_STREQ(asset->m_creationCodeText, "");
  CRoom running;
  running.Assign(asset, true);
  EXPECT_EQ(running.m_Active.m_count, 0);
  EXPECT_EQ(running.m_creationCode, asset->m_creationCode) << "shared, not copied";
}

TEST_F(RoomLoadTest, EmptySlotsAndNamesOfTheTable) {
  gamekit::RoomDesc a;
  a.name = "rm_a";
  gamekit::RoomDesc gap;
  gap.empty_slot = true;
  gamekit::RoomDesc b;
  b.name = "rm_b";
  ASSERT_TRUE(Load(gamekit::BuildGame(Game({a, gap, b})).bytes));
  EXPECT_EQ(Room_GetCount(), 3);
  EXPECT_EQ(Room_CountExisting(), 2);
  EXPECT_EQ(Room_Get(1), nullptr);
  EXPECT_STREQ(Room_GetName(1), "<undefined>");
  EXPECT_EQ(Room_FindByName("rm_b"), 2);
  EXPECT_EQ(RoomOrder(), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(InstanceID_GetLast(), 100000) << "the header's counter";
  EXPECT_EQ(TileID_GetLast(), 10000000);
}

// The running room's population from a room's records: record order and
// ids, records that make nothing, and the removal of dead instances and the
// moves between the lists, each instance unlinked once.
TEST_F(RoomLoadTest, AssignCreatesTheRecordsInstancesInOrderAndRemovalIsOnce) {
  gamekit::RoomDesc r;
  r.instances = {{10, 20, 1, 100010}, {0, 0, -1, 100011}, {30, 40, 0, 100012},
                 {50, 60, 0, 100013}, {70, 80, 1, 100014}};
  gamekit::GameDesc desc = Game({r});
  gamekit::ObjectDesc a;
  a.name = "obj_a";
  a.depth = 7;
  gamekit::ObjectDesc b;
  b.name = "obj_b";
  desc.objects = {a, b};
  ASSERT_TRUE(Load(gamekit::BuildGame(desc).bytes)) << GameLoad_LastError();
  // A carried persistent instance with the id of record 3 keeps that record
  // from making an instance.
  CInstance carried(100013, nullptr);
  Persistent_Add(&carried, nullptr);
  CRoom running;
  Run_Room = &running;
  running.Assign(Room_Get(0), true);
  Persistent_Reset();
  std::vector<int32_t> ids;
  for (const CInstance* i = running.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    ids.push_back(i->m_id);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{100010, 100012, 100014}));
  EXPECT_EQ(running.m_createdIds, ids);
  ASSERT_EQ(running.m_Active.m_count, 3);
  CInstance* first = Instance_FindByID(100010);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, running.m_Active.m_pFirst);
  EXPECT_EQ(first->m_objectIndex, 1);
  EXPECT_FLOAT_EQ(first->x, 10.0f);
  EXPECT_FLOAT_EQ(first->y, 20.0f);
  CInstance* second = Instance_FindByID(100012);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->m_pObject, Object_FindByIndex(0));
  EXPECT_TRUE(Object_FindByIndex(0)->m_instances.Contains(second));

  // A dead instance leaves the list, the id map and its object once, even
  // when the removal runs again with a count that is still raised.
  second->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  Room_DeadInstanceCount = 1;
  Room_RemoveDeadInstances(false);
  EXPECT_EQ(running.m_Active.m_count, 2);
  EXPECT_EQ(Instance_FindByID(100012), nullptr);
  EXPECT_FALSE(Object_FindByIndex(0)->m_instances.Contains(second));
  EXPECT_EQ(second->m_pObject, nullptr);
  EXPECT_EQ(Room_DeadInstanceCount, 0);
  Room_DeadInstanceCount = 1;
  Room_RemoveDeadInstances(false);
  EXPECT_EQ(running.m_Active.m_count, 2);
  EXPECT_EQ(Room_DeadInstanceCount, 0);
  delete second;  // the test stands in for the collector

  // Deactivation moves between the lists at the next activation pass.
  CInstance* last = Instance_FindByID(100014);
  ASSERT_NE(last, nullptr);
  last->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  Room_ApplyActivations();
  Room_ApplyActivations();
  EXPECT_EQ(running.m_Active.m_count, 1);
  EXPECT_EQ(running.m_Deactive.m_count, 1);
  EXPECT_TRUE(last->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST);
  EXPECT_FALSE(Object_FindByIndex(1)->m_instances.Contains(last));
  last->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
  Room_ApplyActivations();
  EXPECT_EQ(running.m_Active.m_count, 2);
  EXPECT_EQ(running.m_Deactive.m_count, 0);
  EXPECT_FALSE(last->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST);
  EXPECT_TRUE(Object_FindByIndex(1)->m_instances.Contains(last));
  FreeInstances(&running);
  Run_Room = nullptr;
}

struct PhysicsCase {
  uint8_t bytecode_version;
  bool world;
  float gravity_y;
  bool expect_world;
  int32_t expect_gravity_y;
};

TEST_F(RoomLoadTest, PhysicsSettingsTruncateAndNeedFileVersionSix) {
  const PhysicsCase cases[] = {
      {17, true, 9.8f, true, 9},
      {17, true, -9.8f, true, -9},
      {17, false, 9.8f, false, 9},
      {5, true, 9.8f, false, 0},
  };
  for (const PhysicsCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bytecode_version));
    Vesker_ResetEngine();
    Console_SetOutputCallback(Quiet);
    gamekit::RoomDesc r;
    r.physics_world = c.world;
    r.gravity_y = c.gravity_y;
    r.pix_to_metres = 0.05f;
    // Old versions number the opcodes differently: a listing both can hold.
    gamekit::GameDesc desc = Game({r}, "exit.i\n");
    desc.header.bytecode_version = c.bytecode_version;
    ASSERT_TRUE(Load(gamekit::BuildGame(desc).bytes)) << GameLoad_LastError();
    const CRoom* asset = Room_Get(0);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->m_physicsWorld, c.expect_world);
    EXPECT_EQ(asset->m_physicsGravityY, c.expect_gravity_y);
    EXPECT_EQ(Room_PhysicsWorld(asset) != nullptr, c.expect_world);
  }
}

// A physics room's world steps at the game's speed (the game runs by one);
// a game speed that is no whole frame count (outside data past the int
// range, or below one) leaves the room's own speed.
TEST_F(RoomLoadTest, APhysicsWorldStepsAtTheGamesSpeedOnlyWhenItIsAFrameCount) {
  struct Case {
    const char* name;
    float game_speed;
    int32_t expect;
  } cases[] = {
      {"the game's speed", 50.0f, 50},
      {"a speed past the int range", 1.88e29f, 40},
      {"a speed below one", 0.25f, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vesker_ResetEngine();
    Console_SetOutputCallback(Quiet);
    gamekit::RoomDesc r;
    r.physics_world = true;
    r.speed = 40;
    r.pix_to_metres = 0.05f;
    gamekit::GameDesc desc = Game({r}, "exit.i\n");
    desc.header.game_speed = c.game_speed;
    ASSERT_TRUE(Load(gamekit::BuildGame(desc).bytes)) << GameLoad_LastError();
    ASSERT_TRUE(TimingFlag.load()) << "a game of major version 2 runs by its speed";
    const CPhysicsWorld* world = Room_PhysicsWorld(Room_Get(0));
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->m_updateSpeed, c.expect);
  }
}

TEST_F(RoomLoadTest, StretchedSlotsScaleOnlyOverAnExistingBackground) {
  gamekit::RoomDesc r;
  r.width = 800;
  r.height = 600;
  gamekit::RoomBackgroundDesc stretched;
  stretched.index = 0;
  stretched.stretch = true;
  gamekit::RoomBackgroundDesc none = stretched;
  none.index = -1;
  gamekit::RoomBackgroundDesc missing = stretched;
  missing.index = 5;
  r.backgrounds = {stretched, none, missing};
  // Background 0 is 200 x 0 pixels: the bounding size of its page entry.
  gamekit::GameDesc game = Game({r});
  gamekit::PageEntryDesc entry;
  entry.src_w = entry.target_w = entry.bound_w = 200;
  game.page_entries.push_back(entry);
  gamekit::BackgroundDesc bg;
  bg.name = "bg_wide";
  bg.page_entry = 0;
  game.backgrounds.push_back(bg);
  ASSERT_TRUE(Load(gamekit::BuildGame(game).bytes)) << GameLoad_LastError();
  ASSERT_EQ(Background_Get(0)->width, 200);
  const CRoom* asset = Room_Get(0);
  EXPECT_FLOAT_EQ(asset->m_backgrounds[0].xscale, 4.0f);
  EXPECT_FLOAT_EQ(asset->m_backgrounds[0].yscale, 1.0f) << "a height of 0 keeps the scale";
  for (int32_t i : {1, 2}) {
    EXPECT_FLOAT_EQ(asset->m_backgrounds[i].xscale, 1.0f) << i;
    EXPECT_FLOAT_EQ(asset->m_backgrounds[i].yscale, 1.0f) << i;
  }
}

// Corrupt rooms: each variant patches one word of a good file; the load
// fails with one ROOM line.
struct CorruptCase {
  const char* what;
  uint32_t record_word;  // byte offset in the room record of the word to patch
  bool into_list;        // patch the first entry of the list at that word instead
  uint32_t list_word;    // offset in that list's first record (into_list)
  uint32_t value;
  const char* message;
};

TEST_F(RoomLoadTest, CorruptRoomsAreRefusedAtLoad) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  uint32_t nan_bits = 0;
  std::memcpy(&nan_bits, &nan, 4);
  float huge = 1e20f;
  uint32_t huge_bits = 0;
  std::memcpy(&huge_bits, &huge, 4);
  const CorruptCase cases[] = {
      {"name outside the file", 0, false, 0, 0xFFFFFF00u, "ROOM: string reference"},
      {"creation code beyond the code entries", 32, false, 0, 7, "names code entry 7"},
      {"creation code below -1", 32, false, 0, 0xFFFFFFFEu, "names code entry -2"},
      {"instance list outside the chunk", 48, false, 0, 0xFFFFFF00u, "the instance list"},
      {"tile list count too big", 52, true, 0, 0, "does not fit the chunk"},
      {"instance record outside the chunk", 48, true, 4, 0xFFFFFF00u, "instance record 0"},
      {"instance creation code", 48, true, 100, 9, "names code entry 9"},
      {"instance pre-creation code", 48, true, 144, 3, "names code entry 3"},
      {"gravity not a number", 80, false, 0, nan_bits, "physics settings"},
      {"gravity beyond an int", 76, false, 0, huge_bits, "physics settings"},
  };
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    Vesker_ResetEngine();
    Console_SetOutputCallback(Quiet);
    gamekit::RoomDesc r = DecoratedRoom(1);
    gamekit::GameDesc desc = Game({r});
    gamekit::BuiltGame game = gamekit::BuildGame(desc);
    std::vector<uint8_t>& bytes = game.bytes;
    const uint32_t record = gamekit::GetU32(bytes, game.Chunk("ROOM")->data_offset + 4);
    uint32_t at = record + c.record_word;
    if (c.into_list) {
      const uint32_t list = gamekit::GetU32(bytes, at);
      if (c.list_word == 0) {
        at = list;  // the count
        gamekit::SetU32(bytes, at, 0x10000000u);
      } else if (c.list_word == 4) {
        gamekit::SetU32(bytes, list + 4, c.value);
      } else {
        // 100 / 144: word 16 / 44 of the first record, told apart by the
        // offset of the case.
        const uint32_t first = gamekit::GetU32(bytes, list + 4);
        gamekit::SetU32(bytes, first + (c.list_word == 100 ? 16 : 44), c.value);
      }
    } else {
      gamekit::SetU32(bytes, at, c.value);
    }
    GameLoad_ResetErrors();
    EXPECT_FALSE(Load(bytes));
    EXPECT_NE(std::string(GameLoad_LastError()).find(c.message), std::string::npos)
        << GameLoad_LastError();
    EXPECT_EQ(std::string(GameLoad_LastError()).rfind("ROOM", 0), 0u) << GameLoad_LastError();
  }
}

}  // namespace
