// Gamepad mapping strings and the mapping database.
//
// A mapping string names, for one controller model (its GUID text), which
// raw button, axis or hat plays each of the 29 standard inputs:
//   GUID,name,key:value,key:value,...
// where a value is an optional "+" / "-" (the positive / negative half of an
// axis) and one of "a<n>" (axis, a trailing "~" accepted), "b<n>" (button)
// or "h<n>.<mask>" (hat n, direction bits 1 up, 2 right, 4 down, 8 left).
// Key "platform" takes "Windows", "Mac OS X", "linux" or "android".
//
// The database is one list, newest first, filled at the registration of the
// gamepad built-ins from SDL's own controller database (the rows SDL carries,
// marked as Linux rows), the file "gamecontrollerdb.txt" and the
// environment variable "SDL_GAMECONTROLLERCONFIG". Lookups take the first
// match from the head, so a later source overrides an earlier one. Database
// mappings live until GamepadMapping_ResetDatabase (engine reset, tests).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The standard inputs.
enum GamepadInput : int32_t {
  kPadA = 0, kPadB, kPadX, kPadY, kPadLeftShoulder, kPadRightShoulder,
  kPadLeftTrigger, kPadRightTrigger, kPadGuide, kPadStart, kPadLeftStick,
  kPadRightStick, kPadDpUp, kPadDpDown, kPadDpLeft, kPadDpRight,
  kPadLeftX, kPadLeftXPlus, kPadLeftXMinus, kPadLeftY, kPadLeftYPlus, kPadLeftYMinus,
  kPadRightX, kPadRightXPlus, kPadRightXMinus, kPadRightY, kPadRightYPlus, kPadRightYMinus,
  kPadBack,
  kPadInputCount  // 29
};

// Platforms of a mapping.
constexpr int32_t kMappingWindows = 0;
constexpr int32_t kMappingMacOS = 1;
constexpr int32_t kMappingAndroid = 4;
constexpr int32_t kMappingLinux = 6;

// Source kinds and half marks of an entry.
enum : uint32_t { kSourceNone = 0, kSourceAxis = 1, kSourceButton = 2, kSourceHat = 3 };
enum : uint32_t { kHalfWhole = 0, kHalfPositive = 1, kHalfNegative = 2 };

struct GamepadMappingEntry {
  uint32_t kind = kSourceNone;
  int32_t index = -1;
  int32_t hat_mask = -1;
  uint32_t half = kHalfWhole;
};

struct GamepadMapping {
  GamepadMapping* next = nullptr;  // database link (newest first)
  std::string guid_text;
  std::string name;
  int32_t platform = kMappingWindows;
  uint8_t database_owned = 0;
  GamepadMappingEntry entries[kPadInputCount];
};

// The input name of a standard input ("a" ... "back"); null out of range.
const char* GamepadMapping_InputName(int32_t input);

// One mapping string; null when it has no GUID and name fields. The result
// is not in the database; the caller owns it (delete).
GamepadMapping* GamepadMapping_Parse(const char* text);
// Fills one entry from a value text.
void GamepadMapping_ParseValue(GamepadMappingEntry* entry, const char* value);
// Adds every mapping line of the text to the database; returns how many.
int32_t GamepadMapping_LoadText(const char* text, size_t size);
// The file in the save area, else in the bundle; 0 when there is none.
int32_t GamepadMapping_LoadFile(const char* name);
// Puts a mapping at the head of the database (database-owned from now on).
void GamepadMapping_AddToDatabase(GamepadMapping* mapping);
// The first database mapping of the platform with that GUID text
// (case-insensitive), or null.
GamepadMapping* GamepadMapping_FindByGUIDText(const std::string& guid_text, int32_t platform);
// The first Windows mapping for the 16 GUID bytes (written "%02x" each).
GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]);
// 32 lowercase hex digits, bytes in memory order.
std::string GamepadMapping_GUIDText(const uint8_t guid[16]);

// The value of a standard input from raw values; 0 when nothing feeds it.
float GamepadMapping_EvaluateInput(const GamepadMapping* mapping, int32_t input, const float* axes,
                                   int32_t axis_count, const float* buttons, int32_t button_count,
                                   const int32_t* hats, int32_t hat_count);
// One entry's value e in 0..1; false when the entry gives none.
bool getMappedPadValueForMappingInput(const GamepadMappingEntry* entry, const float* axes,
                                      int32_t axis_count, const float* buttons,
                                      int32_t button_count, const int32_t* hats, int32_t hat_count,
                                      float* value);

// The text form: GUID,name,platform:<word>,key:<a|b|h><n>[.<mask>],... with
// a comma after every field; half marks are not written.
std::string GamepadMapping_ToString(const GamepadMapping* mapping);
// Every database mapping's text form followed by "\n", newest first.
std::string GamepadMapping_ListDatabase();
// The head of the database (newest) and its length.
GamepadMapping* GamepadMapping_DatabaseHead();
int32_t GamepadMapping_DatabaseCount();

// Fills the database at registration: the built-in mapping text, the file
// "gamecontrollerdb.txt", then "SDL_GAMECONTROLLERCONFIG".
void GamepadMapping_FillDatabase();
// The built-in mapping text (empty until set: tests set fixture texts, the
// SDL backend sets SDL's own rows).
void GamepadMapping_SetBuiltinText(std::string text);
const std::string& GamepadMapping_BuiltinText();

// Frees every database mapping (engine reset, tests). Pads must have let go
// of them first (Gamepad_Reset / Gamepad_Shutdown).
void GamepadMapping_ResetDatabase();
