// The legacy high-score table: ten entries {name, score}, place 1 the best,
// kept for the whole process, and a changed flag. Start-up reads it from
// "hiscore.dat" in the save area; shutdown writes it back when it changed.
//
// The file (little-endian):
//   0  "HISC"
//   4  u32 total file size in bytes
//   8  ten entries, place 1 first; each entry:
//        s32 name length n (0: the entry has no name)
//        n name bytes, no terminator
//        0xF0 padding up to the next multiple of 4 of n
//        s32 score
//
// An entry without a name reads as "" (and an empty name is written as one
// without a name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t kHighScoreEntries = 10;
// The file start-up reads and shutdown writes.
constexpr const char kHighScoreFileName[] = "hiscore.dat";

// Maps the name into the save area and reads the table from it (see
// HighScore_Decode); clears the changed flag whether or not a file was used.
void HighScore_Load(const char* file_name);
// Maps the name into the save area (creating missing folders) and writes the
// table; clears the changed flag whether or not the file could be written.
void HighScore_Save(const char* file_name);
// Shutdown's save: only when the table changed.
void HighScore_SaveIfChanged(const char* file_name);

// Reads a file's bytes into the table. The bytes are used only when they
// start with "HISC" and the recorded size is not larger than the bytes
// given; false otherwise (the table is untouched). Entries are read in order,
// each replacing its place's name and score; reading stops at an entry whose
// name length is negative, above 4,096 (the bytes of the longest name the
// table keeps), or whose name and score do not fit in
// the bytes left: that entry is left without a name and the following ones
// keep theirs. Reading also stops when not even a length is left.
bool HighScore_Decode(const uint8_t* bytes, size_t size);
// The file's bytes for the table as it is.
std::vector<uint8_t> HighScore_Encode();

// Whether the table changed since it was loaded or saved.
bool HighScore_Changed();
// Back to the start state: every place "<nobody>" with 0, not changed.
void HighScore_Reset();
// Every entry: name "<nobody>", score 0; the changed flag is not touched.
void HighScore_Clear();
// The most characters of a name the table keeps; a longer one is cut.
constexpr int32_t kHighScoreNameMaxChars = 1024;

// Inserts before the first place whose score is below the new one (equal
// scores go below); nothing when no place is below. The name is cut to
// kHighScoreNameMaxChars characters. Sets the changed flag
// when it inserts.
void HighScore_Add(const char* name, int32_t score);
// Place 1..10. Outside the range: GetEntry answers false, GetName "" and
// GetScore 0, SetEntry does nothing.
bool HighScore_GetEntry(int32_t place, std::string* name, int32_t* score);
std::string HighScore_GetName(int32_t place);
int32_t HighScore_GetScore(int32_t place);
// Replaces the entry's name with a copy (null: none; cut as above) and sets
// its score.
void HighScore_SetEntry(int32_t place, const char* name, int32_t score);
