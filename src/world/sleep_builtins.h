// The built-ins that wait and set the scheduler resolution: sleep,
// scheduler_resolution_set and scheduler_resolution_get.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// sleep(milliseconds): a plain wait of that many milliseconds.
void F_Sleep(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// scheduler_resolution_set(milliseconds): ends the period in effect, then
// (above 0) asks for the period clamped to the timer's range.
void F_SchedulerResolutionSet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                              RValue* args);
// scheduler_resolution_get(): the period in effect in milliseconds, -1 when
// none is set.
void F_SchedulerResolutionGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                              RValue* args);
