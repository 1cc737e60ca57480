/*
 * Hands script calls on to the timing and platform services; the two functions that take an
 * argument do nothing when it is missing, and only the getter writes `result`.
 */
#include "world/sleep_builtins.h"

#include "core/timing.h"
#include "services/platform_services.h"
#include "value/arg_getters.h"

void F_Sleep(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) return;
  // Widened before the multiplication: 3000000 ms becomes 3000000000, which a 32-bit int cannot
  // hold.
  Timing_Sleep(int64_t{ZZGetInt32(args, 0)} * 1000, false);
}

void F_SchedulerResolutionSet(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc,
                              RValue* args) {
  if (argc < 1 || args == nullptr) return;
  Win32_SetSchedulerResolution(ZZGetInt32(args, 0));
}

void F_SchedulerResolutionGet(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/,
                              int32_t /*argc*/, RValue* /*args*/) {
  RValue_SetReal(result, Win32_GetSchedulerResolution());
}
