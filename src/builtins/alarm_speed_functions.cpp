/*
 * Script built-ins over state kept elsewhere: the alarm pair reaches the instance's slots through
 * one bounds-checked lookup, and the speed pair converts between the script's unit and the frames
 * per second given to the frame clock. Each handler checks its argument count first and returns
 * early when that fails.
 */
#include "builtins/alarm_speed_functions.h"

#include <cmath>

#include "core/timing.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "world/instance.h"

namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;

enum : int32_t {
  kSpeedFramesPerSecond = 0,
  kSpeedMicrosecondsPerFrame = 1,
};

// The instance's alarm n, or null when self is no instance or n is outside
// 0-11 (a struct running a method has no alarms).
int32_t* AlarmOf(CScriptObject* self, int32_t n) {
  // The kind test must come before the cast below, since only an instance has the alarm array.
  if (self == nullptr || self->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  if (n < 0 || n >= CInstance::kAlarmCount) return nullptr;
  return &static_cast<CInstance*>(self)->alarm[n];
}

}  // namespace

void F_AlarmSet(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // Saturating keeps a huge number out of range instead of letting it wrap onto a real alarm.
  const int32_t n = ZZGetInt32Saturated(args, 0);
  const int32_t value = ZZGetInt32(args, 1);
  if (int32_t* alarm = AlarmOf(self, n)) *alarm = value;
}

void F_AlarmGet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t* alarm = AlarmOf(self, ZZGetInt32Saturated(args, 0));
  // An alarm that holds -1 reads the same as a missing one.
  RValue_SetReal(result, alarm != nullptr ? static_cast<double>(*alarm) : -1.0);
}

void F_GameSetSpeed(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const double speed = ZZGetReal(args, 0);
  const int32_t type = ZZGetInt32(args, 1);
  // NaN compares false here and falls through to the finite check; negative infinity stops here.
  if (speed < 0.0) {
    Error_Raise("game_set_speed() - game time can't run backwards");
    return;
  }
  // NaN or infinity would leave the frame clock without a usable rate.
  if (!std::isfinite(speed)) {
    Error_Raise("game_set_speed() - speed is not a finite number");
    return;
  }
  // Timing_SetTargetFPS stores and restarts the frame clock.
  if (speed == 0.0) {
    // Taking zero before the type is looked at keeps it out of the division below.
    Timing_SetTargetFPS(0.0);
  } else if (type == kSpeedFramesPerSecond) {
    Timing_SetTargetFPS(speed);
  } else if (type == kSpeedMicrosecondsPerFrame) {
    // For example, 20000 microseconds per frame gives 1000000 / 20000 = 50 frames per second.
    Timing_SetTargetFPS(kMicrosecondsPerSecond / speed);
  }
}

void F_GameGetSpeed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t type = ZZGetInt32(args, 0);
  // The negated comparison also sends a NaN target to the 0 result, ahead of the division.
  if (!(Timing_GetTargetFPS() > 0.0)) {
    RValue_SetReal(result, 0.0);
    return;
  }
  const double fps = Timing_GetFPS();
  RValue_SetReal(result, type == kSpeedFramesPerSecond ? fps : kMicrosecondsPerSecond / fps);
}
