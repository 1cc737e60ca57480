// The engine-wide game state the built-in variables read and write: the
// running room's index, the transition kind, score, lives and health, the
// frame count of the last second, the show/caption settings of the score
// display, and the room-change request.
//
// stand-in: room switching and the score display of the window caption are
// not built yet. These are plain values (the main loop sets Run_FPS; tests and
// tools set the rest); Command_GotoRoom only records the request.
#pragma once

#include <cstdint>

struct RefString;

extern int32_t Run_CurrentRoomIndex;  // -1 before the first room
extern int32_t Run_TransitionKind;
extern int32_t Run_Score;
extern int32_t Run_Lives;
extern double Run_Health;
extern int32_t Run_FPS;  // frames counted in the last second

// Queues a change to the room: nothing but the debug line "Unable to change
// room when exiting the game\n" while the game is ending (pending change -100
// or -400); otherwise the index becomes the pending room change and the
// transition kind 0, and an index that names no room raises "Unexisting room
// number: <index>" and sets the pending change to -400.
void Command_GotoRoom(int32_t index);

// The score display settings of the window caption.
struct ScoreDisplay {
  bool show_score = false;
  bool show_score_set = false;  // the game set show_score itself
  bool show_lives = false;
  bool show_health = false;
  // Caption records (null: none). Each holds one reference.
  RefString* caption_score = nullptr;
  RefString* caption_lives = nullptr;
  RefString* caption_health = nullptr;
};
ScoreDisplay& Run_ScoreDisplay();

// Back to the start values (room index -1, score 0, lives 0, health 0, fps
// 0, no captions; the caption records are released).
void RunState_Reset();
