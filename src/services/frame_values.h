// Engine-wide values that the frame and the event dispatch publish for the
// scripts: the ds_map index of the event data being dispatched and the last
// frame's duration (async_load is the async list's: services/async_event.h).
//
// The delta is set at every frame's beginning (Run_BeginFrame,
// engine/frame_phases.h).
// The sequence broadcasts set the event-data map index while they dispatch.
// Reset by FrameValues_Reset.
#pragma once

#include <cstdint>

// The ds_map describing the event being dispatched by sequences and other
// event sources; -1 none.
extern int32_t EventDataMapIndex;
// Microseconds of the last frame, set at frame start.
extern int64_t DeltaTime;

// The map index -1, the delta 0.
void FrameValues_Reset();
