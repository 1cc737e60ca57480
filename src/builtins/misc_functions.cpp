// Registrar of the event, external call, debug, variable, collector, date,
// alarm, game speed and extension built-ins: up to 112 rows, in registration
// order. Two groups depend on the game's header: the external-call
// built-ins are left out when bit 0x1000 of its info flags is set, the GIF
// and collector built-ins are registered only for major version 2 and up.
#include <iterator>

#include "builtins/alarm_speed_functions.h"
#include "builtins/date_functions.h"
#include "builtins/debug_output_functions.h"
#include "builtins/event_functions.h"
#include "builtins/extension_query_functions.h"
#include "builtins/external_functions.h"
#include "builtins/gc_functions.h"
#include "builtins/struct_functions.h"
#include "builtins/variable_clone.h"
#include "builtins/variable_functions.h"
#include "debug/callstack.h"
#include "value/builtin_stand_in_rows.h"
#include "value/builtin_registrars.h"
#include "services/game_header.h"
#include "gfx/gif_recording.h"
#include "interaction/platform_services.h"
#include "value/builtin_table.h"

namespace {

// Holds the built-ins' names, argument counts and handlers in one constant table and adds to the
// built-in table those rows that the loaded game's header admits. Each row carries a RowGroup, and
// Registered turns that group into a yes or no by reading the header at the time of the call.
// Misc_FunctionCount and Misc_InitFunctions both go through that test, so the number reported
// matches the rows added as long as the header is the same for both calls. The header therefore
// has to be filled in before either one runs.
enum class RowGroup { kAlways, kExternal, kFormat2 };

// One line of the table. The initializers in kRows are positional, so reordering these fields
// means rewriting all the rows. The name is a bare pointer, here to string literals, which live as
// long as the program.
struct MiscRow {
  const char* name;
  int32_t argCount;  // -1: any number
  BuiltinHandler handler;
  // Names the condition, not its outcome: the table is fixed at compile time while the header is
  // known only at run time.
  RowGroup group;
};

// Several names may share one handler: variable_instance_get, variable_struct_get and struct_get
// all run F_VariableStructGet, so changing that function changes three built-ins. Sharing also
// shows in Method_GetFunctionIndex, which compares handlers from the highest index down: a method
// made from any of those names reports the highest index registered with that handler. The table
// is constexpr because RowsOf reads it during compilation. A new row needs the right group as well
// as the right count, since the group decides whether games with some headers get the name at all.
constexpr MiscRow kRows[] = {
    {"event_perform", 2, F_EventPerform, RowGroup::kAlways},
    {"event_user", 1, F_EventUser, RowGroup::kAlways},
    {"event_perform_object", 3, F_EventPerformObject, RowGroup::kAlways},
    {"event_inherited", 0, F_EventInherited, RowGroup::kAlways},
    {"event_perform_async", 2, F_EventPerformAsync, RowGroup::kAlways},
    {"external_define", -1, F_ExternalDefine, RowGroup::kExternal},
    {"external_call", -1, F_ExternalCall, RowGroup::kExternal},
    {"external_free", 1, F_ExternalFree, RowGroup::kExternal},
    {"window_handle", 0, F_WindowHandle, RowGroup::kAlways},
    {"window_device", 0, F_WindowDevice, RowGroup::kAlways},
    {"show_debug_message", -1, F_ShowDebugMessage, RowGroup::kAlways},
    {"show_debug_message_ext", 2, F_ShowDebugMessageExt, RowGroup::kAlways},
    {"show_debug_overlay", -1, F_ShowDebugOverlay, RowGroup::kAlways},
    {"is_debug_overlay_open", 0, F_IsDebugOverlayOpen, RowGroup::kAlways},
    {"show_debug_log", 1, F_ShowDebugLog, RowGroup::kAlways},
    {"debug_event", -1, F_DebugEvent, RowGroup::kAlways},
    {"debug_get_callstack", 0, F_DebugGetCallstack, RowGroup::kAlways},
    {"gif_open", -1, F_GifOpen, RowGroup::kFormat2},
    {"gif_add_surface", 3, F_GifAddSurface, RowGroup::kFormat2},
    {"gif_save", 2, F_GifSave, RowGroup::kFormat2},
    {"gif_save_buffer", 1, F_GifSaveBuffer, RowGroup::kFormat2},
    {"alarm_set", 2, F_AlarmSet, RowGroup::kAlways},
    {"alarm_get", 1, F_AlarmGet, RowGroup::kAlways},
    {"variable_global_exists", 1, F_VariableGlobalExists, RowGroup::kAlways},
    {"variable_global_get", 1, F_VariableGlobalGet, RowGroup::kAlways},
    {"variable_global_set", 2, F_VariableGlobalSet, RowGroup::kAlways},
    {"variable_instance_exists", 2, F_VariableStructExists, RowGroup::kAlways},
    {"variable_struct_exists", 2, F_VariableStructExists, RowGroup::kAlways},
    {"struct_exists", 2, F_VariableStructExists, RowGroup::kAlways},
    {"variable_instance_get", 2, F_VariableStructGet, RowGroup::kAlways},
    {"variable_struct_get", 2, F_VariableStructGet, RowGroup::kAlways},
    {"struct_get", 2, F_VariableStructGet, RowGroup::kAlways},
    {"variable_instance_set", 3, F_VariableStructSet, RowGroup::kAlways},
    {"variable_struct_set", 3, F_VariableStructSet, RowGroup::kAlways},
    {"struct_set", 3, F_VariableStructSet, RowGroup::kAlways},
    {"variable_struct_set_pre", 3, F_VariableStructSetPre, RowGroup::kAlways},
    {"variable_struct_set_post", 3, F_VariableStructSetPost, RowGroup::kAlways},
    {"variable_instance_get_names", 1, F_VariableStructGetNames, RowGroup::kAlways},
    {"variable_struct_get_names", 1, F_VariableStructGetNames, RowGroup::kAlways},
    {"struct_get_names", 1, F_VariableStructGetNames, RowGroup::kAlways},
    {"variable_instance_names_count", 1, F_VariableStructNamesCount, RowGroup::kAlways},
    {"variable_struct_names_count", 1, F_VariableStructNamesCount, RowGroup::kAlways},
    {"struct_names_count", 1, F_VariableStructNamesCount, RowGroup::kAlways},
    {"variable_struct_remove", 2, F_VariableStructRemove, RowGroup::kAlways},
    {"struct_remove", 2, F_VariableStructRemove, RowGroup::kAlways},
    {"variable_clone", -1, F_VariableClone, RowGroup::kAlways},
    {"variable_get_hash", 1, F_VariableGetHash, RowGroup::kAlways},
    {"struct_get_from_hash", 2, F_StructGetFromHash, RowGroup::kAlways},
    {"struct_set_from_hash", 3, F_StructSetFromHash, RowGroup::kAlways},
    {"struct_foreach", 2, F_StructForeach, RowGroup::kAlways},
    {"static_get", 1, F_StaticGet, RowGroup::kAlways},
    {"static_set", 2, F_StaticSet, RowGroup::kAlways},
    {"gc_collect", 0, F_GcCollect, RowGroup::kFormat2},
    {"gc_enable", 1, F_GcEnable, RowGroup::kFormat2},
    {"gc_is_enabled", 0, F_GcIsEnabled, RowGroup::kFormat2},
    {"gc_target_frame_time", 1, F_GcTargetFrameTime, RowGroup::kFormat2},
    {"gc_get_target_frame_time", 1, F_GcGetTargetFrameTime, RowGroup::kFormat2},
    {"gc_get_stats", 0, F_GcGetStats, RowGroup::kFormat2},
    {"clipboard_has_text", 0, F_ClipboardHasText, RowGroup::kAlways},
    {"clipboard_set_text", 1, F_ClipboardSetText, RowGroup::kAlways},
    {"clipboard_get_text", 0, F_ClipboardGetText, RowGroup::kAlways},
    {"date_current_datetime", 0, F_DateCurrentDatetime, RowGroup::kAlways},
    {"date_create_datetime", 6, F_DateCreateDatetime, RowGroup::kAlways},
    {"date_valid_datetime", 6, F_DateValidDatetime, RowGroup::kAlways},
    {"date_inc_year", 2, F_DateIncYear, RowGroup::kAlways},
    {"date_inc_month", 2, F_DateIncMonth, RowGroup::kAlways},
    {"date_inc_week", 2, F_DateIncWeek, RowGroup::kAlways},
    {"date_inc_day", 2, F_DateIncDay, RowGroup::kAlways},
    {"date_inc_hour", 2, F_DateIncHour, RowGroup::kAlways},
    {"date_inc_minute", 2, F_DateIncMinute, RowGroup::kAlways},
    {"date_inc_second", 2, F_DateIncSecond, RowGroup::kAlways},
    {"date_get_year", 1, F_DateGetYear, RowGroup::kAlways},
    {"date_get_month", 1, F_DateGetMonth, RowGroup::kAlways},
    {"date_get_week", 1, F_DateGetWeek, RowGroup::kAlways},
    {"date_get_day", 1, F_DateGetDay, RowGroup::kAlways},
    {"date_get_hour", 1, F_DateGetHour, RowGroup::kAlways},
    {"date_get_minute", 1, F_DateGetMinute, RowGroup::kAlways},
    {"date_get_second", 1, F_DateGetSecond, RowGroup::kAlways},
    {"date_get_weekday", 1, F_DateGetWeekday, RowGroup::kAlways},
    {"date_get_day_of_year", 1, F_DateGetDayOfYear, RowGroup::kAlways},
    {"date_get_hour_of_year", 1, F_DateGetHourOfYear, RowGroup::kAlways},
    {"date_get_minute_of_year", 1, F_DateGetMinuteOfYear, RowGroup::kAlways},
    {"date_get_second_of_year", 1, F_DateGetSecondOfYear, RowGroup::kAlways},
    {"date_year_span", 2, F_DateYearSpan, RowGroup::kAlways},
    {"date_month_span", 2, F_DateMonthSpan, RowGroup::kAlways},
    {"date_week_span", 2, F_DateWeekSpan, RowGroup::kAlways},
    {"date_day_span", 2, F_DateDaySpan, RowGroup::kAlways},
    {"date_hour_span", 2, F_DateHourSpan, RowGroup::kAlways},
    {"date_minute_span", 2, F_DateMinuteSpan, RowGroup::kAlways},
    {"date_second_span", 2, F_DateSecondSpan, RowGroup::kAlways},
    {"date_compare_datetime", 2, F_DateCompareDatetime, RowGroup::kAlways},
    {"date_compare_date", 2, F_DateCompareDate, RowGroup::kAlways},
    {"date_compare_time", 2, F_DateCompareTime, RowGroup::kAlways},
    {"date_date_of", 1, F_DateDateOf, RowGroup::kAlways},
    {"date_time_of", 1, F_DateTimeOf, RowGroup::kAlways},
    {"date_datetime_string", 1, F_DateDatetimeString, RowGroup::kAlways},
    {"date_date_string", 1, F_DateDateString, RowGroup::kAlways},
    {"date_time_string", 1, F_DateTimeString, RowGroup::kAlways},
    {"date_days_in_month", 1, F_DateDaysInMonth, RowGroup::kAlways},
    {"date_days_in_year", 1, F_DateDaysInYear, RowGroup::kAlways},
    {"date_leap_year", 1, F_DateLeapYear, RowGroup::kAlways},
    {"date_is_today", 1, F_DateIsToday, RowGroup::kAlways},
    {"date_set_timezone", 1, F_DateSetTimezone, RowGroup::kAlways},
    {"date_get_timezone", 0, F_DateGetTimezone, RowGroup::kAlways},
    {"game_set_speed", 2, F_GameSetSpeed, RowGroup::kAlways},
    {"game_get_speed", 2, F_GameGetSpeed, RowGroup::kAlways},
    {"extension_exists", 1, F_ExtensionExists, RowGroup::kAlways},
    {"extension_get_version", 1, F_ExtensionGetVersion, RowGroup::kAlways},
    {"extension_get_option_value", 2, F_ExtensionGetOptionValue, RowGroup::kAlways},
    {"extension_get_options", 1, F_ExtensionGetOptions, RowGroup::kAlways},
    {"extension_get_option_count", 1, F_ExtensionGetOptionCount, RowGroup::kAlways},
    {"extension_get_option_names", 1, F_ExtensionGetOptionNames, RowGroup::kAlways},
};

// Catches a row dropped or added by accident; a deliberate change has to update this number too.
// It can't notice swapped handlers or a wrong argument count, as only the number of rows is
// compared.
static_assert(std::size(kRows) == 112);

// Decides for a whole group at once, so a group is registered completely or not at all. Nothing is
// cached: the header is read again on each call. The switch has no default, and a group without a
// case of its own would reach the final return and count as registered.
bool Registered(RowGroup group) {
  const GameHeaderData& header = GameHeader();
  switch (group) {
    // The test is inverted: a set bit removes the three external_ rows, a clear bit keeps them.
    case RowGroup::kExternal: return (header.info_flags & kHeaderInfoSteam) == 0;
    // Covers ten rows, four gif_ and six gc_. Major version 1 gives false, 2 and above give true.
    case RowGroup::kFormat2: return header.major_version >= 2;
    // Leaves the switch for the return below, which answers true without looking at any header
    // field.
    case RowGroup::kAlways: break;
  }
  return true;
}

}  // namespace

namespace {

// Counts the rows tagged with a group, whether or not the header admits them. Being constexpr, it
// can feed the constants and the static_assert in Misc_FunctionCount.
constexpr int32_t RowsOf(RowGroup group) {
  int32_t count = 0;
  for (const MiscRow& row : kRows) count += row.group == group ? 1 : 0;
  return count;
}

}  // namespace

// Gives the number of rows Misc_InitFunctions would add under the current header. The constants
// are 99 unconditional rows, 3 external and 10 for major version 2 and up. With both conditions
// met the answer is 112; without the external rows it is 109, without the versioned ones 102, and
// with neither 99.
int32_t Misc_FunctionCount() {
  // Counted by the compiler (a loop here would keep the table in the program).
  constexpr int32_t kAlways = RowsOf(RowGroup::kAlways);
  constexpr int32_t kExternal = RowsOf(RowGroup::kExternal);
  constexpr int32_t kFormat2 = RowsOf(RowGroup::kFormat2);
  // Proves that the three groups cover the table: 99 + 3 + 10 = 112. If a fourth group were added
  // and used by a row, the sum would fall short and compilation would stop here, a reminder to
  // extend the return expression as well.
  static_assert(kAlways + kExternal + kFormat2 == static_cast<int32_t>(std::size(kRows)));
  // Only the two conditional groups are tested at run time. The parentheses matter, because +
  // binds tighter than ?: and would otherwise pull the sum into the condition.
  return kAlways + (Registered(RowGroup::kExternal) ? kExternal : 0) +
         (Registered(RowGroup::kFormat2) ? kFormat2 : 0);
}

// Goes through the same table and the same test as the count above, so a new condition belongs in
// Registered and not in this loop. The table is passed as a template argument, which requires an
// object with static storage; an ordinary local array would not compile.
void Misc_InitFunctions() {
  BuiltinRows_ForEach<kRows>([](const MiscRow& row) {
    // A refused row is skipped without a placeholder, so its name isn't added from here. Note the
    // argument order: the handler comes before the count, the reverse of the row's own layout.
    if (Registered(row.group)) BuiltinFunction_Add(row.name, row.handler, row.argCount);
  });
}
