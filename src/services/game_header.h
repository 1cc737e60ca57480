// The game data file's header chunk (GEN8) as the engine keeps it: the game's
// identity, window settings, room order and game speed.
//
// The header is read twice. The first pass over the loaded block
// (GameHeader_LoadFirstPass, the header step of Code_Load) takes the identity,
// the window settings and the format flags before any built-in function is
// registered; the chunk dispatcher (GEN8_Load) reads the window settings
// again, the instance and tile id counters, the room order and, for format-2
// games of bytecode version 14 and up, the game speed.
//
// Chunk readers take the file offset of the chunk's data and its size and
// read only through the checked reads of code_load_state.h. A header that
// does not fit its chunk or the block, or whose strings or room order lie
// outside the block, reports one line through GameLoad_Error and gives false.
//
// Main-thread data, written while a game loads, read everywhere afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytecode version from which the file is in the new format (newer VARI
// and FUNC layouts, bytecode left as stored).
constexpr uint32_t kBytecodeVersionNewFormat = 15;

// Info-flag bits.
constexpr uint32_t kHeaderInfoFullScreen = 0x1u;
constexpr uint32_t kHeaderInfoSteam = 0x1000u;
constexpr uint32_t kHeaderInfoRoamingSave = 0x2000u;

// The display name a game has when its header names none.
constexpr const char kHeaderDefaultDisplayName[] = "Made with Kestrelon";

struct GameHeaderData {
  // The first u32 of the header data (its low byte is the debugger-quiet
  // byte; bit 0 set: the debugger is disabled). 0 before a header is read.
  uint32_t first_word = 0;
  // Non-zero: no debugger link, no profiler, no debugger messages.
  uint8_t debugger_quiet = 0;
  // File offset of the header chunk's data (the "header pointer"); 0: none.
  uint32_t header_offset = 0;
  uint32_t header_size = 0;
  // 0 .. 255.
  uint32_t bytecode_version = 0;
  // bytecode version >= 15.
  bool new_format = false;
  // major version >= 2.
  bool format2 = false;
  uint32_t major_version = 0;

  // os_get_config: the configuration name ("Default" when the header names
  // none).
  std::string config_name = "Default";
  // The game name: game_project_name, the save-area and temporary folders.
  std::string project_name;
  // The window and message-box caption.
  std::string display_name = kHeaderDefaultDisplayName;
  int32_t game_id = 0;

  // Id counters: a new instance / tile takes the counter + 1 and advances it.
  uint32_t last_instance_id = 0;
  uint32_t last_tile_id = 0;

  // Window settings (version 8 and up; bit 0 of the info flags cleared under
  // "-inawindow").
  int32_t window_width = 0;
  int32_t window_height = 0;
  int32_t initial_window_width = 0;
  int32_t initial_window_height = 0;
  uint32_t info_flags = 0;

  // One bit per group of built-ins the game calls (all ones before version 12).
  uint64_t function_usage_mask = ~0ull;
  // First port of the debugger link (version 14 and up; 0 otherwise).
  uint32_t debugger_port = 0;

  // The room order (room indices), from GEN8_Load.
  std::vector<int32_t> room_order;
  // Format-2 games of version 14 and up: frames per second.
  bool has_game_speed = false;
  double game_speed = 0.0;
};

// The process's header record.
GameHeaderData& GameHeader();
// Back to the values above (no header).
void GameHeader_Reset();

// Where the room order's count lies (offset into the header data) for a
// bytecode version; the entries follow 4 bytes later.
uint32_t GameHeader_RoomOrderOffset(uint32_t bytecode_version);

// The header step of Code_Load ("GEN7", "GEN8" or "GENL"): traces "Get Header
// Information\n", fills the identity, window settings and format flags, sets
// the game name (Run_SetGameName), the Steam switch (bit 0x1000), the timing
// flag and CodeLoad_State()'s header-version flag (format 2) and newer-layout
// flag (new format). Does not register the built-ins (the loader does that
// next). False, with GameLoad_Error, on a header that does not lie inside the
// block or is too short for its version.
bool GameHeader_LoadFirstPass(uint32_t data_offset, uint32_t size);

// The dispatcher's GEN8 reader: game id, id counters, bytecode version,
// window settings, the room order and, for format-2 games of version 14 and
// up, the game speed (which becomes the main loop's target frame rate, with
// the frame clock reset). Uses the format-2 flag of the first pass. False,
// with GameLoad_Error, on a header or room order outside the chunk.
bool GEN8_Load(uint32_t data_offset, uint32_t size);
