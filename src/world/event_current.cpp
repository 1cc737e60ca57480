/*
 * Turns event type and subtype numbers into readable text for diagnostics, and passes timeline
 * names and their reset on to the timeline table. Two functions choose the text by event type, one
 * from numbers its caller gives and the other from the current-event record, and both use the same
 * lookups for key, mouse, other and async subtypes. Fixed texts come back as literals, while
 * composed ones land in static buffers, so a caller that needs two composed texts together must
 * copy the first. Numbers without an entry give a placeholder text, not null.
 */
#include "world/event_current.h"

#include <cstdio>

#include "world/object_def.h"
#include "world/timeline.h"

namespace {

// snprintf gets this size at each use, so a text with a very long object name is cut to 511
// characters and still terminated.
char g_nameBuffer[512];
// Kept apart from g_nameBuffer because the event texts quote a key name with %s: with one buffer
// for both, snprintf would read from the array it is writing, which is undefined.
char g_keyBuffer[64];

// Subtypes other than 1 and 2 give an empty string, not null, so the result can go straight to %s:
// 0 ends up as "Step", 1 as "BeginStep" and 2 as "EndStep".
const char* StepPrefix(int32_t subtype) {
  if (subtype == 1) return "Begin";
  if (subtype == 2) return "End";
  return "";
}

}  // namespace


const char* Timeline_GetName(int32_t index) { return TimeLine_GetName(index); }
void Event_ResetNames() { TimeLine_FreeAll(); }

// The switch and the three ranges below it share no key code, so their order does not affect the
// result. Only the ranges write g_keyBuffer: after asking for 65 and then 66, both returned
// pointers read "B-key".
const char* Event_GetKeyName(int32_t key) {
  switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
  }
  // In these ranges the key code is also the ASCII code of the digit or capital letter, so it is
  // printed as the character itself: 48 gives "0-key" and 65 gives "A-key".
  if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
    std::snprintf(g_keyBuffer, sizeof(g_keyBuffer), "%c-key", static_cast<char>(key));
    return g_keyBuffer;
  }
  // 96 gives "Keypad-0" and 105 "Keypad-9". The operator keys after them were matched in the
  // switch, except 108, which has no entry and ends as "<unknown>".
  if (key >= 96 && key <= 105) {
    std::snprintf(g_keyBuffer, sizeof(g_keyBuffer), "Keypad-%d", key - 96);
    return g_keyBuffer;
  }
  // The offset is 111, one below the range's start, because the names count from 1: 112 gives "F1"
  // and 123 gives "F12".
  if (key >= 112 && key <= 123) {
    std::snprintf(g_keyBuffer, sizeof(g_keyBuffer), "F%d", key - 111);
    return g_keyBuffer;
  }
  return "<unknown>";
}

const char* Event_GetMouseName(int32_t subtype) {
  static const char* const kJoystickButtons[2][8] = {
      {"Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3", "Joystick 1 Button 4",
       "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7", "Joystick 1 Button 8"},
      {"Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3", "Joystick 2 Button 4",
       "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7", "Joystick 2 Button 8"}};
  // The bounds keep the index inside the row of eight: 21 reads entry 0 and 28 entry 7. A change
  // to either bound has to go with the table's size.
  if (subtype >= 21 && subtype <= 28) return kJoystickButtons[0][subtype - 21];
  // The second row starts at 36, so 43 reads its last entry, "Joystick 2 Button 8"; 35 and 44 are
  // in neither the row nor the switch and give "<unknown>".
  if (subtype >= 36 && subtype <= 43) return kJoystickButtons[1][subtype - 36];
  switch (subtype) {
    case 0: return "Left Button";
    case 1: return "Right Button";
    case 2: return "Middle Button";
    case 3: return "No Button";
    case 4: return "Left Pressed";
    case 5: return "Right Pressed";
    case 6: return "Middle Pressed";
    case 7: return "Left Released";
    case 8: return "Right Released";
    case 9: return "Middle Released";
    case 10: return "Mouse Enter";
    case 11: return "Mouse Leave";
    case 16: return "Joystick 1 Left";
    case 17: return "Joystick 1 Right";
    case 18: return "Joystick 1 Up";
    case 19: return "Joystick 1 Down";
    case 31: return "Joystick 2 Left";
    case 32: return "Joystick 2 Right";
    case 33: return "Joystick 2 Up";
    case 34: return "Joystick 2 Down";
    case 50: return "Glob Left Button";
    case 51: return "Glob Right Button";
    case 52: return "Glob Middle Button";
    case 53: return "Glob Left Pressed";
    case 54: return "Glob Right Pressed";
    case 55: return "Glob Middle Pressed";
    case 56: return "Glob Left Released";
    case 57: return "Glob Right Released";
    case 58: return "Glob Middle Released";
    case 60: return "Mouse Wheel Up";
    case 61: return "Mouse Wheel Down";
    default: return "<unknown>";
  }
}

const char* Event_GetOtherName(int32_t subtype) {
  static const char* const kUser[16] = {
      "User Defined 0",  "User Defined 1",  "User Defined 2",  "User Defined 3",
      "User Defined 4",  "User Defined 5",  "User Defined 6",  "User Defined 7",
      "User Defined 8",  "User Defined 9",  "User Defined 10", "User Defined 11",
      "User Defined 12", "User Defined 13", "User Defined 14", "User Defined 15"};
  static const char* const kOutsideView[8] = {"Outside View 0", "Outside View 1", "Outside View 2",
                                              "Outside View 3", "Outside View 4", "Outside View 5",
                                              "Outside View 6", "Outside View 7"};
  static const char* const kBoundaryView[8] = {"Boundary View 0", "Boundary View 1", "Boundary View 2",
                                               "Boundary View 3", "Boundary View 4", "Boundary View 5",
                                               "Boundary View 6", "Boundary View 7"};
  // Each range is exactly as long as its table, so the subtraction cannot leave it: 25 reads
  // kUser[15], 47 kOutsideView[7] and 57 kBoundaryView[7]. Subtype 58, just past the last range,
  // is left to the switch.
  if (subtype >= 10 && subtype <= 25) return kUser[subtype - 10];
  if (subtype >= 40 && subtype <= 47) return kOutsideView[subtype - 40];
  if (subtype >= 50 && subtype <= 57) return kBoundaryView[subtype - 50];
  switch (subtype) {
    case 0: return "Outside Room";
    case 1: return "Intersect Boundary";
    case 2: return "Game Start";
    case 3: return "Game End";
    case 4: return "Room Start";
    case 5: return "Room End";
    case 6: return "No More Lives";
    case 7: return "Animation End";
    case 8: return "End Of Path";
    case 9: return "No More Health";
    case 30: return "Close Button";
    case 58: return "Animation Update";
    default: return "<unknown>";
  }
}

// The numbering has gaps: 64, 65 and 76 to 79 give "<unknown>". Both callers here come only with
// subtypes of 60 or more.
const char* Event_GetAsyncName(int32_t subtype) {
  switch (subtype) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 66: return "IAP";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
  }
}

// How long the result stays good depends on the type: a literal, the shared name buffer, the key
// buffer (type 5 passes it on as it is) or the pointer Object_GetName gave for type 4.
const char* Event_GetName(int32_t type, int32_t subtype) {
  switch (type) {
    case 0: return "Create";
    case 1: return "Destroy";
    case 2:
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "Alarm %d", subtype);
      return g_nameBuffer;
    case 3:
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "%s%s", StepPrefix(subtype), "Step");
      return g_nameBuffer;
    case 4: {
      const char* name = Object_GetName(subtype);
      return name ? name : "";
    }
    case 5: return Event_GetKeyName(subtype);
    case 6: return Event_GetMouseName(subtype);
    // Type 7 covers two families, divided at 60: 58 is looked up as "Animation Update" and 60 as
    // "Image Loaded".
    case 7: return subtype >= 60 ? Event_GetAsyncName(subtype) : Event_GetOtherName(subtype);
    case 8: return "Draw";
    case 9:
      // The key name is complete in its own buffer before snprintf starts writing here, so key 65
      // gives "press A-key".
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "%s%s", "press ", Event_GetKeyName(subtype));
      return g_nameBuffer;
    case 10:
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "%s%s", "release ", Event_GetKeyName(subtype));
      return g_nameBuffer;
    case 14: return "PreCreate";
    default: return "<Unknown Event>";
  }
}

// Uses the same type numbers as Event_GetName with longer wording. Key and mouse texts are
// composed here too, so a call can overwrite a text Event_GetName returned earlier.
const char* Event_GetCurrentName() {
  const int32_t subtype = Event_Current().number;
  switch (Event_Current().type) {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2:
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "Alarm Event for alarm %d", subtype);
      return g_nameBuffer;
    case 3:
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), " Step Event%d", subtype);
      return g_nameBuffer;
    case 4: {
      const char* name = Object_GetName(subtype);
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), " Step Event%s", name ? name : "");
      return g_nameBuffer;
    }
    case 5:
      // The key name goes in as the lookup gives it: 13 reads "Keyboard Event for <Enter> Key" and
      // 65 "Keyboard Event for A-key Key".
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "%s%s%s", "Keyboard Event for ",
                    Event_GetKeyName(subtype), " Key");
      return g_nameBuffer;
    case 6:
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "%s%s", "Mouse Event for ", Event_GetMouseName(subtype));
      return g_nameBuffer;
    case 7:
      // Divided at 60 as in Event_GetName, and the two must agree: 62 gives "Async Event: HTTP", 7
      // gives "Other Event: Animation End".
      if (subtype >= 60) {
        std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "Async Event: %s", Event_GetAsyncName(subtype));
      } else {
        std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "%s%s", "Other Event: ", Event_GetOtherName(subtype));
      }
      return g_nameBuffer;
    case 8: return "Draw Event";
    case 9:
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "%s%s%s", "Key Press Event for ",
                    Event_GetKeyName(subtype), " Key");
      return g_nameBuffer;
    case 10:
      std::snprintf(g_nameBuffer, sizeof(g_nameBuffer), "%s%s%s", "Key Release Event for ",
                    Event_GetKeyName(subtype), " Key");
      return g_nameBuffer;
    case 14: return "PreCreate Event";
    default: return "<Unknown Event>";
  }
}
