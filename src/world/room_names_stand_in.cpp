// stand-in: see room_names_stand_in.h.
#include "world/room_names_stand_in.h"

#include <map>
#include <string>

namespace {

std::map<int32_t, std::string>& RoomNames() {
  // Built on the first call, so use during static initialisation finds a constructed map.
  static std::map<int32_t, std::string> names;
  return names;
}

}  // namespace

const char* Room_GetName(int32_t index) {
  auto it = RoomNames().find(index);
  // The pointer lasts only until that name is set again or the names are reset.
  return it != RoomNames().end() ? it->second.c_str() : "<undefined>";
}
// A null name is stored as empty text, so lookup then gives "" and not "<undefined>".
void Room_SetNameForTests(int32_t index, const char* name) { RoomNames()[index] = name ? name : ""; }
void Event_ResetNames() { RoomNames().clear(); }
