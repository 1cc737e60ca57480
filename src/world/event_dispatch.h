// Running events: one object's event for a pair of instances (PerformEvent),
// the instance check and the room-change gate in front of it (DispatchEvent*),
// one event on every active instance (DispatchEventAll) and one timeline
// moment (TimeLine_ExecuteMoment).
//
// Invariants:
// - The current-event record, the nesting depth and the relative-argument
//   flag are held by scoped guards: however an event ends (normally or by a
//   script exception) they are what they were before it.
// - DispatchEvent is the only entry that catches script exceptions; they go
//   to the unhandled-exception path. The other entries let them through.
#pragma once

#include <cstdint>

#include "world/event_current.h"
#include "world/instance.h"
#include "world/object_def.h"

class CInstance;
class CScriptObject;
class VMEventRunner;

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

// Runs the event (type, subtype) of the object (its own or inherited entry)
// with the current-event record set to (type, subtype, the event's owner);
// nothing when the object or the event is absent. The 33rd nested event
// raises "PerformEvent recursion depth failure - check for infinite loops,
// check objects for parenting" and is not run.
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
// DispatchEvent(instance, instance, type, subtype) for an event the caller
// has looked up already: `event` is what the instance's own object answers
// for (type, subtype), null when it has none. The event passes use it to
// look an event up once per object rather than once per instance, and run
// the events' code through one runner (vm/interpreter.h) for the whole pass
// (null: each run on its own).
void DispatchLookedUpEvent(CInstance* instance, CEvent* event, int32_t type, int32_t subtype,
                           VMEventRunner* runner = nullptr);
// The instances an event pass's walk gives one after another: one listed
// object's instance list from `node` on (the successor read before the
// instance is given), each instance that is live and not newer than the
// pass's stamp, unless one was handed back (held), which Next gives first.
// Inline, as the step pass takes every instance through it.
struct EventPassWalk {
  CInstanceNode* node = nullptr;  // the next node
  int64_t stamp = 0;
  CInstance* held = nullptr;

  EventPassWalk(CInstanceNode* first, int64_t pass_stamp) : node(first), stamp(pass_stamp) {}
  CInstance* Next() {
    if (CInstance* const instance = held) {
      held = nullptr;
      return instance;
    }
    return NextListed();
  }
  // Next for a walk that holds no instance: the list's next one.
  CInstance* NextListed() {
    while (node != nullptr) {
      CInstanceNode* const taken = node;
      node = taken->next;
      CInstance* const instance = taken->instance;
      if (instance != nullptr && (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0 &&
          instance->m_eventPassStamp <= stamp) {
        return instance;
      }
    }
    return nullptr;
  }
};
// DispatchLookedUpEvent(instance, event, type, subtype, runner), whose run
// of the event's code goes on, in the same loop, to the next instances of
// `walk` while each is the listed object's own (object_index) and no event
// entry changed since the event was looked up (generation): each behind the
// gate (one it stops is passed over), with the current-event record and the
// relative flags as its own dispatch sets them. The first that is not the
// object's own, or comes after a change, is handed back to the walk; a
// script exception goes to Exception_Unhandled and the walk goes on after
// the instance that raised it.
void DispatchLookedUpEvents(CInstance* instance, CEvent* event, int32_t type, int32_t subtype,
                            VMEventRunner* runner, EventPassWalk* walk, int32_t object_index,
                            uint64_t generation);
// Every active instance of the running room that is not dead, deactivated
// or pending destruction; nothing while a room change is pending. The next
// link is read before each dispatch. Exceptions pass to the caller.
void DispatchEventAll(int32_t type, int32_t subtype);
// Runs moment `moment` of timeline `timeline` (a script or an event) with
// the record set to (100000, moment time, timeline index). Nothing while a
// room change is pending or for an absent timeline, moment or empty entry.
void TimeLine_ExecuteMoment(CScriptObject* self, CScriptObject* other, int32_t timeline, int32_t moment);

// The number of events being performed.
int32_t Event_Depth();
// True while a room change is pending (New_Room is not -1).
bool Event_RoomChangePending();

// The relative flag (argument_relative): cleared while an event's code runs.
extern bool Event_RelativeFlag;

// Clears the relative flag and the depth.
void EventDispatch_Reset();
