// The gesture_* built-ins: eleven setters and eleven getters of the gesture
// settings. Values are stored without a range test (a negative time or
// distance stays negative); times are seconds at the built-ins and whole
// microseconds inside.
#include <cmath>
#include <cstdint>

#include "interaction/gesture_events.h"
#include "interaction/gestures.h"
#include "value/builtin_stand_in_rows.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/rvalue.h"

namespace {

using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

// Seconds to microseconds, truncated towards zero; a value beyond the int64
// range saturates and NaN gives 0, so the conversion is always defined.
int64_t SecondsToMicroseconds(double seconds) {
  // 0.25 seconds gives 250000. NaN needs its own test because it fails both range comparisons
  // below and would reach the cast, which is undefined for it.
  const double us = seconds * 1000000.0;
  if (std::isnan(us)) return 0;
  // As a double this literal rounds up to 2^63, the first value that no longer fits, so the test
  // has to be >=. For example 1e13 seconds gives 1e19 and saturates.
  if (us >= 9223372036854775807.0) return INT64_MAX;
  if (us <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(us);
}

// A setter reads its one argument; the argument is never read when the call
// gave none.
bool HasArgument(int32_t argc) {
  // On false the setters return at once and the setting keeps its old value.
  if (argc >= 1) return true;
  Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
  return false;
}

// The field is a template argument, so each instance is a plain function with the Handler
// signature and can stand in the table. The result parameter is unnamed because setters write
// none.
template <int64_t GestureSettings::*Field>
void SetTime(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!HasArgument(argc)) return;
  Gesture_Settings().*Field = SecondsToMicroseconds(ZZGetReal(args, 0));
}

// Distances, angles and speeds are stored as given, in single precision and without a change of
// unit.
template <float GestureSettings::*Field>
void SetFloat(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!HasArgument(argc)) return;
  Gesture_Settings().*Field = ZZGetFloat(args, 0);
}

// The tap count setting is a bool, so it needs its own pair of functions beside the time and float
// templates.
void SetTapCount(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!HasArgument(argc)) return;
  Gesture_Settings().tap_count_mode = ZZGetBool(args, 0);
}

// The inverse of SetTime: 250000 reads back as 0.25. What the setter cut off stays lost, so
// 0.0000015 is stored as 1 and reads back as 0.000001.
template <int64_t GestureSettings::*Field>
void GetTime(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(Gesture_Settings().*Field) / 1000000.0);
}

// The float is widened, not rounded, so a setting of 0.1 reads back as about 0.100000001.
template <float GestureSettings::*Field>
void GetFloat(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(Gesture_Settings().*Field));
}

void GetTapCount(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Gesture_Settings().tap_count_mode ? 1.0 : 0.0);
}

// args is the argument count handed to BuiltinFunction_Add with the row: 1 for setters, 0 for
// getters.
struct GestureRow {
  const char* name;
  Handler handler;
  int32_t args;
};

// A setter and its getter must name the same field through templates of the same kind. The
// compiler rejects a time field in a float template, but not a wrong field of the right type.
constexpr GestureRow kRows[] = {
    {"gesture_drag_time", SetTime<&GestureSettings::drag_time>, 1},
    {"gesture_drag_distance", SetFloat<&GestureSettings::drag_distance>, 1},
    {"gesture_flick_speed", SetFloat<&GestureSettings::flick_speed>, 1},
    {"gesture_double_tap_time", SetTime<&GestureSettings::double_tap_time>, 1},
    {"gesture_double_tap_distance", SetFloat<&GestureSettings::double_tap_distance>, 1},
    {"gesture_pinch_distance", SetFloat<&GestureSettings::pinch_distance>, 1},
    {"gesture_pinch_angle_towards", SetFloat<&GestureSettings::pinch_angle_towards>, 1},
    {"gesture_pinch_angle_away", SetFloat<&GestureSettings::pinch_angle_away>, 1},
    {"gesture_rotate_time", SetTime<&GestureSettings::rotate_time>, 1},
    {"gesture_rotate_angle", SetFloat<&GestureSettings::rotate_angle>, 1},
    {"gesture_tap_count", SetTapCount, 1},
    {"gesture_get_drag_time", GetTime<&GestureSettings::drag_time>, 0},
    {"gesture_get_drag_distance", GetFloat<&GestureSettings::drag_distance>, 0},
    {"gesture_get_flick_speed", GetFloat<&GestureSettings::flick_speed>, 0},
    {"gesture_get_double_tap_time", GetTime<&GestureSettings::double_tap_time>, 0},
    {"gesture_get_double_tap_distance", GetFloat<&GestureSettings::double_tap_distance>, 0},
    {"gesture_get_pinch_distance", GetFloat<&GestureSettings::pinch_distance>, 0},
    {"gesture_get_pinch_angle_towards", GetFloat<&GestureSettings::pinch_angle_towards>, 0},
    {"gesture_get_pinch_angle_away", GetFloat<&GestureSettings::pinch_angle_away>, 0},
    {"gesture_get_rotate_time", GetTime<&GestureSettings::rotate_time>, 0},
    {"gesture_get_rotate_angle", GetFloat<&GestureSettings::rotate_angle>, 0},
    {"gesture_get_tap_count", GetTapCount, 0},
};
// Adding or removing a row without changing kGestureFunctionCount stops the build here.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kGestureFunctionCount);

}  // namespace

void Gesture_InitFunctions() {
  BuiltinRows_ForEach<kRows>(
      [](const GestureRow& row) { BuiltinFunction_Add(row.name, row.handler, row.args); });
}
