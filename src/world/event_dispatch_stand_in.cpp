// stand-in: see event_dispatch_stand_in.h.
#include "world/event_dispatch_stand_in.h"

#include <map>
#include <tuple>

#include "engine/engine_globals.h"
#include "value/error.h"
#include "value/exception.h"
#include "world/event_current_stand_in.h"
#include "world/instance_stand_in.h"

namespace {

// A pending room change is any code but this one.
constexpr int32_t kNoRoomChange = -1;

using EventKey = std::tuple<int32_t, int32_t, int32_t>;  // object, type, subtype

// All the mutable state of this file apart from the relative flag; a missing key in events means
// the object has no such event of its own.
struct DispatchState {
  std::vector<std::pair<int32_t, int32_t>> dispatched;
  std::map<EventKey, EventCode> events;
  int32_t depth = 0;
};
// Built on the first call, so an event entered from another file's static initializer finds it
// ready.
DispatchState& State() {
  static DispatchState state;
  return state;
}

// The event and its defining object: the object's own, else the nearest
// ancestor's (a parent chain that loops is cut after the table's length).
const EventCode* FindEvent(const CObjectDef* object, int32_t type, int32_t subtype,
                           int32_t* owner) {
  const auto& events = State().events;
  // Say object 7 has parent 3 and only 3 holds the event: the first turn misses on {7, type,
  // subtype}, the second finds {3, type, subtype} and owner becomes 3.
  for (int32_t hops = 0; object != nullptr && hops < 100000; ++hops, object = object->parent) {
    auto it = events.find(EventKey{object->index, type, subtype});
    if (it != events.end()) {
      *owner = object->index;
      return &it->second;
    }
  }
  return nullptr;
}

bool RunsWhileRoomChanges(int32_t type) {
  return type == EVENT_CREATE || type == EVENT_DESTROY || type == EVENT_ALARM ||
         type == EVENT_OTHER || type == EVENT_PRE_CREATE;
}

// Restores the record, the depth and the relative flag however the event ends.
class EventScope {
 public:
  // The old values are copied in the initializer list, before the body overwrites them.
  EventScope(int32_t type, int32_t subtype, int32_t owner)
      : saved_(Event_Current()), relative_(Event_RelativeFlag) {
    EventCurrent& current = Event_Current();
    current.type = type;
    current.number = subtype;
    current.object_index = owner;
    Event_RelativeFlag = false;
  }
  ~EventScope() {
    // Puts the entire record back, so changes the routine made to its other fields are undone too.
    Event_Current() = saved_;
    Event_RelativeFlag = relative_;
  }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

 private:
  EventCurrent saved_;
  bool relative_;
};

class DepthScope {
 public:
  // Counting in a scope keeps the depth balanced on the early return for too deep an event as well
  // as on an exception.
  DepthScope() { ++State().depth; }
  ~DepthScope() { --State().depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

}  // namespace

bool Event_RelativeFlag = false;

// Replaces an earlier routine under the same key. An empty one still makes an entry, so it hides
// the parent's event from FindEvent.
void Event_SetCode(int32_t object_index, int32_t type, int32_t subtype, EventCode code) {
  State().events[EventKey{object_index, type, subtype}] = std::move(code);
}

void PerformEvent(CScriptObject* self, CScriptObject* other, int32_t object_index, int32_t type,
                  int32_t subtype) {
  const CObjectDef* object = Object_FindByIndex(object_index);
  if (object == nullptr) return;
  int32_t owner = -1;
  const EventCode* found = FindEvent(object, type, subtype, &owner);
  if (found == nullptr) return;
  // A copy: the routine may replace its own entry while it runs.
  const EventCode code = *found;
  DepthScope depth;
  // The depth already includes this event: the 32nd nested one sees 32 and runs, the 33rd sees 33.
  // The record is set only after this test, so a refused event leaves it untouched.
  if (State().depth > kEventMaxDepth) {
    Error_Raise(
        "PerformEvent recursion depth failure - check for infinite loops, check objects for "
        "parenting");
    return;
  }
  EventScope scope(type, subtype, owner);
  if (code) code(self, other);
}

void DispatchEventNoCatch(CScriptObject* self, CScriptObject* other, int32_t object_index,
                          int32_t type, int32_t subtype) {
  // Must come before the cast to CInstance below.
  if (self == nullptr || self->m_objectKind != OBJECT_KIND_INSTANCE) {
    Error_Raise("Attempt to dispatch event on non-instance object");
    return;
  }
  if (Run_Room == nullptr) return;
  if (type == EVENT_CLEAN_UP) {
    if (Error_Pending()) return;
  } else if (Run_PendingRoomChange != kNoRoomChange) {
    const CInstance* instance = static_cast<const CInstance*>(self);
    const bool persistent = (instance->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ||
                            Run_Room->m_persistent;
    // Both conditions are needed: with a change pending, a persistent instance still gets Create
    // but not Step.
    if (!RunsWhileRoomChanges(type) || !persistent) return;
  }
  PerformEvent(self, other, object_index, type, subtype);
}

void DispatchEvent(CScriptObject* self, CScriptObject* other, int32_t type, int32_t subtype) {
  if (self == nullptr) return;
  try {
    // The -1 is never looked up, as DispatchEventNoCatch turns a non-instance away first.
    const int32_t object_index = self->m_objectKind == OBJECT_KIND_INSTANCE
                                     ? static_cast<const CInstance*>(self)->m_objectIndex
                                     : -1;
    DispatchEventNoCatch(self, other, object_index, type, subtype);
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
  }
}

int32_t Event_Depth() { return State().depth; }

void DispatchEventAll(int32_t type, int32_t subtype) {
  // Kept in call order, repeats included.
  State().dispatched.emplace_back(type, subtype);
}

const std::vector<std::pair<int32_t, int32_t>>& Event_DispatchedAll() {
  return State().dispatched;
}

// Call it only between events: a DepthScope still open would take the zeroed depth to -1.
void EventDispatch_StandInReset() {
  DispatchState& state = State();
  state.dispatched.clear();
  state.dispatched.shrink_to_fit();
  state.events.clear();
  state.depth = 0;
  Event_RelativeFlag = false;
}
