// Registrar of the event, external call, debug, variable, collector, date,
// alarm, game speed and extension built-ins (112 rows, in registration order).
//
// stand-in: the collector and date built-ins are built; the event, external
// call, debug, variable, alarm, game speed and extension rows (but the few
// named below) still get a handler that raises "<name>: not available in
// this build".
#include <iterator>

#include "engine/builtin_registrars.h"
#include "engine/builtin_stand_in_rows.h"
#include "builtins/alarm_speed_functions.h"
#include "builtins/event_functions.h"
#include "builtins/extension_query_functions.h"
#include "builtins/date_functions.h"
#include "builtins/external_functions.h"
#include "builtins/debug_output_functions.h"
#include "debug/callstack.h"
#include "builtins/gc_functions.h"
#include "builtins/struct_functions.h"
#include "builtins/variable_clone.h"
#include "builtins/variable_functions.h"

namespace {

const BuiltinStandInRow kRows[] = {
    {"event_perform", 2, F_EventPerform},
    {"event_user", 1, F_EventUser},
    {"event_perform_object", 3, F_EventPerformObject},
    {"event_inherited", 0, F_EventInherited},
    {"event_perform_async", 2, F_EventPerformAsync},
    {"external_define", -1, F_ExternalDefine},
    {"external_call", -1, F_ExternalCall},
    {"external_free", 1, F_ExternalFree},
    {"window_handle", 0, nullptr},
    {"window_device", 0, nullptr},
    {"show_debug_message", -1, F_ShowDebugMessage},
    {"show_debug_message_ext", 2, F_ShowDebugMessageExt},
    {"show_debug_overlay", -1, F_ShowDebugOverlay},
    {"is_debug_overlay_open", 0, F_IsDebugOverlayOpen},
    {"show_debug_log", 1, F_ShowDebugLog},
    {"debug_event", -1, F_DebugEvent},
    {"debug_get_callstack", 0, F_DebugGetCallstack},
    {"gif_open", -1, nullptr},
    {"gif_add_surface", 3, nullptr},
    {"gif_save", 2, nullptr},
    {"gif_save_buffer", 1, nullptr},
    {"alarm_set", 2, F_AlarmSet},
    {"alarm_get", 1, F_AlarmGet},
    {"variable_global_exists", 1, F_VariableGlobalExists},
    {"variable_global_get", 1, F_VariableGlobalGet},
    {"variable_global_set", 2, F_VariableGlobalSet},
    {"variable_instance_exists", 2, F_VariableStructExists},
    {"variable_struct_exists", 2, F_VariableStructExists},
    {"struct_exists", 2, F_VariableStructExists},
    {"variable_instance_get", 2, F_VariableStructGet},
    {"variable_struct_get", 2, F_VariableStructGet},
    {"struct_get", 2, F_VariableStructGet},
    {"variable_instance_set", 3, F_VariableStructSet},
    {"variable_struct_set", 3, F_VariableStructSet},
    {"struct_set", 3, F_VariableStructSet},
    {"variable_struct_set_pre", 3, F_VariableStructSetPre},
    {"variable_struct_set_post", 3, F_VariableStructSetPost},
    {"variable_instance_get_names", 1, F_VariableStructGetNames},
    {"variable_struct_get_names", 1, F_VariableStructGetNames},
    {"struct_get_names", 1, F_VariableStructGetNames},
    {"variable_instance_names_count", 1, F_VariableStructNamesCount},
    {"variable_struct_names_count", 1, F_VariableStructNamesCount},
    {"struct_names_count", 1, F_VariableStructNamesCount},
    {"variable_struct_remove", 2, F_VariableStructRemove},
    {"struct_remove", 2, F_VariableStructRemove},
    {"variable_clone", -1, F_VariableClone},
    {"variable_get_hash", 1, F_VariableGetHash},
    {"struct_get_from_hash", 2, F_StructGetFromHash},
    {"struct_set_from_hash", 3, F_StructSetFromHash},
    {"struct_foreach", 2, F_StructForeach},
    {"static_get", 1, F_StaticGet},
    {"static_set", 2, F_StaticSet},
    {"gc_collect", 0, F_GcCollect},
    {"gc_enable", 1, F_GcEnable},
    {"gc_is_enabled", 0, F_GcIsEnabled},
    {"gc_target_frame_time", 1, F_GcTargetFrameTime},
    {"gc_get_target_frame_time", 1, F_GcGetTargetFrameTime},
    {"gc_get_stats", 0, F_GcGetStats},
    {"clipboard_has_text", 0, nullptr},
    {"clipboard_set_text", 1, nullptr},
    {"clipboard_get_text", 0, nullptr},
    {"date_current_datetime", 0, F_DateCurrentDatetime},
    {"date_create_datetime", 6, F_DateCreateDatetime},
    {"date_valid_datetime", 6, F_DateValidDatetime},
    {"date_inc_year", 2, F_DateIncYear},
    {"date_inc_month", 2, F_DateIncMonth},
    {"date_inc_week", 2, F_DateIncWeek},
    {"date_inc_day", 2, F_DateIncDay},
    {"date_inc_hour", 2, F_DateIncHour},
    {"date_inc_minute", 2, F_DateIncMinute},
    {"date_inc_second", 2, F_DateIncSecond},
    {"date_get_year", 1, F_DateGetYear},
    {"date_get_month", 1, F_DateGetMonth},
    {"date_get_week", 1, F_DateGetWeek},
    {"date_get_day", 1, F_DateGetDay},
    {"date_get_hour", 1, F_DateGetHour},
    {"date_get_minute", 1, F_DateGetMinute},
    {"date_get_second", 1, F_DateGetSecond},
    {"date_get_weekday", 1, F_DateGetWeekday},
    {"date_get_day_of_year", 1, F_DateGetDayOfYear},
    {"date_get_hour_of_year", 1, F_DateGetHourOfYear},
    {"date_get_minute_of_year", 1, F_DateGetMinuteOfYear},
    {"date_get_second_of_year", 1, F_DateGetSecondOfYear},
    {"date_year_span", 2, F_DateYearSpan},
    {"date_month_span", 2, F_DateMonthSpan},
    {"date_week_span", 2, F_DateWeekSpan},
    {"date_day_span", 2, F_DateDaySpan},
    {"date_hour_span", 2, F_DateHourSpan},
    {"date_minute_span", 2, F_DateMinuteSpan},
    {"date_second_span", 2, F_DateSecondSpan},
    {"date_compare_datetime", 2, F_DateCompareDatetime},
    {"date_compare_date", 2, F_DateCompareDate},
    {"date_compare_time", 2, F_DateCompareTime},
    {"date_date_of", 1, F_DateDateOf},
    {"date_time_of", 1, F_DateTimeOf},
    {"date_datetime_string", 1, F_DateDatetimeString},
    {"date_date_string", 1, F_DateDateString},
    {"date_time_string", 1, F_DateTimeString},
    {"date_days_in_month", 1, F_DateDaysInMonth},
    {"date_days_in_year", 1, F_DateDaysInYear},
    {"date_leap_year", 1, F_DateLeapYear},
    {"date_is_today", 1, F_DateIsToday},
    {"date_set_timezone", 1, F_DateSetTimezone},
    {"date_get_timezone", 0, F_DateGetTimezone},
    {"game_set_speed", 2, F_GameSetSpeed},
    {"game_get_speed", 2, F_GameGetSpeed},
    {"extension_exists", 1, F_ExtensionExists},
    {"extension_get_version", 1, F_ExtensionGetVersion},
    {"extension_get_option_value", 2, F_ExtensionGetOptionValue},
    {"extension_get_options", 1, F_ExtensionGetOptions},
    {"extension_get_option_count", 1, F_ExtensionGetOptionCount},
    {"extension_get_option_names", 1, F_ExtensionGetOptionNames},
};

}  // namespace

// Guards the length of the list against a lost or doubled line, so adding or removing a built-in
// on purpose means changing the number as well. The check works although the array is const and
// not constexpr, because std::size takes the length from the array's type and reads no element.
// Rows with nullptr count like the rest: 103 rows with a handler and 9 without make 112. What it
// can't detect is a name paired with the wrong handler, or two rows that have changed places.
static_assert(std::size(kRows) == 112);

// Passes on all the rows without a test of its own. Neither the header's info flags nor its major
// version is consulted here, so the external_, gif_ and gc_ rows are handed over for every game,
// unlike in misc_functions.cpp, where Registered can hold them back. Null handlers go along
// unchanged, which leaves their treatment to BuiltinStandIn_AddRows. This function has the same
// name and signature as the one in misc_functions.cpp, and both have external linkage, so a
// program can link only one of the two files.
void Misc_InitFunctions() { BuiltinStandIn_AddRows(kRows); }
