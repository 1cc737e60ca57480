// The collector built-ins: scripts switch automatic collection off and on,
// request a collection, set the marking time the collector may spend in each
// frame and read the statistics of its last collection. The collector
// (value/gc.h) owns every switch and record; these handlers only set and
// read them.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// gc_collect(): the next collector step (end of the frame) runs a complete
// collection of generations 0 to 3, even while collection is disabled.
void F_GcCollect(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// gc_enable(on): sets the collector's enabled switch.
void F_GcEnable(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// gc_is_enabled(): number 1 or 0.
void F_GcIsEnabled(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
// gc_target_frame_time(microseconds): sets the per-step marking budget
// (negative gives 0).
void F_GcTargetFrameTime(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
// gc_get_target_frame_time(): the marking budget as an int64 (its one
// registered argument is not read).
void F_GcGetTargetFrameTime(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                            RValue* args);
// gc_get_stats(): a new plain struct with "objects_touched",
// "objects_collected", "traversal_time", "collection_time", "gc_frame",
// "generation_collected", "num_generations" and "num_objects_in_generation"
// (an array of the live objects of generations 0 to 4).
void F_GcGetStats(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
