// What the interpreter asks of the debugger link and the profiler.
//
// stand-in: the debugger link, its step state and the profiler are not built
// yet. The debugger is never attached and the profiler never records, so the
// interpreter always runs its fast loop and opens no samples.
#pragma once

#include <cstdint>

// True while the IDE debugger is attached (the debug loop runs then).
bool Debug_IsAttached();
// Set while the profiler records.
bool Profiler_IsRecording();
// Opens a sample for (kind << 28 | index); kind 0 built-in, 1 script code.
void Profiler_BeginSample(int32_t kind, int32_t index);
void Profiler_EndSample();
