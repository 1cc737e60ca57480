// stand-in: see event_dispatch_stand_in.h.
#include "world/event_dispatch_stand_in.h"

namespace {
std::vector<std::pair<int32_t, int32_t>>& Dispatched() {
  static std::vector<std::pair<int32_t, int32_t>> calls;
  return calls;
}
}  // namespace

bool Event_RelativeFlag = false;

void DispatchEventAll(int32_t type, int32_t subtype) { Dispatched().emplace_back(type, subtype); }

const std::vector<std::pair<int32_t, int32_t>>& Event_DispatchedAll() { return Dispatched(); }

void EventDispatch_StandInReset() {
  Dispatched().clear();
  Dispatched().shrink_to_fit();
  Event_RelativeFlag = false;
}
