/*
 * Holds the plain engine-wide game values and the score display settings as globals, with one
 * reset for them; the layer switch is separate and keeps its value through that reset.
 */
#include "services/run_state.h"

#include "value/ref_string.h"

int32_t Run_CurrentRoomIndex = -1;
int32_t Run_TransitionKind = 0;
int32_t Run_Score = 0;
int32_t Run_Lives = 0;
double Run_Health = 0.0;
int32_t Run_FPS = 0;

namespace {
ScoreDisplay g_score_display;
}  // namespace

ScoreDisplay& Run_ScoreDisplay() { return g_score_display; }

void RunState_Reset() {
  Run_CurrentRoomIndex = -1;
  Run_TransitionKind = 0;
  Run_Score = 0;
  Run_Lives = 0;
  Run_Health = 0.0;
  Run_FPS = 0;
  ScoreDisplay& display = g_score_display;
  // The references are given up before the record is overwritten, since the assignment would only
  // drop the pointers.
  RefString_Release(display.caption_score);
  RefString_Release(display.caption_lives);
  RefString_Release(display.caption_health);
  display = ScoreDisplay{};
}

namespace {
bool g_layersInUse = true;
}  // namespace

bool Layer_LayersInUse() { return g_layersInUse; }
void Layer_SetLayersInUse(bool on) { g_layersInUse = on; }
