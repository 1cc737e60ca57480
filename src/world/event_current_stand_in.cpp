// stand-in: see event_current_stand_in.h.
#include "world/event_current_stand_in.h"

#include <map>
#include <string>

namespace {

EventCurrent g_current;
// The map is built on the first call, so code running during another file's static initialisation
// still finds it constructed.
std::map<int32_t, std::string>& TimelineNames() {
  static std::map<int32_t, std::string> names;
  return names;
}

// Uses find because operator[] would add an entry for an unknown index. The pointer returned
// belongs to the map's string, so it is good only until that name is set again or the names are
// reset.
const char* Lookup(const std::map<int32_t, std::string>& names, int32_t index) {
  auto it = names.find(index);
  return it != names.end() ? it->second.c_str() : "<undefined>";
}

}  // namespace

EventCurrent& Event_Current() { return g_current; }
// Assigning a fresh record brings back the member defaults, so object_index and room_index return
// to -1, not 0. References already taken stay valid.
void Event_ResetCurrent() { g_current = EventCurrent{}; }

const char* Timeline_GetName(int32_t index) { return Lookup(TimelineNames(), index); }
void Timeline_SetNameForTests(int32_t index, const char* name) {
  // A null name is stored as an empty string, since a std::string cannot be assigned from null.
  // The index then counts as named, and its lookup gives "" instead of "<undefined>".
  TimelineNames()[index] = name ? name : "";
}
void Event_ResetNames() {
  TimelineNames().clear();
}

const char* Event_GetKeyName(int32_t key) {
  switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 13: return "<Enter>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    default: break;
  }
  // Tables of literals need no shared buffer, so results for several keys can be held together.
  // Key 67 ('C') reads kLetters[2].
  static const char* const kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                         "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                         "S", "T", "U", "V", "W", "X", "Y", "Z"};
  static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  if (key >= 'A' && key <= 'Z') return kLetters[key - 'A'];
  if (key >= '0' && key <= '9') return kDigits[key - '0'];
  return "<unknown>";
}

const char* Event_GetMouseName(int32_t subtype) {
  switch (subtype) {
    case 0: return "Left Button";
    case 1: return "Right Button";
    case 2: return "Middle Button";
    case 3: return "No Button";
    case 60: return "Mouse Wheel Up";
    case 61: return "Mouse Wheel Down";
    default: return "<unknown>";
  }
}

const char* Event_GetOtherName(int32_t subtype) {
  switch (subtype) {
    case 0: return "Outside Room";
    case 1: return "Intersect Boundary";
    case 2: return "Game Start";
    case 3: return "Game End";
    case 4: return "Room Start";
    case 5: return "Room End";
    case 58: return "Animation Update";
    default: return "<unknown>";
  }
}

const char* Event_GetAsyncName(int32_t subtype) {
  switch (subtype) {
    case 60: return "Image Loaded";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
  }
}
