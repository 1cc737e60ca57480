// The order of the built-in variable table: every row's id and writability
// follow from the registration order (instance rows, then the engine-wide
// rows), and "vnames.txt" lists the rows in that order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vm/builtin_variables.h"
#include "vm/variables.h"

namespace {

// The instance rows in id order (0 .. 90).
const char* const kInstanceOrder[] = {
    "x",
    "y",
    "xprevious",
    "yprevious",
    "xstart",
    "ystart",
    "hspeed",
    "vspeed",
    "direction",
    "speed",
    "friction",
    "gravity",
    "gravity_direction",
    "in_collision_tree",
    "object_index",
    "id",
    "alarm",
    "solid",
    "visible",
    "managed",
    "persistent",
    "depth",
    "bbox_left",
    "bbox_right",
    "bbox_top",
    "bbox_bottom",
    "sprite_index",
    "image_index",
    "image_single",
    "image_number",
    "sprite_width",
    "sprite_height",
    "sprite_xoffset",
    "sprite_yoffset",
    "image_xscale",
    "image_yscale",
    "image_angle",
    "image_alpha",
    "image_blend",
    "image_speed",
    "mask_index",
    "path_index",
    "path_position",
    "path_positionprevious",
    "path_speed",
    "path_scale",
    "path_orientation",
    "path_endaction",
    "timeline_index",
    "timeline_position",
    "timeline_speed",
    "timeline_running",
    "timeline_loop",
    "async_load",
    "event_data",
    "iap_data",
    "phy_rotation",
    "phy_position_x",
    "phy_position_y",
    "phy_angular_velocity",
    "phy_linear_velocity_x",
    "phy_linear_velocity_y",
    "phy_speed_x",
    "phy_speed_y",
    "phy_angular_damping",
    "phy_linear_damping",
    "phy_bullet",
    "phy_fixed_rotation",
    "phy_active",
    "phy_mass",
    "phy_inertia",
    "phy_com_x",
    "phy_com_y",
    "phy_speed",
    "phy_dynamic",
    "phy_kinematic",
    "phy_sleeping",
    "phy_position_xprevious",
    "phy_position_yprevious",
    "phy_collision_points",
    "phy_collision_x",
    "phy_collision_y",
    "phy_col_normal_x",
    "phy_col_normal_y",
    "display_aa",
    "delta_time",
    "webgl_enabled",
    "layer",
    "in_sequence",
    "sequence_instance",
    "drawn_by_sequence",
};

// The engine-wide rows in id order from the instance built-in count on; a
// trailing "*" marks a read-only row (as "vnames.txt" does).
const char* const kGlobalOrder[] = {
    "argument_relative*",
    "argument",
    "argument0",
    "argument1",
    "argument2",
    "argument3",
    "argument4",
    "argument5",
    "argument6",
    "argument7",
    "argument8",
    "argument9",
    "argument10",
    "argument11",
    "argument12",
    "argument13",
    "argument14",
    "argument15",
    "argument_count*",
    "debug_mode*",
    "pointer_invalid*",
    "pointer_null*",
    "undefined*",
    "NaN*",
    "infinity*",
    "room",
    "room_first*",
    "room_last*",
    "transition_kind",
    "transition_steps",
    "score",
    "lives",
    "health",
    "game_id*",
    "game_display_name*",
    "game_project_name*",
    "game_save_id*",
    "working_directory*",
    "temp_directory*",
    "cache_directory*",
    "program_directory*",
    "instance_count*",
    "instance_id*",
    "room_width",
    "room_height",
    "room_caption",
    "room_speed",
    "room_persistent",
    "background_color",
    "background_showcolor",
    "background_colour",
    "background_showcolour",
    "background_visible",
    "background_foreground",
    "background_index",
    "background_x",
    "background_y",
    "background_width*",
    "background_height*",
    "background_htiled",
    "background_vtiled",
    "background_xscale",
    "background_yscale",
    "background_hspeed",
    "background_vspeed",
    "background_blend",
    "background_alpha",
    "view_enabled",
    "view_current*",
    "view_visible",
    "view_xview",
    "view_yview",
    "view_wview",
    "view_hview",
    "view_xport",
    "view_yport",
    "view_wport",
    "view_hport",
    "view_angle",
    "view_hborder",
    "view_vborder",
    "view_hspeed",
    "view_vspeed",
    "view_object",
    "view_surface_id",
    "view_camera",
    "mouse_x*",
    "mouse_y*",
    "mouse_button",
    "mouse_lastbutton",
    "keyboard_key",
    "keyboard_lastkey",
    "keyboard_lastchar",
    "keyboard_string",
    "cursor_sprite",
    "show_score",
    "show_lives",
    "show_health",
    "caption_score",
    "caption_lives",
    "caption_health",
    "fps*",
    "fps_real*",
    "current_time*",
    "current_year*",
    "current_month*",
    "current_day*",
    "current_weekday*",
    "current_hour*",
    "current_minute*",
    "current_second*",
    "event_type*",
    "event_number*",
    "event_object*",
    "event_action*",
    "error_occurred",
    "error_last",
    "application_surface*",
    "font_texture_page_size",
    "audio_bus_main*",
    "os_type*",
    "os_device*",
    "os_version*",
    "os_browser*",
    "browser_width*",
    "browser_height*",
    "rollback_current_frame*",
    "rollback_confirmed_frame*",
    "rollback_event_id*",
    "rollback_event_param*",
    "rollback_game_running*",
    "rollback_api_server*",
    "wallpaper_config*",
    "wallpaper_subscription_data*",
};

// The set-up leaves the complete table registered, so each test can look rows up at once. The
// tear-down empties the variable state, the tables and the built-in rows, so a test that frees or
// rebuilds the table cannot affect the next one.
class BuiltinOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { Variable_ResetForTests(); }
  void TearDown() override {
    Variable_ResetState();
    Variable_FreeTables();
    Variable_BuiltIn_Reset();
  }
};

// The instance rows end at 90, which puts argument_relative at 91, argument at 92 and argument N
// at 93 + N. The two id functions must agree with the lookup by name: argument3 is 93 + 3 = 96
// either way.
TEST_F(BuiltinOrderTest, FixedIdsOfTheDoneList) {
  EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
  EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 91);
  EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), 91);
  EXPECT_EQ(Variable_BuiltIn_Find("argument"), 92);
  EXPECT_EQ(Variable_BuiltIn_Find("argument3"), 96);
  EXPECT_EQ(Variable_BuiltIn_ArgumentId(), 92);
  EXPECT_EQ(Variable_BuiltIn_ArgumentNId(3), 96);
}

TEST_F(BuiltinOrderTest, InstanceRowsTakeIds0To90) {
  constexpr int32_t n = sizeof(kInstanceOrder) / sizeof(kInstanceOrder[0]);
  // The list carries no ids of its own; the position is the id. A name added or dropped by mistake
  // stops the build here instead of showing up as a run of shifted rows.
  static_assert(n == 91);
  for (int32_t id = 0; id < n; ++id) {
    // Both directions are needed: the name at an id shows the order, and the lookup shows that the
    // name leads back to the same id and not to another row.
    EXPECT_STREQ(Variable_BuiltIn_GetName(id), kInstanceOrder[id]) << id;
    EXPECT_EQ(Variable_BuiltIn_Find(kInstanceOrder[id]), id) << kInstanceOrder[id];
  }
}

TEST_F(BuiltinOrderTest, EngineWideRowsFollowInTheirOrderWithTheirWritability) {
  const int32_t base = Variable_BuiltIn_InstanceCount();
  constexpr int32_t n = sizeof(kGlobalOrder) / sizeof(kGlobalOrder[0]);
  // Comparing the total catches a row missing from either side, for example one registered after
  // the last name in the list, which the loop below would never visit. It also keeps the loop
  // within the table.
  ASSERT_EQ(Variable_BuiltIn_Count(), base + n);
  for (int32_t i = 0; i < n; ++i) {
    std::string name = kGlobalOrder[i];
    // The star is a mark in the list and not part of the name, so it is cut off before the
    // comparison. "argument_relative*" becomes argument_relative at id 91 and is expected to be
    // read-only.
    const bool read_only = name.back() == '*';
    if (read_only) name.pop_back();
    const BuiltInVariable* row = Variable_BuiltIn_Row(base + i);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_STREQ(row->name, name.c_str()) << "id " << base + i;
    EXPECT_EQ(Variable_BuiltIn_Find(name.c_str()), base + i) << name;
    EXPECT_EQ(row->settable, !read_only) << name;
    // The mark and the setter must agree: a settable row without a setter would leave a write
    // nothing to call, and a read-only row is expected to have none.
    EXPECT_EQ(row->settable, row->setter != nullptr) << name;
    EXPECT_NE(row->getter, nullptr) << name;
  }
}

TEST_F(BuiltinOrderTest, NamesFileListsEveryRowInIdOrder) {
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/vnames_every_row.txt";
  ASSERT_TRUE(Variable_BuiltIn_WriteNamesTo(path.c_str()));
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // This has to be an ASSERT, because the checks below index the lines by id and would read past
  // the end of a short file.
  ASSERT_EQ(static_cast<int32_t>(lines.size()), Variable_BuiltIn_Count());
  EXPECT_EQ(lines[0], "x");
  const int32_t base = Variable_BuiltIn_InstanceCount();
  for (size_t i = 0; i < sizeof(kGlobalOrder) / sizeof(kGlobalOrder[0]); ++i) {
    // The star stays on for this comparison, since the file writes it too: the line with index 91
    // must read "argument_relative*".
    EXPECT_EQ(lines[base + i], kGlobalOrder[i]) << "line " << base + i;
  }
  EXPECT_EQ(lines[Variable_BuiltIn_Find("fps")], "fps*");
  // The second pass compares the file with the table itself. It covers the instance rows as well,
  // whose read-only marks the list of instance names does not carry.
  for (int32_t id = 0; id < Variable_BuiltIn_Count(); ++id) {
    const BuiltInVariable* row = Variable_BuiltIn_Row(id);
    EXPECT_EQ(lines[id], std::string(row->name) + (row->settable ? "" : "*")) << id;
  }
}

TEST_F(BuiltinOrderTest, WriteNamesWritesVnamesTxtInTheCurrentFolder) {
  // The names file goes to the current folder, which is shared by the whole process. The old
  // folder is remembered here and put back right after the write, before any check, because a
  // failed ASSERT would leave the test at once and skip the return.
  const std::filesystem::path saved = std::filesystem::current_path();
  const std::filesystem::path folder = std::filesystem::path(ENGINE_TEST_DATA_DIR) / "vnames_cwd";
  std::filesystem::create_directories(folder);
  // A file left by an earlier run would satisfy the checks even if nothing were written now, so it
  // is removed first.
  std::filesystem::remove(folder / "vnames.txt");
  std::filesystem::current_path(folder);
  Variable_BuiltIn_WriteNames();
  std::filesystem::current_path(saved);
  std::ifstream file(folder / "vnames.txt");
  ASSERT_TRUE(file.good());
  std::string first;
  std::getline(file, first);
  EXPECT_EQ(first, "x");
}

TEST_F(BuiltinOrderTest, ASecondInitRebuildsTheSameIds) {
  // Both values are taken before the table is freed, so the rebuilt table is measured against the
  // first one and not against a fixed number.
  const int32_t count = Variable_BuiltIn_Count();
  const int32_t fps = Variable_BuiltIn_Find("fps");
  Variable_BuiltIn_Free();
  // A count of 0 proves that the table was really emptied. Otherwise the second init could pass by
  // finding the old rows still there, or could append a second set with higher ids.
  EXPECT_EQ(Variable_BuiltIn_Count(), 0);
  Variable_BuiltIn_Init();
  EXPECT_EQ(Variable_BuiltIn_Count(), count);
  EXPECT_EQ(Variable_BuiltIn_Find("fps"), fps);
  EXPECT_EQ(Variable_BuiltIn_Find("argument3"), 96);
}

}  // namespace
