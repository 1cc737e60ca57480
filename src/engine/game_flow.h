// Starting and ending the game, and carrying the world from one room to the
// next. Run_Start runs when the main loop is first entered and after every
// restart; Run_End at shutdown, before a restart and when the game ends.
// The room commands only queue a code in New_Room (core/run_flags.h); the
// frame phases act on it between frames (engine/frame_phases.h), so nothing
// switches rooms in the middle of a frame.
//
// Events at a room change, for a persistent instance: Room End in the old
// room; in the new room no PreCreate and no Create (it is carried, not
// created: the room's record of it is left out), then Room Start. At game
// end: Room End, Game End, then Clean Up for persistent instances; the other
// instances get their Clean Up from the room's destruction.
#pragma once

#include <cstdint>
#include <vector>

struct CRoom;

// The room's working copies are world/room_table.h's RoomCopies.

// The game-end scripts (code entry indices, from the data file) and their
// state: -1 once they have run (they run once per process).
struct GameEndScripts {
  std::vector<int32_t> codes;
  int32_t count = 0;
  bool running = false;  // Command_EndGame is running them
};
GameEndScripts& Run_GameEndScripts();

// ---- Game start and end ------------------------------------------------------

void Run_Start();
void Run_End();
// Makes the room the running room and fires its creation events (first: the
// game's first room).
void Run_StartRoom(int32_t index, bool first);
// Ends the running room, fires its end events, carries persistent
// instances out (game_ending: the game ends after it).
void Run_EndRoom(bool game_ending);
void SwitchRoom(int32_t index);
// The -300 case as a routine: New_Room := -1, the input cleared, then the
// queued saved-game load (engine/saved_game.h), when one is queued.
void Run_LoadPendingGame();
// The reset of the game globals (lives -1, score 0, drawn-frame counter 0,
// transition kind 0, cursor sprite -1).
void Game_ResetState();

// ---- Room commands -------------------------------------------------------------

// Queues a change to the room. While the game is ending (-100 or -400) only
// "Unable to change room when exiting the game\n" on the error console.
// A room that does not exist raises "Unexisting room number: <index>" and,
// when the reporter returns, sets New_Room to -400.
void Command_GotoRoom(int32_t index);
void Command_PreviousRoom();
void Command_NextRoom();
void Command_RestartRoom();
void Command_RestartGame();
// Runs the game-end scripts (once), then queues -100.
void Command_EndGame();

// The room before / after `room` in the room order by the order's scan: -1
// with fewer than two entries; the second-to-last / the second entry when no
// entry matches.
int32_t RoomOrder_ScanPrevious(int32_t room);
int32_t RoomOrder_ScanNext(int32_t room);

// How many times Run_Start / Run_End ran since the last reset (tests).
int32_t Run_StartCount();
int32_t Run_EndCount();

// Destroys every room copy (their instances with them) and leaves no
// running room; nothing else changes. The shutdown calls it: after a
// "-headless" run the game end never ran, and the running room is still
// there.
void GameFlow_FreeRooms();

// Back to the start values: no room copies (each destroyed), no carried
// instances, game-end scripts not run, both counts 0.
void GameFlow_Reset();
