// The game data file's general-information header as the engine keeps it in
// memory: the fields the built-in variables read.
//
// stand-in: the data-file loader does not read the header chunk yet; the
// record holds its start values until a test or tool fills it. The header's
// major version is kept as the header version flag of CodeLoad_State().
#pragma once

#include <cstdint>
#include <string>

struct GameHeaderData {
  uint32_t first_word = 0;  // bit 0 set: the debugger is disabled
  int32_t game_id = 0;
  std::string display_name = "Made with Kestrelon";
  std::string project_name;
};
GameHeaderData& GameHeader();
void GameHeader_Reset();
