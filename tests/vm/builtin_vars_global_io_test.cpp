// The engine-wide rows of input, display, timing, events and errors, and the
// platform, rollback and wallpaper rows: each row's convention.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtin_vars_test_support.h"
#include "gfx/surfaces.h"
#include "pal/clock.h"
#include "value/ref_array.h"
#include "value/script_object.h"

namespace {

using bv_test::BuiltinVarsTest;
using bv_test::Real;
using bv_test::StringValue;

// ---- Mouse and keyboard -------------------------------------------------------------

TEST_F(BuiltinVarsTest, MousePositionIsTheWindowPositionWithoutARoom) {
  // No room is set yet, so both rows must hand back the window position unchanged.
  IO_State().window_mouse_x = 12;
  IO_State().window_mouse_y = 34;
  EXPECT_DOUBLE_EQ(GetReal("mouse_x"), 12.0);
  EXPECT_DOUBLE_EQ(GetReal("mouse_y"), 34.0);
  CRoom room;
  Run_Room = &room;
  // Through the window's mapping to the room (the identity until views map).
  EXPECT_DOUBLE_EQ(GetReal("mouse_x"), 12.0);
  EXPECT_DOUBLE_EQ(GetReal("mouse_y"), 34.0);
  // The room lives on this test's stack, so the global pointer is cleared before the room goes out
  // of scope; a later reader would otherwise follow a dead address.
  Run_Room = nullptr;
}

TEST_F(BuiltinVarsTest, ButtonsAndKeysOutsideTheirRangesAreIgnored) {
  struct Case {
    const char* row;
    double value;
    // A plain function pointer is enough here because the lambdas below capture nothing, and each
    // call reads the field afresh after the write.
    int32_t (*field)();
    int32_t expected;
  };
  const auto button = [] { return IO_State().mouse_button[0]; };
  const auto last_button = [] { return IO_State().mouse_last_button[0]; };
  const auto key = [] { return IO_State().current_key; };
  // The order of the cases matters, because a refused value is checked against what the last
  // accepted one left behind. The button stays 3 through 0, 6 and 5.5, then 4.5 rounds to the even
  // 4. For keyboard_key 0 is inside the range, so the last case replaces 255.
  const Case cases[] = {
      {"mouse_button", 3.0, button, 3},
      {"mouse_button", 0.0, button, 3},
      {"mouse_button", 6.0, button, 3},
      {"mouse_button", 5.5, button, 3},  // rounds to 6
      {"mouse_button", 4.5, button, 4},  // rounds to 4
      {"mouse_lastbutton", 5.0, last_button, 5},
      {"mouse_lastbutton", -1.0, last_button, 5},
      {"keyboard_key", 255.0, key, 255},
      {"keyboard_key", 256.0, key, 255},
      {"keyboard_key", -1.0, key, 255},
      {"keyboard_key", 0.0, key, 0},
  };
  for (const Case& c : cases) {
    // An ignored value still reports success; only the unchanged field shows that nothing was
    // stored.
    EXPECT_TRUE(SetReal(c.row, c.value));
    EXPECT_EQ(c.field(), c.expected) << c.row << " = " << c.value;
    EXPECT_DOUBLE_EQ(GetReal(c.row), c.expected) << c.row;
  }
}

TEST_F(BuiltinVarsTest, LastKeySetsTheCopyAndClearsTheCurrentKey) {
  // The pending key starts nonzero so that the clearing done by the write can be seen.
  IO_Pending().current_key = 40;
  // 65.5 lies halfway and goes to the even neighbour, 66, in the live state and the pending copy
  // alike.
  SetReal("keyboard_lastkey", 65.5);
  EXPECT_EQ(IO_State().last_key, 66);
  EXPECT_EQ(IO_Pending().last_key, 66);
  EXPECT_EQ(IO_Pending().current_key, 0);
  EXPECT_DOUBLE_EQ(GetReal("keyboard_lastkey"), 66.0);
}

TEST_F(BuiltinVarsTest, LastCharIsOneCodePointAndStoresTheFirstByteSigned) {
  IO_State().last_char = 'A';
  EXPECT_EQ(GetText("keyboard_lastchar"), "A");
  // The field holds a code point, not bytes: 0x20AC reads back as the three UTF-8 bytes E2 82 AC.
  IO_State().last_char = 0x20AC;
  EXPECT_EQ(GetText("keyboard_lastchar"), "\xE2\x82\xAC");
  SetText("keyboard_lastchar", "z");
  EXPECT_EQ(IO_State().last_char, 'z');
  // Writing is not the mirror of reading. Only the first byte is stored, as a signed value: C3 is
  // 195, and 195 - 256 gives -61.
  SetText("keyboard_lastchar", "\xC3\xA9t\xC3\xA9");  // begins with a two-byte character
  EXPECT_EQ(IO_State().last_char, -61);
  EXPECT_EQ(IO_Pending().last_char, -61);
  SetReal("keyboard_lastchar", 66.0);
  EXPECT_EQ(IO_State().last_char, -61) << "a value that is no string is ignored";
}

TEST_F(BuiltinVarsTest, KeyStringKeepsItsFirst1024CodePoints) {
  // The marker Z sits at index 1023, the last place that is kept, so a limit one too short would
  // lose it and fail the comparison.
  std::string long_text(2000, 'k');
  long_text[1023] = 'Z';
  SetText("keyboard_string", long_text.c_str());
  EXPECT_EQ(IO_State().keyboard_string_length, 1024);
  const std::string read = GetText("keyboard_string");
  EXPECT_EQ(read, long_text.substr(0, 1024));
  // The whole buffers are compared, not just the text, so the live and the pending copy must also
  // agree in every element past its end.
  EXPECT_EQ(std::memcmp(IO_State().keyboard_string, IO_Pending().keyboard_string,
                        sizeof(IO_Pending().keyboard_string)),
            0);

  // Ten bytes decode to four elements, one for each code point. The length counts elements, and a
  // read encodes them back to the same bytes.
  const char* mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1-, 2-, 3- and 4-byte
  SetText("keyboard_string", mixed);
  EXPECT_EQ(IO_State().keyboard_string_length, 4);
  EXPECT_EQ(IO_State().keyboard_string[1], 0xE9u);
  EXPECT_EQ(IO_State().keyboard_string[3], 0x1F600u);
  EXPECT_EQ(GetText("keyboard_string"), mixed);

  // A long text of multi-byte characters reads back whole up to the limit.
  std::string wide;
  // These 1100 characters take 4400 bytes. The limit keeps 1024 of them, so a read must return
  // 4096 bytes and cannot assume one byte for each character.
  for (int i = 0; i < 1100; ++i) wide += "\xF0\x9F\x98\x80";
  SetText("keyboard_string", wide.c_str());
  EXPECT_EQ(GetText("keyboard_string"), wide.substr(0, 4 * 1024));

  // Unlike keyboard_lastchar, this row does not ignore a number: the write empties the text in the
  // live state and the pending copy.
  SetReal("keyboard_string", 3.0);
  EXPECT_EQ(IO_State().keyboard_string_length, 0);
  EXPECT_EQ(GetText("keyboard_string"), "");
  EXPECT_EQ(IO_Pending().keyboard_string[0], 0u);
}

TEST_F(BuiltinVarsTest, KeyStringOfBrokenUtf8StaysInsideTheText) {
  // A lead byte whose continuation bytes are missing: one replacement
  // character, and decoding stops at the text's end.
  SetText("keyboard_string", "ab\xE2");
  // Two letters and one replacement character make three elements, and the element after them is
  // the zero that ends the text.
  EXPECT_EQ(IO_State().keyboard_string_length, 3);
  EXPECT_EQ(IO_State().keyboard_string[2], 0xFFFDu);
  EXPECT_EQ(IO_State().keyboard_string[3], 0u);
  // A byte that is no continuation byte breaks the sequence and is read on
  // its own: C3 does not take the 'x' along.
  SetText("keyboard_string", "\xC3x");
  EXPECT_EQ(IO_State().keyboard_string_length, 2);
  EXPECT_EQ(IO_State().keyboard_string[0], 0xFFFDu);
  EXPECT_EQ(IO_State().keyboard_string[1], static_cast<uint32_t>('x'));
  // The broken byte does not survive the round trip: the stored replacement character is encoded
  // on reading as EF BF BD.
  EXPECT_EQ(GetText("keyboard_string"), "\xEF\xBF\xBDx");
}

// ---- Display and the score display ----------------------------------------------------

TEST_F(BuiltinVarsTest, CursorAndShowFlags) {
  // The halfway value 2.5 goes to the even 2, and the row reads back the stored integer.
  SetReal("cursor_sprite", 2.5);
  EXPECT_EQ(GameWindow_State().cursor_sprite, 2);
  EXPECT_DOUBLE_EQ(GetReal("cursor_sprite"), 2.0);

  struct Case {
    double value;
    bool on;
  };
  for (const char* row : {"show_score", "show_lives", "show_health"}) {
    // On means that the rounded value is above zero, not merely nonzero: 0.6 rounds to 1 and is
    // on, 0.5 rounds to 0 and is off, and -3 is off as well.
    for (const Case& c : {Case{0.6, true}, Case{0.5, false}, Case{1.0, true}, Case{-3.0, false}}) {
      SetReal(row, c.value);
      EXPECT_DOUBLE_EQ(GetReal(row), c.on ? 1.0 : 0.0) << row << " = " << c.value;
    }
  }
  // The loop above wrote show_score, so the mark is set by now. The reset clears it, so that the
  // write to show_lives alone can be observed.
  EXPECT_TRUE(Run_ScoreDisplay().show_score_set);
  RunState_Reset();
  SetReal("show_lives", 1.0);
  EXPECT_FALSE(Run_ScoreDisplay().show_score_set) << "only show_score marks the setting";
}

// The caption rows and error_last keep the string record of the value.
TEST_F(BuiltinVarsTest, KeptStringRowsTakeStringsOnlyAndReleaseTheOldText) {
  struct Row {
    const char* name;
    // This is the address of the global slot, so the test can look up which record the slot holds
    // after each write.
    RefString** kept;
  };
  const Row rows[] = {{"caption_score", &Run_ScoreDisplay().caption_score},
                      {"caption_lives", &Run_ScoreDisplay().caption_lives},
                      {"caption_health", &Run_ScoreDisplay().caption_health},
                      {"error_last", &Error_State().last_error}};
  // Both values live for one pass only. Once the loop is done the slot's own reference keeps the
  // text alive, which the check after the loop relies on.
  for (const Row& row : rows) {
    StringValue first("first");
    StringValue second("second");
    // The setter shares this record instead of copying the text. The count of 2 is the local
    // value's reference plus the slot's, and it falls back to 1 when the second text takes the
    // slot.
    RefString* first_record = first.record();
    EXPECT_TRUE(Set(row.name, *first.get()));
    EXPECT_EQ(*row.kept, first_record) << row.name;
    EXPECT_EQ(first_record->count, 2) << row.name;
    EXPECT_TRUE(Set(row.name, *second.get()));
    EXPECT_EQ(first_record->count, 1) << row.name << ": the old text was released";
    EXPECT_EQ(second.record()->count, 2);

    EXPECT_FALSE(SetReal(row.name, 5.0)) << row.name << ": a number is refused";
    RValue read = Get(row.name);
    EXPECT_EQ(RValue_GetKind(read), VALUE_STRING);
    EXPECT_EQ(read.pRefString, second.record()) << row.name << ": the kept record itself";
    EXPECT_EQ(second.record()->count, 3) << "kept, held by the read and by the value";
  }
  // Released with the reset (fixture) while the values above are gone.
  EXPECT_STREQ(Error_LastText(), "second");
}

TEST_F(BuiltinVarsTest, CaptionsReadAsEmptyStringsBeforeAnyIsSet) {
  const RValue v = Get("caption_score");
  EXPECT_EQ(RValue_GetKind(v), VALUE_STRING);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&v), "");
}

// ---- Timing and the clock ----------------------------------------------------------------

TEST_F(BuiltinVarsTest, FrameRatesAndCurrentTime) {
  Run_FPS = 58;
  DebugOverlay_FrameRate = 59.9f;
  EXPECT_DOUBLE_EQ(GetReal("fps"), 58.0);
  // The comparison is exact. 59.9f widened is not the double 59.9, so the expected side has to
  // pass through float too.
  EXPECT_EQ(GetReal("fps_real"), static_cast<double>(59.9f)) << "the float widened";

  pal::FakeClock clock(5000000);
  {
    pal::ScopedClock scoped(&clock);
    // Timing is restarted after the fake clock is in place, so its start is taken from that clock.
    // The initial 5000000 therefore does not count, and the advance of 2500999 microseconds gives
    // 2500.999, cut to 2500.
    Timing_Shutdown();
    Timing_Init();
    clock.Advance(2500999);
    EXPECT_DOUBLE_EQ(GetReal("current_time"), 2500.0) << "milliseconds, truncated";
  }
  Timing_Shutdown();
}

// A fixed instant gives the calendar rows known answers, and a Sunday pins down that the weekday
// count starts there at 0.
int64_t SundayInJanuary() { return 1704635130; }  // 2024-01-07 13:45:30 UTC

TEST_F(BuiltinVarsTest, CalendarRowsReadTheCurrentTimeInUtcOrLocalTime) {
  Platform_SetTimeSource(SundayInJanuary);
  Date_LocalTimeZone = false;
  EXPECT_DOUBLE_EQ(GetReal("current_year"), 2024.0);
  EXPECT_DOUBLE_EQ(GetReal("current_month"), 1.0);
  EXPECT_DOUBLE_EQ(GetReal("current_day"), 7.0);
  EXPECT_DOUBLE_EQ(GetReal("current_weekday"), 0.0);
  EXPECT_DOUBLE_EQ(GetReal("current_hour"), 13.0);
  EXPECT_DOUBLE_EQ(GetReal("current_minute"), 45.0);
  EXPECT_DOUBLE_EQ(GetReal("current_second"), 30.0);
  Date_LocalTimeZone = true;
  CalendarTime local;
  // The zone depends on the machine running the test, so the expected local values come from the
  // same breakdown function instead of literals.
  ASSERT_TRUE(Date_BreakDown(SundayInJanuary(), true, &local));
  EXPECT_DOUBLE_EQ(GetReal("current_hour"), local.hour);
  EXPECT_DOUBLE_EQ(GetReal("current_day"), local.day);
}

// ---- Events and errors ----------------------------------------------------------------

TEST_F(BuiltinVarsTest, EventRowsReadTheCurrentEvent) {
  Event_Current().type = 7;
  Event_Current().number = 10;
  Event_Current().object_index = 4;
  EXPECT_DOUBLE_EQ(GetReal("event_type"), 7.0);
  EXPECT_DOUBLE_EQ(GetReal("event_number"), 10.0);
  EXPECT_DOUBLE_EQ(GetReal("event_object"), 4.0);
  EXPECT_DOUBLE_EQ(GetReal("event_action"), 0.0);
}

TEST_F(BuiltinVarsTest, ErrorOccurredIsSetFromOneHalfOn) {
  // One half already counts as on here, unlike in the show flags, where 0.5 is off. The negative
  // value is off although it is nonzero.
  for (double value : {0.5, 0.4, 2.0, -1.0}) {
    SetReal("error_occurred", value);
    EXPECT_EQ(Error_Occurred(), value >= 0.5) << value;
    EXPECT_DOUBLE_EQ(GetReal("error_occurred"), value >= 0.5 ? 1.0 : 0.0);
  }
  EXPECT_TRUE(SetText("error_occurred", "1"));
  EXPECT_TRUE(Error_Occurred()) << "a numeric text goes through the conversion";
}

// ---- Renderer, fonts, audio ---------------------------------------------------------------

TEST_F(BuiltinVarsTest, ApplicationSurfaceIsASurfaceRef) {
  GR_ApplicationSurface = 3;
  const RValue v = Get("application_surface");
  EXPECT_EQ(RValue_GetKind(v), VALUE_REF);
  // A reference packs its tag into the upper 32 bits, here 0x08000004, and the index into the
  // lower ones, here surface 3.
  EXPECT_EQ(static_cast<uint64_t>(v.v64), 0x0800000400000003ull);
}

TEST_F(BuiltinVarsTest, FontTexturePageSizeIsAnInt64) {
  RValue v = Get("font_texture_page_size");
  EXPECT_EQ(RValue_GetKind(v), VALUE_INT64);
  EXPECT_EQ(v.v64, 1024);
  SetReal("font_texture_page_size", 2048.9);
  v = Get("font_texture_page_size");
  EXPECT_EQ(v.v64, 2048) << "ZZGetInt32 truncates";
}

TEST_F(BuiltinVarsTest, AudioBusMainIsAStructValue) {
  // Before start-up made the main bus (and with audio off) the variable is a
  // struct value holding no object; the audio tests read the real bus.
  const RValue v = Get("audio_bus_main");
  // The kind alone does not promise an object, so code that takes this value has to check the
  // pointer as well.
  EXPECT_EQ(RValue_GetKind(v), VALUE_OBJECT);
  EXPECT_EQ(v.pObj, nullptr);
}

// ---- Platform, rollback and wallpaper rows ----------------------------------------------

TEST_F(BuiltinVarsTest, PlatformRows) {
  // A 640 x 480 client area of the null window.
  pal::NullWindowSystem windows;
  GameWindow_SetSystem(&windows);
  WindowCreateParams params;
  params.requested_width = 640;
  params.requested_height = 480;
  ASSERT_TRUE(Window_Create(params));
  EXPECT_DOUBLE_EQ(GetReal("os_type"), 0.0);
  EXPECT_DOUBLE_EQ(GetReal("os_device"), -1.0);
  EXPECT_DOUBLE_EQ(GetReal("os_browser"), -1.0);
  // The browser rows report the window's client area even though os_browser reads -1.
  EXPECT_DOUBLE_EQ(GetReal("browser_width"), 640.0);
  EXPECT_DOUBLE_EQ(GetReal("browser_height"), 480.0);
  // The window system is a local of this test, so the window is reset while that object still
  // exists.
  GameWindow_Reset(true);
}

TEST_F(BuiltinVarsTest, RollbackRowsBeforeAnyGame) {
  RValue v = Get("rollback_current_frame");
  EXPECT_EQ(RValue_GetKind(v), VALUE_INT64);
  // Before a game the current frame is 0 and the confirmed one -1, so frame 0 does not count as
  // confirmed yet.
  EXPECT_EQ(v.v64, 0);
  v = Get("rollback_confirmed_frame");
  EXPECT_EQ(v.v64, -1);
  EXPECT_EQ(RValue_GetKind(Get("rollback_event_param")), VALUE_UNDEFINED);
  v = Get("rollback_game_running");
  EXPECT_EQ(RValue_GetKind(v), VALUE_BOOL);
  EXPECT_EQ(v.val, 0.0);
  // Searching backwards from position 0 can match only at the very start, so this tests the prefix
  // and leaves the rest of the address open.
  EXPECT_EQ(GetText("rollback_api_server").rfind("https://", 0), 0u);
}

TEST_F(BuiltinVarsTest, WallpaperRowsFailUntilTheBuiltInsMadeTheirStructs) {
  // The flag starts out true, so only a failing read can turn it false.
  bool ok = true;
  Get("wallpaper_config", VARIABLE_NO_INDEX, &ok);
  EXPECT_FALSE(ok);
  Get("wallpaper_subscription_data", VARIABLE_NO_INDEX, &ok);
  EXPECT_FALSE(ok);
  RValue args[1];
  RValue_SetArray(&args[0], Array_Create());
  RValue result;
  RValue_SetUndefined(&result);
  F_WallpaperSetConfig(&result, nullptr, nullptr, 1, args);
  const RValue config = Get("wallpaper_config", VARIABLE_NO_INDEX, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(RValue_GetKind(&config), VALUE_OBJECT);
  // Each built-in makes its own struct: setting the configuration leaves the subscription row
  // failing until the second call.
  Get("wallpaper_subscription_data", VARIABLE_NO_INDEX, &ok);
  EXPECT_FALSE(ok);
  F_WallpaperSetSubscriptions(&result, nullptr, nullptr, 1, args);
  const RValue data = Get("wallpaper_subscription_data", VARIABLE_NO_INDEX, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(RValue_GetKind(&data), VALUE_OBJECT);
  EXPECT_NE(data.pObj, config.pObj);
  // The structs are global state, so they are dropped here and do not reach the next test.
  Wallpaper_Reset();
}

}  // namespace
