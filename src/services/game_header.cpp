// The header chunk's two readers. See game_header.h.
#include "services/game_header.h"

#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_load_error.h"
#include "vm/code_load_state.h"
#include "vm/variable_names.h"

namespace {

GameHeaderData& Data() {
  static GameHeaderData data;
  return data;
}

// The bytes a header of a bytecode version must hold for the first pass.
uint32_t FirstPassMinimumSize(uint32_t version) {
  if (version >= 14) return 128;
  if (version >= 12) return 120;
  if (version >= 10) return 104;
  if (version >= 8) return 72;
  return 48;
}

// Reads the u32 at offset `at` of a header that was checked to hold it.
uint32_t Word(uint32_t data_offset, uint32_t at) {
  uint32_t value = 0;
  CodeLoad_ReadU32(uint64_t{data_offset} + at, &value);
  return value;
}

// The text of a string reference: 0 gives `none`; a reference outside the
// block, or a text without its terminator inside it, reports and gives false.
bool ReadString(const char* what, uint32_t ref, const char* none, std::string* out) {
  if (ref == 0) {
    *out = none;
    return true;
  }
  const char* text = CodeLoad_TextAt(ref);
  if (text == nullptr) {
    GameLoad_Error("Header: the %s (string reference 0x%X) lies outside the data", what, ref);
    return false;
  }
  *out = text;
  return true;
}

// The header chunk must lie inside the block and hold `need` bytes.
bool CheckHeader(const char* reader, uint32_t data_offset, uint32_t size, uint32_t need) {
  if (!CodeLoad_Contains(data_offset, size)) {
    GameLoad_Error("%s: the header chunk (offset %u, size %u) lies outside the data", reader,
                   data_offset, size);
    return false;
  }
  if (size < need) {
    GameLoad_Error("%s: the header chunk is %u bytes, its version needs %u", reader, size, need);
    return false;
  }
  return true;
}

// The window settings both readers take (version 8 and up).
void ReadWindowSettings(uint32_t data_offset, GameHeaderData& h) {
  h.window_width = static_cast<int32_t>(Word(data_offset, 60));
  h.window_height = static_cast<int32_t>(Word(data_offset, 64));
  h.info_flags = Word(data_offset, 68);
  if (Engine_Settings().in_a_window) h.info_flags &= ~kHeaderInfoFullScreen;
}

}  // namespace

GameHeaderData& GameHeader() { return Data(); }
void GameHeader_Reset() { Data() = GameHeaderData{}; }

uint32_t GameHeader_RoomOrderOffset(uint32_t version) {
  if (version >= 14) return 128;
  if (version == 13) return 124;
  if (version == 12) return 120;
  if (version == 11) return 112;
  if (version == 10) return 104;
  if (version >= 8) return 100;
  return 44;
}

bool GameHeader_LoadFirstPass(uint32_t data_offset, uint32_t size) {
  TraceConsole->Output("Get Header Information\n");
  if (!CheckHeader("Header", data_offset, size, 2)) return false;
  uint8_t version_byte = CodeLoad_State().base[data_offset + 1];
  const uint32_t version = version_byte;
  if (!CheckHeader("Header", data_offset, size, FirstPassMinimumSize(version))) return false;

  // Read every text first, so a failure leaves the record as it was.
  std::string config_name, project_name, display_name;
  if (!ReadString("configuration name", Word(data_offset, 8), "Default", &config_name)) return false;
  if (!ReadString("game name", Word(data_offset, 40), "", &project_name)) return false;
  const uint32_t display_ref = version >= 10 ? Word(data_offset, 100) : 0;
  if (display_ref != 0 && !ReadString("display name", display_ref, "", &display_name)) return false;

  GameHeaderData& h = Data();
  h.header_offset = data_offset;
  h.header_size = size;
  h.first_word = Word(data_offset, 0);
  h.debugger_quiet = static_cast<uint8_t>(h.first_word & 0xFFu);
  h.bytecode_version = version;
  h.config_name = config_name;
  h.project_name = project_name;
  Run_SetGameName(h.project_name.c_str());
  h.game_id = static_cast<int32_t>(Word(data_offset, 20));
  h.major_version = Word(data_offset, 44);

  // The Steam and save-area bits are taken in every version, whenever the
  // info word lies inside the chunk; the Steam switch is only ever turned on.
  if (size >= 72) {
    const uint32_t info = Word(data_offset, 68);
    if ((info & kHeaderInfoSteam) != 0) Engine_Settings().steam = true;
    if (version < 8) {
      constexpr uint32_t kAlways = kHeaderInfoSteam | kHeaderInfoRoamingSave;
      h.info_flags = (h.info_flags & ~kAlways) | (info & kAlways);
    }
  }

  if (display_ref != 0) h.display_name = display_name;
  h.function_usage_mask = ~0ull;
  if (version >= 12) {
    uint64_t mask = 0;
    std::memcpy(&mask, CodeLoad_State().base + data_offset + 112, sizeof mask);
    h.function_usage_mask = mask;
  }
  h.debugger_port = version >= 14 ? Word(data_offset, 124) : 0;
  if (version >= 8) {
    ReadWindowSettings(data_offset, h);
    h.initial_window_width = h.window_width;
    h.initial_window_height = h.window_height;
  }

  h.new_format = version >= kBytecodeVersionNewFormat;
  h.format2 = h.major_version >= 2;
  CodeLoadState& state = CodeLoad_State();
  state.newer_layout = h.new_format;
  state.header_version_flag = h.format2;
  Variable_SetNewerLayout(h.new_format);
  TimingFlag = h.format2;
  return true;
}

bool GEN8_Load(uint32_t data_offset, uint32_t size) {
  if (!CheckHeader("GEN8", data_offset, size, 24)) return false;
  const uint32_t version = CodeLoad_State().base[data_offset + 1];
  const uint32_t count_at = GameHeader_RoomOrderOffset(version);
  uint32_t need = version >= 8 ? 72 : 24;
  if (need < count_at + 4) need = count_at + 4;
  if (!CheckHeader("GEN8", data_offset, size, need)) return false;

  // Everything is checked before the record changes.
  const uint32_t count = Word(data_offset, count_at);
  const uint64_t entries_end = uint64_t{count_at} + 4 + uint64_t{count} * 4;
  if (entries_end > size) {
    GameLoad_Error("GEN8: the room order (%u rooms) runs past the end of the header chunk", count);
    return false;
  }
  GameHeaderData& h = Data();
  const bool has_speed = h.format2 && version >= 14;
  const uint64_t speed_at = entries_end + 40;
  float speed = 0.0f;
  if (has_speed) {
    if (speed_at + 4 > size) {
      GameLoad_Error("GEN8: the game speed lies past the end of the header chunk");
      return false;
    }
    std::memcpy(&speed, CodeLoad_State().base + data_offset + speed_at, sizeof speed);
    if (!std::isfinite(speed)) {
      GameLoad_Error("GEN8: the game speed is not a number");
      return false;
    }
  }

  h.game_id = static_cast<int32_t>(Word(data_offset, 20));
  h.last_instance_id = Word(data_offset, 12);
  h.last_tile_id = Word(data_offset, 16);
  h.header_offset = data_offset;
  h.header_size = size;
  h.bytecode_version = version;
  if (version >= 8) ReadWindowSettings(data_offset, h);

  h.room_order.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    h.room_order[i] = static_cast<int32_t>(Word(data_offset, count_at + 4 + 4 * i));
  }
  h.has_game_speed = has_speed;
  if (has_speed) {
    h.game_speed = static_cast<double>(speed);
    // The frame clock's target: Timing_SetTargetFPS resets the clock as
    // Timing_Reset does (last stamp = now when above 0, delta cleared).
    Timing_SetTargetFPS(h.game_speed);
  }
  return true;
}
