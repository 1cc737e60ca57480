// Running one object's event for a pair of instances, running an event on
// every instance of the running room, and the relative flag of the event
// being executed.
//
// stand-in: object event maps and event code (CEvent::Execute through the
// interpreter) are not built yet. An object's events are native routines
// entered with Event_SetCode (tests and tools); PerformEvent resolves an
// event through the object's parent chain as the inherited event map would,
// keeps the current-event record and the nesting depth, and runs the routine.
// DispatchEventAll only records the (type, subtype) pairs it was asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class CScriptObject;

// Event types.
enum : int32_t {
  EVENT_CREATE = 0,
  EVENT_DESTROY = 1,
  EVENT_ALARM = 2,
  EVENT_STEP = 3,
  EVENT_COLLISION = 4,
  EVENT_KEYBOARD = 5,
  EVENT_MOUSE = 6,
  EVENT_OTHER = 7,
  EVENT_DRAW = 8,
  EVENT_KEYPRESS = 9,
  EVENT_KEYRELEASE = 10,
  EVENT_CLEAN_UP = 12,
  EVENT_GESTURE = 13,
  EVENT_PRE_CREATE = 14,
};
// Other-event subtype of user event 0 (user events 0-15 are 10-25).
constexpr int32_t kEventOtherUser0 = 10;
// Deepest nesting of performed events.
constexpr int32_t kEventMaxDepth = 32;

// The code of one event: runs with self (an instance) and other.
using EventCode = std::function<void(CScriptObject* self, CScriptObject* other)>;

// Enters the event (type, subtype) of an object; an empty routine is an event
// without code (it is performed, nothing runs).
void Event_SetCode(int32_t object_index, int32_t type, int32_t subtype, EventCode code);

// Runs the event of the object (its own, or the nearest ancestor's) with the
// current-event record set to (type, subtype, defining object) around it;
// nothing when the object or the event is absent. The 33rd nested event
// raises "PerformEvent recursion depth failure - check for infinite loops,
// check objects for parenting" and is not run. A script exception leaving
// the event restores the record and the depth on its way.
void PerformEvent(CScriptObject* self, CScriptObject* other, int32_t object_index, int32_t type,
                  int32_t subtype);
// Self must be an instance ("Attempt to dispatch event on non-instance
// object"); nothing without a running room; Clean Up runs unless an error is
// pending; while a room change is pending only Create, Destroy, Alarm, Other
// and PreCreate run, and only for a persistent self or in a persistent room.
// Then PerformEvent. Exceptions pass to the caller.
void DispatchEventNoCatch(CScriptObject* self, CScriptObject* other, int32_t object_index,
                          int32_t type, int32_t subtype);
// Null self does nothing; otherwise DispatchEventNoCatch with self's object
// index, a script exception going to Exception_Unhandled.
void DispatchEvent(CScriptObject* self, CScriptObject* other, int32_t type, int32_t subtype);
// The number of events being performed.
int32_t Event_Depth();

// Runs an event on every active instance of the running room that is neither
// dead nor deactivated; nothing while a room change is pending.
void DispatchEventAll(int32_t type, int32_t subtype);
// The (type, subtype) pairs DispatchEventAll was called with since the reset.
const std::vector<std::pair<int32_t, int32_t>>& Event_DispatchedAll();

// The relative flag (argument_relative): cleared while an event's code runs.
extern bool Event_RelativeFlag;

// Forgets the recorded dispatches and the event routines, clears the relative
// flag and the depth.
void EventDispatch_StandInReset();
