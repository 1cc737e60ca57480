// Engine-wide rows of the display, the clock, the event being run and the
// error reporter: cursor_sprite .. audio_bus_main.
#include <cstdint>

#include "audio/audio_bus.h"
#include "builtins/date_functions.h"
#include "core/timing.h"
#include "debug/debug_overlay.h"
#include "services/run_state.h"
#include "engine/builtin_vars_display.h"
#include "gfx/render_front.h"
#include "gfx/surfaces.h"
#include "gfx/game_window.h"
#include "gfx/font_page_size.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_vars_global.h"
#include "world/event_current.h"

namespace {

using builtin_vars::FlagAboveHalfOf;
using builtin_vars::RoundedOf;
using builtin_vars::SetFlag;
using builtin_vars::SetKeptString;
using builtin_vars::SetNumber;
using builtin_vars::StoreKeptString;

// ---- Cursor and the score display ---------------------------------------------

bool GetCursorSprite(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(GameWindow_State().cursor_sprite));
  return true;
}
bool SetCursorSprite(CInstance*, int32_t, RValue* value) {
  // The rounded number is stored as it is; nothing here checks that it names an existing sprite.
  GameWindow_State().cursor_sprite = RoundedOf(value);
  return true;
}

bool GetShowScore(CInstance*, int32_t, RValue* result) {
  SetFlag(result, Run_ScoreDisplay().show_score);
  return true;
}
bool SetShowScore(CInstance*, int32_t, RValue* value) {
  ScoreDisplay& display = Run_ScoreDisplay();
  display.show_score = FlagAboveHalfOf(value);
  // Marks that the game has chosen a value itself. Any write sets it, even one that stores false
  // or repeats the current value; the lives and health setters keep no such mark.
  display.show_score_set = true;
  return true;
}
bool GetShowLives(CInstance*, int32_t, RValue* result) {
  SetFlag(result, Run_ScoreDisplay().show_lives);
  return true;
}
bool SetShowLives(CInstance*, int32_t, RValue* value) {
  Run_ScoreDisplay().show_lives = FlagAboveHalfOf(value);
  return true;
}
bool GetShowHealth(CInstance*, int32_t, RValue* result) {
  SetFlag(result, Run_ScoreDisplay().show_health);
  return true;
}
bool SetShowHealth(CInstance*, int32_t, RValue* value) {
  Run_ScoreDisplay().show_health = FlagAboveHalfOf(value);
  return true;
}

// The caption setters take a reference to a string value's record and release
// the old one; a value of any other kind is refused (false) and changes
// nothing.
bool GetCaptionScore(CInstance*, int32_t, RValue* result) {
  SetKeptString(result, Run_ScoreDisplay().caption_score);
  return true;
}
bool SetCaptionScore(CInstance*, int32_t, RValue* value) {
  // The helper gets the address of the field so that it can exchange the record in place. Its
  // result is passed on as the setter's own, which is how a refused value reaches the caller; the
  // other setters of kept strings do the same.
  return StoreKeptString(&Run_ScoreDisplay().caption_score, value);
}
bool GetCaptionLives(CInstance*, int32_t, RValue* result) {
  SetKeptString(result, Run_ScoreDisplay().caption_lives);
  return true;
}
bool SetCaptionLives(CInstance*, int32_t, RValue* value) {
  return StoreKeptString(&Run_ScoreDisplay().caption_lives, value);
}
bool GetCaptionHealth(CInstance*, int32_t, RValue* result) {
  SetKeptString(result, Run_ScoreDisplay().caption_health);
  return true;
}
bool SetCaptionHealth(CInstance*, int32_t, RValue* value) {
  return StoreKeptString(&Run_ScoreDisplay().caption_health, value);
}

// ---- Frame rate and the clock -------------------------------------------------

bool GetFps(CInstance*, int32_t, RValue* result) {
  // fps and fps_real come from two separate measurements, this one from the run state and the
  // other from the debug overlay, so the two need not agree.
  SetNumber(result, static_cast<double>(Run_FPS));
  return true;
}
bool GetFpsReal(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(DebugOverlay_FrameRate));
  return true;
}
bool GetCurrentTime(CInstance*, int32_t, RValue* result) {
  // Microseconds become milliseconds, so 2,500,000 reads as 2500. The division comes before the
  // cast to double, which means a whole-number count loses its remainder: 1,999 gives 1.
  SetNumber(result, static_cast<double>(Timing_Microseconds() / 1000));
  return true;
}

// The current calendar time, read at each access; a time the system cannot
// break down reads as 0.
template <int32_t CalendarTime::*Field>
bool GetCalendarField(CInstance*, int32_t, RValue* result) {
  // The field is a template argument, so each calendar row gets its own function with the plain
  // getter signature. Each read takes a fresh snapshot, so two rows read in turn can straddle a
  // boundary: an hour read at 10:59:59 and a minute read a moment later can give 10 and 0. The
  // field is used only when the call succeeds.
  CalendarTime now;
  SetNumber(result, Date_CurrentCalendarTime(&now) ? static_cast<double>(now.*Field) : 0.0);
  return true;
}

// ---- The event being run ------------------------------------------------------

bool GetEventType(CInstance*, int32_t, RValue* result) {
  // The four event getters look up the current event record at the moment of the read, so a script
  // that keeps the value past the event must copy it into a variable of its own.
  SetNumber(result, static_cast<double>(Event_Current().type));
  return true;
}
bool GetEventNumber(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Event_Current().number));
  return true;
}
bool GetEventObject(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Event_Current().object_index));
  return true;
}
bool GetEventAction(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Event_Current().action_index));
  return true;
}

// ---- Errors -------------------------------------------------------------------

bool GetErrorOccurred(CInstance*, int32_t, RValue* result) {
  SetFlag(result, Error_Occurred());
  return true;
}
// A number of at least 0.5 sets the flag; any other kind goes through the
// number conversion (which reports what has no number).
bool SetErrorOccurred(CInstance*, int32_t, RValue* value) {
  // The limit itself counts as set: 0.5 sets the flag and 0.49 clears it. Negative numbers clear
  // it too, and so does NaN, since a comparison with NaN is false.
  Error_SetOccurred(builtin_vars::NumberOf(value) >= 0.5);
  return true;
}
bool GetErrorLast(CInstance*, int32_t, RValue* result) {
  SetKeptString(result, Error_State().last_error);
  return true;
}
bool SetErrorLast(CInstance*, int32_t, RValue* value) {
  // Only the text changes here; error_occurred is a separate flag and has to be written by itself.
  return StoreKeptString(&Error_State().last_error, value);
}

// ---- Renderer, fonts, audio ---------------------------------------------------

bool GetApplicationSurface(CInstance*, int32_t, RValue* result) {
  // The surface is reported as handed out before the script receives the reference. Both calls
  // must name the same surface, so keep them together.
  GR_ApplicationSurface_NoteHandedOut(GR_ApplicationSurface);
  RValue_SetRef(result, kRefTagSurface, GR_ApplicationSurface);
  return true;
}

bool GetFontTexturePageSize(CInstance*, int32_t, RValue* result) {
  // Handed out as a 64-bit integer, unlike the rows of this group that go through SetNumber and
  // give a real.
  RValue_SetInt64(result, static_cast<int64_t>(Font_TexturePageSize));
  return true;
}
bool SetFontTexturePageSize(CInstance*, int32_t, RValue* value) {
  // The getters of script arguments expect an argument array; the single assigned value is treated
  // as an array of one, hence index 0. The size is stored without a range check here.
  Font_TexturePageSize = ZZGetInt32(value, 0);
  return true;
}

// The main bus as a struct value; a struct value holding no object before
// start-up made the bus and with audio off.
bool GetAudioBusMain(CInstance*, int32_t, RValue* result) {
  RValue_SetObject(result, Audio_MainBus());
  return true;
}

}  // namespace

// The order of these calls decides the ids of the rows, so it must stay as it is, and the group as
// a whole must stay between the input rows and the platform rows. A null third argument registers
// a row without a setter.
void BuiltinVars_RegisterDisplay() {
  Variable_BuiltIn_Add("cursor_sprite", GetCursorSprite, SetCursorSprite);
  Variable_BuiltIn_Add("show_score", GetShowScore, SetShowScore);
  Variable_BuiltIn_Add("show_lives", GetShowLives, SetShowLives);
  Variable_BuiltIn_Add("show_health", GetShowHealth, SetShowHealth);
  Variable_BuiltIn_Add("caption_score", GetCaptionScore, SetCaptionScore);
  Variable_BuiltIn_Add("caption_lives", GetCaptionLives, SetCaptionLives);
  Variable_BuiltIn_Add("caption_health", GetCaptionHealth, SetCaptionHealth);
  Variable_BuiltIn_Add("fps", GetFps, nullptr);
  Variable_BuiltIn_Add("fps_real", GetFpsReal, nullptr);
  Variable_BuiltIn_Add("current_time", GetCurrentTime, nullptr);
  // Seven instances of the same template, differing only in the member they read. A new calendar
  // row needs no getter of its own, just a field in CalendarTime.
  Variable_BuiltIn_Add("current_year", GetCalendarField<&CalendarTime::year>, nullptr);
  Variable_BuiltIn_Add("current_month", GetCalendarField<&CalendarTime::month>, nullptr);
  Variable_BuiltIn_Add("current_day", GetCalendarField<&CalendarTime::day>, nullptr);
  Variable_BuiltIn_Add("current_weekday", GetCalendarField<&CalendarTime::weekday>, nullptr);
  Variable_BuiltIn_Add("current_hour", GetCalendarField<&CalendarTime::hour>, nullptr);
  Variable_BuiltIn_Add("current_minute", GetCalendarField<&CalendarTime::minute>, nullptr);
  Variable_BuiltIn_Add("current_second", GetCalendarField<&CalendarTime::second>, nullptr);
  Variable_BuiltIn_Add("event_type", GetEventType, nullptr);
  Variable_BuiltIn_Add("event_number", GetEventNumber, nullptr);
  Variable_BuiltIn_Add("event_object", GetEventObject, nullptr);
  Variable_BuiltIn_Add("event_action", GetEventAction, nullptr);
  Variable_BuiltIn_Add("error_occurred", GetErrorOccurred, SetErrorOccurred);
  Variable_BuiltIn_Add("error_last", GetErrorLast, SetErrorLast);
  // The script can read the reference but has no setter here to put another surface in its place.
  Variable_BuiltIn_Add("application_surface", GetApplicationSurface, nullptr);
  Variable_BuiltIn_Add("font_texture_page_size", GetFontTexturePageSize, SetFontTexturePageSize);
  Variable_BuiltIn_Add("audio_bus_main", GetAudioBusMain, nullptr);
}
