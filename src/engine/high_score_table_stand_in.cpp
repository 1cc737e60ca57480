#include "engine/high_score_table_stand_in.h"

namespace {

struct HighScoreState {
  bool changed = false;
};

HighScoreState& State() {
  static HighScoreState state;
  return state;
}

}  // namespace

void HighScore_Load() { State().changed = false; }

bool HighScore_Changed() { return State().changed; }

void HighScore_Reset() { State() = HighScoreState{}; }
