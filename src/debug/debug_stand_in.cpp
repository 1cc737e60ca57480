// stand-in: see debug_stand_in.h.
#include "debug/debug_stand_in.h"

bool Debug_IsAttached() { return false; }
bool Profiler_IsRecording() { return false; }
void Profiler_BeginSample(int32_t, int32_t) {}
void Profiler_EndSample() {}
