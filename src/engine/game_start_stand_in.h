// Starting and ending the game (Run_Start / Run_End). The game-started flag
// the main loop runs on is Value_GameRunning (value/value_links.h).
//
// stand-in: rooms, instances, objects, extensions, effects and the render
// state are not built yet, so there is no room to start and no event to
// fire. Run_Start acts only on the pending room change the way the real one
// does (an end requested during start-up ends the game before its first
// room; otherwise the first room of the room order becomes the current room
// index); Run_End forgets the current room and gives the collector a step.
#pragma once

#include <cstdint>

// Starts the game: the first room by the pending room change.
void Run_Start();
// Ends the game: the running room ends, the room copies are gone.
void Run_End();

// How many times Run_Start / Run_End ran since the last reset (tests).
int32_t Run_StartCount();
int32_t Run_EndCount();

// Back to the start values: both counts 0.
void GameStart_Reset();
