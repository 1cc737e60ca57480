// The running room's background and view rows: slot indexing, the value
// conventions (flags, rounded integers, narrowed floats), the view-changed
// flag, view_surface_id's ref handling and the readings without a room.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "builtin_vars_test_support.h"

namespace {

using bv_test::BuiltinVarsTest;
using bv_test::ErrorsOf;
using bv_test::Real;

bool TextHas(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Fixture with room_ as the running room. The tests on BuiltinVarsTest itself cover the same rows
// with no room running.
class RoomViewsTest : public BuiltinVarsTest {
 protected:
  void SetUp() override {
    BuiltinVarsTest::SetUp();
    Run_Room = &room_;
  }
  void TearDown() override {
    // room_ ends with the fixture, so the global pointer is cleared before it can dangle. Tests
    // that expect no room also rely on this.
    Run_Room = nullptr;
    BuiltinVarsTest::TearDown();
  }
  CRoom room_;
};

// Every readable row of this group and what it reads without a running room.
struct NoRoomReading {
  const char* row;
  double reading;
};
// The reading is -1 except for background_width, background_height and view_camera, which give 0.
// Both spellings of color are rows of their own and are listed separately.
const NoRoomReading kNoRoomReadings[] = {
    {"background_color", -1},   {"background_showcolor", -1},
    {"background_colour", -1},  {"background_showcolour", -1},
    {"background_visible", -1}, {"background_foreground", -1},
    {"background_index", -1},   {"background_x", -1},
    {"background_y", -1},       {"background_width", 0},
    {"background_height", 0},   {"background_htiled", -1},
    {"background_vtiled", -1},  {"background_xscale", -1},
    {"background_yscale", -1},  {"background_hspeed", -1},
    {"background_vspeed", -1},  {"background_blend", -1},
    {"background_alpha", -1},   {"view_enabled", -1},
    {"view_current", -1},       {"view_visible", -1},
    {"view_xview", -1},         {"view_yview", -1},
    {"view_wview", -1},         {"view_hview", -1},
    {"view_xport", -1},         {"view_yport", -1},
    {"view_wport", -1},         {"view_hport", -1},
    {"view_angle", -1},         {"view_hborder", -1},
    {"view_vborder", -1},       {"view_hspeed", -1},
    {"view_vspeed", -1},        {"view_object", -1},
    {"view_surface_id", -1},    {"view_camera", 0},
};

TEST_F(BuiltinVarsTest, WithoutARunningRoomGettersGiveTheFixedReadings) {
  // Pins the size of the table, so a row dropped from it by mistake does not go unnoticed.
  ASSERT_EQ(sizeof(kNoRoomReadings) / sizeof(kNoRoomReadings[0]), 38u);
  for (const NoRoomReading& c : kNoRoomReadings) {
    // Index 1 is passed to every row, also to those that have no slots, such as view_enabled.
    EXPECT_DOUBLE_EQ(GetReal(c.row, 1), c.reading) << c.row;
  }
}

TEST_F(BuiltinVarsTest, WithoutARunningRoomSettersSucceedAndReadingsStay) {
  for (const NoRoomReading& c : kNoRoomReadings) {
    const BuiltInVariable* row = Row(c.row);
    // Read-only rows stay in the table for the getter test and are passed over here.
    if (!row->settable) continue;
    RValue value = Real(4.0);
    // The setter is called straight from the row, with no instance. It returns true although there
    // is no room to store the 4 in.
    EXPECT_TRUE(row->setter(nullptr, 1, &value)) << c.row;
    EXPECT_DOUBLE_EQ(GetReal(c.row, 1), c.reading) << c.row;
  }
}

TEST_F(BuiltinVarsTest, ViewChangedIsRaisedByRectanglePortAndAngleEvenWithoutARoom) {
  const char* raising[] = {"view_xview", "view_yview", "view_wview", "view_hview", "view_xport",
                           "view_yport", "view_wport", "view_hport", "view_angle"};
  for (const char* row : raising) {
    // Cleared before each write, so a row can't pass on the flag left by the one before it.
    Render_ViewChanged = false;
    SetReal(row, 10.0, 0);
    EXPECT_TRUE(Render_ViewChanged) << row;
  }
  // Writes to these rows leave the flag down.
  const char* quiet[] = {"view_enabled", "view_visible", "view_hborder",
                         "view_vborder", "view_hspeed",  "view_vspeed",
                         "view_object",  "view_camera",  "view_surface_id"};
  for (const char* row : quiet) {
    Render_ViewChanged = false;
    SetReal(row, 10.0, 0);
    EXPECT_FALSE(Render_ViewChanged) << row;
  }
}

// A row over one field of a background slot or a view: how it stores.
enum class Store { kFlag, kRounded, kFloat };
// One row and the place it stores to. The field function reads the room itself, so a setter and
// getter that agree on a wrong slot or field are still caught.
struct FieldRow {
  const char* row;
  Store store;
  std::function<double(CRoom&, int)> field;  // the stored value, widened
};

// Widens a flag to the 1 or 0 its row reads as, so flags, integers and floats can be compared in
// one way.
double B(bool b) { return b ? 1.0 : 0.0; }

// The rows that have a slot, each with its way of storing. view_surface_id is left out because it
// reads back as a ref and not as a number; it has its own test. The list is built on first use and
// then shared.
const std::vector<FieldRow>& SlotRows() {
  static const std::vector<FieldRow> rows = {
      {"background_visible", Store::kFlag,
       [](CRoom& r, int i) { return B(r.m_backgrounds[i].visible); }},
      {"background_foreground", Store::kFlag,
       [](CRoom& r, int i) { return B(r.m_backgrounds[i].foreground); }},
      {"background_index", Store::kRounded,
       [](CRoom& r, int i) { return r.m_backgrounds[i].index; }},
      {"background_x", Store::kFloat, [](CRoom& r, int i) { return r.m_backgrounds[i].x; }},
      {"background_y", Store::kFloat, [](CRoom& r, int i) { return r.m_backgrounds[i].y; }},
      {"background_htiled", Store::kFlag,
       [](CRoom& r, int i) { return B(r.m_backgrounds[i].htiled); }},
      {"background_vtiled", Store::kFlag,
       [](CRoom& r, int i) { return B(r.m_backgrounds[i].vtiled); }},
      {"background_xscale", Store::kFloat,
       [](CRoom& r, int i) { return r.m_backgrounds[i].xscale; }},
      {"background_yscale", Store::kFloat,
       [](CRoom& r, int i) { return r.m_backgrounds[i].yscale; }},
      {"background_hspeed", Store::kFloat,
       [](CRoom& r, int i) { return r.m_backgrounds[i].hspeed; }},
      {"background_vspeed", Store::kFloat,
       [](CRoom& r, int i) { return r.m_backgrounds[i].vspeed; }},
      {"background_blend", Store::kRounded,
       [](CRoom& r, int i) { return r.m_backgrounds[i].blend; }},
      {"background_alpha", Store::kFloat, [](CRoom& r, int i) { return r.m_backgrounds[i].alpha; }},
      {"view_visible", Store::kFlag, [](CRoom& r, int i) { return B(r.m_views[i].visible); }},
      {"view_xview", Store::kFloat, [](CRoom& r, int i) { return r.m_views[i].xview; }},
      {"view_yview", Store::kFloat, [](CRoom& r, int i) { return r.m_views[i].yview; }},
      {"view_wview", Store::kFloat, [](CRoom& r, int i) { return r.m_views[i].wview; }},
      {"view_hview", Store::kFloat, [](CRoom& r, int i) { return r.m_views[i].hview; }},
      {"view_xport", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].xport; }},
      {"view_yport", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].yport; }},
      {"view_wport", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].wport; }},
      {"view_hport", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].hport; }},
      {"view_angle", Store::kFloat, [](CRoom& r, int i) { return r.m_views[i].angle; }},
      {"view_hborder", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].hborder; }},
      {"view_vborder", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].vborder; }},
      {"view_hspeed", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].hspeed; }},
      {"view_vspeed", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].vspeed; }},
      {"view_object", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].object_index; }},
      {"view_camera", Store::kRounded, [](CRoom& r, int i) { return r.m_views[i].camera_id; }},
  };
  return rows;
}

TEST_F(RoomViewsTest, EachSlotRowStoresItsOwnWayIntoItsSlot) {
  struct Probe {
    double value;
    double flag;     // stored by a flag row
    double rounded;  // by a rounded row
  };
  // The halves show the rounding: 2.5 gives 2 and 3.5 gives 4, so ties go to the even number, and
  // 0.5 gives 0. For a flag, 0.5 and -1 are off and 0.6 is on.
  const Probe probes[] = {{0.1, 0, 0},   {0.6, 1, 1}, {2.5, 1, 2}, {3.5, 1, 4},
                          {-1.0, 0, -1}, {0.5, 0, 0}, {7.0, 1, 7}};
  for (const FieldRow& row : SlotRows()) {
    for (const Probe& p : probes) {
      ASSERT_TRUE(SetReal(row.row, p.value, 3));
      double expected = p.value;
      if (row.store == Store::kFlag) expected = p.flag;
      if (row.store == Store::kRounded) expected = p.rounded;
      // A float row keeps the float nearest to the value, so 0.1 is expected back with float
      // precision.
      if (row.store == Store::kFloat) expected = static_cast<double>(static_cast<float>(p.value));
      // The stored field and the value read are checked apart, so a failure tells which side is
      // wrong.
      EXPECT_EQ(row.field(room_, 3), expected) << row.row << " = " << p.value;
      EXPECT_EQ(GetReal(row.row, 3), expected) << row.row << " = " << p.value;
    }
    // The writes went to slot 3. Slots 0 and 5 still hold their starting values, so a write that
    // leaked into one of them would set them apart.
    EXPECT_EQ(row.field(room_, 0), row.field(room_, 5)) << row.row << ": other slots untouched";
  }
}

TEST_F(RoomViewsTest, IndicesOutside0To7AddressSlotZero) {
  // Past the end by one and by two, below zero, and no index given: all of these fall back to slot
  // 0.
  for (int32_t index : {9, 8, -1, VARIABLE_NO_INDEX}) {
    // Reset on each pass, so that each index has to reach slot 0 by itself.
    room_.m_backgrounds[0].visible = false;
    SetReal("background_visible", 1.0, index);
    EXPECT_TRUE(room_.m_backgrounds[0].visible) << index;
    room_.m_views[0].hborder = 0;
    SetReal("view_hborder", 12.0, index);
    EXPECT_EQ(room_.m_views[0].hborder, 12) << index;
    EXPECT_DOUBLE_EQ(GetReal("view_hborder", index), 12.0);
  }
  // 7 is the last real slot. If it also fell back, this write would clear the flag in slot 0 that
  // the loop left set.
  SetReal("background_visible", 0.0, 7);
  EXPECT_TRUE(room_.m_backgrounds[0].visible) << "7 is a slot of its own";
}

TEST_F(RoomViewsTest, BackgroundXReadsBackTheNearestFloat) {
  SetReal("background_x", 0.1, 2);
  // Equal to the widened float and, on the next line, different from the double 0.1: the row
  // narrows when it stores.
  EXPECT_EQ(GetReal("background_x", 2), static_cast<double>(0.1f));
  EXPECT_NE(GetReal("background_x", 2), 0.1);
}

TEST_F(RoomViewsTest, BackgroundColourAndShowColour) {
  // 255 * 65536 + 128 * 256 + 64 = 16744512. The value is written under one spelling and read
  // under the other, since both rows share m_colour.
  SetReal("background_color", 16744512.0);  // 0xFF8040
  EXPECT_EQ(room_.m_colour, 0xFF8040u);
  EXPECT_DOUBLE_EQ(GetReal("background_colour"), 16744512.0);
  // A tie again goes to the even number, so 2.5 is stored as 2.
  SetReal("background_colour", 2.5);
  EXPECT_EQ(room_.m_colour, 2u);
  // With all 32 bits set, a signed read would give -1.
  room_.m_colour = 0xFFFFFFFFu;
  EXPECT_DOUBLE_EQ(GetReal("background_color"), 4294967295.0) << "read as unsigned";
  // 0.5 is still off and 0.6 is on, the same limit as for the slot flags.
  SetReal("background_showcolour", 0.5);
  EXPECT_FALSE(room_.m_showColour);
  SetReal("background_showcolor", 0.6);
  EXPECT_TRUE(room_.m_showColour);
  EXPECT_DOUBLE_EQ(GetReal("background_showcolour"), 1.0);
  SetReal("view_enabled", 1.0);
  EXPECT_TRUE(room_.m_enableViews);
  EXPECT_DOUBLE_EQ(GetReal("view_enabled"), 1.0);
}

// The size comes from the background that the slot's index names, not from the slot itself.
TEST_F(RoomViewsTest, BackgroundSizeOfTheSlotsBackground) {
  CBackground* background = Background_Insert(2, "bg_wide");
  background->width = 64;
  background->height = 32;
  // Inserting at 6 brings 3 to 5 into the range of the list without putting a background there.
  Background_Insert(6, "bg_far");  // slots 3 to 5 stay empty
  room_.m_backgrounds[1].index = 2;
  EXPECT_DOUBLE_EQ(GetReal("background_width", 1), 64.0);
  EXPECT_DOUBLE_EQ(GetReal("background_height", 1), 32.0);
  // Below the range, two empty places inside it, and past the end: each reads as size 0 and raises
  // no failure.
  for (int32_t index : {-1, 4, 5, 100}) {
    room_.m_backgrounds[3].index = index;
    EXPECT_DOUBLE_EQ(GetReal("background_width", 3), 0.0) << index;
    EXPECT_DOUBLE_EQ(GetReal("background_height", 3), 0.0) << index;
  }
}

TEST_F(RoomViewsTest, ViewCurrentIsTheViewBeingDrawn) {
  // The row reads this global; no field of the room takes part.
  Render_CurrentView = 5;
  EXPECT_DOUBLE_EQ(GetReal("view_current"), 5.0);
}

TEST_F(RoomViewsTest, SurfaceIdTakesSurfaceRefsAndNumbers) {
  // A plain number is accepted as a surface id, yet the row reads back as a ref.
  EXPECT_TRUE(SetReal("view_surface_id", 5.0, 1));
  EXPECT_EQ(room_.m_views[1].surface_id, 5);
  RValue read = Get("view_surface_id", 1);
  EXPECT_EQ(RValue_GetKind(read), VALUE_REF);
  // The upper 32 bits, 0x08000004, mark a surface ref, and the lower 32 bits hold the id, 5.
  EXPECT_EQ(static_cast<uint64_t>(read.v64), 0x0800000400000005ull);

  RValue surface;
  // A ref with the surface mark is accepted, and its id alone is stored.
  RValue_SetRef(&surface, 0x08000004, 9);
  EXPECT_TRUE(Set("view_surface_id", surface, 1));
  EXPECT_EQ(room_.m_views[1].surface_id, 9);

  RValue sprite;
  // The mark 0x01000001 makes this a sprite ref, which the setter must report by that type name.
  RValue_SetRef(&sprite, 0x01000001, 3);
  const std::string errors = ErrorsOf([&] { Set("view_surface_id", sprite, 1); });
  EXPECT_TRUE(
      TextHas(errors, "Unknown Function argument 1 incorrect type (sprite) expecting a surface"))
      << errors;
  {
    ErrorSuppressScope quiet;  // the reporter returns: the setter goes on with -1
    EXPECT_TRUE(Set("view_surface_id", sprite, 1));
  }
  // The rejected ref replaces the 9 stored before with -1, so the old surface is not kept.
  EXPECT_EQ(room_.m_views[1].surface_id, -1);
  // The id -1 fills the lower half with ones. It must not spread its sign into the upper half,
  // where the surface mark sits.
  EXPECT_EQ(static_cast<uint64_t>(Get("view_surface_id", 1).v64), 0x08000004FFFFFFFFull);
}

TEST_F(BuiltinVarsTest, SurfaceIdAndCameraDoNothingWithoutARoom) {
  RValue surface;
  RValue_SetRef(&surface, 0x08000004, 9);
  EXPECT_TRUE(Set("view_surface_id", surface, 1));
  EXPECT_TRUE(SetReal("view_camera", 4.0, 1));
  // The two rows differ without a room: the surface reads as the plain number -1 and not as a ref,
  // and the camera reads 0.
  EXPECT_DOUBLE_EQ(GetReal("view_surface_id", 1), -1.0);
  EXPECT_DOUBLE_EQ(GetReal("view_camera", 1), 0.0);
  // A value that is no number is not even looked at.
  RValue sprite;
  // With a room running this same ref is reported as an error. The empty error text shows that the
  // room is checked before the value.
  RValue_SetRef(&sprite, 0x01000001, 3);
  EXPECT_EQ(ErrorsOf([&] { Set("view_surface_id", sprite, 1); }), "");
}

}  // namespace
