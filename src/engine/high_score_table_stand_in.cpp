/*
 * Keeps a fixed table of names and scores in memory, sorted from the highest score down. Insertion
 * finds the slot by a linear scan and pushes lower rows down, so the sort order holds without a
 * separate sort. Callers count places from 1, while the array counts from 0.
 */
#include "engine/high_score_table_stand_in.h"

namespace {

constexpr const char kDefaultName[] = "<nobody>";

struct HighScoreEntry {
  std::string name = kDefaultName;
  int32_t score = 0;
};

struct HighScoreState {
  bool changed = false;
  HighScoreEntry entries[kHighScoreEntries];
};

HighScoreState& State() {
  static HighScoreState state;
  return state;
}

bool InRange(int32_t place) { return place >= 1 && place <= kHighScoreEntries; }

}  // namespace

void HighScore_Load() { State().changed = false; }

bool HighScore_Changed() { return State().changed; }

void HighScore_Reset() { State() = HighScoreState{}; }

void HighScore_Clear() {
  for (HighScoreEntry& e : State().entries) e = HighScoreEntry{};
}

void HighScore_Add(const char* name, int32_t score) {
  HighScoreState& s = State();
  int32_t i = 0;
  while (i < kHighScoreEntries && s.entries[i].score >= score) ++i;
  // A full scan means no row is lower: a score of 0 does not enter a fresh table.
  if (i == kHighScoreEntries) return;
  // Copies from the bottom up so no row is overwritten before it has moved; the old last row drops
  // out.
  for (int32_t j = kHighScoreEntries - 1; j > i; --j) s.entries[j] = s.entries[j - 1];
  s.entries[i].name = name != nullptr ? name : "";
  s.entries[i].score = score;
  s.changed = true;
}

std::string HighScore_GetName(int32_t place) {
  return InRange(place) ? State().entries[place - 1].name : std::string();
}

int32_t HighScore_GetScore(int32_t place) { return InRange(place) ? State().entries[place - 1].score : 0; }
