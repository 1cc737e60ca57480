// The main loop: one turn paces the frame rate, gives the time left to queued
// jobs and to deleting parked script objects, runs one game frame under the
// main game lock between the beginning and the presentation of a graphics
// frame, acts on a pending room change and keeps the frames-per-second count.
//
// The entry point calls Run_StartMainLoop once the game is loaded, then
// Run_MainLoopIteration in its loop until the game-started flag clears
// (Value_GameRunning(), the engine's "game started" flag). Everything runs on
// the main thread; other threads that touch script-visible state take the
// main game lock first.
//
// The pure pacing rules (the wait formula, the vertical-sync multiple, the
// fps counter) are in services/frame_timing.h; the game frame itself is
// Run_Frame / Run_HandleRoomChange of engine/frame_phases.h.
#pragma once

#include <cstdint>

#include "pal/lock.h"

// One turn of the main loop.
struct CRoom;

// The target of a non-format-2 game: the running room's speed; a speed of 0 or
// less is written back into the room as 1. Without a room: 60.
int32_t FrameTiming_RoomTarget(CRoom* room);

void Run_MainLoopIteration();

// The tail of the game's load-and-start: unless the game has started, marks
// it started and runs the game start (Run_Start); clears the
// waiting-for-debugger flag; restarts the frame mark, the fps counter and the
// frame's last frame time; pumps the messages and prints the "Entering main
// loop." banner to the output console.
void Run_StartMainLoop();

// Debugger holding: Run_DebugHold sets the waiting-for-debugger flag (turns
// then run no game frame); Run_DebugStepFrame runs one frame while the game is
// started and held; Run_DebugRelease clears the flag.
void Run_DebugHold();
void Run_DebugRelease();
bool Run_DebugIsHeld();
void Run_DebugStepFrame();

// The main game lock: held for the whole game frame of a turn. Recursive.
pal::RecursiveLock& Run_MainGameLock();

// What a turn left behind, for the renderer, the time sources and tests.
struct MainLoopState {
  int64_t turn_start = 0;       // clock value (µs) at the start of the turn
  int64_t previous_turn_start = 0;
  int64_t frame_mark = 0;       // clock value after the last frame's wait
  int32_t target_fps = 60;      // this turn's target (0: unpaced)
  bool paced = true;            // the turn had a target
  int32_t swap_interval = 0;    // vertical blanks per present
  int64_t last_wait = 0;        // µs the last turn asked Timing_Sleep for
  int64_t real_time_accumulators[2] = {0, 0};
  uint64_t frames_run = 0;      // Run_Frame calls made by turns
  uint64_t wallpaper_turns = 0;
  bool covered = false;         // live wallpaper: the window is hidden
  // The window re-fit countdown is the renderer's reset countdown
  // (Graphics::Frame().reset_countdown), counted down here.
};
MainLoopState& MainLoop_State();

// Takes and clears one real-time accumulator (0 or 1): the real time of the
// turns since it was last taken (every turn also adds it to the real-time
// roots of the time sources, engine/time_sources.h).
int64_t MainLoop_TakeRealTime(int32_t which);

// Live-wallpaper mode ("-wallpaper"; start-up switches it on): frames stop
// while the window is covered. The occlusion test is run every 60th turn
// (every 10th while covered) through the installed test; it returns true
// when the window is covered. Start-up installs the window's test
// (Window_WallpaperCovered, which on this desktop never finds the window
// covered); without an installed test the window is never covered.
using OcclusionTest = bool (*)();
void MainLoop_SetWallpaperMode(bool on);
void MainLoop_SetOcclusionTest(OcclusionTest test);

// The audio update of step 11 (Audio_Update); tests count the calls through
// their own step. Null: Audio_Update.
using AudioUpdateStep = void (*)();
void MainLoop_SetAudioUpdate(AudioUpdateStep step);

// Back to the start values: no hold, the state above zeroed (target 60), the
// fps counter 0, no wallpaper mode, no occlusion test and Audio_Update as the
// audio step.
void MainLoop_Reset();
