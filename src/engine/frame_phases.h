// One game frame (Run_Frame) and the room change between frames
// (Run_HandleRoomChange), as the main loop calls them.
//
// A frame: begin (delta_time), the queued saved-game load, input, the update
// phase, the draw phase and a collector step. After every event pass of the
// update phase the queued instance work is applied (UpdateActiveLists), and
// the update returns at once when a room change became pending: a frame that
// ends with a pending room change draws nothing and gives the collector no
// step; Run_HandleRoomChange then switches rooms between frames.
#pragma once

#include <cstdint>

// One game frame. With the game's freeze-while-inactive option on, a frame
// stops after its input while the game window exists and is not the active
// window: nothing is updated or drawn and the collector gets no step.
void Run_Frame();
// delta_time := now - last frame time; last frame time := now; the render
// state cache forgets its values.
void Run_BeginFrame();
// Input for the frame and the pause-event switch.
void Run_ProcessIO();
// The pause event: the game window asks for it when it loses its activation
// to another program (installed as the window's hook at window creation);
// the next frame's input step turns the request into the pause event, which
// holds for that frame only.
void Run_RequestPauseEvent();
bool Run_PauseEventActive();
// The update phase: every per-frame event pass in its order.
void Run_Update();
// The draw phase: nothing while a room change is pending.
void Run_Draw();
// The collector's step, unless a room change is pending.
void Run_CollectGarbage();
// Acts on New_Room; true when the game ends (-100 or -400: the game-started
// flag is cleared). -200 restarts the game, -300 loads the queued saved game,
// -1 does nothing; a room code out of range, or negative and none of the
// codes above, becomes -400 (the game is aborted); a room index switches to
// that room.
bool Run_HandleRoomChange();

// The last frame time (µs of Timing_Microseconds); Run_StartMainLoop sets it.
void Run_SetLastFrameTime(int64_t microseconds);
int64_t Run_GetLastFrameTime();

// The frame hook: when set, Run_Frame only calls it with its argument (the
// rollback integration runs the phases itself).
using FrameHook = void (*)(void* argument);
void Run_SetFrameHook(FrameHook hook, void* argument);

// A probe that runs at the start of every update phase (tests pace and watch
// the frames with it). Null: none.
using FrameBody = void (*)(void* user);
void Run_SetFrameBody(FrameBody body, void* user);

// Whether the collector gets its step at the end of a frame (on by default;
// tests without a collector set-up may switch it off).
void Run_SetFrameCollects(bool collects);

// Draw phases that got past the pending-room test, and room switches made.
int32_t Run_DrawnFrameCount();
void Run_SetDrawnFrameCount(int32_t count);
int32_t Run_RoomSwitchCount();

// Back to the start values (no body, no hook, counters 0, last frame time 0,
// collector step on, no pause event).
void FramePhases_Reset();
