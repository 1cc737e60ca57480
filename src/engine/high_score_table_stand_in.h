// The legacy high-score table ("hiscore.dat" in the save area): ten entries
// {name, score} in descending score order, and a changed flag.
//
// stand-in: the table's file format is not built yet; loading only clears
// the changed flag, so nothing is written at shutdown. The entries live in
// memory, starting as "<nobody>" with score 0.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kHighScoreEntries = 10;

// Reads "hiscore.dat" into the table and clears the changed flag.
void HighScore_Load();
// Whether the table changed since it was loaded (shutdown writes it then).
bool HighScore_Changed();
// Forgets the table (engine reset).
void HighScore_Reset();
// Every entry: name "<nobody>", score 0; the changed flag is not touched.
void HighScore_Clear();
// Inserts above the first entry whose score is below the new one (equal
// scores go below); nothing when no entry is below. Sets the changed flag
// when it inserts.
void HighScore_Add(const char* name, int32_t score);
// Place 1..10; outside: "" and 0.
std::string HighScore_GetName(int32_t place);
int32_t HighScore_GetScore(int32_t place);
