// The engine-wide game state the built-in variables read and write: the
// running room's index, the transition kind, score, lives and health, the
// frame count of the last second and the show/caption settings of the score
// display. Plain values: the room switch sets the room index, the main loop
// sets Run_FPS, scripts the rest. The room commands are engine/game_flow.h.
#pragma once

#include <cstdint>

struct RefString;

extern int32_t Run_CurrentRoomIndex;  // -1 before the first room
extern int32_t Run_TransitionKind;
extern int32_t Run_Score;
extern int32_t Run_Lives;
extern double Run_Health;
extern int32_t Run_FPS;  // frames counted in the last second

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

// Instances are put on layers, and the views are driven by cameras, only
// while set. Every game the engine runs places its instances on layers
// (format-1 rooms on dynamic ones), so it starts set; tests switch it off to
// see the gate. The layers' reset sets it again.
bool Layer_LayersInUse();
void Layer_SetLayersInUse(bool on);
