// gamekit's builders of the header-like chunks: GEN8 (the game header), OPTN
// (the game options, both layouts), LANG (languages) and FEAT (features).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gamekit/data_writer.h"

namespace gamekit {

// The GEN8 chunk. The fields a version does not have are still written (the
// engine does not read them there); the room order goes where the bytecode
// version puts it, and the game speed follows it for format-2 games of
// version 14 and higher.
struct Gen8Desc {
  std::string chunk_id = "GEN8";  // "GEN7" / "GENL" are read by the first pass only
  // 1: the game never starts the debug server or the profiler; the
  // description's `debugger on` writes 0.
  uint8_t debugger_quiet = 1;
  uint8_t bytecode_version = 17;
  std::string config_name = "Default";  // "" writes reference 0
  uint32_t last_instance_id = 100000;
  uint32_t last_tile_id = 10000000;
  uint32_t game_id = 1;
  std::string game_name = "gamekit_game";
  uint32_t major_version = 2;
  uint32_t window_width = 640;
  uint32_t window_height = 480;
  uint32_t info_flags = 0;
  std::string display_name = "gamekit game";  // "" writes reference 0
  uint64_t function_usage = ~uint64_t{0};
  uint32_t debugger_port = 6502;
  std::vector<uint32_t> room_order;  // room indices
  float game_speed = 60.0f;
};

// Where the room order's count word lies for a bytecode version (offset
// into the chunk data); the entries follow it.
uint32_t Gen8_RoomOrderOffset(uint8_t bytecode_version);
void WriteGen8(DataWriter& w, const Gen8Desc& d);

// The OPTN chunk.
struct OptnDesc {
  bool new_layout = true;
  uint32_t layout_version = 2;  // new layout; the engine reads only 2
  // Option flags of the new layout (bit 4 cursor, 9 Alt+Enter, 15 freeze,
  // 21 abort on every error, 27 whole-pixel boxes, 28 sandbox off, 29 arrays
  // copy-on-write).
  uint64_t flags = (1ull << 4) | (1ull << 9) | (1ull << 29);
  uint32_t window_colour = 0;
  // Old layout words (true when non-zero).
  uint32_t old_show_cursor = 1, old_alt_enter = 1, old_freeze = 0, old_abort = 0;
  // Constants {name, value}, both texts.
  std::vector<std::pair<std::string, std::string>> constants;
};
void WriteOptn(DataWriter& w, const OptnDesc& d);

// The LANG chunk: per language a name, a region and one text per entry.
struct LanguageDesc {
  std::string name, region;
  std::vector<std::string> texts;  // one per entry name (missing ones: "")
};
struct LangDesc {
  uint32_t unread_word = 1;
  std::vector<std::string> entries;
  std::vector<LanguageDesc> languages;
};
void WriteLang(DataWriter& w, const LangDesc& d);

// The FEAT chunk: u32 count, count string references.
void WriteFeat(DataWriter& w, const std::vector<std::string>& features);

}  // namespace gamekit
