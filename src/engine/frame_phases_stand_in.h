// One game frame (Run_Frame) and the room change between frames
// (Run_HandleRoomChange), as the main loop calls them.
//
// stand-in: the frame phases are not built yet: no input processing, no
// queued saved-game load, no event passes (step, alarms, motion, collision,
// async), no room drawing, no room end/start events. Run_Frame begins the
// frame (delta_time), runs the installed update body (what start-up or a
// test wants to happen each frame), counts a drawn frame when no room change
// is pending and then gives the collector a step. Run_HandleRoomChange acts on
// the pending room code (Run_PendingRoomChange) with the game start and end
// of engine/game_start_stand_in.h; a room index only becomes the current room
// index (and Run_Room the room table's entry for it).
#pragma once

#include <cstdint>

// One game frame.
void Run_Frame();
// delta_time := now - last frame time; last frame time := now.
void Run_BeginFrame();
// The last frame time (µs of Timing_Microseconds); Run_StartMainLoop sets it.
void Run_SetLastFrameTime(int64_t microseconds);
int64_t Run_GetLastFrameTime();

// Acts on the pending room code; true when the game ends (-100 or -400: the
// game-started flag is cleared). -200 restarts the game (game end, then game
// start), -300 clears the input state (no saved game is loaded yet), -1 does
// nothing, anything else switches to that room index.
bool Run_HandleRoomChange();

// The frame's update body: runs in place of the update phase while the stand-in
// is in use. Null: the update does nothing.
using FrameBody = void (*)(void* user);
void Run_SetFrameBody(FrameBody body, void* user);

// The frame hook: when set, Run_Frame only calls it with its argument.
using FrameHook = void (*)(void* argument);
void Run_SetFrameHook(FrameHook hook, void* argument);

// Whether the collector gets its step at the end of a frame (on by default;
// tests without a collector set-up may switch it off).
void Run_SetFrameCollects(bool collects);

// Frames the draw phase counted (frames that ended with no room change
// pending) and room switches made.
int32_t Run_DrawnFrameCount();
int32_t Run_RoomSwitchCount();

// Back to the start values (no body, no hook, counters 0, last frame time 0,
// collector step on).
void FramePhases_Reset();
