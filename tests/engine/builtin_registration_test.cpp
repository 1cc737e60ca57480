// The fixed registration order of the built-in functions: every family at
// its place behind the 48 camera rows, the names and argument counts at their
// indices, 2,573 rows in total, the same table on every cycle, the release-mode
// handler swap, and the few stand-in handlers the demo needs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "ds/ds_grid.h"
#include "engine/builtin_registration.h"
#include "value/builtin_stand_in_rows.h"
#include "services/engine_globals.h"
#include "services/game_header.h"
#include "gfx/vertex_buffers.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/function_numbers.h"

namespace {

// One list shared by the whole process, because the console callback is a plain function with no
// place for test state. A test installs CollectLine, makes its calls, takes the callback out again
// and compares AllLines. SetUp empties the list, so text from one test never counts in the next; a
// test that captures more than once has to clear it itself.
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
// Stores a copy of the text, so the list does not depend on the caller's buffer after the callback
// returns.
void CollectLine(const char* text) { Lines().emplace_back(text); }

// Joins the pieces with nothing between them. Newlines in the result come from the printed text
// itself, and a comparison does not depend on how the console splits its output into callbacks.
std::string AllLines() {
  std::string all;
  for (const std::string& line : Lines()) all += line;
  return all;
}

// Start-up's part of the table: the camera rows into the emptied table, then
// every family.
void RegisterEverything() {
  // Has to come first: the camera rows take indices 0 to 47, and the families that follow start at
  // 48.
  Camera_InitFunctions();
  InitZAVFunctions();
}

const BuiltinFamilyRange& Family(const char* registrar) {
  int32_t count = 0;
  const BuiltinFamilyRange* ranges = BuiltinRegistration_Families(&count);
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(ranges[i].registrar, registrar) == 0) return ranges[i];
  }
  static const BuiltinFamilyRange none{"none", -1, 0};
  ADD_FAILURE() << "no family " << registrar;
  return none;
}

std::string NameAt(int32_t index) {
  const char* name = nullptr;
  if (!BuiltinFunction_Get(index, &name, nullptr, nullptr) || name == nullptr) return "<none>";
  return name;
}

// Looks the handler up afresh on each call, so it shows the swap that is in force now. A name
// without a record gives null.
BuiltinHandler HandlerOf(const char* name) {
  const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find(name));
  return record != nullptr ? record->handler : nullptr;
}

// Gives each test a freshly registered table under a major version 2 header, and puts the run
// globals it saved back afterwards. Tests that need another header or an empty table reset and
// register again themselves.
class BuiltinRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_headless_ = Run_Headless;
    saved_exit_code_ = Run_ExitCode;
    saved_room_change_ = Run_PendingRoomChange;
    Lines().clear();
    Thread_InitMainThread();  // runtime errors are reported on the main thread only
    // The header is set before RegisterEverything because registration reads it to decide which
    // rows go in. Changing it afterwards would leave the table as it is.
    GameHeader_Reset();
    GameHeader().major_version = 2;  // a header that lets every row in
    BuiltinRegistration_Reset();
    RegisterEverything();
  }
  void TearDown() override {
    // Also covers a test that a failed ASSERT ended before it could take its own callback out.
    Console_SetOutputCallback(nullptr);
    BuiltinRegistration_Reset();
    GameHeader_Reset();
    Error_ResetState();
    Run_Headless = saved_headless_;
    Run_ExitCode = saved_exit_code_;
    Run_PendingRoomChange = saved_room_change_;
    Thread_ShutdownMainThread();
  }

  // Calls a built-in by name as the interpreter would.
  void Call(const char* name, std::vector<RValue> args, RValue* result) {
    // The ASSERT below leaves only this function. After an unknown name the calling test goes on,
    // with its result not written by Call.
    const int32_t index = BuiltinFunction_Find(name);
    ASSERT_GE(index, 0) << name;
    // The result starts as undefined whatever the caller had in it, so values from an earlier call
    // with the same variable cannot pass for new ones.
    RValue_SetUndefined(result);
    BuiltinFunction_Call(index, result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    // Call frees the arguments, so a test hands over freshly made values and must not use them
    // again.
    for (RValue& arg : args) RValue_Free(&arg);
  }

  // Makes the cell a valid undefined value before the string goes in, so RValue_SetString does not
  // work on an unset cell. The string is released by Call when the value is passed as an argument.
  static RValue Text(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
  }

 private:
  bool saved_headless_ = false;
  int32_t saved_exit_code_ = 0;
  int32_t saved_room_change_ = 0;
};

// ---- Order, ranges and totals -------------------------------------------------

TEST_F(BuiltinRegistrationTest, TableHoldsEveryFamilyInTheFixedOrder) {
  EXPECT_EQ(BuiltinFunction_Count(), kBuiltinTotalCount);
  // The literal pins the constant as well: a change to kBuiltinTotalCount alone fails here, so
  // adding or removing a row means a deliberate edit of this number and of the family's count
  // below.
  EXPECT_EQ(BuiltinFunction_Count(), 2606);

  int32_t count = 0;
  const BuiltinFamilyRange* ranges = BuiltinRegistration_Families(&count);
  // An ASSERT, because the loop below indexes the expected list by the same i and must not run
  // past its 25 entries.
  ASSERT_EQ(count, 25);
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"Camera_InitFunctions", 48},        {"Game_InitFunctions", 99},
      {"Math_InitFunctions", 178},         {"Graphic_InitFunctions", 293},
      {"File_InitFunctions", 68},          {"Resource_InitFunctions", 207},
      {"Interaction_InitFunctions", 68},   {"Graphics3D_InitFunctions", 102},
      {"Particle_InitFunctions", 78},      {"Misc_InitFunctions", 112},
      {"Time_InitFunctions", 21},          {"DS_InitFunctions", 137},
      {"Sound_InitFunctions", 115},        {"Physics_InitFunctions", 98},
      {"Gamepad_InitFunctions", 29},       {"Buffer_InitFunctions", 42},
      {"VertexBuffer_InitFunctions", 25},  {"Networking_InitFunctions", 17},
      {"Shader_InitFunctions", 18},        {"VertexFormat_InitFunctions", 12},
      {"Zevo_InitFunctions", 579},         {"PlatformStubs_InitFunctions", 54},
      {"Layer_InitFunctions", 184},        {"Multiplayer_InitFunctions", 20},
      {"Wallpaper", 2},
  };
  // Running sum of the counts, which is where the next family must start: 0 for the camera rows,
  // 48 for Game, 48 + 99 = 147 for Math. A gap or an overlap between two families shows at the
  // first one out of place.
  int32_t next = 0;
  for (int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(ranges[i].registrar);
    EXPECT_EQ(ranges[i].registrar, expected[i].first);
    EXPECT_EQ(ranges[i].count, expected[i].second);
    EXPECT_EQ(ranges[i].first, next);
    next += ranges[i].count;
  }
  EXPECT_EQ(next, kBuiltinTotalCount);
}

// The header decides three groups of the Misc family; the families behind
// it move up by the rows left out.
TEST_F(BuiltinRegistrationTest, HeaderLeavesOutItsGroupsOfMiscRows) {
  // The flags are the header's info_flags. In these cases major versions below 2 lose the gif and
  // gc rows, 10 together (112 to 102), and flag 0x1000 loses the 3 external rows (112 to 109).
  // With both, 99 are left. Flag 0x2000 takes nothing out.
  struct Case {
    uint32_t major;
    uint32_t flags;
    int32_t miscRows;
    bool gif, gc, external;
  };
  const Case cases[] = {
      {2, 0, 112, true, true, true},
      {3, 0x1000, 109, true, true, false},
      {1, 0, 102, false, false, true},
      {0, 0x1000 | 0x1, 99, false, false, false},
      {2, 0x2000, 112, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "major " << c.major << " flags " << c.flags);
    // Reset, then header, then registration: the table must be empty before the rows go in again,
    // and the header must be final before they are chosen.
    BuiltinRegistration_Reset();
    GameHeader().major_version = c.major;
    GameHeader().info_flags = c.flags;
    Lines().clear();
    Console_SetOutputCallback(CollectLine);
    RegisterEverything();
    Console_SetOutputCallback(nullptr);
    // Registration may print other things, but no output with the word "added" in it. The whole
    // captured text is shown on failure.
    EXPECT_EQ(AllLines().find("added"), std::string::npos) << AllLines();
    // Below major version 2 the interaction family also goes without its
    // 22 gesture rows.
    const int32_t gestureRows = c.major >= 2 ? 22 : 0;
    EXPECT_EQ(Family("Interaction_InitFunctions").count, 46 + gestureRows);
    EXPECT_EQ(BuiltinFunction_Find("gesture_drag_time") >= 0, c.major >= 2);
    // ... and the 3D family without its 90 rows past the matrix and flush ones.
    const int32_t graphics3dRows = c.major >= 2 ? 102 : 12;
    EXPECT_EQ(Family("Graphics3D_InitFunctions").count, graphics3dRows);
    // Subtracts what each of the three families lost from the full total. For major 1 without
    // flags: 2606 - 10 - 22 - 90 = 2484; for major 3 with 0x1000 only the external rows go: 2606 -
    // 3 = 2603.
    EXPECT_EQ(BuiltinFunction_Count(),
              kBuiltinTotalCount - (112 - c.miscRows) - (22 - gestureRows) - (102 - graphics3dRows));
    const BuiltinFamilyRange& misc = Family("Misc_InitFunctions");
    EXPECT_EQ(misc.count, c.miscRows);
    // Time follows Misc directly, so its start shows that the left-out rows close up instead of
    // leaving holes in the numbering.
    EXPECT_EQ(Family("Time_InitFunctions").first, misc.first + c.miscRows);
    EXPECT_EQ(Family("Wallpaper").first + 2, BuiltinFunction_Count());
    // Each group is probed by two of its names. Find gives a negative index for a name that is not
    // in the table, so the comparison must equal the case's flag.
    EXPECT_EQ(BuiltinFunction_Find("gif_open") >= 0, c.gif);
    EXPECT_EQ(BuiltinFunction_Find("gif_save_buffer") >= 0, c.gif);
    EXPECT_EQ(BuiltinFunction_Find("gc_collect") >= 0, c.gc);
    EXPECT_EQ(BuiltinFunction_Find("gc_get_stats") >= 0, c.gc);
    EXPECT_EQ(BuiltinFunction_Find("external_define") >= 0, c.external);
    EXPECT_EQ(BuiltinFunction_Find("external_free") >= 0, c.external);
    // The rows around the groups stay.
    EXPECT_GE(BuiltinFunction_Find("event_perform_async"), 0);
    EXPECT_GE(BuiltinFunction_Find("window_handle"), 0);
    EXPECT_GE(BuiltinFunction_Find("clipboard_has_text"), 0);
    EXPECT_GE(BuiltinFunction_Find("alarm_set"), 0);
  }
}

TEST_F(BuiltinRegistrationTest, NamesSitAtTheirIndices) {
  // Absolute indices the issue names, then family-relative ones.
  EXPECT_EQ(NameAt(0), "camera_create");
  // The edges of the first two families: 47 is the last of the 48 camera rows, 48 the first Game
  // row, and 146 = 48 + 99 - 1 the last one.
  EXPECT_EQ(NameAt(47), "view_set_camera");
  EXPECT_EQ(NameAt(48), "move_random");
  EXPECT_EQ(NameAt(146), "rectangle_in_circle");
  // The interaction family's 46 rows are followed by its 22 gesture rows.
  EXPECT_EQ(NameAt(2604), "wallpaper_set_config");
  EXPECT_EQ(NameAt(2605), "wallpaper_set_subscriptions");

  // The offset counts from the family's first row, so a changed count in an earlier family does
  // not disturb these cases.
  struct Case {
    const char* family;
    int32_t offset;
    const char* name;
  };
  const Case cases[] = {
      {"Math_InitFunctions", 0, "is_real"},
      {"Math_InitFunctions", 177, "weak_ref_any_alive"},
      {"Graphic_InitFunctions", 0, "display_get_width"},
      {"Graphic_InitFunctions", 292, "dbg_add_font_glyphs"},
      {"File_InitFunctions", 0, "file_bin_open"},
      {"File_InitFunctions", 67, "load_csv"},
      {"Resource_InitFunctions", 0, "sprite_exists"},
      {"Interaction_InitFunctions", 0, "show_message"},
      {"Interaction_InitFunctions", 46, "gesture_drag_time"},
      {"Graphics3D_InitFunctions", 0, "matrix_get"},
      {"Particle_InitFunctions", 0, "part_type_create"},
      {"Particle_InitFunctions", 77, "effect_clear"},
      {"Misc_InitFunctions", 0, "event_perform"},
      {"Misc_InitFunctions", 8, "window_handle"},
      {"Misc_InitFunctions", 10, "show_debug_message"},
      {"Time_InitFunctions", 0, "time_source_create"},
      {"DS_InitFunctions", 0, "ds_set_precision"},
      {"DS_InitFunctions", 1, "ds_exists"},
      {"DS_InitFunctions", 2, "ds_stack_create"},
      {"Sound_InitFunctions", 0, "audio_listener_position"},
      {"Sound_InitFunctions", 114, "db_to_lin"},
      {"Physics_InitFunctions", 0, "physics_world_create"},
      {"Gamepad_InitFunctions", 0, "gamepad_is_supported"},
      {"Buffer_InitFunctions", 0, "buffer_create"},
      {"VertexBuffer_InitFunctions", 0, "vertex_create_buffer"},
      {"Networking_InitFunctions", 0, "network_create_socket"},
      {"Shader_InitFunctions", 0, "shader_set"},
      {"VertexFormat_InitFunctions", 0, "vertex_format_begin"},
      {"Zevo_InitFunctions", 0, "iap_status"},
      {"Zevo_InitFunctions", 8, "@@NewZAVObject@@"},
      {"Zevo_InitFunctions", 35, "device_mouse_check_button"},
      {"Zevo_InitFunctions", 40, "zav_release_mode"},
      {"Zevo_InitFunctions", 41, "virtual_key_add"},
      {"Zevo_InitFunctions", 578, "extension_stubfunc_string"},
      {"PlatformStubs_InitFunctions", 0, "win8_livetile_tile_clear"},
      {"PlatformStubs_InitFunctions", 53, "uwp_secondarytile_pin"},
      {"Layer_InitFunctions", 0, "layer_get_id"},
      {"Multiplayer_InitFunctions", 0, "rollback_use_manual_start"},
      {"Multiplayer_InitFunctions", 19, "rollback_sync_on_frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " + " + std::to_string(c.offset));
    const BuiltinFamilyRange& range = Family(c.family);
    // Without this check an offset past the end would read a name from the next family. It also
    // stops the test when Family found nothing.
    ASSERT_LT(c.offset, range.count);
    EXPECT_EQ(NameAt(range.first + c.offset), c.name);
  }
}

TEST_F(BuiltinRegistrationTest, RecordedArgumentCounts) {
  // A recorded count of -1 goes with built-ins that take a varying number of arguments: the tests
  // below call show_debug_message and game_end both with one argument and with none.
  const std::map<std::string, int32_t> cases = {
      {"camera_create", 0},     {"camera_create_view", 4}, {"camera_set_view_pos", 3},
      {"view_get_camera", 1},   {"view_set_camera", 2},    {"place_empty", 2},
      {"instance_destroy", -1}, {"game_end", -1},          {"game_change", 2},
      {"show_debug_message", -1}, {"ds_map_create", 0},    {"ds_grid_get", 3},
      {"file_find_next", 0},    {"json_encode", -1},       {"zav_release_mode", 1},
      {"@@try_hook@@", 2},      {"wallpaper_set_config", 1},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(BuiltinFunction_GetArgCount(BuiltinFunction_Find(name.c_str())), args);
  }
}

TEST_F(BuiltinRegistrationTest, NoBuiltInTakesMoreThanSixteenArguments) {
  // A call with fewer arguments than a built-in takes hands it sixteen
  // cells, the rest undefined: each reads no more than that.
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) {
    // Rows with the count -1 pass this check too; it bounds only the fixed counts.
    EXPECT_LE(BuiltinFunction_Record(i)->argCount, 16) << NameAt(i);
  }
}

TEST_F(BuiltinRegistrationTest, EveryNameResolvesToItsOwnRow) {
  // No name is registered twice, so a lookup by name never lands on an
  // earlier family's row; psn_account_id_for_pad alone has two rows, side by
  // side, and its lookup finds the first.
  int32_t twice = 0;
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) {
    const std::string name = NameAt(i);
    // Matches only the second of the two rows. At the first one Find returns i itself, so it goes
    // through the ordinary check below.
    if (name == "psn_account_id_for_pad" && BuiltinFunction_Find(name.c_str()) == i - 1) {
      ++twice;
      continue;
    }
    ASSERT_EQ(BuiltinFunction_Find(name.c_str()), i) << name;
  }
  // Exactly one such pair: this fails if the second row disappears, which the loop alone would not
  // notice.
  EXPECT_EQ(twice, 1);
}

TEST_F(BuiltinRegistrationTest, EveryCycleRegistersTheSameTable) {
  // The records are copied by value because the reset below empties the table they come from. The
  // names are compared as text, the handlers by address.
  std::vector<BuiltinFunction> first;
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) first.push_back(*BuiltinFunction_Record(i));

  BuiltinRegistration_Reset();
  EXPECT_EQ(BuiltinFunction_Count(), 0);
  RegisterEverything();

  ASSERT_EQ(BuiltinFunction_Count(), static_cast<int32_t>(first.size()));
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) {
    const BuiltinFunction* row = BuiltinFunction_Record(i);
    ASSERT_STREQ(row->name, first[i].name) << i;
    EXPECT_EQ(row->handler, first[i].handler) << i;
    EXPECT_EQ(row->argCount, first[i].argCount) << i;
  }
}

// ---- Release mode ----------------------------------------------------------------

TEST_F(BuiltinRegistrationTest, ReleaseModeRoundTripRestoresTheValidatingHandlers) {
  // The two grid built-ins must stay in front: the loop over the vertex built-ins starts at index
  // 2 and asks VertexBuffer_FastHandler for the rest.
  const std::vector<const char*> swapped = {
      "ds_grid_set",   "ds_grid_get",   "vertex_position", "vertex_position_3d", "vertex_colour",
      "vertex_color",  "vertex_argb",   "vertex_texcoord", "vertex_normal",      "vertex_float1",
      "vertex_float2", "vertex_float3", "vertex_float4",   "vertex_ubyte4",      "vertex_submit",
      "vertex_freeze"};
  // A family's own handler must come back, whatever it is.
  const BuiltinHandler own = [](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {};
  // Done before the snapshot is taken, so the snapshot holds this handler as the validating one. A
  // switch back that used a fixed list of handlers instead of the ones it found would fail.
  ASSERT_GE(BuiltinFunction_ReplaceHandler("ds_grid_get", own), 0);

  std::vector<BuiltinFunction> before;
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) before.push_back(*BuiltinFunction_Record(i));
  EXPECT_TRUE(BuiltinFunction_IsValidating());

  RValue result;
  Call("zav_release_mode", {Real(1)}, &result);
  EXPECT_FALSE(BuiltinFunction_IsValidating());
  EXPECT_EQ(HandlerOf("ds_grid_set"), DS_GridSetFast);
  EXPECT_EQ(HandlerOf("ds_grid_get"), DS_GridGetFast);
  for (size_t i = 2; i < swapped.size(); ++i) {
    EXPECT_EQ(HandlerOf(swapped[i]), VertexBuffer_FastHandler(swapped[i])) << swapped[i];
    // The handler must also differ from the one before the switch. Otherwise the check above could
    // pass with no swap made, if both modes had the same handler.
    EXPECT_NE(HandlerOf(swapped[i]), before[BuiltinFunction_Find(swapped[i])].handler) << swapped[i];
  }
  // A grid built-in outside the list keeps its handler, so the swap works by row and not on the
  // whole family.
  EXPECT_EQ(HandlerOf("ds_grid_create"), before[BuiltinFunction_Find("ds_grid_create")].handler);

  // Switching on twice must not take the fast handler for the validating one.
  Call("zav_release_mode", {Real(1)}, &result);
  Call("zav_release_mode", {Real(0)}, &result);
  EXPECT_TRUE(BuiltinFunction_IsValidating());
  ASSERT_EQ(BuiltinFunction_Count(), static_cast<int32_t>(before.size()));
  // Compares the entire table, not only the swapped rows, so a round trip that disturbs a
  // neighbouring row is found as well.
  for (int32_t i = 0; i < BuiltinFunction_Count(); ++i) {
    const BuiltinFunction* row = BuiltinFunction_Record(i);
    ASSERT_STREQ(row->name, before[i].name) << i;
    EXPECT_EQ(row->handler, before[i].handler) << row->name;
    EXPECT_EQ(row->argCount, before[i].argCount) << row->name;
  }
  EXPECT_EQ(HandlerOf("ds_grid_get"), own);
}

TEST_F(BuiltinRegistrationTest, ReleaseModeThresholdIsOneHalf) {
  struct Case {
    double flag;
    bool validating;
  };
  // The flag is neither cut to an integer nor tested for non-zero: 0.5 switches release mode on,
  // while 0.49 and -3 leave the handlers validating. The cases share one table, so 0.49 also has
  // to undo the switch made by 0.5.
  const Case cases[] = {{0.5, false}, {0.49, true}, {-3, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    RValue result;
    Call("zav_release_mode", {Real(c.flag)}, &result);
    EXPECT_EQ(BuiltinFunction_IsValidating(), c.validating);
    // Ties the state that is reported to the handler that is installed: the fast one is there
    // exactly when validation is off.
    EXPECT_EQ(HandlerOf("ds_grid_set") == DS_GridSetFast, !c.validating);
  }
}

// The flag itself does change with an empty table. What must not happen is that switching in
// either direction adds rows.
TEST_F(BuiltinRegistrationTest, SetValidatingWithoutTheFamiliesDoesNothing) {
  BuiltinRegistration_Reset();
  BuiltinFunction_SetValidating(false);
  EXPECT_FALSE(BuiltinFunction_IsValidating());
  BuiltinFunction_SetValidating(true);
  EXPECT_EQ(BuiltinFunction_Count(), 0);
}

// ---- Stand-in handlers ------------------------------------------------------------

TEST_F(BuiltinRegistrationTest, UnbuiltBuiltinRaisesNotAvailable) {
  Run_Headless = true;  // no dialog: the error text goes to standard error
  // A row of a family not built yet (added here: the families get built).
  static constexpr BuiltinStandInRow kRow[] = {{"test_unbuilt_builtin", 0, nullptr}};
  // The row goes behind all the families, so their indices stay as they were. kRow is static
  // because a template argument can only refer to an object with static storage.
  BuiltinStandIn_AddRows<kRow>();
  RValue result;
  Call("test_unbuilt_builtin", {}, &result);
  EXPECT_NE(std::string(Error_LastText()).find("test_unbuilt_builtin: not available in this build"),
            std::string::npos)
      << Error_LastText();
}

TEST_F(BuiltinRegistrationTest, ShowDebugMessagePrintsTheTextAndANewline) {
  Console_SetOutputCallback(CollectLine);
  RValue result;
  Call("show_debug_message", {Text("hello demo")}, &result);
  Call("show_debug_message", {Real(5)}, &result);
  Call("show_debug_message", {}, &result);
  Console_SetOutputCallback(nullptr);
  // Three calls, three pieces: the text, the number 5 without decimals, and for the call without
  // arguments a bare newline.
  EXPECT_EQ(AllLines(), "hello demo\n5\n\n");
}

TEST_F(BuiltinRegistrationTest, GameEndRequestsTheEndWithItsExitCode) {
  Console_SetOutputCallback(CollectLine);
  Run_ExitCode = 0;
  Run_PendingRoomChange = 0;
  RValue result;
  Call("game_end", {Real(3)}, &result);
  EXPECT_EQ(Run_ExitCode, 3);
  EXPECT_EQ(Run_PendingRoomChange, kRoomChangeEndGame);

  // Cleared so that the second call has to make the request again; the value left by the first
  // would hide a call that does nothing.
  Run_PendingRoomChange = 0;
  Call("game_end", {}, &result);  // no argument: the exit code stays
  EXPECT_EQ(Run_ExitCode, 3);
  EXPECT_EQ(Run_PendingRoomChange, kRoomChangeEndGame);
  Console_SetOutputCallback(nullptr);
  // The second line shows 3 as well: a call without an argument prints the exit code that was
  // kept, not a zero.
  EXPECT_EQ(AllLines(), "###game_end###3\n###game_end###3\n");
}

TEST_F(BuiltinRegistrationTest, GameChangeNeedsBothArguments) {
  Run_Headless = true;
  RValue result;
  // One argument where the table records two. The call still reaches the handler's own count
  // check, whose message is looked for below.
  Call("game_change", {Text("")}, &result);
  EXPECT_NE(std::string(Error_LastText()).find("game_change() - wrong number of arguments"),
            std::string::npos)
      << Error_LastText();
}

}  // namespace
