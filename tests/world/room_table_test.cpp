// The room table, the room names and the room order: lookups outside the
// table, rooms made at run time, name search, and the order's previous and
// next at its ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "world/room.h"
#include "world/room_table.h"

namespace {

// Drives the global room table, the room order and the instance and tile record lists through
// their free functions and checks the results. The table outlives a single test, so it is emptied
// both before and after each one. Fill builds a table from a list of names, and the tests then
// look up, add, copy or free rooms by index. The order is a separate list loaded by
// RoomOrder_Load, and a test that needs it must load it itself.
class RoomTableTest : public ::testing::Test {
 protected:
  void SetUp() override { Room_FreeAll(); }
  void TearDown() override { Room_FreeAll(); }

  // Rooms 0 .. n-1 named as given ("" leaves the slot empty).
  static void Fill(const std::vector<std::string>& names) {
    // The length is set first so that the slots exist. An empty name is skipped below but still
    // uses up its index, which is how the tests get a gap in the table.
    Room_SetTableLength(static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty()) continue;
      Room_SetSlot(static_cast<int32_t>(i), new CRoom, names[i].c_str());
    }
  }
};

TEST_F(RoomTableTest, LookupsOutsideTheTableGiveNone) {
  Fill({"rm_a", "", "rm_c"});
  // -1 and 3 lie just outside the three slots, while 1 is inside the table but empty. All must
  // look the same to a caller.
  for (int32_t index : {-1, 1, 3, 1000}) {
    EXPECT_EQ(Room_Get(index), nullptr) << index;
    EXPECT_FALSE(Room_Exists(index)) << index;
    EXPECT_STREQ(Room_GetName(index), "<undefined>") << index;
  }
  // The count is the table's length with the gap included. Only the count of existing rooms leaves
  // the empty slot out.
  EXPECT_EQ(Room_GetCount(), 3);
  EXPECT_EQ(Room_CountExisting(), 2);
  EXPECT_EQ(Room_FindIndex(Room_Get(2)), 2);
  CRoom stranger;
  EXPECT_EQ(Room_FindIndex(&stranger), -1);
  // Slot 1 is empty, so a plain pointer comparison would match null there and give 1. Null must
  // give -1.
  EXPECT_EQ(Room_FindIndex(nullptr), -1);
  std::vector<int32_t> indices;
  Room_ListIndices(&indices);
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 2}));
}

TEST_F(RoomTableTest, FindByNameIsExactAndTakesTheLowestIndex) {
  Fill({"rm_x", "Rm_Same", "rm_same", "rm_same", ""});
  EXPECT_EQ(Room_FindByName("rm_same"), 2);
  EXPECT_EQ(Room_FindByName("Rm_Same"), 1);
  EXPECT_EQ(Room_FindByName("RM_SAME"), -1);
  EXPECT_EQ(Room_FindByName("rm_sam"), -1);
  // Slot 4 is empty, and an empty name must not find it.
  EXPECT_EQ(Room_FindByName(""), -1);
  EXPECT_EQ(Room_FindByName(nullptr), -1);
}

TEST_F(RoomTableTest, AddedRoomsAreNamedByTheirIndexAndStayOutOfTheOrder) {
  Fill({"r0", "r1", "r2", "r3", "r4"});
  RoomOrder_Load({0, 1, 2, 3, 4});
  EXPECT_EQ(Room_Add(), 5);
  EXPECT_EQ(Room_Add(), 6);
  EXPECT_STREQ(Room_GetName(5), "__newroom5");
  EXPECT_STREQ(Room_GetName(6), "__newroom6");
  // The table now has seven rooms, but the order still has the five that were loaded.
  EXPECT_EQ(RoomOrder_Count(), 5);
  const CRoom* added = Room_Get(6);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->m_speed, 30);
  EXPECT_FALSE(added->m_hasInstanceRecords);
  EXPECT_EQ(Room_Duplicate(1), 7);
  EXPECT_STREQ(Room_GetName(7), "__newroom7");
  EXPECT_TRUE(Room_Get(7)->m_ownsRecords);
  EXPECT_EQ(Room_Duplicate(-1), -1);
  EXPECT_EQ(Room_Duplicate(99), -1);
}

TEST_F(RoomTableTest, AssignCopiesTheSourceIntoTheDestinationSlot) {
  Fill({"rm_dest", "rm_source", ""});
  CRoom* source = Room_Get(1);
  source->m_width = 1234;
  source->SetCaption("from the source");
  EXPECT_TRUE(Room_Assign(0, 1));
  // The room is fetched again after the assignment, so the checks hold whether or not the slot
  // keeps the same CRoom object.
  ASSERT_NE(Room_Get(0), nullptr);
  EXPECT_EQ(Room_Get(0)->m_width, 1234);
  EXPECT_STREQ(Room_Get(0)->m_caption, "from the source");
  EXPECT_STREQ(Room_GetName(0), "rm_dest") << "the slot keeps its name";
  EXPECT_FALSE(Room_Assign(2, 1)) << "an empty destination";
  EXPECT_FALSE(Room_Assign(0, 2)) << "an empty source";
  EXPECT_FALSE(Room_Assign(-1, 1));
  EXPECT_FALSE(Room_Assign(0, 3));
}

TEST_F(RoomTableTest, InstanceAndTileRecordsTakeTheNextIds) {
  Fill({"rm"});
  InstanceID_SetLast(100000);
  TileID_SetLast(10000000);
  CRoom* room = Room_Get(0);
  ASSERT_FALSE(room->m_hasInstanceRecords);
  // The new id is the last one plus one, so 100000 gives 100001. Tiles count separately from
  // 10000000.
  EXPECT_EQ(Room_AddInstanceRecord(room, 10.7f, -3.5f, 4), 100001);
  EXPECT_EQ(Room_AddInstanceRecord(room, 0, 0, 5), 100002);
  EXPECT_EQ(InstanceID_GetLast(), 100002);
  ASSERT_EQ(room->m_instanceRecords.size(), 2u);
  // The reference is taken after both adds, because a growing vector may move its elements.
  const RoomInstanceRecord& r = room->m_instanceRecords[0];
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, -3) << "truncated toward zero";
  EXPECT_EQ(r.object_index, 4);
  EXPECT_EQ(r.colour, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(r.image_speed, 1.0f);
  EXPECT_EQ(Room_AddTileRecord(room, 2, 0, 0, 16, 16, 8, 8, 100, 1, 1, 0xFFFFFFFF), 10000001);
  EXPECT_EQ(room->m_tileRecords.size(), 1u);
  Room_ClearInstanceRecords(room);
  EXPECT_FALSE(room->m_hasInstanceRecords);
  EXPECT_TRUE(room->m_instanceRecords.empty());
  Room_ClearTileRecords(room);
  EXPECT_TRUE(room->m_tileRecords.empty());
  EXPECT_EQ(Room_AddInstanceRecord(nullptr, 0, 0, 0), -1);
}

// Positions a script may hand room_instance_add (read in single precision):
// truncated toward zero, and NaN, infinities and values past the 32-bit
// range all give INT32_MIN rather than an undefined conversion.
TEST_F(RoomTableTest, InstanceRecordPositionsOutsideTheIntegerRange) {
  Fill({"rm"});
  CRoom* room = Room_Get(0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int32_t out;
  };
  // -2147483648 fits in 32 bits and converts exactly, so there INT32_MIN is the true value. For
  // the cases below it, the same number marks a position that does not fit.
  const Case cases[] = {
      {-0.9f, 0},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
      {-2147483648.0f, INT32_MIN},
      {2147483648.0f, INT32_MIN},
      {-4294967296.0f, INT32_MIN},
      {1e30f, INT32_MIN},
      {inf, INT32_MIN},
      {-inf, INT32_MIN},
      {nan, INT32_MIN},
  };
  for (const Case& c : cases) {
    // The id counters are not set in this test, so only the sign of the id is checked.
    ASSERT_GT(Room_AddInstanceRecord(room, c.in, c.in, 1), 0);
    const RoomInstanceRecord& r = room->m_instanceRecords.back();
    EXPECT_EQ(r.x, c.out) << c.in;
    EXPECT_EQ(r.y, c.out) << c.in;
    // The last three of the repeated values are the tile's x, y and depth, so depth follows the
    // same conversion rule as a position.
    ASSERT_GT(Room_AddTileRecord(room, 0, 0, 0, 1, 1, c.in, c.in, c.in, 1, 1, 0), 0);
    const RoomTileRecord& t = room->m_tileRecords.back();
    EXPECT_EQ(t.x, c.out) << c.in;
    EXPECT_EQ(t.depth, c.out) << c.in;
  }
}

struct OrderCase {
  std::vector<int32_t> order;
  int32_t room;
  int32_t previous;
  int32_t next;
};

// The results match two scans that keep their latest candidate when the room is not met. Previous
// walks forward from the second entry, noting the entry before: for 3 in {3, 7, 5} it notes 3,
// then 7, and ends with 7. Next walks backward from the last but one, noting the entry after: for
// 5 it notes 5, then 7. So -1 appears here only for orders of fewer than two rooms, and does not
// mark the end of a longer one.
TEST_F(RoomTableTest, PreviousAndNextAlongTheOrder) {
  const OrderCase cases[] = {
      {{3, 7, 5}, 5, 7, 7},   // next of the last room: the scan's last candidate
      {{3, 7, 5}, 3, 7, 7},   // previous of the first room likewise
      {{3, 7, 5}, 7, 3, 5},
      {{3, 7, 5}, 9, 7, 7},   // not in the order
      {{4}, 4, -1, -1},
      {{}, 0, -1, -1},
      {{0, 1}, 0, 0, 1},
      {{0, 1}, 1, 0, 1},
  };
  for (const OrderCase& c : cases) {
    RoomOrder_Load(c.order);
    EXPECT_EQ(RoomOrder_Previous(c.room), c.previous) << c.room << " of " << c.order.size();
    EXPECT_EQ(RoomOrder_Next(c.room), c.next) << c.room << " of " << c.order.size();
  }
  RoomOrder_Load({3, 7, 5});
  EXPECT_EQ(RoomOrder_First(), 3);
  EXPECT_EQ(RoomOrder_Last(), 5);
  RoomOrder_Load({});
  EXPECT_EQ(RoomOrder_First(), -1);
  EXPECT_EQ(RoomOrder_Last(), -1);
}

TEST_F(RoomTableTest, FreeAllForgetsTheRunningRoomAndEverything) {
  Fill({"a", "b"});
  RoomOrder_Load({1, 0});
  // Run_Room points at a room in the table, so freeing the table must also clear it or it would
  // dangle.
  Run_Room = Room_Get(1);
  Room_FreeAll();
  EXPECT_EQ(Run_Room, nullptr);
  EXPECT_EQ(Room_GetCount(), 0);
  EXPECT_EQ(RoomOrder_Count(), 0);
  EXPECT_STREQ(Room_GetName(0), "<undefined>");
}

TEST(RoomEffectLayers, EachLayerIdIsListedOnce) {
  CRoom room;
  room.AddEffectLayer(4);
  room.AddEffectLayer(4);
  room.AddEffectLayer(9);
  room.AddEffectLayer(2);
  // The second 4 is ignored and the rest keep the order they were added in.
  EXPECT_EQ(room.m_effectLayers, (std::vector<int32_t>{4, 9, 2}));
  room.RemoveEffectLayer(4);
  // Removal does not keep the order: 2 leaves the end of {4, 9, 2} and takes the place of 4. Code
  // that removes while walking the list by index must look at the same index again.
  EXPECT_EQ(room.m_effectLayers, (std::vector<int32_t>{2, 9})) << "the last moves into its place";
  room.RemoveEffectLayer(77);
  EXPECT_EQ(room.m_effectLayers.size(), 2u);
  room.ClearEffectLayers();
  EXPECT_TRUE(room.m_effectLayers.empty());
}

}  // namespace
