/*
 * Parses controller mapping strings into one source entry per standard input, keeps the results in
 * a process-wide list, and uses them to turn raw axis, button and hat readings into input values.
 * Built-in text, a file and an environment variable all pass through GamepadMapping_Parse and then
 * GamepadMapping_AddToDatabase. Lookups walk the list by GUID text and platform and return
 * pointers that the list still owns. GamepadMapping_EvaluateInput picks an entry, reads it through
 * getMappedPadValueForMappingInput and scales the 0..1 result to the range of the input.
 */
#include "input/gamepad_mapping.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/platform_helpers.h"
#include "io/load_save.h"

namespace {

// Indexed by GamepadInput, so the order must match that enum, down to "back" in last place.
const char* const kInputNames[kPadInputCount] = {
    "a",      "b",       "x",       "y",      "leftshoulder", "rightshoulder", "lefttrigger",
    "righttrigger", "guide", "start", "leftstick", "rightstick", "dpup", "dpdown", "dpleft",
    "dpright", "leftx", "+leftx", "-leftx", "lefty", "+lefty", "-lefty", "rightx", "+rightx",
    "-rightx", "righty", "+righty", "-righty", "back"};

// The database: newest first. The holder frees what is left at exit.
struct MappingDatabase {
  GamepadMapping* head = nullptr;
  int32_t count = 0;
  std::string builtin_text;
  ~MappingDatabase() { Clear(); }
  // Pointers handed out by the lookups dangle after this. builtin_text is kept, so a later
  // GamepadMapping_FillDatabase can load it again.
  void Clear() {
    while (head != nullptr) {
      // The link is read before the delete because it lives in the object being freed.
      GamepadMapping* next = head->next;
      delete head;
      head = next;
    }
    count = 0;
  }
};

MappingDatabase& Db() {
  // Built on the first call, so start-up code in another file can use the list whatever the
  // initialization order.
  static MappingDatabase db;
  return db;
}

// An optional sign and decimal digits up to the first other character (no
// digits: 0); *p is left after them. Large values saturate.
int32_t ReadNumber(const char** p) {
  const char* s = *p;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  int64_t value = 0;
  while (*s >= '0' && *s <= '9') {
    // Once the limit is reached, further digits are consumed but not added, so the 64-bit value
    // cannot overflow. "99999999999" stops growing at 9999999999 and is clamped to 2147483647
    // below.
    if (value < 0x7FFFFFFF) value = value * 10 + (*s - '0');
    ++s;
  }
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  *p = s;
  return static_cast<int32_t>(negative ? -value : value);
}

int32_t PlatformOf(const std::string& value) {
  if (strcasecmp(value.c_str(), "windows") == 0) return kMappingWindows;
  if (strcasecmp(value.c_str(), "mac os x") == 0) return kMappingMacOS;
  if (strcasecmp(value.c_str(), "linux") == 0) return kMappingLinux;
  if (strcasecmp(value.c_str(), "android") == 0) return kMappingAndroid;
  // An unknown word counts as Windows, the same platform a mapping without this field keeps by
  // default.
  return kMappingWindows;
}

// Writes words that PlatformOf reads back to the same number; a number outside the four platforms
// is written as Windows.
const char* PlatformWord(int32_t platform) {
  switch (platform) {
    case kMappingMacOS: return "Mac OS X";
    case kMappingAndroid: return "android";
    case kMappingLinux: return "linux";
    default: return "Windows";
  }
}

// The sign is part of the name, so "leftx", "+leftx" and "-leftx" fill three separate entries. The
// result -1 makes GamepadMapping_Parse skip the field.
int32_t InputIndex(const std::string& key) {
  for (int32_t i = 0; i < kPadInputCount; ++i) {
    if (strcasecmp(key.c_str(), kInputNames[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

const char* GamepadMapping_InputName(int32_t input) {
  return input >= 0 && input < kPadInputCount ? kInputNames[input] : nullptr;
}

// Reads sign, kind letter and number in that order: "-a2" gives the negative half of axis 2, and
// "h0.4" gives hat 0 with mask 4. Any other letter leaves kind and index as they were, so a fresh
// entry still has no source.
void GamepadMapping_ParseValue(GamepadMappingEntry* entry, const char* value) {
  const char* p = value;
  entry->half = kHalfWhole;
  if (*p == '+') {
    entry->half = kHalfPositive;
    ++p;
  } else if (*p == '-') {
    entry->half = kHalfNegative;
    ++p;
  }
  const char kind = *p;
  if (kind == 'a' || kind == 'b') {
    ++p;
    entry->kind = kind == 'a' ? kSourceAxis : kSourceButton;
    entry->index = ReadNumber(&p);  // an axis's trailing '~' changes nothing
  } else if (kind == 'h') {
    ++p;
    entry->kind = kSourceHat;
    entry->index = ReadNumber(&p);
    if (*p == '.') ++p;
    entry->hat_mask = ReadNumber(&p);
  } else {
    OutputConsole.Output("Unable to parse gamepad mapping value - %s", value);
  }
}

GamepadMapping* GamepadMapping_Parse(const char* text) {
  if (text == nullptr) return nullptr;
  const char* first = std::strchr(text, ',');
  if (first == nullptr) return nullptr;
  const char* second = std::strchr(first + 1, ',');
  if (second == nullptr) return nullptr;
  auto mapping = std::make_unique<GamepadMapping>();
  mapping->guid_text.assign(text, first);
  mapping->name.assign(first + 1, second);
  const char* field = second + 1;
  for (;;) {
    const char* end = std::strchr(field, ',');
    const std::string f = end != nullptr ? std::string(field, end) : std::string(field);
    const size_t colon = f.find(':');
    // A field without a colon ends the parse, and nothing after it is read. The empty piece behind
    // the trailing comma that GamepadMapping_ToString writes stops the loop here.
    if (colon == std::string::npos) break;
    const std::string key = f.substr(0, colon);
    const std::string value = f.substr(colon + 1);
    if (strcasecmp(key.c_str(), "platform") == 0) {
      mapping->platform = PlatformOf(value);
    } else {
      const int32_t input = InputIndex(key);
      // Entries start without a source, so an input that is not named, or has an empty value,
      // feeds nothing. When a key is repeated, the later readable value wins.
      if (input >= 0 && !value.empty()) GamepadMapping_ParseValue(&mapping->entries[input], value.c_str());
    }
    if (end == nullptr) break;
    field = end + 1;
  }
  return mapping.release();
}

// Takes ownership: the mapping must come from new, must not be null and must not be in the list
// already, since Clear deletes each node once.
void GamepadMapping_AddToDatabase(GamepadMapping* mapping) {
  MappingDatabase& db = Db();
  mapping->database_owned = 1;
  mapping->next = db.head;
  db.head = mapping;
  ++db.count;
}

int32_t GamepadMapping_LoadText(const char* text, size_t size) {
  if (text == nullptr) return 0;
  // The text up to its size or its first zero byte.
  const std::string copy(text, strnlen(text, size));
  int32_t added = 0;
  size_t pos = 0;
  while (pos < copy.size()) {
    size_t end = copy.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = copy.size();
    const std::string line = copy.substr(pos, end - pos);
    // Skips the whole run of line ends, so "\r\n" or blank lines between mappings produce no empty
    // line. The position moves on before the continue statements below, which would otherwise
    // repeat the same line forever.
    pos = copy.find_first_not_of("\r\n", end);
    if (pos == std::string::npos) pos = copy.size();
    if (!line.empty() && line[0] == '#') continue;
    GamepadMapping* mapping = GamepadMapping_Parse(line.c_str());
    if (mapping == nullptr) {
      DebugOutputConsole.Output("Unable to parse mapping string - %s\n", line.c_str());
      continue;
    }
    GamepadMapping_AddToDatabase(mapping);
    ++added;
  }
  return added;
}

int32_t GamepadMapping_LoadFile(const char* name) {
  if (name == nullptr) return 0;
  std::string path = LoadSave_SavePath(name);
  // The bundle is tried only when the save area has no such file; a save file that exists but
  // cannot be read gives 0.
  if (path.empty() || !LoadSave_FileExists(path.c_str())) {
    path = LoadSave_BundlePath(name);
    if (path.empty() || !LoadSave_FileExists(path.c_str())) return 0;
  }
  size_t size = 0;
  char* data = LoadSave_ReadFile(path.c_str(), &size);
  if (data == nullptr) return 0;
  const int32_t added = GamepadMapping_LoadText(data, size);
  // The parsed mappings hold their own strings, so the block can go at once.
  MemoryManager::Free(data);
  return added;
}

GamepadMapping* GamepadMapping_FindByGUIDText(const std::string& guid_text, int32_t platform) {
  for (GamepadMapping* m = Db().head; m != nullptr; m = m->next) {
    // The platform has to match exactly, so a mapping of another platform with the same GUID is
    // passed over.
    if (m->platform == platform && strcasecmp(m->guid_text.c_str(), guid_text.c_str()) == 0) return m;
  }
  return nullptr;
}

std::string GamepadMapping_GUIDText(const uint8_t guid[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High half first: the byte 0x3f at index 1 becomes "3f" at positions 2 and 3.
    text[2 * i] = kHex[guid[i] >> 4];
    text[2 * i + 1] = kHex[guid[i] & 15];
  }
  return text;
}

GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]) {
  return GamepadMapping_FindByGUIDText(GamepadMapping_GUIDText(guid), kMappingWindows);
}

// False means that the entry has nothing to offer, *value is left untouched and the caller may try
// another entry.
bool getMappedPadValueForMappingInput(const GamepadMappingEntry* entry, const float* axes,
                                      int32_t axis_count, const float* buttons,
                                      int32_t button_count, const int32_t* hats, int32_t hat_count,
                                      float* value) {
  switch (entry->kind) {
    case kSourceNone: return false;
    case kSourceAxis: {
      if (entry->index < 0 || entry->index >= axis_count) {
        *value = 0.0f;
        return true;
      }
      const float v = axes[entry->index];
      if (entry->half == kHalfPositive) {
        // A reading on the other side of the centre is refused, which lets the caller go on to the
        // entry for the opposite direction.
        if (v < 0.0f) return false;
        *value = v;
      } else if (entry->half == kHalfNegative) {
        // The negative half runs from 0 at full deflection to 1 at the centre: a reading of -0.25
        // gives 0.75.
        if (v > 0.0f) return false;
        *value = v + 1.0f;
      } else {
        *value = (v + 1.0f) / 2.0f;
      }
      return true;
    }
    case kSourceButton:
      *value = entry->index >= 0 && entry->index < button_count ? buttons[entry->index] : 0.0f;
      return true;
    // The mask is tested bit by bit, so a diagonal counts for both directions: hat value 3 matches
    // mask 1 (up) and mask 2 (right).
    case kSourceHat:
      *value = entry->index >= 0 && entry->index < hat_count && (hats[entry->index] & entry->hat_mask) != 0
                   ? 1.0f
                   : 0.0f;
      return true;
    default:
      DebugOutputConsole.Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n",
                                static_cast<int>(entry->kind));
      return false;
  }
}

float GamepadMapping_EvaluateInput(const GamepadMapping* mapping, int32_t input, const float* axes,
                                   int32_t axis_count, const float* buttons, int32_t button_count,
                                   const int32_t* hats, int32_t hat_count) {
  if (mapping == nullptr || input < 0 || input >= kPadInputCount) return 0.0f;
  // Unused places stay -1 and end the loop below.
  int32_t candidates[3] = {input, -1, -1};
  if (input == kPadLeftX || input == kPadLeftY || input == kPadRightX || input == kPadRightY) {
    // A stick axis tries its "+" entry, then its "-" entry, then the whole axis; for kPadLeftX
    // (16) that is 17, 18, 16. This relies on the enum keeping the three side by side.
    candidates[0] = input + 1;
    candidates[1] = input + 2;
    candidates[2] = input;
  }
  for (int32_t c : candidates) {
    if (c < 0) break;
    // The output range belongs to the candidate, not to the requested input: whole stick axes span
    // -1..1, minus halves -1..0, everything else 0..1.
    float lo = 0.0f, hi = 1.0f;
    if (c == kPadLeftX || c == kPadLeftY || c == kPadRightX || c == kPadRightY) {
      lo = -1.0f;
    } else if (c == kPadLeftXMinus || c == kPadLeftYMinus || c == kPadRightXMinus || c == kPadRightYMinus) {
      lo = -1.0f;
      hi = 0.0f;
    }
    float e = 0.0f;
    if (getMappedPadValueForMappingInput(&mapping->entries[c], axes, axis_count, buttons, button_count,
                                         hats, hat_count, &e)) {
      // Undoes the 0..1 scaling: a whole stick axis at 0.5 gives e = 0.75 and -1 + 2 * 0.75 = 0.5,
      // and a minus half at -0.25 gives e = 0.75 and -1 + 0.75 = -0.25.
      return lo + (hi - lo) * e;
    }
  }
  return 0.0f;
}

// The mapping must not be null. Inputs without a source are left out, so a Windows mapping with
// only button 0 on "a" ends in ",platform:Windows,a:b0,".
std::string GamepadMapping_ToString(const GamepadMapping* mapping) {
  std::string out = mapping->guid_text + "," + mapping->name + ",platform:" + PlatformWord(mapping->platform) + ",";
  for (int32_t i = 0; i < kPadInputCount; ++i) {
    const GamepadMappingEntry& e = mapping->entries[i];
    if (e.kind == kSourceNone) continue;
    out += kInputNames[i];
    out += ':';
    out += e.kind == kSourceAxis ? 'a' : e.kind == kSourceButton ? 'b' : 'h';
    out += std::to_string(e.index);
    if (e.kind == kSourceHat) {
      out += '.';
      out += std::to_string(e.hat_mask);
    }
    out += ',';
  }
  return out;
}

std::string GamepadMapping_ListDatabase() {
  std::string out;
  for (const GamepadMapping* m = Db().head; m != nullptr; m = m->next) out += GamepadMapping_ToString(m) + "\n";
  return out;
}

GamepadMapping* GamepadMapping_DatabaseHead() { return Db().head; }
int32_t GamepadMapping_DatabaseCount() { return Db().count; }

// Only stores the text; its mappings enter the list at the next GamepadMapping_FillDatabase.
void GamepadMapping_SetBuiltinText(std::string text) { Db().builtin_text = std::move(text); }
const std::string& GamepadMapping_BuiltinText() { return Db().builtin_text; }

// The order sets the priority: each source is pushed in front of the earlier ones, so the
// environment variable beats the file and the file beats the built-in text.
void GamepadMapping_FillDatabase() {
  const std::string& builtin = Db().builtin_text;
  GamepadMapping_LoadText(builtin.c_str(), builtin.size());
  GamepadMapping_LoadFile("gamecontrollerdb.txt");
  char* env = Platform_GetEnvironmentVariable("SDL_GAMECONTROLLERCONFIG");
  if (env != nullptr) {
    // The variable is parsed as one mapping, not split into lines.
    if (GamepadMapping* m = GamepadMapping_Parse(env)) GamepadMapping_AddToDatabase(m);
    MemoryManager::Free(env);
  }
}

void GamepadMapping_ResetDatabase() { Db().Clear(); }
