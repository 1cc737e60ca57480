// The game options chunk (OPTN): option flags, the window colour and the
// named constants, some of which the engine interprets ("@@SleepMargin",
// "@@DrawColour", "@@VersionMajor" ... "@@VersionRevision").
//
// Two layouts: the new one (first word negative: marker, layout version that
// must be 2, a u64 flag word, the window colour at 20, the constants from 60)
// and the old one (first word 0 or more: 4-byte option words at fixed
// offsets, the constants from 140).
//
// The flag word's low 32 bits are mirrored into Options_Flags
// (engine_globals.h), which the error path reads.
//
// Main-thread data, written while a game loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Option flag bits (new layout; the old layout's words map onto them).
constexpr uint64_t kOptionShowCursor = 1ull << 4;
constexpr uint64_t kOptionAltEnterFullScreen = 1ull << 9;
constexpr uint64_t kOptionFreezeInactive = 1ull << 15;
constexpr uint64_t kOptionAbortOnError = 1ull << 21;  // = kOptionErrorsFatal
constexpr uint64_t kOptionWholePixelBoxes = 1ull << 27;
constexpr uint64_t kOptionSandboxOff = 1ull << 28;
constexpr uint64_t kOptionArrayCopyOnWrite = 1ull << 29;

// The process start value of the flags (cursor, Alt+Enter, copy-on-write).
constexpr uint64_t kOptionDefaultFlags =
    kOptionShowCursor | kOptionAltEnterFullScreen | kOptionArrayCopyOnWrite;
// The opaque black window colour used without an OPTN chunk.
constexpr uint32_t kOptionDefaultWindowColour = 0xFF000000u;
// The draw colour used when "@@DrawColour" sets none.
constexpr uint32_t kOptionDefaultDrawColour = 0xFFFFFFFFu;

struct GameOptionsData {
  uint64_t flags = kOptionDefaultFlags;
  // Opaque (colour | 0xFF000000).
  uint32_t window_colour = kOptionDefaultWindowColour;
  // "@@DrawColour": the current draw colour and the default one restored when
  // a game is prepared or restarted.
  uint32_t draw_colour = kOptionDefaultDrawColour;
  uint32_t default_draw_colour = kOptionDefaultDrawColour;
  // "@@SleepMargin" (also handed to Timing_SetSleepMargin); 10 by default.
  int32_t sleep_margin = 10;
  // "@@VersionMajor" .. "@@VersionRevision".
  int32_t version_major = 0;
  int32_t version_minor = 0;
  int32_t version_build = 0;
  int32_t version_revision = 0;
  // The constants the engine does not interpret: parallel copies of name and
  // value.
  std::vector<std::string> constant_names;
  std::vector<std::string> constant_values;
};

// The process's options record.
GameOptionsData& GameOptions();
// Whether an option bit is set.
bool GameOptions_Has(uint64_t bit);

// The game options to their defaults before the chunks are read (LoadGameData
// step 3): cursor shown, Alt+Enter on, no freeze, no abort on every error,
// opaque black window colour, empty constant lists. Bits 27 to 29 keep their
// values. Updates Options_Flags.
void GameOptions_ResetForLoad();
// Everything back to the process start values (engine reset, tests).
void GameOptions_Reset();

// Reads a constant's value as an integer whose base comes from its prefix
// ("0x"/"0X" hexadecimal, a leading "0" octal, else decimal) as the C
// library's strtol with base 0 does: leading blanks and a sign are accepted,
// reading stops at the first character that does not belong, a text without
// a number gives 0. The result is truncated to 32 bits.
uint32_t GameOptions_ParseInteger(const char* text);

// The dispatcher's OPTN reader. A new-layout chunk whose layout version is
// not 2 changes nothing and gives false (the dispatcher ignores that result).
// A chunk too short for its fields, or constants outside the chunk or block,
// changes nothing, reports one line through GameLoad_Error and gives false:
// the loader tells the two apart by GameLoad_ErrorCount() and fails the load
// only for the second.
bool OPTN_Load(uint32_t data_offset, uint32_t size);
