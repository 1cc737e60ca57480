// The options chunk's reader. See game_options.h.
#include "services/game_options.h"

#include <cstdlib>
#include <cstring>

#include "core/timing.h"
#include "services/engine_globals.h"
#include "services/game_load_error.h"
#include "vm/code_load_state.h"

namespace {

GameOptionsData& Data() {
  static GameOptionsData data;
  return data;
}

// The bits the load resets (bits 27 to 29 keep their values).
constexpr uint64_t kResetOnLoadMask =
    kOptionShowCursor | kOptionAltEnterFullScreen | kOptionFreezeInactive | kOptionAbortOnError;
// After a load reset these two bits are on; freeze-inactive and abort-on-error are off.
constexpr uint64_t kResetOnLoadValue = kOptionShowCursor | kOptionAltEnterFullScreen;

// Options_Flags holds only the low 32 bits and does not follow by itself, so this must run after
// every change to the flags.
void MirrorFlags() { Options_Flags = static_cast<uint32_t>(Data().flags & 0xFFFFFFFFu); }

uint32_t Word(uint64_t offset) {
  uint32_t value = 0;
  CodeLoad_ReadU32(offset, &value);
  return value;
}

struct Constant {
  const char* name;
  const char* value;
};

// A constant's string reference: 0 is the empty text; anything else must be
// terminated inside the block.
bool ReadText(uint32_t ref, uint32_t index, const char* what, const char** out) {
  if (ref == 0) {
    *out = "";
    return true;
  }
  *out = CodeLoad_TextAt(ref);
  if (*out == nullptr) {
    GameLoad_Error("OPTN: the %s of constant %u (string reference 0x%X) lies outside the data",
                   what, index, ref);
    return false;
  }
  return true;
}

// Reads and checks `count` constants at `at` inside a chunk of `chunk_end`.
bool ReadConstants(uint64_t at, uint64_t chunk_end, uint32_t count, std::vector<Constant>* out) {
  // The 64-bit product cannot wrap for any 32-bit count, and the check comes before the resize, so
  // a corrupt count cannot cause a huge allocation.
  if (at + uint64_t{count} * 8 > chunk_end) {
    GameLoad_Error("OPTN: %u constants run past the end of the chunk", count);
    return false;
  }
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    Constant& c = (*out)[i];
    // Each constant is two words, name reference then value reference: constant 2 has them at `at`
    // + 16 and `at` + 20.
    if (!ReadText(Word(at + 8ull * i), i, "name", &c.name)) return false;
    if (!ReadText(Word(at + 8ull * i + 4), i, "value", &c.value)) return false;
  }
  return true;
}

// Parsing stops at the first non-digit, so "12abc" gives 12 and a text without digits gives 0. The
// text must not be null; ReadText turns reference 0 into "" for that reason.
int32_t Decimal(const char* text) {
  return static_cast<int32_t>(std::strtoll(text, nullptr, 10));
}

// Expects constants that ReadConstants has checked. If a setting's name occurs twice the last
// value wins, while ordinary duplicates are all kept, in file order, at matching indices of the
// two lists.
void ApplyConstants(const std::vector<Constant>& constants) {
  GameOptionsData& o = Data();
  // First pass: the two settings that leave the constant list.
  size_t remaining = 0;
  for (const Constant& c : constants) {
    if (std::strcmp(c.name, "@@SleepMargin") == 0) {
      o.sleep_margin = Decimal(c.value);
      Timing_SetSleepMargin(o.sleep_margin);
    } else if (std::strcmp(c.name, "@@DrawColour") == 0) {
      o.draw_colour = GameOptions_ParseInteger(c.value);
      o.default_draw_colour = o.draw_colour;
    } else {
      // Version constants are counted too, so the reserve below may be slightly larger than what
      // is stored.
      ++remaining;
    }
  }
  // Second pass: the version numbers apply, every other constant is kept.
  o.constant_names.clear();
  o.constant_values.clear();
  o.constant_names.reserve(remaining);
  o.constant_values.reserve(remaining);
  for (const Constant& c : constants) {
    if (std::strcmp(c.name, "@@SleepMargin") == 0 || std::strcmp(c.name, "@@DrawColour") == 0) {
      continue;
    }
    if (std::strcmp(c.name, "@@VersionMajor") == 0) {
      o.version_major = Decimal(c.value);
    } else if (std::strcmp(c.name, "@@VersionMinor") == 0) {
      o.version_minor = Decimal(c.value);
    } else if (std::strcmp(c.name, "@@VersionBuild") == 0) {
      o.version_build = Decimal(c.value);
    } else if (std::strcmp(c.name, "@@VersionRevision") == 0) {
      o.version_revision = Decimal(c.value);
    } else {
      o.constant_names.emplace_back(c.name);
      o.constant_values.emplace_back(c.value);
    }
  }
}

// Changes only the 64-bit flags; the caller runs MirrorFlags once all bits are set.
void SetBit(uint64_t bit, bool on) {
  if (on) {
    Data().flags |= bit;
  } else {
    Data().flags &= ~bit;
  }
}

}  // namespace

GameOptionsData& GameOptions() { return Data(); }
bool GameOptions_Has(uint64_t bit) { return (Data().flags & bit) != 0; }

void GameOptions_ResetForLoad() {
  GameOptionsData& o = Data();
  // The kept bits and the sleep margin must be read before the record is overwritten below. A file
  // without "@@SleepMargin" therefore leaves the earlier margin in place.
  const uint64_t kept = o.flags & ~kResetOnLoadMask;
  const int32_t sleep_margin = o.sleep_margin;
  o = GameOptionsData{};
  o.flags = kept | kResetOnLoadValue;
  o.sleep_margin = sleep_margin;
  MirrorFlags();
}

// Unlike the load reset, this keeps nothing: all flags and the sleep margin return to their
// defaults.
void GameOptions_Reset() {
  Data() = GameOptionsData{};
  MirrorFlags();
}

uint32_t GameOptions_ParseInteger(const char* text) {
  if (text == nullptr) return 0;
  // Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10. A
  // negative text wraps, so "-1" becomes 0xFFFFFFFF.
  return static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(text, nullptr, 0)));
}

// The sign of the first word selects the layout. In both layouts the size and all constants are
// checked before any option changes, so a false return leaves the options as they were.
bool OPTN_Load(uint32_t data_offset, uint32_t size) {
  if (!CodeLoad_Contains(data_offset, size) || size < 4) {
    GameLoad_Error("OPTN: the chunk (offset %u, size %u) lies outside the data or is too short",
                   data_offset, size);
    return false;
  }
  const uint64_t base = data_offset;
  const uint64_t end = base + size;
  const int32_t marker = static_cast<int32_t>(Word(base));
  std::vector<Constant> constants;
  if (marker < 0) {
    if (size < 8) {
      GameLoad_Error("OPTN: the chunk is too short for its layout version");
      return false;
    }
    if (Word(base + 4) != 2) return false;  // another layout: nothing is read
    if (size < 64) {
      GameLoad_Error("OPTN: the chunk is %u bytes, its layout needs 64", size);
      return false;
    }
    // The count is at 60 and the pairs start at 64, so two constants need a chunk of at least 80
    // bytes.
    if (!ReadConstants(base + 64, end, Word(base + 60), &constants)) return false;
    uint64_t flags = 0;
    // The flags are 64 bits wide, more than Word reads; the size check above covers these 8 bytes.
    // They replace the whole set, including bits the load reset kept.
    std::memcpy(&flags, CodeLoad_State().base + base + 8, sizeof flags);
    Data().flags = flags;
    // The top byte is forced to 0xFF whatever the file holds: 0x00123456 becomes 0xFF123456.
    Data().window_colour = Word(base + 20) | 0xFF000000u;
  } else {
    if (size < 144) {
      GameLoad_Error("OPTN: the chunk is %u bytes, the old layout needs 144", size);
      return false;
    }
    if (!ReadConstants(base + 144, end, Word(base + 140), &constants)) return false;
    // This layout stores each option as its own word, any non-zero value meaning on. Only these
    // four bits change; the others keep their values.
    SetBit(kOptionShowCursor, Word(base + 16) != 0);
    Data().window_colour = Word(base + 32) | 0xFF000000u;
    SetBit(kOptionAltEnterFullScreen, Word(base + 60) != 0);
    SetBit(kOptionFreezeInactive, Word(base + 88) != 0);
    SetBit(kOptionAbortOnError, Word(base + 128) != 0);
  }
  MirrorFlags();
  // Runs last because it cannot fail and takes effect at once, passing a sleep margin on to the
  // timing code.
  ApplyConstants(constants);
  return true;
}
