// The legacy high-score table ("hiscore.dat" in the save area).
//
// stand-in: the table itself, its file format and the high-score built-ins
// are not built yet; loading only clears the changed flag, so nothing is
// written at shutdown.
#pragma once

// Reads "hiscore.dat" into the table and clears the changed flag.
void HighScore_Load();
// Whether the table changed since it was loaded (shutdown writes it then).
bool HighScore_Changed();
// Forgets the table (engine reset).
void HighScore_Reset();
